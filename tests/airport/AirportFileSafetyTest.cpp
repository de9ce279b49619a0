// The airport file against folders of the kind users have: links that lead
// out of the airport's folder, pipes and devices in place of side files,
// side files too large or cut short, saves that fail midway, reference
// points that are no place on the earth, and the export's JPEG copies.
#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "AirportTestUtil.h"
#include "FileCallHooks.h"
#include "GuiApp.h"
#include "airport/Airport.h"
#include "airport/Parking.h"
#include "airport/Runway.h"
#include "scenery/BPW.h"
#include "spline/CheckedFolder.h"
#include "spline/Shape.h"
#include "spline/Spline.h"
#include "tests/common/AddressSanitizer.h"
#include "tests/common/AddressSpace.h"

using namespace airporttest;

namespace {

QString escapeDir() { return QStringLiteral(WQ_TEST_DATA_DIR "/airport/escape"); }
QString truncatedDir() { return QStringLiteral(WQ_TEST_DATA_DIR "/airport/truncated"); }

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

// A save whose side folder or light-type file is a link out of the folder
// fails, names it and writes nothing anywhere (side files that are such
// links are never written: a save's side files take names nothing has).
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
      {"filelink/Airport.xml", true, "filelink/lights"},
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

#ifndef WQ_TEST_ASAN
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
        wqtest::limitAddressSpaceMiB(200);
        Airport a;
        const bool opened = a.open(main);
        std::fprintf(stderr, "%s\n", qPrintable(a.fileError));
        std::_Exit(!opened ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "AirData/Tracks.xml: too large to read in the memory at hand");
}
#endif

// Side files that are there but cannot be read are listed after the open.
// A save into the same folder, in either mode, keeps naming each of them
// (a section, a runway's strip and lights, an object's XML file and
// shapefile) and writes none of them over, so that repairing a file
// brings its items back; new objects take fresh names beside them.
TEST(AirportFileSafety, DamagedSideFilesStayPartOfTheAirport) {
  QTemporaryDir dir;
  Airport a;
  const QString folder = saveSample(dir, a);
  ASSERT_FALSE(folder.isEmpty());
  const QString main = folder + "/Airport.xml";
  // An object kept as a shapefile whose main file is a pipe.
  {
    QByteArray bytes = readBytes(main);
    bytes.replace("<Objects>", "<Objects>\n  <Shape filename=\"AirData/Apron.shp\"/>");
    ASSERT_TRUE(writeBytes(main, bytes));
    ASSERT_TRUE(makePipe(folder + "/AirData/Apron.shp"));
  }
  const QStringList damaged = {"AirData/13R-31L_Lights.xml", "AirData/13R-31L_Strip.xml", "AirData/Parkings.xml",
                               "AirData/Terminal.xml"};
  QMap<QString, QByteArray> whole;
  for (const QString& f : damaged) {
    whole[f] = readBytes(folder + "/" + f);
    ASSERT_TRUE(writeBytes(folder + "/" + f, whole[f].left(whole[f].size() / 2 + 7))) << f.toStdString();
  }
  const auto cut = snapshot(folder + "/AirData");

  for (const bool separate : {true, false}) {
    Airport b;
    ASSERT_TRUE(b.open(main));
    QStringList expected{"AirData/Apron.shp: not a regular file"};
    for (const QString& f : damaged) expected << f + ": not well-formed";
    expected.sort();
    EXPECT_EQ(unreadable(b, folder), expected);
    EXPECT_TRUE(b.parkings.isEmpty());
    EXPECT_TRUE(b.runways[1]->lights.isEmpty());
    const int objects = b.objects.size();
    b.objects.append(boxShape("Terminal"));
    b.name = separate ? "SEPARATE" : "SINGLE";
    ASSERT_TRUE(b.save(main, separate)) << b.fileError.toStdString();
    const QByteArray saved = readBytes(main);
    for (const char* named : {"<Parkings filename=\"AirData/Parkings.xml\"/>", "<Strip filename=\"AirData/13R-31L_Strip.xml\"/>",
                              "<Lights filename=\"AirData/13R-31L_Lights.xml\"/>", "<Shape filename=\"AirData/Terminal.xml\"/>",
                              "<Shape filename=\"AirData/Apron.shp\"/>"})
      EXPECT_TRUE(saved.contains(named)) << named << "\n" << saved.toStdString();
    EXPECT_EQ(saved.contains("<Shape filename=\"AirData/Terminal_2.xml\"/>"), separate) << saved.toStdString();
    EXPECT_EQ(saved.count("<Parkings"), 1);
    EXPECT_EQ(saved.count("<Strip"), 1);
    for (const QString& f : damaged) EXPECT_EQ(snapshot(folder + "/AirData").value(f), cut.value(f)) << f.toStdString();

    // Saved again by the document opened from the save: still named.
    Airport again;
    ASSERT_TRUE(again.open(main));
    EXPECT_EQ(again.name, b.name);
    EXPECT_EQ(again.objects.size(), objects + 1);
    ASSERT_TRUE(again.save(main, separate)) << again.fileError.toStdString();
    EXPECT_TRUE(readBytes(main).contains("<Parkings filename=\"AirData/Parkings.xml\"/>"));
  }

  // The airport folder copied (the pipe left out), for saves that must
  // not change it; the copy's main file.
  const auto copied = [&](const QString& name) {
    const QString to = dir.filePath(name);
    return copyTree(folder, to, true) ? to + "/Airport.xml" : QString();
  };

  // A copy of the document keeps them too, a runway's with the copy's
  // runway; a runway removed takes its own along.
  {
    const QString copyMain = copied("copy");
    std::unique_ptr<Airport> original = std::make_unique<Airport>();
    ASSERT_TRUE(original->open(copyMain));
    Airport copy(*original);
    original.reset();
    ASSERT_TRUE(copy.save(copyMain, true)) << copy.fileError.toStdString();
    EXPECT_TRUE(readBytes(copyMain).contains("<Lights filename=\"AirData/13R-31L_Lights.xml\"/>"));
    ASSERT_TRUE(copy.removeRunway(copy.runways[1]));
    ASSERT_TRUE(copy.save(copyMain, true)) << copy.fileError.toStdString();
    EXPECT_FALSE(readBytes(copyMain).contains("13R-31L_Lights.xml"));
    EXPECT_TRUE(readBytes(copyMain).contains("<Parkings filename=\"AirData/Parkings.xml\"/>"));
  }

  // Both roads of the writer keep them alike (each saving into a copy of
  // the same folder: a save's side files take names the folder has not).
  for (const bool separate : {true, false}) {
    QByteArray saved[2];
    for (const Airport::FileRoad road : {Airport::FileRoad::Dom, Airport::FileRoad::Any}) {
      const QString roadMain = copied(QString("road%1%2").arg(separate).arg(int(road)));
      Airport b;
      ASSERT_TRUE(b.open(roadMain));
      ASSERT_TRUE(b.save(roadMain, separate, road)) << b.fileError.toStdString();
      saved[road == Airport::FileRoad::Any] = readBytes(roadMain);
    }
    EXPECT_EQ(saved[0], saved[1]) << separate;
  }

  // Repaired, the files bring their items back; the one taken away is
  // missing.
  for (const QString& f : damaged) ASSERT_TRUE(writeBytes(folder + "/" + f, whole[f]));
  QFile::remove(folder + "/AirData/Apron.shp");
  Airport back;
  ASSERT_TRUE(back.open(main));
  EXPECT_EQ(unreadable(back, folder), QStringList({"AirData/Apron.shp: missing"}));
  EXPECT_EQ(back.parkings.size(), 2);
  EXPECT_EQ(back.runways[1]->lights.size(), a.runways[1]->lights.size());
  ASSERT_NE(back.runways[1]->strip, nullptr);
  // The sample's objects, and the one each save added.
  EXPECT_EQ(back.objects.size(), a.objects.size() + 2);
}

// A save that would leave an unreadable side file out of the airport is
// refused, naming the file, with the folder and the document's path as
// they were: items written in its place, a save into another folder.
// Left out on purpose, the files are no longer named.
TEST(AirportFileSafety, SavesThatWouldLeaveDamagedFilesOutAreRefused) {
  QTemporaryDir dir;
  const QString folder = dir.filePath("air");
  ASSERT_TRUE(copyTree(truncatedDir(), folder));
  const QString main = folder + "/Airport.xml";
  const QString parkings = folder + "/AirData/Parkings.xml";
  QDir().mkpath(dir.filePath("other"));
  const auto before = snapshot(dir.path());
  const struct {
    const char* what;
    std::function<void(Airport&)> change;
    QString target;
    QString refused;
  } cases[] = {
      {"a stand where the stands' file was", [](Airport& a) { a.parkings.append(newStand("NEW")); }, main, parkings},
      {"another folder", [](Airport&) {}, dir.filePath("other/Airport.xml"), parkings},
      {"a main file named like the light types", [](Airport&) {}, folder + "/lights", folder + "/lights"},
      {"a main file named like the side folder", [](Airport&) {}, folder + "/airdata", folder + "/airdata"},
  };
  for (const auto& c : cases) {
    Airport a;
    ASSERT_TRUE(a.open(main));
    c.change(a);
    EXPECT_FALSE(a.save(c.target, true)) << c.what;
    EXPECT_TRUE(a.fileError.startsWith(c.refused + ": ")) << c.what << ": " << a.fileError.toStdString();
    EXPECT_EQ(a.filePath, main) << c.what;
    EXPECT_EQ(snapshot(dir.path()), before) << c.what;
  }

  // A light-type file that could not be read stays as it is: a save in
  // place leaves it and says so, one that would write a changed type into
  // it is refused.
  ASSERT_TRUE(makePipe(folder + "/lights"));
  Airport b;
  ASSERT_TRUE(b.open(main));
  b.lightTypeNamed("X");
  ASSERT_TRUE(b.save(main, true)) << b.fileError.toStdString();
  EXPECT_EQ(b.fileError, folder + "/lights: could not be read when the airport was opened (not a regular file); it "
                                  "stays as it stands");
  b.lightTypeNamed("X")->angle = 1;
  EXPECT_FALSE(b.save(main, true));
  EXPECT_EQ(b.fileError, folder + "/lights: could not be read when the airport was opened (not a regular file); the "
                                  "light type \"X\", changed since, is not written into it");
  EXPECT_FALSE(QFileInfo(folder + "/lights").isFile());
  QFile::remove(folder + "/lights");

  // Left out on purpose: saved elsewhere without them.
  Airport c;
  ASSERT_TRUE(c.open(main));
  c.leaveOutUnreadableFiles();
  ASSERT_TRUE(c.save(dir.filePath("other/Airport.xml"), true)) << c.fileError.toStdString();
  EXPECT_EQ(c.filePath, dir.filePath("other/Airport.xml"));
  EXPECT_FALSE(readBytes(dir.filePath("other/Airport.xml")).contains("Parkings"));
}

// A main file without a reference point says so.
TEST(AirportFileSafety, MissingReferencePointIsNamed) {
  QTemporaryDir dir;
  for (const char* attributes : {"Latitude=\"55\"", "Longitude=\"37\"", ""}) {
    const QString path = dir.filePath("noref.xml");
    ASSERT_TRUE(writeBytes(path, QByteArray("<Airport Name=\"X\" ") + attributes + "/>"));
    Airport a;
    EXPECT_FALSE(a.open(path)) << attributes;
    EXPECT_EQ(a.fileError, path + ": the airport has no reference point (\"Longitude\" or \"Latitude\" missing)")
        << attributes;
  }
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

  // A folder where the light-type file goes, found when the side files
  // are written already.
  QFile::remove(folder + "/lights");
  ASSERT_TRUE(QDir().mkpath(folder + "/lights"));
  const auto before = snapshot(folder);
  EXPECT_FALSE(a.save(folder + "/Airport.xml", true));
  EXPECT_EQ(a.fileError, folder + "/lights: not a regular file");
  EXPECT_EQ(snapshot(folder), before);
  QDir(folder + "/lights").removeRecursively();

  // A disk that fills up midway (a file size limit in a child process).
  const auto whole = snapshot(folder);
  EXPECT_EXIT(
      {
        const FileSizeLimit limit(8192);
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
  // The application names the pictures itself, as they stand (one outside
  // the airport's folder, which a picture the file names may not be).
  a.images[0]->fileName = dir.filePath("folderlink/") + a.images[0]->fileName;
  a.images[0]->folder.clear();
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
  // ... and says why.
  EXPECT_TRUE(a.fileError.endsWith("missing.png cannot be read: missing")) << a.fileError.toStdString();
  EXPECT_EQ(snapshot(dir.filePath("victim")), victim);
}

// A copy of the main file beside it (cp Airport.xml Copy.xml) names the
// same side files: a save of the one keeps those the other names, in
// either mode, and the copy still opens whole.
TEST(AirportFileSafety, CopyOfTheMainFileKeepsItsSideFiles) {
  QTemporaryDir dir;
  Airport a;
  const QString folder = saveSample(dir, a);
  ASSERT_FALSE(folder.isEmpty());
  ASSERT_TRUE(QFile::copy(folder + "/Airport.xml", folder + "/Copy.xml"));
  Airport copy;
  ASSERT_TRUE(copy.open(folder + "/Copy.xml"));
  for (const bool separate : {true, false}) {
    a.name = separate ? "SEPARATE" : "SINGLE";
    ASSERT_TRUE(a.save(folder + "/Airport.xml", separate)) << a.fileError.toStdString();
    Airport back;
    ASSERT_TRUE(back.open(folder + "/Copy.xml"));
    EXPECT_EQ(unreadable(back, folder), QStringList()) << separate;
    EXPECT_EQ(back.objects.size(), copy.objects.size());
    EXPECT_EQ(back.parkings.size(), copy.parkings.size());
  }
}

// Another airport document of the folder keeps its side files through a
// save of the main file beside it, whatever form the document takes: a
// copy in UTF-16 with a byte-order mark, one whose side folder's name is
// written with a character reference, copies under a name without ".xml"
// and in capitals, a second name of the old main file, and a link to a
// document kept elsewhere (its open reads the side files of this folder).
// A link to the main file itself names what the new main file names: the
// old side files go.
TEST(AirportFileSafety, OtherDocumentsKeepTheirSideFiles) {
  const auto utf16 = [](const QByteArray& bytes) {
    const QString text = QString::fromUtf8(bytes);
    QByteArray out("\xff\xfe", 2);
    for (const QChar c : text) out.append(char(c.unicode() & 0xff)).append(char(c.unicode() >> 8));
    return out;
  };
  const struct {
    const char* what;
    const char* name;  // the other document's name in the folder
    std::function<bool(const QString& folder, const QString& elsewhere)> make;
    bool keeps;
  } cases[] = {
      {"UTF-16", "Copy16.xml",
       [&](const QString& f, const QString&) { return writeBytes(f + "/Copy16.xml", utf16(readBytes(f + "/Airport.xml"))); },
       true},
      {"a character reference", "Reference.xml",
       [](const QString& f, const QString&) {
         return writeBytes(f + "/Reference.xml",
                           readBytes(f + "/Airport.xml").replace("filename=\"AirData/", "filename=\"Air&#68;ata/"));
       },
       true},
      {"no suffix", "Airport.xml.orig",
       [](const QString& f, const QString&) { return QFile::copy(f + "/Airport.xml", f + "/Airport.xml.orig"); }, true},
      {"capitals", "COPY.XML",
       [](const QString& f, const QString&) { return QFile::copy(f + "/Airport.xml", f + "/COPY.XML"); }, true},
      {"a second name", "Second.xml",
       [](const QString& f, const QString&) {
         return ::link(QFile::encodeName(f + "/Airport.xml").constData(), QFile::encodeName(f + "/Second.xml").constData()) == 0;
       },
       true},
      {"a link to a document elsewhere", "Kept.xml",
       [](const QString& f, const QString& elsewhere) {
         return QDir().mkpath(elsewhere) && QFile::copy(f + "/Airport.xml", elsewhere + "/Kept.xml") &&
                QFile::link(elsewhere + "/Kept.xml", f + "/Kept.xml");
       },
       true},
      {"a link to the main file", "Link.xml",
       [](const QString& f, const QString&) { return QFile::link("Airport.xml", f + "/Link.xml"); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    QTemporaryDir dir;
    Airport a;
    const QString folder = saveSample(dir, a);
    ASSERT_FALSE(folder.isEmpty());
    ASSERT_TRUE(c.make(folder, dir.filePath("elsewhere")));
    const QString other = folder + "/" + c.name;
    Airport before;
    ASSERT_TRUE(before.open(other));
    ASSERT_EQ(unreadable(before, folder), QStringList());
    ASSERT_EQ(before.parkings.size(), 2);
    const int objects = before.objects.size();

    // The save writes its side files under new names and removes the old
    // ones that nothing else names.
    a.name = "CHANGED";
    ASSERT_TRUE(a.save(folder + "/Airport.xml", true)) << a.fileError.toStdString();
    ASSERT_TRUE(readBytes(folder + "/Airport.xml").contains("AirData/Parkings_2.xml"));
    EXPECT_EQ(QFile::exists(folder + "/AirData/Parkings.xml"), c.keeps);
    Airport after;
    ASSERT_TRUE(after.open(other));
    EXPECT_EQ(unreadable(after, folder), QStringList());
    EXPECT_EQ(after.parkings.size(), 2);
    EXPECT_EQ(after.objects.size(), objects);
    EXPECT_EQ(after.name, c.keeps ? before.name : QString("CHANGED"));
  }
}

namespace {

// Whether the path lies in the folder (a real path) or is the folder.
bool inFolder(const QString& path, const QString& folder) { return path == folder || path.startsWith(folder + "/"); }

}  // namespace

// A disk that fills up at any write of a save: the save is refused in the
// system's words ("No space left on device"), and the folder is as it was.
TEST(AirportFileSafety, FullDiskIsNamed) {
  QTemporaryDir dir;
  Airport a;
  const QString folder = saveSample(dir, a);
  ASSERT_FALSE(folder.isEmpty());
  const QString real = QFileInfo(folder).canonicalFilePath();
  a.name = "CHANGED";
  const auto before = snapshot(folder);
  int k = 0;
  for (;; ++k) {
    SCOPED_TRACE(k);
    int writes = 0;
    bool failed = false;
    bool saved;
    {
      const filehooks::Hooked full([&](filehooks::Call call, int fd, const char*) -> filehooks::Verdict {
        if (call != filehooks::Call::Write || !inFolder(filehooks::pathOf(fd, nullptr), real) || writes++ != k) return {};
        failed = true;
        return {filehooks::Act::Fail, ENOSPC};
      });
      saved = a.save(folder + "/Airport.xml", true);
    }
    if (!failed) {
      EXPECT_TRUE(saved) << a.fileError.toStdString();
      break;
    }
    EXPECT_FALSE(saved);
    EXPECT_TRUE(a.fileError.endsWith(": No space left on device")) << a.fileError.toStdString();
    EXPECT_EQ(snapshot(folder), before);
  }
  EXPECT_GT(k, 5);
}

// A file system that takes no writes: a save and an export into it are
// refused in the system's words, and nothing changes.
TEST(AirportFileSafety, ReadOnlyFileSystemIsNamed) {
  ASSERT_TRUE(ensureGuiApp());
  QTemporaryDir dir;
  Airport a;
  const QString folder = saveSample(dir, a);
  ASSERT_FALSE(folder.isEmpty());
  // The overlays' pictures lie in the folder the sample was opened from.
  for (BPW* b : a.images) b->fileName = dir.filePath("in/") + b->fileName;
  ASSERT_TRUE(a.exportKml(folder + "/airport.kml")) << a.fileError.toStdString();
  const QString real = QFileInfo(folder).canonicalFilePath();
  const auto before = snapshot(folder);
  const filehooks::Hooked readOnly([&](filehooks::Call call, int at, const char* name) -> filehooks::Verdict {
    if (call == filehooks::Call::Write || call == filehooks::Call::Sync) return {};
    if (!inFolder(filehooks::pathOf(at, name), real)) return {};
    return {filehooks::Act::Fail, EROFS};
  });
  a.name = "CHANGED";
  for (const bool separate : {true, false}) {
    EXPECT_FALSE(a.save(folder + "/Airport.xml", separate));
    EXPECT_TRUE(a.fileError.endsWith(": Read-only file system")) << a.fileError.toStdString();
  }
  EXPECT_FALSE(a.exportKml(folder + "/airport.kml"));
  EXPECT_TRUE(a.fileError.endsWith(": Read-only file system")) << a.fileError.toStdString();
  EXPECT_FALSE(a.exportShapefiles(folder + "/airport.shp"));
  EXPECT_TRUE(a.fileError.endsWith(": Read-only file system")) << a.fileError.toStdString();
  EXPECT_EQ(snapshot(folder), before);
}

// A folder's step that is a link (here to a folder outside) is not
// followed where a checked folder opens the folders below it: not opened,
// and a tree removed through the checked folder removes the link alone.
TEST(AirportFileSafety, CheckedFoldersDoNotFollowLinks) {
  QTemporaryDir dir;
  ASSERT_TRUE(copyTree(sampleDir(), dir.filePath("outside")));
  const auto outside = snapshot(dir.filePath("outside"));
  QDir().mkpath(dir.filePath("root/real"));
  ASSERT_TRUE(QFile::link(dir.filePath("outside"), dir.filePath("root/link")));
  ASSERT_TRUE(QFile::link("../outside", dir.filePath("root/real/up")));
  const wq::CheckedFolder root = wq::CheckedFolder::open(dir.filePath("root"));
  ASSERT_TRUE(root.isOpen());
  EXPECT_TRUE(root.folder("real").isOpen());
  for (const char* through : {"link", "link/AirData", "real/up", "real/up/AirData"}) {
    EXPECT_FALSE(root.folder(through).isOpen()) << through;
    EXPECT_FALSE(root.folder(through, true).isOpen()) << through;
  }
  EXPECT_TRUE(root.removeTree("link"));
  EXPECT_TRUE(root.removeTree("real"));
  EXPECT_EQ(snapshot(dir.filePath("outside")), outside);
  EXPECT_TRUE(QDir(dir.filePath("root")).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot));
}
