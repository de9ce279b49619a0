// The airport file against folders of the kind users have: links that lead
// out of the airport's folder, pipes and devices in place of side files,
// side files too large or cut short, saves that fail midway, reference
// points that are no place on the earth, and the export's JPEG copies.
#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "AirportTestUtil.h"
#include "GuiApp.h"
#include "airport/Airport.h"
#include "airport/Parking.h"
#include "airport/Runway.h"
#include "scenery/BPW.h"
#include "spline/Shape.h"
#include "spline/Spline.h"

using namespace airporttest;

namespace {

QString escapeDir() { return QStringLiteral(WQ_TEST_DATA_DIR "/airport/escape"); }
QString truncatedDir() { return QStringLiteral(WQ_TEST_DATA_DIR "/airport/truncated"); }

// A reader blocked for good (on a pipe) ends the test here instead of
// hanging it.
struct Deadline {
  explicit Deadline(unsigned seconds) { alarm(seconds); }
  ~Deadline() { alarm(0); }
};

// The unreadable files of the document, relative to folder, each with its
// reason: "AirData/Parkings.xml: not well-formed".
QStringList unreadable(const Airport& a, const QString& folder) {
  QStringList out;
  for (const auto& f : a.unreadableFiles) out << QDir(folder).relativeFilePath(f.path) + ": " + f.reason;
  out.sort();
  return out;
}

// The sample opened into a, then saved by a with side files into the
// folder "out"; that folder.
QString saveSample(const QTemporaryDir& dir, Airport& a) {
  if (!a.open(copySample(dir.filePath("in")))) return QString();
  const QString folder = dir.filePath("out");
  QDir().mkpath(folder);
  return a.save(folder + "/Airport.xml", true) ? folder : QString();
}

Parking* newStand(const QString& name) {
  auto* p = new Parking;
  p->Name = name;
  return p;
}

}  // namespace

// Side files and the light-type file reached through links that lead out
// of the folder (a link of the side folder, links of single files) are not
// read; each is listed on the document.
TEST(AirportFileSafety, LinksOutOfTheFolderAreNotRead) {
  QTemporaryDir dir;
  ASSERT_TRUE(copyTree(escapeDir(), dir.path(), true));
  const struct {
    const char* folder;
    QStringList refused;
  } cases[] = {
      {"folderlink", {"AirData/Parkings.xml", "AirData/Tracks.xml", "lights"}},
      {"filelink", {"AirData/Lights.xml", "AirData/Parkings.xml", "lights"}},
  };
  for (const auto& c : cases) {
    Airport a;
    ASSERT_TRUE(a.open(dir.filePath(QString(c.folder) + "/Airport.xml")));
    EXPECT_TRUE(a.parkings.isEmpty() && a.tracks.isEmpty() && a.lights.isEmpty()) << c.folder;
    EXPECT_TRUE(a.lightTypes.isEmpty()) << c.folder;
    QStringList expected;
    for (const QString& f : c.refused) expected << f + ": a link that leads out of the airport's folder";
    EXPECT_EQ(unreadable(a, dir.filePath(c.folder)), expected);
  }

  // The light-type reader on its own keeps to the file's folder too.
  Airport c;
  c.readLightTypes(dir.filePath("filelink/lights"), false);
  EXPECT_TRUE(c.lightTypes.isEmpty());
  c.readLightTypes(dir.filePath("victim/lights"), false);
  EXPECT_EQ(c.lightTypes.keys(), QStringList({"OUT_A", "OUT_B", "OUT_C"}));
}

// A save whose side folder, side file or light-type file is a link out of
// the folder fails, names it and writes nothing anywhere.
TEST(AirportFileSafety, SavesThroughLinksOutOfTheFolderAreRefused) {
  QTemporaryDir dir;
  ASSERT_TRUE(copyTree(escapeDir(), dir.filePath("escape"), true));
  Airport a;
  ASSERT_TRUE(a.open(copySample(dir.filePath("sample"))));
  const auto before = snapshot(dir.filePath("escape"));
  const struct {
    const char* main;
    bool separate;
    const char* refused;
  } cases[] = {
      {"folderlink/Airport.xml", true, "folderlink/AirData"},
      {"filelink/Airport.xml", true, "filelink/AirData/Lights.xml"},
      {"filelink/Airport.xml", false, "filelink/lights"},
  };
  for (const auto& c : cases) {
    const QString main = dir.filePath(QString("escape/") + c.main);
    EXPECT_FALSE(a.save(main, c.separate)) << c.main;
    EXPECT_TRUE(a.fileError.startsWith(dir.filePath(QString("escape/") + c.refused))) << a.fileError.toStdString();
    EXPECT_EQ(snapshot(dir.filePath("escape")), before) << c.main;
  }
  EXPECT_FALSE(a.writeLightTypes(dir.filePath("escape/filelink/lights")));
  EXPECT_EQ(snapshot(dir.filePath("escape")), before);

  // A link that stays inside the folder is written through: the file it
  // leads to is the one the next open reads.
  QDir().mkpath(dir.filePath("inside/data"));
  ASSERT_TRUE(QFile::link("data", dir.filePath("inside/AirData")));
  ASSERT_TRUE(writeBytes(dir.filePath("inside/lights.real"), "old"));
  ASSERT_TRUE(QFile::link("lights.real", dir.filePath("inside/lights")));
  ASSERT_TRUE(a.save(dir.filePath("inside/Airport.xml"), true)) << a.fileError.toStdString();
  EXPECT_TRUE(QFileInfo(dir.filePath("inside/lights")).isSymLink());
  EXPECT_TRUE(readBytes(dir.filePath("inside/lights.real")).startsWith("EDGE_W {"));
  EXPECT_TRUE(QFile::exists(dir.filePath("inside/data/Parkings.xml")));
  Airport back;
  ASSERT_TRUE(back.open(dir.filePath("inside/Airport.xml")));
  EXPECT_EQ(back.parkings.size(), 2);
  EXPECT_EQ(back.lightTypes.size(), 3);
  EXPECT_TRUE(back.unreadableFiles.isEmpty());
}

// A pipe in place of a side file, a runway's strip or lights file, an
// object's shape file or the light-type file reads as a missing file; the
// open neither blocks nor takes anything from it.
TEST(AirportFileSafety, PipesReadAsMissingSideFiles) {
  QTemporaryDir dir;
  Airport a;
  const QString folder = saveSample(dir, a);
  ASSERT_FALSE(folder.isEmpty());
  const QStringList piped = {"AirData/13R-31L_Lights.xml", "AirData/13R-31L_Strip.xml", "AirData/Parkings.xml",
                             "AirData/Terminal.xml", "lights"};
  for (const QString& f : piped) ASSERT_TRUE(makePipe(folder + "/" + f)) << f.toStdString();

  const Deadline deadline(30);
  Airport b;
  ASSERT_TRUE(b.open(folder + "/Airport.xml"));
  EXPECT_TRUE(b.parkings.isEmpty());
  EXPECT_EQ(b.runways[1]->strip, nullptr);
  EXPECT_TRUE(b.runways[1]->lights.isEmpty());
  EXPECT_TRUE(b.objects.isEmpty());
  EXPECT_EQ(b.lights.size(), 3);
  EXPECT_NE(b.lights.first()->typeColor(), QColor(Qt::blue));  // the type's defaults, not the file's blue
  QStringList expected;
  for (const QString& f : piped) expected << f + ": not a regular file";
  EXPECT_EQ(unreadable(b, folder), expected);

  // The main file itself: a failure, the document as it was.
  ASSERT_TRUE(makePipe(dir.filePath("pipe.xml")));
  EXPECT_FALSE(b.open(dir.filePath("pipe.xml")));
  EXPECT_EQ(b.fileError, dir.filePath("pipe.xml") + ": not a regular file");
  EXPECT_EQ(b.runways.size(), 2);

  // A device through a link ("lights" -> /dev/zero) is refused at once.
  QFile::remove(folder + "/lights");
  ASSERT_TRUE(QFile::link("/dev/zero", folder + "/lights"));
  ASSERT_TRUE(b.open(folder + "/Airport.xml"));
  EXPECT_TRUE(unreadable(b, folder).contains("lights: a link that leads out of the airport's folder"));
}

// Side files beyond the size limit are not read at all (a sparse file of
// 1 GiB costs no disk space).
TEST(AirportFileSafety, SideFilesBeyondTheSizeLimitAreNotRead) {
  QTemporaryDir dir;
  ASSERT_TRUE(copyTree(truncatedDir(), dir.path()));
  for (const char* f : {"AirData/Lights.xml", "lights"}) {
    QFile file(dir.filePath(f));
    ASSERT_TRUE(file.open(QIODevice::ReadWrite) && file.resize(qint64(1) << 30));
  }
  Airport a;
  ASSERT_TRUE(a.open(dir.filePath("Airport.xml")));
  EXPECT_TRUE(a.lights.isEmpty());
  EXPECT_EQ(a.tracks.size(), 1);
  EXPECT_TRUE(unreadable(a, dir.path()).contains("AirData/Lights.xml: larger than 512 MiB"));
  EXPECT_TRUE(unreadable(a, dir.path()).contains("lights: larger than 512 MiB"));
}

#if !defined(__SANITIZE_ADDRESS__) && !(defined(__has_feature) && __has_feature(address_sanitizer))
// Memory running out while a side file is read ends the open with false
// and a message naming the file, not with an uncaught exception.
TEST(AirportFileSafetyDeathTest, RunningOutOfMemoryNamesTheFile) {
  QTemporaryDir dir;
  ASSERT_TRUE(copyTree(truncatedDir(), dir.path()));
  {
    QFile file(dir.filePath("AirData/Tracks.xml"));
    ASSERT_TRUE(file.open(QIODevice::ReadWrite) && file.resize(qint64(400) << 20));
  }
  const QString main = dir.filePath("Airport.xml");
  EXPECT_EXIT(
      {
        long pages = 0;
        if (FILE* f = std::fopen("/proc/self/statm", "r")) {
          if (std::fscanf(f, "%ld", &pages) != 1) pages = 0;
          std::fclose(f);
        }
        const rlim_t limit = rlim_t(pages) * rlim_t(sysconf(_SC_PAGESIZE)) + (rlim_t(200) << 20);
        rlimit r;
        r.rlim_cur = r.rlim_max = limit;
        setrlimit(RLIMIT_AS, &r);
        Airport a;
        const bool opened = a.open(main);
        std::fprintf(stderr, "%s\n", qPrintable(a.fileError));
        std::_Exit(!opened ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "AirData/Tracks.xml: too large to read in the memory at hand");
}
#endif

// Side files that are there but cannot be read are listed after the open;
// a later save into the same folder writes the sections anew under fresh
// names and leaves the damaged files as they are, for repair.
TEST(AirportFileSafety, DamagedSideFilesAreListedAndKept) {
  QTemporaryDir dir;
  ASSERT_TRUE(copyTree(truncatedDir(), dir.path()));
  const QString main = dir.filePath("Airport.xml");
  Airport a;
  ASSERT_TRUE(a.open(main));
  EXPECT_EQ(unreadable(a, dir.path()),
            QStringList({"AirData/Parkings.xml: not well-formed", "AirData/Terminal.xml: not well-formed"}));
  EXPECT_TRUE(a.parkings.isEmpty());
  EXPECT_TRUE(a.objects.isEmpty());
  EXPECT_EQ(a.lights.size(), 3);
  EXPECT_EQ(a.tracks.size(), 1);

  a.parkings.append(newStand("NEW"));
  a.objects.append(boxShape("Terminal"));
  const QByteArray parkings = readBytes(dir.filePath("AirData/Parkings.xml"));
  const QByteArray terminal = readBytes(dir.filePath("AirData/Terminal.xml"));
  ASSERT_TRUE(a.save(main, true)) << a.fileError.toStdString();
  EXPECT_EQ(readBytes(dir.filePath("AirData/Parkings.xml")), parkings);
  EXPECT_EQ(readBytes(dir.filePath("AirData/Terminal.xml")), terminal);
  const QByteArray saved = readBytes(main);
  EXPECT_TRUE(saved.contains("<Parkings filename=\"AirData/Parkings_2.xml\"/>"));
  EXPECT_TRUE(saved.contains("<Shape filename=\"AirData/Terminal_2.xml\"/>"));
  // The list stays on the document: the damaged files are no longer named.
  EXPECT_EQ(a.unreadableFiles.size(), 2);

  Airport back;
  ASSERT_TRUE(back.open(main));
  EXPECT_TRUE(back.unreadableFiles.isEmpty());
  ASSERT_EQ(back.parkings.size(), 1);
  EXPECT_EQ(back.parkings.first()->Name, "NEW");
  EXPECT_EQ(back.objects.size(), 1);
  EXPECT_EQ(back.lights.size(), 3);

  // A light-type file that could not be read is not written over.
  ASSERT_TRUE(makePipe(dir.filePath("lights")));
  ASSERT_TRUE(back.open(main));
  EXPECT_FALSE(back.save(main, true));
  EXPECT_TRUE(back.fileError.startsWith(dir.filePath("lights") + ": ")) << back.fileError.toStdString();
  EXPECT_FALSE(QFileInfo(dir.filePath("lights")).isFile());
}

// A save that cannot write every file changes nothing: the side files and
// the light-type file of the old save stay beside the old main file, and
// no temporary is left behind.
TEST(AirportFileSafety, FailedSaveLeavesTheFolderAsItWas) {
  QTemporaryDir dir;
  Airport a;
  const QString folder = saveSample(dir, a);
  ASSERT_FALSE(folder.isEmpty());
  // What the next save would change everywhere.
  a.name = "CHANGED";
  a.lightTypes.value("EDGE_W")->front = QColor(Qt::red);
  a.parkings.append(newStand("NEW"));

  // A folder where a side file goes.
  QFile::remove(folder + "/AirData/Tracks.xml");
  ASSERT_TRUE(QDir().mkpath(folder + "/AirData/Tracks.xml"));
  const auto before = snapshot(folder);
  EXPECT_FALSE(a.save(folder + "/Airport.xml", true));
  EXPECT_EQ(a.fileError, folder + "/AirData/Tracks.xml: not a regular file");
  EXPECT_EQ(snapshot(folder), before);
  QDir(folder + "/AirData/Tracks.xml").removeRecursively();

  // A disk that fills up midway (a file size limit in a child process).
  const auto whole = snapshot(folder);
  EXPECT_EXIT(
      {
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit r;
        r.rlim_cur = r.rlim_max = 8192;
        setrlimit(RLIMIT_FSIZE, &r);
        const bool saved = a.save(folder + "/Airport.xml", true);
        std::_Exit(!saved && snapshot(folder) == whole ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(snapshot(folder), whole);
  EXPECT_TRUE(a.save(folder + "/Airport.xml", true));
  Airport back;
  ASSERT_TRUE(back.open(folder + "/Airport.xml"));
  EXPECT_EQ(back.name, "CHANGED");
  EXPECT_EQ(back.parkings.size(), 3);
}

// A reference point that is no number or off the earth refuses the file;
// the open document stays as it was.
TEST(AirportFileSafety, ReferencePointOffTheEarthIsRefused) {
  QTemporaryDir dir;
  const QString sample = copySample(dir.filePath("sample"));
  const struct {
    const char* lon;
    const char* lat;
    bool opens;
  } cases[] = {
      {"nan", "55", false},   {"inf", "55", false},   {"-inf", "55", false}, {"abc", "55", false},
      {"", "55", false},      {"180.5", "55", false}, {"-181", "55", false}, {"37", "90.001", false},
      {"37", "-nan", false},  {"37", "1e999", false}, {"180", "-90", true},  {" 37.5 ", "55", true},
  };
  for (const auto& c : cases) {
    const QString path = dir.filePath("ref.xml");
    ASSERT_TRUE(writeBytes(path, QStringLiteral("<Airport Name=\"REF\" Longitude=\"%1\" Latitude=\"%2\"/>")
                                     .arg(QLatin1String(c.lon), QLatin1String(c.lat))
                                     .toUtf8()));
    Airport b;
    ASSERT_TRUE(b.open(sample));
    EXPECT_EQ(b.open(path), c.opens) << c.lon << " " << c.lat;
    EXPECT_EQ(b.name, c.opens ? "REF" : QString::fromUtf8("ОБРАЗЦОВО")) << c.lon << " " << c.lat;
    EXPECT_EQ(b.runways.size(), c.opens ? 0 : 2) << c.lon << " " << c.lat;
    if (!c.opens) {
      EXPECT_EQ(b.fileError, path + ": the reference point is no place on the earth");
    }
  }
}

// The images KML's JPEG copies lie beside it, whatever the pictures' paths
// (climbing out with "../" or absolute); a file there that no export made
// is never written over; a copy that cannot be made fails the export.
TEST(AirportFileSafety, ExportWritesOnlyBesideItsKml) {
  ASSERT_TRUE(ensureGuiApp());
  QTemporaryDir dir;
  ASSERT_TRUE(copyTree(escapeDir(), dir.path(), true));
  ASSERT_TRUE(QFile::copy(dir.filePath("victim/rel.png"), dir.filePath("victim/abs.png")));
  Airport a;
  ASSERT_TRUE(a.open(dir.filePath("folderlink/Airport.xml")));
  ASSERT_EQ(a.images.size(), 1);
  // Pictures are named relative to the airport's folder.
  a.images[0]->fileName = dir.filePath("folderlink/") + a.images[0]->fileName;
  auto* abs = new BPW(*a.images[0]);
  abs->name = "abs";
  abs->fileName = dir.filePath("victim/abs.png");
  a.images.append(abs);
  auto* own = new BPW(*a.images[0]);
  own->name = "own";
  a.images.append(own);

  const auto victim = snapshot(dir.filePath("victim"));
  const QString out = dir.filePath("export");
  QDir().mkpath(out);
  ASSERT_TRUE(writeBytes(out + "/own.jpg", "a picture of the user's own"));
  ASSERT_TRUE(a.exportKml(out + "/site.kml"));
  EXPECT_EQ(snapshot(dir.filePath("victim")), victim);
  EXPECT_EQ(filesBelow(out), QStringList({"abs.jpg", "own.jpg", "own_2.jpg", "rel.jpg", "site.kml", "site_images.kml"}));
  EXPECT_EQ(readBytes(out + "/own.jpg"), "a picture of the user's own");
  QImage copy;
  ASSERT_TRUE(copy.load(out + "/rel.jpg", "JPG"));
  EXPECT_EQ(copy.size(), QSize(4, 4));
  const QByteArray images = readBytes(out + "/site_images.kml");
  for (const char* jpeg : {"rel.jpg", "abs.jpg", "own_2.jpg"})
    EXPECT_TRUE(images.contains(("<href>" + out + "/" + jpeg + "</href>").toUtf8())) << jpeg;

  // Again into the same folder: the same names, the export's own copies
  // replaced, the user's file still untouched.
  ASSERT_TRUE(a.exportKml(out + "/site.kml"));
  EXPECT_EQ(filesBelow(out), QStringList({"abs.jpg", "own.jpg", "own_2.jpg", "rel.jpg", "site.kml", "site_images.kml"}));
  EXPECT_EQ(readBytes(out + "/own.jpg"), "a picture of the user's own");

  // A picture that cannot be read: the export fails.
  own->fileName = dir.filePath("victim/missing.png");
  EXPECT_FALSE(a.exportKml(out + "/site.kml"));
  EXPECT_EQ(snapshot(dir.filePath("victim")), victim);
}
