// Moving the reference point: nothing moves on the ground.
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "AirportTestUtil.h"
#include "airport/Airfield.h"
#include "airport/Airport.h"
#include "airport/Label.h"
#include "airport/Parking.h"
#include "airport/PortPoint.h"
#include "airport/Runway.h"
#include "airport/Track.h"
#include "scenery/BPW.h"
#include "spline/Knot.h"
#include "spline/Shape.h"
#include "spline/Spline.h"

using namespace airporttest;

namespace {

// Every local position that the move re-expresses, each read through a
// function so that it can be taken before and after.
std::vector<std::function<Point3d(const Airport&)>> positions() {
  using A = const Airport&;
  return {
      [](A a) { return a.ktaLocal; },
      [](A a) { return a.runways[0]->end0.localPosition; },
      [](A a) { return a.lights[0]->position; },
      [](A a) { return a.lights[2]->position; },
      [](A a) { return a.parkings[1]->Position; },
      [](A a) { return a.portPoints[0]->transform().Row3; },
      [](A a) { return a.labels[0]->transform().Row3; },
      [](A a) { return a.tracks[0]->knots[1]->point; },
      [](A a) { return a.airplaneRoute->first()->knots[2]->point; },
      [](A a) { return a.carRoute->first()->knots[0]->point; },
      [](A a) { return a.objects[0]->first()->knots[3]->point; },
  };
}

}  // namespace

TEST(AirportMove, ItemsStayOnTheGround) {
  QTemporaryDir dir;
  Airport a;
  ASSERT_TRUE(a.open(copySample(dir.path())));
  const auto probes = positions();
  std::vector<GeoPoint> before;
  for (const auto& p : probes) before.push_back(a.localToGeo(p(a)));
  const GeoPoint old = a.referencePoint();
  const GeoPoint fieldPoint = a.airfields[0]->point;
  const double overlayLon = a.images[0]->Longitude;

  // To the same point: nothing changes beyond rounding.
  std::vector<Point3d> local;
  for (const auto& p : probes) local.push_back(p(a));
  a.moveReferencePoint(old);
  for (size_t i = 0; i < probes.size(); ++i)
    EXPECT_TRUE(probes[i](a).isEqual(local[i], 1e-6)) << "probe " << i;

  // To a point 1.2 km away: every position is the same place on the
  // ground; the local values themselves change.
  const GeoPoint next(37.965, 55.4, 175.0);
  a.moveReferencePoint(next);
  EXPECT_EQ(a.referencePoint().toPoint(), next.toPoint());
  for (size_t i = 0; i < probes.size(); ++i) {
    const GeoPoint g = a.localToGeo(probes[i](a));
    EXPECT_NEAR(g.Longitude, before[i].Longitude, 1e-9) << "probe " << i;
    EXPECT_NEAR(g.Latitude, before[i].Latitude, 1e-9) << "probe " << i;
    EXPECT_FALSE(probes[i](a).isEqual(local[i], 100)) << "probe " << i;
  }
  // A runway keeps its axes: its first end stays put (a probe above), the
  // rest turns by the meridians' convergence between the two points,
  // about half a metre at the far end of the 2.5 km runway.
  const GeoPoint far = a.localToGeo(a.runways[1]->end1.localPosition);
  EXPECT_LT(Point3d(far.Longitude - a.runways[1]->end1.geoPosition.Longitude,
                    far.Latitude - a.runways[1]->end1.geoPosition.Latitude, 0).length(), 1e-5);
  EXPECT_EQ(a.airfields[0]->point.toPoint(), fieldPoint.toPoint());
  EXPECT_EQ(a.images[0]->Longitude, overlayLon);

  // The track's points follow the track.
  Track* t = a.tracks[0];
  for (TrackPoint* p : t->trackPoints) {
    if (p->Param <= 0.01 || p->Param >= 0.99) continue;
    EXPECT_TRUE(p->transform().Row3.isEqual(t->pointAt(p->Param), 1e-6)) << p->Name.toStdString();
  }

  // And back: every local position as it was.
  a.moveReferencePoint(old);
  for (size_t i = 0; i < probes.size(); ++i)
    EXPECT_TRUE(probes[i](a).isEqual(local[i], 1e-6)) << "probe " << i;
}
