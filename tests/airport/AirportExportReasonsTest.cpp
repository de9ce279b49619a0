// The exports' failures name the file that could not be written and the
// system's reason, and their checks of the files they may write read the
// record of written files once for a batch of names.
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "AirportTestUtil.h"
#include "FileCallHooks.h"
#include "GuiApp.h"
#include "airport/Airport.h"
#include "airport/WrittenFiles.h"
#include "scenery/BPW.h"
#include "spline/CheckedFolder.h"
#include "spline/ReplaceFiles.h"
#include "spline/Shape.h"
#include "spline/Spline.h"

using namespace airporttest;

namespace {

QString systemReason(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

}  // namespace

// The sample opened from a copy in the folder "airport", and an empty
// folder "out" beside it for the exports.
class AirportExportReasons : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(ensureGuiApp());
    a = openSampleCopy(dir, "airport");
    ASSERT_TRUE(QDir().mkpath(out));
  }

  QTemporaryDir dir;
  std::unique_ptr<Airport> a;
  const QString out = dir.filePath("out");
};

// A disk that fills up (here a file size limit, under which a file cannot
// grow past a number of bytes) at points spread over a shapefile export:
// the failure names the file of the set that could not be written, as it
// stands in the output folder (not the airport's base name, not the
// temporary), with the system's reason; the old files stay.  Through a
// path, through a folder the caller checked, and for a shape's own export.
TEST_F(AirportExportReasons, ShapefileExportNamesTheFileThatFailed) {
  ASSERT_TRUE(a->exportShapefiles(out + "/site.shp"));
  const QMap<QString, QByteArray> before = snapshot(out);
  qint64 largest = 0;
  for (const QString& name : QDir(out).entryList(QDir::Files)) largest = std::max(largest, QFileInfo(out + "/" + name).size());
  ASSERT_GT(largest, 1000);
  const QString reason = systemReason(EFBIG);
  const QRegularExpression named("^" + QRegularExpression::escape(out) + "/site_([pl])\\.(shp|shx|dbf): cannot be written: " +
                                 QRegularExpression::escape(reason) + "$");
  QSet<QString> files;
  const wq::CheckedFolder folder = wq::CheckedFolder::open(out);
  for (qint64 limit = 60; limit < largest; limit = limit * 3 / 2) {
    SCOPED_TRACE(limit);
    for (bool throughFolder : {false, true}) {
      bool ok;
      {
        const FileSizeLimit full(static_cast<rlim_t>(limit));
        ok = throughFolder ? a->exportShapefiles(folder, "site.shp") : a->exportShapefiles(out + "/site.shp");
      }
      ASSERT_FALSE(ok);
      const QRegularExpressionMatch m = named.match(a->fileError);
      EXPECT_TRUE(m.hasMatch()) << a->fileError.toStdString();
      files << m.captured(1) + m.captured(2);
      EXPECT_EQ(snapshot(out), before);
    }
  }
  EXPECT_FALSE(files.isEmpty());

  // A shape's own export says which of its files failed, by its target:
  // the lines' or the polygons' geometry file, whichever outgrows the room.
  for (bool polygons : {false, true}) {
    SCOPED_TRACE(polygons);
    Shape shape;
    Spline s;
    for (int i = 0; i < 200; ++i) s.appendPoint(Point3d(5e5 + i, 5e6 + (i % 7), 1));
    s.closed = s.filled = polygons;
    shape.addSplineCopy(&s);
    bool ok;
    {
      const FileSizeLimit full(300);
      ok = shape.exportShapefiles(out + "/shape.shp", true);
    }
    EXPECT_FALSE(ok);
    const wq::WriteFailure failure = wq::takeShapefileWriteFailure();
    EXPECT_EQ(failure.file, out + (polygons ? "/shape_p.shp" : "/shape_l.shp"));
    EXPECT_EQ(failure.error, EFBIG);
    EXPECT_TRUE(wq::takeShapefileWriteFailure().file.isEmpty());
    EXPECT_TRUE(shape.exportShapefiles(out + "/shape.shp", true));
    EXPECT_TRUE(wq::takeShapefileWriteFailure().file.isEmpty());
  }
}

// The record of written files is read once for a batch of names, under
// one holding of the folder's lock, as the end-to-end tool asks for its
// nine files; the answer is the first name's refusal, as asked one by one.
TEST_F(AirportExportReasons, RecordIsReadOnceForABatch) {
  ASSERT_TRUE(a->exportKml(out + "/airport.kml"));
  ASSERT_TRUE(a->exportShapefiles(out + "/airport.shp"));
  ASSERT_TRUE(writeBytes(out + "/airport.png", "the user's own"));
  const QStringList names = {"airport.kml",   "airport_images.kml", "airport_p.shp", "airport_p.shx", "airport_p.dbf",
                             "airport_l.shp", "airport_l.shx",      "airport_l.dbf", "airport.png"};
  int reads = 0;
  const auto counting = [&](filehooks::Call call, int, const char* name) {
    if (call == filehooks::Call::Open && name && std::strcmp(name, wq::airport::WrittenFiles::kRecord) == 0) ++reads;
    return filehooks::Verdict();
  };
  for (bool throughFolder : {false, true}) {
    const wq::CheckedFolder folder = wq::CheckedFolder::open(out);
    std::unique_ptr<wq::airport::WrittenFiles> written =
        throughFolder ? std::make_unique<wq::airport::WrittenFiles>(folder) : std::make_unique<wq::airport::WrittenFiles>(out);
    QString one;
    for (const QString& name : names)
      if (one.isEmpty()) one = written->refusalToWrite(name);
    EXPECT_EQ(one, out + "/airport.png: a file these exports did not write");
    reads = 0;
    QString batch;
    {
      const filehooks::Hooked hook(counting, true);
      batch = written->refusalToWrite(names);
    }
    EXPECT_EQ(reads, 1);
    EXPECT_EQ(batch, one);
    EXPECT_EQ(written->refusalToWrite(names.mid(0, 8)), QString());
  }
}
