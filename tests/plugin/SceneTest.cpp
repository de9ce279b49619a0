// Saving, loading and cloning objects of the four builds, the conversion of
// blocks of the older version, and scene files that are not valid.
#include "tests/plugin/PluginFixture.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <fstream>
#include <sstream>

using namespace HostSDK;
using namespace wqhost;

namespace {

class TempDir {
 public:
  TempDir() {
    std::string t = (std::filesystem::temp_directory_path() / "wq_scene_XXXXXX").string();
    path = mkdtemp(t.data()) ? t : std::string();
  }
  ~TempDir() {
    if (!path.empty()) std::filesystem::remove_all(path);
  }
  std::string path;
};

std::string ReadAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

SceneObject MakeLorim(ClassDesc* cd) {
  HostInterface ip;
  CreateResult r = CreateByKeyboard(cd, ip, {{3020, 1}, {3022, 2}, {3025, 3}, {1005, 40}});
  if (!r.object) return {};
  std::map<int, float> p = {{1, 6}, {2, 25}, {3, 1.5f}, {4, 2}, {5, 1}, {6, 11}, {7, 60}, {8, 9}, {9, 1},
                            {10, 12}, {11, 13}, {12, 1}, {13, 1}, {14, 4}, {15, 5}, {16, 0.3f}};
  for (auto& v : p) r.object->pblock->SetValue(v.first, 0, v.second);
  return std::move(r.object);
}

SceneObject MakeArc(ClassDesc* cd) {
  HostInterface ip;
  TableViewport vp;
  vp.points[{10, 0}] = Point3(4.0f, 1.0f, 0.0f);
  vp.points[{0, 10}] = Point3(1.0f, 4.0f, 0.0f);
  vp.points[{7, 7}] = Point3(3.5f, 3.5f, 0.0f);
  return std::move(CreateByMouse(cd, ip, vp, ClickEvents({IPoint2(10, 0), IPoint2(0, 10), IPoint2(7, 7)})).object);
}

TEST_P(PluginTest, SaveLoadAndCloneKeepTheKnots) {
  TempDir dir;
  ASSERT_FALSE(dir.path.empty());
  for (int which = 0; which < 2; ++which) {
    SCOPED_TRACE(which ? "WQArc" : "Lorim");
    SceneObject o = which ? MakeArc(arcDesc) : MakeLorim(lorimDesc);
    ASSERT_TRUE(o);
    std::string knots = KnotsText(o.build());
    ASSERT_NE(knots.find("knot 1 "), std::string::npos);

    std::string file = dir.path + "/scene" + std::to_string(which);
    std::string err;
    ASSERT_TRUE(SaveScene(file, o, &err)) << err;
    SceneObject loaded = LoadScene(file, lib, &err);
    ASSERT_TRUE(loaded) << err;
    EXPECT_EQ(loaded->ClassID(), o->ClassID());
    EXPECT_EQ(loaded.tm(), o.tm());
    EXPECT_EQ(KnotsText(loaded.build()), knots);
    EXPECT_EQ(loaded->pblock->GetVersion(), 1u);

    SceneObject clone = o.clone();
    ASSERT_TRUE(clone);
    EXPECT_NE(clone->pblock, o->pblock);
    EXPECT_EQ(KnotsText(clone.build()), knots);
    // The clone is independent of its original.
    o->pblock->SetValue(0, 0, 3.0f);
    EXPECT_EQ(KnotsText(clone.build()), knots);
    // Saving the loaded object again writes the same file.
    std::string again = dir.path + "/again";
    ASSERT_TRUE(SaveScene(again, loaded, &err)) << err;
    EXPECT_EQ(ReadAll(again), ReadAll(file));
  }
}

TEST_P(PluginTest, VersionZeroBlocksAreConverted) {
  // A Lorim saved by an older plug-in: five parameters in a version-0 block.
  const char* lorimV0 =
      "WQHOSTSCENE 1\n"
      "OBJECT 62F93DBE 00000000 40\n"
      "TM 1 0 0 0 1 0 0 0 1 0 0 0\n"
      "REF 1 PBLOCK 0 5\n"
      "P 0 1 0 10\nP 0 1 1 2\nP 1 1 2 2\nP 0 1 3 1\nP 0 1 4 2\n"
      "END\n";
  std::string err;
  SceneObject o = LoadSceneText(lorimV0, lib, &err);
  ASSERT_TRUE(o) << err;
  IParamBlock* pb = o->pblock;
  EXPECT_EQ(pb->GetVersion(), 1u);
  ASSERT_EQ(pb->NumParams(), 17);
  const HostSDK::ParamType declared[17] = {TYPE_FLOAT, TYPE_FLOAT, TYPE_INT,   TYPE_FLOAT, TYPE_FLOAT, TYPE_INT,
                                  TYPE_FLOAT, TYPE_FLOAT, TYPE_FLOAT, TYPE_INT,   TYPE_FLOAT, TYPE_FLOAT,
                                  TYPE_FLOAT, TYPE_INT,   TYPE_FLOAT, TYPE_INT,   TYPE_FLOAT};
  Interval iv = FOREVER;
  for (int i = 0; i < 17; ++i) {
    EXPECT_EQ(pb->GetParameterType(i), declared[i]) << i;
    EXPECT_EQ(pb->GetParamID(i), DWORD(i));
    float v = -1;
    pb->GetValue(i, 0, v, iv);
    if (i >= 5) { EXPECT_EQ(v, 0.0f) << i; }
  }
  // The hand-worked meander of the five kept values.
  std::string knots = KnotsText(o.build());
  EXPECT_NE(knots.find("knot 0 2 0 -1 0 -2 -1 0 2 -1 0\n"), std::string::npos) << knots;
  EXPECT_NE(knots.find("knot 1 2 5 1 0 4 1 0 6 1 0\n"), std::string::npos) << knots;
  EXPECT_NE(knots.find("knot 2 2 10 -1 0 8 -1 0 12 -1 0\n"), std::string::npos) << knots;

  // WQArc: version 0 has the same one parameter; a scene without the points
  // loads them at the origin.
  const char* arcV0 =
      "WQHOSTSCENE 1\n"
      "OBJECT 62F93DBF 00000000 40\n"
      "TM 1 0 0 0 1 0 0 0 1 5 5 0\n"
      "REF 1 PBLOCK 0 1\n"
      "P 1 1 0 9\n"
      "END\n";
  SceneObject a = LoadSceneText(arcV0, lib, &err);
  ASSERT_TRUE(a) << err;
  EXPECT_EQ(a->pblock->GetVersion(), 1u);
  int steps = 0;
  a->pblock->GetValue(0, 0, steps, iv);
  EXPECT_EQ(steps, 9);
  const Spline3D* s = a.build().GetSpline(0);
  ASSERT_EQ(s->KnotCount(), 2);
  if (GetParam().newerSources) ExpectPoint(s->GetKnot(1).Knot(), 0, 0, 0);
}

// The hex digits of a points chunk holding the floats as they lie in memory.
std::string PointsHex(const std::vector<float>& v) {
  std::string hex;
  static const char digits[] = "0123456789abcdef";
  for (float f : v) {
    unsigned char b[sizeof f];
    std::memcpy(b, &f, sizeof f);
    for (unsigned char c : b) {
      hex += digits[c >> 4];
      hex += digits[c & 15];
    }
  }
  return hex.empty() ? "-" : hex;
}

// A points chunk that is there is read whole: one that is damaged, holds
// numbers that are no points, or comes twice fails the load with the chunk
// named, where loading the arc at the origin would lose it on the next save.
// Chunks an object does not read fail the load too.
TEST_P(PluginTest, ObjectChunksAreReadWholeOrRefused) {
  TempDir dir;
  ASSERT_FALSE(dir.path.empty());
  const std::string arcHead = "WQHOSTSCENE 1\nOBJECT 62F93DBF 00000000 40\nTM 1 0 0 0 1 0 0 0 1 0 0 0\n";
  const std::string lorimHead = "WQHOSTSCENE 1\nOBJECT 62F93DBE 00000000 40\nTM 1 0 0 0 1 0 0 0 1 0 0 0\n";
  const std::string arcBlock = "REF 1 PBLOCK 1 1\nP 1 1 0 6\n";
  const std::string lorimBlock = "REF 1 PBLOCK 1 5\nP 0 1 0 10\nP 0 1 1 2\nP 1 1 2 2\nP 0 1 3 1\nP 0 1 4 2\n";
  // A quarter circle of radius 2 about (3, -1, 0.5): start, middle, end.
  const float h = float(std::sqrt(2.0));
  const std::vector<float> good = {5, -1, 0.5f, 3 + h, -1 + h, 0.5f, 3, 1, 0.5f};
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  auto with = [&](std::size_t i, float v) {
    std::vector<float> p = good;
    p[i] = v;
    return p;
  };
  auto chunk = [](const std::string& hex, int id = 256) { return "CHUNK " + std::to_string(id) + ' ' + hex + '\n'; };
  const std::string full = PointsHex(good);
  struct Case {
    const char* what;
    std::string text;
    const char* message;  // nullptr: loads
  } cases[] = {
      {"the points", arcHead + chunk(full) + arcBlock + "END\n", nullptr},
      {"the points after the block", arcHead + arcBlock + chunk(full) + "END\n", nullptr},
      {"an empty points chunk", arcHead + chunk("-") + arcBlock + "END\n", "chunk 256 (0 bytes)"},
      {"a byte short", arcHead + chunk(full.substr(2)) + arcBlock + "END\n", "chunk 256 (35 bytes)"},
      {"the last point cut", arcHead + chunk(full.substr(0, 48)) + arcBlock + "END\n", "chunk 256 (24 bytes)"},
      {"a byte over", arcHead + chunk(full + "00") + arcBlock + "END\n", "chunk 256 (37 bytes)"},
      {"twice the points", arcHead + chunk(full + full) + arcBlock + "END\n", "chunk 256 (72 bytes)"},
      {"a nan start", arcHead + chunk(PointsHex(with(0, nan))) + arcBlock + "END\n", "chunk 256 (36 bytes)"},
      {"an infinite middle", arcHead + chunk(PointsHex(with(4, inf))) + arcBlock + "END\n", "chunk 256 (36 bytes)"},
      {"a negative infinite end", arcHead + chunk(PointsHex(with(8, -inf))) + arcBlock + "END\n",
       "chunk 256 (36 bytes)"},
      {"two points chunks", arcHead + chunk(full) + chunk(full) + arcBlock + "END\n", "chunk 256 (36 bytes)"},
      {"an unknown chunk", arcHead + chunk(full) + chunk(full, 257) + arcBlock + "END\n", "chunk 257 (36 bytes)"},
      {"an unknown empty chunk", arcHead + chunk("-", 0) + arcBlock + "END\n", "chunk 0 (0 bytes)"},
      {"a Lorim chunk", lorimHead + chunk(full) + lorimBlock + "END\n", "does not read its chunk 256"},
      {"a Lorim empty chunk", lorimHead + lorimBlock + chunk("-", 1) + "END\n", "does not read its chunk 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string err;
    SceneObject o = LoadSceneText(c.text, lib, &err);
    if (c.message) {
      EXPECT_FALSE(o);
      EXPECT_NE(err.find(c.message), std::string::npos) << err;
      continue;
    }
    ASSERT_TRUE(o) << err;
    const Spline3D* s = o.build().GetSpline(0);
    ASSERT_GE(s->KnotCount(), 2);
    ExpectPoint(s->GetKnot(0).Knot(), good[0], good[1], good[2]);
    ExpectPoint(s->GetKnot(s->KnotCount() - 1).Knot(), good[6], good[7], good[8]);
    // The points saved again are the points loaded, bit for bit.
    ASSERT_TRUE(SaveScene(dir.path + "/again", o, &err)) << err;
    EXPECT_NE(ReadAll(dir.path + "/again").find(chunk(full)), std::string::npos);
  }
}

TEST_P(PluginTest, ScenesThatAreNotValidLoadNothing) {
  const std::string head = "WQHOSTSCENE 1\nOBJECT 62F93DBF 00000000 40\nTM 1 0 0 0 1 0 0 0 1 0 0 0\n";
  const std::string block = "REF 1 PBLOCK 1 1\nP 1 1 0 6\n";
  struct Case {
    const char* what;
    std::string text;
  } cases[] = {
      {"empty", ""},
      {"other magic", "SCENE 1\n"},
      {"no end", head + block},
      {"truncated block", head + "REF 1 PBLOCK 1 3\nP 1 1 0 6\nEND\n"},
      {"unknown class", "WQHOSTSCENE 1\nOBJECT 12345678 00000000 40\nTM 1 0 0 0 1 0 0 0 1 0 0 0\nEND\n"},
      {"other super class", "WQHOSTSCENE 1\nOBJECT 62F93DBF 00000000 41\nTM 1 0 0 0 1 0 0 0 1 0 0 0\nEND\n"},
      {"bad number", head + "REF 1 PBLOCK 1 1\nP 1 1 0 six\nEND\n"},
      {"bad reference", head + "REF 7 PBLOCK 1 1\nP 1 1 0 6\nEND\n"},
      {"negative count", head + "REF 1 PBLOCK 1 -1\nEND\n"},
      {"odd chunk", head + "CHUNK 256 abc\n" + block + "END\n"},
      {"bad chunk digit", head + "CHUNK 256 zz\n" + block + "END\n"},
      {"short transform", "WQHOSTSCENE 1\nOBJECT 62F93DBF 00000000 40\nTM 1 0 0\nEND\n"},
      {"infinite transform", "WQHOSTSCENE 1\nOBJECT 62F93DBF 00000000 40\nTM inf 0 0 0 1 0 0 0 1 0 0 0\nEND\n"},
      {"stray line", head + "HELLO\nEND\n"},
      {"a block twice", head + block + "REF 1 PBLOCK 1 1\nP 1 1 0 9\nEND\n"},
      {"an interpolation block twice", head + "REF 0 PBLOCK 0 1\nP 1 1 0 6\n" + block + "REF 0 PBLOCK 0 1\nP 1 1 0 6\nEND\n"},
  };
  for (const Case& c : cases) {
    std::string err;
    SceneObject o = LoadSceneText(c.text, lib, &err);
    EXPECT_FALSE(o) << c.what;
    EXPECT_FALSE(err.empty()) << c.what;
  }
  std::string err;
  EXPECT_FALSE(LoadScene("/nonexistent/dir/scene", lib, &err));
}

}  // namespace
