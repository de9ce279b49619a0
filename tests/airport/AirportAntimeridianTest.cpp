// An airport next to the antimeridian: its frame against GeographicLib's
// GeodSolve, and every longitude of its KML and shapefile exports (read by
// GDAL's ogrinfo) and of its saved file within [-180, 180].
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "AirportTestUtil.h"
#include "airport/Airport.h"
#include "airport/Runway.h"
#include "scenery/BPW.h"
#include "tests/common/Angles.h"
#include "tests/common/ModelEllipsoid.h"

using namespace airporttest;

namespace {

// Every (longitude, latitude) pair in the geometries ogrinfo prints, and
// the layers' extents.
struct OgrLongitudes {
  // The first number of each coordinate tuple on every geometry line that ogrinfo prints, kept in
  // print order.
  std::vector<double> longitudes;
  // Two values for each "Extent:" line: the x of the lower corner, then the x of the upper corner.
  std::vector<double> extentLongitudes;
};

// Runs ogrinfo read-only over all layers. If the tool cannot be run or exits nonzero, it records a
// non-fatal test failure and returns empty lists, so the caller's own size checks then fail as
// well.
OgrLongitudes ogrLongitudes(const QString& path) {
  OgrLongitudes out;
  ToolRun t;
  if (!runTool("ogrinfo", {"-ro", "-al", path}, t) || t.code != 0) {
    ADD_FAILURE() << "ogrinfo " << path.toStdString() << ": " << t.err.constData();
    return out;
  }
  // Matches indented WKT lines, with or without MULTI and " Z". The capture is everything between
  // the outermost parentheses.
  const QRegularExpression geometry(QStringLiteral("^\\s+(?:MULTI)?(?:POLYGON|LINESTRING|POINT)(?: Z)? \\((.*)\\)\\s*$"));
  const QRegularExpression extent(QStringLiteral("^Extent: \\(([-0-9.]+), [-0-9.]+\\) - \\(([-0-9.]+), [-0-9.]+\\)"));
  for (const QString& line : QString::fromUtf8(t.out).split('\n')) {
    const QRegularExpressionMatch e = extent.match(line);
    if (e.hasMatch()) out.extentLongitudes.insert(out.extentLongitudes.end(), {e.captured(1).toDouble(), e.captured(2).toDouble()});
    const QRegularExpressionMatch m = geometry.match(line);
    if (!m.hasMatch()) continue;
    QString body = m.captured(1);
    // Dropping every parenthesis flattens rings and parts into one comma-separated tuple list. For
    // example, "(1 2,3 4),(5 6)" becomes "1 2,3 4,5 6", which yields the longitudes 1, 3 and 5.
    body.remove('(').remove(')');
    // Only the first space-separated number of a tuple is kept; the latitude and any Z are
    // discarded.
    for (const QString& tuple : body.split(',')) out.longitudes.push_back(tuple.trimmed().split(' ').first().toDouble());
  }
  return out;
}

void expectInRange(const std::vector<double>& longitudes, const char* what) {
  int outside = 0;
  // The negated test also counts NaN, such as from an unparsable number, as outside the range.
  for (double lon : longitudes) outside += !(lon >= -180.0 && lon <= 180.0);
  EXPECT_EQ(outside, 0) << what << ": " << outside << " of " << longitudes.size() << " longitudes out of range";
}

}  // namespace

TEST(AirportAntimeridian, FrameAgainstGeodSolve) {
  AIRPORT_REQUIRE_TOOL("GeodSolve");
  struct Case {
    double lon, lat, x, y;
  };
  // At the antimeridian from both sides, far north, next to the poles and at 0/0.
  const std::vector<Case> cases = {{179.995, -16.9, 1500, 200}, {179.995, -16.9, -300, -2500}, {-179.998, 64.7, -900, 40},
                                   {179.9, 78.0, 4000, 1200},   {89.9, 78.0, -3000, 500},      {-89.9, -78.0, 2000, -700},
                                   {0.0, 0.0, 1500, 200},       {0.0, 0.0, -1500, -200},       {179.999, 89.9, 300, -200},
                                   {-30.0, -89.9, 700, 300}};
  // Gets one "lat lon azimuth distance" line per case, in case order, which is the form
  // GeodSolve's direct problem reads.
  std::string input;
  std::vector<GeoPoint> ours;
  for (const Case& c : cases) {
    // A fresh Airport per case, so no reference point carries over from the previous case.
    Airport a;
    a.setReferencePoint(GeoPoint(c.lon, c.lat, 0));
    ours.push_back(a.localToGeo(Point3d(c.x, c.y, 0)));
    input += QStringLiteral("%1 %2 %3 %4\n")
                 .arg(c.lat, 0, 'f', 12)
                 .arg(c.lon, 0, 'f', 12)
                 .arg(std::atan2(c.x, c.y) / wqtest::kDeg, 0, 'f', 12)
                 .arg(std::hypot(c.x, c.y), 0, 'f', 6)
                 .toStdString();
  }
  QTemporaryDir dir;
  const QString in = dir.filePath("in.txt");
  ASSERT_TRUE(writeBytes(in, QByteArray::fromStdString(input)));
  ToolRun t;
  // The model-ellipsoid arguments make GeodSolve use the same ellipsoid as the comparison. The -p
  // 12 option asks for enough digits for a millimetre check.
  ASSERT_TRUE(runTool("GeodSolve", wqtest::modelEllipsoidArgs() + QStringList{"-p", "12", "--input-file", in}, t));
  ASSERT_EQ(t.code, 0) << t.err.constData();
  const QStringList rows = QString::fromUtf8(t.out).split('\n', Qt::SkipEmptyParts);
  // GeodSolve writes one row per input line, in the same order, so row i belongs to case i.
  ASSERT_EQ(rows.size(), int(cases.size()));
  for (size_t i = 0; i < cases.size(); ++i) {
    const QStringList f = rows[int(i)].split(' ', Qt::SkipEmptyParts);
    ASSERT_GE(f.size(), 2);
    const double lat = f[0].toDouble(), lon = f[1].toDouble();
    SCOPED_TRACE(testing::Message() << "reference " << cases[i].lon << " " << cases[i].lat << ", local " << cases[i].x
                                    << " " << cases[i].y);
    EXPECT_GE(ours[i].Longitude, -180.0);
    EXPECT_LE(ours[i].Longitude, 180.0);
    // Within a millimetre on the ground (the antimeridian named by either end).
    double dLon = std::fabs(ours[i].Longitude - lon);
    // The same point can be named as +180 by one side and -180 by the other. A difference of 360
    // (within 1e-6) is folded to zero; any other difference is kept as it is.
    if (std::fabs(dLon - 360.0) < 1e-6) dLon = std::fabs(dLon - 360.0);
    // A flat approximation of about 111320 m per degree, with longitude scaled by cos(lat). For
    // example, 1e-8° of latitude is about 1.1 mm.
    const double metres =
        std::hypot((ours[i].Latitude - lat) * 111320.0, dLon * 111320.0 * std::cos(lat * wqtest::kDeg));
    EXPECT_LT(metres, 1e-3) << ours[i].Longitude << " " << ours[i].Latitude << " against " << lon << " " << lat;
  }
}

TEST(AirportAntimeridian, ExportsAndFileKeepLongitudesInRange) {
  AIRPORT_REQUIRE_TOOL("ogrinfo");
  QTemporaryDir dir;
  Airport a;
  ASSERT_TRUE(a.open(copySample(dir.path())));
  // Points each image's file name into the temporary folder, where the sample was copied, before
  // anything is exported.
  for (BPW* b : a.images) b->fileName = dir.filePath(b->fileName);
  // Puts the reference point 0.005° east of the antimeridian, so the site's geometry crosses it.
  a.setReferencePoint(GeoPoint(179.995, -16.9, 180));
  // Recomputes each runway's ends against the moved reference point, so the exports use the new
  // positions.
  for (Runway* r : a.runways) r->updateEnds(&a);

  ASSERT_TRUE(a.exportKml(dir.filePath("site.kml")));
  ASSERT_TRUE(a.exportShapefiles(dir.filePath("site.shp")));
  const OgrLongitudes kml = ogrLongitudes(gdalCopy(dir.filePath("site.kml")));
  // More than 100 points means geometry was actually exported. Without this, an empty file would
  // pass the range check with nothing to check.
  ASSERT_GT(kml.longitudes.size(), 100u);
  expectInRange(kml.longitudes, "KML");
  // The airport lies on both sides of the antimeridian.
  int west = 0;
  // Counts the negative longitudes. The two bounds below require at least one point on each side
  // of the antimeridian.
  for (double lon : kml.longitudes) west += lon < 0.0;
  EXPECT_GT(west, 0);
  EXPECT_LT(west, int(kml.longitudes.size()));
  // The point and line layers that the export derives from "site.shp".
  for (const char* layer : {"site_p.shp", "site_l.shp"}) {
    SCOPED_TRACE(layer);
    const OgrLongitudes shp = ogrLongitudes(dir.filePath(layer));
    ASSERT_FALSE(shp.longitudes.empty());
    ASSERT_FALSE(shp.extentLongitudes.empty());
    expectInRange(shp.longitudes, "shapefile");
    expectInRange(shp.extentLongitudes, "shapefile extent");
  }

  ASSERT_TRUE(QDir().mkpath(dir.filePath("moved")));
  ASSERT_TRUE(a.save(dir.filePath("moved/Airport.xml"), false));
  const QString saved = QString::fromUtf8(readBytes(dir.filePath("moved/Airport.xml")));
  const QRegularExpression attribute(QStringLiteral("Longitude=\"([^\"]*)\""));
  std::vector<double> stored;
  // Collects every Longitude attribute anywhere in the saved XML, whatever element it sits on.
  for (auto it = attribute.globalMatch(saved); it.hasNext();) stored.push_back(it.next().captured(1).toDouble());
  ASSERT_FALSE(stored.empty());
  expectInRange(stored, "saved file");
}
