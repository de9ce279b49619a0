// Files an airport names that are gone: each is listed after the open, and
// no save loses what it held.  A shapefile set is found whatever the case
// of its files' names.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <memory>
#include <utility>

#include "AirportTestUtil.h"
#include "airport/Airport.h"
#include "airport/Runway.h"
#include "spline/Shape.h"

using namespace airporttest;

namespace {

// The sample saved with side files into folder, with an object more kept
// as the shapefile set "AirData/obj.shp" (3 lines); the main file's path.
QString separateSample(const QString& scratch, const QString& folder) {
  Airport a;
  if (!a.open(copySample(scratch)) || !QDir().mkpath(folder) || !a.save(folder + "/Airport.xml", true)) return QString();
  std::unique_ptr<Shape> lines(boxShape("obj", 0));
  lines->addSplineCopy(lines->first());
  lines->addSplineCopy(lines->first());
  if (!lines->exportShapefiles(folder + "/AirData/obj.shp", false)) return QString();
  for (const char* suffix : {".shp", ".shx", ".dbf"})
    if (!QFile::rename(folder + "/AirData/obj_l" + suffix, folder + "/AirData/obj" + suffix)) return QString();
  const QString main = folder + "/Airport.xml";
  QByteArray bytes = readBytes(main);
  bytes.replace("<Objects>", "<Objects>\n  <Shape filename=\"AirData/obj.shp\"/>");
  return writeBytes(main, bytes) ? main : QString();
}

int splines(const Shape* s) { return s ? s->size() : 0; }

}  // namespace

// A side file of each kind moved away: the open lists it as missing and
// reads the rest; a save in place keeps naming it, so that the file put
// back brings its items back.  A set whose files' names differ from the
// name given in case alone reads as if they did not.
TEST(AirportUnreadableFile, MissingSideFilesStayNamed) {
  QTemporaryDir dir;
  const QString pristine = dir.filePath("pristine");
  ASSERT_FALSE(separateSample(dir.filePath("sample"), pristine).isEmpty());
  const struct {
    const char* what;
    QStringList files;  // moved away, the first named by the main file
    std::function<int(const Airport&)> items;
  } cases[] = {
      {"stands", {"AirData/Parkings.xml"}, [](const Airport& a) { return a.parkings.size(); }},
      {"an object", {"AirData/Terminal.xml"}, [](const Airport& a) { return a.objects.size(); }},
      {"a strip", {"AirData/13R-31L_Strip.xml"}, [](const Airport& a) { return splines(a.runways[1]->strip); }},
      {"a runway's lights", {"AirData/13R-31L_Lights.xml"}, [](const Airport& a) { return a.runways[1]->lights.size(); }},
      {"a route", {"AirData/Airplane_rout.xml"}, [](const Airport& a) { return splines(a.airplaneRoute); }},
      {"a shapefile set",
       {"AirData/obj.shp", "AirData/obj.shx", "AirData/obj.dbf"},
       [](const Airport& a) { return a.objects.size(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const QString folder = dir.filePath("air");
    const QString main = folder + "/Airport.xml";
    QDir(folder).removeRecursively();
    ASSERT_TRUE(copyTree(pristine, folder));
    Airport whole;
    ASSERT_TRUE(whole.open(main));
    ASSERT_EQ(unreadable(whole, folder), QStringList());
    QDir().mkpath(dir.filePath("away"));
    for (const QString& f : c.files) ASSERT_TRUE(QFile::rename(folder + "/" + f, dir.filePath("away/") + QFileInfo(f).fileName()));

    for (const bool separate : {true, false}) {
      Airport a;
      ASSERT_TRUE(a.open(main));
      EXPECT_EQ(unreadable(a, folder), QStringList({c.files.first() + ": missing"}));
      EXPECT_LT(c.items(a), c.items(whole));
      ASSERT_TRUE(a.save(main, separate)) << a.fileError.toStdString();
      EXPECT_TRUE(readBytes(main).contains(("filename=\"" + c.files.first() + "\"").toUtf8()));
    }
    for (const QString& f : c.files) ASSERT_TRUE(QFile::rename(dir.filePath("away/") + QFileInfo(f).fileName(), folder + "/" + f));
    Airport back;
    ASSERT_TRUE(back.open(main));
    EXPECT_EQ(unreadable(back, folder), QStringList());
    EXPECT_EQ(c.items(back), c.items(whole));
  }

  // The set's files in other cases than the name the airport gives.
  const QStringList spellings[] = {{"OBJ.SHP", "OBJ.SHX", "OBJ.DBF"}, {"Obj.Shp", "obj.SHX", "OBJ.dbf"}};
  for (const QStringList& names : spellings) {
    SCOPED_TRACE(names.join(" ").toStdString());
    const QString folder = dir.filePath("cased");
    QDir(folder).removeRecursively();
    ASSERT_TRUE(copyTree(pristine, folder));
    const QStringList own{"obj.shp", "obj.shx", "obj.dbf"};
    for (int i = 0; i < own.size(); ++i)
      ASSERT_TRUE(QFile::rename(folder + "/AirData/" + own[i], folder + "/AirData/" + names[i]));
    Airport a;
    ASSERT_TRUE(a.open(folder + "/Airport.xml"));
    EXPECT_EQ(unreadable(a, folder), QStringList());
    ASSERT_EQ(a.objects.size(), 2);
    EXPECT_EQ(splines(a.objects.first()), 3);
  }
}
