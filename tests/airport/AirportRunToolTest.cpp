// The end-to-end tool wq_airport_run on folders of the kind users have:
// links that lead out of the folder, a pipe, damaged side files, a disk
// that fills up and an output folder that cannot be written.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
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
  bool started;
  {
    // The child inherits the limit and the ignored signal; the test's own
    // limit is put back once the child runs.
    const FileSizeLimit limit(fileSizeLimit);
    p.start(QStringLiteral(WQ_AIRPORT_RUN), {in, out});
    started = p.waitForStarted(30000);
  }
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

// Runs the tool with arguments given as bytes, as a shell passes names
// that are no text in the locale's encoding; the exit code and the output.
ToolResult runAirportRunRaw(const QByteArray& in, const QByteArray& out) {
  ToolResult r;
  int pipeEnds[2];
  if (::pipe(pipeEnds) != 0) return r;
  const QByteArray tool = WQ_AIRPORT_RUN;
  const pid_t child = ::fork();
  if (child == 0) {
    ::dup2(pipeEnds[1], 1);
    ::dup2(pipeEnds[1], 2);
    ::close(pipeEnds[0]);
    ::setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::execl(tool.constData(), tool.constData(), in.constData(), out.constData(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(pipeEnds[1]);
  QByteArray bytes;
  char buffer[4096];
  for (ssize_t n; (n = ::read(pipeEnds[0], buffer, sizeof buffer)) > 0;) bytes.append(buffer, static_cast<int>(n));
  ::close(pipeEnds[0]);
  int status = 0;
  if (child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status)) {
    r.finished = true;
    r.code = WEXITSTATUS(status);
  }
  r.out = QString::fromUtf8(bytes);
  return r;
}

// An output folder where a folder the run replaces is the input, lies
// inside it or holds it, or is a folder the run did not make, or where a
// file the run writes is one an earlier run did not leave: refused
// with exit code 2 before anything is removed or written.
TEST(AirportRun, NeverReplacesTheInputOrAFolderItDidNotMake) {
  QTemporaryDir dir;
  const QString work = dir.filePath("work");
  ASSERT_TRUE(copyTree(truncatedDir(), work + "/source"));
  ASSERT_TRUE(copyTree(truncatedDir(), work + "/in"));
  ASSERT_TRUE(copyTree(truncatedDir(), work + "/out/single/airport"));
  ASSERT_TRUE(QDir().mkpath(work + "/mine/separate") && writeBytes(work + "/mine/separate/notes.txt", "the user's own"));
  ASSERT_TRUE(QDir().mkpath(work + "/kml") && writeBytes(work + "/kml/airport.kml", "the user's own"));
  ASSERT_TRUE(QDir().mkpath(work + "/shp") && writeBytes(work + "/shp/airport_l.dbf", "the user's own"));
  QDir().mkpath(work + "/linked");
  ASSERT_TRUE(QFile::link("../in", work + "/linked/source"));
  const struct {
    const char* in;
    const char* out;
    const char* refused;
  } cases[] = {
      {"source", ".", "source"},                         // the input itself
      {"in", "in", "in/source"},                         // inside the input
      {"in", "in/deeper", "in/deeper/source"},           // deeper inside it
      {"out/single/airport", "out", "out/single"},      // holding the input
      {"in", "mine", "mine/separate"},                   // a folder of the user's
      {"in", "linked", "linked/source"},                 // a link to the input
      {"in", "kml", "kml/airport.kml"},                  // a file of the user's
      {"in", "shp", "shp/airport_l.dbf"},                // one of a shapefile set
      {"/", "made", "made/source"},                      // the root folder holds everything
  };
  for (const auto& c : cases) {
    const auto before = snapshot(dir.path());
    const ToolResult r = runAirportRun(*c.in == '/' ? QString(c.in) : work + "/" + c.in, QDir::cleanPath(work + "/" + c.out));
    ASSERT_TRUE(r.finished) << c.in << " " << c.out;
    EXPECT_EQ(r.code, 2) << c.in << " " << c.out << "\n" << r.out.toStdString();
    EXPECT_TRUE(r.out.contains(QDir::cleanPath(work + "/" + c.refused) + ": ")) << r.out.toStdString();
    EXPECT_FALSE(r.out.contains("copy")) << r.out.toStdString();
    EXPECT_EQ(snapshot(dir.path()), before) << c.in << " " << c.out;
  }

  // Folders the run made are replaced by the next run; an input folder
  // without files is nothing to copy.
  ToolResult r = runAirportRun(work + "/in", work + "/made");
  ASSERT_TRUE(r.finished && r.code == 0) << r.out.toStdString();
  r = runAirportRun(work + "/in", work + "/made");
  EXPECT_TRUE(r.finished && r.code == 0) << r.out.toStdString();
  QDir().mkpath(work + "/empty/AirData");
  r = runAirportRun(work + "/empty", work + "/made");
  EXPECT_EQ(r.code, 1) << r.out.toStdString();
  EXPECT_TRUE(r.out.contains("FAIL copy of the airport folder in " + work + "/made/source: nothing copied\n"))
      << r.out.toStdString();
}

// Names that the local encoding cannot carry: a file of the input is
// copied under its own name or reported as skipped, never passed over in
// silence; an output folder is taken as named or refused, never written
// as another folder.
TEST(AirportRun, NamesOutsideTheLocaleEncoding) {
  QTemporaryDir dir;
  const QByteArray base = QFile::encodeName(dir.path());
  ASSERT_TRUE(copyTree(truncatedDir(), dir.filePath("in")));
  const QByteArray odd = base + "/in/caf\xe9.txt";
  ASSERT_TRUE(writeBytes(QFile::decodeName(base + "/in/plain.txt"), "x"));
  ASSERT_EQ(::rename(QFile::encodeName(dir.filePath("in/plain.txt")).constData(), odd.constData()), 0);

  ToolResult r = runAirportRunRaw(base + "/in", base + "/out");
  ASSERT_TRUE(r.finished);
  EXPECT_EQ(r.code, 0) << r.out.toStdString();
  struct stat st;
  const bool copied = ::lstat((base + "/out/source/caf\xe9.txt").constData(), &st) == 0;
  EXPECT_TRUE(copied || (r.out.contains("skip caf") && r.out.contains(": a name that the local encoding cannot carry")))
      << r.out.toStdString();

  r = runAirportRunRaw(base + "/in", base + "/out\xfe");
  ASSERT_TRUE(r.finished);
  const bool written = ::lstat((base + "/out\xfe/source/Airport.xml").constData(), &st) == 0;
  EXPECT_TRUE(written ? r.code == 0 : r.code == 2) << r.out.toStdString();
  // Nothing but the input, the first output and (when taken) the named one.
  QStringList top = QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
  EXPECT_EQ(top.size(), written ? 3 : 2) << top.join(" ").toStdString();
  // What the temporary folder cannot name, it cannot remove.
  for (const QByteArray& f : {odd, base + "/out/source/caf\xe9.txt"}) ::unlink(f.constData());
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
  // Hidden entries too: staging folders and temporaries are hidden.
  const QStringList entries = snapshot(out).keys();
  EXPECT_EQ(entries.filter(".saving-").size() + entries.filter("airport.png.").size(), 0) << entries.join("\n").toStdString();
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
