// Geodesic problems, the local plane and the geocentric conversions on the
// fixed ellipsoid, checked against GeographicLib's command-line tools run on
// the same ellipsoid.
#include "geomath/Geodesic.h"

#include "geomath/Ellipsoid.h"
#include "geomath/GeoMath.h"
#include "RefTool.h"
#include "tests/common/Angles.h"
#include "tests/common/ModelEllipsoid.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cfenv>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace {

using wqtest::kDeg;
// Scales degree differences to metres in groundMetres and in the height-latitude check.
constexpr double kA = wqtest::kModelA;

// Metres between two (lat, lon) positions in degrees, for small differences.
double groundMetres(double lat1, double lon1, double lat2, double lon2) {
  // A flat approximation. The north offset comes from the latitude difference, and the east offset
  // is shrunk by cos(lat1). Both use the one radius, which is close enough for offsets checked
  // against millimetre bounds.
  const double dn = (lat2 - lat1) * kDeg * kA;
  const double de = (lon2 - lon1) * kDeg * kA * std::cos(lat1 * kDeg);
  return std::hypot(dn, de);
}

// Lets azimuths given in different conventions be compared, such as a back azimuth against a
// reference azimuth plus π.
double angleGap(double a, double b) { return GeoMath::angleDifference(GeoMath::wrapTwoPi(a), GeoMath::wrapTwoPi(b)); }

struct Origin {
  double lat, lon;  // degrees
};

// Origins spread over latitudes, both hemispheres and the antimeridian.
const std::vector<Origin> kOrigins = {{55.75, 37.6}, {0.0, 0.0}, {-33.9, 151.2}, {64.1, -21.9},
                                      {-77.8, 166.7}, {89.5, 10.0}, {12.3, 179.99}, {-0.001, -70.0}};
// Cardinal directions plus off-axis azimuths in every quadrant.
const std::vector<double> kAzimuthsDeg = {0.0, 33.0, 90.0, 151.0, 180.0, 241.5, 270.0, 333.3};
// Distances from half a metre to 10 km, the range the millimetre bounds below are meant for.
const std::vector<double> kDistances = {0.5, 12.0, 250.0, 1000.0, 4321.0, 10000.0};

// GeodSolve's direct problems on the model's ellipsoid: a row (lat2, lon2,
// azi2) per line "lat1 lon1 azi1 s12".
std::vector<std::vector<double>> geodSolveDirect(const std::vector<std::string>& lines) {
  // The model ellipsoid arguments make GeodSolve work on the same ellipsoid, and -p 12 asks for
  // enough decimals that the reference's rounding sits far below the bounds.
  QStringList args = wqtest::modelEllipsoidArgs();
  args << "-p" << "12";
  return geodref::run("GeodSolve", args, lines);
}

}  // namespace

// A zero offset must return the origin exactly. With frame rotation 0, an offset 1000 m along y
// raises the latitude by about 1000 / 6.37e6 ≈ 1.57e-4 rad and leaves the longitude as it was.
TEST(Geodesic, LocalPlaneEdgeCases) {
  const double lon0 = 0.6, lat0 = 0.9;
  double lon = 0, lat = 0;
  localToGeodetic(0.3, lon0, lat0, 0.0, 0.0, lon, lat);
  EXPECT_EQ(lon, lon0);
  EXPECT_EQ(lat, lat0);
  localToGeodetic(0.0, lon0, lat0, 0.0, 1000.0, lon, lat);
  EXPECT_NEAR(lon, lon0, 1e-15);
  EXPECT_NEAR(lat - lat0, 1.57e-4, 0.01e-4);

  double x = 1, y = 1;
  geodeticToLocal(0.2, lon0, lat0, lon0, lat0, x, y);
  EXPECT_EQ(x, 0.0);
  EXPECT_EQ(y, 0.0);

  // A rotated frame: the point 1 km along the frame's y axis lies at azimuth
  // 'rotation' and comes back on the y axis.
  localToGeodetic(0.5, lon0, lat0, 0.0, 1000.0, lon, lat);
  geodeticToLocal(0.5, lon0, lat0, lon, lat, x, y);
  EXPECT_NEAR(x, 0.0, 1e-6);
  EXPECT_NEAR(y, 1000.0, 1e-6);
}

// Every origin, azimuth and distance, 8 × 8 × 6 = 384 cases, with frame rotation 0.25. Going out
// to the geodetic position and back must land within 1 mm of the start.
TEST(Geodesic, LocalRoundTripWithinAMillimetre) {
  for (const Origin& o : kOrigins) {
    for (double az : kAzimuthsDeg) {
      for (double d : kDistances) {
        const double x = d * std::sin(az * kDeg), y = d * std::cos(az * kDeg);
        double lon = 0, lat = 0, bx = 0, by = 0;
        localToGeodetic(0.25, o.lon * kDeg, o.lat * kDeg, x, y, lon, lat);
        geodeticToLocal(0.25, o.lon * kDeg, o.lat * kDeg, lon, lat, bx, by);
        EXPECT_LT(std::hypot(bx - x, by - y), 1e-3) << o.lat << " " << o.lon << " az " << az << " d " << d;
      }
    }
  }
}

// Points carry the longitude in x and the latitude in y, in radians. A point paired with itself
// must give distance 0 and forward azimuth 0 exactly, also when the point has an altitude.
TEST(Geodesic, InverseEqualAndAntipodalPoints) {
  double faz = -1, baz = -1;
  for (const Point3d& p : {Point3d(0.6, 0.9, 0.0), Point3d(-0.620516, -0.791733, 0.0), Point3d(-1.62254, -0.169641, 5.0),
                           Point3d(3.1, 1.5, 0.0), Point3d(0.0, 0.0, 0.0)}) {
    EXPECT_EQ(geodesicInverse(p, p, &faz, &baz), 0.0) << p.x << " " << p.y;
    EXPECT_EQ(faz, 0.0) << p.x << " " << p.y;
    double x = 1, y = 1;
    geodeticToLocal(0.4, p.x, p.y, p.x, p.y, x, y);
    EXPECT_EQ(std::hypot(x, y), 0.0);
  }
  // Pairs 1e-6 rad short of antipodal, where an inverse solution can fail to converge, only need
  // to give finite distance and azimuths.
  for (double lat : {0.0, 0.3, -1.2}) {
    const Point3d a(0.1, lat, 0), b(0.1 + GeoMath::PI - 1e-6, -lat, 0);
    const double d = geodesicInverse(a, b, &faz, &baz);
    EXPECT_TRUE(std::isfinite(d));
    EXPECT_TRUE(std::isfinite(faz));
    EXPECT_TRUE(std::isfinite(baz));
  }
}

TEST(Geodesic, DirectAgainstGeodSolve) {
  REQUIRE_TOOL("GeodSolve");
  std::vector<std::string> lines;
  struct Case {
    double lat, lon, az, s;
    Point3d end;
    double back;
  };
  std::vector<Case> cases;
  for (const Origin& o : kOrigins)
    for (double az : kAzimuthsDeg)
      for (double s : kDistances) {
        Case c{o.lat, o.lon, az, s, {}, 0};
        // All 384 direct problems start at altitude 7, which must come through unchanged, and they
        // go to GeodSolve as one batch.
        geodesicDirect(Point3d(o.lon * kDeg, o.lat * kDeg, 7.0), s, az * kDeg, c.end, &c.back);
        EXPECT_EQ(c.end.z, 7.0);
        cases.push_back(c);
        lines.push_back(geodref::num(o.lat) + " " + geodref::num(o.lon) + " " + geodref::num(az) + " " +
                        geodref::num(s));
      }
  const auto rows = geodSolveDirect(lines);
  ASSERT_EQ(rows.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    // Our longitude is wrapped first. The two steps after it move the reference by a full turn
    // when the two values sit on opposite sides of ±180°, such as 179.9999 against -179.9999.
    const double lat = c.end.y / kDeg, lon = GeoMath::wrapPi(c.end.x) / kDeg;
    double refLon = rows[i][1];
    if (refLon - lon > 180) refLon -= 360;
    if (lon - refLon > 180) refLon += 360;
    EXPECT_LT(groundMetres(rows[i][0], refLon, lat, lon), 1e-3)
        << "from " << c.lat << " " << c.lon << " az " << c.az << " s " << c.s;
    // The back azimuth points from the end back to the start.
    if (std::fabs(c.lat) < 89) {
      // Skipped within a degree of the poles, where azimuths swing fast with position. GeodSolve's
      // azi2 is the heading at the end point, so adding π turns it into the direction back to the
      // start.
      EXPECT_LT(angleGap(c.back, rows[i][2] * kDeg + GeoMath::PI), 1e-7)
          << "from " << c.lat << " " << c.lon << " az " << c.az << " s " << c.s;
    }
  }
}

// Next to the antimeridian (and from longitudes given past it) every
// longitude handed out lies in [-pi, pi] and is GeodSolve's own, unshifted.
TEST(Geodesic, LongitudesStayWithinTheAntimeridian) {
  REQUIRE_TOOL("GeodSolve");
  struct Case {
    double lat, lon, x, y;  // origin in degrees, local offset in metres
  };
  // Origins on ±180°, origins given past it (181 and -540.5), offsets that cross it and a zero
  // offset.
  const std::vector<Case> cases = {{-16.9, 179.995, 1500, 200},   {-16.9, 179.995, -1500, 200},
                                   {78.0, 179.9999, 800, -300},   {65.2, -179.997, -900, 50},
                                   {0.0, 180.0, 10, 10},          {-45.0, -180.0, -10, -10},
                                   {12.0, 181.0, 0, 2000},        {12.0, -540.5, 3000, 0},
                                   {-89.9, 179.99, 2500, 2500},   {30.0, 179.9, 0, 0}};
  std::vector<std::string> lines;
  std::vector<Point3d> ours;
  for (const Case& c : cases) {
    double lon = 0, lat = 0;
    // With rotation 0 the offset (x, y) has azimuth atan2(x, y) and distance hypot(x, y). The
    // direct solution must reproduce the same longitude bit for bit.
    localToGeodetic(0.0, c.lon * kDeg, c.lat * kDeg, c.x, c.y, lon, lat);
    ours.push_back(Point3d(lon, lat, 0));
    Point3d end;
    geodesicDirect(Point3d(c.lon * kDeg, c.lat * kDeg, 0), std::hypot(c.x, c.y), std::atan2(c.x, c.y), end);
    EXPECT_EQ(end.x, lon);
    lines.push_back(geodref::num(c.lat) + " " + geodref::num(c.lon) + " " +
                    geodref::num(std::atan2(c.x, c.y) / kDeg) + " " + geodref::num(std::hypot(c.x, c.y)));
  }
  const auto rows = geodSolveDirect(lines);
  ASSERT_EQ(rows.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(testing::Message() << c.lat << " " << c.lon << " local " << c.x << " " << c.y);
    const double lon = ours[i].x / kDeg, lat = ours[i].y / kDeg;
    EXPECT_GE(ours[i].x, -GeoMath::PI);
    EXPECT_LE(ours[i].x, GeoMath::PI);
    double refLon = rows[i][1];
    // Both ends of the range name the antimeridian.
    if (std::fabs(std::fabs(refLon) - 180.0) < 1e-9 && std::fabs(std::fabs(lon) - 180.0) < 1e-9) refLon = lon;
    EXPECT_LT(groundMetres(rows[i][0], refLon, lat, lon), 1e-3) << lon << " against " << refLon;
  }
}

TEST(Geodesic, InverseAgainstGeodSolve) {
  REQUIRE_TOOL("GeodSolve");
  struct Case {
    double lat1, lon1, lat2, lon2;
    double s, faz, baz;
  };
  std::vector<Case> cases;
  std::vector<std::string> lines;
  for (const Origin& o : kOrigins)
    for (double az : kAzimuthsDeg)
      for (double d : kDistances) {
        // Targets from the reference's own direct problem would tie the two
        // tests together; plain offsets in degrees do as well.
        const double lat2 = std::max(-89.9, std::min(89.9, o.lat + d / 111000.0 * std::cos(az * kDeg)));
        // The divisor is at least 0.05, so the longitude offset stays bounded next to the pole
        // origin. 111000 m per degree only places the target roughly, which is enough because the
        // reference solves the very same pair.
        const double lon2 = o.lon + d / 111000.0 * std::sin(az * kDeg) / std::max(0.05, std::cos(o.lat * kDeg));
        Case c{o.lat, o.lon, lat2, lon2, 0, 0, 0};
        c.s = geodesicInverse(Point3d(o.lon * kDeg, o.lat * kDeg, 0), Point3d(lon2 * kDeg, lat2 * kDeg, 0), &c.faz,
                              &c.baz);
        cases.push_back(c);
        lines.push_back(geodref::num(o.lat) + " " + geodref::num(o.lon) + " " + geodref::num(lat2) + " " +
                        geodref::num(lon2));
      }
  QStringList args = wqtest::modelEllipsoidArgs();
  args << "-i" << "-p" << "12";
  const auto rows = geodref::run("GeodSolve", args, lines);
  ASSERT_EQ(rows.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    // Rows of GeodSolve -i read azi1, azi2, s12.
    const double s = rows[i][2];
    EXPECT_NEAR(c.s, s, 1e-3) << c.lat1 << " " << c.lon1 << " -> " << c.lat2 << " " << c.lon2;
    // An azimuth error e moves the far end by e*s; 0.1 mm of it at most.
    if (s > 1e-3 && std::fabs(c.lat1) < 89) {
      EXPECT_LT(angleGap(c.faz, rows[i][0] * kDeg) * s, 1e-4) << c.lat1 << " " << c.lon1 << " -> " << c.lat2;
      EXPECT_LT(angleGap(c.baz, rows[i][1] * kDeg + GeoMath::PI) * s, 1e-4) << c.lat1 << " " << c.lon1;
    }
  }
}

// Nearly antipodal pairs, where Vincenty's longitude iteration may circle
// without end: the fixed ellipsoid's inverse problem and Vincenty's on WGS 84
// agree with GeodSolve on the same ellipsoid.
TEST(Geodesic, NearlyAntipodalAgainstGeodSolve) {
  REQUIRE_TOOL("GeodSolve");
  struct Pair {
    double lat1, lon1, lat2, lon2;  // degrees
  };
  const std::vector<Pair> pairs = {
      {-6.4696, 170.8006, 6.4337, -9.2830}, {6.095938, 138.835713, -6.167321, -40.423921},
      {0.0, 0.0, 0.0, 180.0},               {0.0, 0.0, 0.5, 179.7},
      {0.0, 0.0, 0.0, 179.9},               {10.0, 0.0, -10.0, 179.99},
      {30.0, 20.0, -30.0, -160.2},          {-45.0, 45.0, 45.2, -134.9},
      {1e-3, -70.0, -1e-3, 109.5},          {89.9, 10.0, -89.9, -170.0},
      {-0.3, 179.9, 0.31, -0.15},           {52.0, -1.0, -51.9, 179.05}};
  struct Ellipsoid {
    const char* name;
    QStringList args;
    std::function<void(const Pair&, double& s, double& azimuth)> solve;
  };
  // WGS84 for the Vincenty path. GeodSolve gets no ellipsoid arguments for that row, so it uses
  // its WGS 84 default.
  const GeoMath::CEllipsoid wgs("WGS84");
  const std::vector<Ellipsoid> ellipsoids = {
      {"fixed", wqtest::modelEllipsoidArgs(),
       [](const Pair& p, double& s, double& azimuth) {
         s = geodesicInverse(Point3d(p.lon1 * kDeg, p.lat1 * kDeg, 0), Point3d(p.lon2 * kDeg, p.lat2 * kDeg, 0),
                             &azimuth);
       }},
      {"WGS 84", {},
       [&wgs](const Pair& p, double& s, double& azimuth) {
         const GeoMath::CPolarVector v = wgs.vincentyInverse(GeoMath::CGeoPoint::fromDegrees(p.lat1, p.lon1),
                                                             GeoMath::CGeoPoint::fromDegrees(p.lat2, p.lon2));
         s = v.distance();
         azimuth = v.azimuth();
       }}};
  std::vector<std::string> lines;
  for (const Pair& p : pairs)
    lines.push_back(geodref::num(p.lat1) + " " + geodref::num(p.lon1) + " " + geodref::num(p.lat2) + " " +
                    geodref::num(p.lon2));
  for (const Ellipsoid& e : ellipsoids) {
    QStringList args = e.args;
    // Full rows: lat1 lon1 azi1 lat2 lon2 azi2 s12 a12 m12 ...
    args << "-i" << "-f" << "-p" << "12";
    const auto rows = geodref::run("GeodSolve", args, lines);
    ASSERT_EQ(rows.size(), pairs.size()) << e.name;
    for (std::size_t i = 0; i < pairs.size(); ++i) {
      const Pair& p = pairs[i];
      SCOPED_TRACE(testing::Message() << e.name << ": " << p.lat1 << " " << p.lon1 << " -> " << p.lat2 << " "
                                      << p.lon2);
      // At least nine fields are needed so that the reduced length m12, at index 8, exists.
      ASSERT_GE(rows[i].size(), 9u);
      double s = 0, azimuth = 0;
      e.solve(p, s, azimuth);
      EXPECT_NEAR(s, rows[i][6], 1e-3);
      // An azimuth error moves the far end by itself times the reduced
      // length (none between exact antipodes, where every azimuth leads).
      EXPECT_LT(angleGap(azimuth, rows[i][2] * kDeg) * std::fabs(rows[i][8]), 1e-3);
    }
  }
}

// For each origin off the poles, GeodesicProj -r with centre -z maps the planar grid to lat/lon
// rows. Our forward and inverse maps must match those to 1 mm.
TEST(Geodesic, LocalPlaneAgainstGeodesicProj) {
  REQUIRE_TOOL("GeodesicProj");
  for (const Origin& o : kOrigins) {
    if (std::fabs(o.lat) > 89) continue;  // the pole origin is covered by the round trip
    QStringList args = wqtest::modelEllipsoidArgs();
    // 17 significant digits carry the origin's double to the tool without loss.
    args << "-z" << QString::number(o.lat, 'g', 17) << QString::number(o.lon, 'g', 17) << "-p" << "12";
    // Forward: geodetic -> local, on points placed by the reference's reverse.
    std::vector<std::string> xy;
    std::vector<std::pair<double, double>> plane;
    for (double az : kAzimuthsDeg)
      for (double d : kDistances) {
        plane.emplace_back(d * std::sin(az * kDeg), d * std::cos(az * kDeg));
        xy.push_back(geodref::num(plane.back().first) + " " + geodref::num(plane.back().second));
      }
    QStringList rargs = args;
    rargs << "-r";
    const auto geo = geodref::run("GeodesicProj", rargs, xy);
    ASSERT_EQ(geo.size(), plane.size());
    for (std::size_t i = 0; i < plane.size(); ++i) {
      double lon = 0, lat = 0, x = 0, y = 0;
      localToGeodetic(0.0, o.lon * kDeg, o.lat * kDeg, plane[i].first, plane[i].second, lon, lat);
      EXPECT_LT(groundMetres(geo[i][0], geo[i][1], lat / kDeg, GeoMath::wrapPi(lon) / kDeg), 1e-3)
          << "origin " << o.lat << " " << o.lon << " x " << plane[i].first << " y " << plane[i].second;
      // The reference rows are lat, lon, so the indices swap into our lon, lat order.
      geodeticToLocal(0.0, o.lon * kDeg, o.lat * kDeg, geo[i][1] * kDeg, geo[i][0] * kDeg, x, y);
      EXPECT_LT(std::hypot(x - plane[i].first, y - plane[i].second), 1e-3)
          << "origin " << o.lat << " " << o.lon << " x " << plane[i].first << " y " << plane[i].second;
    }
  }
}

TEST(Geodesic, GeocentricEdgeCases) {
  double lat = 0, alt = 0, rsl = 0;
  // At geocentric latitude π/2 and radius 6400000, the latitude stays π/2 and rsl is the ellipsoid
  // radius there, 6356753.409217331. The remaining 43246.590782669 m is the altitude, all compared
  // exactly.
  geocentricToGeodetic(GeoMath::HALF_PI, 6400000.0, lat, alt, rsl);
  EXPECT_EQ(lat, GeoMath::HALF_PI);
  EXPECT_EQ(rsl, 6356753.409217331);
  EXPECT_EQ(alt, 6400000.0 - 6356753.409217331);

  // Round trip through Cartesian coordinates: longitude within 1e-12, latitude within 1e-8 rad and
  // height within a millimetre.
  const Point3d back = cartesianToGeodetic(geodeticToCartesian(Point3d(0.6, 0.9, 100.0)));
  EXPECT_NEAR(back.x, 0.6, 1e-12);
  EXPECT_NEAR(back.y, 0.9, 1e-8);
  EXPECT_NEAR(back.z, 100.0, 1e-3);

  // A domain error that earlier code left behind is not this conversion's.
  double lat1 = 0, alt1 = 0, rsl1 = 0;
  geocentricToGeodetic(0.7, 6371000.0, lat1, alt1, rsl1);
  // Between the two identical calls FE_INVALID is raised and errno is set. Matching nonzero
  // results show that flags present on entry do not change the result.
  std::feraiseexcept(FE_INVALID);
  errno = EDOM;
  double lat2 = 0, alt2 = 0, rsl2 = 0;
  geocentricToGeodetic(0.7, 6371000.0, lat2, alt2, rsl2);
  EXPECT_EQ(alt2, alt1);
  EXPECT_EQ(rsl2, rsl1);
  EXPECT_NE(alt2, 0.0);
  EXPECT_TRUE(std::fetestexcept(FE_INVALID));  // and stays the caller's
  // Clears the flags so that later tests in this process start with none raised.
  std::feclearexcept(FE_ALL_EXCEPT);
}

TEST(Geodesic, GeocentricAgainstCartConvert) {
  REQUIRE_TOOL("CartConvert");
  struct Case {
    double lat, lon, h;
  };
  std::vector<Case> cases;
  std::vector<std::string> lines;
  // 10 latitudes × 5 longitudes × 3 heights gives 150 points. Each is checked both ways: our
  // forward result against the tool's XYZ, and our inverse of the tool's XYZ against the input.
  for (double lat : {-89.9, -60.0, -33.3, -0.5, 0.0, 12.0, 45.0, 55.75, 71.2, 89.99})
    for (double lon : {-179.0, -45.0, 0.0, 37.6, 120.0})
      for (double h : {-30.0, 0.0, 100.0}) {
        cases.push_back({lat, lon, h});
        lines.push_back(geodref::num(lat) + " " + geodref::num(lon) + " " + geodref::num(h));
      }
  QStringList args = wqtest::modelEllipsoidArgs();
  args << "-p" << "12";
  const auto xyz = geodref::run("CartConvert", args, lines);
  ASSERT_EQ(xyz.size(), cases.size());
  std::vector<std::string> back;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const Point3d p = geodeticToCartesian(Point3d(c.lon * kDeg, c.lat * kDeg, c.h));
    EXPECT_LT(std::hypot(p.x - xyz[i][0], p.y - xyz[i][1], p.z - xyz[i][2]), 1e-3)
        << c.lat << " " << c.lon << " " << c.h;
    const Point3d g = cartesianToGeodetic(Point3d(xyz[i][0], xyz[i][1], xyz[i][2]));
    EXPECT_LT(groundMetres(c.lat, c.lon, g.y / kDeg, GeoMath::wrapPi(g.x) / kDeg), 1e-3)
        << c.lat << " " << c.lon << " " << c.h;
    EXPECT_NEAR(g.z, c.h, 1e-3) << c.lat << " " << c.lon << " " << c.h;
  }
}

// The meridian radius of the geocentric conversion: a wrong one shows as a
// latitude error that grows with the height (0.27 m at 1 km).
TEST(Geodesic, GeodeticLatitudeAtHeightAgainstCartConvert) {
  REQUIRE_TOOL("CartConvert");
  std::vector<std::string> lines;
  std::vector<Point3d> xyz;
  for (double lat : {10.0, 30.0, 45.0, 60.0, 80.0})
    for (double h : {1000.0, 5000.0}) {
      // The longitude is fixed at 20, since only the latitude error at height is under test.
      lines.push_back(geodref::num(lat) + " 20 " + geodref::num(h));
    }
  QStringList args = wqtest::modelEllipsoidArgs();
  args << "-p" << "12";
  const auto cart = geodref::run("CartConvert", args, lines);
  ASSERT_EQ(cart.size(), lines.size());
  QStringList rargs = args;
  rargs << "-r";
  std::vector<std::string> cl;
  // Feeds CartConvert's own Cartesian output to CartConvert -r, so both sides start from the same
  // points.
  for (const auto& r : cart) cl.push_back(geodref::num(r[0]) + " " + geodref::num(r[1]) + " " + geodref::num(r[2]));
  const auto geo = geodref::run("CartConvert", rargs, cl);
  ASSERT_EQ(geo.size(), cart.size());
  for (std::size_t i = 0; i < cart.size(); ++i) {
    const Point3d g = cartesianToGeodetic(Point3d(cart[i][0], cart[i][1], cart[i][2]));
    // The latitude difference is turned into metres with the radius before the 2 mm bound is
    // applied.
    EXPECT_LT(std::fabs(g.y / kDeg - geo[i][0]) * kDeg * kA, 2e-3) << lines[i];
    EXPECT_NEAR(g.z, geo[i][2], 2e-3) << lines[i];
  }
}

TEST(Geodesic, NonFiniteInputGivesUndefined) {
  // Both infinities and NaN go into each coordinate slot in turn. Every function must then return
  // UNDEFINED in the outputs checked, and angleToTimeSeconds returns 0.
  const double bad[] = {UNDEFINED, -UNDEFINED, std::nan("")};
  for (double b : bad) {
    Point3d end;
    double back = 0;
    geodesicDirect(Point3d(b, 0.5, 1), 100, 0.1, end, &back);
    EXPECT_EQ(end.x, UNDEFINED);
    EXPECT_EQ(end.y, UNDEFINED);
    EXPECT_EQ(back, UNDEFINED);
    geodesicDirect(Point3d(0.1, 0.5, 1), b, 0.1, end);
    EXPECT_EQ(end.y, UNDEFINED);
    double faz = 0;
    EXPECT_EQ(geodesicInverse(Point3d(0, 0, 0), Point3d(b, 0, 0), &faz), UNDEFINED);
    EXPECT_EQ(faz, UNDEFINED);
    double x = 0, y = 0, lon = 0, lat = 0;
    geodeticToLocal(0, 0.1, 0.2, b, 0.2, x, y);
    EXPECT_EQ(x, UNDEFINED);
    EXPECT_EQ(y, UNDEFINED);
    localToGeodetic(0, 0.1, 0.2, 5.0, b, lon, lat);
    EXPECT_EQ(lon, UNDEFINED);
    EXPECT_EQ(lat, UNDEFINED);
    const Point3d c = geodeticToCartesian(Point3d(0.1, b, 0));
    EXPECT_EQ(c.x, UNDEFINED);
    const Point3d g = cartesianToGeodetic(Point3d(1e6, 2e6, b));
    EXPECT_EQ(g.z, UNDEFINED);
    double rsl = 0, gc = 0;
    geodeticToGeocentric(b, 0, rsl, gc);
    EXPECT_EQ(gc, UNDEFINED);
    EXPECT_EQ(angleToTimeSeconds(b), 0);
    EXPECT_EQ(polarToCartesian(Point3d(0.1, 0.2, b)).z, UNDEFINED);
    EXPECT_EQ(cartesianToPolar(Point3d(b, 1, 1)).x, UNDEFINED);
  }
}

TEST(Geodesic, SmallFunctions) {
  // A quarter turn gives 21600 s, six hours, so a full turn maps to 86400 s, one day.
  EXPECT_EQ(angleToTimeSeconds(GeoMath::HALF_PI), 21600);
  EXPECT_EQ(angleToTimeSeconds(-GeoMath::HALF_PI), -21600);
  EXPECT_EQ(angleToTimeSeconds(1e10), 0);  // beyond an int
  // sin U1 * sin U2 of the reduced latitudes.
  const double r = 0.996647186;
  // The expected value is built from tan U = r tan φ for each of the two latitudes.
  const double u1 = std::atan(r * std::tan(0.4)), u2 = std::atan(r * std::tan(-0.9));
  EXPECT_NEAR(reducedLatitudeSines(Point3d(0, 0.4, 0), Point3d(1, -0.9, 0)), std::sin(u1) * std::sin(u2), 1e-15);
  // polar and Cartesian forms are inverse to each other.
  const Point3d pol(0.3, -0.4, 6.4e6);
  const Point3d back = cartesianToPolar(polarToCartesian(pol));
  EXPECT_NEAR(back.x, pol.x, 1e-15);
  EXPECT_NEAR(back.y, pol.y, 1e-15);
  // The radius is held to 1e-8 m and the angles to 1e-15 rad.
  EXPECT_NEAR(back.z, pol.z, 1e-8);
}
