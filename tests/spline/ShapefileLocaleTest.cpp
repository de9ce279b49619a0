// Shapefile tables hold their numbers in the dBASE form whatever the
// caller's locale, and are read so: under a German locale (a comma as the
// decimal separator, as a Qt application takes the user's) the export's
// "Z" values are "0.000", which OGR reads whole, and an import reads the
// heights "12.500" and "-3.25" of a numeric and a text field as 12.5 and
// -3.25.  The caller's locale is the same afterwards.
#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <shapefil.h>

#include <clocale>

#include "spline/Knot.h"
#include "spline/Shape.h"
#include "spline/Spline.h"
#include "tests/common/CommaLocale.h"
#include "tests/common/Files.h"

namespace {

Spline* corners(double x, double y, bool closed) {
  auto* s = new Spline;
  for (const Point3d& p : {Point3d(x, y, 1.5), Point3d(x + 7, y, 2.5), Point3d(x + 7, y + 3, 3.5)}) s->appendPoint(p);
  s->closed = closed;
  s->filled = closed;
  s->updateLength();
  return s;
}

// ogrinfo's report of every feature, its warnings included; empty when it
// is not installed.
QString ogrReport(const QString& file) {
  const QString exe = QStandardPaths::findExecutable(QStringLiteral("ogrinfo"));
  if (exe.isEmpty()) return QString();
  QProcess p;
  p.setProcessChannelMode(QProcess::MergedChannels);
  p.start(exe, {QStringLiteral("-ro"), QStringLiteral("-al"), file});
  p.waitForFinished(60000);
  return QString::fromUtf8(p.readAll());
}

// A line of two points with a numeric height field "H" (width 12, 3
// decimals) holding 12.5 and a text field "T" holding -3.25, written by
// shapelib in the C locale.
bool writeSetWithHeights(const QString& stem) {
  const QByteArray name = QFile::encodeName(stem);
  SHPHandle shp = SHPCreate(name.constData(), SHPT_ARC);
  DBFHandle dbf = DBFCreate(name.constData());
  if (!shp || !dbf) return false;
  double x[] = {5e5, 5e5 + 10}, y[] = {5e6, 5e6 + 5};
  char height[] = "      12.500";
  SHPObject* o = SHPCreateSimpleObject(SHPT_ARC, 2, x, y, nullptr);
  const bool ok = SHPWriteObject(shp, -1, o) == 0 && DBFAddField(dbf, "H", FTDouble, 12, 3) == 0 &&
                  DBFAddField(dbf, "T", FTString, 10, 0) == 1 &&
                  DBFWriteAttributeDirectly(dbf, 0, 0, height) &&
                  DBFWriteStringAttribute(dbf, 0, 1, "-3.25");
  SHPDestroyObject(o);
  SHPClose(shp);
  DBFClose(dbf);
  return ok;
}

}  // namespace

TEST(ShapefileLocale, TablesInTheDbaseFormUnderACommaLocale) {
  QTemporaryDir dir;
  ASSERT_TRUE(writeSetWithHeights(dir.filePath("heights")));
  const wqtest::CommaLocale german;
  ASSERT_TRUE(german.isSet()) << "the locale de_DE.UTF-8 is missing: scripts/install-deps.sh makes it";
  ASSERT_STREQ(std::localeconv()->decimal_point, ",");

  Shape shape;
  shape.addSpline(corners(5e5, 5e6, false));
  shape.addSpline(corners(5e5 + 20, 5e6 + 20, true));
  ASSERT_TRUE(shape.exportShapefiles(dir.filePath("site.shp"), true));
  EXPECT_STREQ(std::setlocale(LC_ALL, nullptr), "de_DE.UTF-8");
  EXPECT_STREQ(std::localeconv()->decimal_point, ",");
  for (const char* table : {"site_l", "site_p"}) {
    SCOPED_TRACE(table);
    const QByteArray dbf = wqtest::readBytes(dir.filePath(QString(table) + ".dbf"));
    // The header, the field's descriptor, its end mark, then the record:
    // its deletion mark and the field.
    ASSERT_EQ(dbf.size(), 32 + 32 + 1 + 1 + 7 + 1);
    EXPECT_EQ(dbf.mid(66, 7), "  0.000");
    const QString report = ogrReport(dir.filePath(QString(table) + ".shp"));
    if (report.isEmpty()) continue;
    EXPECT_TRUE(report.contains("Z (Real) = 0.000")) << report.toStdString();
    EXPECT_FALSE(report.contains("Warning")) << report.toStdString();
  }

  for (const int field : {0, 1}) {
    Shape read;
    ASSERT_TRUE(read.importShapefile(dir.filePath("heights.shp"), field));
    int splines = 0;
    for (const Spline* s : read) {
      ++splines;
      ASSERT_EQ(s->knots.size(), 2);
      for (const Knot* k : s->knots) EXPECT_EQ(k->point.z, field == 0 ? 12.5 : -3.25);
    }
    EXPECT_EQ(splines, 1);
  }
  EXPECT_STREQ(std::setlocale(LC_ALL, nullptr), "de_DE.UTF-8");
}
