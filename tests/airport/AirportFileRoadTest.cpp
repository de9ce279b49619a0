// The two roads of the airport file: the tree over the bytes with the
// streaming writer, and the DOM alone.  Both must read the same document
// and write the same bytes, in both save modes, on the sample, on the
// hostile file, on texts that need escapes, and on main files outside the
// plain form (which the fast road hands to the DOM).
#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "AirportTestUtil.h"
#include "GuiApp.h"
#include "airport/Airport.h"
#include "airport/Parking.h"
#include "airport/Track.h"
#include "spline/Shape.h"
#include "spline/Spline.h"

using namespace airporttest;

namespace {

using Road = Airport::FileRoad;

// Every file the save wrote, by its path below the folder.
QMap<QString, QByteArray> savedFiles(const QString& folder) {
  QMap<QString, QByteArray> files;
  for (const QString& f : filesBelow(folder)) files[f] = readBytes(folder + QLatin1Char('/') + f);
  return files;
}

// Saves a by one road and b by the other into fresh folders, in the mode;
// the files written must be the same bytes.
void expectSameSaves(Airport& a, Road roadA, Airport& b, Road roadB, bool separate, const char* what) {
  QTemporaryDir dir;
  const QString one = dir.filePath("one"), two = dir.filePath("two");
  QDir().mkpath(one);
  QDir().mkpath(two);
  ASSERT_TRUE(a.save(one + "/Airport.xml", separate, roadA)) << what;
  ASSERT_TRUE(b.save(two + "/Airport.xml", separate, roadB)) << what;
  const auto x = savedFiles(one), y = savedFiles(two);
  EXPECT_EQ(x.keys(), y.keys()) << what;
  for (const QString& f : x.keys()) EXPECT_TRUE(x[f] == y.value(f)) << what << ": " << f.toStdString();
}

// The main file read by both roads; the document each reads, written by
// the DOM road, and the fast road's document written by both.
void expectSameRoads(const QString& mainFile, const char* what) {
  Airport any, dom;
  const bool anyRead = any.load(mainFile, Road::Any);
  ASSERT_EQ(anyRead, dom.load(mainFile, Road::Dom)) << what;
  if (!anyRead) return;
  // The saves go into folders of their own, where files the file names
  // but that could not be read have no place.
  any.leaveOutUnreadableFiles();
  dom.leaveOutUnreadableFiles();
  for (const bool separate : {false, true}) {
    expectSameSaves(any, Road::Dom, dom, Road::Dom, separate, what);
    expectSameSaves(any, Road::Any, any, Road::Dom, separate, what);
  }
}

}  // namespace

TEST(AirportFileRoads, SampleAndHostileFileReadAndWrittenAlike) {
  ASSERT_TRUE(ensureGuiApp());
  QTemporaryDir dir;
  const QString sample = copySample(dir.filePath("sample"));
  ASSERT_FALSE(sample.isEmpty());
  expectSameRoads(sample, "sample");
  // The side-file save of the sample, read back by both roads.
  Airport a;
  ASSERT_TRUE(a.load(sample));
  ASSERT_TRUE(QDir().mkpath(dir.filePath("separate")));
  ASSERT_TRUE(a.save(dir.filePath("separate/Airport.xml"), true));
  expectSameRoads(dir.filePath("separate/Airport.xml"), "sample with side files");
  ASSERT_TRUE(copyTree(QStringLiteral(WQ_TEST_DATA_DIR "/airport/hostile"), dir.filePath("hostile")));
  expectSameRoads(dir.filePath("hostile/Airport.xml"), "hostile");
}

TEST(AirportFileRoads, TextsThatNeedEscapesWrittenAlike) {
  ASSERT_TRUE(ensureGuiApp());
  Airport a;
  a.setReferencePoint(GeoPoint(37.95, 55.41, 180.0));
  a.kta = a.referencePoint();
  a.name = QString::fromUtf8("Ä <&\"'> ]]> \t\n\r x");
  const QStringList names{QStringLiteral("a<b"), QStringLiteral("]]>"), QString::fromUtf8("é\t\"q\""),
                          QString(QChar(0x1)) + QStringLiteral("ctl"), QString(QChar(0xD800)), QString()};
  for (int i = 0; i < names.size(); ++i) {
    const Point3d p(i * 3.1, -i * 0.7, 180);
    a.addLight(new Light(p, p + Point3d(1, 0.25, 0), p + Point3d(0, 1, 0), names[i], names[(i + 1) % names.size()],
                         0.1 * i));
    auto* s = new Parking("A320", 37.6, 35.8);
    s->Name = names[i];
    s->Position = Point3d(i * 1e-7, -i * 1e17, 180);
    a.parkings.append(s);
    Spline spline;
    for (int k = 0; k < 3; ++k) spline.appendPoint(Point3d(k * 0.1, i + 1e-5 * k, 0));
    spline.updateLength();
    auto* t = new Track(spline);
    t->name = names[i];
    a.tracks.append(t);
  }
  auto* shape = new Shape;
  shape->name = names[0];
  Spline box;
  for (const Point3d& p : {Point3d(0, 0, 0), Point3d(1e-9, 0, 0), Point3d(5, 5, 0)}) box.appendPoint(p);
  box.name = names[1];
  box.updateLength();
  shape->addSplineCopy(&box);
  a.objects.append(shape);
  for (const bool separate : {false, true}) expectSameSaves(a, Road::Any, a, Road::Dom, separate, "texts");
  QTemporaryDir dir;
  ASSERT_TRUE(a.save(dir.filePath("Airport.xml"), false));
  expectSameRoads(dir.filePath("Airport.xml"), "texts read back");
}

TEST(AirportFileRoads, MainFilesOutsideThePlainFormReadAlike) {
  ASSERT_TRUE(ensureGuiApp());
  const QByteArray sample = readBytes(sampleDir() + "/Airport.xml");
  ASSERT_FALSE(sample.isEmpty());
  const int rootEnd = sample.indexOf('\n', sample.indexOf("<Airport ")) + 1;
  auto inRoot = [&](const QByteArray& text) {
    QByteArray b = sample;
    return b.insert(rootEnd, text);
  };
  auto replaced = [&](const char* from, const char* to) {
    QByteArray b = sample;
    return b.replace(from, to);
  };
  const struct {
    const char* what;
    QByteArray bytes;
  } cases[] = {
      {"CRLF line ends", replaced("\n", "\r\n")},
      {"comments", inRoot("<!-- a comment -->\n").replace("<Lights>", "<Lights><!--x-->")},
      {"character references", replaced("Name=\"09-27\"", "Name=\"&#48;9&#x2D;27 &gt; &apos;\"")},
      {"declaration", QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n") + sample},
      {"standalone declaration", QByteArray("<?xml version=\"1.0\" standalone=\"yes\"?>\n") + sample},
      {"byte order mark", QByteArray("\xEF\xBB\xBF") + sample},
      {"single quotes", replaced(" Category=\"B\"", " Category='B'")},
      {"tab in a value", replaced("AIP=\"XXXX\"", "AIP=\"XX\tX\nX\"")},
      {"CDATA", inRoot("<![CDATA[ <x> ]]>\n")},
      {"processing instruction", inRoot("<?note here?>\n")},
      {"prefixed names", replaced("<Airport ", "<Airport xmlns:q=\"urn:q\" q:extra=\"1\" ")},
      {"text between items", replaced("<Lights>", "<Lights>text")},
      {"unbalanced", replaced("</Runways>", "")},
      {"no reference point", replaced(" Latitude=\"55.409999999999997\"", "")},
  };
  for (const auto& c : cases) {
    QTemporaryDir dir;
    ASSERT_FALSE(copySample(dir.path()).isEmpty());
    ASSERT_TRUE(writeBytes(dir.filePath("Airport.xml"), c.bytes));
    expectSameRoads(dir.filePath("Airport.xml"), c.what);
  }
}
