// GeoMath value types, angle helpers and plane tests.
#include "geomath/GeoMath.h"
#include "geomath/GeoPoint3D.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>

using namespace GeoMath;

// wrapPi keeps both PI and -PI as they are, so its range is closed at both ends, while wrapTwoPi
// maps into [0, 2π) and turns 2π into 0; angleDifference takes the short way round, so 0.1 and 2π
// - 0.1 are 0.2 apart, not 2π - 0.2.
TEST(GeoMathAngles, Wrapping) {
  EXPECT_EQ(wrapPi(PI), PI);
  EXPECT_EQ(wrapPi(-PI), -PI);
  EXPECT_DOUBLE_EQ(wrapPi(1.5 * PI), -0.5 * PI);
  EXPECT_DOUBLE_EQ(wrapPi(-1.5 * PI), 0.5 * PI);
  // 7π + 0.25 is three and a half turns plus 0.25, which lands at -π + 0.25; the tolerance absorbs
  // the rounding of the multiple of PI.
  EXPECT_NEAR(wrapPi(7 * PI + 0.25), -PI + 0.25, 1e-12);
  EXPECT_DOUBLE_EQ(wrapTwoPi(-0.5 * PI), 1.5 * PI);
  EXPECT_NEAR(wrapTwoPi(4 * PI + 1), 1.0, 1e-12);
  EXPECT_NEAR(wrapTwoPi(-5 * PI), PI, 1e-12);
  EXPECT_EQ(wrapTwoPi(0.0), 0.0);
  EXPECT_EQ(wrapTwoPi(2 * PI), 0.0);
  EXPECT_NEAR(angleDifference(0.1, 2 * PI - 0.1), 0.2, 1e-14);
  EXPECT_DOUBLE_EQ(angleDifference(-1.0, 1.0), 2.0);
  // Exact equality pins the conversion to this literal factor, so computing the factor another way
  // could change the last bit and fail these checks.
  EXPECT_EQ(degToRad(180.0), 180.0 * 0.0174532925199433);
  EXPECT_EQ(radToDeg(1.0), 57.29577951308232);
}

// The split helpers take radians and return the sign apart from the absolute parts, so -55.5°
// gives sign -1, 55 degrees and 30 minutes.
TEST(GeoMathAngles, Splitting) {
  int sign, deg, min;
  double m, s;
  splitDm(degToRad(-55.5), sign, deg, m);
  EXPECT_EQ(sign, -1);
  EXPECT_EQ(deg, 55);
  EXPECT_NEAR(m, 30.0, 1e-9);
  splitDms(degToRad(37.0 + 37.0 / 60 + 21.5 / 3600), sign, deg, min, s);
  EXPECT_EQ(sign, 1);
  EXPECT_EQ(deg, 37);
  EXPECT_EQ(min, 37);
  EXPECT_NEAR(s, 21.5, 1e-7);
  // Just below a whole degree the parts stay below 60.
  splitDms(degToRad(10.0 - 1e-13), sign, deg, min, s);
  // 1e-13 degrees is 3.6e-10 seconds, so the seconds come out near 59.99999999964 instead of
  // rolling over into 10° 0' 0".
  EXPECT_EQ(deg, 9);
  EXPECT_EQ(min, 59);
  EXPECT_LT(s, 60.0);

  // Rounding 59.7 seconds to 60 carries into the minutes and the degrees, giving 11° 0' 0"; 59.4
  // seconds rounds down, so the longitude keeps 20° 59' 59" with sign -1.
  CGeoPoint p(degToRad(10.0 + 59.0 / 60 + 59.7 / 3600), degToRad(-(20.0 + 59.0 / 60 + 59.4 / 3600)));
  int si;
  p.latitudeDmsRounded(sign, deg, min, si);
  EXPECT_EQ(sign, 1);
  EXPECT_EQ(deg, 11);
  EXPECT_EQ(min, 0);
  EXPECT_EQ(si, 0);
  p.longitudeDmsRounded(sign, deg, min, si);
  EXPECT_EQ(sign, -1);
  EXPECT_EQ(deg, 20);
  EXPECT_EQ(min, 59);
  EXPECT_EQ(si, 59);
  // latitudeDm does not round: the minutes are 59 + 59.7 / 60 = 59.995.
  p.latitudeDm(sign, deg, m);
  EXPECT_EQ(deg, 10);
  EXPECT_NEAR(m, 59.995, 1e-9);
  p.longitudeDms(sign, deg, min, s);
  EXPECT_NEAR(s, 59.4, 1e-7);

  // Values without integer parts do not reach the integer conversions.
  for (double bad : {UNDEFINED, -UNDEFINED, std::nan(""), 1e300}) {
    // For each of these inputs the integer outputs are set to 0 and the fractional output to
    // UNDEFINED.
    splitDm(bad, sign, deg, m);
    EXPECT_EQ(deg, 0);
    EXPECT_EQ(m, UNDEFINED);
    splitDms(bad, sign, deg, min, s);
    EXPECT_EQ(min, 0);
    EXPECT_EQ(s, UNDEFINED);
    CGeoPoint(bad, bad).latitudeDmsRounded(sign, deg, min, si);
    EXPECT_EQ(si, 0);
  }

  // 10° 30' 36" is 10 + 0.5 + 0.01 = 10.51°, and 30.6' is 0.51°; the out-parameter form must match
  // the returning form.
  EXPECT_DOUBLE_EQ(dmsToRadians(-1, 10.0, 30.0, 36.0), -degToRad(10.51));
  double r;
  dmsToRadians(-1, 10, 30, 36.0, r);
  EXPECT_DOUBLE_EQ(r, -degToRad(10.51));
  dmToRadians(1, 10, 30.6, r);
  EXPECT_DOUBLE_EQ(r, degToRad(10.51));
}

// Each rejected value sets only the latitude to UNDEFINED and leaves the longitude as it was: 90°
// 1', 91°, 61 minutes and a NaN degree count are all rejected.
TEST(GeoMathPoint, SettersFromDms) {
  CGeoPoint p(0.1, 0.2);
  p.setLatitude(1, 90.0, 0.0, 0.0);
  EXPECT_EQ(p.lat(), 90 * 0.0174532925199433);
  p.setLatitude(1, 90.0, 1.0, 0.0);
  EXPECT_EQ(p.lat(), UNDEFINED);
  EXPECT_EQ(p.lon(), 0.2);
  p.setLatitude(1, 91.0, 0.0, 0.0);
  EXPECT_EQ(p.lat(), UNDEFINED);
  p.setLatitude(-1, 45.0, 61.0, 0.0);
  EXPECT_EQ(p.lat(), UNDEFINED);
  p.setLatitude(-1, 45.0, 30.0, 0.0);
  EXPECT_DOUBLE_EQ(p.lat(), -45.5 * 0.0174532925199433);
  p.setLatitude(1, std::nan(""), 0.0, 0.0);
  EXPECT_EQ(p.lat(), UNDEFINED);

  // 180° 0' 30" is past the limit, but exactly 180° is accepted; only |lon| = π is checked,
  // because the sign of the stored value is not fixed here.
  p.setLongitude(1, 180.0, 0.0, 30.0);
  EXPECT_EQ(p.lon(), UNDEFINED);
  p.setLongitude(-1, 179.0, 0.0, 0.0);
  EXPECT_DOUBLE_EQ(p.lon(), -179 * 0.0174532925199433);
  p.setLongitude(1, 180.0, 0.0, 0.0);
  EXPECT_NEAR(std::fabs(p.lon()), PI, 1e-12);

  // setLongitudeDegrees wraps, so 190° comes back as -170°.
  p.setLongitudeDegrees(190.0);
  EXPECT_NEAR(p.longitudeDegrees(), -170.0, 1e-9);
  p.setLatitudeDegrees(12.5);
  EXPECT_DOUBLE_EQ(p.latitudeDegrees(), 12.5);
  EXPECT_EQ(CGeoPoint::fromDegrees(1.0, 2.0), CGeoPoint(0.0174532925199433, 2 * 0.0174532925199433));
}

// A longitude of 9.0 rad is accepted and 10.5 rejected; a latitude 1e-13 past the pole is rejected
// while 1e-15 past it is accepted.
TEST(GeoMathPoint, ValidityAndNearness) {
  EXPECT_FALSE(CGeoPoint().isValid());
  EXPECT_TRUE(CGeoPoint(0.1, 9.0).isValid());
  EXPECT_FALSE(CGeoPoint(0.1, 10.5).isValid());
  EXPECT_FALSE(CGeoPoint(HALF_PI + 1e-13, 0).isValid());
  EXPECT_TRUE(CGeoPoint(-HALF_PI - 1e-15, 0).isValid());
  EXPECT_FALSE(CGeoPoint(std::nan(""), 0).isValid());
  CGeoPoint u;
  u.normalizeLongitude();
  EXPECT_EQ(u.lon(), UNDEFINED);

  const CGeoPoint a(1.0, 0.5);
  EXPECT_TRUE(a.isNear(CGeoPoint(1.0 + 1e-7, 0.5 + 1e-7), 2e-7));
  EXPECT_FALSE(a.isNear(CGeoPoint(1.0 + 3e-7, 0.5), 2e-7));
  // Longitude differences count by the cosine of the other latitude.
  EXPECT_TRUE(a.isNear(CGeoPoint(1.0, 0.5 + 3e-7), 2e-7));
  // At latitude 1.0 rad the cosine is about 0.5403, so a 3e-7 step in longitude counts as about
  // 1.62e-7, under 2e-7, while 4e-7 counts as about 2.16e-7, over it.
  EXPECT_FALSE(a.isNear(CGeoPoint(1.0, 0.5 + 4e-7), 2e-7));
  // At the pole the cosine is 0, so any longitude gap counts as no distance.
  EXPECT_TRUE(CGeoPoint(HALF_PI, 0).isNear(CGeoPoint(HALF_PI, 3.0), 1e-9));
  // Longitudes 3 and -3 are 6 apart directly but 2π - 6 ≈ 0.283 across the antimeridian, and the
  // shorter gap is returned.
  EXPECT_DOUBLE_EQ(CGeoPoint(0, 3.0).longitudeDifference(CGeoPoint(0, -3.0)), 2 * PI - 6.0);
  EXPECT_TRUE(CGeoPoint(1, 2) != CGeoPoint(1, 2.5));
}

// Azimuths run clockwise from +y, so (0, 10) has azimuth 0 and (10, 0) has azimuth π/2; an azimuth
// of -π/2 is stored as 1.5π and maps back to (-5, 0).
TEST(GeoMathPoint, DecartAndPolar) {
  CDecartPoint d;
  EXPECT_FALSE(d.isValid());
  d.scale(2.0);
  EXPECT_EQ(d.x, UNDEFINED);
  CDecartPoint e(3, 4);
  e.scale(2.0);
  EXPECT_EQ(e, CDecartPoint(6, 8));
  EXPECT_EQ(e.distance(CDecartPoint(0, 0)), 10.0);
  EXPECT_EQ(CDecartPoint(0, 10).toPolar(), CPolarVector(0.0, 10.0));
  EXPECT_EQ(CDecartPoint(10, 0).toPolar().azimuth(), HALF_PI);

  const CPolarVector v(-HALF_PI, 5.0);
  EXPECT_DOUBLE_EQ(v.azimuth(), 1.5 * PI);
  const CDecartPoint w = v.toDecart();
  EXPECT_NEAR(w.x, -5.0, 1e-12);
  EXPECT_NEAR(w.y, 0.0, 1e-12);
  // Only setDistance rejects a negative distance, storing UNDEFINED in its place.
  CPolarVector n(1.0, -2.0);  // the constructor stores a negative distance
  EXPECT_EQ(n.distance(), -2.0);
  EXPECT_FALSE(n.isValid());
  n.setDistance(3.0);
  EXPECT_TRUE(n.isValid());
  n.setDistance(-1.0);
  EXPECT_EQ(n.distance(), UNDEFINED);
  EXPECT_FALSE(n.isValid());
  n.setAzimuth(UNDEFINED);
  EXPECT_EQ(n.azimuth(), UNDEFINED);
  CPolarVector r(0.5, 1.0);
  r.rotate(2 * PI);
  EXPECT_NEAR(r.azimuth(), 0.5, 1e-12);
  EXPECT_FALSE(CPolarVector().isValid());
  EXPECT_TRUE(CPolarVector(0, 1) != CPolarVector(0, 2));
}

// With 17 significant digits a polar vector survives a write and a read back.
TEST(GeoMathPoint, Streams) {
  std::stringstream ss;
  ss.precision(17);
  const CPolarVector v(1.2345, 678.9);
  ss << v;
  CPolarVector back;
  ss >> back;
  EXPECT_NEAR(back.azimuth(), v.azimuth(), 1e-14);
  EXPECT_EQ(back.distance(), v.distance());

  std::ostringstream os;
  os << CDecartPoint(1.5, -2);
  EXPECT_EQ(os.str(), "(1.5 -2)");
  std::istringstream is("[3.25 , 4");
  CDecartPoint p(7, 7);
  is >> p;  // the closing character is missing... and "," is read as the opener of nothing
  EXPECT_EQ(p, CDecartPoint(7, 7));
  // Angle brackets are accepted as delimiters as well as parentheses.
  std::istringstream ok("<3.25 4>");
  ok >> p;
  EXPECT_EQ(p, CDecartPoint(3.25, 4));
  // A failed read leaves the target vector unchanged.
  std::istringstream bad("(x y)");
  CPolarVector q(1, 1);
  bad >> q;
  EXPECT_EQ(q, CPolarVector(1, 1));

  // The 3D point writes the 2D point's text form and its height, and reads it back.
  std::stringstream s3;
  // The 3D form appends " h=" and the height after the 2D text, and the reader takes both back.
  const CGeoPoint3D g(0.9, 0.6, 123.5);
  s3 << g;
  EXPECT_NE(s3.str().find(" h=123.5"), std::string::npos) << s3.str();
  CGeoPoint3D g2;
  s3 >> g2;
  EXPECT_NEAR(g2.lat, g.lat, 1e-9);
  EXPECT_NEAR(g2.lon, g.lon, 1e-9);
  EXPECT_EQ(g2.h, 123.5);
}

// An empty box contains nothing, and top holds the largest y while bottom holds the smallest;
// points on the edge count as inside.
TEST(GeoMathPlane, BoxAndSegment) {
  CBoundingBox box;
  EXPECT_FALSE(box.contains(CDecartPoint(0, 0)));
  box.extend(CDecartPoint(1, 2));
  EXPECT_TRUE(box.contains(CDecartPoint(1, 2)));
  box.extend(CDecartPoint(-1, 5));
  EXPECT_EQ(box.left, -1);
  EXPECT_EQ(box.right, 1);
  EXPECT_EQ(box.top, 5);
  EXPECT_EQ(box.bottom, 2);
  EXPECT_TRUE(box.contains(CDecartPoint(-1, 5)));
  EXPECT_FALSE(box.contains(CDecartPoint(0, 5.0001)));

  // A point must lie on the line and between the two ends: 0.001 off the line fails, and so does a
  // point past the end.
  EXPECT_TRUE(isOnSegment(CDecartPoint(0, 0), CDecartPoint(2, 0), CDecartPoint(1, 0)));
  EXPECT_FALSE(isOnSegment(CDecartPoint(0, 0), CDecartPoint(2, 0), CDecartPoint(1, 0.001)));
  EXPECT_FALSE(isOnSegment(CDecartPoint(0, 0), CDecartPoint(2, 0), CDecartPoint(3, 0)));
}

// Edge points split by side: the left edge x = 0 and the top edge y = 1 count as inside, and the
// right and bottom edges count as outside.
TEST(GeoMathPlane, PointInPolygon) {
  const std::vector<CDecartPoint> square = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  const struct {
    double x, y;
    bool inside;
  } table[] = {{0.5, 0.5, true},  {1.5, 0.5, false}, {0, 0.5, true},   {0.5, 1, true},
               {1, 0.5, false},   {0.5, 0, false},   {-0.1, 0.5, false}, {0.5, 1.1, false}};
  for (const auto& t : table) EXPECT_EQ(pointInPolygon(square, CDecartPoint(t.x, t.y)), t.inside) << t.x << " " << t.y;
  EXPECT_FALSE(pointInPolygon(std::vector<CDecartPoint>{}, CDecartPoint(0, 0)));
  // A concave outline: the notch is outside.
  const std::vector<CDecartPoint> u = {{0, 0}, {3, 0}, {3, 3}, {2, 3}, {2, 1}, {1, 1}, {1, 3}, {0, 3}};
  // The notch spans x 1 to 2 above y = 1, so (1.5, 2) falls in it, while (1.5, 0.5) below it is in
  // the base.
  EXPECT_TRUE(pointInPolygon(u, CDecartPoint(0.5, 2)));
  EXPECT_FALSE(pointInPolygon(u, CDecartPoint(1.5, 2)));
  EXPECT_TRUE(pointInPolygon(u, CDecartPoint(2.5, 2)));
  EXPECT_TRUE(pointInPolygon(u, CDecartPoint(1.5, 0.5)));
}
