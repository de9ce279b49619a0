/*
 * Stands in for the C library's file calls (renames, links, removals, folder making, opening,
 * writing, syncing, write-access checks and directory reads) by defining them under the same names
 * and passing each on to the next definition that dlsym finds. A Hooked object installs one hook
 * for the whole process, kept under a mutex, and puts back the hook it replaced when destroyed, so
 * hooks nest in stack order. Each caught call asks verdictOn for a Verdict: Go passes it through,
 * Skip reports success without making it, Fail returns -1 with the verdict's errno, and Short
 * limits a write's byte count. Openings and listings reach the hook only when the Hooked object
 * asked for them.
 */
#include "FileCallHooks.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace filehooks {

namespace {

std::mutex hookLock;
Hook current;
// False by default, so the frequent Open and List calls skip the hook unless a Hooked object asks
// for them.
bool watchOpenings = false;
// Calls made from inside the hook go straight through.
thread_local bool inHook = false;
// So do calls of a signal handler (Qt's handler of ended child processes
// writes to a pipe) that interrupts the thread while it looks for the
// hook: the lock it would wait for is the one the thread holds.
thread_local volatile bool lookingUp = false;

// The hook's lock, held by a thread that says so.
class HookLock {
 public:
  // The comma expression sets lookingUp before the mutex is waited for, so a signal handler that
  // runs during the wait, or while the lock is held, passes its file calls straight through
  // instead of waiting on this thread's own lock.
  HookLock() : m_guard((lookingUp = true, hookLock)) {}
  // The mutex is released before lookingUp is cleared; the other order would leave a moment where
  // a handler sees the flag clear while the lock is still held.
  ~HookLock() {
    m_guard.unlock();
    lookingUp = false;
  }

 private:
  std::unique_lock<std::mutex> m_guard;
};

template <class F>
F realFunction(const char* name) {
  // RTLD_NEXT finds the definition after this object's, the system's, so the wrappers below never
  // call themselves.
  return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

// The hook's verdict on the call.
Verdict verdictOn(Call call, int dir, const char* name) {
  if (inHook || lookingUp) return {};
  Hook hook;
  {
    const HookLock lock;
    // The hook is copied under the lock and called after the lock is released, so the hook may
    // make file calls, and another thread may swap hooks, without waiting on this one.
    if (current && !((call == Call::Open || call == Call::List) && !watchOpenings)) hook = current;
  }
  if (!hook) return {};
  inHook = true;
  // The hook's own file calls (such as the race test's mkdirat) could change errno, which the
  // caller must still see as the real call left it.
  const int saved = errno;
  const Verdict v = hook(call, dir, name);
  errno = saved;
  inHook = false;
  return v;
}

// The hook's verdict on the call: true when the caller is to return at
// once with result (0, or -1 with errno set).
bool decided(Call call, int dir, const char* name, int& result) {
  const Verdict v = verdictOn(call, dir, name);
  // Short counts as Go here; only write honours its byte limit.
  if (v.act == Act::Go || v.act == Act::Short) return false;
  if (v.act == Act::Skip) {
    result = 0;
    return true;
  }
  errno = v.error;
  result = -1;
  return true;
}

// O_TMPFILE includes the O_DIRECTORY bits, so all of its bits must be set; a plain directory open
// would otherwise count as unnamed.
bool unnamed(int flags) { return (flags & O_TMPFILE) == O_TMPFILE; }
bool creates(int flags) { return (flags & O_CREAT) != 0 || unnamed(flags); }
Call creation(int flags) { return unnamed(flags) ? Call::Unnamed : Call::Create; }

}  // namespace

Hooked::Hooked(Hook hook, bool openings) {
  const HookLock lock;
  // Keeping the replaced hook and its openings flag lets nested Hooked objects restore them in
  // reverse order.
  m_previous = std::move(current);
  m_previousOpenings = watchOpenings;
  current = std::move(hook);
  watchOpenings = openings;
}

Hooked::~Hooked() {
  const HookLock lock;
  current = std::move(m_previous);
  watchOpenings = m_previousOpenings;
}

QString pathOf(int dir, const char* name) {
  // Absolute names and names relative to the working directory are returned as given; others are
  // joined to the folder the descriptor points to, read from /proc. With no name the descriptor's
  // own path is returned, as the sync hooks use it.
  if (name && (name[0] == '/' || dir == AT_FDCWD)) return QFile::decodeName(name);
  char folder[4096];
  const std::string link = "/proc/self/fd/" + std::to_string(dir);
  // readlink writes no terminating zero, so only the n bytes it reports are decoded; on failure
  // the base is empty and the result is "/" plus the name.
  const ssize_t n = ::readlink(link.c_str(), folder, sizeof folder - 1);
  const QString base = n > 0 ? QFile::decodeName(QByteArray(folder, static_cast<int>(n))) : QString();
  return name ? base + QLatin1Char('/') + QFile::decodeName(name) : base;
}

bool isFolder(int fd) {
  struct stat st;
  return ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
}

bool changesAName(Call call) {
  return call == Call::Rename || call == Call::Link || call == Call::Unlink || call == Call::Rmdir;
}

}  // namespace filehooks

using filehooks::Call;
using filehooks::realFunction;

// Returns from the enclosing wrapper when the hook decided; the do-while makes it a single
// statement, so it can follow an if as in access.
#define HOOKED(call, dir, name)                                   \
  do {                                                            \
    int result_ = 0;                                              \
    if (filehooks::decided(call, dir, name, result_)) return result_; \
  } while (0)

extern "C" int rename(const char* from, const char* to) {
  // Renames and links are reported with the target's folder and name.
  HOOKED(Call::Rename, AT_FDCWD, to);
  // Looked up once, on the first call, by a thread-safe static initialisation.
  static const auto real = realFunction<int (*)(const char*, const char*)>("rename");
  return real(from, to);
}
extern "C" int renameat(int fromDir, const char* from, int toDir, const char* to) {
  HOOKED(Call::Rename, toDir, to);
  static const auto real = realFunction<int (*)(int, const char*, int, const char*)>("renameat");
  return real(fromDir, from, toDir, to);
}
extern "C" int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned flags) {
  HOOKED(Call::Rename, toDir, to);
  static const auto real = realFunction<int (*)(int, const char*, int, const char*, unsigned)>("renameat2");
  return real(fromDir, from, toDir, to, flags);
}
extern "C" int link(const char* from, const char* to) {
  HOOKED(Call::Link, AT_FDCWD, to);
  static const auto real = realFunction<int (*)(const char*, const char*)>("link");
  return real(from, to);
}
extern "C" int linkat(int fromDir, const char* from, int toDir, const char* to, int flags) {
  HOOKED(Call::Link, toDir, to);
  static const auto real = realFunction<int (*)(int, const char*, int, const char*, int)>("linkat");
  return real(fromDir, from, toDir, to, flags);
}
extern "C" int unlinkat(int dir, const char* path, int flags) {
  HOOKED((flags & AT_REMOVEDIR) ? Call::Rmdir : Call::Unlink, dir, path);
  static const auto real = realFunction<int (*)(int, const char*, int)>("unlinkat");
  return real(dir, path, flags);
}
extern "C" int unlink(const char* path) {
  HOOKED(Call::Unlink, AT_FDCWD, path);
  static const auto real = realFunction<int (*)(const char*)>("unlink");
  return real(path);
}
extern "C" int rmdir(const char* path) {
  HOOKED(Call::Rmdir, AT_FDCWD, path);
  static const auto real = realFunction<int (*)(const char*)>("rmdir");
  return real(path);
}
// The sanitizers' runtime makes the folder of its reports (log_path)
// while it starts, before this program's own code may run: until the
// program's static objects stand, the call goes straight to the system,
// from a frame the address sanitizer does not instrument.
namespace {
bool g_programStarted = false;
const struct ProgramStart {
  ProgramStart() { g_programStarted = true; }
} g_programStart;
}  // namespace

extern "C" __attribute__((no_sanitize("address"))) int mkdir(const char* path, mode_t mode) {
  // Before start-up the folder is made by the system call itself, without dlsym or the hook.
  if (!g_programStarted) return int(::syscall(SYS_mkdirat, AT_FDCWD, path, mode));
  HOOKED(Call::Create, AT_FDCWD, path);
  static const auto real = realFunction<int (*)(const char*, mode_t)>("mkdir");
  return real(path, mode);
}
extern "C" int mkdirat(int dir, const char* path, mode_t mode) {
  HOOKED(Call::Create, dir, path);
  static const auto real = realFunction<int (*)(int, const char*, mode_t)>("mkdirat");
  return real(dir, path, mode);
}

// The opening calls take a mode only when they make a file.
#define OPEN_MODE(flags, mode)           \
  mode_t mode = 0;                       \
  if (filehooks::creates(flags)) {       \
    va_list args;                        \
    va_start(args, flags);               \
    mode = va_arg(args, mode_t);         \
    va_end(args);                        \
  }

extern "C" int open(const char* path, int flags, ...) {
  // The variadic mode is read only when the flags create a file; otherwise 0 is passed on, which
  // the system ignores.
  OPEN_MODE(flags, mode);
  HOOKED(filehooks::creates(flags) ? filehooks::creation(flags) : Call::Open, AT_FDCWD, path);
  static const auto real = realFunction<int (*)(const char*, int, ...)>("open");
  return real(path, flags, mode);
}
extern "C" int open64(const char* path, int flags, ...) {
  OPEN_MODE(flags, mode);
  HOOKED(filehooks::creates(flags) ? filehooks::creation(flags) : Call::Open, AT_FDCWD, path);
  static const auto real = realFunction<int (*)(const char*, int, ...)>("open64");
  return real(path, flags, mode);
}
extern "C" int openat(int dir, const char* path, int flags, ...) {
  OPEN_MODE(flags, mode);
  HOOKED(filehooks::creates(flags) ? filehooks::creation(flags) : Call::Open, dir, path);
  static const auto real = realFunction<int (*)(int, const char*, int, ...)>("openat");
  return real(dir, path, flags, mode);
}
extern "C" int openat64(int dir, const char* path, int flags, ...) {
  OPEN_MODE(flags, mode);
  HOOKED(filehooks::creates(flags) ? filehooks::creation(flags) : Call::Open, dir, path);
  static const auto real = realFunction<int (*)(int, const char*, int, ...)>("openat64");
  return real(dir, path, flags, mode);
}

// write cannot use HOOKED: it returns ssize_t and must honour Short.
extern "C" ssize_t write(int fd, const void* buffer, size_t count) {
  static const auto real = realFunction<ssize_t (*)(int, const void*, size_t)>("write");
  const filehooks::Verdict v = filehooks::verdictOn(Call::Write, fd, nullptr);
  switch (v.act) {
    case filehooks::Act::Go: break;
    // Skip pretends all count bytes were written, though nothing reaches the file.
    case filehooks::Act::Skip: return static_cast<ssize_t>(count);
    case filehooks::Act::Fail: errno = v.error; return -1;
    // With count 100 and v.bytes 10, only 10 bytes are written and 10 returned, so the caller sees
    // a short write.
    case filehooks::Act::Short: return real(fd, buffer, std::min(count, v.bytes));
  }
  return real(fd, buffer, count);
}

extern "C" int fsync(int fd) {
  // Both sync calls report Call::Sync with the descriptor in place of a folder and no name.
  HOOKED(Call::Sync, fd, nullptr);
  static const auto real = realFunction<int (*)(int)>("fsync");
  return real(fd);
}
extern "C" int fdatasync(int fd) {
  HOOKED(Call::Sync, fd, nullptr);
  static const auto real = realFunction<int (*)(int)>("fdatasync");
  return real(fd);
}

extern "C" int access(const char* path, int how) {
  // Only checks asking for write permission reach the hook; existence and read checks always pass
  // through.
  if (how & W_OK) HOOKED(Call::Access, AT_FDCWD, path);
  static const auto real = realFunction<int (*)(const char*, int)>("access");
  return real(path, how);
}
extern "C" int faccessat(int dir, const char* path, int how, int flags) {
  if (how & W_OK) HOOKED(Call::Access, dir, path);
  static const auto real = realFunction<int (*)(int, const char*, int, int)>("faccessat");
  return real(dir, path, how, flags);
}

// A listing that fails gives no entry and sets errno.
namespace {
template <class Entry>
Entry* listed(DIR* dir, const char* name) {
  // Only Fail acts on a listing; any other verdict reads the entry normally.
  const filehooks::Verdict v = filehooks::verdictOn(Call::List, ::dirfd(dir), nullptr);
  if (v.act == filehooks::Act::Fail) {
    errno = v.error;
    // A null entry with errno set is taken by callers as a failed read rather than the end of the
    // listing.
    return nullptr;
  }
  // Each instantiation keeps its own pointer, so readdir and readdir64 look up their own names.
  static const auto real = realFunction<Entry* (*)(DIR*)>(name);
  return real(dir);
}
}  // namespace
extern "C" struct dirent* readdir(DIR* dir) { return listed<struct dirent>(dir, "readdir"); }
extern "C" struct dirent64* readdir64(DIR* dir) { return listed<struct dirent64>(dir, "readdir64"); }
