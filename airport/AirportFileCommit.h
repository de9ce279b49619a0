#pragma once
// How a save of the airport file puts its files in place, so that a save
// stopped at any point (killed, or the machine gone) leaves the old airport
// or the new one, never a mix, and so that what a stopped save left is
// removed by a later one, and nothing else.
//
// A save holds an advisory lock on the airport's folder for its whole run:
// a second save into the folder waits for it, and an open waits while a
// save puts its files in place.  It writes every file into a staging
// folder beside the main file, ".<main>.saving-XXXXXX" (for a main file's
// name too long to leave room for that, its beginning and a hash of the
// whole name take its place), under "files" there, and keeps a lock on
// that folder from the moment it is there.  Its side files take names that
// nothing in the side folder has yet, so that none of them takes the place
// of a file the old main file names; they are put in place first.  The
// rename of the main file over the old one is the commit: before it the old
// main file names the old side files, after it the new one names the new
// ones.  The light-type file, which other programs find by its fixed name
// "lights", follows right after; an open that finds the main file of a
// save whose light-type file is still staged reads that one.  Then the old
// side files go, and the staging folder; while a file of the folder that
// may name them cannot be read through, they stay, and so does the
// journal, for a later save to remove them.  A commit that fails half way
// puts the old main and light-type files back when it can (each kept under
// a second name in the staging folder; a file system without second names
// keeps none): else the new airport stands, whole, its light-type file
// staged when it is not in place yet.  A side file it put in place that it
// cannot remove again keeps the journal, for the next save to remove it.
//
// The journal in the staging folder ("save") names the main file by what
// survives a copy of the folder (its size and SHA-256): the main file the
// save replaces and the one it commits, the side files it puts in place
// and the old ones it removes, each with its size and SHA-256.  While the
// staging folder is made and while it is removed, the journal lies beside
// it (".<main>.saving-XXXXXX.save"), so that the folder is never there
// without one; an empty folder of a staging name is no proof.  A save
// first ends what stopped saves left, under their proof: a staging folder
// with a whole journal whose lock is free.  When the main file is there as
// the journal names it (the one the save replaced or the one it committed),
// the light-type file it left staged after its commit takes its place, and
// the side files the journal lists go while each holds the bytes the
// journal recorded and no airport document of the folder names it (or stay
// for the save to remove, while a file that may be one cannot be read).  Then
// the staging folder goes, whether the main file matches or not: a staging
// folder serves the save that made it and that save's recovery, and none
// is read once another save has begun.  Everything else in the folder
// stays, whatever its name.
#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <vector>

#include "spline/CheckedFolder.h"

namespace wq {
namespace airport {

// Where a path lies, for comparing places: its folder's real path (when
// the folder exists) and its file name.
QString placeOf(const QString& path);

// The journal of a save.
struct SaveJournal {
  struct File {
    qint64 size = -1;
    QByteArray hash;  // SHA-256, lower-case hex
    QString path;     // relative to the airport's folder ("AirData/Parkings.xml")
    bool operator==(const File& o) const { return size == o.size && hash == o.hash; }
  };
  QString main;              // the main file's name
  bool hasOld = false;       // whether a main file was there when the save began
  File old;                  // that main file
  bool hasNew = false;       // whether the save came as far as its commit's preparation
  File fresh;                // the main file it commits
  QList<File> placed;        // the side files it puts in place
  QList<File> removed;       // the old side files it removes after the commit
};
QByteArray journalText(const SaveJournal& journal);
// False unless the bytes are one whole journal as journalText writes it.
bool parseJournal(const QByteArray& bytes, SaveJournal& journal);

// One save's hold on the airport's folder, from its lock to its end.
class SaveFolder {
 public:
  SaveFolder() = default;
  // A save that did not commit leaves nothing behind.
  ~SaveFolder();
  SaveFolder(const SaveFolder&) = delete;
  SaveFolder& operator=(const SaveFolder&) = delete;

  // Opens the folder, takes its lock (waiting for a save that holds it),
  // ends what stopped saves left there, and makes the staging folder with
  // its first journal.  False with error naming the folder or file and
  // why (the system's reason included) when any of that fails.
  bool begin(const QString& folder, const QString& mainName, QString& error);
  // The folder the save writes its files into, as a path that reaches it
  // through the staging folder's descriptor.
  QString staged() const;
  // Puts the staged files in place as above, the side files first and the
  // main file last but for the light-type file, then removes the old side
  // files: those the replaced main file names that a save writes (".xml"
  // files directly in the side folder), unless the new main file, another
  // file of the folder read as the open reads it or kept (paths: the files
  // the document lists as unreadable) names them.  They go only when every
  // other file of the folder that may be an airport document was read
  // through: while one cannot be (unreadable, too large, damaged; whatever
  // its name), they all stay, the journal listing them stays for a later
  // save to remove them, and note() names that file.  Every place is checked before
  // anything is put in place: inside the folder (no link leads out), a new
  // side file's place empty, the main and light-type files' places absent
  // or regular files that may be written, an old side file that may be
  // removed.  False with error naming the file and why when a check or a
  // step fails: the folder then holds the old airport, or, when the old
  // main file cannot be put back, the new one.
  bool commit(const QStringList& kept, QString& error);
  // After a commit that kept old side files because a file of the folder
  // that may name them could not be read through: which files, and why
  // (empty otherwise).
  const QString& note() const { return m_note; }

 private:
  // A file the commit replaces: the main file or the light-type file.
  struct Target {
    QString name;          // its name beside the main file
    CheckedFolder parent;  // the folder of the file it leads to
    QString leaf;          // that file's name there
    bool hadOld = false;
    mode_t mode = 0;
    QString backup;  // the old file's second name in the staging folder
  };
  QString at(const QString& relative) const;
  bool place(const QString& name, Target& t, QString& why) const;
  QString endStoppedSaves();
  QString placeStagedLights(const CheckedFolder& files) const;
  bool takeBack(std::vector<Target>& targets, size_t done);
  void removeOwnStaging();
  void keepJournalOnly();

  CheckedFolder m_folder;
  CheckedFolder m_staging;
  CheckedFolder m_files;
  QString m_stagingName;
  QString m_mainName;
  SaveJournal m_journal;
  // Side files that stopped saves recorded and could not remove yet.
  QList<SaveJournal::File> m_pending;
  QString m_note;
  bool m_done = false;  // committed, or the staging folder is still needed
};

// The light-type file that belongs with the main file at mainPath: the one
// beside it, or the one a save of that very main file (by size and
// SHA-256) left staged when it was stopped between putting the main file
// and the light-type file in place.
QString lightTypeFileFor(const QString& mainPath);

// Whether the path is a light-type file staged by a save in folder.
bool isStagedLightTypeFile(const QString& folder, const QString& path);

// The file that the tool wq_airport_run keeps in a folder it replaces in
// place (emptied, then filled anew under the folder's lock) from before it
// removes anything there until the folder is whole again: a folder holding
// it was left half replaced by a run that was stopped, and so was every
// folder inside it.  Such a folder holds no airport whole; the next run
// into that output folder fills it anew.
constexpr char kHalfReplacedMark[] = ".wq_airport_run.replacing";

// Why nothing in the folder (open in folder, else at path) may be read as
// a whole airport: it or a folder above it holds kHalfReplacedMark (or
// cannot be looked at for it).  Empty when nothing stands against it.
QString halfReplaced(const CheckedFolder& folder, const QString& path);

// A shared lock on the airport's folder while it is read: a save does not
// put its files in place meanwhile.  Nothing when the folder cannot be
// locked (an open needs no write access).
class ReadLock {
 public:
  explicit ReadLock(const QString& folder);
  // Why the folder may not be read (halfReplaced), looked at under the lock.
  QString refusal() const { return halfReplaced(m_folder, m_path); }

 private:
  CheckedFolder m_folder;
  QString m_path;
};

}  // namespace airport
}  // namespace wq
