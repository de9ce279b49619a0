// The quality mesh runs Triangle apart, in the helper program, within
// limits sized to the machine: jobs Triangle finishes mesh (long thin
// domains and close twins at map coordinates among them), each limit that
// stops a run is the one its message names, the machine's load decides
// nothing (a helper held up by the clock but not by its processor time
// goes on), the helper holds none of the caller's descriptors, ends with
// its caller and is reaped on every path, and the library runs no helper
// that others than its owner could have put in its place.  The limits are
// set small here, so that every refusal comes within seconds of
// processor time; the large jobs are in bench/mesh.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Isolated.h"
#include "TriangleChecks.h"
#include "TriangleUnfinished.h"
#include "mesh/TriangleMesh.h"
#include "mesh/TriangleWire.h"

namespace {

Polyline polyline(const std::vector<Point3d>& pts) {
  Polyline p;
  for (const Point3d& q : pts) p.append(q);
  return p;
}

std::vector<Point3d> loopingSet() {
  for (const auto& [reason, xy] : trianglecheck::unfinished())
    if (reason == "processor time") {
      std::vector<Point3d> pts;
      for (const auto& [x, y] : xy) pts.emplace_back(x, y, 0.0);
      return pts;
    }
  return {};
}

// A strip length by width, turned by the angle, its corner at the place.
std::vector<Point3d> strip(const Point3d& at, double length, double width, double angle) {
  const double c = std::cos(angle), s = std::sin(angle);
  std::vector<Point3d> pts;
  for (const auto& [u, v] : {std::pair{0.0, 0.0}, {length, 0.0}, {length, width}, {0.0, width}})
    pts.emplace_back(at.x + u * c - v * s, at.y + u * s + v * c, u * 0.01);
  return pts;
}

// Random points in a square of the side at the place, each of the first
// `twinned` given a twin the distance beside it.
std::vector<Point3d> twins(unsigned seed, const Point3d& at, double side, int n, int twinned, double distance) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(0.0, side);
  std::vector<Point3d> pts;
  for (int i = 0; i < n; ++i) pts.emplace_back(at.x + u(rng), at.y + u(rng), u(rng) * 0.01);
  for (int i = 0; i < twinned; ++i) pts.push_back(pts[size_t(i)] + Point3d(distance, distance * 0.5, 0.0));
  return pts;
}

std::string readText(const std::string& path) {
  std::ifstream f(path);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// Whether the helper has mapped its input: it is then past its start (a
// sanitizer's handlers installed while it loads are reset), and a signal
// it gets meets the helper itself.
bool pastItsStart(pid_t pid) {
  return readText("/proc/" + std::to_string(pid) + "/maps").find("memfd:triangle input") != std::string::npos;
}

// This process's helper, once it runs past its start: its id (0 when there
// is none).
pid_t helperOf(pid_t parent) {
  pid_t found = 0;
  if (DIR* d = ::opendir("/proc")) {
    while (dirent* e = ::readdir(d)) {
      const pid_t pid = pid_t(std::atoi(e->d_name));
      if (pid <= 0) continue;
      const std::string stat = readText("/proc/" + std::to_string(pid) + "/stat");
      const size_t close = stat.rfind(')');
      if (close == std::string::npos || stat.find("(wq_triangle_hel") == std::string::npos) continue;
      int ppid = 0;
      char state = 0;
      if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == parent && pastItsStart(pid))
        found = pid;
    }
    ::closedir(d);
  }
  return found;
}

// What a descriptor leads to ("pipe:[1234]", a path), empty when none.
std::string linkOf(const std::string& path) {
  char target[4096];
  const ssize_t n = ::readlink(path.c_str(), target, sizeof target);
  return n > 0 ? std::string(target, size_t(n)) : std::string();
}

// The process's descriptors that lead where one of the caller's does,
// listed (the helper's own, such as those its loader opens while it
// starts, are not the caller's).
std::string callersDescriptors(pid_t pid, const std::vector<int>& caller) {
  std::vector<std::string> held;
  for (int fd : caller) held.push_back(linkOf("/proc/self/fd/" + std::to_string(fd)));
  std::string out;
  const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
  if (DIR* d = ::opendir(folder.c_str())) {
    while (dirent* e = ::readdir(d)) {
      if (e->d_name[0] == '.') continue;
      const std::string link = linkOf(folder + "/" + e->d_name);
      if (!link.empty() && std::find(held.begin(), held.end(), link) != held.end())
        out += std::string(e->d_name) + " ";
    }
    ::closedir(d);
  }
  return out;
}

// Meshes the set with the limits while a second thread does `act` to the
// helper as soon as it runs past its start; what the mesh said, then what
// the act told, then whether a child is left.
std::string meshWhileActing(const std::vector<Point3d>& pts, const TriangleMesh::Limits& limits,
                            const std::function<std::string(pid_t)>& act) {
  std::atomic<bool> done{false};
  std::string told;
  const pid_t self = ::getpid();
  std::thread watcher([&] {
    while (!done) {
      if (const pid_t helper = helperOf(self)) {
        told = act(helper);
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // Ended before it was seen: nothing was done to it.
  });
  TriangleMesh mesh;
  mesh.setLimits(limits);
  const bool made = mesh.triangulate(polyline(pts), nullptr, 0.0);
  done = true;
  watcher.join();
  std::string text = (made ? "meshed: " : "refused: ") + mesh.message().toStdString() + "\n" + told;
  errno = 0;
  if (::waitpid(-1, nullptr, WNOHANG) != -1 || errno != ECHILD) text += "a child is left\n";
  return text;
}

const Point3d kMap(500000.0, 5000000.0, 0.0);

}  // namespace

// Unset, the limits follow the machine: memory half of what the system
// reports available and at least a quarter of all (and 256 MB), processor
// time 300 s and a quarter of a second more a megabyte; set, they are kept.
// Decided on memory figures given, so that nothing moves under the check;
// the machine's own figures are read by the one reader of them.
TEST(TriangleApart, LimitsAreSizedToTheMachineUnlessSet) {
  const long long MiB = 1LL << 20;
  struct Case {
    std::string name;
    TriangleMesh::Limits set;
    wq::SystemMemory machine;
    TriangleMesh::Limits expected;
  };
  const std::vector<Case> cases{
      {"half of what is available", {}, {8192 * MiB, 6000 * MiB}, {3000, 300 + 750, 120}},
      {"a quarter of all", {}, {8192 * MiB, 1000 * MiB}, {2048, 300 + 512, 120}},
      {"256 MB on a small machine", {}, {600 * MiB, 100 * MiB}, {256, 300 + 64, 120}},
      {"256 MB where nothing is known", {}, {-1, -1}, {256, 300 + 64, 120}},
      {"available unknown", {}, {4096 * MiB, -1}, {1024, 300 + 256, 120}},
      {"all three set", {10, 2, 3}, {8192 * MiB, 6000 * MiB}, {10, 2, 3}},
      {"time set", {0, 7, 0}, {8192 * MiB, 6000 * MiB}, {3000, 7, 120}},
      {"memory set", {100, 0, 0}, {8192 * MiB, 6000 * MiB}, {100, 325, 120}},
      {"memory beyond a 64-bit count of bytes", {quint64(1) << 50, 1, 1}, {-1, -1}, {quint64(1) << 40, 1, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TriangleMesh::Limits l = TriangleMesh::limitsFor(c.set, c.machine);
    EXPECT_EQ(l.megabytes, c.expected.megabytes);
    EXPECT_EQ(l.seconds, c.expected.seconds);
    EXPECT_EQ(l.idleSeconds, c.expected.idleSeconds);
  }
  // On this machine: what the mesh runs within is the rule on the figures
  // the system reports, of which the total does not move.
  unsigned long long total = 0;
  std::istringstream info(readText("/proc/meminfo"));
  for (std::string line; std::getline(info, line);) std::sscanf(line.c_str(), "MemTotal: %llu kB", &total);
  ASSERT_GT(total, 0u);
  EXPECT_EQ(wq::systemMemory().total, (long long)total * 1024);
  TriangleMesh mesh;
  const TriangleMesh::Limits machine = mesh.limits();
  EXPECT_GE(machine.megabytes, total / 1024 / 4);
  EXPECT_EQ(machine.seconds, 300 + machine.megabytes / 4);
  EXPECT_EQ(machine.idleSeconds, 120u);
  mesh.setLimits({10, 2, 3});
  EXPECT_EQ(mesh.limits().megabytes, 10u);
  EXPECT_EQ(mesh.limits().seconds, 2u);
  EXPECT_EQ(mesh.limits().idleSeconds, 3u);
}

// The memory figures are read from the system's text as it stands: a
// figure is known from a well-formed line of its key alone.
TEST(SystemMemory, FiguresAreReadOnlyFromWellFormedLines) {
  struct Case {
    std::string name;
    std::string text;
    long long total, available;
  };
  const std::vector<Case> cases{
      {"as the system writes it",
       "MemTotal:       16315948 kB\nMemFree:         1137408 kB\nMemAvailable:    9437184 kB\nBuffers:  12 kB\n",
       16315948LL * 1024, 9437184LL * 1024},
      {"no MemAvailable (an old kernel)", "MemTotal:       2048 kB\nMemFree:         1024 kB\n", 2048LL * 1024, -1},
      {"nothing", "", -1, -1},
      {"a negative figure", "MemTotal: -5 kB\nMemAvailable: 7 kB\n", -1, 7 * 1024},
      {"another unit", "MemTotal: 5 MB\nMemAvailable: 7 kB", -1, 7 * 1024},
      {"no number", "MemTotal: kB\nMemAvailable:    \n", -1, -1},
      {"2^52 kB and just below", "MemTotal: 4503599627370496 kB\nMemAvailable: 4503599627370495 kB\n", -1,
       4503599627370495LL * 1024},
      {"digits past any count", "MemAvailable: 99999999999999999999999999 kB\n", -1, -1},
      {"trailing text", "MemTotal: 12 kB extra\nMemAvailable: 12kB\n", -1, -1},
      {"a key that only begins so", "MemTotalX: 12 kB\nMemAvailableSoon: 3 kB\n", -1, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const wq::SystemMemory m = wq::systemMemoryFrom(c.text.c_str());
    EXPECT_EQ(m.total, c.total);
    EXPECT_EQ(m.available, c.available);
  }
}

// Long thin domains and twins a micrometre apart, at map coordinates and
// near the origin: Triangle's program finishes them, and so does the
// quality mesh, with the program's mesh.  (Their larger kin, which take
// minutes and gigabytes, are in bench/mesh.)
TEST(TriangleApart, ThinDomainsAndTwinsMeshAsTheProgramMeshesThem) {
  QTemporaryDir dir;
  struct Case {
    std::string name;
    std::vector<Point3d> pts;
  };
  const std::vector<Case> cases{
      {"strip 25 m by 5 mm at a map offset", strip(kMap + Point3d(317.25, 81.5, 0), 25.0, 0.005, 0.0)},
      {"strip 15 m by 3 mm turned, at a map offset", strip(kMap + Point3d(12.5, 905.0, 0), 15.0, 0.003, 0.61)},
      {"strip 5 m by 1 mm near the origin", strip(Point3d(3.0, -2.0, 0), 5.0, 0.001, -1.2)},
      {"150 points, every tenth twinned 1e-6 beside, at a map offset", twins(71, kMap, 1000.0, 150, 15, 1e-6)},
      {"20 points, each twinned 1e-6 beside, near the origin", twins(72, Point3d(), 1000.0, 20, 20, 1e-6)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TriangleMesh mesh;
    ASSERT_TRUE(mesh.triangulate(polyline(c.pts), nullptr, 0.0)) << mesh.message().toStdString();
    EXPECT_TRUE(mesh.message().isEmpty());
    trianglecheck::Mesh ours;
    for (int i = 0; i < mesh.points.size(); ++i) ours.points.push_back(mesh.points.at(i));
    for (const MeshPolygon* t : mesh.triangles) ours.triangles.push_back({t->indices[0], t->indices[1], t->indices[2]});
    EXPECT_TRUE(trianglecheck::usesAll(ours, c.pts.size()));
    EXPECT_EQ(trianglecheck::fault(ours), "");
    trianglecheck::Mesh program;
    // The program finishes each of these sets: a missing or failing
    // program fails the case (scripts/install-deps.sh installs it).
    ASSERT_TRUE(trianglecheck::programMesh(dir.path(), c.pts, {}, "-zq27eQ", program))
        << "Triangle's program \"triangle\" is missing or failed on the set";
    EXPECT_EQ(ours.triangles, program.triangles);
    ASSERT_EQ(ours.points.size(), program.points.size());
    for (size_t i = 0; i < ours.points.size(); ++i) {
      EXPECT_EQ(ours.points[i].x, program.points[i].x) << i;
      EXPECT_EQ(ours.points[i].y, program.points[i].y) << i;
    }
  }
}

// Each limit, set small, stops a run it is too small for, and the message
// names that limit; a helper crashed or ended from outside is told apart.
// No child is left behind, and the helper holds none of the caller's
// descriptors (here an inheritable pipe).
TEST(TriangleApart, EachLimitStopsWithItsOwnMessage) {
  struct Case {
    std::string name;
    std::vector<Point3d> pts;
    TriangleMesh::Limits limits;
    int signal;  // sent to the helper once it runs past its start (0: none)
    std::string message;
  };
  const std::vector<Case> cases{
      {"memory", twins(74, kMap, 1000.0, 400, 400, 1e-6), {8, 600, 0}, 0, "it would have taken more than 8 MB."},
      {"processor time", loopingSet(), {64, 1, 0}, 0, "it did not end within 1 s of processor time."},
      {"no progress", loopingSet(), {64, 600, 1}, SIGSTOP,
       "it made no progress for 1 s (stopped, or waiting on something)."},
      {"ended from outside", loopingSet(), {64, 600, 0}, SIGKILL, "it was ended from outside (signal 9;"},
      {"crashed", loopingSet(), {64, 600, 0}, SIGSEGV, "Triangle crashed or gave up on them."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const isolated::Outcome o = isolated::run(
        [&] {
          int open[2];
          if (::pipe(open) != 0) return std::string("no pipe");
          const std::string text = meshWhileActing(c.pts, c.limits, [&](pid_t helper) {
            const std::string extra = callersDescriptors(helper, {open[0], open[1]});
            if (c.signal != 0) ::kill(helper, c.signal);
            return extra.empty() ? std::string() : "the helper holds " + extra + "\n";
          });
          ::close(open[0]);
          ::close(open[1]);
          return text;
        },
        120);
    ASSERT_TRUE(o.finished) << o.fault;
    EXPECT_EQ(o.text.rfind("refused: Triangle's quality mesh of the points was stopped: " + c.message, 0), 0u)
        << o.text;
    EXPECT_EQ(o.text.substr(o.text.find('\n') + 1), "");
  }
}

// The clock decides nothing while the helper runs: stopped for a while and
// let go on (as a loaded machine may hold it up), it is stopped by its
// processor time alone.
TEST(TriangleApart, AHelperHeldUpByTheClockGoesOn) {
  const isolated::Outcome o = isolated::run(
      [] {
        return meshWhileActing(loopingSet(), {64, 2, 60}, [](pid_t helper) {
          ::kill(helper, SIGSTOP);
          std::this_thread::sleep_for(std::chrono::seconds(3));
          ::kill(helper, SIGCONT);
          return std::string();
        });
      },
      120);
  ASSERT_TRUE(o.finished) << o.fault;
  EXPECT_EQ(o.text, "refused: Triangle's quality mesh of the points was stopped: it did not end within 2 s of processor "
                    "time.\n");
}

// A caller that ends while its helper runs takes the helper with it.
TEST(TriangleApart, TheHelperEndsWithItsCaller) {
  QTemporaryDir dir;
  const std::string record = QDir(dir.path()).filePath("helper").toStdString();
  const isolated::Outcome o = isolated::run(
      [&] {
        meshWhileActing(loopingSet(), {64, 600, 0}, [&](pid_t helper) {
          std::ofstream(record) << helper << "\n";
          ::kill(::getpid(), SIGKILL);  // the caller ends, the helper still running
          return std::string();
        });
        return std::string("the caller went on");
      },
      120);
  EXPECT_FALSE(o.finished);
  const pid_t helper = pid_t(std::atoi(readText(record).c_str()));
  ASSERT_GT(helper, 0);
  // Reparented and killed, the helper is reaped by the system's reaper;
  // every step is the kernel's, so a minute is ample.
  bool gone = false;
  for (int k = 0; k < 600 && !gone; ++k) {
    const std::string stat = readText("/proc/" + std::to_string(helper) + "/stat");
    gone = stat.find("(wq_triangle_hel") == std::string::npos || stat.find(") Z") != std::string::npos;
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(gone);
}

// The library runs its helper only from the path fixed when it was built,
// and only a regular file, executable, that nobody but root or this user
// may change, in a folder of the same kind.
TEST(TriangleApart, OnlyAHelperNoOtherMayReplaceIsRun) {
  const QString fixed = TriangleMesh::helperPath();
  ASSERT_TRUE(QFileInfo(fixed).isAbsolute()) << fixed.toStdString();
  EXPECT_EQ(triangleHelperFault(fixed), QString());
  QTemporaryDir dir;  // made for this user alone
  ASSERT_TRUE(dir.isValid());
  const QString copy = dir.filePath("helper");
  ASSERT_TRUE(QFile::copy(fixed, copy));
  ::chmod(QFile::encodeName(copy).constData(), 0755);
  EXPECT_EQ(triangleHelperFault(copy), QString());
  // Writable by its own group, this process's (a umask of 002).
  const QString shared = dir.filePath("shared");
  ASSERT_TRUE(QFile::copy(fixed, shared));
  ::chmod(QFile::encodeName(shared).constData(), 0775);
  EXPECT_EQ(triangleHelperFault(shared), QString());

  struct Case {
    std::string name;
    std::function<QString()> make;  // the path to check
  };
  const auto mode = [&](const QString& path, mode_t m) {
    const QString other = dir.filePath(QString::number(m, 8));
    QFile::copy(fixed, other);
    ::chmod(QFile::encodeName(other).constData(), m);
    return other;
  };
  const std::vector<Case> cases{
      {"missing", [&] { return dir.filePath("none"); }},
      {"relative", [&] { return QStringLiteral("wq_triangle_helper"); }},
      {"a folder", [&] { return dir.path(); }},
      {"a link", [&] {
         const QString link = dir.filePath("link");
         QFile::link(copy, link);
         return link;
       }},
      {"writable by another group", [&] {
         const QString other = mode(copy, 0775);
         // Only root may hand a file to a group it is not in.
         if (::chown(QFile::encodeName(other).constData(), uid_t(-1), 4242) != 0) return dir.filePath("none");
         return other;
       }},
      {"writable by all", [&] { return mode(copy, 0757); }},
      {"not executable", [&] { return mode(copy, 0644); }},
      {"in a folder all may write", [&] {
         QDir(dir.path()).mkdir("open");
         ::chmod(QFile::encodeName(dir.filePath("open")).constData(), 0777);
         const QString inside = dir.filePath("open/helper");
         QFile::copy(fixed, inside);
         ::chmod(QFile::encodeName(inside).constData(), 0755);
         return inside;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_NE(triangleHelperFault(c.make()), QString());
  }
}

// The helper runs only for the driver that started it: an input naming
// another process as its parent (a helper started by someone else, or one
// whose driver ended and left it to a new parent) ends it with nothing
// written.  Its own parent's input is meshed.
TEST(TriangleApart, TheHelperMeshesOnlyForItsParent) {
  QTemporaryDir dir;
  struct Case {
    std::string name;
    pid_t parent;
    bool meshed;
  };
  const std::vector<Case> cases{
      {"its parent", ::getpid(), true},
      {"the system's first process", 1, false},
      {"its parent's parent", ::getppid(), false},
      {"no process", 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    trianglewire::Input h;
    std::memset(&h, 0, sizeof h);
    h.magic = trianglewire::kInputMagic;
    h.points = 3;
    h.parent = std::int32_t(c.parent);
    h.byteLimit = std::uint64_t(64) << 20;
    h.cpuSeconds = 10;
    std::strcpy(h.switches, "zQ");
    const double xy[6] = {0, 0, 1, 0, 0, 1};
    const std::string path = QDir(dir.path()).filePath("input").toStdString();
    {
      const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      ASSERT_GE(fd, 0);
      ASSERT_TRUE(trianglewire::writeAll(fd, &h, sizeof h) && trianglewire::writeAll(fd, xy, sizeof xy));
      ::close(fd);
    }
    // Above the helper's own descriptors (0 and 3), so that setting those
    // up overwrites none of them.
    const auto high = [](int fd) {
      const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 10);
      ::close(fd);
      return moved;
    };
    const int input = high(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_GE(input, 10);
    int out[2];
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    for (int& fd : out) fd = high(fd);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 3);
    const QByteArray helper = QFile::encodeName(TriangleMesh::helperPath());
    char* argv[] = {const_cast<char*>("wq_triangle_helper"), nullptr};
    pid_t pid = -1;
    const int error = ::posix_spawn(&pid, helper.constData(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(input);
    ::close(out[1]);
    ASSERT_EQ(error, 0) << std::strerror(error);
    std::string written;
    char buffer[4096];
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) != 0;) {
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) break;
      written.append(buffer, size_t(n));
    }
    ::close(out[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    if (c.meshed) {
      EXPECT_EQ(WEXITSTATUS(status), 0);
      trianglewire::Output header{};
      ASSERT_GE(written.size(), sizeof header);
      std::memcpy(&header, written.data(), sizeof header);
      EXPECT_EQ(header.magic, trianglewire::kOutputMagic);
      EXPECT_EQ(header.points, 3);
      EXPECT_EQ(header.triangles, 1);
    } else {
      EXPECT_EQ(WEXITSTATUS(status), trianglewire::kBadInput);
      EXPECT_EQ(written.size(), 0u);
    }
  }
}

