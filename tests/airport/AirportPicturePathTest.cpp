// An overlay's picture is named relative to the airport file's folder and
// is read from there, whatever the process's working folder; it never
// lies outside that folder.
#include <QDomDocument>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <string>

#include "AirportTestUtil.h"
#include "GuiApp.h"
#include "airport/Airport.h"
#include "scenery/BPW.h"

using namespace airporttest;

namespace {

// Sets the working folder for the scope, and back.
class WorkingFolder {
 public:
  explicit WorkingFolder(const QString& path) : m_was(QDir::currentPath()) { m_ok = QDir::setCurrent(path); }
  ~WorkingFolder() { QDir::setCurrent(m_was); }
  bool ok() const { return m_ok; }

 private:
  QString m_was;
  bool m_ok = false;
};

// A picture of one colour.
bool writePicture(const QString& path, int w, int h, const QColor& colour) {
  QDir().mkpath(QFileInfo(path).path());
  QImage picture(w, h, QImage::Format_RGB32);
  picture.fill(colour);
  return picture.save(path, "PNG");
}

// The "filename" of the first "BPW" element of the file.
QString savedPictureName(const QString& path) {
  QDomDocument doc;
  if (!doc.setContent(readBytes(path))) return QStringLiteral("(not XML)");
  return doc.elementsByTagName("BPW").item(0).toElement().attribute("filename", "(none)");
}

}  // namespace

// Opened by its full path (or by a path relative to a working folder that
// then changes) from working folders without the picture, with a decoy of
// the same name and at the root: the picture read, drawn and copied into
// the KML export is the airport's; a save keeps the name as the file gave
// it, in one file and with side files.
TEST(AirportPicturePath, ReadFromTheAirportsFolderWhateverTheWorkingFolder) {
  ASSERT_TRUE(ensureGuiApp());
  QTemporaryDir dir;
  const QString main = copySample(dir.filePath("site"));
  QImage own;
  ASSERT_TRUE(own.load(dir.filePath("site/images/apron.png")));
  // A red picture of another size where a read against the working folder
  // would find it.
  ASSERT_TRUE(writePicture(dir.filePath("decoy/images/apron.png"), 30, 20, Qt::red));
  QDir().mkpath(dir.filePath("empty"));

  int round = 0;
  for (const QString& working : {dir.filePath("empty"), dir.filePath("decoy"), QStringLiteral("/")})
    for (const bool relativeOpen : {false, true}) {
      const std::string what = working.toStdString() + (relativeOpen ? ", opened by a relative path" : "");
      Airport a;
      {
        // A relative path is taken against the working folder of the open;
        // the working folder changes afterwards.
        WorkingFolder at(relativeOpen ? dir.path() : working);
        ASSERT_TRUE(at.ok());
        ASSERT_TRUE(a.open(relativeOpen ? QStringLiteral("site/Airport.xml") : main)) << what;
      }
      WorkingFolder at(working);
      ASSERT_TRUE(at.ok());
      ASSERT_EQ(a.images.size(), 1);
      const BPW* b = a.images[0];
      EXPECT_EQ(b->fileName, "images/apron.png") << what;
      QString why;
      const QImage picture = b->image(BPW::tilingBudget(), &why);
      EXPECT_EQ(picture, own.convertToFormat(picture.format()).mirrored()) << what << ": " << why.toStdString();

      // The drawing of the picture, as a caller lays it on its map.
      QImage drawn(60, 40, QImage::Format_RGB32);
      drawn.fill(Qt::white);
      {
        QPainter p(&drawn);
        p.drawImage(QRect(0, 0, 60, 40), b->image().mirrored());
      }
      EXPECT_EQ(drawn, own.convertToFormat(QImage::Format_RGB32)) << what;

      const QString out = dir.filePath(QString("out%1").arg(round++));
      QDir().mkpath(out);
      ASSERT_TRUE(a.exportKml(out + "/site.kml")) << what << ": " << a.fileError.toStdString();
      QImage copy;
      ASSERT_TRUE(copy.load(out + "/apron.jpg", "JPG")) << what;
      EXPECT_EQ(copy.size(), own.size()) << what;

      QDir().mkpath(out + "/saved");
      for (const bool separate : {false, true}) {
        ASSERT_TRUE(a.save(out + "/saved/Airport.xml", separate)) << a.fileError.toStdString();
        EXPECT_EQ(savedPictureName(out + (separate ? "/saved/AirData/BPWs.xml" : "/saved/Airport.xml")),
                  "images/apron.png")
            << what;
      }
      // Saved elsewhere, the overlay still shows the picture it was read with.
      EXPECT_EQ(b->image(BPW::tilingBudget(), &why).size(), own.size()) << what;
    }
  // A KML copy asked for in the place of the picture itself does not
  // replace it.
  {
    Airport a;
    ASSERT_TRUE(a.open(main));
    QDomDocument doc;
    bool copied = true;
    a.images[0]->writeKml(doc, dir.filePath("site/images/apron.png"), &copied);
    EXPECT_FALSE(copied);
    QImage still;
    ASSERT_TRUE(still.load(dir.filePath("site/images/apron.png"), "PNG"));
    EXPECT_EQ(still, own);
  }
  // Saved in place, the name stays as well.
  Airport a;
  ASSERT_TRUE(a.open(main));
  ASSERT_TRUE(a.save(main, false));
  EXPECT_EQ(savedPictureName(main), "images/apron.png");
}

// The names a file may give, each read from the airport's folder or
// refused with its reason (never read against the working folder, which
// holds a picture for each of them).
TEST(AirportPicturePath, NamesStayInTheAirportsFolder) {
  ASSERT_TRUE(ensureGuiApp());
  QTemporaryDir dir;
  const QString main = copySample(dir.filePath("site"));
  const QString site = QFileInfo(dir.filePath("site")).canonicalFilePath();
  const QByteArray text = readBytes(main);
  ASSERT_TRUE(text.contains("filename=\"images/apron.png\""));
  ASSERT_TRUE(writePicture(dir.filePath("outside.png"), 8, 8, Qt::red));
  ASSERT_TRUE(QFile::link("../../outside.png", dir.filePath("site/images/out.png")));
  ASSERT_TRUE(QFile::link("apron.png", dir.filePath("site/images/inside.png")));
  ASSERT_TRUE(QFile::link("gone.png", dir.filePath("site/images/dangling.png")));
  ASSERT_TRUE(QFile::link(dir.filePath("outside.png"), dir.filePath("site/images/absolute.png")));
  // The working folder holds a picture under every name below.
  const QString working = dir.filePath("work/here");
  for (const char* name : {"images/apron.png", "images/missing.png", "images/dangling.png", "outside.png",
                           "C:/pictures/apron.png", "pictures/apron.png"})
    ASSERT_TRUE(writePicture(working + "/" + name, 30, 20, Qt::red));
  ASSERT_TRUE(writePicture(dir.filePath("work/outside.png"), 30, 20, Qt::red));
  WorkingFolder at(working);
  ASSERT_TRUE(at.ok());

  const struct Case {
    QString name;    // as the file gives it
    QString reason;  // empty: read as the sample's picture
  } cases[] = {
      {"images/apron.png", ""},
      {"images\\apron.png", ""},  // made where a backslash separates
      {"./images/../images/apron.png", ""},
      {site + "/images/apron.png", ""},
      {"images/inside.png", ""},  // a link within the folder
      {"../outside.png", "outside the folder of its document"},
      {"images/../../outside.png", "outside the folder of its document"},
      {dir.filePath("outside.png"), "outside the folder of its document"},
      {"images/out.png", "outside the folder of its document"},
      {"images/absolute.png", "outside the folder of its document"},
      {"C:\\pictures\\apron.png", "outside the folder of its document"},
      {"images/missing.png", "missing"},
      {"images/dangling.png", "a link to nothing"},
      {"", "no picture named"},
      {"images", "not a regular file"},
  };
  int round = 0;
  for (const Case& c : cases) {
    QByteArray changed = text;
    changed.replace("filename=\"images/apron.png\"", "filename=\"" + c.name.toHtmlEscaped().toUtf8() + "\"");
    ASSERT_TRUE(writeBytes(main, changed));
    Airport a;
    ASSERT_TRUE(a.open(main)) << c.name.toStdString();
    ASSERT_EQ(a.images.size(), 1);
    EXPECT_EQ(a.images[0]->fileName, c.name);
    QString why;
    const QImage picture = a.images[0]->image(BPW::tilingBudget(), &why);
    EXPECT_EQ(why, c.reason) << c.name.toStdString();
    EXPECT_EQ(picture.isNull(), !c.reason.isEmpty()) << c.name.toStdString();
    if (!picture.isNull()) {
      EXPECT_EQ(picture.size(), QSize(60, 40)) << c.name.toStdString();
    }
    const QString out = dir.filePath(QString("out%1").arg(round++));
    QDir().mkpath(out);
    EXPECT_EQ(a.exportKml(out + "/site.kml"), c.reason.isEmpty()) << c.name.toStdString();
    if (!c.reason.isEmpty()) {
      EXPECT_EQ(filesBelow(out), QStringList()) << c.name.toStdString();
    }
    // The save writes the name back as the file gave it.
    QDir().mkpath(out + "/saved");
    ASSERT_TRUE(a.save(out + "/saved/Airport.xml", false));
    EXPECT_EQ(savedPictureName(out + "/saved/Airport.xml"), c.name);
  }
}

// wq_airport_run, started in a working folder that holds a decoy of the
// sample's picture, with the input named by its full path: its saves
// carry the sample's picture, and its KML copy is made from it.
TEST(AirportPicturePath, ToolReadsTheInputsPictureFromAnyWorkingFolder) {
  ASSERT_TRUE(ensureGuiApp());
  QTemporaryDir dir;
  copySample(dir.filePath("site"));
  ASSERT_TRUE(writePicture(dir.filePath("decoy/images/apron.png"), 30, 20, Qt::red));
  QProcess p;
  startAirportRun(p, dir.filePath("site"), dir.filePath("out"), {}, dir.filePath("decoy"));
  ASSERT_TRUE(p.waitForFinished(120000));
  const QString out = QString::fromUtf8(p.readAll());
  EXPECT_EQ(p.exitCode(), 0) << out.toStdString();
  EXPECT_FALSE(out.contains("skip")) << out.toStdString();
  for (const char* saved : {"single", "separate"})
    EXPECT_EQ(readBytes(dir.filePath(QString("out/%1/images/apron.png").arg(saved))),
              readBytes(dir.filePath("site/images/apron.png")))
        << saved;
  QImage copy;
  ASSERT_TRUE(copy.load(dir.filePath("out/apron.jpg"), "JPG"));
  EXPECT_EQ(copy.size(), QSize(60, 40));
}
