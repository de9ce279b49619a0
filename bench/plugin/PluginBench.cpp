// BuildShape of a Lorim of 100, 1000 and 10000 steps with every random stream
// on, and of a WQArc made by three clicks, each through the stand-in host's
// objects.
#include "host/app/HostCore.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>

using namespace HostSDK;
using namespace wqhost;

namespace {

// Each build's Lorim.dlo under WQ_PLUGIN_DIR is opened once and kept in a static map for the whole
// run. A library that failed to open stays in the map, so later calls for that build return
// nullptr without trying again.
PluginLibrary* Library(const std::string& build) {
  static std::map<std::string, std::unique_ptr<PluginLibrary>> libs;
  auto& lib = libs[build];
  if (!lib) {
    lib = std::make_unique<PluginLibrary>();
    if (!lib->open(std::string(WQ_PLUGIN_DIR) + "/" + build + "/Lorim.dlo"))
      std::fprintf(stderr, "%s: %s\n", build.c_str(), lib->error().c_str());
  }
  return lib->isOpen() ? lib.get() : nullptr;
}

void BM_LorimBuildShape(benchmark::State& state, std::string build) {
  PluginLibrary* lib = Library(build);
  if (!lib) {
    state.SkipWithError("plug-in not loaded");
    return;
  }
  // The object is made from the library's class 0 once, outside the measure, and keeps its shape
  // from one iteration to the next.
  SceneObject o(static_cast<SimpleSpline*>(lib->classDesc(0)->Create(FALSE)), Matrix3());
  // length, width, count, radii, then every stream on with its seed and bounds, bias.
  const int steps = int(state.range(0));
  // The third value is the step count from the row's argument, so the 100, 1000 and 10000 rows
  // differ only there. Each value is set at time 0.
  const float values[17] = {1000, 20, float(steps), 3, 4, 1, 11, 50, 30, 1, 12, 13, 1, 1, 6, 8, 0.4f};
  for (int i = 0; i < 17; ++i) o->pblock->SetValue(i, 0, values[i]);
  for (auto _ : state) {
    o->BuildShape(0, o->shape);
    benchmark::DoNotOptimize(o->shape.GetSpline(0));
  }
  state.counters["knots"] = o->shape.GetSpline(0)->KnotCount();
  // Each build counts steps + 1 items, for example 1001 per iteration at 1000 steps.
  state.SetItemsProcessed(state.iterations() * (steps + 1));
}

void BM_WQArcBuildShape(benchmark::State& state, std::string build) {
  PluginLibrary* lib = Library(build);
  if (!lib) {
    state.SkipWithError("plug-in not loaded");
    return;
  }
  HostInterface ip;
  Viewport vp;
  // The third click (141, -141) lies about 200 from the origin, as the first two do, since 141 ≈
  // 200 / √2.
  CreateResult r = CreateByMouse(lib->classDesc(1), ip, vp,
                                 ClickEvents({IPoint2(200, 0), IPoint2(0, -200), IPoint2(141, -141)}));
  if (!r.object) {
    state.SkipWithError("creation failed");
    return;
  }
  for (auto _ : state) {
    r.object->BuildShape(0, r.object->shape);
    benchmark::DoNotOptimize(r.object->shape.GetSpline(0));
  }
  state.counters["knots"] = r.object->shape.GetSpline(0)->KnotCount();
}

BENCHMARK_CAPTURE(BM_LorimBuildShape, 2017, std::string("2017"))->Arg(100)->Arg(1000)->Arg(10000);
BENCHMARK_CAPTURE(BM_LorimBuildShape, 2019, std::string("2019"))->Arg(100)->Arg(1000)->Arg(10000);
BENCHMARK_CAPTURE(BM_WQArcBuildShape, 2017, std::string("2017"));
BENCHMARK_CAPTURE(BM_WQArcBuildShape, 2019, std::string("2019"));

}  // namespace
