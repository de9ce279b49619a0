#pragma once
// How a save of the airport file puts its files in place, so that a save
// stopped at any point (killed, or the machine gone) leaves the old airport
// or the new one, never a mix.
//
// A save writes every file into a staging folder beside the main file,
// ".<main>.saving-XXXXXX", under "files" there.  Its side files take names
// that nothing in the side folder has yet, so that none of them takes the
// place of a file the old main file names; they are put in place first.
// The rename of the main file over the old one is the commit: before it
// the old main file names the old side files, after it the new one names
// the new ones.  The light-type file, which other programs find by its
// fixed name "lights", follows right after; an open that finds the main
// file of a save whose light-type file is still staged reads that one.
// Then the old side files go, and the staging folder.  A journal in the
// staging folder ("save") tells the next save of that main file what an
// interrupted one left: the side files it had put in place, the old ones
// it was to remove.
#include <QString>
#include <QStringList>

namespace wq {
namespace airport {

// Where a path lies, for comparing places: its folder's real path (when
// the folder exists) and its file name.
QString placeOf(const QString& path);

// The template of a save's staging folder for QTemporaryDir, and the
// folder of the files to put in place inside a staging folder.
QString stagingTemplate(const QString& folder, const QString& mainName);
QString stagedFiles(const QString& staging);

struct SaveCommit {
  QString folder;    // the airport's folder
  QString staging;   // the save's staging folder
  QString mainName;  // the main file's name
  // Files the new main file names that the save does not write (kept
  // references to unreadable files), and files never to be removed (those
  // the document lists as unreadable): paths.
  QStringList kept;
};

// Puts the staged files in place as above, the side files first and the
// main file last but for the light-type file, then removes the old side
// files (those the replaced main file names that a save writes: ".xml"
// files directly in the side folder, unless the new main file names them
// too or they are kept) and what earlier saves into the folder left when
// they were stopped.  Before anything is put in place every place is checked: inside
// the folder (no link leads out), a new side file's place empty, the main
// and light-type files' places absent or regular files that may be
// written, an old side file that may be removed.  False with error naming
// the file when a check or a step up to the commit fails: the folder is
// then as it was.
bool commitSave(const SaveCommit& commit, QString& error);

// The light-type file that belongs with the main file at mainPath: the one
// beside it, or the one a save of that very main file left staged when it
// was stopped between putting the main file and the light-type file in
// place.
QString lightTypeFileFor(const QString& mainPath);

}  // namespace airport
}  // namespace wq
