#include "mesh/TriangleMesh.h"

#include <QFile>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
extern "C" {  // the C library's header does not say so itself
#include <sys/pidfd.h>
}

#include <algorithm>
#include <cerrno>
#include <cfenv>
#include <chrono>
#include <cmath>
#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <type_traits>
#include <unordered_set>
#include <utility>
#include <vector>

#include "mesh/BstAlgorithms.h"
#include "mesh/TriangleSegments.h"
#include "mesh/TriangleWire.h"
#include "spline/SplineXml.h"
#include "mesh/TriangleApi.h"  // last: its header's macros

extern char** environ;

namespace {

// count values from malloc (the record's arrays go back through free);
// null for no value, and where memory runs out.
template <class T>
T* allocateOrNull(std::int64_t count) {
  if (count <= 0) return nullptr;
  return static_cast<T*>(std::malloc(size_t(count) * sizeof(T)));
}

// The same, throwing as new does where memory runs out.
template <class T>
T* allocate(std::int64_t count) {
  T* values = allocateOrNull<T>(count);
  if (count > 0 && !values) throw std::bad_alloc();
  return values;
}

struct FreeMemory {
  void operator()(void* p) const { std::free(p); }
};
template <class T>
using MallocArray = std::unique_ptr<T[], FreeMemory>;

// The driver's input record, its arrays given back however the call ends.
struct InputRecord {
  tri::triangulateio io;
  InputRecord() { std::memset(&io, 0, sizeof io); }
  ~InputRecord() { releaseTriangleInput(io); }
  InputRecord(const InputRecord&) = delete;
  InputRecord& operator=(const InputRecord&) = delete;
};

// Whether some three of the placed points stand so far from one line (a
// margin far above rounding) that a quality mesh of them ends: of a sliver
// thinner than that Triangle's refinement never does.
bool thickEnoughForQuality(const std::vector<Point3d>& p) {
  const size_t n = p.size();
  size_t b = 0;
  for (size_t i = 1; i < n && b == 0; ++i)
    if (p[i].x != p[0].x || p[i].y != p[0].y) b = i;
  if (b == 0) return false;
  const double ux = p[b].x - p[0].x, uy = p[b].y - p[0].y;
  const double lu = std::hypot(ux, uy);
  for (size_t i = b + 1; i < n; ++i) {
    const double wx = p[i].x - p[0].x, wy = p[i].y - p[0].y;
    if (std::fabs(ux * wy - uy * wx) > 1e-12 * lu * std::hypot(wx, wy)) return true;
  }
  return false;
}

// Scales n points by 2^power in place; exact both ways for points whose
// coordinates stay normal doubles.
void scale(double* xy, int n, int power) {
  if (!xy || power == 0) return;
  for (int i = 0; i < 2 * n; ++i) xy[i] = std::ldexp(xy[i], power);
}

// Gives back an array of Triangle's output record unless it is one of the
// input's own (the hole and region lists are copied over).
template <class T>
void releaseArray(T*& array, const tri::triangulateio& in) {
  const void* input[] = {in.pointlist,    in.pointattributelist, in.pointmarkerlist, in.trianglelist,
                         in.triangleattributelist, in.trianglearealist, in.neighborlist, in.segmentlist,
                         in.segmentmarkerlist, in.holelist, in.regionlist, in.edgelist, in.edgemarkerlist, in.normlist};
  bool shared = false;
  for (const void* b : input) shared = shared || static_cast<const void*>(array) == b;
  if (array && !shared) tri::trifree(array);
  array = nullptr;
}

// Frees what Triangle allocated in an output record.
void releaseOutput(tri::triangulateio& out, const tri::triangulateio& in) {
  releaseArray(out.pointlist, in);
  releaseArray(out.pointattributelist, in);
  releaseArray(out.pointmarkerlist, in);
  releaseArray(out.trianglelist, in);
  releaseArray(out.triangleattributelist, in);
  releaseArray(out.trianglearealist, in);
  releaseArray(out.neighborlist, in);
  releaseArray(out.segmentlist, in);
  releaseArray(out.segmentmarkerlist, in);
  releaseArray(out.edgelist, in);
  releaseArray(out.edgemarkerlist, in);
  releaseArray(out.normlist, in);
  std::memset(&out, 0, sizeof out);
}

// Triangle's output record, its arrays given back however the call ends.
struct OutputRecord {
  tri::triangulateio io;
  const tri::triangulateio& in;  // whose arrays the output may share
  explicit OutputRecord(const tri::triangulateio& input) : in(input) { std::memset(&io, 0, sizeof io); }
  ~OutputRecord() { releaseOutput(io, in); }
  OutputRecord(const OutputRecord&) = delete;
  OutputRecord& operator=(const OutputRecord&) = delete;
};

// The limit the system holds a process's memory to, set on this process
// and taken over by every process it starts (the smaller of the
// address-space and data-size limits), in MB; "" and 0 when neither is set.
struct MemoryLimit {
  const char* kind = "";
  quint64 megabytes = 0;
};

MemoryLimit processMemoryLimit() {
  MemoryLimit limit;
  rlim_t least = RLIM_INFINITY;
  for (const auto& [resource, kind] : {std::pair{RLIMIT_AS, "address-space"}, std::pair{RLIMIT_DATA, "data-size"}}) {
    rlimit r{};
    if (::getrlimit(resource, &r) == 0 && r.rlim_cur != RLIM_INFINITY && r.rlim_cur < least) {
      least = r.rlim_cur;
      limit.kind = kind;
    }
  }
  if (least != RLIM_INFINITY) limit.megabytes = quint64(least) >> 20;
  return limit;
}

// Where triexit returns to while a run is under way on this thread, and
// whether the run ended there because its memory ran out.
thread_local std::jmp_buf* t_runExit = nullptr;
thread_local bool t_runOutOfMemory = false;

// Triangle's memory, taken through trimalloc and given back through
// trifree (both replaced below).  A run that Triangle abandons through
// triexit leaves its working memory behind with no pointer to it: every
// block carries the run that took it, so that the driver gives back what
// an abandoned run held.
struct alignas(std::max_align_t) TriangleBlock {
  TriangleBlock* previous;
  TriangleBlock* next;
  std::uint64_t run;
};
std::mutex g_blocksLock;
TriangleBlock* g_blocks = nullptr;  // every block not given back, newest first
std::uint64_t g_lastRun = 0;
thread_local std::uint64_t t_run = 0;  // 0 outside the driver's runs

// Takes the block out of the list; the lock is held.
void unlink(TriangleBlock* b) {
  if (b->previous)
    b->previous->next = b->next;
  else
    g_blocks = b->next;
  if (b->next) b->next->previous = b->previous;
}

void* takeBlock(size_t size) {
  if (size > SIZE_MAX - sizeof(TriangleBlock)) return nullptr;
  auto* b = static_cast<TriangleBlock*>(std::malloc(sizeof(TriangleBlock) + size));
  if (!b) return nullptr;
  const std::lock_guard<std::mutex> hold(g_blocksLock);
  b->previous = nullptr;
  b->next = g_blocks;
  b->run = t_run;
  if (g_blocks) g_blocks->previous = b;
  g_blocks = b;
  return b + 1;
}

void giveBlock(void* memory) {
  if (!memory) return;
  TriangleBlock* b = static_cast<TriangleBlock*>(memory) - 1;
  {
    const std::lock_guard<std::mutex> hold(g_blocksLock);
    unlink(b);
  }
  std::free(b);
}

// Gives back every block the run took, the output arrays it had already
// handed out included.  Allocates nothing: it runs where memory ran out.
void giveBackRun(std::uint64_t run) {
  const std::lock_guard<std::mutex> hold(g_blocksLock);
  for (TriangleBlock* b = g_blocks; b;) {
    TriangleBlock* next = b->next;
    if (b->run == run) {
      unlink(b);
      std::free(b);
    }
    b = next;
  }
}

// The caller's floating-point environment, put back when this goes.
// Triangle's set-up (exactinit, built for Linux) sets the x87 control word
// for its own arithmetic (53-bit precision, traps on invalid operations,
// division by zero and overflow) and never restores it: the caller's long
// double work would then trap or lose precision.  The whole environment
// goes back (rounding, masks and flags of the x87 unit and of MXCSR); the
// x87 control word is also set on its own, as not every C library's
// fesetenv restores its precision field.
class CallersFloatingPoint {
 public:
  CallersFloatingPoint() {
    std::fegetenv(&m_env);
#if defined(__x86_64__) || defined(__i386__)
    __asm__ volatile("fnstcw %0" : "=m"(m_x87));
#endif
  }
  ~CallersFloatingPoint() {
    std::fesetenv(&m_env);
#if defined(__x86_64__) || defined(__i386__)
    __asm__ volatile("fldcw %0" : : "m"(m_x87));
#endif
  }
  CallersFloatingPoint(const CallersFloatingPoint&) = delete;
  CallersFloatingPoint& operator=(const CallersFloatingPoint&) = delete;

 private:
  std::fenv_t m_env;
  unsigned short m_x87 = 0;
};

// False when Triangle gave up on the input (an internal error such as nearly
// parallel crossing segments, or its memory running out: then noMemory);
// out then holds nothing.  The caller's floating-point environment is as it
// was on both ways out.
bool runTriangle(const char* switches, tri::triangulateio& in, tri::triangulateio& out, bool& noMemory) {
  noMemory = false;
  // Made before the jump point, in this frame: the way out through triexit
  // lands here and leaves by the return like the other.
  const CallersFloatingPoint callers;
  std::memset(&out, 0, sizeof out);
  out.numberofcorners = 3;
  char buffer[16];
  std::strncpy(buffer, switches, sizeof buffer - 1);
  buffer[sizeof buffer - 1] = '\0';
  std::jmp_buf exitPoint;
  t_runExit = &exitPoint;
  t_runOutOfMemory = false;
  {
    const std::lock_guard<std::mutex> hold(g_blocksLock);
    t_run = ++g_lastRun;
  }
  // Only Triangle's C frames lie between here and triexit.
  if (setjmp(exitPoint) != 0) {
    t_runExit = nullptr;
    noMemory = t_runOutOfMemory;
    giveBackRun(t_run);
    t_run = 0;
    std::memset(&out, 0, sizeof out);
    return false;
  }
  tri::triangulate(buffer, &in, &out, nullptr);
  t_runExit = nullptr;
  t_run = 0;
  return true;
}

// ---- Triangle apart, in the helper program ----

namespace wire = trianglewire;

// How a run apart ended.
enum class ApartEnd {
  Finished,
  GaveUp,       // Triangle's internal error, or a crash
  OverLimit,    // Triangle's memory would have passed the limit
  NoMemory,     // the system gave no more memory within the limit
  OutOfTime,    // the processor time limit
  Idle,         // no progress at all for the idle limit: stopped here
  Killed,       // ended by a signal from elsewhere (the system short of memory, or a user)
  Failed,       // the helper program ended with a failure of its own
  NoHelper,     // the helper program is missing or not safe to run
  NoChild,      // no process could be made
};

struct ApartRun {
  ApartEnd end = ApartEnd::NoChild;
  int signal = 0;
  QString why;  // for NoHelper and NoChild
  MemoryLimit inherited;  // the system's limit the helper took over
};

// The helper's processor time so far, in clock ticks, from /proc; -1 when
// it cannot be read.
long long processorTicks(pid_t pid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/stat", int(pid));
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  char text[1024];
  const ssize_t n = ::read(fd, text, sizeof text - 1);
  ::close(fd);
  if (n <= 0) return -1;
  text[n] = '\0';
  // The name in parentheses may hold anything: the fields follow the last
  // parenthesis, the state first; user and system time are the 12th and
  // 13th after it.
  const char* at = std::strrchr(text, ')');
  if (!at) return -1;
  unsigned long long user = 0, system = 0;
  if (std::sscanf(at + 1, " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &user, &system) != 2) return -1;
  return (long long)(user + system);
}

// Reads the helper's output as it comes, and watches it: a helper that
// uses no processor time at all for the idle limit (stopped, or waiting on
// something) is ended.  However loaded the machine, a running helper
// makes some progress within that time; how long it may run is the
// processor time limit's to say.
class HelperPipe {
 public:
  HelperPipe(int fd, pid_t pid, std::uint64_t idleSeconds) : m_fd(fd), m_pid(pid), m_idle(idleSeconds) {
    // Signals go through a descriptor of the process, never to an id that
    // another process may have taken over (a caller that ignores its
    // children's ends has them reaped at once).
    m_process = ::pidfd_open(pid, 0);
    m_openError = m_process < 0 ? errno : 0;
    m_lastTicks = processorTicks(pid);
    m_lastProgress = std::chrono::steady_clock::now();
  }
  ~HelperPipe() {
    if (m_process >= 0) ::close(m_process);
  }
  HelperPipe(const HelperPipe&) = delete;
  HelperPipe& operator=(const HelperPipe&) = delete;
  bool idleKilled() const { return m_idleKilled; }
  // Ends the helper (nothing when it has ended).  Without process
  // descriptors (an old kernel) by its id, which stays the helper's while
  // it is not reaped.
  void end() {
    if (m_process >= 0)
      ::pidfd_send_signal(m_process, SIGKILL, nullptr, 0);
    else if (m_openError == ENOSYS)
      ::kill(m_pid, SIGKILL);
  }

  // Exactly size bytes; false at the end of the output, on an error, or
  // when the helper was found idle and ended.
  bool read(void* data, size_t size) {
    char* p = static_cast<char*>(data);
    while (size > 0) {
      pollfd waitFor{m_fd, POLLIN, 0};
      const int ready = ::poll(&waitFor, 1, 1000);
      if (ready < 0 && errno != EINTR) return false;
      if (ready <= 0) {
        if (idle()) return false;
        continue;
      }
      const ssize_t n = ::read(m_fd, p, size);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      p += n;
      size -= size_t(n);
    }
    return true;
  }

 private:
  // Whether the helper has gone without processor time for the idle limit
  // (it is then ended).
  bool idle() {
    const auto now = std::chrono::steady_clock::now();
    const long long ticks = processorTicks(m_pid);
    if (ticks != m_lastTicks || ticks < 0) {
      // Moving on, or not to be seen (no /proc): not idle.
      m_lastTicks = ticks;
      m_lastProgress = now;
      return false;
    }
    if (now - m_lastProgress < std::chrono::seconds(m_idle)) return false;
    end();
    m_idleKilled = true;
    return true;
  }

  int m_fd;
  pid_t m_pid;
  int m_process = -1;
  int m_openError = 0;
  std::uint64_t m_idle;
  long long m_lastTicks = -1;
  std::chrono::steady_clock::time_point m_lastProgress;
  bool m_idleKilled = false;
};

// A descriptor at 10 or above (close on exec), so that none of the
// helper's own (0 and 3) is overwritten by another while they are set up.
int highDescriptor(int fd) {
  if (fd < 0 || fd >= 10) return fd;
  const int high = ::fcntl(fd, F_DUPFD_CLOEXEC, 10);
  ::close(fd);
  return high;
}

// The input as the helper reads it, in a sealed memory file; -1 when it
// cannot be made.
int inputFile(const char* switches, const tri::triangulateio& in, const TriangleMesh::Limits& limits) {
  wire::Input h;
  std::memset(&h, 0, sizeof h);
  h.magic = wire::kInputMagic;
  h.points = in.pointlist ? std::max(in.numberofpoints, 0) : 0;
  h.attributes = in.pointattributelist ? std::max(in.numberofpointattributes, 0) : 0;
  h.segments = in.segmentlist ? std::max(in.numberofsegments, 0) : 0;
  h.parent = std::int32_t(::getpid());
  h.byteLimit = limits.megabytes << 20;
  h.cpuSeconds = limits.seconds;
  std::strncpy(h.switches, switches, sizeof h.switches - 1);
  const int fd = highDescriptor(::memfd_create("triangle input", MFD_CLOEXEC | MFD_ALLOW_SEALING));
  if (fd < 0) return -1;
  const size_t n = size_t(h.points), k = size_t(h.attributes), s = size_t(h.segments);
  const bool written = wire::writeAll(fd, &h, sizeof h) && wire::writeAll(fd, in.pointlist, sizeof(double) * 2 * n) &&
                       wire::writeAll(fd, in.pointattributelist, sizeof(double) * n * k) &&
                       wire::writeAll(fd, in.segmentlist, sizeof(int) * 2 * s) &&
                       ::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) == 0;
  if (!written) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Starts the helper on the input file with its output into the pipe's
// write end; its id, or -1 with errno set.  It starts with no signal blocked or caught,
// and holds no descriptor of the caller's beyond those it is given.
pid_t startHelper(const char* path, int input, int output) {
  // The caller's environment, but for the allocator's settings: the
  // helper's memory is new to it and touched at once, and in pages of 2 MB
  // (where the system gives them when asked) it takes far fewer faults.
  std::vector<char*> environment;
  char tunables[] = "GLIBC_TUNABLES=glibc.malloc.hugetlb=1";
  try {
    for (char** e = environ; e && *e; ++e)
      if (std::strncmp(*e, "GLIBC_TUNABLES=", 15) != 0) environment.push_back(*e);
    environment.push_back(tunables);
    environment.push_back(nullptr);
  } catch (const std::bad_alloc&) {
    errno = ENOMEM;
    return -1;
  }
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  if (::posix_spawn_file_actions_init(&actions) != 0) return -1;
  if (::posix_spawnattr_init(&attributes) != 0) {
    ::posix_spawn_file_actions_destroy(&actions);
    return -1;
  }
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  const bool ready = ::posix_spawn_file_actions_adddup2(&actions, input, 0) == 0 &&
                     ::posix_spawn_file_actions_adddup2(&actions, output, 3) == 0 &&
                     ::posix_spawn_file_actions_addclosefrom_np(&actions, 4) == 0 &&
                     ::posix_spawnattr_setsigmask(&attributes, &none) == 0 &&
                     ::posix_spawnattr_setsigdefault(&attributes, &all) == 0 &&
                     ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) == 0;
  pid_t pid = -1;
  char name[] = "wq_triangle_helper";
  char* argv[] = {name, nullptr};
  const int error = ready ? ::posix_spawn(&pid, path, &actions, &attributes, argv, environment.data()) : errno;
  ::posix_spawn_file_actions_destroy(&actions);
  ::posix_spawnattr_destroy(&attributes);
  if (error == 0) return pid;
  errno = error;
  return -1;
}

// Runs Triangle in the helper program within the limits, and takes its
// output into out (arrays released as Triangle's own).  A helper that
// crashes, loops or grows without end takes only itself down; it is
// reaped on every path.  Memory running out here, where the helper is
// started or its output taken, throws std::bad_alloc (the helper reaped
// and out empty).
ApartRun runTriangleApart(const char* switches, tri::triangulateio& in, tri::triangulateio& out,
                          const TriangleMesh::Limits& limits) {
  std::memset(&out, 0, sizeof out);
  ApartRun result;
  const QString path = TriangleMesh::helperPath();
  result.why = triangleHelperFault(path);
  if (!result.why.isEmpty()) {
    result.end = ApartEnd::NoHelper;
    return result;
  }
  const QByteArray program = QFile::encodeName(path);
  result.inherited = processMemoryLimit();
  const int input = inputFile(switches, in, limits);
  int fd[2] = {-1, -1};
  if (input >= 0 && ::pipe2(fd, O_CLOEXEC) == 0) {
    fd[0] = highDescriptor(fd[0]);
    fd[1] = highDescriptor(fd[1]);
  }
  const pid_t pid = input >= 0 && fd[0] >= 0 && fd[1] >= 0 ? startHelper(program.constData(), input, fd[1]) : -1;
  const int error = errno;
  if (input >= 0) ::close(input);
  if (fd[1] >= 0) ::close(fd[1]);
  if (pid < 0) {
    if (fd[0] >= 0) ::close(fd[0]);
    // No memory to start it with is this process's memory running out.
    if (error == ENOMEM) throw std::bad_alloc();
    result.why = QString::fromLocal8Bit(std::strerror(error));
    return result;
  }
  HelperPipe pipe(fd[0], pid, limits.idleSeconds);
  wire::Output header{};
  bool complete = pipe.read(&header, sizeof header) && header.magic == wire::kOutputMagic && header.points >= 0 &&
                  header.attributes >= 0 && header.triangles >= 0 && header.edges >= 0;
  if (complete) {
    // The helper's arrays lay within its limit.
    const double bytes = 8.0 * header.points * (2.0 + header.attributes) + 12.0 * header.triangles + 8.0 * header.edges;
    complete = bytes <= double(limits.megabytes << 20);
  }
  bool noMemory = false;
  if (complete) {
    const auto take = [&](auto*& array, size_t count) {
      using T = std::remove_reference_t<decltype(*array)>;
      array = nullptr;
      if (count == 0) return true;
      array = static_cast<T*>(takeBlock(sizeof(T) * count));
      noMemory = !array;
      return array && pipe.read(array, sizeof(T) * count);
    };
    out.numberofpoints = header.points;
    out.numberofpointattributes = header.attributes;
    out.numberoftriangles = header.triangles;
    out.numberofcorners = 3;
    out.numberofedges = header.edges;
    std::uint32_t end = 0;
    complete = take(out.pointlist, 2 * size_t(header.points)) &&
               take(out.pointattributelist, size_t(header.points) * size_t(header.attributes)) &&
               take(out.trianglelist, 3 * size_t(header.triangles)) && take(out.edgelist, 2 * size_t(header.edges)) &&
               pipe.read(&end, sizeof end) && end == wire::kOutputMagic;
  }
  // Ended in any case: one that has written its mesh but not ended (stopped
  // by someone) must not hold the caller in the wait.
  pipe.end();
  ::close(fd[0]);
  int status = 0;
  rusage usage{};
  pid_t ended;
  while ((ended = ::wait4(pid, &status, 0, &usage)) < 0 && errno == EINTR) {
  }
  if (complete) {
    result.end = ApartEnd::Finished;
    return result;
  }
  releaseOutput(out, in);
  if (noMemory) throw std::bad_alloc();
  result.end = ApartEnd::GaveUp;
  if (pipe.idleKilled()) {
    result.end = ApartEnd::Idle;
  } else if (ended != pid) {
    // Reaped elsewhere (the caller ignores its children's ends): how it
    // ended is not known.
  } else if (WIFEXITED(status)) {
    switch (WEXITSTATUS(status)) {
      case wire::kOverLimit:
        result.end = ApartEnd::OverLimit;
        break;
      case wire::kNoMemory:
        result.end = ApartEnd::NoMemory;
        break;
      case wire::kBadInput:
      case wire::kNoPipe:
        result.end = ApartEnd::Failed;
        result.why = QStringLiteral("status %1").arg(WEXITSTATUS(status));
        break;
      default:
        break;
    }
  } else if (WIFSIGNALED(status)) {
    const int signal = WTERMSIG(status);
    const double used = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                        1e-6 * double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
    result.signal = signal;
    // Past the soft limit SIGXCPU, past the hard one (a second more) SIGKILL.
    if (signal == SIGXCPU || (signal == SIGKILL && used >= double(limits.seconds)))
      result.end = ApartEnd::OutOfTime;
    else if (signal == SIGKILL || signal == SIGTERM || signal == SIGINT || signal == SIGHUP)
      result.end = ApartEnd::Killed;
  }
  return result;
}

// ---- dump byte order ----

void putCount(QByteArray& b, std::int32_t v) {
  const std::uint32_t u = std::uint32_t(v);
  const char bytes[4] = {char(u >> 24), char(u >> 16), char(u >> 8), char(u)};
  b.append(bytes, 4);
}

template <class T>
void putArray(QByteArray& b, const T* values, std::int64_t count) {
  for (std::int64_t i = 0; i < count; ++i) {
    std::uint64_t bits = 0;
    std::memcpy(&bits, &values[i], sizeof(T));
    char bytes[sizeof(T)];
    for (size_t k = 0; k < sizeof(T); ++k) bytes[k] = char(bits >> (8 * k));
    b.append(bytes, int(sizeof(T)));
  }
}

class Reader {
 public:
  explicit Reader(const QByteArray& b) : m_data(b), m_at(0) {}
  qint64 remaining() const { return m_data.size() - m_at; }
  bool count(std::int32_t& v) {
    if (remaining() < 4) return false;
    const auto* p = reinterpret_cast<const unsigned char*>(m_data.constData() + m_at);
    v = std::int32_t((std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3]);
    m_at += 4;
    return true;
  }
  template <class T>
  bool array(T*& out, std::int64_t count) {
    out = nullptr;
    if (count < 0 || count > remaining() / qint64(sizeof(T))) return false;
    if (count == 0) return true;
    out = allocateOrNull<T>(count);
    if (!out) return false;
    const auto* p = reinterpret_cast<const unsigned char*>(m_data.constData() + m_at);
    for (std::int64_t i = 0; i < count; ++i) {
      std::uint64_t bits = 0;
      for (size_t k = 0; k < sizeof(T); ++k) bits |= std::uint64_t(p[i * sizeof(T) + k]) << (8 * k);
      std::memcpy(&out[i], &bits, sizeof(T));
    }
    m_at += count * qint64(sizeof(T));
    return true;
  }

 private:
  const QByteArray& m_data;
  qint64 m_at;
};

bool allFinite(const double* v, std::int64_t n) {
  for (std::int64_t i = 0; i < n; ++i)
    if (!std::isfinite(v[i])) return false;
  return true;
}

bool allIndices(const int* v, std::int64_t count, std::int32_t points) {
  for (std::int64_t i = 0; i < count; ++i)
    if (v[i] < 0 || v[i] >= points) return false;
  return true;
}

}  // namespace

// Triangle ends the whole process through triexit when it meets an input it
// cannot handle.  The library calls it through the dynamic symbol table, so
// this definition takes the library's place: during a run it abandons the
// run and the driver reports failure; elsewhere it ends the process as
// Triangle's own would.
extern "C" void triexit(int status) {
  if (t_runExit) std::longjmp(*t_runExit, 1);
  std::exit(status);
}

// Triangle's allocator, which the library also calls through the dynamic
// symbol table: the same malloc and free, with a record of the blocks so
// that an abandoned run gives its memory back.  Out of memory ends the run
// as Triangle's own would (through triexit).
extern "C" void* trimalloc(int size) {
  void* memory = size >= 0 ? takeBlock(size_t(size)) : nullptr;
  if (!memory) {
    t_runOutOfMemory = size >= 0;
    triexit(1);
  }
  return memory;
}

extern "C" void trifree(void* memory) { giveBlock(memory); }

// ---- dump ----

bool writeTriangleDump(const QString& path, const tri::triangulateio& in) {
  if (path.isEmpty()) return false;
  const std::int64_t n = in.pointlist ? std::max(in.numberofpoints, 0) : 0;
  // A record that names attributes it does not hold is written without them.
  std::int64_t k = std::max(in.numberofpointattributes, 0);
  if (!in.pointattributelist && n * k > 0) k = 0;
  const std::int64_t m = in.trianglelist ? std::max(in.numberoftriangles, 0) : 0;
  const std::int64_t s = in.segmentlist ? std::max(in.numberofsegments, 0) : 0;
  QByteArray b;
  b.reserve(int(16 + 16 * n + 8 * n * k + 12 * m + 8 * s));
  putCount(b, std::int32_t(n));
  putArray(b, in.pointlist, 2 * n);
  putCount(b, std::int32_t(k));
  putArray(b, in.pointattributelist, n * k);
  putCount(b, std::int32_t(m));
  putArray(b, in.trianglelist, 3 * m);
  putCount(b, std::int32_t(s));
  putArray(b, in.segmentlist, 2 * s);
  return wq::xml::writeFileAtomically(path, b);
}

bool readTriangleDump(const QByteArray& bytes, tri::triangulateio& io) {
  std::memset(&io, 0, sizeof io);
  Reader r(bytes);
  std::int32_t n = 0, k = 0, m = 0, s = 0;
  bool ok = r.count(n) && n >= 0 && r.array(io.pointlist, 2 * std::int64_t(n));
  ok = ok && r.count(k) && k >= 0 && r.array(io.pointattributelist, std::int64_t(n) * k);
  ok = ok && r.count(m) && m >= 0 && r.array(io.trianglelist, 3 * std::int64_t(m));
  ok = ok && r.count(s) && s >= 0 && r.array(io.segmentlist, 2 * std::int64_t(s));
  ok = ok && r.remaining() == 0;
  ok = ok && allFinite(io.pointlist, 2 * std::int64_t(n)) && allFinite(io.pointattributelist, std::int64_t(n) * k);
  // Triangles and segments name points by their zero-based index.
  ok = ok && allIndices(io.trianglelist, 3 * std::int64_t(m), n) && allIndices(io.segmentlist, 2 * std::int64_t(s), n);
  if (!ok) {
    releaseTriangleInput(io);
    return false;
  }
  io.numberofpoints = n;
  io.numberofpointattributes = k;
  io.numberoftriangles = m;
  io.numberofsegments = s;
  return true;
}

bool readTriangleDump(const QString& path, tri::triangulateio& io) {
  std::memset(&io, 0, sizeof io);
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return false;
  // The counts are checked against the size before anything is allocated.
  return readTriangleDump(file.readAll(), io);
}

void releaseTriangleInput(tri::triangulateio& io) {
  std::free(io.pointlist);
  std::free(io.pointattributelist);
  std::free(io.trianglelist);
  std::free(io.segmentlist);
  io.pointlist = io.pointattributelist = nullptr;
  io.trianglelist = io.segmentlist = nullptr;
  io.numberofpoints = io.numberofpointattributes = io.numberoftriangles = io.numberofsegments = 0;
}

void weldTriangleInput(tri::triangulateio& in, double tolerance) {
  int n = in.numberofpoints;
  if (n <= 0 || !in.pointlist) return;
  const int total = n;
  const int k = in.pointattributelist ? std::max(in.numberofpointattributes, 0) : 0;
  std::vector<bstPoint> a(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i)
    a[size_t(i)] = bstPoint(
        Point3d(in.pointlist[2 * i], in.pointlist[2 * i + 1], k > 0 ? in.pointattributelist[std::int64_t(i) * k] : 0.0), i);
  const std::unique_ptr<int[]> owned(weldPoints(a.data(), n, tolerance, nullptr));
  int* map = owned.get();
  // Triangle keeps only one of several points at one x, y and then trips
  // over a segment that ends at another (it reads a triangle the dropped
  // copy never got): copies merge also where the tolerance does not reach
  // (0).  The kept points are sorted, so copies follow one another.
  std::vector<int> same(static_cast<size_t>(n), 0);
  int kept = 0;
  for (int i = 1; i < n; ++i) {
    if (a[size_t(i)].x != a[size_t(kept)].x || a[size_t(i)].y != a[size_t(kept)].y) a[size_t(++kept)] = a[size_t(i)];
    same[size_t(i)] = kept;
  }
  n = kept + 1;
  // The kept points in the caller's order: a merged group where its first
  // point stood.
  std::vector<int> rank(static_cast<size_t>(n), -1);
  int next = 0;
  for (int i = 0; i < total; ++i) {
    if (map[i] < 0) continue;
    map[i] = same[size_t(map[i])];
    if (rank[size_t(map[i])] < 0) rank[size_t(map[i])] = next++;
  }
  MallocArray<double> pointsOwned(allocate<double>(2 * std::int64_t(n)));
  MallocArray<double> attributesOwned(allocate<double>(std::int64_t(n) * k));
  double* points = pointsOwned.release();
  double* attributes = attributesOwned.release();
  for (int g = 0; g < n; ++g) {
    const int r = rank[size_t(g)];
    points[2 * r] = a[size_t(g)].x;
    points[2 * r + 1] = a[size_t(g)].y;
    for (int j = 0; j < k; ++j)
      attributes[std::int64_t(r) * k + j] = in.pointattributelist[std::int64_t(a[size_t(g)].index) * k + j];
  }
  std::free(in.pointlist);
  std::free(in.pointattributelist);
  in.pointlist = points;
  in.pointattributelist = attributes;
  in.numberofpoints = n;
  if (in.segmentlist) {
    for (int j = 0; j < 2 * in.numberofsegments; ++j) {
      int& e = in.segmentlist[j];
      if (e >= 0 && e < total && map[e] >= 0) e = rank[size_t(map[e])];
    }
  }
}


// ---- TriangleMesh ----

TriangleMesh::~TriangleMesh() { clearPolygons(); }

void TriangleMesh::clearPolygons() {
  qDeleteAll(triangles);
  triangles.clear();
  qDeleteAll(edges);
  edges.clear();
}

void TriangleMesh::takeOutput(tri::triangulateio& out, const tri::triangulateio& in) {
  // The new content is made beside the old, which goes only once the new
  // is whole: memory running out on the way (std::bad_alloc) leaves the
  // mesh as it was.  Each of Triangle's arrays goes back as soon as it is
  // taken: the polygons, far larger, do not stand beside all of them.
  const int n = out.pointlist ? out.numberofpoints : 0;
  const int k = out.pointattributelist ? out.numberofpointattributes : 0;
  Polyline taken;
  taken.flags = points.flags;
  taken.reserve(n);
  for (int i = 0; i < n; ++i)
    taken.append(
        Point3d(out.pointlist[2 * i], out.pointlist[2 * i + 1], k > 0 ? out.pointattributelist[std::int64_t(i) * k] : 0.0));
  releaseArray(out.pointlist, in);
  releaseArray(out.pointattributelist, in);
  PendingPolygons newEdges;
  if (out.edgelist) {
    newEdges.polygons.reserve(out.numberofedges);
    for (int i = 0; i < out.numberofedges; ++i) newEdges.add(new MeshPolygon(out.edgelist + 2 * i, 2, false, 0, 0, 0.0));
  }
  releaseArray(out.edgelist, in);
  PendingPolygons newTriangles;
  if (out.trianglelist) {
    newTriangles.polygons.reserve(out.numberoftriangles);
    for (int i = 0; i < out.numberoftriangles; ++i)
      newTriangles.add(new MeshPolygon(out.trianglelist + 3 * i, 3, true, 0, 0, 0.0));
  }
  releaseArray(out.trianglelist, in);
  // Nothing from here on allocates: the arrays are shared, the lists swapped.
  points = taken;
  clearPolygons();
  edges.swap(newEdges.polygons);
  triangles.swap(newTriangles.polygons);
}

namespace {

// Why Triangle's output is no mesh to hand back (empty when it is one): a
// triangle naming a point the output lacks, or flat or turning clockwise
// by the exact test, or (unless the points are known to be distinct) two
// points at one place.  The points are decided as they are handed back,
// times 2^power, which changes no decision and brings them into the exact
// range.
QString outputFault(const tri::triangulateio& out, int power, bool distinct) {
  const int n = out.pointlist ? out.numberofpoints : 0;
  const auto at = [&](int i) {
    Point3d p(out.pointlist[2 * i], out.pointlist[2 * i + 1], 0.0);
    if (power != 0) bst::scaleInPlane(p, power);
    return p;
  };
  if (!distinct && n > 1) {
    std::vector<int> order(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) order[size_t(i)] = i;
    const double* xy = out.pointlist;
    std::sort(order.begin(), order.end(), [xy](int a, int b) {
      return xy[2 * a] < xy[2 * b] || (xy[2 * a] == xy[2 * b] && (xy[2 * a + 1] < xy[2 * b + 1] || (xy[2 * a + 1] == xy[2 * b + 1] && a < b)));
    });
    for (size_t k = 1; k < order.size(); ++k) {
      const int a = order[k - 1], b = order[k];
      if (xy[2 * a] == xy[2 * b] && xy[2 * a + 1] == xy[2 * b + 1])
        return QStringLiteral("points %1 and %2 of its mesh lie at one place").arg(a).arg(b);
    }
  }
  const int m = out.trianglelist ? out.numberoftriangles : 0;
  for (int k = 0; k < m; ++k) {
    const int* t = out.trianglelist + 3 * k;
    if (t[0] < 0 || t[0] >= n || t[1] < 0 || t[1] >= n || t[2] < 0 || t[2] >= n)
      return QStringLiteral("triangle %1 of its mesh names a point it lacks").arg(k);
    if (bst::orient2d(at(t[0]), at(t[1]), at(t[2])) <= 0)
      return QStringLiteral("triangle %1 of its mesh is flat or turns clockwise").arg(k);
  }
  return QString();
}

// Why a run apart gave no mesh.  A crash and an internal error are told
// alike: which of the two a broken run of Triangle's meets may depend on
// where its memory lies.
QString apartMessage(const ApartRun& run, const TriangleMesh::Limits& limits) {
  const QString stopped = QStringLiteral("Triangle's quality mesh of the points was stopped: ");
  switch (run.end) {
    case ApartEnd::GaveUp:
      return stopped + QStringLiteral("Triangle crashed or gave up on them.");
    case ApartEnd::OverLimit:
      return stopped + QStringLiteral("it would have taken more than %1 MB.").arg(qulonglong(limits.megabytes));
    case ApartEnd::NoMemory:
      // Where the system's limit on the caller (which the helper takes
      // over) lies below the driver's own, that one applied.
      if (run.inherited.megabytes != 0 && run.inherited.megabytes < limits.megabytes)
        return stopped + QStringLiteral("the system gave it no more memory (it was held to the %1 limit of %2 MB "
                                        "that it takes over from its caller).")
                             .arg(QLatin1String(run.inherited.kind))
                             .arg(qulonglong(run.inherited.megabytes));
      return stopped + QStringLiteral("the system gave it no more memory (it was allowed %1 MB).")
                           .arg(qulonglong(limits.megabytes));
    case ApartEnd::OutOfTime:
      return stopped + QStringLiteral("it did not end within %1 s of processor time.").arg(qulonglong(limits.seconds));
    case ApartEnd::Idle:
      return stopped + QStringLiteral("it made no progress for %1 s (stopped, or waiting on something).")
                           .arg(qulonglong(limits.idleSeconds));
    case ApartEnd::Killed:
      return stopped + QStringLiteral("it was ended from outside (signal %1; the system may have run short of memory).")
                           .arg(run.signal);
    case ApartEnd::Failed:
      return QStringLiteral("Triangle's quality mesh of the points was not made: its helper program failed (%1).")
          .arg(run.why);
    case ApartEnd::NoHelper:
      return QStringLiteral("Triangle was not run: its helper program %1 cannot be used: %2.")
          .arg(TriangleMesh::helperPath(), run.why);
    case ApartEnd::NoChild:
      return QStringLiteral("Triangle was not run: its helper program could not be started (%1).").arg(run.why);
    case ApartEnd::Finished:
      break;
  }
  return QString();
}

}  // namespace

bool TriangleMesh::prepare(tri::triangulateio& in, bool quality, int& power) {
  const int n = in.pointlist ? in.numberofpoints : 0;
  const int k = in.pointattributelist ? std::max(in.numberofpointattributes, 0) : 0;
  power = 0;
  std::vector<Point3d> placed(static_cast<size_t>(n));
  bst::ExactRange range;
  for (int i = 0; i < n; ++i) {
    placed[size_t(i)] =
        Point3d(in.pointlist[2 * i], in.pointlist[2 * i + 1], k > 0 ? in.pointattributelist[std::int64_t(i) * k] : 0.0);
    range.add(placed[size_t(i)]);
  }
  if (!range.fits()) {
    m_message = QStringLiteral("The points were not triangulated: %1.").arg(spanReason(range));
    return false;
  }
  power = range.exponent();
  if (n < 3) {
    m_message = QStringLiteral("The points were not triangulated: %1 distinct points remain after merging those "
                               "within the tolerance, and a triangle needs three not on one line.")
                    .arg(n);
    return false;
  }
  for (Point3d& p : placed) bst::scaleInPlane(p, power);
  // Collinear points crash Triangle's quality mesh; they give no triangle
  // anyway.  Decided exactly, as the own triangulation decides.
  bool collinear = true;
  for (int i = 2; i < n && collinear; ++i) collinear = bst::orient2d(placed[0], placed[1], placed[size_t(i)]) == 0;
  if (collinear) {
    m_message = QStringLiteral("The points were not triangulated: all %1 lie on one line.").arg(n);
    return false;
  }
  if (quality && !thickEnoughForQuality(placed)) {
    m_message = QStringLiteral("The points were not triangulated: they lie so near one line that a quality mesh of "
                               "them would never end.");
    return false;
  }
  if (!in.segmentlist || in.numberofsegments <= 0) return true;
  std::vector<int> segs(in.segmentlist, in.segmentlist + 2 * std::int64_t(in.numberofsegments));
  if (!splitTriangleSegments(placed, segs, power)) {
    m_message = QStringLiteral("The points were not triangulated: pieces of the segments still crossed after they "
                               "were split at their crossings again and again.");
    return false;
  }
  const int total = int(placed.size());
  if (total > n) {
    // The crossings, in the caller's coordinates (exactly), with the height
    // as the first attribute and 0 for any other.
    MallocArray<double> xyOwned(allocate<double>(2 * std::int64_t(total)));
    MallocArray<double> attributesOwned(allocate<double>(std::int64_t(total) * k));
    double* xy = xyOwned.release();
    double* attributes = attributesOwned.release();
    std::memcpy(xy, in.pointlist, sizeof(double) * 2 * size_t(n));
    if (k > 0) std::memcpy(attributes, in.pointattributelist, sizeof(double) * size_t(n) * size_t(k));
    for (int i = n; i < total; ++i) {
      xy[2 * i] = std::ldexp(placed[size_t(i)].x, -power);
      xy[2 * i + 1] = std::ldexp(placed[size_t(i)].y, -power);
      for (int j = 0; j < k; ++j) attributes[std::int64_t(i) * k + j] = j == 0 ? placed[size_t(i)].z : 0.0;
    }
    std::free(in.pointlist);
    std::free(in.pointattributelist);
    in.pointlist = xy;
    in.pointattributelist = attributes;
    in.numberofpoints = total;
  }
  std::free(in.segmentlist);
  in.segmentlist = nullptr;  // the record gives back what it holds, should the next line throw
  in.numberofsegments = 0;
  in.segmentlist = allocate<int>(std::int64_t(segs.size()));
  if (!segs.empty()) std::memcpy(in.segmentlist, segs.data(), sizeof(int) * segs.size());
  in.numberofsegments = int(segs.size() / 2);
  return true;
}

TriangleMesh::Limits TriangleMesh::limits() const { return limitsFor(m_limits, wq::systemMemory()); }

TriangleMesh::Limits TriangleMesh::limitsFor(const Limits& set, const wq::SystemMemory& machine) {
  Limits l = set;
  // Kept where bytes still fit a 64-bit count.
  l.megabytes = std::min<quint64>(l.megabytes, quint64(1) << 40);
  if (l.megabytes == 0) {
    const std::uint64_t total = std::uint64_t(std::max(machine.total, 0LL));
    const std::uint64_t available = std::uint64_t(std::max(machine.available, 0LL));
    l.megabytes = std::max<std::uint64_t>({total / 4, available / 2, std::uint64_t(256) << 20}) >> 20;
  }
  // Triangle's slowest refinements (long thin domains, a few millimetres
  // wide) fill about 2 MB a second: twice that time for the memory, and a
  // few minutes for any run.
  if (l.seconds == 0) l.seconds = 300 + l.megabytes / 4;
  if (l.idleSeconds == 0) l.idleSeconds = 120;
  return l;
}

QString TriangleMesh::helperPath() {
#ifdef WQ_TRIANGLE_HELPER
  return QFile::decodeName(WQ_TRIANGLE_HELPER);
#else
  return QString();
#endif
}

QString triangleHelperFault(const QString& path) {
  if (path.isEmpty()) return QStringLiteral("the library was built without it");
  const QByteArray name = QFile::encodeName(path);
  if (name.at(0) != '/') return QStringLiteral("its path is not absolute");
  // Its group may write where that group is root's or this process's own
  // (a build tree made under a umask of 002).
  const auto safe = [](const struct stat& st) {
    const bool group = (st.st_mode & S_IWGRP) == 0 || st.st_gid == 0 || st.st_gid == ::getegid();
    return (st.st_uid == 0 || st.st_uid == ::geteuid()) && group && (st.st_mode & S_IWOTH) == 0;
  };
  struct stat st;
  if (::lstat(name.constData(), &st) != 0) return QStringLiteral("it is missing");
  if (!S_ISREG(st.st_mode)) return QStringLiteral("it is not a regular file");
  if (!safe(st)) return QStringLiteral("others than root or this user may change it");
  if ((st.st_mode & S_IXUSR) == 0) return QStringLiteral("it is not executable");
  const QByteArray folder = name.left(std::max(name.lastIndexOf('/'), 1));
  if (::stat(folder.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || !safe(st))
    return QStringLiteral("others than root or this user may change its folder");
  return QString();
}

bool TriangleMesh::run(const char* switches, tri::triangulateio& in, int power, bool quality) {
  m_switches = QString::fromLatin1(switches);
  scale(in.pointlist, in.numberofpoints, power);
  OutputRecord output(in);
  tri::triangulateio& out = output.io;
  bool ran = false;
  if (quality) {
    // Triangle's refinement cannot be shown to end for every set (nearly
    // collinear points make it crash, loop or grow without end): it runs
    // apart, in the helper program, within limits.
    const Limits within = limits();
    const ApartRun apart = runTriangleApart(switches, in, out, within);
    ran = apart.end == ApartEnd::Finished;
    if (!ran) m_message = apartMessage(apart, within);
  } else {
    bool noMemory = false;
    ran = runTriangle(switches, in, out, noMemory);
    if (!ran && noMemory) {
      const MemoryLimit limit = processMemoryLimit();
      m_message = QStringLiteral("Triangle ran out of memory on the points: the system gave it no more");
      m_message += limit.megabytes != 0 ? QStringLiteral(" within this process's %1 limit of %2 MB.")
                                               .arg(QLatin1String(limit.kind))
                                               .arg(qulonglong(limit.megabytes))
                                         : QStringLiteral(".");
    } else if (!ran) {
      m_message = QStringLiteral("Triangle gave up on the points (an internal error, as on nearly parallel crossing "
                                 "segments).");
    }
  }
  if (!ran) {
    scale(in.pointlist, in.numberofpoints, -power);
    return false;
  }
  // Without a quality mesh Triangle only keeps the segments, split where
  // they cross beforehand: it hands back the points it was given.
  QString fault;
  if (!quality && (out.numberofpoints != in.numberofpoints ||
                   (out.pointlist != in.pointlist &&
                    std::memcmp(out.pointlist, in.pointlist, sizeof(double) * 2 * size_t(std::max(in.numberofpoints, 0))) != 0)))
    fault = QStringLiteral("it added or moved points");
  if (out.pointlist != in.pointlist) scale(out.pointlist, out.numberofpoints, -power);
  scale(in.pointlist, in.numberofpoints, -power);
  if (fault.isEmpty()) fault = outputFault(out, power, !quality);
  if (!fault.isEmpty()) {
    m_message = QStringLiteral("Triangle's mesh of the points was not taken: %1.").arg(fault);
    return false;
  }
  const bool result = out.numberoftriangles != 0 && out.numberofpoints != 0;
  if (!result) m_message = QStringLiteral("Triangle gave no triangle.");
  takeOutput(out, in);
  return result;
}

bool TriangleMesh::triangulate(const Polyline& input, const QList<MeshPolygon*>* segments, double tolerance) {
  m_switches.clear();
  m_message.clear();
  const int n = input.size();
  if (n == 0) {
    m_message = QStringLiteral("There are no points to triangulate.");
    return false;
  }
  // Triangle loops for ever or crashes on a point at infinity or NaN.
  int bad = 0, first = -1;
  for (int i = 0; i < n; ++i) {
    if (std::isfinite(input.at(i).x) && std::isfinite(input.at(i).y)) continue;
    if (bad++ == 0) first = i;
  }
  if (bad > 0) {
    m_message = QStringLiteral("The points were not triangulated: %1 of %2 have a coordinate that is not finite "
                               "(the first is point %3).")
                    .arg(bad)
                    .arg(n)
                    .arg(first);
    return false;
  }
  InputRecord record;
  tri::triangulateio& in = record.io;
  in.numberofpoints = n;
  in.numberofpointattributes = 1;
  in.numberofcorners = 3;
  in.pointlist = allocate<double>(2 * std::int64_t(n));
  in.pointattributelist = allocate<double>(n);
  for (int i = 0; i < n; ++i) {
    in.pointlist[2 * i] = input.at(i).x;
    in.pointlist[2 * i + 1] = input.at(i).y;
    in.pointattributelist[i] = input.at(i).z;
  }
  if (segments) {
    // A polygon with fewer than two indices, or one naming a point the
    // input lacks, gives no segment.
    in.segmentlist = allocate<int>(2 * std::int64_t(segments->size()));
    int s = 0;
    for (const MeshPolygon* p : *segments) {
      if (!p || p->count() < 2) continue;
      const int a = p->indices[0], b = p->indices[1];
      if (a < 0 || a >= n || b < 0 || b >= n) continue;
      in.segmentlist[2 * s] = a;
      in.segmentlist[2 * s + 1] = b;
      ++s;
    }
    in.numberofsegments = s;
  }
  weldTriangleInput(in, tolerance);
  int power = 0;
  bool result = prepare(in, !segments, power);
  if (result) {
    // The dump holds what Triangle is given, in the caller's coordinates.
    if (!m_dumpPath.isEmpty()) writeTriangleDump(m_dumpPath, in);
    result = run(segments ? "pczQ" : "zq27eQ", in, power, !segments);
  }
  return result;
}

bool TriangleMesh::replayDump(const QString& path) {
  m_switches.clear();
  m_message.clear();
  InputRecord record;
  tri::triangulateio& in = record.io;
  if (!readTriangleDump(path, in)) {
    m_message = QStringLiteral("The dump cannot be read.");
    return false;
  }
  // A dump from elsewhere may hold copies of a point, on which Triangle
  // crashes when a segment ends at one (a run's own dump has none).
  weldTriangleInput(in, 0.0);
  // The switches follow the dump's segments as written, before they are
  // split (a run with segments keeps all of the hull's triangles).
  const bool segmented = in.numberofsegments != 0;
  int power = 0;
  bool result = prepare(in, !segmented, power);
  // The switches of the run that wrote the dump: only a run with segments
  // dumps any, and it kept the hull's triangles ("c"; without it Triangle
  // eats every triangle outside closed segments, all of them when there are
  // none); a run without segments made a quality mesh with edges.  With
  // segments Triangle reports every step instead of keeping quiet.  The
  // input triangles are Triangle's to ignore (no refinement asked for).
  if (result) result = run(segmented ? "pczVV" : "zq27eQ", in, power, !segmented);
  return result;
}
