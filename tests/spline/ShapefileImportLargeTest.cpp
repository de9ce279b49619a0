// Shapefile sets larger than the import's read buffer (its index too),
// written by OGR: every vertex of every record comes back in order, across
// the buffer's ends, by the plain and the ruled import alike.
#include "spline/Knot.h"
#include "spline/Shape.h"
#include "spline/Spline.h"

#include <QDir>
#include <QTemporaryDir>

#include <gdal.h>
#include <ogr_api.h>

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace {

using Line = std::vector<Point3d>;

// Lines of 2 to 60 vertices at map coordinates, written by OGR's shapefile
// driver with a one-field table; false when the driver is not there.
bool writeLines(const std::string& path, const std::vector<Line>& lines) {
  GDALAllRegister();
  GDALDriverH driver = GDALGetDriverByName("ESRI Shapefile");
  if (!driver) return false;
  GDALDatasetH ds = GDALCreate(driver, path.c_str(), 0, 0, 0, GDT_Unknown, nullptr);
  if (!ds) return false;
  OGRLayerH layer = GDALDatasetCreateLayer(ds, "lines", nullptr, wkbLineString25D, nullptr);
  OGRFieldDefnH field = OGR_Fld_Create("Z", OFTReal);
  OGR_L_CreateField(layer, field, TRUE);
  OGR_Fld_Destroy(field);
  bool ok = layer != nullptr;
  for (const Line& line : lines) {
    OGRFeatureH f = OGR_F_Create(OGR_L_GetLayerDefn(layer));
    OGRGeometryH g = OGR_G_CreateGeometry(wkbLineString25D);
    for (const Point3d& p : line) OGR_G_AddPoint(g, p.x, p.y, p.z);
    OGR_F_SetGeometryDirectly(f, g);
    OGR_F_SetFieldDouble(f, 0, 0.0);
    ok = ok && OGR_L_CreateFeature(layer, f) == OGRERR_NONE;
    OGR_F_Destroy(f);
  }
  GDALClose(ds);
  return ok;
}

TEST(ShapefileImportLarge, EveryVertexComesBackAcrossTheReadBuffer) {
  // 9,000 records: an index of 72,000 bytes and a geometry file of some
  // 3.4 MB, both beyond the 64 KB the import reads at a time.
  std::mt19937 rng(70035);
  std::uniform_int_distribution<int> count(2, 60);
  std::uniform_real_distribution<double> step(-40.0, 40.0);
  std::vector<Line> lines(9000);
  for (Line& line : lines) {
    Point3d p(512345.678 + step(rng) * 100, 5234567.891 + step(rng) * 100, 120 + step(rng));
    for (int i = count(rng); i > 0; --i) {
      line.push_back(p);
      p = p + Point3d(step(rng), step(rng), step(rng) / 10);
    }
  }
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const std::string path = QDir(dir.path()).filePath(QStringLiteral("lines.shp")).toStdString();
  if (!writeLines(path, lines)) GTEST_SKIP() << "OGR's shapefile driver cannot write here";

  for (const bool ruled : {false, true}) {
    SCOPED_TRACE(ruled ? "ruled" : "plain");
    Shape shape;
    if (ruled) {
      ShapefileRules rules;
      rules.root = dir.path();
      ShapefileTrouble trouble;
      ASSERT_TRUE(shape.importShapefile(QString::fromStdString(path), -1, rules, &trouble))
          << trouble.reason.toStdString();
    } else {
      ASSERT_TRUE(shape.importShapefile(QString::fromStdString(path), -1));
    }
    ASSERT_EQ(shape.size(), int(lines.size()));
    for (size_t i = 0; i < lines.size(); ++i) {
      const Spline& s = *shape.at(int(i));
      ASSERT_EQ(s.count(), int(lines[i].size())) << i;
      for (size_t j = 0; j < lines[i].size(); ++j) {
        const Point3d& p = s.knots.at(int(j))->point;
        ASSERT_EQ(p.x, lines[i][j].x) << i << " " << j;
        ASSERT_EQ(p.y, lines[i][j].y) << i << " " << j;
        ASSERT_EQ(p.z, lines[i][j].z) << i << " " << j;
      }
    }
  }
}

}  // namespace
