// Shapefiles as side files of an airport (objects, routes, runway strips):
// every part of a record comes in, every file shapelib opens for the set
// keeps to the side-file rule, a folder given by a relative path reads the
// same, and a set that cannot be read is listed like any side file.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <sys/stat.h>
#include <unistd.h>

#include "AirportTestUtil.h"
#include "airport/Airport.h"
#include "airport/Runway.h"
#include "spline/Shape.h"
#include "spline/Spline.h"

using namespace airporttest;

namespace {

// A shapefile made by ogr2ogr from one WKT geometry.
bool makeShapefile(const QString& shp, const QByteArray& wkt, const QString& type) {
  const QString csv = shp.chopped(4) + QStringLiteral(".csv");
  if (!writeBytes(csv, "WKT,id\n\"" + wkt + "\",1\n")) return false;
  QProcess p;
  p.start(QStringLiteral("ogr2ogr"), {QStringLiteral("-f"), QStringLiteral("ESRI Shapefile"), shp, csv,
                                      QStringLiteral("-nlt"), type});
  const bool ok = p.waitForFinished(60000) && p.exitCode() == 0;
  QFile::remove(csv);
  return ok;
}

// A few-item airport in folder: a runway whose strip, an object and the
// airplane route are shapefiles of AirData, each of several parts.
bool makeAirport(const QString& folder) {
  const QString data = folder + QStringLiteral("/AirData/");
  return QDir().mkpath(data) &&
         writeBytes(folder + QStringLiteral("/Airport.xml"),
                    "<!DOCTYPE VESK>\n"
                    "<Airport Name=\"T\" Longitude=\"37.95\" Latitude=\"55.41\" Altitude=\"180\">\n"
                    " <Runways><Runway Name=\"09-27\" Width=\"45\" Length=\"3000\">\n"
                    "  <Strip filename=\"AirData/strip.shp\"/>\n"
                    " </Runway></Runways>\n"
                    " <Airplane_rout filename=\"AirData/route.shp\"/>\n"
                    " <Objects><Shape filename=\"AirData/obj.shp\"/></Objects>\n"
                    "</Airport>\n") &&
         makeShapefile(data + QStringLiteral("strip.shp"),
                       "POLYGON ((500000 5000000,500100 5000000,500100 5000100,500000 5000100,500000 5000000),"
                       "(500020 5000020,500020 5000040,500040 5000040,500040 5000020,500020 5000020))",
                       QStringLiteral("POLYGON")) &&
         makeShapefile(data + QStringLiteral("obj.shp"), "MULTILINESTRING ((0 0,1.5 1),(2 2,3 3,4 5.25))",
                       QStringLiteral("MULTILINESTRING")) &&
         makeShapefile(data + QStringLiteral("route.shp"), "MULTILINESTRING ((0 0,10 0),(10 0,10 10),(20 0,30 0))",
                       QStringLiteral("MULTILINESTRING"));
}

int splines(const Shape* s) { return s ? s->size() : 0; }

}  // namespace

// Every part of a record comes in, for a strip, an object and a route
// alike, whether the airport is opened by an absolute or a relative path.
TEST(AirportShapefileSide, EveryPartReadByAbsoluteAndRelativePath) {
  if (QStandardPaths::findExecutable(QStringLiteral("ogr2ogr")).isEmpty()) GTEST_SKIP() << "ogr2ogr not installed";
  QTemporaryDir dir;
  ASSERT_TRUE(makeAirport(dir.filePath("site")));
  const QString before = QDir::currentPath();
  for (const bool relative : {false, true}) {
    SCOPED_TRACE(relative ? "relative" : "absolute");
    if (relative) {
      ASSERT_TRUE(QDir::setCurrent(dir.path()));
    }
    Airport a;
    const bool opened = a.open(relative ? QStringLiteral("site/Airport.xml") : dir.filePath("site/Airport.xml"));
    QDir::setCurrent(before);
    ASSERT_TRUE(opened);
    EXPECT_EQ(unreadable(a, dir.filePath("site")), QStringList());
    ASSERT_EQ(a.runways.size(), 1);
    EXPECT_EQ(splines(a.runways[0]->strip), 2);
    ASSERT_EQ(a.objects.size(), 1);
    EXPECT_EQ(splines(a.objects[0]), 2);
    EXPECT_EQ(splines(a.airplaneRoute), 3);
  }
}

// A shapefile set that is there but is refused (a file shapelib opens
// beside the one named is no regular file or leads out of the folder) or
// cannot be read whole: its item is not read and the file is listed, by
// the name the airport gives, with the file of the set at fault; the other
// items read as ever.
TEST(AirportShapefileSide, RefusedAndDamagedSetsAreListed) {
  if (QStandardPaths::findExecutable(QStringLiteral("ogr2ogr")).isEmpty()) GTEST_SKIP() << "ogr2ogr not installed";
  QTemporaryDir outside;
  ASSERT_TRUE(makeShapefile(outside.filePath("far.shp"), "LINESTRING (-5 -5,-6 -6)", QStringLiteral("LINESTRING")));
  const auto cut = [](const QString& path, qint64 bytes) {
    QFile f(path);
    return f.open(QIODevice::ReadWrite) && f.resize(f.size() - bytes);
  };
  struct Case {
    const char* what;
    std::function<bool(const QString&)> make;  // given the side folder with its separator
    const char* listed;                         // the entry expected, up to the first '('
    int strip, object, route;                   // the splines read
  };
  const Case cases[] = {
      {"a pipe as the object's code page file", [](const QString& d) { return makePipe(d + "obj.cpg"); },
       "AirData/obj.shp: obj.cpg: not a regular file", 2, 0, 3},
      {"the object named in capitals, its lower-case spelling a link out",
       [&](const QString& d) {
         const QString main = d + "../Airport.xml";
         return QFile::rename(d + "obj.shp", d + "obj.SHP") &&
                QFile::link(outside.filePath("far.shp"), d + "obj.shp") &&
                writeBytes(main, readBytes(main).replace("AirData/obj.shp", "AirData/obj.SHP"));
       },
       "AirData/obj.SHP: obj.shp: a link that leads out of the folder", 2, 0, 3},
      {"the strip's index a folder",
       [](const QString& d) { return QFile::remove(d + "strip.shx") && QDir().mkdir(d + "strip.shx"); },
       "AirData/strip.shp: strip.shx: not a regular file", 0, 2, 3},
      {"the strip cut short", [&](const QString& d) { return cut(d + "strip.shp", 24); },
       "AirData/strip.shp: its header claims 320 bytes, the file holds 296", 0, 2, 3},
      {"the route's index cut short", [&](const QString& d) { return cut(d + "route.shx", 60); },
       "AirData/route.shp: route.shx: its header claims 108 bytes, the file holds 48", 2, 2, 0},
      {"the route's table a link out",
       [&](const QString& d) {
         return QFile::remove(d + "route.dbf") && QFile::link(outside.filePath("far.dbf"), d + "route.dbf");
       },
       "AirData/route.shp: route.dbf: a link that leads out of the folder", 2, 2, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QTemporaryDir dir;
    const QString site = dir.filePath("site");
    ASSERT_TRUE(makeAirport(site));
    ASSERT_TRUE(c.make(site + "/AirData/"));
    Airport a;
    {
      const Deadline deadline(60);
      ASSERT_TRUE(a.open(site + "/Airport.xml"));
    }
    const QStringList listed = unreadable(a, site);
    ASSERT_EQ(listed.size(), 1) << listed.join('\n').toStdString();
    EXPECT_EQ(listed[0].section(QStringLiteral(" ("), 0, 0).toStdString(), c.listed) << listed[0].toStdString();
    EXPECT_EQ(splines(a.runways.value(0) ? a.runways[0]->strip : nullptr), c.strip);
    EXPECT_EQ(splines(a.objects.value(0)), c.object);
    EXPECT_EQ(splines(a.airplaneRoute), c.route);
  }
}
