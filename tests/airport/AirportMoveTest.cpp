// Moving the reference point: nothing moves on the ground.
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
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
#include "tests/common/ModelEllipsoid.h"
#include "tests/geomath/RefTool.h"

using namespace airporttest;

namespace {

struct Place {
  std::string what;
  Point3d local;  // in the airport's current frame
};

// Moves of up to 50 km in different directions, one after the other.
const struct Move {
  const char* what;
  Point3d offset;  // from the current reference point, in its frame
} kMoves[] = {
    {"10 km east", {10000, 0, 0}},
    {"8 km north-west", {-5657, 5657, 0}},
    {"15 km south", {0, -15000, 0}},
    {"12 km south-east", {8485, -8485, 0}},
    {"50 km north-east", {35355, 35355, 0}},
    {"50 km west", {-50000, 0, 0}},
    {"50 km south", {0, -50000, 0}},
};

// The new reference point of a move: the offset in the current frame, at
// the height of an airfield.
GeoPoint moved(const Airport& a, const Move& m) { return a.localToGeo(m.offset + Point3d(0, 0, 170)); }

void addSpline(std::vector<Place>& out, const std::string& what, const Spline& s) {
  for (int i = 0; i < s.count(); ++i) out.push_back({what + " knot " + std::to_string(i), s.knots[i]->point});
}

// Every position that the move must keep on the ground.
std::vector<Place> places(const Airport& a) {
  std::vector<Place> out{{"KTA", a.ktaLocal}};
  for (const Runway* r : a.runways) {
    const std::string name = "runway " + r->name.toStdString();
    out.push_back({name + " first end", r->end0.localPosition});
    out.push_back({name + " second end", r->end1.localPosition});
    // Its lights stand in its frame.
    for (const Light* l : r->lights) out.push_back({name + " light", r->frame().map(l->position)});
  }
  for (const Light* l : a.lights) out.push_back({"light " + l->name.toStdString(), l->position});
  // A stand, a port point and a label also have a direction: the point 40 m
  // ahead of each must stay where it is too, and so must a stand's outline,
  // which lies in the stand's frame.
  const Point3d ahead(40, 0, 0);
  for (const Parking* p : a.parkings) {
    const std::string name = "stand " + p->Name.toStdString();
    out.push_back({name, p->Position});
    out.push_back({name + " 40 m ahead", p->frame().map(ahead)});
    // The sample's outline splines lie at the identity of the stand frame.
    if (p->Region)
      for (const Spline* s : *p->Region)
        for (const Knot* k : s->knots) out.push_back({name + " outline", p->frame().map(k->point)});
  }
  for (const Track* t : a.tracks) {
    addSpline(out, "track", *t);
    for (const TrackPoint* p : t->trackPoints)
      out.push_back({"track point " + p->Name.toStdString(), p->transform().Row3});
  }
  for (const PortPoint* p : a.portPoints) {
    out.push_back({"port point " + p->Name.toStdString(), p->transform().Row3});
    out.push_back({"port point " + p->Name.toStdString() + " 40 m ahead", p->transform().map(ahead)});
  }
  for (const Label* l : a.labels) {
    out.push_back({"label", l->transform().Row3});
    out.push_back({"label 40 m ahead", l->transform().map(ahead)});
  }
  addSpline(out, "airplane route", *a.airplaneRoute->first());
  addSpline(out, "car route", *a.carRoute->first());
  addSpline(out, "object", *a.objects[0]->first());
  return out;
}

// How far each place lies from where it lay, in metres on the ground, read
// through the airport's own frame as it is now; and how far each runway end
// lies from its stored geographic position.
void expectOnTheGround(const Airport& a, const std::vector<GeoPoint>& before, const Airport& fixed,
                       const std::string& move) {
  const std::vector<Place> now = places(a);
  ASSERT_EQ(now.size(), before.size());
  for (size_t i = 0; i < now.size(); ++i) {
    const Point3d there = fixed.geoToLocal(a.localToGeo(now[i].local));
    EXPECT_LT((there - fixed.geoToLocal(before[i])).length(), 1e-3) << move << ": " << now[i].what;
  }
  for (const Runway* r : a.runways)
    for (const RunwayEnd* e : {&r->end0, &r->end1}) {
      const Point3d local = fixed.geoToLocal(a.localToGeo(e->localPosition));
      EXPECT_LT((local - fixed.geoToLocal(e->geoPosition)).length(), 0.01) << move << ": end " << e->name.toStdString();
    }
}

}  // namespace

TEST(AirportMove, ItemsStayOnTheGround) {
  QTemporaryDir dir;
  Airport a;
  ASSERT_TRUE(a.open(copySample(dir.path())));
  // The track has grown since its points were placed: they no longer sit
  // at their parameters, and must stay where they are all the same.
  Spline more;
  more.appendPoint(Point3d(200, 380, 0));
  more.appendPoint(Point3d(200, 700, 0));
  ASSERT_TRUE(a.tracks[0]->follow(more, 1.0));

  const GeoPoint old = a.referencePoint();
  Airport fixed;
  fixed.setReferencePoint(old);
  std::vector<GeoPoint> before;
  for (const Place& p : places(a)) before.push_back(a.localToGeo(p.local));
  const GeoPoint fieldPoint = a.airfields[0]->point;
  const double overlayLon = a.images[0]->Longitude;

  // To the same point: nothing changes beyond rounding (the geodesic
  // iteration's, a few micrometres at the far end of a runway).
  const std::vector<Place> start = places(a);
  a.moveReferencePoint(old);
  {
    const std::vector<Place> same = places(a);
    for (size_t i = 0; i < start.size(); ++i)
      EXPECT_TRUE(same[i].local.isEqual(start[i].local, 1e-5)) << start[i].what;
  }

  // After each move every position is the same place on the ground, within
  // a millimetre; the local values themselves change by about the move.
  for (const Move& m : kMoves) {
    const GeoPoint next = moved(a, m);
    const std::vector<Place> was = places(a);
    a.moveReferencePoint(next);
    EXPECT_EQ(a.referencePoint().toPoint(), next.toPoint());
    expectOnTheGround(a, before, fixed, m.what);
    const std::vector<Place> is = places(a);
    for (size_t i = 0; i < is.size(); ++i)
      EXPECT_GT((is[i].local - was[i].local).length(true), 0.9 * m.offset.length()) << m.what << ": " << is[i].what;
  }
  EXPECT_EQ(a.airfields[0]->point.toPoint(), fieldPoint.toPoint());
  EXPECT_EQ(a.images[0]->Longitude, overlayLon);

  // And back: every local position as it was.
  a.moveReferencePoint(old);
  const std::vector<Place> back = places(a);
  for (size_t i = 0; i < start.size(); ++i) EXPECT_TRUE(back[i].local.isEqual(start[i].local, 1e-5)) << start[i].what;
}

// The runway ends and the runways' lights, the items that lie farthest
// along a frame, measured on the ellipsoid by GeodSolve: after every move
// each lies within a millimetre of where it lay (the sample's 3 km runway
// lies some 50 km from the reference point after the long moves).
TEST(AirportMove, RunwaysStayOnTheGroundByGeodSolve) {
  REQUIRE_TOOL("GeodSolve");
  QTemporaryDir dir;
  Airport a;
  ASSERT_TRUE(a.open(copySample(dir.path())));
  const auto onRunways = [](const Airport& x) {
    std::vector<Place> out;
    for (const Place& p : places(x))
      if (p.what.rfind("runway ", 0) == 0) out.push_back(p);
    return out;
  };
  std::vector<GeoPoint> before;
  for (const Place& p : onRunways(a)) before.push_back(a.localToGeo(p.local));
  ASSERT_GE(before.size(), 4u);

  std::vector<std::string> lines, what;
  for (const Move& m : kMoves) {
    a.moveReferencePoint(moved(a, m));
    const std::vector<Place> now = onRunways(a);
    ASSERT_EQ(now.size(), before.size());
    for (size_t i = 0; i < now.size(); ++i) {
      const GeoPoint g = a.localToGeo(now[i].local);
      lines.push_back(geodref::num(before[i].Latitude) + " " + geodref::num(before[i].Longitude) + " " +
                      geodref::num(g.Latitude) + " " + geodref::num(g.Longitude));
      what.push_back(std::string(m.what) + ": " + now[i].what);
    }
  }
  const auto rows = geodref::run("GeodSolve", wqtest::modelEllipsoidArgs() + QStringList{"-i", "-p", "9"}, lines);
  ASSERT_EQ(rows.size(), lines.size());
  double worst = 0.0;
  for (size_t i = 0; i < rows.size(); ++i) {
    ASSERT_EQ(rows[i].size(), 3u) << what[i];
    EXPECT_LT(rows[i][2], 1e-3) << what[i];
    worst = std::max(worst, rows[i][2]);
  }
  std::printf("worst runway item after the moves: %.6f mm\n", worst * 1e3);
}
