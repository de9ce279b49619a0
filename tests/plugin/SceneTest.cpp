// Saving, loading and cloning objects of the four builds, the conversion of
// blocks of the older version, and scene files that are not valid.
#include "tests/plugin/PluginFixture.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <fstream>
#include <algorithm>
#include <random>
#include <sstream>
#include <vector>

using namespace HostSDK;
using namespace wqhost;

namespace {

// Gives each test its own scratch directory for saved scenes and deletes it with everything in it
// when the object goes out of scope; the tests assert that path is not empty before they use it.
class TempDir {
 public:
  TempDir() {
    std::string t = (std::filesystem::temp_directory_path() / "wq_scene_XXXXXX").string();
    // mkdtemp replaces the trailing XXXXXX of the writable buffer in place and creates the
    // directory, so t then holds the real name; on failure path stays empty and the destructor
    // removes nothing.
    path = mkdtemp(t.data()) ? t : std::string();
  }
  ~TempDir() {
    if (!path.empty()) std::filesystem::remove_all(path);
  }
  std::string path;
};

// The interpolation block every shape holds, as the host saves it.
const std::string kInterpBlock = "REF 0 PBLOCK 0 3\nP 1 1 0 6\nP 1 0 1 1\nP 1 0 2 0\n";
// Lorim's current block: length 10, width 2, count 2, radii 1 and 2, the
// rest 0.
std::string LorimBlock() {
  // A parameter line reads "P type animated id value", where type 0 is a float and 1 an int. The
  // five literal lines give ids 0 to 4 their values, and the loop adds ids 5 to 16 at 0, so the
  // block always holds 17 lines.
  std::string b = "REF 1 PBLOCK 1 17\nP 0 1 0 10\nP 0 1 1 2\nP 1 1 2 2\nP 0 1 3 1\nP 0 1 4 2\n";
  const int types[17] = {0, 0, 1, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 0};
  // Only entries 5 to 16 of types are read here; entries 0 to 4 only document the literal lines
  // above, whose types must agree with them.
  for (int i = 5; i < 17; ++i) b += "P " + std::to_string(types[i]) + " 1 " + std::to_string(i) + " 0\n";
  return b;
}

// Reads in binary mode so that two saved files can be compared byte for byte, line endings
// included.
std::string ReadAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

// Creates the object through keyboard entry with the given control values, then sets ids 1 to 16
// at time 0; id 0 keeps whatever the keyboard creation gave it. A failed creation returns an empty
// object, which the callers catch with ASSERT_TRUE.
SceneObject MakeLorim(ClassDesc* cd) {
  HostInterface ip;
  CreateResult r = CreateByKeyboard(cd, ip, {{3020, 1}, {3022, 2}, {3025, 3}, {1005, 40}});
  if (!r.object) return {};
  std::map<int, float> p = {{1, 6}, {2, 25}, {3, 1.5f}, {4, 2}, {5, 1}, {6, 11}, {7, 60}, {8, 9}, {9, 1},
                            {10, 12}, {11, 13}, {12, 1}, {13, 1}, {14, 4}, {15, 5}, {16, 0.3f}};
  for (auto& v : p) r.object->pblock->SetValue(v.first, 0, v.second);
  return std::move(r.object);
}

// The table viewport maps each clicked screen point to a fixed world point, so the three clicks
// (10, 0), (0, 10) and (7, 7) place the arc at (4, 1, 0), (1, 4, 0) and (3.5, 3.5, 0) without a
// real view.
SceneObject MakeArc(ClassDesc* cd) {
  HostInterface ip;
  TableViewport vp;
  vp.points[{10, 0}] = Point3(4.0f, 1.0f, 0.0f);
  vp.points[{0, 10}] = Point3(1.0f, 4.0f, 0.0f);
  vp.points[{7, 7}] = Point3(3.5f, 3.5f, 0.0f);
  return std::move(CreateByMouse(cd, ip, vp, ClickEvents({IPoint2(10, 0), IPoint2(0, 10), IPoint2(7, 7)})).object);
}

// Runs once per object kind: the knots must survive a save and load and a clone, the loaded block
// must be of version 1, and saving the loaded object must give the same bytes again.
TEST_P(PluginTest, SaveLoadAndCloneKeepTheKnots) {
  TempDir dir;
  ASSERT_FALSE(dir.path.empty());
  for (int which = 0; which < 2; ++which) {
    SCOPED_TRACE(which ? "WQArc" : "Lorim");
    SceneObject o = which ? MakeArc(arcDesc) : MakeLorim(lorimDesc);
    ASSERT_TRUE(o);
    std::string knots = KnotsText(o.build());
    // Makes sure the build has at least a knot of index 1, so the comparisons below are not made
    // on empty or trivial text.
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
    // The clone must own a separate parameter block; if it shared the pointer, the SetValue on the
    // original below would also change the clone's knots.
    EXPECT_NE(clone->pblock, o->pblock);
    EXPECT_EQ(KnotsText(clone.build()), knots);
    // The clone is independent of its original.
    o->pblock->SetValue(0, 0, 3.0f);
    EXPECT_EQ(KnotsText(clone.build()), knots);
    // Saving the loaded object again writes the same file.
    std::string again = dir.path + "/again";
    ASSERT_TRUE(SaveScene(again, loaded, &err)) << err;
    // An exact byte match shows that a load followed by a save neither loses nor reorders anything
    // the first save wrote.
    EXPECT_EQ(ReadAll(again), ReadAll(file));
  }
}

// A version-0 block of five parameters must load as version 1 with 17 parameters: ids equal to
// their indices, types as declared below, the five saved values kept and ids 5 to 16 set to 0.
TEST_P(PluginTest, VersionZeroBlocksAreConverted) {
  // A Lorim saved by an older plug-in: five parameters in a version-0 block.
  const std::string lorimV0 =
      "WQHOSTSCENE 1\n"
      "OBJECT 62F93DBE 00000000 40\n"
      "TM 1 0 0 0 1 0 0 0 1 0 0 0\n" +
      kInterpBlock +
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
    // Starts at -1 so that a GetValue that left v unchanged fails the zero check for the added
    // parameters.
    float v = -1;
    pb->GetValue(i, 0, v, iv);
    if (i >= 5) { EXPECT_EQ(v, 0.0f) << i; }
  }
  // The hand-worked meander of the five kept values.
  std::string knots = KnotsText(o.build());
  // Each expected knot line must appear exactly as written; the three checks together show that
  // the kept values still drive the build after the conversion.
  EXPECT_NE(knots.find("knot 0 2 0 -1 0 -2 -1 0 2 -1 0\n"), std::string::npos) << knots;
  EXPECT_NE(knots.find("knot 1 2 5 1 0 4 1 0 6 1 0\n"), std::string::npos) << knots;
  EXPECT_NE(knots.find("knot 2 2 10 -1 0 8 -1 0 12 -1 0\n"), std::string::npos) << knots;

  // WQArc: version 0 has the same one parameter; a scene without the points
  // loads them at the origin.
  const std::string arcV0 =
      "WQHOSTSCENE 1\n"
      "OBJECT 62F93DBF 00000000 40\n"
      "TM 1 0 0 0 1 0 0 0 1 5 5 0\n" +
      kInterpBlock +
      "REF 1 PBLOCK 0 1\n"
      "P 1 1 0 9\n"
      "END\n";
  // The same err string is reused; only the returned object decides success, so an err left over
  // from an earlier call matters only on failure.
  SceneObject a = LoadSceneText(arcV0, lib, &err);
  ASSERT_TRUE(a) << err;
  EXPECT_EQ(a->pblock->GetVersion(), 1u);
  int steps = 0;
  a->pblock->GetValue(0, 0, steps, iv);
  EXPECT_EQ(steps, 9);
  const Spline3D* s = a.build().GetSpline(0);
  ASSERT_EQ(s->KnotCount(), 2);
  // Only builds with newerSources place the missing points at the origin; the other builds are
  // checked for the knot count alone.
  if (GetParam().newerSources) ExpectPoint(s->GetKnot(1).Knot(), 0, 0, 0);
}

// The lines of a scene text.
std::vector<std::string> Lines(const std::string& text) {
  // getline drops each newline and gives no empty last entry for a trailing one, so
  // Joined(Lines(t)) equals t for any t that ends in a newline.
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& l : lines) text += l + '\n';
  return text;
}

// The index of the line that starts with head.
std::size_t LineOf(const std::vector<std::string>& lines, const std::string& head) {
  // compare with a head longer than the line returns nonzero, so short lines never match. When
  // nothing matches, a failure is recorded and 0 is returned so the test goes on to report more.
  for (std::size_t i = 0; i < lines.size(); ++i)
    if (lines[i].compare(0, head.size(), head) == 0) return i;
  ADD_FAILURE() << "no line " << head;
  return 0;
}

// A block's parameters are found by their ids, wherever the scene lists
// them: every order of the lines loads the same object, and it saves in
// the object's own order again.
TEST_P(PluginTest, BlocksAreReadByTheirIds) {
  SceneObject lorim = MakeLorim(lorimDesc);
  ASSERT_TRUE(lorim);
  // Asks SceneText to write Lorim's reference-1 block as version 0 with 5 parameters, the form the
  // second scene checks with its header.
  LegacyBlock v0{0, 5};
  struct Scene {
    const char* what;
    std::string text;
    const char* header;
    int count;
  } scenes[] = {{"current", "", "REF 1 PBLOCK 1 17", 17}, {"version 0", "", "REF 1 PBLOCK 0 5", 5},
                {"interpolation", "", "REF 0 PBLOCK 0 3", 3}};
  std::string err;
  ASSERT_TRUE(SceneText(lorim, scenes[0].text, &err)) << err;
  ASSERT_TRUE(SceneText(lorim, scenes[1].text, &err, &v0)) << err;
  // The interpolation case reuses the current text; its header and count of 3 make the reorderings
  // below work on the REF 0 block instead.
  scenes[2].text = scenes[0].text;
  for (const Scene& sc : scenes) {
    SCOPED_TRACE(sc.what);
    SceneObject first = LoadSceneText(sc.text, lib, &err);
    ASSERT_TRUE(first) << err;
    const std::string knots = KnotsText(first.build());
    std::string saved;
    // The first load's own save is the reference text; for the version-0 scene it is the converted
    // object's save in the current form.
    ASSERT_TRUE(SceneText(first, saved, &err)) << err;
    const std::vector<std::string> lines = Lines(sc.text);
    // at is the index of the block's first parameter line, so at + i for i below count stays
    // within the block.
    const std::size_t at = LineOf(lines, sc.header) + 1;
    // Every two lines swapped, and a few shuffles of fixed seeds.
    std::vector<std::vector<std::string>> orders;
    // Every pair of lines is swapped once: 136 orders for 17 parameters, 10 for 5 and 3 for 3,
    // plus the five shuffles below.
    for (int i = 0; i < sc.count; ++i)
      for (int j = i + 1; j < sc.count; ++j) {
        orders.push_back(lines);
        std::swap(orders.back()[at + std::size_t(i)], orders.back()[at + std::size_t(j)]);
      }
    for (unsigned seed = 1; seed <= 5; ++seed) {
      orders.push_back(lines);
      // Seeded generators make the shuffled orders repeat from run to run, so a failure can be
      // reproduced with the text it prints.
      std::shuffle(orders.back().begin() + long(at), orders.back().begin() + long(at) + sc.count, std::mt19937(seed));
    }
    for (const auto& order : orders) {
      const std::string text = Joined(order);
      SceneObject o = LoadSceneText(text, lib, &err);
      ASSERT_TRUE(o) << err << "\n" << text;
      EXPECT_EQ(KnotsText(o.build()), knots) << text;
      std::string again;
      ASSERT_TRUE(SceneText(o, again, &err)) << err;
      // Every order must save to the same text, so the saver writes parameters in the object's
      // order and not in the order they were read.
      EXPECT_EQ(again, saved) << text;
    }
  }
}

// A block that is not one of its object's (other ids, another count, values
// of another kind, a version the object does not know, another object's)
// and an object without one of its blocks are refused with the reason.
TEST_P(PluginTest, BlocksThatAreNotTheObjectsAreRefused) {
  SceneObject lorim = MakeLorim(lorimDesc);
  SceneObject arc = MakeArc(arcDesc);
  ASSERT_TRUE(lorim && arc);
  std::string lorimText, v0Text, arcText, err;
  LegacyBlock v0{0, 5};
  ASSERT_TRUE(SceneText(lorim, lorimText, &err)) << err;
  ASSERT_TRUE(SceneText(lorim, v0Text, &err, &v0)) << err;
  ASSERT_TRUE(SceneText(arc, arcText, &err)) << err;
  const std::vector<std::string> L = Lines(lorimText), V = Lines(v0Text), A = Lines(arcText);
  const std::size_t lRef0 = LineOf(L, "REF 0 "), lRef1 = LineOf(L, "REF 1 "), vRef1 = LineOf(V, "REF 1 ");
  const std::size_t aRef1 = LineOf(A, "REF 1 ");
  // lines with line i replaced (or removed, for an empty replacement)
  auto with = [](std::vector<std::string> lines, std::size_t i, const std::string& line) {
    if (line.empty())
      lines.erase(lines.begin() + long(i));
    else
      lines[i] = line;
    return lines;
  };
  auto without = [](std::vector<std::string> lines, std::size_t from, std::size_t count) {
    lines.erase(lines.begin() + long(from), lines.begin() + long(from + count));
    return lines;
  };
  // The lines of one block, header included.
  auto block = [](const std::vector<std::string>& lines, std::size_t header, std::size_t count) {
    // Returns the header and the count lines after it: block(A, aRef1, 1) is 2 lines and block(L,
    // lRef1, 17) is 18.
    return std::vector<std::string>(lines.begin() + long(header), lines.begin() + long(header + 1 + count));
  };
  auto replacedBlock = [](std::vector<std::string> lines, std::size_t header, std::size_t count,
                          const std::vector<std::string>& by) {
    // Removes the header with its count lines and inserts the other block whole, header included,
    // so a block can be moved between objects.
    lines.erase(lines.begin() + long(header), lines.begin() + long(header + 1 + count));
    lines.insert(lines.begin() + long(header), by.begin(), by.end());
    return lines;
  };
  std::vector<std::string> lorimInArc = block(A, aRef1, 1), arcInLorim = block(L, lRef1, 17);
  std::vector<std::string> withArcClass = L;
  withArcClass[1] = "OBJECT 62F93DBF 00000000 40";
  std::vector<std::string> withLorimClass = A;
  withLorimClass[1] = "OBJECT 62F93DBE 00000000 40";
  // Each object's blocks under the other's reference numbers.
  std::vector<std::string> refsSwapped = L;
  // The interpolation block's 3 parameters now claim reference 1 at version 0, where version 0 of
  // reference 1 has 5 parameters, which is the refusal the case expects.
  refsSwapped[lRef0] = "REF 1 PBLOCK 0 3";
  refsSwapped[lRef1] = "REF 0 PBLOCK 1 17";
  // The header claims 18, and a line of id 17 goes in after the 17 existing parameter lines
  // (header + 18), so the count and the lines agree and only the extra parameter is refused.
  std::vector<std::string> extra = with(L, lRef1, "REF 1 PBLOCK 1 18");
  extra.insert(extra.begin() + long(lRef1 + 18), "P 0 1 17 0");
  struct Case {
    const char* what;
    std::vector<std::string> lines;
    std::string message;
  } cases[] = {
      {"the block removed", without(L, lRef1, 18), "the scene has no block of reference 1"},
      {"the interpolation block removed", without(L, lRef0, 4), "the scene has no block of reference 0"},
      {"the arc's block removed", without(A, aRef1, 2), "the scene has no block of reference 1"},
      {"12 parameters cut", without(with(L, lRef1, "REF 1 PBLOCK 1 5"), lRef1 + 6, 12),
       "the block of reference 1 holds 5 parameters where version 1 has 17"},
      {"a parameter more", extra, "the block of reference 1 holds 18 parameters where version 1 has 17"},
      {"the length as a point", with(L, lRef1 + 1, "P 3 1 0 60 0 0"),
       "the block of reference 1, parameter id 0: a point where the object has a float"},
      {"the length as an int", with(L, lRef1 + 1, "P 1 1 0 60"), "parameter id 0: an int where the object has a float"},
      {"the count as a float", with(L, lRef1 + 3, "P 0 1 2 25"), "parameter id 2: a float where the object has an int"},
      {"the count as a bool", with(L, lRef1 + 3, "P 4 1 2 25"), "parameter id 2: a bool where the object has an int"},
      {"r2_to as a float", with(L, lRef1 + 16, "P 0 1 15 5"), "parameter id 15: a float where the object has an int"},
      {"the bias as a colour", with(L, lRef1 + 17, "P 2 1 16 1 1 1"), "parameter id 16: a colour where"},
      {"the length not animated", with(L, lRef1 + 1, "P 0 0 0 40"), "parameter id 0: animated otherwise"},
      {"the bias of id 17", with(L, lRef1 + 17, "P 0 1 17 0.3"), "parameter id 16: missing"},
      {"the bias of id 2147483648", with(L, lRef1 + 17, "P 0 1 2147483648 0.3"), "parameter id 16: missing"},
      {"the bias of id 4294967295", with(L, lRef1 + 17, "P 0 1 4294967295 0.3"), "parameter id 16: missing"},
      {"the bias of the length's id", with(L, lRef1 + 17, "P 0 1 0 0.3"), "parameter id 16: missing"},
      {"version 2", with(L, lRef1, "REF 1 PBLOCK 2 17"), "reference 1 is of version 2, which the object does not know"},
      {"the interpolation block of version 1", with(L, lRef0, "REF 0 PBLOCK 1 3"),
       "reference 0 is of version 1, which the object does not know"},
      {"steps as a float", with(L, lRef0 + 1, "P 0 1 0 6"), "reference 0, parameter id 0: a float where"},
      {"references swapped", refsSwapped, "reference 1 holds 3 parameters where version 0 has 5"},
      {"version 0, id 2147483648", with(V, vRef1 + 5, "P 0 1 2147483648 2"), "parameter id 4: missing"},
      {"version 0, the width's id twice", with(V, vRef1 + 5, "P 0 1 1 2"), "parameter id 4: missing"},
      {"version 0, the length as a point", with(V, vRef1 + 1, "P 3 1 0 60 0 0"), "parameter id 0: a point where"},
      {"version 0 of 17 parameters", with(L, lRef1, "REF 1 PBLOCK 0 17"),
       "reference 1 holds 17 parameters where version 0 has 5"},
      {"version 1 of 5 parameters", with(V, vRef1, "REF 1 PBLOCK 1 5"),
       "reference 1 holds 5 parameters where version 1 has 17"},
      {"a Lorim with the arc's class", withArcClass, "reference 1 holds 17 parameters where version 1 has 1"},
      {"an arc with Lorim's class", withLorimClass, "the object does not read its chunk 256"},
      {"the arc's block in a Lorim", replacedBlock(L, lRef1, 17, lorimInArc),
       "reference 1 holds 1 parameters where version 1 has 17"},
      {"Lorim's block in an arc", replacedBlock(A, aRef1, 1, arcInLorim),
       "reference 1 holds 17 parameters where version 1 has 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each broken scene must load nothing and give an error that contains the case's message; the
    // messages name the reference, the parameter id and the kind found against the kind expected.
    SceneObject o = LoadSceneText(Joined(c.lines), lib, &err);
    EXPECT_FALSE(o);
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
  }
  // An arc without its points chunk, as saved before the points were kept,
  // still loads: at the origin.
  std::vector<std::string> noPoints = without(A, LineOf(A, "CHUNK 256 "), 1);
  SceneObject o = LoadSceneText(Joined(noPoints), lib, &err);
  ASSERT_TRUE(o) << err;
  const Spline3D* s = o.build().GetSpline(0);
  ASSERT_EQ(s->KnotCount(), 2);
  if (GetParam().newerSources) {
    ExpectPoint(s->GetKnot(0).Knot(), 0, 0, 0);
    ExpectPoint(s->GetKnot(1).Knot(), 0, 0, 0);
  }
}

// The hex digits of a points chunk holding the floats as they lie in memory.
std::string PointsHex(const std::vector<float>& v) {
  // Writes two lowercase hex digits per byte in memory order, so 9 floats of 4 bytes give 72
  // digits, or 36 bytes. An empty list gives "-", the form the scene uses for an empty chunk.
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
  // The cases' byte counts follow from this form: full.substr(2) is 35 bytes, full.substr(0, 48)
  // is 24 (the first two points), full + "00" is 37 and full + full is 72.
  return hex.empty() ? "-" : hex;
}

// A points chunk that is there is read whole: one that is damaged, holds
// numbers that are no points, or comes twice fails the load with the chunk
// named, where loading the arc at the origin would lose it on the next save.
// Chunks an object does not read fail the load too.
TEST_P(PluginTest, ObjectChunksAreReadWholeOrRefused) {
  // Each points chunk that is present must be read whole, or the load must fail and name the chunk
  // with its id and byte count; the cases that load must keep the points bit for bit when saved
  // again.
  TempDir dir;
  ASSERT_FALSE(dir.path.empty());
  const std::string arcHead = "WQHOSTSCENE 1\nOBJECT 62F93DBF 00000000 40\nTM 1 0 0 0 1 0 0 0 1 0 0 0\n";
  const std::string lorimHead = "WQHOSTSCENE 1\nOBJECT 62F93DBE 00000000 40\nTM 1 0 0 0 1 0 0 0 1 0 0 0\n";
  const std::string arcBlock = kInterpBlock + "REF 1 PBLOCK 1 1\nP 1 1 0 6\n";
  const std::string lorimBlock = kInterpBlock + LorimBlock();
  // A quarter circle of radius 2 about (3, -1, 0.5): start, middle, end.
  const float h = float(std::sqrt(2.0));
  const std::vector<float> good = {5, -1, 0.5f, 3 + h, -1 + h, 0.5f, 3, 1, 0.5f};
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  // Replaces one of the nine floats of the good points, so each case damages a single coordinate
  // of a single point.
  auto with = [&](std::size_t i, float v) {
    std::vector<float> p = good;
    p[i] = v;
    return p;
  };
  // Writes a chunk line as "CHUNK id hex"; the id defaults to 256, the arc's points chunk.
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
    // A refused case must return no object and name the chunk with its byte count; the case then
    // skips the checks on knots that only a loaded object can meet.
    if (c.message) {
      EXPECT_FALSE(o);
      EXPECT_NE(err.find(c.message), std::string::npos) << err;
      continue;
    }
    ASSERT_TRUE(o) << err;
    const Spline3D* s = o.build().GetSpline(0);
    ASSERT_GE(s->KnotCount(), 2);
    ExpectPoint(s->GetKnot(0).Knot(), good[0], good[1], good[2]);
    // The last knot is checked against the end point because the knot count may be above 2; only
    // the first and last knots come straight from the chunk.
    ExpectPoint(s->GetKnot(s->KnotCount() - 1).Knot(), good[6], good[7], good[8]);
    // The points saved again are the points loaded, bit for bit.
    ASSERT_TRUE(SaveScene(dir.path + "/again", o, &err)) << err;
    // The saved file must hold the exact hex of the good points, so no float is rounded or
    // reordered between loading and saving.
    EXPECT_NE(ReadAll(dir.path + "/again").find(chunk(full)), std::string::npos);
  }
}

// Each text breaks the scene format in a different place; every case must load nothing and leave a
// non-empty error, and so must a path that does not exist.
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
    // Only the absence of an object and a non-empty error are required here; the wording of each
    // message is left open.
    EXPECT_FALSE(o) << c.what;
    EXPECT_FALSE(err.empty()) << c.what;
  }
  std::string err;
  EXPECT_FALSE(LoadScene("/nonexistent/dir/scene", lib, &err));
}

}  // namespace
