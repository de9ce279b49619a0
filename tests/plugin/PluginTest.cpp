// The four plug-in builds, loaded through dlopen and driven as the host does.
#include "tests/plugin/PluginFixture.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cctype>
#include <filesystem>
#include <random>
#include <dlfcn.h>
#include <unistd.h>
#include <set>
#include <string>

using namespace HostSDK;
using namespace wqhost;

namespace {

void SetParams(SceneObject& o, const std::map<int, float>& values) {
  for (const auto& v : values) ASSERT_TRUE(o->pblock->SetValue(v.first, 0, v.second)) << v.first;
}

struct KnotCheck {
  float x, y, handle;  // point (x, y, 0); in = point - (handle, 0, 0)
};

void ExpectKnots(const Spline3D* s, const std::vector<KnotCheck>& want, float tol = 1e-5f) {
  ASSERT_EQ(s->KnotCount(), int(want.size()));
  for (int i = 0; i < s->KnotCount(); ++i) {
    SCOPED_TRACE("knot " + std::to_string(i));
    SplineKnot k = s->GetKnot(i);
    EXPECT_EQ(k.Ktype(), KTYPE_BEZIER);
    EXPECT_EQ(k.Ltype(), LTYPE_CURVE);
    ExpectPoint(k.Knot(), want[std::size_t(i)].x, want[std::size_t(i)].y, 0.0f, tol);
    ExpectPoint(k.InVec(), want[std::size_t(i)].x - want[std::size_t(i)].handle, want[std::size_t(i)].y, 0.0f, tol);
    ExpectPoint(k.OutVec(), want[std::size_t(i)].x + want[std::size_t(i)].handle, want[std::size_t(i)].y, 0.0f, tol);
  }
}

TEST_P(PluginTest, ExportTableAndClassDescriptors) {
  const BuildInfo& b = GetParam();
  EXPECT_STREQ(lib.description(), L"Lorim shape");
  EXPECT_EQ(lib.numberClasses(), 2);
  unsigned long version = b.release == 2017 ? 0x4A383000ul : (b.release == 2018 ? 0x4E203200ul : 0x52083400ul);
  EXPECT_EQ(lib.version(), version);
  EXPECT_EQ(lib.classDesc(2), nullptr);
  EXPECT_EQ(lib.classDesc(-1), nullptr);
  EXPECT_NE(lorimDesc, arcDesc);

  struct Want {
    ClassDesc* cd;
    const wchar_t* name;
    unsigned long idA;
  } want[] = {{lorimDesc, L"Lorim", 0x62F93DBE}, {arcDesc, L"WQArc", 0x62F93DBF}};
  for (const Want& w : want) {
    EXPECT_EQ(w.cd->IsPublic(), 1);
    EXPECT_STREQ(w.cd->ClassName(), w.name);
    EXPECT_STREQ(w.cd->Category(), L"WQ Splines");
    EXPECT_EQ(w.cd->SuperClassID(), 0x40ul);
    EXPECT_EQ(w.cd->ClassID(), Class_ID(w.idA, 0));
    SceneObject o = newObject(w.cd);
    ASSERT_TRUE(o);
    EXPECT_EQ(o->ClassID(), Class_ID(w.idA, 0));
    EXPECT_EQ(o->SuperClassID(), 0x40ul);
    WStr s;
    o->GetClassName(s);
    EXPECT_EQ(s.str(), std::wstring(w.name));
    EXPECT_STREQ(o->GetObjectName(), w.name);
    o->InitNodeName(s);
    EXPECT_EQ(s.str(), std::wstring(w.name));
    EXPECT_EQ(o->ValidForDisplay(0), TRUE);
  }

  // The strings share one buffer: the class name is overwritten by the category.
  const wchar_t* name = lorimDesc->ClassName();
  const wchar_t* category = lorimDesc->Category();
  EXPECT_EQ(name, category);
  EXPECT_STREQ(name, L"WQ Splines");

  // The host heap reports failure with null: Create hands it on.
  FailHostAllocations(1);
  EXPECT_EQ(lorimDesc->Create(FALSE), nullptr);
  FailHostAllocations(1);
  EXPECT_EQ(arcDesc->Create(FALSE), nullptr);
  FailHostAllocations(0);
}

TEST_P(PluginTest, ExportsExactlyTheFourEntryPoints) {
  std::string cmd = "nm -D --defined-only '" + PluginPath(GetParam()) + "' 2>/dev/null";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) GTEST_SKIP() << "nm is absent";
  std::set<std::string> names;
  char line[1024];
  while (std::fgets(line, sizeof line, p)) {
    char addr[64], type[8], sym[512];
    // The linker may leave a local (lower-case) entry in the dynamic table;
    // only global and weak symbols are visible to the host.
    if (std::sscanf(line, "%63s %7s %511s", addr, type, sym) == 3 && std::isupper((unsigned char)type[0]))
      names.insert(sym);
  }
  int rc = pclose(p);
  if (rc != 0 && names.empty()) GTEST_SKIP() << "nm is absent";
  EXPECT_EQ(names, (std::set<std::string>{"LibClassDesc", "LibDescription", "LibNumberClasses", "LibVersion"}));

  // Only the build against the debug run-time holds the whole toolkit, the
  // geodesy included (its symbols are local, so the full symbol table tells).
  if (WQ_PLUGIN_GEOMATH) {
    std::string all = "nm -C '" + PluginPath(GetParam()) + "' 2>/dev/null | grep -c 'GeoMath::'";
    FILE* q = popen(all.c_str(), "r");
    ASSERT_NE(q, nullptr);
    int count = 0;
    if (std::fscanf(q, "%d", &count) != 1) count = 0;
    pclose(q);
    EXPECT_EQ(count > 0, std::string(GetParam().name) == "2017d") << count;
  }
}

TEST_P(PluginTest, EntryRoutineRanOnceAndRunsAgainHarmlessly) {
  // The library's entry routine initialised the common controls when it was
  // loaded; a further call (a thread attaching) does not do so again.
  int before = Win32::CommonControlsInitCount();
  EXPECT_GE(before, 1);
  EXPECT_GE(Win32::NotifyDllEntries(Win32::DLL_THREAD_ATTACH), 1);
  EXPECT_EQ(Win32::CommonControlsInitCount(), before);
  EXPECT_EQ(Win32::ActiveActivationContexts(), 0);
  EXPECT_EQ(Win32::OpenActivationContexts(), 0);
  EXPECT_STREQ(lorimDesc->ClassName(), L"Lorim");
}

TEST_P(PluginTest, LorimHandWorkedKnots) {
  struct Case {
    const char* what;
    std::map<int, float> params;
    std::vector<KnotCheck> knots;
  } cases[] = {
      {"even", {{0, 10}, {1, 2}, {2, 2}, {3, 1}, {4, 2}}, {{0, -1, 2}, {5, 1, 1}, {10, -1, 2}}},
      {"bias 1", {{0, 10}, {1, 2}, {2, 2}, {3, 1}, {4, 2}, {16, 1}},
       {{0, -1, 2}, {9.990234f, 1, 0.0009766f}, {10, -1, 0}}},
      {"bias -1", {{0, 10}, {1, 2}, {2, 2}, {3, 1}, {4, 2}, {16, -1}},
       {{0, -1, 0}, {0.009766f, 1, 0.0009766f}, {10, -1, 2}}},
      {"count 0 builds one step", {{0, 4}, {1, 2}, {2, 0}, {3, 1}, {4, 1}}, {{0, -1, 1}, {4, 1, 1}}},
      {"zero length", {{0, 0}, {1, 2}, {2, 2}}, {{0, -1, 0}, {0, 1, 0}, {0, -1, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SceneObject o = newObject(lorimDesc);
    SetParams(o, c.params);
    BezierShape& shape = o.build();
    ASSERT_EQ(shape.SplineCount(), 1);
    EXPECT_EQ(shape.GetSpline(0)->Closed(), 0);
    EXPECT_TRUE(shape.GetSpline(0)->BezPointsValid());
    ExpectKnots(shape.GetSpline(0), c.knots, 2e-5f);
    EXPECT_TRUE(o->ivalid.InInterval(0));
    EXPECT_EQ(shape.selsUpdated, 1);
    EXPECT_EQ(shape.cacheInvalidated, 1);
  }
  // Count is limited to 10000 steps.
  SceneObject big = newObject(lorimDesc);
  SetParams(big, {{0, 1}, {2, 20000}});
  EXPECT_EQ(big.build().GetSpline(0)->KnotCount(), 10001);
}

TEST_P(PluginTest, LorimInterpolationSettingsReachTheShape) {
  SceneObject o = newObject(lorimDesc);
  EXPECT_EQ(o.build().steps, 6);
  EXPECT_EQ(o.build().optimize, 1);
  o->ipblock->SetValue(2, 0, 1);  // adaptive
  EXPECT_EQ(o.build().steps, -1);
}

TEST_P(PluginTest, LorimRandomStreams) {
  std::map<int, float> base = {{0, 100}, {1, 2}, {2, 40}, {3, 1}, {4, 1}, {5, 1}, {6, 7}, {7, 100},
                               {8, 4}, {9, 1}, {10, 3}, {11, 5}, {12, 1}, {13, 1}, {14, 3}, {15, 3}};
  auto build = [&](std::map<int, float> changes) {
    SceneObject o = newObject(lorimDesc);
    for (auto& c : changes) base[c.first] = c.second;
    SetParams(o, base);
    std::vector<SplineKnot> knots;
    const Spline3D* s = o.build().GetSpline(0);
    for (int i = 0; i < s->KnotCount(); ++i) knots.push_back(s->GetKnot(i));
    return knots;
  };
  auto a = build({});
  auto again = build({});
  ASSERT_EQ(a.size(), 41u);
  bool moved = false, beforeStart = false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    EXPECT_EQ(a[i].Knot(), again[i].Knot());
    EXPECT_EQ(a[i].OutVec(), again[i].OutVec());
    // A knot moves by at most one step (2.5) either way and never beyond the length.
    float even = 2.5f * float(i);
    EXPECT_LE(std::fabs(a[i].Knot().x - even), 2.5f + 1e-4f);
    EXPECT_LE(a[i].Knot().x, 100.0f);
    moved = moved || std::fabs(a[i].Knot().x - even) > 1e-3f;
    // Half-widths are drawn from (1, 2]; radii from (1, 3].
    float half = std::fabs(a[i].Knot().y);
    EXPECT_GT(half, 1.0f);
    EXPECT_LE(half, 2.0f);
    float handle = a[i].OutVec().x - a[i].Knot().x;
    EXPECT_GT(handle, 1.0f);
    EXPECT_LE(handle, 3.0f);
  }
  EXPECT_TRUE(moved);
  // Another spacing seed: some seed puts the first knot before the start.
  for (int seed = 1; seed < 60 && !beforeStart; ++seed) beforeStart = build({{6, float(seed)}})[0].Knot().x < 0.0f;
  EXPECT_TRUE(beforeStart);

  // Another width seed changes only the half-widths.
  base[6] = 7;
  auto w = build({{10, 4}});
  bool widthChanged = false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    EXPECT_EQ(w[i].Knot().x, a[i].Knot().x);
    EXPECT_EQ(w[i].OutVec().x - w[i].Knot().x, a[i].OutVec().x - a[i].Knot().x);
    widthChanged = widthChanged || w[i].Knot().y != a[i].Knot().y;
  }
  EXPECT_TRUE(widthChanged);

  // Both radius streams start from the shared seed: with equal bounds, the
  // radius of each step is the same on both sides, so switching the stream
  // of the side a knot does not use changes nothing.
  auto both = build({{10, 3}, {12, 1}, {13, 1}});
  auto r1only = build({{13, 0}});
  auto r2only = build({{12, 0}, {13, 1}});
  for (std::size_t i = 0; i < a.size(); ++i) {
    float h = both[i].OutVec().x - both[i].Knot().x;
    const auto& other = (i % 2) ? r1only : r2only;  // odd knots lie on +Y and use radius1
    EXPECT_FLOAT_EQ(other[i].OutVec().x - other[i].Knot().x, h) << i;
  }
}

// The exact draws of a small meander with every stream on: worked by hand
// from the host's generator (state = state * 214013 + 2531011, draw = bits 16
// to 30 of the state) outside the plug-in. Seeds 3 (spacing), 5 (width) and 7
// (both radii); each stream's first draw after seeding is thrown away, and the
// spacing stream throws one more away before the first knot.
//   spacing (seed 3): 48, 7196 thrown away; 9294, 9091, 7031 -> jitter
//     (1 - 2 r) * 40% of a step of 5 -> x 0.8654785, 5.890259, 10 (held at the length)
//   width (seed 5): 54 thrown away; 28693, 12255, 24449 -> half 2 - r = 1.124359, 1.626007, 1.253876
//   radii (seed 7, both streams): 61 thrown away; 17422, 15215, 7040 -> r2 5 - 3 r = 3.404968,
//     r1 3 - 2 r = 2.07135, r2 4.355469 (r = draw / 32768)
TEST_P(PluginTest, LorimExactRandomDraws) {
  SceneObject o = newObject(lorimDesc);
  SetParams(o, {{0, 10}, {1, 2}, {2, 2}, {3, 1}, {4, 2}, {5, 1}, {6, 3}, {7, 40}, {8, 4}, {9, 1}, {10, 5},
                {11, 7}, {12, 1}, {13, 1}, {14, 3}, {15, 5}, {16, 0}});
  ExpectKnots(o.build().GetSpline(0),
              {{0.8654785f, -1.124359f, 3.404968f}, {5.890259f, 1.626007f, 2.07135f}, {10, -1.253876f, 4.355469f}},
              2e-6f);
}

TEST_P(PluginTest, LorimByDrag) {
  HostInterface ip;
  Viewport vp;
  CreateResult r = CreateByMouse(lorimDesc, ip, vp, DragEvents(IPoint2(100, 100), IPoint2(100, 60)));
  ASSERT_TRUE(r.object);
  EXPECT_EQ(r.result, CREATE_STOP);
  EXPECT_TRUE(ip.rollups().empty());
  // Press at (10, -10), release 4 units towards +y: x along the drag, z up.
  ExpectPoint(r.object.tm().GetTrans(), 10.0f, -10.0f, 0.0f);
  ExpectPoint(r.object.tm().GetRow(0), 0, 1, 0);
  ExpectPoint(r.object.tm().GetRow(1), -1, 0, 0);
  ExpectPoint(r.object.tm().GetRow(2), 0, 0, 1);
  float len = 0, width = 0;
  int count = 0;
  Interval iv = FOREVER;
  r.object->pblock->GetValue(0, 0, len, iv);
  r.object->pblock->GetValue(1, 0, width, iv);
  r.object->pblock->GetValue(2, 0, count, iv);
  EXPECT_NEAR(len, 4.0f, 1e-5f);
  EXPECT_EQ(width, 10.0f);
  EXPECT_EQ(count, 10);
  const Spline3D* s = r.object.build().GetSpline(0);
  ASSERT_EQ(s->KnotCount(), 11);
  ExpectPoint(s->GetKnot(10).Knot(), 4.0f, -5.0f, 0.0f);
  EXPECT_EQ(vp.previews, GetParam().release == 2019 ? 0 : 1);

  struct Case {
    IPoint2 a, b;
    float unitsPerPixel;
    int result;
  } cases[] = {
      {{0, 0}, {2, 0}, 1.0f, CREATE_ABORT},   // 2 pixels
      {{0, 0}, {3, 0}, 1.0f, CREATE_STOP},    // 3 pixels, 3 units
      {{0, 0}, {3, 0}, 0.03f, CREATE_ABORT},  // 3 pixels but 0.09 units
      {{0, 0}, {0, 0}, 1.0f, CREATE_ABORT},   // no drag at all
  };
  for (const Case& c : cases) {
    vp.unitsPerPixel = c.unitsPerPixel;
    CreateResult cr = CreateByMouse(lorimDesc, ip, vp, DragEvents(c.a, c.b));
    EXPECT_EQ(cr.result, c.result);
    EXPECT_EQ(bool(cr.object), c.result == CREATE_STOP);
  }

  // A drag of zero length keeps the previous frame: no direction from nothing.
  SceneObject o = newObject(lorimDesc);
  CreateMouseCallBack* cb = o->GetCreateMouseCallBack();
  Matrix3 mat;
  vp.unitsPerPixel = 1.0f;
  EXPECT_EQ(cb->proc(&vp, MOUSE_POINT, 0, 0, IPoint2(5, 5), mat), CREATE_CONTINUE);
  EXPECT_EQ(cb->proc(&vp, MOUSE_MOVE, 1, 0, IPoint2(5, 5), mat), CREATE_CONTINUE);
  Matrix3 start;
  start.SetTrans(Point3(5.0f, -5.0f, 0.0f));
  EXPECT_EQ(mat, start);
  EXPECT_EQ(cb->proc(&vp, MOUSE_MOVE, 1, 0, IPoint2(5, 9), mat), CREATE_CONTINUE);
  ExpectPoint(mat.GetRow(0), 0, -1, 0);
  EXPECT_EQ(cb->proc(&vp, MOUSE_MOVE, 1, 0, IPoint2(5, 5), mat), CREATE_CONTINUE);
  ExpectPoint(mat.GetRow(0), 0, -1, 0);
  EXPECT_EQ(cb->proc(&vp, MOUSE_ABORT, 1, 0, IPoint2(5, 5), mat), CREATE_ABORT);
  EXPECT_EQ(cb->proc(&vp, 99, 1, 0, IPoint2(5, 5), mat), CREATE_CONTINUE);
}

TEST_P(PluginTest, LorimByKeyboardEntry) {
  HostInterface ip;
  SceneObject o = newObject(lorimDesc);
  o->SetAFlag(A_OBJ_CREATING);
  o->BeginEditParams(&ip, BEGIN_EDIT_CREATE, nullptr);
  ASSERT_EQ(ip.rollups().size(), 2u);
  EXPECT_EQ(ip.rollups()[0].title, L"Keyboard Entry");
  EXPECT_EQ(ip.rollups()[0].flags, APPENDROLL_CLOSED);
  EXPECT_EQ(ip.rollups()[1].title, L"Parameters");
  EXPECT_EQ(ip.rollups()[1].flags, 0u);
  HWND typeIn = ip.rollup(L"Keyboard Entry");
  // A keyboard length of 0 creates nothing.
  EXPECT_TRUE(UserSetSpinner(typeIn, 1005, 0.0f));
  EXPECT_TRUE(UserClickButton(typeIn, 3023));
  EXPECT_FALSE(ip.nonMouseCreated);
  // "Create" with (1, 2, 0) and length 5.
  UserSetSpinner(typeIn, 3020, 1.0f);
  UserSetSpinner(typeIn, 3022, 2.0f);
  UserSetSpinner(typeIn, 1005, 5.0f);
  EXPECT_TRUE(UserClickButton(typeIn, 3023));
  ASSERT_TRUE(ip.nonMouseCreated);
  ExpectPoint(ip.nonMouseTM.GetTrans(), 1, 2, 0);
  ExpectPoint(ip.nonMouseTM.GetRow(0), 1, 0, 0);
  EXPECT_EQ(Win32::GetDlgCtrlID(Win32::GetFocus()), 3019);
  o->ClearAFlag(A_OBJ_CREATING);
  o->EndEditParams(&ip, END_EDIT_REMOVEUI, nullptr);
  EXPECT_TRUE(ip.rollups().empty());
  EXPECT_EQ(Win32::GetFocus(), nullptr);
  const Spline3D* s = o.build().GetSpline(0);
  ASSERT_EQ(s->KnotCount(), 11);  // the default count
  ExpectPoint(s->GetKnot(10).Knot(), 5.0f, -0.05f, 0.0f);  // the default width 0.1

  // The same through the host's creation, and the spinner limits of the
  // keyboard entry.
  CreateResult r = CreateByKeyboard(lorimDesc, ip, {{3020, 3}, {3022, 2e9f}, {3025, -1}, {1005, 7}});
  ASSERT_TRUE(r.object);
  ExpectPoint(r.object.tm().GetTrans(), 3.0f, 1e8f, -1.0f);
  ExpectPoint(r.object.build().GetSpline(0)->GetKnot(10).Knot(), 7.0f, -0.05f, 0.0f);

  // Resetting the class parameters restores the keyboard length 0.001.
  lorimDesc->ResetClassParams(FALSE);
  SceneObject fresh = newObject(lorimDesc);
  float len = 0;
  Interval iv = FOREVER;
  fresh->pblock->GetValue(0, 0, len, iv);
  EXPECT_FLOAT_EQ(len, 0.001f);
}

bool SpinnerEnabled(HWND dlg, int id) {
  ISpinnerControl* s = GetISpinner(Win32::GetDlgItem(dlg, id));
  if (!s) return false;
  bool on = s->IsEnabled() != FALSE;
  ReleaseISpinner(s);
  return on;
}

TEST_P(PluginTest, LorimParametersRollup) {
  HostInterface ip;
  SceneObject o = newObject(lorimDesc);
  SetParams(o, {{5, 0}, {9, 0}, {12, 1}, {13, 1}, {0, 5}});
  o->BeginEditParams(&ip, 0, nullptr);
  ASSERT_EQ(ip.rollups().size(), 1u);  // not creating: no keyboard entry
  HWND dlg = ip.rollup(L"Parameters");
  ASSERT_NE(dlg, nullptr);
  EXPECT_FALSE(SpinnerEnabled(dlg, 1025));
  EXPECT_FALSE(SpinnerEnabled(dlg, 1027));
  EXPECT_FALSE(SpinnerEnabled(dlg, 1022));
  EXPECT_FALSE(SpinnerEnabled(dlg, 1019));
  EXPECT_TRUE(SpinnerEnabled(dlg, 1017));
  EXPECT_TRUE(SpinnerEnabled(dlg, 1011));
  EXPECT_TRUE(SpinnerEnabled(dlg, 1013));

  // Unchecking radius 1 keeps the shared seed while radius 2 stays checked.
  EXPECT_TRUE(UserClickButton(dlg, 1015));
  EXPECT_FALSE(SpinnerEnabled(dlg, 1011));
  EXPECT_TRUE(SpinnerEnabled(dlg, 1017));
  EXPECT_TRUE(UserClickButton(dlg, 1016));
  EXPECT_FALSE(SpinnerEnabled(dlg, 1017));
  EXPECT_FALSE(SpinnerEnabled(dlg, 1013));
  EXPECT_TRUE(UserClickButton(dlg, 1024));
  EXPECT_TRUE(SpinnerEnabled(dlg, 1025));
  EXPECT_TRUE(SpinnerEnabled(dlg, 1027));
  EXPECT_TRUE(UserClickButton(dlg, 1021));
  EXPECT_TRUE(SpinnerEnabled(dlg, 1022));
  EXPECT_TRUE(SpinnerEnabled(dlg, 1019));
  int v = -1;
  Interval iv = FOREVER;
  o->pblock->GetValue(12, 0, v, iv);
  EXPECT_EQ(v, 0);
  o->pblock->GetValue(5, 0, v, iv);
  EXPECT_EQ(v, 1);

  // The step count spinner stops at 1000; the seeds at 1 ... 100000.
  EXPECT_TRUE(UserSetSpinner(dlg, 1009, 5000));
  o->pblock->GetValue(2, 0, v, iv);
  EXPECT_EQ(v, 1000);
  EXPECT_TRUE(UserSetSpinner(dlg, 1025, 0));
  o->pblock->GetValue(6, 0, v, iv);
  EXPECT_EQ(v, 1);

  // Ending the editing without removing the rollups, then editing another
  // Lorim: the open rollup now shows the other object's values.
  o->EndEditParams(&ip, 0, nullptr);
  SceneObject other = newObject(lorimDesc);
  SetParams(other, {{0, 7}});
  other->BeginEditParams(&ip, 0, o.object());
  EXPECT_EQ(ip.rollup(L"Parameters"), dlg);
  ISpinnerControl* len = GetISpinner(Win32::GetDlgItem(dlg, 1029));
  ASSERT_NE(len, nullptr);
  EXPECT_EQ(len->GetFVal(), 7.0f);
  ReleaseISpinner(len);
  other->InvalidateUI();
  other->EndEditParams(&ip, END_EDIT_REMOVEUI, nullptr);
  EXPECT_TRUE(ip.rollups().empty());
  // A second removal finds no maps and does nothing.
  other->EndEditParams(&ip, END_EDIT_REMOVEUI, nullptr);
  other->InvalidateUI();

  EXPECT_EQ(static_cast<SimpleSpline*>(other.object())->GetParameterName(0).str(), L"Length");
  EXPECT_EQ(other->GetParameterName(3).str(), L"");
  EXPECT_EQ(other->GetParameterDim(0), stdWorldDim);
  EXPECT_EQ(other->GetParameterDim(1), defaultDim);
}

TEST_P(PluginTest, CreateCallbacksWithoutRollups) {
  // The host may drive the callbacks while no rollup is open.
  TableViewport vp;
  Matrix3 mat;
  for (ClassDesc* cd : {lorimDesc, arcDesc}) {
    SceneObject o = newObject(cd);
    CreateMouseCallBack* cb = o->GetCreateMouseCallBack();
    EXPECT_EQ(cb->proc(&vp, MOUSE_POINT, 0, 0, IPoint2(0, 0), mat), CREATE_CONTINUE);
    int want = (cd == lorimDesc || !GetParam().newerSources) ? CREATE_STOP : CREATE_CONTINUE;
    EXPECT_EQ(cb->proc(&vp, MOUSE_POINT, 1, 0, IPoint2(50, 0), mat), want);
    o->InvalidateUI();
  }
}

// The largest distance from the unit circle of the cubic piece of the given
// angle whose handles are k*angle long.
double MaxRadialError(double angle) {
  const double k = 0.3512779950446423;
  double h = k * angle;
  double p[4][2] = {{1, 0}, {1, h}, {std::cos(angle) + h * std::sin(angle), std::sin(angle) - h * std::cos(angle)},
                    {std::cos(angle), std::sin(angle)}};
  double worst = 0;
  for (int i = 0; i <= 1000; ++i) {
    double u = i / 1000.0, v = 1 - u;
    double b[4] = {v * v * v, 3 * v * v * u, 3 * v * u * u, u * u * u};
    double x = 0, y = 0;
    for (int j = 0; j < 4; ++j) {
      x += b[j] * p[j][0];
      y += b[j] * p[j][1];
    }
    worst = std::max(worst, std::fabs(std::hypot(x, y) - 1));
  }
  return worst;
}

// Samples of the arc lie on the circle through the three points, within the
// error of a cubic with handles k*r*angle (k = 0.3512779950446423).
// With tm, the samples are taken through the object matrix (world space).
void ExpectOnCircle(const Spline3D* s, Point3 a, Point3 b, Point3 c, const Matrix3& tm = Matrix3()) {
  // Centre of the circle through a, b, c in the XY plane.
  double ax = a.x, ay = a.y, bx = b.x, by = b.y, cx = c.x, cy = c.y;
  double d = 2 * (ax * (by - cy) + bx * (cy - ay) + cx * (ay - by));
  ASSERT_GT(std::fabs(d), 1e-9);
  double ux = ((ax * ax + ay * ay) * (by - cy) + (bx * bx + by * by) * (cy - ay) + (cx * cx + cy * cy) * (ay - by)) / d;
  double uy = ((ax * ax + ay * ay) * (cx - bx) + (bx * bx + by * by) * (ax - cx) + (cx * cx + cy * cy) * (bx - ax)) / d;
  double r = std::hypot(ax - ux, ay - uy);
  for (int seg = 0; seg < s->Segments(); ++seg) {
    Point3 p0 = s->GetKnot(seg).Knot() * tm, p1 = s->GetKnot((seg + 1) % s->KnotCount()).Knot() * tm;
    double angle = std::fabs(std::remainder(std::atan2(p1.y - uy, p1.x - ux) - std::atan2(p0.y - uy, p0.x - ux),
                                            2 * M_PI));
    double tol = r * (MaxRadialError(angle) * 1.05 + 2e-6) + 2e-6;
    for (int i = 0; i <= 40; ++i) {
      Point3 p = s->InterpBezier3D(seg, float(i) / 40.0f) * tm;
      EXPECT_NEAR(std::hypot(p.x - ux, p.y - uy), r, tol) << seg << " " << i;
    }
  }
}

// The shape is built in the object's own space and drawn through the object
// matrix: the checks below map the knots to the world.
TEST_P(PluginTest, WQArcByThreeClicks) {
  const BuildInfo& b = GetParam();
  HostInterface ip;
  TableViewport vp;
  vp.points[{10, 0}] = Point3(1.0f, 0.0f, 0.0f);
  vp.points[{0, 10}] = Point3(0.0f, 1.0f, 0.0f);
  vp.points[{7, 7}] = Point3(0.7071067811865476f, 0.7071067811865476f, 0.0f);
  CreateResult r = CreateByMouse(arcDesc, ip, vp, ClickEvents({IPoint2(10, 0), IPoint2(0, 10), IPoint2(7, 7)}));
  ASSERT_TRUE(r.object);
  EXPECT_EQ(vp.previews, b.release == 2019 ? 0 : 1);
  const Matrix3 tm = r.object.tm();
  const Spline3D* s = r.object.build().GetSpline(0);
  ASSERT_EQ(s->KnotCount(), 2);
  // The end points are the clicks.
  ExpectPoint(s->GetKnot(0).Knot() * tm, 1, 0, 0);
  ExpectPoint(s->GetKnot(1).Knot() * tm, 0, 1, 0);
  ExpectPoint(tm.GetTrans(), 1, 0, 0);
  if (b.newerSources) {
    // A quarter circle about the origin in one piece.
    const float h = 0.5517861843f;
    for (int i = 0; i < 2; ++i) EXPECT_EQ(s->GetKnot(i).Ktype(), KTYPE_BEZIER);
    ExpectPoint(s->GetKnot(0).InVec() * tm, 1, -h, 0);
    ExpectPoint(s->GetKnot(0).OutVec() * tm, 1, h, 0);
    ExpectPoint(s->GetKnot(1).InVec() * tm, h, 1, 0);
    ExpectPoint(s->GetKnot(1).OutVec() * tm, -h, 1, 0);
    ExpectOnCircle(s, Point3(1, 0, 0), Point3(0.7071067811865476f, 0.7071067811865476f, 0.0f), Point3(0, 1, 0), tm);
    EXPECT_EQ(HostSDK::ListenerText(), L"[10, 0] 0\n[10, 0] 0\n[5, 5] 1\n[0, 10] 1\n[3, 8] 2\n[7, 7] 2\n");
    // The frame: x from the first click to the second, y towards the third.
    ExpectPoint(tm.GetRow(0), -0.70710678f, 0.70710678f, 0);
    ExpectPoint(tm.GetRow(2), 0, 0, -1);
  } else {
    // The older sources end at the second click and never set the middle
    // point, which stays on the start: no arc, the straight spline between
    // the two clicks.
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(s->GetKnot(i).Ktype(), KTYPE_CORNER);
      EXPECT_EQ(s->GetKnot(i).OutVec(), s->GetKnot(i).Knot());
    }
    EXPECT_EQ(HostSDK::ListenerText(), L"");
  }

  // A wider arc over several clicks: samples on the circle, and more than a
  // half turn splits into two pieces.
  vp.points[{100, 0}] = Point3(2.0f, 0.0f, 0.0f);
  vp.points[{0, 100}] = Point3(0.0f, 2.0f, 0.0f);
  vp.points[{50, 50}] = Point3(0.0f, -2.0f, 0.0f);
  CreateResult w = CreateByMouse(arcDesc, ip, vp, ClickEvents({IPoint2(100, 0), IPoint2(0, 100), IPoint2(50, 50)}));
  ASSERT_TRUE(w.object);
  const Spline3D* ws = w.object.build().GetSpline(0);
  ExpectPoint(ws->GetKnot(0).Knot() * w.object.tm(), 2, 0, 0);
  ExpectPoint(ws->GetKnot(ws->KnotCount() - 1).Knot() * w.object.tm(), 0, 2, 0, 2e-5f);
  if (b.newerSources) {
    EXPECT_EQ(ws->KnotCount(), 3);
    ExpectOnCircle(ws, Point3(2, 0, 0), Point3(0, -2, 0), Point3(0, 2, 0), w.object.tm());
  }
}

// Random click triples: the arc the host draws (the object matrix applied to
// the built knots) starts and ends at the first two clicks and runs through
// the third, also after saving and loading and in a clone. The older sources
// end at the second click with the straight spline between the two.
TEST_P(PluginTest, WQArcRunsThroughItsClicksInTheWorld) {
  const bool newer = GetParam().newerSources;
  HostInterface ip;
  TableViewport vp;
  std::mt19937 gen(20240611);
  std::uniform_real_distribution<float> coord(-50.0f, 50.0f), frac(-0.4f, 0.4f), bulge(0.2f, 1.5f);
  const std::string file = (std::filesystem::temp_directory_path() /
                            ("wq_arc_scene_" + std::to_string(::getpid()) + "_" + GetParam().name)).string();
  for (int trial = 0; trial < 40; ++trial) {
    SCOPED_TRACE(trial);
    const Point3 p0(coord(gen), coord(gen), 0.0f);
    Point3 d(coord(gen), coord(gen), 0.0f);
    if (Length(d) < 5.0f) d = d + Point3(5.0f, 0.0f, 0.0f);
    const Point3 p1 = p0 + d;
    const Point3 side = Normalize(Point3(-d.y, d.x, 0.0f)) * (Length(d) * bulge(gen) * (trial % 2 ? 1.0f : -1.0f));
    const Point3 p2 = p0 + d * (0.5f + frac(gen)) + side;
    vp.points[{10, 0}] = p0;
    vp.points[{0, 10}] = p1;
    vp.points[{7, 7}] = p2;
    CreateResult r = CreateByMouse(arcDesc, ip, vp, ClickEvents({IPoint2(10, 0), IPoint2(0, 10), IPoint2(7, 7)}));
    ASSERT_TRUE(r.object);
    const float size = std::max({Length(p1 - p0), Length(p2 - p0), Length(p2 - p1)});
    const float tol = 1e-5f * size;

    std::string err;
    ASSERT_TRUE(SaveScene(file, r.object, &err)) << err;
    SceneObject loaded = LoadScene(file, lib, &err);
    ASSERT_TRUE(loaded) << err;
    SceneObject clone = r.object.clone();
    ASSERT_TRUE(clone);
    for (SceneObject* o : {&r.object, &loaded, &clone}) {
      const Matrix3 tm = o->tm();
      const Spline3D* s = o->build().GetSpline(0);
      ASSERT_GE(s->KnotCount(), 2);
      ExpectPoint(s->GetKnot(0).Knot() * tm, p0.x, p0.y, p0.z, tol);
      ExpectPoint(s->GetKnot(s->KnotCount() - 1).Knot() * tm, p1.x, p1.y, p1.z, tol);
      if (!newer) {
        EXPECT_EQ(s->KnotCount(), 2);
        continue;
      }
      ExpectOnCircle(s, p0, p2, p1, tm);
      // The third click lies on the drawn arc, not on the rest of its circle:
      // within the radial error of the cubic pieces (a piece of half a turn
      // is a few percent off the circle).
      float nearest = 1e30f;
      double worst = 0.0;
      for (int seg = 0; seg < s->Segments(); ++seg) {
        const Point3 a = s->GetKnot(seg).Knot() * tm, c = s->GetKnot(seg + 1).Knot() * tm;
        const Point3 m = s->InterpBezier3D(seg, 0.5f) * tm;
        // The angle of the piece from its chord and its middle point.
        const double chord = Length(c - a), sag = Length(m - (a + c) * 0.5f);
        worst = std::max(worst, 4.0 * std::atan2(2.0 * sag, chord));
        for (int i = 0; i <= 400; ++i)
          nearest = std::min(nearest, Length(s->InterpBezier3D(seg, float(i) / 400.0f) * tm - p2));
      }
      EXPECT_LT(nearest, size * (MaxRadialError(worst) * 1.05 + 0.01));
    }
  }
  std::remove(file.c_str());
}

TEST_P(PluginTest, WQArcWithoutAnArc) {
  const BuildInfo& b = GetParam();
  HostInterface ip;
  TableViewport vp;
  // Three collinear clicks: a straight spline, and the frame of the first two
  // clicks stays (no direction from a zero cross product).
  vp.points[{10, 0}] = Point3(0.0f, 0.0f, 0.0f);
  vp.points[{20, 0}] = Point3(2.0f, 0.0f, 0.0f);
  vp.points[{15, 0}] = Point3(1.0f, 0.0f, 0.0f);
  CreateResult r = CreateByMouse(arcDesc, ip, vp, ClickEvents({IPoint2(10, 0), IPoint2(20, 0), IPoint2(15, 0)}));
  ASSERT_TRUE(r.object);
  ExpectPoint(r.object.tm().GetRow(0), 1, 0, 0);
  ExpectPoint(r.object.tm().GetRow(1), 0, 1, 0);
  ExpectPoint(r.object.tm().GetRow(2), 0, 0, 1);
  const Spline3D* s = r.object.build().GetSpline(0);
  if (b.newerSources) {
    ASSERT_EQ(s->KnotCount(), 2);
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(s->GetKnot(i).Ktype(), KTYPE_CORNER);
      EXPECT_EQ(s->GetKnot(i).InVec(), s->GetKnot(i).Knot());
      EXPECT_EQ(s->GetKnot(i).OutVec(), s->GetKnot(i).Knot());
    }
    ExpectPoint(s->GetKnot(0).Knot(), 0, 0, 0);
    ExpectPoint(s->GetKnot(1).Knot(), 2, 0, 0);
  }

  // A sweep of less than half a degree: an arc in the 2017 builds, a straight
  // spline in 2018 and 2019.
  if (b.newerSources) {
    vp.points[{30, 0}] = Point3(10.0f, 0.0f, 0.0f);
    vp.points[{25, 0}] = Point3(5.0f, 0.01f, 0.0f);
    CreateResult t = CreateByMouse(arcDesc, ip, vp, ClickEvents({IPoint2(10, 0), IPoint2(30, 0), IPoint2(25, 0)}));
    ASSERT_TRUE(t.object);
    const Spline3D* ts = t.object.build().GetSpline(0);
    ASSERT_EQ(ts->KnotCount(), 2);
    EXPECT_EQ(ts->GetKnot(0).Ktype(), b.newerSpline ? KTYPE_CORNER : KTYPE_BEZIER);
  }

  // Keyboard entry: an object at the typed position; its points are all at
  // its origin.
  CreateResult k = CreateByKeyboard(arcDesc, ip, {{3020, 5}, {3022, 5}});
  ASSERT_TRUE(k.object);
  ExpectPoint(k.object.tm().GetTrans(), 5, 5, 0);
  const Spline3D* ks = k.object.build().GetSpline(0);
  ASSERT_EQ(ks->KnotCount(), 2);
  // Every build, the older sources too: two corner knots at its origin.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(ks->GetKnot(i).Ktype(), KTYPE_CORNER);
    ExpectPoint(ks->GetKnot(i).Knot(), 0, 0, 0);
  }

  // Resetting the class parameters puts the typed position back at the origin.
  arcDesc->ResetClassParams(FALSE);
  CreateResult k0 = CreateByKeyboard(arcDesc, ip, {});
  ASSERT_TRUE(k0.object);
  ExpectPoint(k0.object.tm().GetTrans(), 0, 0, 0);

  // Clicks too close on the screen or in the scene abort.
  vp.points.clear();
  CreateResult close = CreateByMouse(arcDesc, ip, vp, ClickEvents({IPoint2(0, 0), IPoint2(0, 0), IPoint2(2, 0)}));
  EXPECT_FALSE(close.object);
  EXPECT_EQ(close.result, CREATE_ABORT);
  CreateResult unfinished = CreateByMouse(arcDesc, ip, vp, ClickEvents({IPoint2(0, 0)}));
  EXPECT_FALSE(unfinished.object);
}

TEST_P(PluginTest, WQArcRollupsAndParameters) {
  HostInterface ip;
  SceneObject o = newObject(arcDesc);
  o->BeginEditParams(&ip, BEGIN_EDIT_CREATE, nullptr);
  ASSERT_EQ(ip.rollups().size(), 2u);
  EXPECT_EQ(ip.rollups()[0].title, L"Keyboard Entry");
  EXPECT_EQ(ip.rollups()[0].flags, APPENDROLL_CLOSED);
  EXPECT_EQ(ip.rollups()[1].title, L"Parameters");
  HWND params = ip.rollup(L"Parameters");
  // "Interpolate step:" is kept between 6 and 1000 and changes nothing.
  EXPECT_TRUE(UserSetSpinner(params, 1009, 2));
  int v = 0;
  Interval iv = FOREVER;
  o->pblock->GetValue(0, 0, v, iv);
  EXPECT_EQ(v, 6);
  o->EndEditParams(&ip, END_EDIT_REMOVEUI, nullptr);
  o->EndEditParams(&ip, END_EDIT_REMOVEUI, nullptr);
  EXPECT_TRUE(ip.rollups().empty());
  EXPECT_EQ(o->GetParameterName(0).str(), L"");
  EXPECT_EQ(o->GetParameterDim(0), defaultDim);
  // The interpolation steps reach the shape.
  o->ipblock->SetValue(0, 0, 12);
  EXPECT_EQ(o.build().steps, 12);
}

TEST_P(PluginTest, WQArcFollowsMovesOnlyInTheOlderSources) {
  TableViewport vp;
  vp.points[{0, 0}] = Point3(0.0f, 0.0f, 0.0f);
  vp.points[{40, 0}] = Point3(4.0f, 0.0f, 0.0f);
  SceneObject o = newObject(arcDesc);
  CreateMouseCallBack* cb = o->GetCreateMouseCallBack();
  Matrix3 mat;
  EXPECT_EQ(cb->proc(&vp, MOUSE_POINT, 0, 0, IPoint2(0, 0), mat), CREATE_CONTINUE);
  EXPECT_EQ(cb->proc(&vp, MOUSE_MOVE, 1, 0, IPoint2(40, 0), mat), CREATE_CONTINUE);
  const Spline3D* s = o.build().GetSpline(0);
  ASSERT_EQ(s->KnotCount(), 2);
  if (GetParam().newerSources) {
    // Only clicks place points: after the first, two coincident knots.
    ExpectPoint(s->GetKnot(1).Knot(), 0, 0, 0);
  } else {
    // The older sources take the end from the move; the middle stays on the
    // start, so there is no arc: the straight spline to the end.
    ExpectPoint(s->GetKnot(0).Knot() * mat, 0, 0, 0);
    ExpectPoint(s->GetKnot(1).Knot() * mat, 4, 0, 0);
    EXPECT_EQ(cb->proc(&vp, MOUSE_POINT, 1, 0, IPoint2(40, 0), mat), CREATE_STOP);
  }
}

INSTANTIATE_TEST_SUITE_P(Builds, PluginTest, testing::ValuesIn(kBuilds), BuildName);

// Each open loads the file it names, though a library loaded before stays
// in memory (another part of the process holds it): builds in turn, and
// another build put under a name that was loaded before.
TEST(PluginLibraryOpen, EachOpenLoadsTheFileItNames) {
  std::string t = (std::filesystem::temp_directory_path() / "wq_plugin_XXXXXX").string();
  ASSERT_NE(mkdtemp(t.data()), nullptr);
  const std::string copy = t + "/Lorim.dlo";
  const unsigned long v2017 = 0x4A383000, v2018 = 0x4E203200, v2019 = 0x52083400;
  const std::pair<const char*, unsigned long> order[] = {{"2019", v2019}, {"2018", v2018}, {"2017d", v2017},
                                                         {"2019", v2019}, {"2018", v2018}, {"2017", v2017}};
  std::vector<void*> held;
  for (int way = 0; way < 2; ++way) {
    PluginLibrary lib;
    for (const auto& [build, version] : order) {
      SCOPED_TRACE(std::string(build) + (way ? " copied" : ""));
      std::string path = PluginPath({build, 0, false, false});
      if (way) {
        std::filesystem::remove(copy);
        std::filesystem::copy_file(path, copy);
        path = copy;
      }
      ASSERT_TRUE(lib.open(path)) << lib.error();
      EXPECT_EQ(lib.version(), version);
      // The same file loaded again is the library already there: it stays
      // after the host's close.
      void* again = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
      EXPECT_NE(again, nullptr) << dlerror();
      if (again) held.push_back(again);
      lib.close();
    }
  }
  // Opening a library that stayed again and again takes no more
  // descriptors.
  auto descriptors = [] {
    return std::distance(std::filesystem::directory_iterator("/proc/self/fd"), std::filesystem::directory_iterator());
  };
  PluginLibrary lib;
  ASSERT_TRUE(lib.open(PluginPath(kBuilds[3]))) << lib.error();
  lib.close();
  const auto before = descriptors();
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(lib.open(PluginPath(kBuilds[3 - i % 2]))) << lib.error();
    lib.close();
  }
  EXPECT_EQ(descriptors(), before);
  for (void* h : held) dlclose(h);
  std::filesystem::remove_all(t);
}

}  // namespace
