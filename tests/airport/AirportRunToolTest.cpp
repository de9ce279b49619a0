// The end-to-end tool wq_airport_run on folders of the kind users have:
// links that lead out of the folder, a pipe, damaged side files, a disk
// that fills up and an output folder that cannot be written.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "AirportTestUtil.h"

using namespace airporttest;

namespace {

QString truncatedDir() { return QStringLiteral(WQ_TEST_DATA_DIR "/airport/truncated"); }

struct ToolResult {
  bool finished = false;
  int code = -1;
  QString out;
};

// Runs the tool on the folder; with a file size limit (bytes) when one is
// given, as a nearly full disk would stop its writes.
ToolResult runAirportRun(const QString& in, const QString& out, rlim_t fileSizeLimit = RLIM_INFINITY) {
  QProcess p;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  // Qt's platform plug-in keeps its screen to the very end.
  env.insert("ASAN_OPTIONS", "detect_leaks=0");
  env.insert("QT_QPA_PLATFORM", "offscreen");
  p.setProcessEnvironment(env);
  p.setProcessChannelMode(QProcess::MergedChannels);
  // The child inherits the limit and the ignored signal; the test's own
  // limit is put back once the child runs.
  rlimit before;
  getrlimit(RLIMIT_FSIZE, &before);
  rlimit limited = before;
  limited.rlim_cur = fileSizeLimit;
  auto* previous = std::signal(SIGXFSZ, SIG_IGN);
  setrlimit(RLIMIT_FSIZE, &limited);
  p.start(QStringLiteral(WQ_AIRPORT_RUN), {in, out});
  const bool started = p.waitForStarted(30000);
  setrlimit(RLIMIT_FSIZE, &before);
  std::signal(SIGXFSZ, previous);
  ToolResult r;
  if (!started) return r;
  r.finished = p.waitForFinished(120000);
  if (!r.finished) p.kill();
  p.waitForFinished(5000);
  r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
  r.out = QString::fromUtf8(p.readAll());
  return r;
}

}  // namespace

// Links out of the folder (to a file, to a folder, the light-type file), a
// pipe and damaged side files: the tool ends, copies none of them, says
// what it refused and reads nothing from outside.
TEST(AirportRun, RefusesWhatLeadsOutAndEnds) {
  QTemporaryDir dir;
  const QString in = dir.filePath("in");
  ASSERT_TRUE(copyTree(truncatedDir(), in));
  QDir().mkpath(dir.filePath("outside"));
  ASSERT_TRUE(QFile::copy(in + "/AirData/Lights.xml", dir.filePath("outside/Lights.xml")));
  ASSERT_TRUE(QFile::copy(in + "/lights", dir.filePath("outside/lights")));
  for (const char* f : {"AirData/Lights.xml", "lights"}) ASSERT_TRUE(QFile::remove(in + "/" + f));
  ASSERT_TRUE(QFile::link("../../outside/Lights.xml", in + "/AirData/Lights.xml"));
  ASSERT_TRUE(QFile::link("../outside/lights", in + "/lights"));
  ASSERT_TRUE(QFile::link("/etc/passwd", in + "/AirData/passwd.xml"));
  ASSERT_TRUE(QFile::link("../outside", in + "/Outside"));
  ASSERT_TRUE(makePipe(in + "/AirData/Tracks.xml"));

  const ToolResult r = runAirportRun(in, dir.filePath("out"));
  ASSERT_TRUE(r.finished) << r.out.toStdString();
  EXPECT_EQ(r.code, 0) << r.out.toStdString();
  const QString leads = ": a link that leads out of the airport folder";
  for (const QString& line :
       {"skip AirData/Lights.xml" + leads, "skip lights" + leads, "skip AirData/passwd.xml" + leads,
        "skip Outside" + leads, QString("skip AirData/Tracks.xml: not a regular file"),
        QString("skip AirData/Parkings.xml: not well-formed (not read)"),
        QString("skip AirData/Terminal.xml: not well-formed (not read)"),
        QString("ok   open: 0 runways, 0 lights, 0 stands, 0 tracks, 0 port points, 0 labels, 0 objects, 0 airfields, "
                "0 overlays, 0 light types")})
    EXPECT_TRUE(r.out.contains(line + "\n")) << line.toStdString() << "\n" << r.out.toStdString();
  EXPECT_EQ(filesBelow(dir.filePath("out/source")),
            QStringList({"AirData/Parkings.xml", "AirData/Terminal.xml", "Airport.xml"}));
}

// A drawing that cannot be written whole is a failure, and the picture of
// the last run stays as it was.
TEST(AirportRun, DrawingFailsWholeAndKeepsTheOldPicture) {
  QTemporaryDir dir;
  const QString out = dir.filePath("out");
  ToolResult r = runAirportRun(truncatedDir(), out);
  ASSERT_TRUE(r.finished && r.code == 0) << r.out.toStdString();
  const QByteArray picture = readBytes(out + "/airport.png");
  ASSERT_TRUE(picture.endsWith(QByteArray::fromHex("49454e44ae426082")));  // the IEND chunk

  // Room for every file of the run but the picture.
  ASSERT_TRUE(writeBytes(out + "/airport.png", "the last run's picture"));
  r = runAirportRun(truncatedDir(), out, 4096);
  ASSERT_TRUE(r.finished) << r.out.toStdString();
  EXPECT_EQ(r.code, 1) << r.out.toStdString();
  EXPECT_TRUE(r.out.contains("FAIL drawing: airport.png")) << r.out.toStdString();
  EXPECT_FALSE(r.out.contains("FAIL copy")) << r.out.toStdString();
  EXPECT_EQ(readBytes(out + "/airport.png"), "the last run's picture");
  EXPECT_EQ(filesBelow(out).filter(".saving-").size() + filesBelow(out).filter("airport.png.").size(), 0);
}

// An output folder that cannot be written: the copy fails and no step
// reads what an earlier run left there.
TEST(AirportRun, StepsReadOnlyWhatThisRunWrote) {
  QTemporaryDir dir;
  const QString out = dir.filePath("out");
  ToolResult r = runAirportRun(truncatedDir(), out);
  ASSERT_TRUE(r.finished && r.code == 0) << r.out.toStdString();

  // The earlier copy cannot be removed: a folder without write permission,
  // or, for a user that permissions do not stop, a file marked immutable.
  const QString locked = out + "/source/AirData/Tracks.xml";
  const QString folder = out + "/source/AirData";
  bool immutable = false;
  if (geteuid() == 0) {
    ToolRun t;
    immutable = runTool("chattr", {"+i", locked}, t) && t.code == 0;
    if (!immutable) GTEST_SKIP() << "no way to keep root from removing the earlier copy";
  } else {
    ASSERT_TRUE(QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner));
  }
  r = runAirportRun(truncatedDir(), out);
  if (immutable) {
    ToolRun t;
    runTool("chattr", {"-i", locked}, t);
  } else {
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  }
  ASSERT_TRUE(r.finished) << r.out.toStdString();
  EXPECT_EQ(r.code, 1);
  EXPECT_TRUE(r.out.contains("FAIL copy")) << r.out.toStdString();
  EXPECT_FALSE(r.out.contains("open:")) << r.out.toStdString();
}
