// Files an airport names that are gone, and light-type files that do not
// read whole: each is listed after the open, and no save loses what it
// held.  A shapefile set is found whatever the case of its files' names.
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

// Bytes as a damaged download leaves them, the same every run: from
// lowest up, no line end or brace but those placed at their offsets.
QByteArray garbage(int size, unsigned char lowest, std::initializer_list<std::pair<int, QByteArray>> placed) {
  QByteArray out(size, '\0');
  quint32 x = 55;
  for (char& c : out) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(lowest + (x >> 16) % (256 - lowest));
    if (c == '\n' || c == '{' || c == '}') c = ' ';
  }
  for (const auto& p : placed) out.replace(p.first, p.second.size(), p.second);
  return out;
}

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

// A light-type file that does not read whole is listed, gives none of its
// types, and no save into its folder writes it over.
TEST(AirportUnreadableFile, DamagedLightTypeFilesAreNotWrittenOver) {
  QTemporaryDir dir;
  const QByteArray whole = readBytes(sampleDir() + "/lights");
  ASSERT_TRUE(whole.startsWith("EDGE_W {"));
  const struct {
    const char* what;
    QByteArray bytes;
    const char* reason;
  } cases[] = {
      {"cut short", whole.left(whole.indexOf("TWY_B") + 30), "cut short"},
      {"cut after a head", whole.left(whole.indexOf("TWY_B") + 8), "cut short"},
      {"emptied", "", "empty"},
      {"blanks only", " \n\n\t\n", "empty"},
      {"garbage", QByteArray("\x7f" "ELF\x02\x01\x01\0\0\0 garbage\n\xff\xfe", 21), "line 1 is not text"},
      {"notes only", "lights of the airport\nnone yet\n", "no light type in it"},
      {"a note cut short", whole + "lights of the air", "cut short"},
      {"an end after the blocks", whole + "}\n", "line 22 is not understood"},
      {"a head's brace inside a note", "lights of the airport\n" + whole + "see {EDGE_W} too\n",
       "line 23 is not understood"},
      {"a zero byte after the blocks", whole + QByteArray("\0 garbage\n", 10), "line 22 is not text"},
      {"a line of no key", QByteArray(whole).replace("angle = 0", "angel = 0"), "line 5 is not understood"},
      {"a colour short of a value", QByteArray(whole).replace("front = 0 1 0", "front = 0 1"), "line 9 is not understood"},
      {"a number that is none", QByteArray(whole).replace("front = 0 1 0", "front = 0 one 0"), "line 9 is not understood"},
      {"a value missing", QByteArray(whole).replace("angle = 0", "angle ="), "line 5 is not understood"},
      {"a number beyond", QByteArray(whole).replace("angle = 0", "angle = 1e999"), "line 5 is not understood"},
      {"a flag neither yes nor no", QByteArray(whole).replace("taxiway = yes", "taxiway = Yes"),
       "line 20 is not understood"},
      {"no equals sign", QByteArray(whole).replace("runway = yes", "runway yes"), "line 6 is not understood"},
      {"a group beyond an int", whole + "G {\ngroup = 99999999999\n}\n", "line 23 is not understood"},
      // A file is text: garbage that holds braces is no blocks.
      {"garbage with braces", garbage(300, 0, {{0, "\x23\x18\x0b\x67"}, {101, "{"}, {126, "\n"}, {230, "{}"}}),
       "line 1 is not text"},
      {"garbage ending in a block", garbage(66, 0, {{60, " {\n\t}\n"}}), "line 1 is not text"},
      {"high bytes ending in a block", garbage(26, 0x80, {{20, " {\n\t}\n"}}), "line 1 is not text"},
      {"a zero byte in a name", QByteArray(whole).replace("THR_G", QByteArray("THR\0G", 5)), "line 8 is not text"},
      {"a control character as a blank", QByteArray(whole).replace("angle = 0", "angle =\v0"), "line 5 is not text"},
      {"a C1 control as a blank", QByteArray(whole).replace("taxiway = yes", "taxiway =\xc2\x85yes"),
       "line 20 is not text"},
      {"a name not in the 8-bit text", QByteArray(whole).replace("TWY_B {", "TWY_\xe9 {"), "line 15 is not text"},
      {"an encoded surrogate in a name", QByteArray(whole).replace("TWY_B {", "TWY_\xed\xa0\x80 {"),
       "line 15 is not text"},
      // Text with braces: a head ends in its brace, a block's end is the
      // brace alone, whatever text it holds.
      {"a key after a head's brace", QByteArray(whole).replace("TWY_B {", "TWY_B { taxiway = no"),
       "line 15 is not understood"},
      {"a key on a block's end", QByteArray(whole).replace("taxiway = yes\n\t}", "taxiway = yes }"),
       "line 20 is not understood"},
      {"text with braces", "rules {\nif (lit) {}\n", "line 2 is not understood"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const QString folder = dir.filePath(c.what);
    const QString main = copySample(folder);
    ASSERT_FALSE(main.isEmpty());
    ASSERT_TRUE(writeBytes(folder + "/lights", c.bytes));
    Airport a;
    ASSERT_TRUE(a.open(main));
    EXPECT_EQ(unreadable(a, folder), QStringList({QString("lights: ") + c.reason}));
    // The lights' types as a missing file leaves them.
    EXPECT_EQ(a.lightTypes.keys(), QStringList({"EDGE_W", "THR_G", "TWY_B"}));
    for (const LightType* t : a.lightTypes) EXPECT_FALSE(t->runway || t->taxiway) << t->name.toStdString();
    for (const bool separate : {true, false}) {
      EXPECT_FALSE(a.save(main, separate));
      EXPECT_TRUE(a.fileError.startsWith(folder + "/lights: ")) << a.fileError.toStdString();
    }
    EXPECT_EQ(readBytes(folder + "/lights"), c.bytes);
    ASSERT_TRUE(writeBytes(folder + "/lights", whole));
    Airport back;
    ASSERT_TRUE(back.open(main));
    EXPECT_EQ(unreadable(back, folder), QStringList());
    EXPECT_TRUE(back.lightTypes.value("TWY_B")->taxiway);
  }
}
