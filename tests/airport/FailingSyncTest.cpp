// Every sync of every file written is checked: with any one sync of a
// save, an export or a single file's write failing (EIO, as a failing disk
// gives it), the write fails and says why, and the files stand as before
// it or as it wrote them, never taken for written when they are not.
#include <QDir>
#include <QImage>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <functional>
#include <fcntl.h>
#include <sys/stat.h>

#include "AirportTestUtil.h"
#include "FileCallHooks.h"
#include "GuiApp.h"
#include "airport/Airport.h"
#include "host/exif/ExifHeader.h"
#include "scenery/SgiImage.h"
#include "spline/RegularFile.h"
#include "spline/ReplaceFiles.h"
#include "spline/SaveFile.h"
#include "spline/SplineXml.h"

using namespace airporttest;

namespace {

using filehooks::Act;
using filehooks::Call;
using filehooks::Verdict;

// Counts the syncs while it lives, and fails the k-th one (none for 0).
class FailingSync {
 public:
  explicit FailingSync(int k)
      : m_hooked([this, k](Call call, int, const char*) {
          if (call == Call::Sync && ++m_count == k) return Verdict{Act::Fail, EIO};
          return Verdict();
        }) {}
  int count() const { return m_count; }

 private:
  std::atomic<int> m_count{0};
  filehooks::Hooked m_hooked;
};

// The files of the folder that are not hidden (records and temporaries),
// with their bytes, the folder's path and that of the folder it was
// copied from (written into the files there) written as "OUT".
QMap<QString, QByteArray> visible(const QString& folder, const QString& copiedFrom) {
  QMap<QString, QByteArray> files;
  const auto all = snapshot(folder);
  for (auto it = all.begin(); it != all.end(); ++it)
    if (!it.key().startsWith('.') && !it.key().contains("/."))
      files.insert(it.key(), QByteArray(it.value())
                                 .replace(QFile::encodeName(folder), "OUT")
                                 .replace(QFile::encodeName(copiedFrom), "OUT"));
  return files;
}

// Runs write(folder) into a copy of the folder as before, once whole and
// then with each of its syncs failing in turn: each such run must fail,
// say why (why() holds the system's reason), and leave the folder's
// visible files as before or as the whole run wrote them.
void expectEverySyncChecked(const char* what, const QString& before, const std::function<bool(const QString&)>& write,
                            const std::function<QString()>& why) {
  SCOPED_TRACE(what);
  QTemporaryDir dir;
  const QString whole = dir.filePath("whole");
  ASSERT_TRUE(copyTree(before, whole, true));
  int syncs = 0;
  {
    const FailingSync counting(0);
    ASSERT_TRUE(write(whole)) << why().toStdString();
    syncs = counting.count();
  }
  ASSERT_GT(syncs, 0);
  const auto oldFiles = visible(before, before), newFiles = visible(whole, before);
  ASSERT_NE(oldFiles, newFiles);
  for (int k = 1; k <= syncs; ++k) {
    SCOPED_TRACE(QString("sync %1 of %2 fails").arg(k).arg(syncs).toStdString());
    const QString folder = dir.filePath(QString::number(k));
    ASSERT_TRUE(copyTree(before, folder, true));
    bool written;
    {
      const FailingSync failing(k);
      written = write(folder);
    }
    EXPECT_FALSE(written);
    EXPECT_TRUE(why().contains(": Input/output error")) << why().toStdString();
    const auto now = visible(folder, before);
    EXPECT_TRUE(now == oldFiles || now == newFiles) << QStringList(now.keys()).join(", ").toStdString();
  }
}

}  // namespace

// The airport's saves in both modes (the main file, side files, shape
// files and the light-type file) and its exports with their record of
// written files, each over an earlier one.
TEST(FailingSync, AirportSavesAndExportsFail) {
  ASSERT_TRUE(ensureGuiApp());
  QTemporaryDir dir;
  const QString before = dir.filePath("before");
  Airport a;
  ASSERT_TRUE(a.open(copySample(dir.filePath("in"))));
  ASSERT_TRUE(QDir().mkpath(before));
  ASSERT_TRUE(a.save(before + "/Airport.xml", true));
  ASSERT_TRUE(a.exportKml(before + "/airport.kml"));
  ASSERT_TRUE(a.exportShapefiles(before + "/airport.shp"));
  a.name = "CHANGED";
  a.lightTypes.first()->angle = 7;
  for (Spline* s : *a.objects.first()) s->knots.first()->point.x += 1;
  const auto error = [&] { return a.fileError; };
  for (const bool separate : {true, false})
    expectEverySyncChecked(separate ? "save with side files" : "save in one file", before,
                           [&](const QString& f) { return a.save(f + "/Airport.xml", separate); }, error);
  expectEverySyncChecked("KML export", before, [&](const QString& f) { return a.exportKml(f + "/airport.kml"); },
                         error);
  expectEverySyncChecked("shapefile export", before,
                         [&](const QString& f) { return a.exportShapefiles(f + "/airport.shp"); }, error);
}

// The writers of single files and of shapefile sets outside an airport
// save: the library's file writer, a shape file, KML and shapefiles of a
// shape, an SGI image and a photo's EXIF header.
TEST(FailingSync, FileWritersFail) {
  ASSERT_TRUE(ensureGuiApp());
  QTemporaryDir dir;
  const QString before = dir.filePath("before");
  ASSERT_TRUE(QDir().mkpath(before));
  QString reason;
  const auto systemReason = [&] { return reason; };
  // The written file's result and the reason of its failure.
  const auto told = [&](bool ok, int error) {
    reason = ok ? QString() : wq::withSystemReason(QStringLiteral("failed"), error);
    return ok;
  };

  // A writer through the library's file writer, which keeps the reason.
  using Write = std::function<bool(const QString&)>;
  const auto keepingReason = [&](const Write& write) -> Write {
    return [&, write](const QString& f) {
      wq::xml::takeWriteFailure();
      const bool ok = write(f);
      return told(ok, wq::xml::takeWriteFailure());
    };
  };

  ASSERT_TRUE(writeBytes(before + "/plain.txt", "old"));
  expectEverySyncChecked(
      "a file", before,
      keepingReason([](const QString& f) { return wq::xml::writeFileAtomically(f + "/plain.txt", "new"); }),
      systemReason);

  std::unique_ptr<Shape> shape(boxShape("box", 5e5));
  Shape* moved = boxShape("moved", 5e5 + 1);
  ASSERT_TRUE(shape->save(before + "/shape.xml") && shape->exportKml(before + "/shape.kml") &&
              shape->exportShapefiles(before + "/shape.shp", true));
  expectEverySyncChecked("shape file", before,
                         keepingReason([&](const QString& f) { return moved->save(f + "/shape.xml"); }), systemReason);
  expectEverySyncChecked("shape KML", before,
                         keepingReason([&](const QString& f) { return moved->exportKml(f + "/shape.kml"); }),
                         systemReason);
  expectEverySyncChecked("shapefiles of a shape", before,
                         [&](const QString& f) {
                           QString why;
                           const bool ok = moved->exportShapefiles(
                               f + "/shape.shp", true,
                               [&](const QList<QPair<QString, QString>>& files) {
                                 return wq::replaceTogether(files, {}, &why);
                               });
                           const wq::WriteFailure failure = wq::takeShapefileWriteFailure();
                           reason = ok ? QString() : failure.file.isEmpty() ? why : wq::withSystemReason(failure.file, failure.error);
                           return ok;
                         },
                         systemReason);
  delete moved;

  unsigned char pixels[2 * 3 * 3] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18};
  SgiImage image{kSgiMagicBigEndian, 1, 3, 3, 2, 3, pixels};
  ASSERT_EQ(sgi_write(QFile::encodeName(before + "/p.rgb").constData(), &image), 0);
  pixels[0] = 99;
  expectEverySyncChecked("SGI image", before,
                         [&](const QString& f) {
                           errno = 0;
                           return told(sgi_write(QFile::encodeName(f + "/p.rgb").constData(), &image) == 0, EIO);
                         },
                         systemReason);

  QImage photo(8, 8, QImage::Format_RGB32);
  photo.fill(Qt::darkGreen);
  ASSERT_TRUE(photo.save(before + "/photo.jpg", "JPG"));
  wq::exif::ExifHeader header;
  ASSERT_TRUE(header.loadFromJpeg(before + "/photo.jpg"));
  header.setText(wq::exif::GpsLatitudeRef, "N");
  expectEverySyncChecked("photo header", before,
                         [&](const QString& f) { return told(header.saveToJpeg(f + "/photo.jpg"), EIO); },
                         systemReason);
}

// A file is synced through the descriptor that wrote it, before it takes
// its target's place (with or without files without names), and then its
// folder; the file it replaces keeps its permissions.
TEST(FailingSync, FilesAreSyncedThroughTheirOwnDescriptor) {
  for (const bool unnamed : {true, false}) {
    SCOPED_TRACE(unnamed ? "a file without a name first" : "no files without names");
    QTemporaryDir dir;
    const QString folder = QFileInfo(dir.path()).canonicalFilePath();
    ASSERT_TRUE(writeBytes(folder + "/plain.txt", "old"));
    ASSERT_EQ(::chmod(QFile::encodeName(folder + "/plain.txt").constData(), 0640), 0);
    QStringList calls;
    {
      const filehooks::Hooked recording([&](Call call, int fd, const char* name) {
        if (call == Call::Unnamed && !unnamed) return Verdict{Act::Fail, EOPNOTSUPP};
        if (call == Call::Sync)
          calls << (filehooks::isFolder(fd) ? "folder " : "file ") + filehooks::pathOf(fd, nullptr);
        if (call == Call::Rename) calls << "rename " + filehooks::pathOf(fd, name);
        return Verdict();
      });
      ASSERT_TRUE(wq::xml::writeFileAtomically(folder + "/plain.txt", "new"));
    }
    ASSERT_EQ(calls.size(), 3) << calls.join("\n").toStdString();
    EXPECT_TRUE(calls[0].startsWith("file " + folder + "/")) << calls[0].toStdString();
    EXPECT_EQ(calls[1], "rename " + folder + "/plain.txt");
    EXPECT_EQ(calls[2], "folder " + folder);
    EXPECT_EQ(readBytes(folder + "/plain.txt"), "new");
    EXPECT_EQ(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList("plain.txt"));
    struct stat st;
    ASSERT_EQ(::stat(QFile::encodeName(folder + "/plain.txt").constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
  }
}

// Each file a save writes is synced through a descriptor that wrote it:
// the main file, the side and shape files and the light-type file.
TEST(FailingSync, SavedFilesAreSyncedThroughTheirOwnDescriptors) {
  ASSERT_TRUE(ensureGuiApp());
  QTemporaryDir dir;
  Airport a;
  ASSERT_TRUE(a.open(copySample(dir.filePath("in"))));
  for (const bool separate : {true, false}) {
    SCOPED_TRACE(separate ? "with side files" : "in one file");
    const QString out = dir.filePath(separate ? "separate" : "single");
    ASSERT_TRUE(QDir().mkpath(out));
    QStringList writing;
    {
      const filehooks::Hooked recording([&](Call call, int fd, const char*) {
        if (call == Call::Sync && !filehooks::isFolder(fd) && (::fcntl(fd, F_GETFL) & O_ACCMODE) != O_RDONLY)
          writing << filehooks::pathOf(fd, nullptr);
        return Verdict();
      });
      ASSERT_TRUE(a.save(out + "/Airport.xml", separate)) << a.fileError.toStdString();
    }
    const QStringList saved = filesBelow(out);
    EXPECT_GE(saved.size(), separate ? 12 : 2);
    // The staging folder's own proof and journal are written so as well.
    EXPECT_GE(writing.size(), saved.size()) << writing.join("\n").toStdString();
    EXPECT_EQ(writing.filter(QRegularExpression("/files/Airport\\.xml$")).size(), 1) << writing.join("\n").toStdString();
  }
}
