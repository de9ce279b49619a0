#pragma once
// A folder that was checked once and from then on is acted on only through
// its descriptor.  A check of a path followed by an act on the same path
// leaves room for the folder, or a folder on the way, to be swapped for a
// link in between, and the act then lands wherever the link leads; acts
// relative to a descriptor stay in the folder that was checked.  Folders
// below it are opened step by step without following links, so a link put
// in place of one fails the act instead of being followed.
//
// The rules that writers keep are stated here once: only regular files are
// read, written over or removed; a write-protected file is not replaced;
// a file is removed as a record's only while it holds the recorded bytes.
#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <sys/stat.h>
#include <sys/types.h>

#include <functional>

#include "spline/RegularFile.h"

namespace wq {

class CheckedFolder {
 public:
  CheckedFolder() = default;
  ~CheckedFolder();
  CheckedFolder(CheckedFolder&& other) noexcept;
  CheckedFolder& operator=(CheckedFolder&& other) noexcept;
  CheckedFolder(const CheckedFolder&) = delete;
  CheckedFolder& operator=(const CheckedFolder&) = delete;

  // The folder at path (links on the way to it are followed: the caller
  // chose the path).  Not open when it is no folder that can be opened.
  static CheckedFolder open(const QString& path);

  bool isOpen() const { return m_fd >= 0; }
  int descriptor() const { return m_fd; }
  // The path it was reached by, for messages.
  const QString& path() const { return m_path; }
  QString filePath(const QString& relative) const;
  // Its real path when it was opened (links resolved).
  const QString& realPath() const { return m_real; }
  // A path that leads to the folder through its descriptor, for code that
  // takes paths (the folder's real path where the system offers none).
  QString reach() const;

  // The folder at the relative path below this one ("AirData", "a/b"),
  // each step opened without following a link; with make, missing steps
  // are made (mode 0777 less the umask) and their paths relative to this
  // folder appended to made.
  // Not open when a step is missing, a link or no folder.
  CheckedFolder folder(const QString& relative, bool make = false, QStringList* made = nullptr) const;
  // The same for a relative path whose steps may be links that stay
  // inside this folder: the path is resolved first, then its real steps
  // are opened as folder does (with make, the missing ones made, their
  // real paths relative to this folder appended to made).  Not open, with
  // the reason in why, when a link leads out of this folder or to nothing.
  CheckedFolder folderInside(const QString& relative, QString* why = nullptr, bool make = false,
                             QStringList* made = nullptr) const;

  // ---- looking ----------------------------------------------------------------------
  // What lies at the name itself (a link is not followed; with follow,
  // what the link leads to).
  bool entry(const QString& name, struct stat& st, bool follow = false) const;
  bool exists(const QString& name) const;
  bool isRegular(const QString& name) const;
  // The names of its entries ("." and ".." left out; names the local
  // encoding cannot carry back are left out too), unsorted.
  QStringList entries() const;
  // The names of all its entries as the system gives them, those the local
  // encoding cannot carry included ("." and ".." left out), unsorted; false,
  // errno telling why, when the folder cannot be listed to its end.
  bool entryNames(QList<QByteArray>& names) const;
  // What lies at the entry of that name as the system gives it, as entry.
  bool entryNamed(const QByteArray& name, struct stat& st, bool follow = false) const;
  // Whether the regular file has no write bit at all, or this process may
  // not write it (wq::isWriteProtected).
  bool isWriteProtected(const QString& name) const;
  // Why a new file may not take the name's place: empty when nothing is
  // there, or a regular file that is not write-protected ("write-protected";
  // the system's reason, such as "Read-only file system", when the file
  // system will not have it written).
  QString refusalToReplace(const QString& name) const;

  // ---- reading ----------------------------------------------------------------------
  // The content of the regular file of that name (a link is not followed;
  // with follow, a link to one is read too) of at most limit bytes.
  FileRead read(const QString& name, QByteArray& bytes, qint64 limit = kMaxInputFileBytes, bool follow = false) const;
  // Reads the regular file of that name as the system gives it (a link is
  // not followed; with follow, a link to one is read too) from its start to
  // its end, handing take each piece in turn (its bytes last until take
  // returns), until take returns false.
  // Missing, NotRegular or Failed (errno telling why) as read.
  FileRead readThrough(const QByteArray& name, const std::function<bool(const QByteArray& piece)>& take,
                       bool follow = false) const;
  // Its first bytes, at most n (empty when it is no regular file).
  QByteArray head(const QString& name, int n, bool follow = false) const;
  // The size and SHA-256 (lower-case hex) of the regular file of that name;
  // with follow, a link to one is measured too.
  bool measure(const QString& name, qint64& size, QByteArray& hash, bool follow = false) const;

  // ---- writing ----------------------------------------------------------------------
  // A new file of that name, nothing there before, open for writing: its
  // descriptor (the caller's to close), or -1.
  int create(const QString& name, mode_t mode = 0666) const;
  // A new file holding the bytes, synced; false (nothing left) on failure.
  bool write(const QString& name, const QByteArray& bytes) const;
  // What a copy is for: a new file of its own (a new file's permissions,
  // left to the caller to sync), or an old file's keeping (its permission
  // bits, synced before the copy counts).
  enum class CopyAs { New, Kept };
  // Copies the regular file of that name (a link is not followed; with
  // follow, a link to one is copied too), as it was when opened and of at
  // most limit bytes, to a new file toName in the folder to, nothing there
  // before.  Ok; Missing, NotRegular or TooLarge with nothing made; Failed,
  // errno telling why, with nothing left of the copy.
  FileRead copyFile(const QString& name, const CheckedFolder& to, const QString& toName, CopyAs as,
                    bool follow = false, qint64 limit = kMaxInputFileBytes) const;
  // A new file named prefix followed by random characters (and suffix):
  // its descriptor, the name in name; -1 when none can be made.
  int createTemporary(const QString& prefix, const QString& suffix, QString& name) const;

  // ---- names ------------------------------------------------------------------------
  // Renames the entry to toName in the folder to, unless something is there
  // already (where the file system cannot tell, by a second link and the
  // removal of the first name).
  bool renameNoReplace(const QString& from, const CheckedFolder& to, const QString& toName) const;
  // Renames the entry over whatever is at toName.
  bool renameOver(const QString& from, const CheckedFolder& to, const QString& toName) const;
  // A second name for the entry (no link followed).
  bool link(const QString& from, const CheckedFolder& to, const QString& toName) const;
  // Removes the name (a folder only when empty).
  bool remove(const QString& name) const;
  bool removeFolder(const QString& name) const;
  // Removes the entry and, for a folder, everything below it; links are
  // removed, never followed.
  bool removeTree(const QString& name) const;
  // Removes the regular file only while it holds size bytes of that
  // SHA-256: a file someone wrote since is kept.
  bool removeRecorded(const QString& name, qint64 size, const QByteArray& hash) const;

  // ---- staging folders --------------------------------------------------------------
  // A writer's staging folder: a folder of its own in this one, readable by
  // its owner only, where it prepares what it puts in place.  A file in it
  // (its proof) proves it the writer's; while the folder is made and while
  // it is removed, the proof lies beside it, named after the folder with a
  // suffix added, so that the folder is never there without it.  An empty
  // folder of a staging name is no proof.  A staging folder is locked from
  // the moment it is there until it is removed; a writer makes and clears
  // them holding this folder's lock, so that no clean-up of another meets
  // a proof beside a folder that is being made.
  struct StagingKind {
    std::function<bool(const QString&)> named;  // whether a name is one of a staging folder of this kind
    QString proof;                              // the proof's name in the folder
    QString besideSuffix;                       // what the proof's name beside the folder adds to it
  };
  // A new staging folder named prefix followed by six random characters
  // (letters and digits), holding proof and locked by staging: its name,
  // or empty with errno telling why.
  QString makeStaging(const StagingKind& kind, const QString& prefix, const QByteArray& proof,
                      CheckedFolder& staging) const;
  // Removes the staging folder of that name (staging: the folder itself,
  // not open when it is gone already): what it holds, then the folder, then
  // its proof beside it, while it holds what it held in the folder; a
  // removal stopped half way leaves the proof in or beside the folder.
  void removeStaging(const StagingKind& kind, const QString& name, const CheckedFolder& staging) const;
  // Calls found(name, staging, proof) for each staging folder of the kind
  // that no writer holds: whose lock this process takes (staging keeps it
  // while found runs; not open when only the proof beside it is left) and
  // whose proof, in it or beside it, is a regular file of at most limit
  // bytes.
  void forEachStoppedStaging(
      const StagingKind& kind, qint64 limit,
      const std::function<void(const QString& name, CheckedFolder& staging, const QByteArray& proof)>& found) const;

  // ---- the disk ---------------------------------------------------------------------
  // Puts the folder's entries, or a file's data, on the disk; file systems
  // that cannot sync count as synced.
  bool sync() const;
  bool syncFile(const QString& name) const;

  // ---- locks ------------------------------------------------------------------------
  // An advisory lock on the folder itself, held by this object until it is
  // unlocked or closed; with wait, until the holder lets go.  False when
  // it is held elsewhere (and wait is false) or the file system has none.
  // Another object of the same folder (folder(QString()) included) has a
  // descriptor of its own, and its lock waits for this one's.
  enum class Lock { Shared, Exclusive };
  bool lock(Lock kind, bool wait) const;
  void unlock() const;
  // Whether this object holds the folder's exclusive lock: a writer handed
  // such a folder acts under its caller's lock instead of waiting for it.
  bool holdsExclusiveLock() const { return m_fd >= 0 && m_exclusive; }
  // The locks of several folders, taken one by one in the order of the
  // folders' device and inode numbers, each waited for: processes that take
  // every lock they hold at once in this order never wait for each other
  // for ever, whatever folders they share.  A folder asked for twice (two
  // objects of one folder) is locked once, exclusively when either asks
  // for that, through the first object that asks for that kind.  A lock
  // that is not required may fail (the folder is read without it).  False
  // when a required lock cannot be taken (a folder that cannot be looked
  // at counts as such): the locks taken are let go again, failed names
  // the folder's object and errno tells why.
  struct LockRequest {
    const CheckedFolder* folder;
    Lock kind;
    bool required;
  };
  static bool lockInOrder(const QList<LockRequest>& requests, const CheckedFolder** failed = nullptr);

 private:
  CheckedFolder(int fd, const QString& path);
  int m_fd = -1;
  QString m_path;
  QString m_real;
  mutable bool m_exclusive = false;
};

// The SHA-256 of bytes as lower-case hex.
QByteArray sha256Hex(const QByteArray& bytes);

// Writes all size bytes to the descriptor, past short writes and
// interruptions; false with errno telling why (EIO for a write that took
// nothing) when they cannot all be written.
bool writeAll(int fd, const char* data, qint64 size);

}  // namespace wq
