// The ellipsoid table, spheres made from ellipsoids, and the geodesics on
// them, checked against PROJ's ellipsoid list and cct and GeographicLib's
// GeodSolve.
#include "geomath/Ellipsoid.h"

#include "RefTool.h"
#include "tests/common/Angles.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QRegularExpression>

#include <cmath>
#include <map>
#include <sstream>

using GeoMath::CEllipsoid;
using GeoMath::CGeoPoint;
using GeoMath::CPolarVector;
using GeoMath::HALF_PI;
using GeoMath::PI;

namespace {
using wqtest::kDeg;
double es(double rf) { return (1.0 / rf) * (2.0 - 1.0 / rf); }
double angleGap(double a, double b) { return GeoMath::angleDifference(GeoMath::wrapTwoPi(a), GeoMath::wrapTwoPi(b)); }
}  // namespace

TEST(Ellipsoid, ByName) {
  const CEllipsoid krass("krass");
  EXPECT_EQ(krass.a(), 6378245.0);
  EXPECT_DOUBLE_EQ(krass.es(), es(298.3));
  EXPECT_EQ(krass.name(), " Krassovsky, 1942");
  EXPECT_TRUE(krass.isValid());

  const CEllipsoid sphere("sphere");
  EXPECT_EQ(sphere.es(), 0.0);
  EXPECT_TRUE(sphere.isSphere());
  EXPECT_EQ(sphere.b(), sphere.a());

  // Unknown and empty names give WGS 84 (the empty name matches row 0).
  for (const char* n : {"no such ellipsoid", "", "WGS", "WGS84"}) {
    const CEllipsoid e(n);
    EXPECT_EQ(e.a(), 6378137.0) << n;
    EXPECT_DOUBLE_EQ(e.es(), es(298.257223563)) << n;
    EXPECT_EQ(e.name(), " WGS 84") << n;
  }
  EXPECT_EQ(CEllipsoid().name(), " WGS 84");

  // Prefix match, first row wins.
  CEllipsoid e;
  EXPECT_TRUE(e.lookup("fschr60m"));
  EXPECT_EQ(e.a(), 6378155.0);
  EXPECT_TRUE(e.lookup("fschr60"));
  EXPECT_EQ(e.a(), 6378166.0);
  EXPECT_TRUE(e.lookup("delmbr"));  // "6376428." with a bare point
  EXPECT_EQ(e.a(), 6376428.0);
  EXPECT_FALSE(e.lookup("nothing"));
  EXPECT_EQ(e.a(), UNDEFINED);
  EXPECT_EQ(e.name(), "NOT SPECIFIED");
  EXPECT_FALSE(e.isValid());
  EXPECT_FALSE(e.lookup("WGS84 a=6378137.0 rf=298.257223563 WGS 84 and more"));  // longer than the row
}

TEST(Ellipsoid, FromValues) {
  const CEllipsoid bad(6378137.0, 1.0, "x");
  EXPECT_EQ(bad.a(), UNDEFINED);
  EXPECT_EQ(bad.es(), UNDEFINED);
  EXPECT_EQ(bad.name(), "NOT SPECIFIED");
  EXPECT_FALSE(bad.isValid());
  EXPECT_FALSE(CEllipsoid(-1.0, 0.0, "x").isValid());
  EXPECT_FALSE(CEllipsoid(std::nan(""), 0.0, "x").isValid());
  EXPECT_FALSE(CEllipsoid(6e6, std::nan(""), "x").isValid());

  const CEllipsoid e(6378137.0, 0.00669437999014, "mine");
  EXPECT_TRUE(e.isValid());
  EXPECT_NEAR(e.b(), 6356752.314245, 1e-5);
  EXPECT_NEAR(e.flattening(), 1.0 / 298.257223563, 1e-12);
  EXPECT_NEAR(e.ep2(), 0.00673949674228, 1e-12);
  EXPECT_NEAR(e.e(), std::sqrt(0.00669437999014), 1e-15);

  std::ostringstream os;
  os << CEllipsoid("WGS84");
  EXPECT_EQ(os.str().rfind("a=6.37814e+06 es=0.00669438  WGS 84", 0), 0u) << os.str();
}

TEST(Ellipsoid, MakeSphere) {
  CEllipsoid e("WGS84");
  const double b = e.b();
  e.makeSphere(3);
  EXPECT_DOUBLE_EQ(e.a(), (6378137.0 + b) / 2.0);
  EXPECT_EQ(e.es(), 0.0);
  EXPECT_EQ(e.b(), e.a());
  EXPECT_EQ(e.ep2(), 0.0);
  EXPECT_EQ(e.name(), "Sphere (from  WGS 84)");
  const double r = e.a();
  e.makeSphere(1);  // already a sphere: nothing changes
  EXPECT_EQ(e.a(), r);
  EXPECT_EQ(e.name(), "Sphere (from  WGS 84)");

  CEllipsoid k("krass");
  k.makeSphere(99);  // other modes keep a
  EXPECT_EQ(k.a(), 6378245.0);
  EXPECT_TRUE(k.isSphere());
}

// The table's rows against PROJ's own list of the same ellipsoids.
TEST(Ellipsoid, TableAgainstProjList) {
  REQUIRE_TOOL("proj");
  QProcess p;
  p.start("proj", {"-le"});
  ASSERT_TRUE(p.waitForFinished(30000));
  std::map<std::string, std::pair<double, double>> ref;  // id -> (a, b)
  for (const QString& line : QString::fromLatin1(p.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts)) {
    const QStringList t = line.split(QRegularExpression("\\s+"), Qt::SkipEmptyParts);
    if (t.size() < 3 || !t[1].startsWith("a=")) continue;
    const double a = t[1].mid(2).toDouble();
    double b = 0;
    if (t[2].startsWith("rf="))
      b = a * (1.0 - 1.0 / t[2].mid(3).toDouble());
    else if (t[2].startsWith("b="))
      b = t[2].mid(2).toDouble();
    else
      continue;
    ref[t[0].toStdString()] = {a, b};
  }
  int compared = 0;
  for (int i = 0; i < GeoMath::ellipsoidTableSize; ++i) {
    const std::string row = GeoMath::ellipsoidTable[i];
    const std::string id = row.substr(0, row.find(' '));
    const auto it = ref.find(id);
    if (it == ref.end()) continue;
    CEllipsoid e;
    ASSERT_TRUE(e.lookup(id + " ")) << id;  // the whole identifier, not a prefix of another
    EXPECT_EQ(e.a(), it->second.first) << id;
    // PROJ prints some inverse flattenings rounded (and PZ-90's as 298.25784):
    // a millimetre on the minor axis.
    EXPECT_NEAR(e.b(), it->second.second, 1e-3) << id;
    ++compared;
  }
  EXPECT_GE(compared, 40);
}

// The five sphere modes against cct's +R_A, +R_V, +R_a, +R_g and +R_h: the
// geocentric X of (0, 0, 0) is the radius.
TEST(Ellipsoid, SphereModesAgainstCct) {
  REQUIRE_TOOL("cct");
  const char* modes[] = {"+R_A", "+R_V", "+R_a", "+R_g", "+R_h"};
  for (const char* name : {"WGS84", "krass", "clrk66", "airy"}) {
    for (int mode = 1; mode <= 5; ++mode) {
      CEllipsoid e(name);
      // The row's own axes (PROJ rounds some of its inverse flattenings).
      const auto rows = geodref::run("cct",
                                     {"-d", "6", "+proj=cart", QString::fromStdString("+a=" + geodref::num(e.a())),
                                      QString::fromStdString("+es=" + geodref::num(e.es())), modes[mode - 1]},
                                     {"0 0 0 0"});
      ASSERT_EQ(rows.size(), 1u);
      e.makeSphere(mode);
      EXPECT_NEAR(e.a(), rows[0][0], 1e-6) << name << " " << modes[mode - 1];
    }
  }
}

TEST(Ellipsoid, SphericalEdgeCases) {
  const CEllipsoid e("WGS84");
  const double R = e.a();
  // From the north pole: azimuth 0, the arc length.
  const CPolarVector fromPole = e.geodesicInverse(CGeoPoint(HALF_PI, 0.0), CGeoPoint(0.5, 1.0));
  EXPECT_EQ(fromPole.azimuth(), 0.0);
  EXPECT_NEAR(fromPole.distance(), (HALF_PI - 0.5) * R, 1e-6);
  EXPECT_EQ(e.geodesicInverse(CGeoPoint(0.3, 0.4), CGeoPoint(0.3, 0.4)), CPolarVector(0.0, 0.0));
  EXPECT_EQ(e.geodesicInverseCosines(CGeoPoint(0.3, 0.4), CGeoPoint(0.3, 0.4)), CPolarVector(0.0, 0.0));

  // A point to the west: the two inverse forms agree, between pi and 2pi.
  const CGeoPoint p1(0.5, 0.2), west(0.6, -0.3);
  const double az1 = e.geodesicInverse(p1, west).azimuth();
  const double az2 = e.geodesicInverseCosines(p1, west).azimuth();
  EXPECT_GT(az1, PI);
  EXPECT_LT(az1, 2 * PI);
  EXPECT_NEAR(az1, az2, 1e-9);
  EXPECT_NEAR(e.sphericalAzimuth(p1, west), az2, 1e-12);
  EXPECT_NEAR(e.azimuth(p1, west), az2, 1e-12);
  EXPECT_NEAR(e.distance(p1, west), e.geodesicInverse(p1, west).distance(), 1e-6);

  // A quarter circle east along the equator.
  const CGeoPoint q = e.geodesicDirect(CGeoPoint(0, 0), CPolarVector(HALF_PI, HALF_PI * R));
  EXPECT_NEAR(q.lat(), 0.0, 1e-12);
  EXPECT_NEAR(q.lon(), HALF_PI, 1e-12);
  const CGeoPoint qa = e.geodesicDirectAtan(CGeoPoint(0, 0), CPolarVector(HALF_PI, HALF_PI * R));
  EXPECT_NEAR(qa.lat(), 0.0, 1e-12);
  EXPECT_NEAR(qa.lon(), HALF_PI, 1e-12);
  EXPECT_EQ(e.geodesicDirectAtan(CGeoPoint(0.1, 0.2), CPolarVector(1.0, 0.0)), CGeoPoint(0.1, 0.2));
  // Past the antimeridian the atan form wraps into (-pi, pi].
  const CGeoPoint w = e.geodesicDirectAtan(CGeoPoint(0, 3.0), CPolarVector(HALF_PI, 0.5 * R));
  EXPECT_NEAR(w.lon(), 3.5 - 2 * PI, 1e-12);
}

TEST(Ellipsoid, IntermediatePoint) {
  const CEllipsoid e("WGS84");
  const CGeoPoint m = e.intermediatePoint(CGeoPoint(0, 0), CGeoPoint(0, HALF_PI), 0.5);
  EXPECT_NEAR(m.lat(), 0.0, 1e-15);
  EXPECT_NEAR(m.lon(), PI / 4, 1e-15);
  EXPECT_EQ(e.intermediatePoint(CGeoPoint(0.2, 0.3), CGeoPoint(0.2, 0.3), 0.7), CGeoPoint(0.2, 0.3));
  // Antipodes: sin(delta) comes out at rounding level, not 0.
  for (const auto& ab : {std::make_pair(CGeoPoint(0, 0), CGeoPoint(0, PI)),
                         std::make_pair(CGeoPoint(0.3, 0.2), CGeoPoint(-0.3, 0.2 - PI)),
                         std::make_pair(CGeoPoint(HALF_PI, 0), CGeoPoint(-HALF_PI, 0))}) {
    const CGeoPoint r = e.intermediatePoint(ab.first, ab.second, 0.5);
    EXPECT_EQ(r.lat(), UNDEFINED);
    EXPECT_EQ(r.lon(), UNDEFINED);
  }
}

TEST(Ellipsoid, Intersection) {
  const CEllipsoid e("WGS84");
  // The equator and the meridian at 0.7: the crossing near the meridian's first point.
  const CGeoPoint c = e.intersection(CGeoPoint(0, 0.1), CGeoPoint(0, 0.4), CGeoPoint(0.3, 0.7), CGeoPoint(0.6, 0.7));
  EXPECT_NEAR(c.lat(), 0.0, 1e-12);
  EXPECT_NEAR(c.lon(), 0.7, 1e-12);
  // From the far side of the globe the other crossing is chosen.
  const CGeoPoint o =
      e.intersection(CGeoPoint(0, 0.1), CGeoPoint(0, 0.4), CGeoPoint(-0.3, 0.7 + PI), CGeoPoint(-0.6, 0.7 + PI));
  EXPECT_NEAR(o.lat(), 0.0, 1e-12);
  EXPECT_NEAR(GeoMath::angleDifference(o.lon(), 0.7 + PI), 0.0, 1e-12);
  // Two close points still fix the second circle.
  const CGeoPoint n =
      e.intersection(CGeoPoint(0, 0.1), CGeoPoint(0, 0.4), CGeoPoint(0.3, 0.7), CGeoPoint(0.3 + 1e-6, 0.7));
  EXPECT_NEAR(n.lon(), 0.7, 1e-9);
  // The same circle twice has no single crossing.
  const CGeoPoint u = e.intersection(CGeoPoint(0, 0.1), CGeoPoint(0, 0.4), CGeoPoint(0, 0.2), CGeoPoint(0, 0.5));
  EXPECT_EQ(u.lat(), UNDEFINED);
}

namespace {
struct Pair {
  double lat1, lon1, lat2, lon2;  // degrees
};
// Short, long, polar, antimeridian and equatorial lines; none near-antipodal.
const std::vector<Pair> kPairs = {
    {55.75, 37.6, 55.76, 37.62},   {55.75, 37.6, 48.85, 2.35},   {-33.9, 151.2, 51.5, -0.1},
    {0.0, 0.0, 0.0, 1.0},          {0.0, 0.0, 10.0, 0.0},        {89.0, 10.0, 88.0, -170.0},
    {-70.0, 179.5, -71.0, -179.5}, {10.0, 20.0, -15.0, 120.0},   {40.0, -74.0, 35.7, 139.7},
    {0.5, 0.0, -0.5, 170.0},       {60.0, 30.0, 60.0, 30.00001}, {-45.0, -60.0, 45.0, 100.0}};
}  // namespace

// Vincenty on WGS 84 against GeodSolve's exact solutions.
TEST(Ellipsoid, VincentyAgainstGeodSolve) {
  REQUIRE_TOOL("GeodSolve");
  const CEllipsoid e("WGS84");
  std::vector<std::string> lines;
  for (const Pair& p : kPairs)
    lines.push_back(geodref::num(p.lat1) + " " + geodref::num(p.lon1) + " " + geodref::num(p.lat2) + " " +
                    geodref::num(p.lon2));
  const auto inv = geodref::run("GeodSolve", {"-i", "-p", "12"}, lines);
  ASSERT_EQ(inv.size(), kPairs.size());
  std::vector<std::string> direct;
  for (std::size_t i = 0; i < kPairs.size(); ++i) {
    const Pair& p = kPairs[i];
    const CPolarVector v = e.vincentyInverse(CGeoPoint::fromDegrees(p.lat1, p.lon1), CGeoPoint::fromDegrees(p.lat2, p.lon2));
    EXPECT_NEAR(v.distance(), inv[i][2], 2e-3) << i;
    EXPECT_LT(angleGap(v.azimuth(), inv[i][0] * kDeg) * inv[i][2], 2e-3) << i;
    direct.push_back(geodref::num(p.lat1) + " " + geodref::num(p.lon1) + " " + geodref::num(inv[i][0]) + " " +
                     geodref::num(inv[i][2]));
  }
  // The direct problem along the reference azimuth and distance lands on point 2.
  for (std::size_t i = 0; i < kPairs.size(); ++i) {
    const Pair& p = kPairs[i];
    const CGeoPoint end =
        e.vincentyDirect(CGeoPoint::fromDegrees(p.lat1, p.lon1), CPolarVector(inv[i][0] * kDeg, inv[i][2]));
    const double dn = (end.lat() - p.lat2 * kDeg) * e.a();
    const double de = GeoMath::wrapPi(end.lon() - p.lon2 * kDeg) * e.a() * std::cos(p.lat2 * kDeg);
    EXPECT_LT(std::hypot(dn, de), 2e-3) << i;
  }
  EXPECT_EQ(e.vincentyInverse(CGeoPoint(0.1, 0.2), CGeoPoint(0.1, 0.2)), CPolarVector(0.0, 0.0));
  EXPECT_EQ(e.vincentyDirect(CGeoPoint(0.1, 0.2), CPolarVector(1.0, 0.0)), CGeoPoint(0.1, 0.2));
}

TEST(Ellipsoid, VincentyNearAntipodalEndsFinite) {
  const CEllipsoid e("WGS84");
  for (const Pair& p : std::vector<Pair>{{0.0, 0.0, 0.5, 179.7}, {0.0, 0.0, 0.0, 179.9}, {10.0, 0.0, -10.0, 179.99}}) {
    const CPolarVector v = e.vincentyInverse(CGeoPoint::fromDegrees(p.lat1, p.lon1), CGeoPoint::fromDegrees(p.lat2, p.lon2));
    EXPECT_TRUE(std::isfinite(v.distance()));
    EXPECT_TRUE(std::isfinite(v.azimuth()));
    EXPECT_GT(v.distance(), 19e6);
  }
}

// The spherical problems against GeodSolve on a sphere of the same radius.
TEST(Ellipsoid, SphericalAgainstGeodSolve) {
  REQUIRE_TOOL("GeodSolve");
  const CEllipsoid e("WGS84");
  std::vector<std::string> lines;
  for (const Pair& p : kPairs)
    lines.push_back(geodref::num(p.lat1) + " " + geodref::num(p.lon1) + " " + geodref::num(p.lat2) + " " +
                    geodref::num(p.lon2));
  const auto inv = geodref::run("GeodSolve", {"-i", "-e", "6378137", "0", "-p", "12"}, lines);
  ASSERT_EQ(inv.size(), kPairs.size());
  for (std::size_t i = 0; i < kPairs.size(); ++i) {
    const Pair& p = kPairs[i];
    const CGeoPoint a = CGeoPoint::fromDegrees(p.lat1, p.lon1), b = CGeoPoint::fromDegrees(p.lat2, p.lon2);
    const double s = inv[i][2], az = inv[i][0] * kDeg;
    EXPECT_NEAR(e.geodesicInverse(a, b).distance(), s, 1e-6 * std::max(1.0, s / 1e3)) << i;
    EXPECT_NEAR(e.sphericalDistance(a, b), s, 1e-6 * std::max(1.0, s / 1e3)) << i;
    EXPECT_LT(angleGap(e.geodesicInverse(a, b).azimuth(), az) * s, 1e-3) << i;
    EXPECT_LT(angleGap(e.geodesicInverseCosines(a, b).azimuth(), az) * s, 1e-3) << i;
    for (const CGeoPoint& end : {e.geodesicDirect(a, CPolarVector(az, s)), e.geodesicDirectAtan(a, CPolarVector(az, s))}) {
      const double dn = (end.lat() - b.lat()) * e.a();
      const double de = GeoMath::wrapPi(end.lon() - b.lon()) * e.a() * std::cos(b.lat());
      EXPECT_LT(std::hypot(dn, de), 1e-3) << i;
    }
  }
}
