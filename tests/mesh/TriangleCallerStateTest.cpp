// Triangle runs inside the caller's process for a triangulation with
// segments, and its set-up changes the x87 control word: the caller's
// floating-point environment must come back as it was, whether Triangle
// finished, gave up or was never called, and whatever state the caller
// had set.  Each case runs in a child process: a control word left with
// its traps on ends it with SIGFPE, which fails that case alone.
#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <cstdio>
#include <functional>
#include <new>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "Isolated.h"
#include "mesh/MeshBuilder.h"
#include "mesh/TriangleMesh.h"
#include "tests/common/AddressSanitizer.h"
#include "tests/common/AddressSpace.h"

#if defined(__x86_64__) || defined(__i386__)

namespace {

// The x87 control word and MXCSR's control bits (masks, rounding, flush to
// zero, denormals are zero), without its flags.
struct FloatingPoint {
  unsigned short x87 = 0;
  unsigned mxcsr = 0;
};

constexpr unsigned kMxcsrControls = 0xffc0;

FloatingPoint current() {
  FloatingPoint f;
  __asm__ volatile("fnstcw %0" : "=m"(f.x87));
  __asm__ volatile("stmxcsr %0" : "=m"(f.mxcsr));
  f.mxcsr &= kMxcsrControls;
  return f;
}

void set(const FloatingPoint& f) {
  unsigned mxcsr = 0;
  __asm__ volatile("stmxcsr %0" : "=m"(mxcsr));
  mxcsr = (mxcsr & ~kMxcsrControls) | f.mxcsr;
  __asm__ volatile("fldcw %0" : : "m"(f.x87));
  __asm__ volatile("ldmxcsr %0" : : "m"(mxcsr));
}

std::string hex(unsigned v) {
  char text[16];
  std::snprintf(text, sizeof text, "%04x", v);
  return text;
}

// Every exception masked in both; the system's default, and one with
// another rounding (upward in the x87 unit, toward zero in MXCSR), full
// 64-bit precision kept, and denormals flushed.
const FloatingPoint kDefault{0x037f, 0x1f80};
const FloatingPoint kOther{0x0b7f, 0x7f80 | 0x8000 | 0x0040};

// Runs the body from the state in a child: the state before and after,
// what the body told, and 1/0 in long double afterwards, a line each.
isolated::Outcome fromState(const FloatingPoint& start, const std::function<std::string()>& body) {
  return isolated::run([&] {
    set(start);
    const FloatingPoint before = current();
    const std::string told = body();
    const FloatingPoint after = current();
    volatile long double zero = 0.0L;
    const long double quotient = 1.0L / zero;
    std::ostringstream out;
    out << hex(before.x87) << "/" << hex(before.mxcsr) << " -> " << hex(after.x87) << "/" << hex(after.mxcsr) << "\n"
        << told << "\n1/0 " << (std::isinf(quotient) && quotient > 0 ? "inf" : "not inf");
    return out.str();
  });
}

std::string unchanged(const FloatingPoint& start) {
  const std::string s = hex(start.x87) + "/" + hex(start.mxcsr);
  return s + " -> " + s;
}

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

Polyline polyline(const std::vector<Point3d>& pts) {
  Polyline p;
  for (const Point3d& q : pts) p.append(q);
  return p;
}

std::vector<Point3d> randomPoints(unsigned seed, int n, const Point3d& at, double side) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(0.0, side);
  std::vector<Point3d> pts;
  for (int i = 0; i < n; ++i) pts.emplace_back(at.x + u(rng), at.y + u(rng), u(rng) * 0.01);
  return pts;
}

std::string told(bool made, const QString& message) {
  return (made ? "made" : "refused: ") + message.toStdString();
}

}  // namespace

TEST(TriangleCallerState, TheCallersFloatingPointStateComesBackOnEveryWayOut) {
  struct Case {
    std::string name;
    std::function<std::string()> body;
    std::string told;
  };
  const Point3d map(5e5, 5e6, 0);
  const std::vector<Case> cases{
      {"three points and a segment through the mesh",
       [] {
         MeshBuilder m;
         const int a = m.addVertex({0, 0, 0}), b = m.addVertex({1, 0, 0});
         m.addVertex({0, 1, 0});
         m.addSegment(a, b, 0, 0.0);
         m.triangulate(false);
         return told(m.triangulated, m.message());
       },
       "made"},
      {"crossing segments at a map offset",
       [&] {
         const std::vector<Point3d> pts = randomPoints(31, 40, map, 300.0);
         QList<MeshPolygon*> segments;
         for (int i = 0; i + 1 < 40; i += 2) {
           const int ends[2] = {i, (i * 7 + 5) % 40};
           if (ends[0] != ends[1]) segments.append(new MeshPolygon(ends, 2, false, 0, 0, 0.0));
         }
         TriangleMesh mesh;
         const bool made = mesh.triangulate(polyline(pts), &segments, 0.0);
         qDeleteAll(segments);
         return told(made, mesh.message());
       },
       "made"},
      {"points on one line, refused before Triangle",
       [] {
         TriangleMesh mesh;
         const QList<MeshPolygon*> none;
         const bool made = mesh.triangulate(polyline({{0, 0, 0}, {1, 1, 0}, {2, 2, 0}}), &none, 0.0);
         return told(made, mesh.message());
       },
       "refused: The points were not triangulated: all 3 lie on one line."},
  };
  for (const FloatingPoint& start : {kDefault, kOther}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name + " from " + hex(start.x87) + "/" + hex(start.mxcsr));
      const isolated::Outcome o = fromState(start, c.body);
      EXPECT_TRUE(o.finished) << o.fault;
      if (!o.finished) continue;
      const std::vector<std::string> lines = linesOf(o.text);
      ASSERT_EQ(lines.size(), 3u) << o.text;
      EXPECT_EQ(lines[0], unchanged(start));
      // Another rounding may change what Triangle makes; the state comes
      // back all the same.
      if (start.x87 == kDefault.x87) {
        EXPECT_EQ(lines[1], c.told);
      }
      EXPECT_EQ(lines[2], "1/0 inf");
    }
  }
}

// Left out under the address sanitizer, which reserves address space far
// beyond any such limit.
#ifndef WQ_TEST_ASAN
// Triangle's error exit: its memory runs out during the run (its allocator
// then ends the run through triexit).  The address space is limited to a
// ladder of sizes above what the process holds: the lowest leave the
// driver no memory before Triangle is called (it throws std::bad_alloc,
// whichever array it was building), the highest let Triangle finish, and
// those between stop Triangle itself.
TEST(TriangleCallerState, TheStateComesBackWhenTriangleRunsOutOfMemory) {
  const std::vector<Point3d> pts = randomPoints(37, 100000, Point3d(5e5, 5e6, 0), 3000.0);
  const std::string ranOut =
      "refused: Triangle ran out of memory on the points: the system gave it no more within this process's "
      "address-space limit of ";
  for (const FloatingPoint& start : {kDefault, kOther}) {
    int stopped = 0;
    // A megabyte apart where the driver's own arrays are allocated, so that
    // running out strikes each of them in turn.
    for (int megabytes = 1; megabytes <= 40; megabytes += megabytes < 12 ? 1 : 4) {
      SCOPED_TRACE(std::to_string(megabytes) + " MB from " + hex(start.x87) + "/" + hex(start.mxcsr));
      const isolated::Outcome o = fromState(start, [&] {
        const Polyline line = polyline(pts);
        const QList<MeshPolygon*> none;
        if (!wqtest::limitAddressSpaceMiB(megabytes)) return std::string("no limit");
        try {
          TriangleMesh mesh;
          const bool made = mesh.triangulate(line, &none, 0.0);
          return told(made, mesh.message());
        } catch (const std::bad_alloc&) {
          return std::string("no memory");
        }
      });
      EXPECT_TRUE(o.finished) << o.fault;
      if (!o.finished) continue;
      const std::vector<std::string> lines = linesOf(o.text);
      ASSERT_EQ(lines.size(), 3u) << o.text;
      EXPECT_EQ(lines[0], unchanged(start));
      const bool stoppedHere = lines[1].rfind(ranOut, 0) == 0;
      EXPECT_TRUE(lines[1] == "made" || lines[1] == "no memory" || stoppedHere) << lines[1];
      EXPECT_EQ(lines[2], "1/0 inf");
      if (stoppedHere) ++stopped;
    }
    EXPECT_GT(stopped, 0) << "no size of the ladder stopped Triangle itself";
  }
}
#endif

#endif
