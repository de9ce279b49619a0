#pragma once
// The files that the airport's exports and its end-to-end tool wrote into a
// folder, each with its size and SHA-256, kept in the folder's hidden record
// ".wq_written".  A file counts as theirs only while it holds bytes so
// recorded: a file of the user's under the same name, or one the user has
// changed since, is never written over, and neither is a link, something
// other than a regular file or a write-protected file.
//
// The folder is opened once and every act goes through its descriptor.
// New files are written into a staging folder of their own in the folder,
// ".wq_written.staging-XXXXXX", marked as such and locked from the moment
// it is there (it is made under the folder's lock) to its end;
// the old files a commit replaces keep a second name there (a copy where
// the file system gives no second names) until the new ones stand, so that
// an old file is never gone before its new one is in its place.  A failed
// commit puts them back; one that cannot be put back stays there, named in
// the commit's error, and the next commit into the folder puts it back
// while its place holds a file these exports wrote.
// While the folder is made and while it is removed, its mark lies beside it
// (".wq_written.staging-XXXXXX.mark"), so that the folder is never there
// without one.  Nothing is made beside the targets under a temporary name,
// so a run killed at any point leaves only such a staging folder or its
// mark, which the next commit into the folder removes when the folder's
// lock is free and the mark is there, in it or beside it; an empty folder
// of a staging name is no proof and stays.  A commit holds
// a lock on the folder, checks every target before any is written and puts
// them in place together.  While a set replaces its targets the record
// names both their old and their new bytes, so that a run killed half way
// still finds every file there its own.
#include <QByteArray>
#include <QHash>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <sys/types.h>

#include "spline/CheckedFolder.h"

namespace wq {
namespace airport {

class WrittenFiles {
 public:
  // The record's file name.
  static const char* const kRecord;
  // The beginning of the names of staging folders.
  static const char* const kStagingPrefix;

  explicit WrittenFiles(const QString& folder);
  // The folder the caller opened and checked: every act goes through its
  // descriptor, wherever its path leads meanwhile (messages name it by the
  // path it was reached by).  When it is not open, every write is refused.
  // When the caller holds its exclusive lock, every act is under that lock
  // (the lock is not taken again, which would wait for the caller's).
  explicit WrittenFiles(const CheckedFolder& folder);
  ~WrittenFiles();
  WrittenFiles(const WrittenFiles&) = delete;
  WrittenFiles& operator=(const WrittenFiles&) = delete;

  // Why the file of that plain name in the folder may not be written, or
  // why nothing may be written there (the record is not one of these files'
  // or cannot be kept); empty when nothing is there, or when it is a
  // regular, writable file that holds bytes recorded for it.  The record is
  // read again under the folder's lock: a file another writer committed
  // meanwhile is theirs, and a commit under way is waited for.
  QString refusalToWrite(const QString& name);
  // The same for several names, the first refusal: the record is read
  // once, under one holding of the lock, for all of them.
  QString refusalToWrite(const QStringList& names);

  // Stages the bytes as the new file of that name; false when they cannot
  // be written into the staging folder (failure() tells why).
  bool stage(const QString& name, const QByteArray& bytes);
  // The folder that files to be taken with stageFile are written into (a
  // path that reaches the staging folder through its descriptor); empty
  // when it cannot be made (failure() tells why).
  QString stagingPath();
  // Why the last stage() or stagingPath() failed: the path with the
  // reason, the system's included ("No space left on device").
  const QString& failure() const;
  // Takes a file already written into stagingPath() (its path) as the new
  // file of that name.
  void stageFile(const QString& temporary, const QString& name);

  // Puts every staged file in place at once when each target may be
  // written, and records them; the first refusal or failure goes to error
  // (the target's path with the reason) and nothing is replaced then.
  // When a failure comes after files were put in place and one of them
  // cannot be taken back, error also names that file, where its old file
  // stays, and, when the others are back, the set as left mixed.  A sync
  // that fails once every new file stands fails the commit too, its error
  // ending in "; the new files stand".  The staging folder is gone
  // afterwards unless it holds such an old file.
  bool commit(QString* error = nullptr);

  // ---- a writer's whole runs ----------------------------------------------------------
  // A writer whose runs each write a whole output into the folder (the
  // end-to-end tool) keeps the files of its last run in a record of its
  // own beside the record of written files, runRecord (a name beginning
  // with ".wq_written."), each with its size and SHA-256, so that a run
  // removes what the last one wrote and it did not write again: the folder
  // then holds the output of one run.  The caller holds the folder's
  // exclusive lock from beginRun to endRun: every file committed
  // meanwhile is the run's.
  //
  // Why the run record cannot be kept (it is no such record, a link, or
  // cannot be read or written), with its path; empty when it can.
  QString runRecordRefusal(const QString& runRecord) const;
  // Notes what the folder holds now, once the old files that stopped
  // commits kept are back.
  void beginRun();
  struct RunEnd {
    QList<QPair<QString, QString>> kept;  // each file of the last run that stays by the rules, and why
    QString failure;   // why the run's record cannot be written, or empty
  };
  // The files committed since beginRun (each a new file of that name,
  // holding bytes the record of written files names) become the run's.
  // With removeLast, every file of the last run that this one did not
  // write goes, while it holds bytes that both records name for it and is
  // not write-protected, unless another file of the folder may still name it:
  // every other file directly in the folder (links to files followed, the
  // records left out) is read through, and one that holds the file's name
  // (in UTF-8, in the local and the KML 8-bit encodings, in Latin-1,
  // percent-encoded, in UTF-16 or UTF-32) keeps it, as does one that
  // cannot be read through (then every such file stays), or a folder that
  // cannot be listed.  The run's record then names the run's files and
  // those of the last run that stay (without removeLast, all of them that
  // still hold their bytes).  A run record that cannot be read, or is no
  // such record, is not written over, and nothing of its run goes.
  RunEnd endRun(const QString& runRecord, bool removeLast);

 private:
  struct Entry {
    qint64 size = -1;
    QByteArray hash;  // SHA-256, hex
    bool operator==(const Entry& o) const { return size == o.size && hash == o.hash; }
  };
  using Entries = QHash<QString, QList<Entry>>;
  // Reads the record of that name in the folder, lines of entries after
  // the first line, into entries: empty, or why it is no such record (a
  // missing one is an empty record).
  static QString readRecordFile(const CheckedFolder& folder, const QString& name, const QByteArray& firstLine,
                                Entries& entries);
  static QByteArray recordText(const QByteArray& firstLine, const Entries& entries);
  // Which of names each file directly in the folder holds (the records
  // left out, links to files followed): false, with the file and why in
  // unread, when one cannot be read through or the folder listed.
  bool namesHeld(const QStringList& names, QHash<QString, QStringList>& held, QString& unread) const;
  struct Placed {
    QString name;
    bool hadOld = false;
  };
  QString path(const QString& name) const;
  bool lockFolder(CheckedFolder::Lock kind);
  void unlockFolder();
  QString refusal(const QString& name);
  void readRecord();
  bool ensureFolder();
  bool ensureStaging();
  bool saveRecord();
  void removeStaging();
  void removeStoppedRuns();
  bool putBack(const CheckedFolder& old, const QString& name);
  QString takeBack(const CheckedFolder& old, const QList<Placed>& placed);

  QString m_path;
  bool m_byPath = true;  // whether the folder may be opened by its path
  CheckedFolder m_folder;
  bool m_callerLocked = false;  // the caller holds the folder's exclusive lock
  bool m_keepStaging = false;  // it holds an old file that is not back
  QString m_refusal;  // why the record cannot be kept
  QString m_failure;  // why the last staging failed
  Entries m_entries;
  // What the folder held when the run began: each name's device and inode.
  QHash<QString, QPair<dev_t, ino_t>> m_before;
  QString m_stagingName;
  CheckedFolder m_staging;
  CheckedFolder m_new;  // the new files, in the staging folder
  struct Staged {
    QString staged;  // its name in the staging folder
    QString name;
    Entry entry;
  };
  QList<Staged> m_staged;
};

}  // namespace airport
}  // namespace wq
