/* Preloaded into a program under test, stops it at its k-th change of the
 * file system whose path matches a pattern: the tests' stand-in for a kill,
 * or for a disk that fails, at one chosen step of a run, without timing.
 *
 *   WQ_STOP_AT       k: the k-th matching change (1 for the first)
 *   WQ_STOP_CALLS    the calls counted, among "rename" (a second link
 *                    too), "unlink" and "rmdir" (a list; all three when
 *                    not set), "opendir" (a folder opened: open or openat
 *                    with O_DIRECTORY), "access" (asked for write
 *                    access: access, faccessat) and "flock" (a lock
 *                    taken, the path being the locked file's)
 *   WQ_STOP_MATCH    an extended regular expression that the path (a
 *                    rename's new name; a name relative to a folder
 *                    descriptor joined to the folder's path) must match;
 *                    any path when not set
 *   WQ_STOP_ACTION   "kill" (the default: SIGKILL before the change),
 *                    "fail" (the change fails with EIO, or with the error
 *                    number WQ_STOP_ERRNO; with WQ_STOP_EVERY set, every
 *                    matching change from the k-th on fails) or "swap" (the
 *                    folder WQ_SWAP_FOLDER moves aside, to its name with
 *                    ".moved" added, and a link to WQ_SWAP_TARGET takes
 *                    its place; then the change is made) or "hold" (the
 *                    program waits for the lock of the file WQ_HOLD_FILE,
 *                    which the test holds, as a lock shown in /proc/locks;
 *                    then the change is made)
 *   WQ_SWAP_HOW      with "swap": "link" (the default, as above) or
 *                    "rename" (WQ_SWAP_TARGET itself is renamed into the
 *                    folder's place: a real folder, no link, stands there)
 *
 *   WQ_STOP_REPORT   a file that the number of matching changes seen is
 *                    written to when the program ends (not when killed)
 *   WQ_NO_LINKS      set: as on a file system without hard links, every
 *                    second link (link, linkat) fails with EPERM, and an
 *                    unnamed file (O_TMPFILE), which only a link could
 *                    name, cannot be made (EOPNOTSUPP); neither is counted
 *
 * A path through a folder descriptor ("/proc/self/fd/N/...") is matched as
 * the folder's own path with the rest joined to it.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <regex.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <unistd.h>

static long stopAt;
static int countRename = 1, countUnlink = 1, countRmdir = 1, countOpendir, countAccess, countFlock, fail, swap, hold,
           every;
static int failWith = EIO;
static const char *swapFolder, *swapTarget, *holdFile;
static int swapByRename;
static int haveMatch;
static regex_t match;
static long seen;
static const char* report;
static int noLinks;

__attribute__((constructor)) static void setUp(void) {
  const char* at = getenv("WQ_STOP_AT");
  const char* calls = getenv("WQ_STOP_CALLS");
  const char* pattern = getenv("WQ_STOP_MATCH");
  const char* action = getenv("WQ_STOP_ACTION");
  stopAt = at ? atol(at) : 0;
  if (calls) {
    countRename = strstr(calls, "rename") != NULL;
    countUnlink = strstr(calls, "unlink") != NULL;
    countRmdir = strstr(calls, "rmdir") != NULL;
    countOpendir = strstr(calls, "opendir") != NULL;
    countAccess = strstr(calls, "access") != NULL;
    countFlock = strstr(calls, "flock") != NULL;
  }
  if (getenv("WQ_STOP_ERRNO")) failWith = atoi(getenv("WQ_STOP_ERRNO"));
  every = getenv("WQ_STOP_EVERY") != NULL;
  if (pattern && *pattern) haveMatch = regcomp(&match, pattern, REG_EXTENDED | REG_NOSUB) == 0;
  fail = action && strcmp(action, "fail") == 0;
  swap = action && strcmp(action, "swap") == 0;
  hold = action && strcmp(action, "hold") == 0;
  holdFile = getenv("WQ_HOLD_FILE");
  swapFolder = getenv("WQ_SWAP_FOLDER");
  swapTarget = getenv("WQ_SWAP_TARGET");
  swapByRename = getenv("WQ_SWAP_HOW") && strcmp(getenv("WQ_SWAP_HOW"), "rename") == 0;
  report = getenv("WQ_STOP_REPORT");
  noLinks = getenv("WQ_NO_LINKS") != NULL;
}

__attribute__((destructor)) static void tellSeen(void) {
  if (!report) return;
  FILE* f = fopen(report, "w");
  if (!f) return;
  fprintf(f, "%ld\n", __atomic_load_n(&seen, __ATOMIC_SEQ_CST));
  fclose(f);
}

#define REAL(name, type) ((type)dlsym(RTLD_NEXT, name))

/* Puts a link, or the target itself, in the place of the folder, the
 * folder moved aside. */
static void swapForALink(void) {
  char moved[4096];
  if (!swapFolder || !swapTarget) return;
  snprintf(moved, sizeof moved, "%s.moved", swapFolder);
  REAL("rename", int (*)(const char*, const char*))(swapFolder, moved);
  if (swapByRename)
    REAL("rename", int (*)(const char*, const char*))(swapTarget, swapFolder);
  else
    symlink(swapTarget, swapFolder);
}

/* Waits until the test lets go of the lock of the hold file. */
static void waitForTheHold(void) {
  const int fd = holdFile ? REAL("open", int (*)(const char*, int, ...))(holdFile, O_RDONLY | O_CLOEXEC) : -1;
  if (fd < 0) return;
  REAL("flock", int (*)(int, int))(fd, LOCK_EX);
  close(fd);
}

/* The path of a name relative to a folder descriptor, as the pattern
 * sees it: the folder's path (as the system names the descriptor) and the
 * name. */
static const char* fullPath(int dir, const char* name, char* buffer, size_t size) {
  static const char kThrough[] = "/proc/self/fd/";
  if (name && strncmp(name, kThrough, sizeof kThrough - 1) == 0) {
    /* The descriptor's folder, then the rest of the path. */
    char* end;
    const long fd = strtol(name + sizeof kThrough - 1, &end, 10);
    if (end != name + sizeof kThrough - 1 && (*end == '/' || *end == 0) && fd >= 0) {
      char folder[4096];
      snprintf(folder, sizeof folder, "%.*s", (int)(end - name), name);
      char target[4096];
      const ssize_t n = readlink(folder, target, sizeof target - 1);
      if (n > 0 && target[0] == '/') {
        target[n] = 0;
        snprintf(buffer, size, "%s%s", target, end);
        return buffer;
      }
    }
  }
  if (!name || name[0] == '/' || dir == AT_FDCWD) return name;
  char link[64], folder[4096];
  snprintf(link, sizeof link, "/proc/self/fd/%d", dir);
  const ssize_t n = readlink(link, folder, sizeof folder - 1);
  if (n <= 0) return name;
  folder[n] = 0;
  snprintf(buffer, size, "%s/%s", folder, name);
  return buffer;
}

/* Whether the change must not happen: errno is set then (when the process
 * is not killed). */
static int stopAtPath(int counted, const char* path);
static int stopHere(int counted, int dir, const char* name) {
  char buffer[8192];
  return stopAtPath(counted, fullPath(dir, name, buffer, sizeof buffer));
}
static int stopAtPath(int counted, const char* path) {
  if (!counted || stopAt <= 0 || !path) return 0;
  if (haveMatch && regexec(&match, path, 0, NULL, 0) != 0) return 0;
  const long count = __atomic_add_fetch(&seen, 1, __ATOMIC_SEQ_CST);
  if (count != stopAt && !(every && fail && count > stopAt)) return 0;
  if (swap) {
    swapForALink();
    return 0;
  }
  if (hold) {
    waitForTheHold();
    return 0;
  }
  if (!fail) kill(getpid(), SIGKILL);
  errno = failWith;
  return 1;
}

int rename(const char* from, const char* to) {
  if (stopHere(countRename, AT_FDCWD, to)) return -1;
  return REAL("rename", int (*)(const char*, const char*))(from, to);
}

int renameat(int fromDir, const char* from, int toDir, const char* to) {
  if (stopHere(countRename, toDir, to)) return -1;
  return REAL("renameat", int (*)(int, const char*, int, const char*))(fromDir, from, toDir, to);
}

int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned flags) {
  if (stopHere(countRename, toDir, to)) return -1;
  return REAL("renameat2", int (*)(int, const char*, int, const char*, unsigned))(fromDir, from, toDir, to, flags);
}

int link(const char* from, const char* to) {
  if (noLinks) {
    errno = EPERM;
    return -1;
  }
  if (stopHere(countRename, AT_FDCWD, to)) return -1;
  return REAL("link", int (*)(const char*, const char*))(from, to);
}

int linkat(int fromDir, const char* from, int toDir, const char* to, int flags) {
  if (noLinks) {
    errno = EPERM;
    return -1;
  }
  if (stopHere(countRename, toDir, to)) return -1;
  return REAL("linkat", int (*)(int, const char*, int, const char*, int))(fromDir, from, toDir, to, flags);
}

int unlink(const char* path) {
  if (stopHere(countUnlink, AT_FDCWD, path)) return -1;
  return REAL("unlink", int (*)(const char*))(path);
}

int unlinkat(int dir, const char* path, int flags) {
  if (stopHere((flags & AT_REMOVEDIR) ? countRmdir : countUnlink, dir, path)) return -1;
  return REAL("unlinkat", int (*)(int, const char*, int))(dir, path, flags);
}

int rmdir(const char* path) {
  if (stopHere(countRmdir, AT_FDCWD, path)) return -1;
  return REAL("rmdir", int (*)(const char*))(path);
}

/* Whether an opening is refused as a file system without links refuses it. */
static int refusedUnnamed(int flags) {
  if (!noLinks || (flags & O_TMPFILE) != O_TMPFILE) return 0;
  errno = EOPNOTSUPP;
  return 1;
}

/* The opening calls take a mode only when they make a file. */
#define MODE_OF(flags, mode)                  \
  mode_t mode = 0;                            \
  if ((flags) & (O_CREAT | O_TMPFILE)) {      \
    va_list args;                             \
    va_start(args, flags);                    \
    mode = va_arg(args, mode_t);              \
    va_end(args);                             \
  }

int open(const char* path, int flags, ...) {
  MODE_OF(flags, mode);
  if (refusedUnnamed(flags)) return -1;
  if ((flags & O_DIRECTORY) && stopHere(countOpendir, AT_FDCWD, path)) return -1;
  return REAL("open", int (*)(const char*, int, ...))(path, flags, mode);
}

int open64(const char* path, int flags, ...) {
  MODE_OF(flags, mode);
  if (refusedUnnamed(flags)) return -1;
  if ((flags & O_DIRECTORY) && stopHere(countOpendir, AT_FDCWD, path)) return -1;
  return REAL("open64", int (*)(const char*, int, ...))(path, flags, mode);
}

int openat(int dir, const char* path, int flags, ...) {
  MODE_OF(flags, mode);
  if (refusedUnnamed(flags)) return -1;
  if ((flags & O_DIRECTORY) && stopHere(countOpendir, dir, path)) return -1;
  return REAL("openat", int (*)(int, const char*, int, ...))(dir, path, flags, mode);
}

int openat64(int dir, const char* path, int flags, ...) {
  MODE_OF(flags, mode);
  if (refusedUnnamed(flags)) return -1;
  if ((flags & O_DIRECTORY) && stopHere(countOpendir, dir, path)) return -1;
  return REAL("openat64", int (*)(int, const char*, int, ...))(dir, path, flags, mode);
}

int flock(int fd, int operation) {
  if ((operation & LOCK_UN) == 0 && countFlock) {
    char link[64], path[4096];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, path, sizeof path - 1);
    if (n > 0) {
      path[n] = 0;
      if (stopAtPath(1, path)) return -1;
    }
  }
  return REAL("flock", int (*)(int, int))(fd, operation);
}

int access(const char* path, int how) {
  if ((how & W_OK) && stopHere(countAccess, AT_FDCWD, path)) return -1;
  return REAL("access", int (*)(const char*, int))(path, how);
}

int faccessat(int dir, const char* path, int how, int flags) {
  if ((how & W_OK) && stopHere(countAccess, dir, path)) return -1;
  return REAL("faccessat", int (*)(int, const char*, int, int))(dir, path, how, flags);
}
