#pragma once
// Loads one build of the plug-in through dlopen for each test.
#include "host/app/HostCore.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>

struct BuildInfo {
  const char* name;
  int release;
  bool newerSources;  // plug-in sources of the newer state
  bool newerSpline;   // spline library of the newer state
};

inline std::ostream& operator<<(std::ostream& o, const BuildInfo& b) { return o << b.name; }

inline std::string PluginPath(const BuildInfo& b) {
  return std::string(WQ_PLUGIN_DIR) + "/" + b.name + "/Lorim.dlo";
}

const BuildInfo kBuilds[] = {
    {"2017d", 2017, false, false},
    {"2017", 2017, true, false},
    {"2018", 2018, true, true},
    {"2019", 2019, true, true},
};

inline std::string BuildName(const testing::TestParamInfo<BuildInfo>& i) {
  return std::string("Host") + i.param.name;
}

// A viewport whose snapped points the test chooses: screen position -> point.
class TableViewport : public HostSDK::ViewExp {
 public:
  HostSDK::Point3 SnapPoint(HostSDK::IPoint2& in, HostSDK::IPoint2& out, HostSDK::Matrix3*, HostSDK::DWORD) override {
    out = in;
    auto it = points.find({in.x, in.y});
    return it != points.end() ? it->second : HostSDK::Point3(float(in.x) * 0.1f, float(-in.y) * 0.1f, 0.0f);
  }
  void SnapPreview(HostSDK::IPoint2& in, HostSDK::IPoint2& out, HostSDK::Matrix3*, HostSDK::DWORD) override {
    out = in;
    ++previews;
  }
  std::map<std::pair<int, int>, HostSDK::Point3> points;
  int previews = 0;
};

class PluginTest : public testing::TestWithParam<BuildInfo> {
 protected:
  void SetUp() override {
    heapBefore_ = HostSDK::HostHeapLiveBlocks();
    ASSERT_TRUE(lib.open(PluginPath(GetParam()))) << lib.error();
    lorimDesc = lib.classDesc(0);
    arcDesc = lib.classDesc(1);
    ASSERT_NE(lorimDesc, nullptr);
    ASSERT_NE(arcDesc, nullptr);
    // The library may stay mapped between tests: start from the class defaults.
    lorimDesc->ResetClassParams(HostSDK::TRUE);
    arcDesc->ResetClassParams(HostSDK::TRUE);
    HostSDK::ClearListener();
  }
  void TearDown() override {
    lib.close();
    // Every object the test made has gone back to the host heap.
    EXPECT_EQ(HostSDK::HostHeapLiveBlocks(), heapBefore_);
    EXPECT_EQ(HostSDK::OpenParamMaps(), 0);
  }

  wqhost::SceneObject newObject(HostSDK::ClassDesc* cd) {
    return wqhost::SceneObject(static_cast<HostSDK::SimpleSpline*>(cd->Create(HostSDK::FALSE)), HostSDK::Matrix3());
  }

  wqhost::PluginLibrary lib;
  HostSDK::ClassDesc* lorimDesc = nullptr;
  HostSDK::ClassDesc* arcDesc = nullptr;

 private:
  long heapBefore_ = 0;
};

inline void ExpectPoint(const HostSDK::Point3& p, float x, float y, float z, float tol = 1e-5f) {
  EXPECT_NEAR(p.x, x, tol);
  EXPECT_NEAR(p.y, y, tol);
  EXPECT_NEAR(p.z, z, tol);
}
