// The airport's local frame and its georeference, checked against
// GeographicLib (GeodesicProj, CartConvert) on the model's fixed ellipsoid,
// PROJ's gnomonic projection and cct's Helmert pipelines for the datums.
#include "airport/Airport.h"

#include "geomath/DatumShift.h"
#include "spline/Knot.h"
#include "spline/Shape.h"
#include "spline/Spline.h"
#include "tests/common/ModelEllipsoid.h"
#include "tests/geomath/RefTool.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

struct Geo {
  double lon, lat, h;
};

// Reference points over both hemispheres, high latitudes and the antimeridian.
const std::vector<Geo> kRefs = {{37.6, 55.75, 150.0}, {-21.9, 64.1, 20.0}, {151.2, -33.9, 5.0}, {179.99, 12.3, 0.0}};

// Local points around an airport, from a metre to some tens of kilometres.
const std::vector<Point3d> kLocal = {{1.0, 0.0, 3.0},       {0.0, 1000.0, 0.0},    {-2500.0, 1250.0, 100.0},
                                     {3500.0, -4000.0, 7.0}, {-12000.0, -9000.0, 0}, {40000.0, 25000.0, 2.5}};

// Airports are documents and are not copied: tests place one in place.
struct PlacedAirport : Airport {
  explicit PlacedAirport(const Geo& g) { setReferencePoint(GeoPoint(g.lon, g.lat, g.h)); }
};

}  // namespace

TEST(AirportFrame, ReferencePointAndSmallOffsets) {
  Airport a;
  EXPECT_FALSE(a.isLoaded());
  a.setReferencePoint(GeoPoint(37.6, 55.75, 150.0));
  EXPECT_TRUE(a.isLoaded());

  const Point3d r = a.geoToLocal(a.referencePoint());
  EXPECT_EQ(r.x, 0.0);
  EXPECT_EQ(r.y, 0.0);
  EXPECT_EQ(r.z, 150.0);

  for (const Point3d& p : {Point3d(0, 0, 25), Point3d(9e-9, -9e-9, 25)}) {
    const GeoPoint g = a.localToGeo(p);
    EXPECT_EQ(g.Longitude, 37.6);
    EXPECT_EQ(g.Latitude, 55.75);
    EXPECT_EQ(g.Altitude, 25.0);
    EXPECT_TRUE(g.lonLatValid && g.altValid && g.locked);
  }

  // 1000 m due north, and z is the point's own altitude, not a height above
  // the reference point.
  const Point3d north = a.geoToLocal(a.localToGeo(Point3d(0, 1000, 7)));
  EXPECT_NEAR(north.x, 0.0, 1e-6);
  EXPECT_NEAR(north.y, 1000.0, 1e-6);
  EXPECT_EQ(north.z, 7.0);
}

TEST(AirportFrame, LocalFrameAgainstGeodesicProj) {
  REQUIRE_TOOL("GeodesicProj");
  for (const Geo& ref : kRefs) {
    const PlacedAirport a(ref);
    const QStringList args = QStringList{"-z", QString::fromStdString(geodref::num(ref.lat)),
                                         QString::fromStdString(geodref::num(ref.lon)), "-p", "9"} +
                             wqtest::modelEllipsoidArgs();
    // Local to geographic: GeodesicProj -r takes x y and gives lat lon.
    std::vector<std::string> in;
    for (const Point3d& p : kLocal) in.push_back(geodref::num(p.x) + " " + geodref::num(p.y));
    const auto geo = geodref::run("GeodesicProj", QStringList(args) << "-r", in);
    ASSERT_EQ(geo.size(), kLocal.size());
    std::vector<std::string> back;
    for (std::size_t i = 0; i < kLocal.size(); ++i) {
      const GeoPoint g = a.localToGeo(kLocal[i]);
      EXPECT_EQ(g.Altitude, kLocal[i].z);
      // Positions compared on the ground: 1e-8 degrees is about a millimetre.
      EXPECT_NEAR(g.Latitude, geo[i][0], 1e-8) << ref.lat << " " << i;
      EXPECT_NEAR(std::remainder(g.Longitude - geo[i][1], 360.0), 0.0, 1e-8 / std::cos(ref.lat * M_PI / 180))
          << ref.lat << " " << i;
      back.push_back(geodref::num(geo[i][0]) + " " + geodref::num(geo[i][1]));
    }
    // Geographic to local: GeodesicProj takes lat lon and gives x y.
    const auto xy = geodref::run("GeodesicProj", args, back);
    ASSERT_EQ(xy.size(), kLocal.size());
    for (std::size_t i = 0; i < kLocal.size(); ++i) {
      const Point3d p = a.geoToLocal(GeoPoint(geo[i][1], geo[i][0], 12.0));
      EXPECT_NEAR(p.x, xy[i][0], 1e-3) << ref.lat << " " << i;
      EXPECT_NEAR(p.y, xy[i][1], 1e-3) << ref.lat << " " << i;
      EXPECT_EQ(p.z, 12.0);
      // And the round trip from the local point itself.
      const Point3d rt = a.geoToLocal(a.localToGeo(kLocal[i]));
      EXPECT_NEAR(rt.x, kLocal[i].x, 1e-3);
      EXPECT_NEAR(rt.y, kLocal[i].y, 1e-3);
    }
  }
}

TEST(AirportFrame, CartesianAgainstCartConvert) {
  REQUIRE_TOOL("CartConvert");
  const PlacedAirport a(kRefs[0]);
  std::vector<std::string> in;
  std::vector<GeoPoint> pts;
  for (const Point3d& p : kLocal) {
    pts.push_back(a.localToGeo(p));
    in.push_back(geodref::num(pts.back().Latitude) + " " + geodref::num(pts.back().Longitude) + " " +
                 geodref::num(pts.back().Altitude));
  }
  const auto ecef = geodref::run("CartConvert", QStringList{"-p", "9"} + wqtest::modelEllipsoidArgs(), in);
  ASSERT_EQ(ecef.size(), pts.size());
  for (std::size_t i = 0; i < pts.size(); ++i) {
    const Point3d c = Airport::geoToCartesian(pts[i]);
    EXPECT_NEAR(c.x, ecef[i][0], 1e-3);
    EXPECT_NEAR(c.y, ecef[i][1], 1e-3);
    EXPECT_NEAR(c.z, ecef[i][2], 1e-3);
    const GeoPoint g = Airport::cartesianToGeo(Point3d(ecef[i][0], ecef[i][1], ecef[i][2]));
    EXPECT_NEAR(g.Latitude, pts[i].Latitude, 1e-8);
    EXPECT_NEAR(g.Longitude, pts[i].Longitude, 1e-8);
    EXPECT_NEAR(g.Altitude, pts[i].Altitude, 1e-3);
    // Through the local frame, both ways.
    const Point3d viaLocal = a.localToCartesian(kLocal[i]);
    EXPECT_NEAR((viaLocal - c).length(), 0.0, 1e-3);
    const Point3d local = a.cartesianToLocal(c);
    EXPECT_NEAR((local - kLocal[i]).length(), 0.0, 1e-3);
  }
}

// The map plane is centred on the reference point both ways, also when the
// KTA point lies elsewhere, so points come back to where they were.
TEST(AirportFrame, GnomonicAgainstProj) {
  REQUIRE_TOOL("proj");
  for (const Geo& ref : kRefs) {
    PlacedAirport a(ref);
    a.kta = GeoPoint(ref.lon + 0.02, ref.lat - 0.01, ref.h);
    std::vector<std::string> in;
    std::vector<GeoPoint> pts;
    for (const Point3d& p : kLocal) {
      pts.push_back(a.localToGeo(p));
      in.push_back(geodref::num(pts.back().Longitude) + " " + geodref::num(pts.back().Latitude));
    }
    const QStringList args = {"+proj=gnom", "+R=6378137", "+lat_0=" + QString::fromStdString(geodref::num(ref.lat)),
                              "+lon_0=" + QString::fromStdString(geodref::num(ref.lon)), "-f", "%.6f"};
    const auto xy = geodref::run("proj", args, in);
    ASSERT_EQ(xy.size(), pts.size());
    for (std::size_t i = 0; i < pts.size(); ++i) {
      const Point3d m = a.geoToProjected(pts[i]);
      EXPECT_NEAR(m.x, xy[i][0], 1e-3) << ref.lat << " " << i;
      EXPECT_NEAR(m.y, xy[i][1], 1e-3) << ref.lat << " " << i;
      EXPECT_EQ(m.z, pts[i].Altitude);
      const GeoPoint g = a.projectedToGeo(m);
      EXPECT_NEAR(g.Latitude, pts[i].Latitude, 1e-9);
      EXPECT_NEAR(std::remainder(g.Longitude - pts[i].Longitude, 360.0), 0.0, 1e-9);
      const Point3d local = a.projectedToLocal(a.localToProjected(kLocal[i]));
      EXPECT_NEAR((local - kLocal[i]).length(), 0.0, 1e-3);
    }
    const Point3d origin = a.geoToProjected(a.referencePoint());
    EXPECT_NEAR(origin.x, 0.0, 1e-9);
    EXPECT_NEAR(origin.y, 0.0, 1e-9);
    const GeoPoint centre = a.projectedToGeo(Point3d(0, 0, 3));
    EXPECT_NEAR(centre.Latitude, ref.lat, 1e-12);
    EXPECT_NEAR(centre.Longitude, ref.lon, 1e-12);
    EXPECT_EQ(centre.Altitude, 3.0);
  }
}

namespace {

QString param(const char* key, double v) { return QString("+%1=%2").arg(key, QString::fromStdString(geodref::num(v))); }

// One step of a cct pipeline: datum 'from' to datum 'to' by the exact
// Helmert transformation of the shift parameters (sign -1 towards 'params',
// +1 back from it).
QStringList helmertStep(const DatumShift& from, const DatumShift& to, double sign, const DatumShift& params) {
  return {"+step",
          "+proj=cart",
          param("a", from.a),
          param("rf", 1.0 / from.f),
          "+step",
          "+proj=helmert",
          param("x", sign * params.dx),
          param("y", sign * params.dy),
          param("z", sign * params.dz),
          param("rx", sign * params.wx),
          param("ry", sign * params.wy),
          param("rz", sign * params.wz),
          param("s", sign * params.m * 1e6),
          "+convention=coordinate_frame",
          "+step",
          "+inv",
          "+proj=cart",
          param("a", to.a),
          param("rf", 1.0 / to.f)};
}

}  // namespace

TEST(AirportFrame, DatumModesAgainstCct) {
  REQUIRE_TOOL("cct");
  const DatumShift wgs(DatumWGS84), pz90(DatumPZ90), pz02(DatumPZ90_02), sk(DatumSK42);
  const std::vector<Geo> pts = {{37.6, 55.75, 150.0}, {30.3, 59.9, 20.0}, {132.0, 43.1, 500.0}};
  std::vector<std::string> in;
  for (const Geo& g : pts) in.push_back(geodref::num(g.lon) + " " + geodref::num(g.lat) + " " + geodref::num(g.h) + " 0");

  struct Mode {
    int mode;
    QStringList to, back;
    double tolDeg, tolH;
  };
  const QStringList head = {"-d", "12", "+proj=pipeline"};
  // First-order Molodensky formulas against the exact transformation: the
  // metre-sized shifts agree to 1e-10 degrees, the SK-42 one to 1e-7.
  const Mode modes[] = {
      {1, head + helmertStep(wgs, pz90, -1, pz90), head + helmertStep(pz90, wgs, 1, pz90), 1e-10, 1e-5},
      {2, head + helmertStep(wgs, pz02, -1, pz02), head + helmertStep(pz02, wgs, 1, pz02), 1e-10, 1e-5},
      {3, head + helmertStep(wgs, pz02, -1, pz02) + helmertStep(pz02, sk, -1, sk),
       head + helmertStep(sk, pz02, 1, sk) + helmertStep(pz02, wgs, 1, pz02), 1e-7, 5e-3},
  };
  for (const Mode& m : modes) {
    const auto to = geodref::run("cct", m.to, in);
    const auto back = geodref::run("cct", m.back, in);
    ASSERT_EQ(to.size(), pts.size()) << m.mode;
    ASSERT_EQ(back.size(), pts.size()) << m.mode;
    for (std::size_t i = 0; i < pts.size(); ++i) {
      const GeoPoint p(pts[i].lon, pts[i].lat, pts[i].h);
      const GeoPoint t = Airport::wgs84ToDatum(p, m.mode);
      EXPECT_NEAR(t.Longitude, to[i][0], m.tolDeg) << m.mode;
      EXPECT_NEAR(t.Latitude, to[i][1], m.tolDeg) << m.mode;
      EXPECT_NEAR(t.Altitude, to[i][2], m.tolH) << m.mode;
      const GeoPoint b = Airport::datumToWgs84(p, m.mode);
      EXPECT_NEAR(b.Longitude, back[i][0], m.tolDeg) << m.mode;
      EXPECT_NEAR(b.Latitude, back[i][1], m.tolDeg) << m.mode;
      EXPECT_NEAR(b.Altitude, back[i][2], m.tolH) << m.mode;
      // There and back.
      const GeoPoint rt = Airport::datumToWgs84(t, m.mode);
      EXPECT_NEAR(rt.Longitude, p.Longitude, 1e-7);
      EXPECT_NEAR(rt.Latitude, p.Latitude, 1e-7);
      EXPECT_NEAR(rt.Altitude, p.Altitude, 0.01);
    }
  }
  GeoPoint odd(37.6, 55.75, 150.0);
  odd.altValid = false;
  for (int mode : {0, -1, 4}) {
    for (const GeoPoint& g : {Airport::wgs84ToDatum(odd, mode), Airport::datumToWgs84(odd, mode)}) {
      EXPECT_EQ(g.Longitude, odd.Longitude);
      EXPECT_EQ(g.Latitude, odd.Latitude);
      EXPECT_EQ(g.Altitude, odd.Altitude);
      EXPECT_FALSE(g.altValid);
    }
  }
}

TEST(AirportFrame, SplineAndShapeConversions) {
  const PlacedAirport a(kRefs[0]);
  auto makeSpline = [&] {
    auto* s = new Spline;
    // A corner knot whose handles lie off its point, and a Bezier knot.
    s->knots.append(new Knot(a.localToGeo({0, 0, 1}).toPoint(), a.localToGeo({5, 5, 1}).toPoint(),
                             a.localToGeo({-5, 5, 1}).toPoint(), KnotType::Corner));
    s->knots.append(new Knot(a.localToGeo({100, 0, 2}).toPoint(), a.localToGeo({90, -10, 2}).toPoint(),
                             a.localToGeo({110, 10, 2}).toPoint(), KnotType::BezierCorner));
    s->assignTransform(Transform(Point3d(2, 0, 0), Point3d(0, 2, 0), Point3d(0, 0, 2), Point3d(1, 1, 1)));
    return s;
  };
  Shape shape;
  shape.addSpline(makeSpline());
  shape.addSpline(makeSpline());
  const Transform shapeFrame(Point3d(0, 1, 0), Point3d(-1, 0, 0), Point3d(0, 0, 1), Point3d(5, 6, 7));
  shape.assignTransform(shapeFrame);
  a.shapeGeoToLocal(shape);
  for (Spline* s : shape) {
    EXPECT_EQ(s->transform().Row0, Point3d(2, 0, 0));
    const Knot& corner = *s->knot(0);
    EXPECT_NEAR((corner.point - Point3d(0, 0, 1)).length(), 0.0, 1e-6);
    EXPECT_EQ(corner.inVec, corner.point);
    EXPECT_EQ(corner.outVec, corner.point);
    const Knot& bezier = *s->knot(1);
    EXPECT_NEAR((bezier.inVec - Point3d(90, -10, 2)).length(), 0.0, 1e-6);
    EXPECT_NEAR((bezier.outVec - Point3d(110, 10, 2)).length(), 0.0, 1e-6);
    // Lengths recomputed in metres, as those of the same knots made locally.
    Spline local;
    local.knots.append(new Knot(Point3d(0, 0, 1), Point3d(0, 0, 1), Point3d(0, 0, 1), KnotType::Corner));
    local.knots.append(new Knot(Point3d(100, 0, 2), Point3d(90, -10, 2), Point3d(110, 10, 2), KnotType::BezierCorner));
    EXPECT_NEAR(s->length, local.updateLength(), 1e-4);
  }
  EXPECT_EQ(shape.transform().Row3, shapeFrame.Row3);

  const double lengthBefore = shape.at(0)->length;
  a.shapeLocalToGeo(shape);
  const GeoPoint g = a.localToGeo({110, 10, 2});
  EXPECT_NEAR(shape.at(1)->knot(1)->outVec.x, g.Longitude, 1e-10);
  EXPECT_NEAR(shape.at(1)->knot(1)->outVec.y, g.Latitude, 1e-10);
  EXPECT_EQ(shape.at(1)->knot(0)->inVec, shape.at(1)->knot(0)->point);
  EXPECT_EQ(shape.at(0)->length, lengthBefore);  // the caches stay as they were
}

TEST(AirportFrame, TransfersBetweenAirports) {
  const PlacedAirport from(Geo{37.6, 55.75, 150.0});
  const PlacedAirport to(Geo{37.64, 55.74, 100.0});
  Point3d p(1200.0, -300.0, 5.0);
  const Point3d moved = to.transferPoint(from, p);
  EXPECT_EQ(moved, p);
  const GeoPoint g1 = from.localToGeo(Point3d(1200.0, -300.0, 5.0));
  const GeoPoint g2 = to.localToGeo(p);
  EXPECT_NEAR(g1.Longitude, g2.Longitude, 1e-10);
  EXPECT_NEAR(g1.Latitude, g2.Latitude, 1e-10);
  EXPECT_EQ(p.z, 5.0);

  // A scaled, turned frame keeps its axis lengths; its axes turn only by
  // the meridian convergence between the two reference points.
  Transform f(Point3d(0, 3, 0), Point3d(-2, 0, 0), Point3d(0, 0, 0.5), Point3d(500, 800, 10));
  to.transferFrame(from, f);
  EXPECT_NEAR(f.Row0.length(), 3.0, 1e-9);
  EXPECT_NEAR(f.Row1.length(), 2.0, 1e-9);
  EXPECT_NEAR(f.Row2.length(), 0.5, 1e-9);
  EXPECT_NEAR(f.Row0.normalized().dot(Point3d(0, 1, 0)), 1.0, 1e-6);
  Point3d o(500, 800, 10);
  EXPECT_NEAR((f.Row3 - to.transferPoint(from, o)).length(), 0.0, 1e-9);
}
