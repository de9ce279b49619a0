#pragma once
// The test program stands between the code it tests and the C library's
// calls that change the file system: renames and second links, removals,
// files and folders made, writes, syncs and the question whether a file may
// be written; and, for a hook that asks for them, the openings of files for
// reading.  While a hook is set, each such call asks it first, so that a
// test can stop a run at a chosen call as a kill would (the call and every
// later one change nothing and report success), make a call fail as a full,
// read-only or failing disk would (a write can also take only its first
// bytes, as a disk that fills up does), make a file unreadable to the
// program, or watch what is synced.
#include <QString>

#include <functional>

namespace filehooks {

enum class Call {
  Rename,  // rename, renameat, renameat2 (name: the new name)
  Link,    // link, linkat (name: the new name)
  Unlink,  // unlink, unlinkat of a file
  Rmdir,   // rmdir, unlinkat of a folder
  Create,  // open and openat with O_CREAT, mkdir, mkdirat
  Unnamed, // open and openat with O_TMPFILE (a file a link names later)
  Write,   // write (name: null)
  Sync,    // fsync, fdatasync (name: null)
  Access,  // access, faccessat asking for write access
  Open,    // open and openat of an existing file or folder (only for a hook that watches openings)
  List     // readdir (dir: the listed folder's descriptor; name: null; only for a hook that watches openings)
};

enum class Act {
  Go,    // the call is made
  Skip,  // the call changes nothing and reports success
  Fail,  // the call fails with the verdict's error
  Short  // a Write writes only the verdict's bytes, when it was asked for more, and reports them
};

struct Verdict {
  Act act = Act::Go;
  int error = 0;
  size_t bytes = 0;
};

// The hook: the call's kind, the folder descriptor a name is relative to
// (AT_FDCWD for a path; the descriptor itself for Write and Sync) and the
// name as the call gives it.  Called on the thread that makes the call;
// it must not write to the descriptors it is asked about.
using Hook = std::function<Verdict(Call call, int dir, const char* name)>;

// Sets the hook for the life of the object, then puts back the one set
// before (none: every call is made).  With openings, the hook is asked
// about Open calls too.
class Hooked {
 public:
  explicit Hooked(Hook hook, bool openings = false);
  ~Hooked();
  Hooked(const Hooked&) = delete;
  Hooked& operator=(const Hooked&) = delete;

 private:
  Hook m_previous;
  bool m_previousOpenings;
};

// The path a name relative to a folder descriptor leads to, as the system
// names the folder; the descriptor's own path when name is null.
QString pathOf(int dir, const char* name);
// Whether the descriptor is a folder's.
bool isFolder(int fd);
// Whether the call changes a name (Rename, Link, Unlink, Rmdir).
bool changesAName(Call call);

}  // namespace filehooks
