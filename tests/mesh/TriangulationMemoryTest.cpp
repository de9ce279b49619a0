// Memory running out in a triangulation, on every way (the builder's own
// and Triangle's, a TriangleMesh with segments, with an empty segment list
// and its quality mesh): the mesh changes whole or not at all.  Each run
// is a probe process of its own (tests/mesh/probe), started fresh so that
// its memory lies the same way every time, under an address-space limit:
// a ladder of limits from none to spare up to enough strikes every
// allocation of the run in turn, the taking over of Triangle's result
// among them.  Whatever the limit, the probe either made the mesh it makes
// without one, or says why not (std::bad_alloc, or a refusal naming the
// memory) with its mesh exactly as it was.
#include <gtest/gtest.h>

#include <QProcess>
#include <QStringList>

#include <string>
#include <vector>

#include "tests/common/AddressSanitizer.h"

// Left out under the address sanitizer, which reserves address space far
// beyond any such limit.
#ifndef WQ_TEST_ASAN

namespace {

struct Probe {
  bool ran = false;
  std::string fault;
  std::string outcome, before, after;
};

Probe probe(const std::string& way, int points, unsigned seed, const std::string& room) {
  Probe p;
  QProcess process;
  process.setProcessChannelMode(QProcess::SeparateChannels);
  process.start(QStringLiteral(WQ_MESH_MEMORY_PROBE),
                {QString::fromStdString(way), QString::number(points), QString::number(seed),
                 QString::fromStdString(room)});
  if (!process.waitForFinished(-1) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
    p.fault = "the probe failed (" + std::to_string(process.exitCode()) + "): " +
              process.readAllStandardError().toStdString();
    return p;
  }
  const QStringList lines = QString::fromUtf8(process.readAllStandardOutput()).split('\n');
  if (lines.size() < 3) {
    p.fault = "the probe told too little";
    return p;
  }
  p.ran = true;
  p.outcome = lines[0].toStdString();
  p.before = lines[1].toStdString();
  p.after = lines[2].toStdString();
  return p;
}

bool startsWith(const std::string& text, const std::string& start) { return text.rfind(start, 0) == 0; }

const std::string kTriangleRanOut =
    "refused: Triangle ran out of memory on the points: the system gave it no more within this process's "
    "address-space limit of ";
const std::string kHelperRanOut =
    "refused: Triangle's quality mesh of the points was stopped: the system gave it no more memory (it was held "
    "to the address-space limit of ";

}  // namespace

TEST(TriangulationMemory, AMeshRunningOutOfMemoryChangesWholeOrNotAtAll) {
  struct Way {
    std::string name;
    int points;
    unsigned seed;
    int step;  // KiB from one rung to the next
  };
  const std::vector<Way> ways{
      {"own", 3000, 21, 64},         {"triangle", 5000, 22, 64}, {"segments", 5000, 23, 64},
      {"no segments", 3000, 24, 64}, {"quality", 1500, 25, 128},
  };
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    const Probe free = probe(way.name, way.points, way.seed, "0");
    ASSERT_TRUE(free.ran) << free.fault;
    ASSERT_EQ(free.outcome, "made");
    ASSERT_NE(free.after, free.before);
    int made = 0, noMemory = 0, triangleRanOut = 0;
    for (int room = way.step; made < 3; room += way.step) {
      SCOPED_TRACE(std::to_string(room) + " KiB");
      ASSERT_LT(room, 64 << 10) << "made nothing within 64 MiB";
      const Probe p = probe(way.name, way.points, way.seed, std::to_string(room));
      ASSERT_TRUE(p.ran) << p.fault;
      EXPECT_EQ(p.before, free.before);
      if (p.outcome == "made") {
        EXPECT_EQ(p.after, free.after);
        ++made;
        continue;
      }
      EXPECT_EQ(p.after, p.before) << p.outcome;
      if (p.outcome == "no memory")
        ++noMemory;
      else if (startsWith(p.outcome, kTriangleRanOut))
        ++triangleRanOut;
      else
        ADD_FAILURE() << "another cause: " << p.outcome;
    }
    // The lowest rung leaves no room at all.
    EXPECT_GT(noMemory, 0);
    // Triangle's run within the process is struck too.
    if (way.name != "own" && way.name != "quality") {
      EXPECT_GT(triangleRanOut, 0);
    }
  }
}

// A quality mesh runs Triangle in a helper program, which takes over the
// limit the system sets on its caller: where that limit is what stopped
// it, the refusal names it (in MB of 2^20 bytes), and the mesh stays.
TEST(TriangulationMemory, AQualityMeshStoppedByItsCallersLimitNamesIt) {
  int named = 0;
  for (int kib : {100000, 110000, 120000}) {
    SCOPED_TRACE(std::to_string(kib) + " KiB");
    const Probe p = probe("quality", 200000, 11, "=" + std::to_string(kib));
    ASSERT_TRUE(p.ran) << p.fault;
    EXPECT_EQ(p.after, p.before) << p.outcome;
    if (p.outcome == "no memory") continue;
    EXPECT_EQ(p.outcome, kHelperRanOut + std::to_string(kib >> 10) + " MB that it takes over from its caller).");
    ++named;
  }
  EXPECT_GT(named, 0);
}

#endif
