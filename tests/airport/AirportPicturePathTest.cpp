// An overlay's picture is read where its text points: a relative path
// from the airport file's folder, whatever the process's working folder,
// an absolute path or one through ".." as written (a picture is only
// read).  A save into another folder names each picture so that it is the
// same picture from there; a save in place keeps the text.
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
#include "tests/scenery/OverlayFiles.h"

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

// The "filename" of the first "BPW" element of the file, or of the side
// file it names.
QString savedPictureName(const QString& path) {
  QDomDocument doc;
  if (!doc.setContent(readBytes(path))) return QStringLiteral("(not XML)");
  const QDomElement section = doc.elementsByTagName("BPWs").item(0).toElement();
  if (section.hasAttribute("filename") && !section.hasChildNodes())
    return savedPictureName(QFileInfo(path).path() + "/" + section.attribute("filename"));
  return doc.elementsByTagName("BPW").item(0).toElement().attribute("filename", "(none)");
}

// The size of the first overlay's picture of the airport file, or why it
// has none.
std::string pictureOf(const QString& main) {
  Airport a;
  if (!a.open(main)) return "not opened: " + a.fileError.toStdString();
  if (a.images.isEmpty()) return "no overlay";
  QString why;
  const QImage picture = a.images[0]->image(BPW::tilingBudget(), &why);
  if (picture.isNull()) return why.toStdString();
  return std::to_string(picture.width()) + " x " + std::to_string(picture.height());
}

}  // namespace

// Opened by its full path (or by a path relative to a working folder that
// then changes) from working folders without the picture, with a decoy of
// the same name and at the root: the picture read, drawn and copied into
// the KML export is the airport's; a save elsewhere names it from there,
// in one file and with side files, and its copy shows it.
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
        EXPECT_EQ(a.fileError, QString());
        EXPECT_EQ(savedPictureName(out + "/saved/Airport.xml"), "../../site/images/apron.png") << what;
        EXPECT_EQ(pictureOf(out + "/saved/Airport.xml"), "60 x 40") << what;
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

// The names a file may give, each read where it points or refused with
// its reason (never read against the working folder, which holds a
// picture for each of them); a save into another folder names the same
// file from there (a link by its own name), and its copy reads alike.
TEST(AirportPicturePath, NamesAreReadWhereTheyPoint) {
  ASSERT_TRUE(ensureGuiApp());
  QTemporaryDir dir;
  const QString main = copySample(dir.filePath("site"));
  const QString site = QFileInfo(dir.filePath("site")).canonicalFilePath();
  const QString outside = QFileInfo(dir.path()).canonicalFilePath() + "/outside.png";
  const QByteArray text = readBytes(main);
  ASSERT_TRUE(text.contains("filename=\"images/apron.png\""));
  ASSERT_TRUE(writePicture(outside, 8, 8, Qt::red));
  ASSERT_TRUE(QFile::link("../../outside.png", dir.filePath("site/images/out.png")));
  ASSERT_TRUE(QFile::link("apron.png", dir.filePath("site/images/inside.png")));
  ASSERT_TRUE(QFile::link("gone.png", dir.filePath("site/images/dangling.png")));
  ASSERT_TRUE(QFile::link(outside, dir.filePath("site/images/absolute.png")));
  // "linked/.." is the folder "deep", not the airport's, where a picture
  // of that name lies too.
  ASSERT_TRUE(writePicture(dir.filePath("deep/p.png"), 6, 5, Qt::blue));
  ASSERT_TRUE(QDir().mkpath(dir.filePath("deep/er")));
  ASSERT_TRUE(QFile::link(dir.filePath("deep/er"), dir.filePath("site/linked")));
  ASSERT_TRUE(writePicture(dir.filePath("site/p.png"), 30, 20, Qt::red));
  // The working folder holds a picture under every name below.
  const QString working = dir.filePath("work/here");
  for (const char* name : {"images/apron.png", "images/missing.png", "images/dangling.png", "outside.png",
                           "C:/pictures/apron.png", "pictures/apron.png", "p.png"})
    ASSERT_TRUE(writePicture(working + "/" + name, 30, 20, Qt::red));
  ASSERT_TRUE(writePicture(dir.filePath("work/outside.png"), 30, 20, Qt::red));
  WorkingFolder at(working);
  ASSERT_TRUE(at.ok());

  const struct Case {
    QString name;    // as the file gives it
    QString reason;  // empty: read
    QSize size;      // of the picture read
    QString saved;   // as a save into out<n>/saved names it
  } cases[] = {
      {"images/apron.png", "", {60, 40}, "../../site/images/apron.png"},
      {"images\\apron.png", "", {60, 40}, "../../site/images/apron.png"},  // made where a backslash separates
      {"./images/../images/apron.png", "", {60, 40}, "../../site/images/apron.png"},
      {site + "/images/apron.png", "", {60, 40}, site + "/images/apron.png"},
      {"images/inside.png", "", {60, 40}, "../../site/images/inside.png"},  // a link within the folder
      {"../outside.png", "", {8, 8}, "../../outside.png"},
      {"images/../../outside.png", "", {8, 8}, "../../outside.png"},
      {"..\\outside.png", "", {8, 8}, "../../outside.png"},
      {outside, "", {8, 8}, outside},
      {"images/out.png", "", {8, 8}, "../../site/images/out.png"},
      {"images/absolute.png", "", {8, 8}, "../../site/images/absolute.png"},
      {"linked/../p.png", "", {6, 5}, "../../deep/p.png"},
      {"C:\\pictures\\apron.png", "a path on a drive of another system", {}, "C:\\pictures\\apron.png"},
      {"images/missing.png", "missing", {}, "../../site/images/missing.png"},
      {"images/none/../apron.png", "missing", {}, "../../site/images/none/../apron.png"},
      {"images/dangling.png", "a link to nothing", {}, "../../site/images/dangling.png"},
      {"", "no picture named", {}, ""},
      {"images", "not a regular file", {}, "../../site/images"},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name.toStdString());
    QByteArray changed = text;
    changed.replace("filename=\"images/apron.png\"", "filename=\"" + c.name.toHtmlEscaped().toUtf8() + "\"");
    ASSERT_TRUE(writeBytes(main, changed));
    Airport a;
    ASSERT_TRUE(a.open(main));
    ASSERT_EQ(a.images.size(), 1);
    EXPECT_EQ(a.images[0]->fileName, c.name);
    QString why;
    const QImage picture = a.images[0]->image(BPW::tilingBudget(), &why);
    EXPECT_EQ(why, c.reason);
    EXPECT_EQ(picture.isNull() ? QSize() : picture.size(), c.size);
    const QString out = dir.filePath(QString("out%1").arg(round++));
    QDir().mkpath(out);
    EXPECT_EQ(a.exportKml(out + "/site.kml"), c.reason.isEmpty());
    if (!c.reason.isEmpty()) {
      EXPECT_EQ(filesBelow(out), QStringList());
    }
    QDir().mkpath(out + "/saved");
    ASSERT_TRUE(a.save(out + "/saved/Airport.xml", false)) << a.fileError.toStdString();
    EXPECT_EQ(savedPictureName(out + "/saved/Airport.xml"), c.saved);
    const std::string back = c.reason.isEmpty() ? std::to_string(c.size.width()) + " x " + std::to_string(c.size.height())
                                                : c.reason.toStdString();
    EXPECT_EQ(pictureOf(out + "/saved/Airport.xml"), back);
  }
}

// The report's overlays: one made through the interface from a picture in
// a sibling folder, one that the file names by "..": saved into the
// project's folder (in one file and with side files), opened again, both
// show their pictures and export, the JPEG copies going beside the KML
// file alone.
TEST(AirportPicturePath, PicturesOutsideTheFolderStayTheOverlays) {
  ASSERT_TRUE(ensureGuiApp());
  QTemporaryDir dir;
  QImage picture(7, 5, QImage::Format_RGB32);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 7; ++x) picture.setPixel(x, y, qRgb(30 * x, 40 * y, 200));
  QDir().mkpath(dir.filePath("ortho"));
  ASSERT_TRUE(overlayfiles::writeNorthUp(dir.filePath("ortho/ortho.pgw"), "ortho", picture));
  const QStringList orthoFiles = filesBelow(dir.filePath("ortho"));

  for (const bool separate : {false, true}) {
    SCOPED_TRACE(separate ? "with side files" : "in one file");
    const QString main = copySample(dir.filePath(separate ? "proj2" : "proj"));
    Airport a;
    ASSERT_TRUE(a.open(main));
    auto* b = new BPW(dir.filePath("ortho/ortho.png"), 0);
    ASSERT_TRUE(b->isGeoreferenced());
    a.images.append(b);
    auto* byDots = new BPW(*b);
    byDots->name = "dots";
    byDots->fileName = "../ortho/ortho.png";
    byDots->folder = QFileInfo(main).path();
    a.images.append(byDots);
    ASSERT_TRUE(a.save(main, separate)) << a.fileError.toStdString();

    Airport back;
    ASSERT_TRUE(back.open(main));
    ASSERT_EQ(back.images.size(), 3);
    EXPECT_EQ(back.images[1]->fileName, dir.filePath("ortho/ortho.png"));
    EXPECT_EQ(back.images[2]->fileName, "../ortho/ortho.png");
    for (const BPW* o : {back.images[1], back.images[2]}) {
      QString why;
      EXPECT_EQ(o->image(BPW::tilingBudget(), &why).convertToFormat(QImage::Format_RGB32), picture.mirrored())
          << why.toStdString();
    }
    const QString kml = dir.filePath(separate ? "kml2" : "kml1");
    QDir().mkpath(kml);
    ASSERT_TRUE(back.exportKml(kml + "/site.kml")) << back.fileError.toStdString();
    EXPECT_EQ(filesBelow(kml), QStringList({"apron.jpg", "dots.jpg", "ortho.jpg", "site.kml", "site_images.kml"}));
    QImage copy;
    ASSERT_TRUE(copy.load(kml + "/ortho.jpg", "JPG"));
    EXPECT_EQ(copy.size(), picture.size());
    EXPECT_EQ(filesBelow(dir.filePath("ortho")), orthoFiles);
  }
}

// A save into another folder names each relative picture from there: the
// report's save by a relative path, folders above, below and beside the
// airport's, an airport reached through a link (names from real paths),
// and back home again, where the text is the original's.  A save in
// place keeps the text; absolute paths stay as they are.
TEST(AirportPicturePath, SavesElsewhereNameTheSamePictures) {
  ASSERT_TRUE(ensureGuiApp());
  QTemporaryDir dir;
  const QString main = copySample(dir.filePath("site"));
  ASSERT_TRUE(QFile::link(dir.filePath("site"), dir.filePath("link")));
  ASSERT_TRUE(QDir().mkpath(dir.filePath("a/b")));
  WorkingFolder at(dir.path());
  ASSERT_TRUE(at.ok());
  const struct {
    const char* from;   // the airport opened
    const char* to;     // the save, relative to the working folder
    const char* named;  // the picture's name there
  } saves[] = {
      {"site/Airport.xml", "other/Airport.xml", "../site/images/apron.png"},
      {"site/Airport.xml", "a/b/Airport.xml", "../../site/images/apron.png"},
      {"site/Airport.xml", "Airport.xml", "site/images/apron.png"},
      {"site/Airport.xml", "site/images/Airport.xml", "apron.png"},
      {"link/Airport.xml", "a/Airport.xml", "../site/images/apron.png"},
      {"a/b/Airport.xml", "a/Airport.xml", "../site/images/apron.png"},
      {"a/Airport.xml", "site/Airport.xml", "images/apron.png"},
      {"other/Airport.xml", "other/Airport.xml", "../site/images/apron.png"},
      {"site/images/Airport.xml", "link/Airport.xml", "images/apron.png"},
  };
  QDir().mkpath("other");
  for (const auto& s : saves)
    for (const bool separate : {false, true}) {
      SCOPED_TRACE(std::string(s.from) + " to " + s.to + (separate ? ", with side files" : ""));
      Airport a;
      ASSERT_TRUE(a.open(s.from));
      ASSERT_TRUE(a.save(s.to, separate)) << a.fileError.toStdString();
      EXPECT_EQ(a.fileError, QString());
      EXPECT_EQ(savedPictureName(s.to), s.named);
      EXPECT_EQ(pictureOf(s.to), "60 x 40");
    }
  EXPECT_EQ(savedPictureName(main), "images/apron.png");
  // Saved in place, a text stays as it stands.
  {
    Airport a;
    ASSERT_TRUE(a.open(main));
    a.images[0]->fileName = "./images\\..\\images//apron.png";
    ASSERT_TRUE(a.save(main, false));
    EXPECT_EQ(savedPictureName(main), "./images\\..\\images//apron.png");
    EXPECT_EQ(pictureOf(main), "60 x 40");
  }

  // Overlays of no document: an absolute path stays, a relative one is
  // the working folder's (kept by a save into it).
  ASSERT_TRUE(writePicture(dir.filePath("pics/free.png"), 4, 3, Qt::green));
  for (const QString& named : {dir.filePath("pics/free.png"), QString("pics/free.png"), QString("./pics/../pics/free.png")}) {
    SCOPED_TRACE(named.toStdString());
    Airport a;
    ASSERT_TRUE(a.open(main));
    qDeleteAll(a.images);
    a.images.clear();
    auto* b = new BPW;
    b->name = "free";
    b->fileName = named;
    a.images.append(b);
    ASSERT_TRUE(a.save("a/b/Airport.xml", false));
    EXPECT_EQ(savedPictureName("a/b/Airport.xml"), QDir::isAbsolutePath(named) ? named : "../../pics/free.png");
    EXPECT_EQ(pictureOf("a/b/Airport.xml"), "4 x 3");
    ASSERT_TRUE(a.save("Airport.xml", false));
    EXPECT_EQ(savedPictureName("Airport.xml"), named);
    EXPECT_EQ(pictureOf("Airport.xml"), "4 x 3");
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
  BoundedProcess p;
  startAirportRun(p, dir.filePath("site"), dir.filePath("out"), {}, dir.filePath("decoy"));
  ASSERT_TRUE(ranToItsEnd(p));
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

// The tool's saves follow the rule of every save into another folder:
// the pictures it carries beside them keep the input's names, a picture
// outside the input folder is named from the save's folder, and each save
// opens with both overlays' pictures.
TEST(AirportPicturePath, ToolSavesNameTheInputsPicturesFromTheirFolders) {
  ASSERT_TRUE(ensureGuiApp());
  QTemporaryDir dir;
  const QString main = copySample(dir.filePath("in/site"));
  ASSERT_TRUE(writePicture(dir.filePath("in/pics/apron.png"), 9, 7, Qt::blue));
  QByteArray text = readBytes(main);
  const int at = text.indexOf("<BPW ");
  ASSERT_GE(at, 0);
  const QByteArray element = text.mid(at, text.indexOf('\n', at) + 1 - at);
  text.insert(at, QByteArray(element).replace("images/apron.png", "../pics/apron.png"));
  ASSERT_TRUE(writeBytes(main, text));
  BoundedProcess p;
  // The output lies deeper than the input, so that a name made from the
  // wrong folder names no picture.
  startAirportRun(p, dir.filePath("in/site"), dir.filePath("o/u/t"));
  ASSERT_TRUE(ranToItsEnd(p));
  const QString said = QString::fromUtf8(p.readAll());
  EXPECT_EQ(p.exitCode(), 0) << said.toStdString();
  for (const char* saved : {"single", "separate"}) {
    SCOPED_TRACE(saved);
    const QString copy = dir.filePath(QString("o/u/t/%1/Airport.xml").arg(saved));
    EXPECT_EQ(savedPictureName(copy), "../../../../in/pics/apron.png");
    Airport a;
    ASSERT_TRUE(a.open(copy));
    ASSERT_EQ(a.images.size(), 2);
    EXPECT_EQ(a.images[1]->fileName, "images/apron.png");
    for (const BPW* b : a.images) {
      QString why;
      EXPECT_FALSE(b->image(BPW::tilingBudget(), &why).isNull()) << why.toStdString();
    }
  }
}
