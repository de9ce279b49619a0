// Datum shifts (preset Molodensky), earth-centred coordinates on an ellipsoid
// and the seven-parameter transformation, checked against cct pipelines with
// the exact Helmert transformation in the coordinate-frame convention.
#include "geomath/DatumShift.h"
#include "geomath/DatumTransform.h"

#include "RefTool.h"
#include "tests/common/Angles.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

using GeoMath::CDatumTransform;
using GeoMath::CDecartPoint3D;
using GeoMath::CEllipsoid;
using GeoMath::CGeoPoint3D;
using GeoMath::HALF_PI;
using GeoMath::PI;

namespace {

constexpr double kArcSec = 4.84813681109536e-6;  // radians per arc-second
using wqtest::kDeg;

QString arg(const std::string& key, double v) { return QString::fromStdString("+" + key + "=" + geodref::num(v)); }

// A datum's ellipsoid for PROJ: its a and its flattening as written.
QStringList ellipsoidArgs(const DatumShift& d) { return {arg("a", d.a), arg("rf", 1.0 / d.f)}; }

// The Helmert step that takes coordinates of datum 'from' into datum 'to',
// given the seven parameters with their sign (rotations in arc-seconds).
QStringList helmertArgs(double sign, const DatumShift& p) {
  return {"+step",          "+proj=helmert",     arg("x", sign * p.dx),  arg("y", sign * p.dy),
          arg("z", sign * p.dz), arg("rx", sign * p.wx), arg("ry", sign * p.wy), arg("rz", sign * p.wz),
          arg("s", sign * p.m * 1e6), "+convention=coordinate_frame"};
}

QStringList shiftPipeline(const DatumShift& from, const DatumShift& to, double sign, const DatumShift& params) {
  QStringList a = {"-d", "12", "+proj=pipeline", "+step", "+proj=cart"};
  a << ellipsoidArgs(from) << helmertArgs(sign, params) << "+step" << "+inv" << "+proj=cart" << ellipsoidArgs(to);
  return a;
}

struct Geo {
  double lon, lat, h;
};
const std::vector<Geo> kPoints = {{37.0, 55.0, 0.0},    {37.6, 55.75, 150.0}, {30.3, 59.9, 20.0},
                                  {132.0, 43.1, 500.0}, {-70.0, -33.0, 3000.0}, {0.0, 0.0, 0.0},
                                  {170.0, 70.0, 10.0},  {-120.0, 35.0, -50.0}};

std::vector<std::string> lines(const std::vector<Geo>& pts) {
  std::vector<std::string> out;
  for (const Geo& g : pts) out.push_back(geodref::num(g.lon) + " " + geodref::num(g.lat) + " " + geodref::num(g.h) + " 0");
  return out;
}

// Metres between two positions in degrees.
double horizontalMetres(const GeoPoint& p, double lon, double lat) {
  return std::hypot((p.Latitude - lat) * kDeg * 6378137.0,
                    (p.Longitude - lon) * kDeg * 6378137.0 * std::cos(lat * kDeg));
}

}  // namespace

TEST(DatumShift, PresetsAndPairs) {
  const DatumShift wgs(DatumWGS84), sk(DatumSK42), none(7);
  EXPECT_EQ(wgs.a, 6378137.0);
  EXPECT_DOUBLE_EQ(wgs.e2, 2 * wgs.f - wgs.f * wgs.f);
  EXPECT_EQ(sk.m, -2.2e-7);
  EXPECT_EQ(sk.wz, -0.79);
  EXPECT_EQ(none.a, 0.0);
  EXPECT_EQ(none.e2, 0.0);
  EXPECT_EQ(wgs.meanA, 0.0);  // no pair yet

  DatumShift a(DatumWGS84);
  const DatumShift b(DatumWGS84);
  GeoPoint p(37.6, 55.75, 150.0);
  p.lonLatValid = p.altValid = p.locked = false;
  const GeoPoint q = a.toDatum(p, b);
  EXPECT_EQ(q.Longitude, p.Longitude);
  EXPECT_EQ(q.Latitude, p.Latitude);
  EXPECT_EQ(q.Altitude, p.Altitude);
  EXPECT_TRUE(q.lonLatValid && q.altValid && q.locked);

  DatumShift pz(DatumPZ90_02);
  a.pairWith(pz);
  EXPECT_EQ(a.meanA, (6378137.0 + 6378136.0) / 2);
  EXPECT_EQ(a.dA, 1.0);
  EXPECT_EQ(a.pairDx, -0.36);
  EXPECT_DOUBLE_EQ(a.latitudePlus(p), p.Latitude + a.deltaB(p));
  EXPECT_DOUBLE_EQ(a.longitudeMinus(p), p.Longitude - a.deltaL(p));
  EXPECT_DOUBLE_EQ(a.shiftedHeight(p) - p.Altitude, -(a.toDatum(p, pz).Altitude - p.Altitude));
}

TEST(DatumShift, RoundTrips) {
  for (int other : {DatumPZ90, DatumPZ90_02, DatumSK42}) {
    for (const Geo& g : kPoints) {
      DatumShift here(other == DatumSK42 ? DatumPZ90_02 : DatumWGS84);
      const DatumShift there(other);
      const GeoPoint p(g.lon, g.lat, g.h);
      const GeoPoint q = here.toDatum(p, there);
      const GeoPoint back = here.fromDatum(q, there);
      // Second order in the shift: below a millimetre for the metre-sized
      // shifts, about a centimetre for the 150-metre shift to SK-42.
      const double tol = other == DatumSK42 ? 2e-2 : 1e-3;
      EXPECT_LT(horizontalMetres(back, g.lon, g.lat), tol) << other << " " << g.lat;
      EXPECT_NEAR(back.Altitude, g.h, tol) << other << " " << g.lat;
    }
  }
}

TEST(DatumShift, SizesOfTheShifts) {
  const GeoPoint p(37.0, 55.0, 0.0);
  DatumShift wgs(DatumWGS84), pz(DatumPZ90_02);
  const GeoPoint q = wgs.toDatum(p, pz);
  EXPECT_LT(horizontalMetres(q, p.Longitude, p.Latitude), 0.5);
  EXPECT_NEAR(std::fabs(q.Altitude - p.Altitude), 1.0, 0.5);
  const GeoPoint s = pz.toDatum(q, DatumShift(DatumSK42));
  EXPECT_NEAR(horizontalMetres(s, p.Longitude, p.Latitude), 120.0, 15.0);
}

// One step (WGS 84 -> PZ-90, PZ-90.02) and the two-step SK-42 conversion,
// both ways, against the exact Helmert transformation.
TEST(DatumShift, AgainstCctHelmert) {
  REQUIRE_TOOL("cct");
  const DatumShift wgs(DatumWGS84), pz90(DatumPZ90), pz02(DatumPZ90_02), sk(DatumSK42);
  struct Step {
    const DatumShift* here;
    const DatumShift* there;
    double tolDeg, tolH;
  };
  // The Molodensky formulas are first order in the shift: the metre-sized
  // shifts agree to 1e-10 degrees (measured 1.4e-11) and 10 um in height, the
  // 150-metre shift to SK-42 to 1e-7 degrees and 5 mm (measured 7e-8, 2.2 mm).
  const Step steps[] = {{&wgs, &pz90, 1e-10, 1e-5}, {&wgs, &pz02, 1e-10, 1e-5}, {&pz02, &sk, 1e-7, 5e-3}};
  for (const Step& st : steps) {
    const auto fwd = geodref::run("cct", shiftPipeline(*st.here, *st.there, -1.0, *st.there), lines(kPoints));
    const auto rev = geodref::run("cct", shiftPipeline(*st.there, *st.here, 1.0, *st.there), lines(kPoints));
    ASSERT_EQ(fwd.size(), kPoints.size());
    ASSERT_EQ(rev.size(), kPoints.size());
    for (std::size_t i = 0; i < kPoints.size(); ++i) {
      const Geo& g = kPoints[i];
      DatumShift here = *st.here;
      const GeoPoint to = here.toDatum(GeoPoint(g.lon, g.lat, g.h), *st.there);
      EXPECT_NEAR(to.Longitude, fwd[i][0], st.tolDeg) << st.there->a << " " << g.lat;
      EXPECT_NEAR(to.Latitude, fwd[i][1], st.tolDeg) << st.there->a << " " << g.lat;
      EXPECT_NEAR(to.Altitude, fwd[i][2], st.tolH) << st.there->a << " " << g.lat;
      const GeoPoint from = here.fromDatum(GeoPoint(g.lon, g.lat, g.h), *st.there);
      EXPECT_NEAR(from.Longitude, rev[i][0], st.tolDeg) << st.there->a << " " << g.lat;
      EXPECT_NEAR(from.Latitude, rev[i][1], st.tolDeg) << st.there->a << " " << g.lat;
      EXPECT_NEAR(from.Altitude, rev[i][2], st.tolH) << st.there->a << " " << g.lat;
    }
  }
}

// Metres between two positions in degrees, by the chord on a sphere of the
// semi-major axis: good at the poles, where longitudes mean nothing.
double chordMetres(double lonA, double latA, double lonB, double latB) {
  auto unit = [](double lon, double lat) {
    return std::vector<double>{std::cos(lat * kDeg) * std::cos(lon * kDeg), std::cos(lat * kDeg) * std::sin(lon * kDeg),
                               std::sin(lat * kDeg)};
  };
  const auto a = unit(lonA, latA), b = unit(lonB, latB);
  return 6378137.0 * std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]));
}

// At and near the poles the shifts stay finite and agree with the exact
// Helmert transformation, both ways; at a pole the input longitude changes
// nothing.
TEST(DatumShift, PolesAgainstCctHelmert) {
  DatumShift w(DatumWGS84);
  const GeoPoint found = w.toDatum(GeoPoint(37, 90, 0), DatumShift(DatumPZ90_02));
  EXPECT_TRUE(found.lonLatValid && found.altValid);
  EXPECT_LE(std::fabs(found.Longitude), 180.0);
  EXPECT_LE(found.Latitude, 90.0);
  EXPECT_GT(found.Latitude, 89.9999);
  // Beyond a pole there is no position to shift.
  EXPECT_FALSE(w.toDatum(GeoPoint(37, 90.5, 0), DatumShift(DatumPZ90_02)).lonLatValid);
  EXPECT_FALSE(w.fromDatum(GeoPoint(37, -91, 0), DatumShift(DatumPZ90_02)).altValid);

  REQUIRE_TOOL("cct");
  const DatumShift wgs(DatumWGS84), pz90(DatumPZ90), pz02(DatumPZ90_02), sk(DatumSK42);
  const std::vector<Geo> points = {{37.0, 90.0, 0.0},     {-120.0, 90.0, 100.0},   {0.0, -90.0, 0.0},
                                   {150.0, -90.0, 50.0},  {37.0, 89.9999999, 0.0}, {10.0, 89.99, 0.0},
                                   {-60.0, -89.5, 0.0},   {100.0, 89.0001, 0.0},   {-175.0, -89.9999, 0.0},
                                   {179.9, 89.999, 10.0}};
  struct Step {
    const DatumShift* here;
    const DatumShift* there;
    double tolMetres, tolH;
  };
  // The metre-sized shifts within 0.1 mm (measured 5e-5 m at the rim of the
  // cap, 3e-7 m at the poles), the 150-metre shift to SK-42 within 5 mm
  // (measured 3 mm); heights as away from the poles. Just outside the cap,
  // at 88.9999 degrees, the increments themselves are 12 mm off for SK-42.
  const Step steps[] = {{&wgs, &pz90, 1e-4, 1e-5}, {&wgs, &pz02, 1e-4, 1e-5}, {&pz02, &sk, 5e-3, 5e-3}};
  for (const Step& st : steps) {
    const auto fwd = geodref::run("cct", shiftPipeline(*st.here, *st.there, -1.0, *st.there), lines(points));
    const auto rev = geodref::run("cct", shiftPipeline(*st.there, *st.here, 1.0, *st.there), lines(points));
    ASSERT_EQ(fwd.size(), points.size());
    ASSERT_EQ(rev.size(), points.size());
    for (std::size_t i = 0; i < points.size(); ++i) {
      const Geo& g = points[i];
      SCOPED_TRACE(testing::Message() << st.there->a << " " << g.lon << " " << g.lat);
      DatumShift here = *st.here;
      for (const bool forward : {true, false}) {
        const GeoPoint r = forward ? here.toDatum(GeoPoint(g.lon, g.lat, g.h), *st.there)
                                   : here.fromDatum(GeoPoint(g.lon, g.lat, g.h), *st.there);
        const std::vector<double>& ref = forward ? fwd[i] : rev[i];
        ASSERT_TRUE(r.lonLatValid && r.altValid);
        ASSERT_TRUE(std::isfinite(r.Longitude) && std::isfinite(r.Latitude));
        EXPECT_LE(std::fabs(r.Latitude), 90.0);
        EXPECT_LE(std::fabs(r.Longitude), 180.0);
        EXPECT_LT(chordMetres(r.Longitude, r.Latitude, ref[0], ref[1]), st.tolMetres) << forward;
        EXPECT_NEAR(r.Altitude, ref[2], st.tolH) << forward;
      }
      if (std::fabs(g.lat) == 90.0) {
        const GeoPoint a = here.toDatum(GeoPoint(g.lon, g.lat, g.h), *st.there);
        const GeoPoint b = here.toDatum(GeoPoint(g.lon + 77.0, g.lat, g.h), *st.there);
        EXPECT_LT(chordMetres(a.Longitude, a.Latitude, b.Longitude, b.Latitude), 1e-6);
      }
    }
  }
}

TEST(DatumTransform, VectorHelpers) {
  const CDecartPoint3D x(1, 0, 0), y(0, 1, 0), z(0, 0, 1);
  const CDecartPoint3D c = GeoMath::cross(x, y);
  EXPECT_EQ(c.X, 0.0);
  EXPECT_EQ(c.Y, 0.0);
  EXPECT_EQ(c.Z, 1.0);
  EXPECT_EQ(GeoMath::tripleProduct(x, y, z), 1.0);
  EXPECT_EQ(GeoMath::dot(CDecartPoint3D(1, 2, 3), CDecartPoint3D(4, 5, 6)), 32.0);
  EXPECT_EQ(CDecartPoint3D(1, 2, 3).distance(CDecartPoint3D(4, 6, 3)), 5.0);
  std::ostringstream os;
  os << CDecartPoint3D(1, 2.5, -3);
  EXPECT_EQ(os.str(), "x=1 y=2.5 z=-3");
  EXPECT_FALSE(CDecartPoint3D().isValid());
}

TEST(DatumTransform, CartesianEdgeCases) {
  const CEllipsoid e("WGS84");
  const CDecartPoint3D pole = e.toCartesian(CGeoPoint3D(HALF_PI, 0.3, 10));
  const CDecartPoint3D near = e.toCartesian(CGeoPoint3D(HALF_PI + 0.001, 0.3, 10));
  EXPECT_EQ(near.X, pole.X);
  EXPECT_EQ(near.Z, pole.Z);
  EXPECT_FALSE(e.toCartesian(CGeoPoint3D(HALF_PI + 0.01, 0.3, 10)).isValid());
  EXPECT_FALSE(e.toCartesian(CGeoPoint3D(-HALF_PI - 0.01, 0.3, 10)).isValid());
  EXPECT_FALSE(e.toCartesian(CGeoPoint3D(std::nan(""), 0.3, 10)).isValid());
  EXPECT_FALSE(e.toCartesian(CGeoPoint3D(0.1, UNDEFINED, 10)).isValid());
  // A longitude above pi is reduced by 2pi: the same point.
  const CDecartPoint3D a = e.toCartesian(CGeoPoint3D(0.5, 4.0, 0)), b = e.toCartesian(CGeoPoint3D(0.5, 4.0 - 2 * PI, 0));
  EXPECT_NEAR(a.distance(b), 0.0, 1e-8);

  const CGeoPoint3D centre = e.toGeodetic(CDecartPoint3D(0, 0, 0));
  EXPECT_EQ(centre.lat, HALF_PI);
  EXPECT_EQ(centre.lon, 0.0);
  EXPECT_EQ(centre.h, -e.b());
  const CGeoPoint3D axis = e.toGeodetic(CDecartPoint3D(0, 0, 7000000));
  EXPECT_EQ(axis.lat, HALF_PI);
  EXPECT_EQ(axis.lon, 0.0);
  EXPECT_NEAR(axis.h, 7000000 - e.b(), 1e-6);
  EXPECT_EQ(e.toGeodetic(CDecartPoint3D(0, 0, -7000000)).lat, -HALF_PI);
  EXPECT_EQ(e.toGeodetic(CDecartPoint3D(0, 5, 1)).lon, HALF_PI);
  EXPECT_EQ(e.toGeodetic(CDecartPoint3D(0, -5, 1)).lon, -HALF_PI);
  EXPECT_EQ(e.toGeodetic(CDecartPoint3D(UNDEFINED, 0, 0)).h, UNDEFINED);
}

// Both conversions against cct's +proj=cart on several ellipsoids of the table.
TEST(DatumTransform, CartesianAgainstCct) {
  REQUIRE_TOOL("cct");
  std::vector<Geo> pts;
  for (double lat : {-89.0, -60.0, -20.0, 0.0, 1.0, 45.0, 66.0, 80.0, 89.9})
    for (double lon : {-170.0, -10.0, 0.0, 90.0, 179.0})
      for (double h : {-100.0, 0.0, 5000.0, 100000.0}) pts.push_back({lon, lat, h});
  for (const char* name : {"WGS84", "krass", "clrk66", "sphere"}) {
    const CEllipsoid e(name);
    const QStringList ell = {QString::fromStdString("+a=" + geodref::num(e.a())),
                             QString::fromStdString("+es=" + geodref::num(e.es()))};
    const auto cart = geodref::run("cct", QStringList{"-d", "6", "+proj=cart"} + ell, lines(pts));
    ASSERT_EQ(cart.size(), pts.size());
    for (std::size_t i = 0; i < pts.size(); ++i) {
      const Geo& g = pts[i];
      const CDecartPoint3D c = e.toCartesian(CGeoPoint3D(g.lat * kDeg, g.lon * kDeg, g.h));
      EXPECT_LT(c.distance(CDecartPoint3D(cart[i][0], cart[i][1], cart[i][2])), 1e-5) << name << " " << g.lat;
      const CGeoPoint3D b = e.toGeodetic(CDecartPoint3D(cart[i][0], cart[i][1], cart[i][2]));
      // Bowring's method with one step from its fixed start is good to a few
      // millimetres (6 mm at most on these points).
      EXPECT_LT(std::fabs(b.lat - g.lat * kDeg) * e.a(), 1e-2) << name << " " << g.lat << " " << g.h;
      EXPECT_LT(std::fabs(GeoMath::wrapPi(b.lon - g.lon * kDeg)) * e.a() * std::cos(g.lat * kDeg), 1e-5) << name;
      EXPECT_NEAR(b.h, g.h, 1e-2) << name << " " << g.lat << " " << g.h;
    }
  }
}

namespace {

CDatumTransform sampleTransform(double dx = 23.93, double dy = -141.03, double dz = -79.98) {
  CDatumTransform t(dx, dy, dz, 0.1 * kArcSec, -0.35 * kArcSec, -0.79 * kArcSec, -2.2e-7);
  EXPECT_TRUE(t.setEllipsoids(CEllipsoid("PZ90"), CEllipsoid("krass")));
  return t;
}

QStringList helmertArgs(const CDatumTransform& t) {
  return {"-d", "9", "+proj=helmert", arg("x", t.dx), arg("y", t.dy), arg("z", t.dz),
          arg("rx", t.rx / kArcSec), arg("ry", t.ry / kArcSec), arg("rz", t.rz / kArcSec), arg("s", t.m * 1e6),
          "+convention=coordinate_frame"};
}

// What the first-order reverse leaves over: the rotation and scale applied to
// the translation.
double reverseBound(const CDatumTransform& t) {
  return 1.1 * (std::sqrt(t.rx * t.rx + t.ry * t.ry + t.rz * t.rz) + std::fabs(t.m)) *
             std::sqrt(t.dx * t.dx + t.dy * t.dy + t.dz * t.dz) + 1e-6;
}

const std::vector<CDecartPoint3D> kCartesian = {{2850611.8, 2195266.6, 5248910.4}, {6378137, 0, 0},
                                                {-1000000, -5000000, 3700000},     {0, 0, -6356752.3},
                                                {4000000, -4000000, 100}};

std::vector<std::string> cartLines() {
  std::vector<std::string> out;
  for (const auto& p : kCartesian)
    out.push_back(geodref::num(p.X) + " " + geodref::num(p.Y) + " " + geodref::num(p.Z) + " 0");
  return out;
}

}  // namespace

TEST(DatumTransform, HelmertAgainstCct) {
  REQUIRE_TOOL("cct");
  const CDatumTransform t = sampleTransform();
  const auto fwd = geodref::run("cct", helmertArgs(t), cartLines());
  ASSERT_EQ(fwd.size(), kCartesian.size());
  for (std::size_t i = 0; i < kCartesian.size(); ++i) {
    const CDecartPoint3D p = t.forward(kCartesian[i]);
    EXPECT_LT(p.distance(CDecartPoint3D(fwd[i][0], fwd[i][1], fwd[i][2])), 1e-6) << i;
  }
  // Without a translation the first-order reverse is PROJ's reverse exactly;
  // with one it differs by the rotation of the translation (below a millimetre).
  for (double shift : {0.0, 1.0}) {
    const CDatumTransform r = sampleTransform(23.93 * shift, -141.03 * shift, -79.98 * shift);
    QStringList inv = helmertArgs(r);
    inv.insert(3, "+inv");
    const auto rev = geodref::run("cct", inv, cartLines());
    ASSERT_EQ(rev.size(), kCartesian.size());
    for (std::size_t i = 0; i < kCartesian.size(); ++i) {
      const CDecartPoint3D p = r.backward(kCartesian[i]);
      EXPECT_LT(p.distance(CDecartPoint3D(rev[i][0], rev[i][1], rev[i][2])), reverseBound(r)) << i;
    }
  }
}

TEST(DatumTransform, BackwardUndoesForward) {
  const CDatumTransform t = sampleTransform();
  for (const auto& p : kCartesian) {
    const CDecartPoint3D back = t.backward(t.forward(p));
    EXPECT_LT(back.distance(p), reverseBound(t));
  }
}

TEST(DatumTransform, InvertAndEllipsoids) {
  CDatumTransform t = sampleTransform();
  EXPECT_EQ(t.scale, 1.0 - 2.2e-7);
  EXPECT_EQ(t.deltaA, 6378245.0 - 6378136.0);
  EXPECT_DOUBLE_EQ(t.avgA, (6378245.0 + 6378136.0) / 2);
  std::ostringstream os;
  os << t;
  EXPECT_EQ(os.str(), "from  PZ 1990 to  Krassovsky, 1942");
  ASSERT_TRUE(t.invert());
  EXPECT_EQ(t.dx, -23.93);
  EXPECT_EQ(t.scale, 1.0 + 2.2e-7);
  EXPECT_EQ(t.source.name(), " Krassovsky, 1942");
  EXPECT_EQ(t.deltaA, 6378136.0 - 6378245.0);
  ASSERT_TRUE(t.invert());
  const CDatumTransform s = sampleTransform();
  EXPECT_EQ(t.dx, s.dx);
  EXPECT_EQ(t.rz, s.rz);
  EXPECT_EQ(t.m, s.m);
  EXPECT_EQ(t.scale, s.scale);
  EXPECT_EQ(t.source.name(), s.source.name());
  EXPECT_EQ(t.target.name(), s.target.name());

  // Invalid ellipsoids are refused and the previous ones kept.
  EXPECT_FALSE(t.setEllipsoids(CEllipsoid(1.0, 2.0, "bad"), CEllipsoid("WGS84")));
  EXPECT_EQ(t.source.name(), " PZ 1990");
  EXPECT_EQ(t.deltaA, 6378245.0 - 6378136.0);
}

// The Molodensky form on the transformation's ellipsoids against the exact
// Helmert pipeline.
TEST(DatumTransform, MolodenskyAgainstCct) {
  REQUIRE_TOOL("cct");
  for (double size : {0.01, 1.0}) {
    const CDatumTransform t = sampleTransform(23.93 * size, -141.03 * size, -79.98 * size);
    QStringList args = {"-d", "12", "+proj=pipeline", "+step", "+proj=cart",
                        QString::fromStdString("+a=" + geodref::num(t.source.a())),
                        QString::fromStdString("+es=" + geodref::num(t.source.es()))};
    QStringList h = helmertArgs(t).mid(2);
    args << "+step" << h << "+step" << "+inv" << "+proj=cart"
         << QString::fromStdString("+a=" + geodref::num(t.target.a()))
         << QString::fromStdString("+es=" + geodref::num(t.target.es()));
    const auto ref = geodref::run("cct", args, lines(kPoints));
    ASSERT_EQ(ref.size(), kPoints.size());
    // The 109-metre change of the axis keeps even small shifts near 1e-8 degrees.
    const double tolDeg = size < 0.1 ? 1e-8 : 3e-7, tolH = size < 0.1 ? 1e-4 : 5e-3;
    for (std::size_t i = 0; i < kPoints.size(); ++i) {
      const Geo& g = kPoints[i];
      const CGeoPoint3D r = t.molodensky(CGeoPoint3D(g.lat * kDeg, g.lon * kDeg, g.h));
      EXPECT_NEAR(r.lon / kDeg, ref[i][0], tolDeg) << size << " " << g.lat;
      EXPECT_NEAR(r.lat / kDeg, ref[i][1], tolDeg) << size << " " << g.lat;
      EXPECT_NEAR(r.h, ref[i][2], tolH) << size << " " << g.lat;
    }
  }
}

TEST(DatumShift, NonFiniteInput) {
  DatumShift wgs(DatumWGS84);
  const DatumShift sk(DatumSK42);
  for (const GeoPoint& p : {GeoPoint(std::nan(""), 55, 0), GeoPoint(37, UNDEFINED, 0), GeoPoint(37, 55, -UNDEFINED)}) {
    for (const GeoPoint& q : {wgs.toDatum(p, sk), wgs.fromDatum(p, sk)}) {
      EXPECT_FALSE(q.lonLatValid);
      EXPECT_FALSE(q.altValid);
      EXPECT_EQ(q.Longitude, UNDEFINED);
      EXPECT_EQ(q.Latitude, UNDEFINED);
    }
  }
  const CDatumTransform t(1, 2, 3, 0, 0, 1e-6, 1e-7);
  EXPECT_FALSE(t.forward(CDecartPoint3D(std::nan(""), 0, 0)).isValid());
  EXPECT_FALSE(t.backward(CDecartPoint3D(0, UNDEFINED, 0)).isValid());
  EXPECT_EQ(t.molodensky(CGeoPoint3D(0.5, std::nan(""), 0)).lat, UNDEFINED);
}
