// The end-to-end tool wq_airport_run on folders of the kind users have:
// links that lead out of the folder, a pipe, damaged side files, a disk
// that fills up and an output folder that cannot be written.
#include <QDir>
#include <QFile>
#include <QImage>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <functional>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "AirportTestUtil.h"
#include "FileCallHooks.h"
#include "airport/Airport.h"
#include "airport/WrittenFiles.h"

using namespace airporttest;

namespace {

QString truncatedDir() { return QStringLiteral(WQ_TEST_DATA_DIR "/airport/truncated"); }

struct ToolResult {
  bool finished = false;
  int code = -1;
  QString out;
};

// Runs the tool on the folder; with a file size limit (bytes) when one is
// given, as a nearly full disk would stop its writes, and with the given
// environment variables.
ToolResult runAirportRun(const QString& in, const QString& out, rlim_t fileSizeLimit = RLIM_INFINITY,
                         const QMap<QString, QString>& extra = {}) {
  BoundedProcess p;
  bool started;
  {
    // The child inherits the limit and the ignored signal; the test's own
    // limit is put back once the child runs.
    const FileSizeLimit limit(fileSizeLimit);
    started = startAirportRun(p, in, out, extra);
  }
  ToolResult r;
  if (!started) return r;
  r.finished = ranToItsEnd(p);
  r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
  r.out = QString::fromUtf8(p.readAll());
  return r;
}

// The environment that stops the tool at the k-th change (calls: a list of
// "rename", "unlink", "rmdir") of a path that matches the pattern: killed
// there, or with the change failing.
QMap<QString, QString> stopAt(int k, const char* calls, const QString& pattern, bool fail = false) {
  return {{"LD_PRELOAD", WQ_STOP_AT_CHANGE},
          // The sanitizers' runtime comes second, after the preloaded library.
          {"ASAN_OPTIONS", "detect_leaks=0:verify_asan_link_order=0"},
          {"WQ_STOP_AT", QString::number(k)},
          {"WQ_STOP_CALLS", calls},
          {"WQ_STOP_MATCH", pattern},
          {"WQ_STOP_ACTION", fail ? "fail" : "kill"}};
}

// The hidden entries of the folder itself, sorted.
QStringList hiddenEntries(const QString& folder) {
  QStringList out = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
  out = out.filter(QRegularExpression("^\\."));
  out.sort();
  return out;
}

// What a run leaves hidden in its output folder: the record of written
// files and that of the files of the run.
const QStringList kRecords = {".wq_written", ".wq_written.wq_airport_run"};

// The lines of the output that say a step failed, each with its reason:
// those that end in the step's own words.
QStringList failuresWithoutReason(const QString& out) {
  static const QRegularExpression bare("^FAIL (KML: [^:]*|shapefiles: [^:]*|drawing: [^:]*|open|save [^:]*: [^:]*|"
                                       "reopen of the side-file save|copy of the airport folder in [^:]*)$");
  QStringList lines;
  for (const QString& line : out.split('\n'))
    if (bare.match(line).hasMatch()) lines << line;
  return lines;
}

mode_t modeOf(const QString& path) {
  struct stat st;
  return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode : 0;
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
  // Beyond the side-file limit, without taking the room.
  QFile huge(in + "/AirData/huge.shp");
  ASSERT_TRUE(huge.open(QIODevice::WriteOnly) && huge.resize(qint64(1) << 30));
  huge.close();

  const ToolResult r = runAirportRun(in, dir.filePath("out"));
  ASSERT_TRUE(r.finished) << r.out.toStdString();
  EXPECT_EQ(r.code, 0) << r.out.toStdString();
  const QString leads = ": a link that leads out of the airport folder";
  for (const QString& line :
       {"skip AirData/Lights.xml" + leads, "skip lights" + leads, "skip AirData/passwd.xml" + leads,
        "skip Outside" + leads, QString("skip AirData/Tracks.xml: not a regular file"),
        QString("skip AirData/huge.shp: larger than 512 MiB"),
        QString("skip AirData/Parkings.xml: not well-formed (not read)"),
        QString("skip AirData/Terminal.xml: not well-formed (not read)"),
        QString("ok   open: 0 runways, 0 lights, 0 stands, 0 tracks, 0 port points, 0 labels, 0 objects, 0 airfields, "
                "0 overlays, 0 light types")})
    EXPECT_TRUE(r.out.contains(line + "\n")) << line.toStdString() << "\n" << r.out.toStdString();
  EXPECT_EQ(filesBelow(dir.filePath("out/source")),
            QStringList({"AirData/Parkings.xml", "AirData/Terminal.xml", "Airport.xml"}));
}

// Runs the tool with arguments given as bytes, as a shell passes names
// that are no text in the locale's encoding, under a UTF-8 locale; the exit
// code and the output.
ToolResult runAirportRunRaw(const QByteArray& in, const QByteArray& out) {
  ToolResult r;
  int pipeEnds[2];
  if (::pipe(pipeEnds) != 0) return r;
  const QByteArray tool = WQ_AIRPORT_RUN;
  const pid_t child = ::fork();
  if (child == 0) {
    boundProcessorTime();
    ::dup2(pipeEnds[1], 1);
    ::dup2(pipeEnds[1], 2);
    ::close(pipeEnds[0]);
    ::setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::setenv("LC_ALL", "C.UTF-8", 1);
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

// Names that the local encoding (UTF-8) cannot carry: a file of the input
// is reported as skipped, never passed over in silence; such an output
// folder is refused, never written as another folder.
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
  EXPECT_NE(::lstat((base + "/out/source/caf\xe9.txt").constData(), &st), 0);
  EXPECT_TRUE(r.out.contains(QString::fromUtf8("skip caf\xef\xbf\xbd.txt: a name that the local encoding cannot carry\n")))
      << r.out.toStdString();

  r = runAirportRunRaw(base + "/in", base + "/out\xfe");
  ASSERT_TRUE(r.finished);
  EXPECT_EQ(r.code, 2) << r.out.toStdString();
  EXPECT_TRUE(r.out.contains(": a name that the local encoding cannot carry\n")) << r.out.toStdString();
  // Nothing but the input and the first output.
  QStringList top = QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
  EXPECT_EQ(top, QStringList({"in", "out"}));
  // What the temporary folder cannot name, it cannot remove.
  ::unlink(odd.constData());
}

// A drawing that cannot be written whole is a failure, and the picture of
// the last run stays as it was.
TEST(AirportRun, DrawingFailsWholeAndKeepsTheOldPicture) {
  QTemporaryDir dir;
  const QString out = dir.filePath("out");
  ToolResult r = runAirportRun(sampleDir(), out);
  ASSERT_TRUE(r.finished && r.code == 0) << r.out.toStdString();
  const QByteArray picture = readBytes(out + "/airport.png");
  ASSERT_TRUE(picture.endsWith(QByteArray::fromHex("49454e44ae426082")));  // the IEND chunk

  // Another airport, with room for every file of the run but the picture.
  r = runAirportRun(truncatedDir(), out, 4096);
  ASSERT_TRUE(r.finished) << r.out.toStdString();
  EXPECT_EQ(r.code, 1) << r.out.toStdString();
  EXPECT_TRUE(r.out.contains("FAIL drawing: airport.png")) << r.out.toStdString();
  EXPECT_FALSE(r.out.contains("FAIL copy")) << r.out.toStdString();
  EXPECT_EQ(readBytes(out + "/airport.png"), picture);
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
  // With the system's reason for the first entry that could not go.
  const QString reason = QString::fromLocal8Bit(std::strerror(immutable ? EPERM : EACCES));
  EXPECT_TRUE(r.out.contains("FAIL copy of the airport folder in " + out + "/source: " + out +
                             "/source: cannot be emptied or made: " + reason + "\n"))
      << r.out.toStdString();
  EXPECT_FALSE(r.out.contains("open:")) << r.out.toStdString();
}

// In the output folder the run writes only where nothing is or where the
// file is one it wrote, as its record shows.  A link, a write-protected file
// or a file of the user's under one of its fixed names refuses the run
// before anything changes (exit 2); a write-protected JPEG copy keeps its
// name and the copy goes to the next free one; code page files of the
// user's beside the shapefiles stay.  The user's file, its mode and the
// file a link leads to are as they were.
TEST(AirportRun, OutputFolderKeepsWhatTheRunDidNotWrite) {
  QTemporaryDir dir;
  const QString first = dir.filePath("first");
  ToolResult r = runAirportRun(sampleDir(), first);
  ASSERT_TRUE(r.finished && r.code == 0) << r.out.toStdString();
  const QString keep = dir.filePath("keep.txt");
  ASSERT_TRUE(writeBytes(keep, "kept"));
  enum Change { Link, Protect, UserFile };
  const struct {
    const char* file;
    Change change;
    int code;
  } cases[] = {
      {"airport.png", Link, 2},          {"airport.kml", Link, 2},
      {"airport.kml", Protect, 2},       {"airport.png", Protect, 2},
      {"airport_p.shp", Protect, 2},     {"apron.jpg", Protect, 0},
      {"airport_p.cpg", UserFile, 0},    {"airport_l.cpg", UserFile, 0},
      {"airport_images.kml", UserFile, 2}, {"airport_l.dbf", UserFile, 2},
  };
  int n = 0;
  for (const auto& c : cases) {
    const QString out = dir.filePath(QString("out%1").arg(++n));
    ASSERT_TRUE(copyTree(first, out, true));
    const QString file = out + "/" + c.file;
    if (c.change == Link)
      ASSERT_TRUE(QFile::remove(file) && QFile::link(keep, file));
    else if (c.change == Protect)
      ASSERT_TRUE(QFile::setPermissions(file, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
    else
      ASSERT_TRUE(writeBytes(file, "the user's own"));
    const auto before = snapshot(out);
    const mode_t mode = modeOf(file);

    r = runAirportRun(sampleDir(), out);
    ASSERT_TRUE(r.finished) << c.file;
    EXPECT_EQ(r.code, c.code) << c.file << "\n" << r.out.toStdString();
    if (c.code == 2) {
      EXPECT_TRUE(r.out.contains(file + ": ")) << r.out.toStdString();
      EXPECT_EQ(snapshot(out), before) << c.file;
    }
    EXPECT_EQ(snapshot(out).value(c.file), before.value(c.file)) << c.file;
    EXPECT_EQ(modeOf(file), mode) << c.file;
    EXPECT_EQ(readBytes(keep), "kept") << c.file;
  }
  // The write-protected copy's overlay took the next name.
  EXPECT_TRUE(readBytes(dir.filePath("out6/airport_images.kml")).contains("/apron_2.jpg</href>"));
}

// A run killed at any change it makes while it empties a folder it
// replaces, while it puts its files and their record in place in the
// output folder, or while it clears its staging folders, leaves a folder
// that the next run takes as its own and clears of every temporary; the
// user's files there stay as they were.
TEST(AirportRun, KilledRunLeavesAFolderTheNextRunTakes) {
  QTemporaryDir dir;
  const QString out = dir.filePath("out");
  ToolResult r = runAirportRun(truncatedDir(), out);
  ASSERT_TRUE(r.finished && r.code == 0) << r.out.toStdString();
  ASSERT_TRUE(writeBytes(out + "/notes.txt", "the user's own"));
  ASSERT_TRUE(writeBytes(out + "/airport_l.cpg", "UTF-8"));
  const struct {
    const char* calls;
    QString pattern;
  } phases[] = {{"unlink,rmdir", "^" + out + "/source/"},
                {"rename", "^" + out + "/[^/]+$"},
                {"rename,unlink,rmdir", "^" + out + "/\\.wq_written"}};
  for (const auto& phase : phases) {
    int k = 1;
    for (; k < 100; ++k) {
      // The airports take turns: a file put in place by a killed run holds
      // other bytes than the one before it.
      r = runAirportRun(k % 2 ? sampleDir() : truncatedDir(), out, RLIM_INFINITY, stopAt(k, phase.calls, phase.pattern));
      ASSERT_TRUE(r.finished) << k;
      // Past the last such change: the run ends as it should.
      if (r.code == 0) break;
      ASSERT_EQ(r.code, -1) << phase.calls << " " << k << "\n" << r.out.toStdString();
      EXPECT_EQ(readBytes(out + "/notes.txt"), "the user's own");
      EXPECT_EQ(readBytes(out + "/airport_l.cpg"), "UTF-8");
    }
    EXPECT_GT(k, 3) << phase.calls;
  }
  // The staging folders and temporaries of the killed runs are gone.
  r = runAirportRun(truncatedDir(), out);
  EXPECT_EQ(r.code, 0) << r.out.toStdString();
  EXPECT_EQ(hiddenEntries(out), kRecords);
}

// A staging folder of the written files is one only by its mark: in it, or
// beside it while a run makes or removes it (killed there, the folder is
// empty or gone).  An empty folder of a staging name without the mark,
// alone or with other bytes beside it, is the user's and stays.
TEST(AirportRun, EmptyStagingFolderNeedsItsMark) {
  QTemporaryDir dir;
  const QString out = dir.filePath("out");
  ASSERT_TRUE(QDir().mkpath(out));
  const QByteArray mark = "a staging folder of the files written here\n";
  const struct {
    const char* name;
    bool folder;  // an empty folder of that name is there
    QByteArray beside;
    bool removed;
  } cases[] = {
      {"Alone0", true, {}, false},          {"Made00", true, mark, true},
      {"Gone00", false, mark, true},        {"User00", true, "the user's", false},
      {"User01", false, "the user's", false}, {"Part00", true, mark.left(10), false},
  };
  for (const auto& c : cases) {
    const QString staging = out + "/.wq_written.staging-" + c.name;
    if (c.folder) {
      ASSERT_TRUE(QDir().mkpath(staging));
    }
    if (!c.beside.isEmpty()) {
      ASSERT_TRUE(writeBytes(staging + ".mark", c.beside));
    }
  }
  wq::airport::WrittenFiles written(out);
  ASSERT_TRUE(written.stage("a.kml", "kml"));
  QString error;
  ASSERT_TRUE(written.commit(&error)) << error.toStdString();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QString staging = out + "/.wq_written.staging-" + c.name;
    EXPECT_EQ(QFileInfo(staging).isDir(), c.folder && !c.removed);
    EXPECT_EQ(readBytes(staging + ".mark"), c.removed ? QByteArray() : c.beside);
  }
  EXPECT_EQ(readBytes(out + "/a.kml"), "kml");
}

// A run killed at each change around making and removing its staging
// folders (the mark moved in and out, the folder removed, the mark
// removed) leaves what the next run clears; an empty folder of a staging
// name that the user made stays through them all.
TEST(AirportRun, KilledAroundItsStagingFolderTheNextRunClears) {
  QTemporaryDir dir;
  const QString out = dir.filePath("out");
  ToolResult r = runAirportRun(truncatedDir(), out);
  ASSERT_TRUE(r.finished && r.code == 0) << r.out.toStdString();
  const QString users = ".wq_written.staging-Us3r00";
  ASSERT_TRUE(QDir().mkpath(out + "/" + users));
  const QString pattern = "^" + out + "/\\.wq_written\\.staging-[A-Za-z0-9]{6}(\\.mark|/\\.wq_written\\.staging)$";
  int emptyLeft = 0, markLeft = 0;
  int k = 1;
  for (; k < 200; ++k) {
    SCOPED_TRACE(k);
    r = runAirportRun(k % 2 ? sampleDir() : truncatedDir(), out, RLIM_INFINITY, stopAt(k, "rename,unlink,rmdir", pattern));
    ASSERT_TRUE(r.finished);
    if (r.code == 0) break;
    ASSERT_EQ(r.code, -1) << r.out.toStdString();
    // What the killed run left: a folder emptied of all but its mark, or
    // its mark beside it or beside where it was.
    for (const QString& entry : hiddenEntries(out)) {
      if (entry == users || !entry.startsWith(".wq_written.staging-")) continue;
      if (entry.endsWith(".mark"))
        ++markLeft;
      else if (QDir(out + "/" + entry).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot))
        ++emptyLeft;
    }
    r = runAirportRun(truncatedDir(), out);
    EXPECT_EQ(r.code, 0) << r.out.toStdString();
    QStringList left = QStringList(kRecords) << users;
    left.sort();
    EXPECT_EQ(hiddenEntries(out), left);
  }
  // Every point was reached: a run killed right after making a folder or
  // right before removing it leaves the folder empty, its mark beside it.
  EXPECT_GT(k, 4);
  EXPECT_GT(emptyLeft, 0);
  EXPECT_GT(markLeft, emptyLeft);
  EXPECT_TRUE(QFileInfo(out + "/" + users).isDir());
}

// A shapefile export that fails at any rename of its set leaves the set of
// the last run whole, as ogrinfo reads it, with no backup left beside it.
TEST(AirportRun, ShapefileSetIsReplacedWholeOrNotAtAll) {
  AIRPORT_REQUIRE_TOOL("ogrinfo");
  QTemporaryDir dir;
  const QString out = dir.filePath("out");
  ToolResult r = runAirportRun(sampleDir(), out);
  ASSERT_TRUE(r.finished && r.code == 0) << r.out.toStdString();
  QMap<QString, QByteArray> set;
  for (const char* stem : {"airport_p", "airport_l"})
    for (const char* suffix : {".shp", ".shx", ".dbf"}) set.insert(QString(stem) + suffix, readBytes(out + "/" + stem + suffix));
  ToolRun info;
  ASSERT_TRUE(runTool("ogrinfo", {"-ro", "-al", "-so", out + "/airport_p.shp"}, info) && info.code == 0);
  ASSERT_TRUE(info.out.contains("Feature Count: ")) << info.out.toStdString();
  const QByteArray count = info.out.mid(info.out.indexOf("Feature Count: ")).split('\n').first();

  for (int k = 1; k <= set.size(); ++k) {
    // The other airport's set would differ.
    r = runAirportRun(truncatedDir(), out, RLIM_INFINITY, stopAt(k, "rename", "^" + out + "/airport_[pl]\\.", true));
    ASSERT_TRUE(r.finished) << k;
    EXPECT_EQ(r.code, 1) << k << "\n" << r.out.toStdString();
    EXPECT_TRUE(r.out.contains("FAIL shapefiles")) << r.out.toStdString();
    for (auto it = set.begin(); it != set.end(); ++it)
      EXPECT_EQ(readBytes(out + "/" + it.key()), it.value()) << k << " " << it.key().toStdString();
    for (const QString& entry : QDir(out).entryList(QDir::Files | QDir::Hidden))
      EXPECT_FALSE(entry.startsWith(".airport_")) << k << " " << entry.toStdString();
  }
  ASSERT_TRUE(runTool("ogrinfo", {"-ro", "-al", "-so", out + "/airport_p.shp"}, info) && info.code == 0);
  EXPECT_TRUE(info.out.contains(count)) << info.out.toStdString();
}

// A folder the tool wrote is an input like any other: its marks and
// records are not copied, nothing else is refused, and it opens as the
// airport the tool saved there, its overlay's picture carried along under
// the name the input gave it.
TEST(AirportRun, TakesItsOwnOutput) {
  QTemporaryDir dir;
  const QString out = dir.filePath("out");
  ToolResult r = runAirportRun(sampleDir(), out);
  ASSERT_TRUE(r.finished && r.code == 0) << r.out.toStdString();
  const QString opened = r.out.split('\n').filter("ok   open: ").value(0);
  ASSERT_FALSE(opened.isEmpty()) << r.out.toStdString();
  for (const char* saved : {"single", "separate"}) {
    const QString again = dir.filePath(QString("again_") + saved);
    r = runAirportRun(out + "/" + saved, again);
    ASSERT_TRUE(r.finished) << saved;
    EXPECT_EQ(r.code, 0) << saved << "\n" << r.out.toStdString();
    EXPECT_TRUE(r.out.contains(opened + "\n")) << r.out.toStdString();
    EXPECT_EQ(r.out.split('\n').filter("skip").size(), 0) << r.out.toStdString();
    EXPECT_TRUE(r.out.contains("ok   KML: airport.kml, airport_images.kml and the overlays' JPEG copies\n"))
        << r.out.toStdString();
    EXPECT_EQ(readBytes(out + "/" + saved + "/images/apron.png"), readBytes(sampleDir() + "/images/apron.png"));
    EXPECT_EQ(filesBelow(again + "/source"), filesBelow(out + "/" + saved));
    // The same overlays, each naming its JPEG copy beside the KML.
    EXPECT_EQ(readBytes(again + "/airport_images.kml"),
              readBytes(out + "/airport_images.kml").replace(QFile::encodeName(out), QFile::encodeName(again)));
  }
}

// An overlay whose picture is missing, or is no picture, is left out of
// the KML, which is written with the others, and a line says which and
// why; every failing step says why it failed.
TEST(AirportRun, OverlayWithoutItsPictureIsLeftOutOfTheKml) {
  QTemporaryDir dir;
  const QString in = dir.filePath("in");
  ASSERT_TRUE(copyTree(sampleDir(), in));
  QByteArray main = readBytes(in + "/Airport.xml");
  const int at = main.indexOf("<BPW ");
  const QByteArray apron = main.mid(at, main.indexOf('\n', at) + 1 - at);
  for (const char* other : {"gone", "broken"})
    main.insert(at, QByteArray(apron).replace("\"apron\"", QByteArray("\"") + other + "\"")
                        .replace("images/apron.png", QByteArray("images/") + other + ".png"));
  ASSERT_TRUE(writeBytes(in + "/Airport.xml", main));
  ASSERT_TRUE(writeBytes(in + "/images/broken.png", "no picture"));

  const QString out = dir.filePath("out");
  ToolResult r = runAirportRun(in, out);
  ASSERT_TRUE(r.finished);
  EXPECT_EQ(r.code, 0) << r.out.toStdString();
  for (const char* line : {"skip overlay gone: left out of the KML: its picture images/gone.png is missing\n",
                           "skip overlay broken: left out of the KML: its picture images/broken.png cannot be read as "
                           "a picture: its header tells no picture size (Unsupported image format)\n",
                           "ok   KML: airport.kml, airport_images.kml and the overlays' JPEG copies\n"})
    EXPECT_TRUE(r.out.contains(line)) << line << "\n" << r.out.toStdString();
  const QByteArray images = readBytes(out + "/airport_images.kml");
  EXPECT_TRUE(images.contains("apron.jpg")) << images.toStdString();
  EXPECT_FALSE(images.contains("gone") || images.contains("broken")) << images.toStdString();
  EXPECT_EQ(filesBelow(out).filter(".jpg"), QStringList({"apron.jpg"}));

  // The KML's rename fails: the step names the file and why.
  r = runAirportRun(in, out, RLIM_INFINITY, stopAt(1, "rename", "^" + out + "/airport\\.kml$", true));
  ASSERT_TRUE(r.finished);
  EXPECT_EQ(r.code, 1) << r.out.toStdString();
  EXPECT_TRUE(r.out.contains("FAIL KML: airport.kml, airport_images.kml and the overlays' JPEG copies: " + out +
                             "/airport.kml: cannot be replaced: Input/output error\n"))
      << r.out.toStdString();
  EXPECT_EQ(failuresWithoutReason(r.out), QStringList());
  // So do the steps that failed in the runs of the other tests.
  r = runAirportRun(in, out, 4096);
  ASSERT_TRUE(r.finished);
  EXPECT_EQ(r.code, 1) << r.out.toStdString();
  EXPECT_EQ(failuresWithoutReason(r.out), QStringList()) << r.out.toStdString();
}

// A folder the run replaces, swapped for a link out of the output folder
// after the run checked it: nothing where the link leads is removed.
TEST(AirportRun, FolderSwappedForALinkIsNotFollowed) {
  QTemporaryDir dir;
  const QString out = dir.filePath("out");
  ToolResult r = runAirportRun(truncatedDir(), out);
  ASSERT_TRUE(r.finished && r.code == 0) << r.out.toStdString();
  const QString outside = dir.filePath("outside");
  ASSERT_TRUE(copyTree(out + "/source", outside));
  ASSERT_TRUE(writeBytes(outside + "/precious.txt", "the user's own"));
  const auto before = snapshot(outside);
  QMap<QString, QString> swap = stopAt(1, "unlink,rmdir", "^" + out + "/source/");
  swap.insert("WQ_STOP_ACTION", "swap");
  swap.insert("WQ_SWAP_FOLDER", out + "/source");
  swap.insert("WQ_SWAP_TARGET", outside);
  r = runAirportRun(truncatedDir(), out, RLIM_INFINITY, swap);
  ASSERT_TRUE(r.finished) << r.out.toStdString();
  EXPECT_TRUE(QFileInfo(out + "/source").isSymLink());
  EXPECT_EQ(snapshot(outside), before);
  // The run went on in the folder it had checked.
  EXPECT_EQ(r.code, 0) << r.out.toStdString();
  EXPECT_TRUE(QFile::exists(out + "/source.moved/Airport.xml"));
}

// An input that lies inside a folder an earlier run made in the output
// folder ("single" here, which that run marked as its own): refused before
// anything is removed, so that the run never empties its own input.
TEST(AirportRun, InputInsideAFolderItReplacesIsRefused) {
  QTemporaryDir dir;
  const QString out = dir.filePath("out");
  ToolResult r = runAirportRun(truncatedDir(), out);
  ASSERT_TRUE(r.finished && r.code == 0) << r.out.toStdString();
  for (const char* inside : {"single/airport", "source/AirData/deeper"}) {
    const QString in = out + "/" + inside;
    ASSERT_TRUE(copyTree(sampleDir(), in));
    const auto before = snapshot(dir.path());
    r = runAirportRun(in, out);
    ASSERT_TRUE(r.finished) << inside;
    EXPECT_EQ(r.code, 2) << inside << "\n" << r.out.toStdString();
    EXPECT_TRUE(r.out.contains(out + "/" + QString(inside).section('/', 0, 0) + ": is, holds or lies inside the input folder"))
        << r.out.toStdString();
    EXPECT_EQ(snapshot(dir.path()), before) << inside;
  }
}

// The folder the run empties and fills ("source"), swapped for a link to a
// folder outside right before the run's check opens it: the link is not
// followed, the run is refused and nothing outside is removed.  (The run
// goes on in the folder its check opened; swaps after it are the next
// test's.)
TEST(AirportRun, FolderSwappedBeforeItIsOpenedIsNotFollowed) {
  QTemporaryDir dir;
  const QString out = dir.filePath("out");
  ToolResult r = runAirportRun(truncatedDir(), out);
  ASSERT_TRUE(r.finished && r.code == 0) << r.out.toStdString();
  const QString outside = dir.filePath("outside");
  ASSERT_TRUE(copyTree(sampleDir(), outside));
  // Marked as the run marks its folders: only the opening can tell.
  ASSERT_TRUE(writeBytes(outside + "/.wq_airport_run", "made by wq_airport_run\n"));
  const auto before = snapshot(outside);
  QMap<QString, QString> swap = stopAt(1, "opendir", "^" + out + "/source$");
  swap.insert("WQ_STOP_ACTION", "swap");
  swap.insert("WQ_SWAP_FOLDER", out + "/source");
  swap.insert("WQ_SWAP_TARGET", outside);
  r = runAirportRun(sampleDir(), out, RLIM_INFINITY, swap);
  ASSERT_TRUE(r.finished) << r.out.toStdString();
  EXPECT_TRUE(QFileInfo(out + "/source").isSymLink());
  EXPECT_EQ(snapshot(outside), before);
  EXPECT_EQ(r.code, 2) << r.out.toStdString();
  EXPECT_TRUE(r.out.contains("wq_airport_run: " + out + "/source: cannot be read\n")) << r.out.toStdString();
}

// An output folder on a file system that takes no writes: refused at once
// (exit 2), in the system's words.
TEST(AirportRun, ReadOnlyOutputFolderIsNamed) {
  QTemporaryDir dir;
  const QString out = dir.filePath("out");
  ToolResult r = runAirportRun(truncatedDir(), out);
  ASSERT_TRUE(r.finished && r.code == 0) << r.out.toStdString();
  const auto before = snapshot(out);
  QMap<QString, QString> readOnly = stopAt(1, "access,rename,unlink,rmdir", "^" + out + "(/|$)", true);
  readOnly.insert("WQ_STOP_ERRNO", QString::number(EROFS));
  readOnly.insert("WQ_STOP_EVERY", "1");
  r = runAirportRun(truncatedDir(), out, RLIM_INFINITY, readOnly);
  ASSERT_TRUE(r.finished) << r.out.toStdString();
  EXPECT_EQ(r.code, 2) << r.out.toStdString();
  EXPECT_TRUE(r.out.contains("wq_airport_run: " + out + ": Read-only file system (choose another output folder)\n"))
      << r.out.toStdString();
  EXPECT_EQ(snapshot(out), before);
}

// The run copies its input under the folder's shared lock, as an open
// reads an airport: a save into the input held half way (its side files
// in place, its main file not yet) makes the run wait, and the run then
// copies the airport that save leaves, whole.
TEST(AirportRun, CopiesItsInputUnderTheFoldersLock) {
  const Deadline deadline(240);
  QTemporaryDir dir;
  const QString in = dir.filePath("in"), out = dir.filePath("out");
  ASSERT_TRUE(copyTree(sampleDir(), in));
  Airport a;
  ASSERT_TRUE(a.open(in + "/Airport.xml"));
  a.name = "HELD";
  Handshake held;
  const pid_t holder = ::fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    bool once = false;
    const filehooks::Hooked hold([&](filehooks::Call call, int, const char* name) {
      if (call == filehooks::Call::Rename && !once && name && std::strcmp(name, "Airport.xml") == 0) {
        once = true;
        held.arrive();
      }
      return filehooks::Verdict();
    });
    ::_exit(a.save(in + "/Airport.xml", true) ? 0 : 1);
  }
  ASSERT_TRUE(held.arrived());

  BoundedProcess tool;
  ASSERT_TRUE(startAirportRun(tool, in, out));
  // The run waits, or (were there no lock) ends meanwhile.
  while (!waitsForALock(tool.processId()) && !tool.waitForFinished(1)) {
  }
  EXPECT_EQ(tool.state(), QProcess::Running) << "the run copied the airport while a save was held";
  ASSERT_TRUE(held.release());
  EXPECT_TRUE(exitedWell(holder));
  ASSERT_TRUE(ranToItsEnd(tool));
  const QString output = QString::fromUtf8(tool.readAll());
  EXPECT_EQ(tool.exitCode(), 0) << output.toStdString();
  EXPECT_EQ(output.split('\n').filter("skip").size(), 0) << output.toStdString();
  EXPECT_EQ(readBytes(out + "/source/Airport.xml"), readBytes(in + "/Airport.xml"));
  EXPECT_EQ(filesBelow(out + "/source"), filesBelow(in));
}

// The entries that differ between two snapshots.
QStringList differences(const QMap<QString, QByteArray>& a, const QMap<QString, QByteArray>& b) {
  QStringList out;
  for (auto it = a.begin(); it != a.end(); ++it)
    if (b.value(it.key(), "(none)") != it.value()) out << it.key();
  for (auto it = b.begin(); it != b.end(); ++it)
    if (!a.contains(it.key())) out << it.key();
  return out;
}

// The number of changes matching the pattern (calls as stopAt) that a run
// of the tool over the input into out makes, counted without stopping it.
int changesMatching(const QString& in, const QString& out, const char* calls, const QString& pattern) {
  QTemporaryDir dir;
  QMap<QString, QString> count = stopAt(1 << 30, calls, pattern);
  count.insert("WQ_STOP_REPORT", dir.filePath("count"));
  const ToolResult r = runAirportRun(in, out, RLIM_INFINITY, count);
  return r.finished && r.code == 0 ? readBytes(dir.filePath("count")).trimmed().toInt() : -1;
}

// Each folder of the output (the copy, both saves, the output folder
// itself) swapped, at changes spread over the whole run (folders opened,
// renames, removals, write checks), for a link to a folder of the user's or
// for that folder itself: nothing of the user's changes, and the run goes
// on in the folders it opened and checked, or fails, or is refused; it
// never writes, saves or removes through the path.  The user's folder is an earlier
// output of another airport, marks and records included, so that no check
// of a folder's content tells it apart.
TEST(AirportRun, FoldersSwappedAtAnyStepAreNotFollowed) {
  QTemporaryDir dir;
  const QString earlier = dir.filePath("earlier"), out = dir.filePath("out"), user = dir.filePath("user");
  const QString users = dir.filePath("users");
  ToolResult r = runAirportRun(sampleDir(), earlier);
  ASSERT_TRUE(r.finished && r.code == 0) << r.out.toStdString();
  r = runAirportRun(truncatedDir(), users);
  ASSERT_TRUE(r.finished && r.code == 0) << r.out.toStdString();
  const auto reset = [&] {
    for (const QString& f : {out, out + ".moved", user}) {
      if (QFileInfo(f).isSymLink())
        QFile::remove(f);
      else
        QDir(f).removeRecursively();
    }
    return copyTree(earlier, out, true) && copyTree(users, user, true);
  };
  const auto userBefore = snapshot(users);
  const char* calls = "opendir,rename,unlink,rmdir,access";
  int swaps = 0;
  for (const QString folder : {"single", "separate", "source", ""}) {
    const QString swapped = folder.isEmpty() ? out : out + "/" + folder;
    const QString usersFolder = folder.isEmpty() ? user : user + "/" + folder;
    const QString pattern = "^" + QRegularExpression::escape(swapped) + "(/|$)";
    ASSERT_TRUE(reset());
    const int total = changesMatching(sampleDir(), out, calls, pattern);
    ASSERT_GT(total, 5) << folder.toStdString();
    // The first changes (the checks), then points spread over the rest.
    // The output folder's own first opening is where the run takes the
    // folder the path leads to as its output folder, whatever it is.
    QList<int> points = {2, 3, 4};
    if (!folder.isEmpty()) points.prepend(1);
    for (int k = 7; k <= total; k += std::max(5, total / 12)) points << k;
    for (int i = 0; i < points.size(); ++i) {
      const bool byRename = i % 2;
      SCOPED_TRACE(QString("%1 at %2, %3").arg(folder).arg(points[i]).arg(byRename ? "renamed" : "linked").toStdString());
      ASSERT_TRUE(reset());
      QMap<QString, QString> swap = stopAt(points[i], calls, pattern);
      swap.insert("WQ_STOP_ACTION", "swap");
      swap.insert("WQ_SWAP_FOLDER", swapped);
      swap.insert("WQ_SWAP_TARGET", usersFolder);
      swap.insert("WQ_SWAP_HOW", byRename ? "rename" : "link");
      r = runAirportRun(sampleDir(), out, RLIM_INFINITY, swap);
      ASSERT_TRUE(r.finished) << r.out.toStdString();
      // Refused (a swap before a check), failed or whole.
      EXPECT_GE(r.code, 0) << r.out.toStdString();
      if (!QFileInfo::exists(swapped + ".moved")) continue;
      ++swaps;
      // The user's folder, wherever it stands now.
      EXPECT_EQ(differences(snapshot(byRename ? swapped : usersFolder),
                            snapshot(folder.isEmpty() ? users : users + "/" + folder)),
                QStringList())
          << r.out.toStdString();
    }
  }
  EXPECT_GT(swaps, 30);
  EXPECT_EQ(differences(snapshot(users), userBefore), QStringList());
}

// A folder of the output below the output folder, as it stands: its
// entries with their content, the output folder's path in them written as
// "OUT".
QMap<QString, QByteArray> outputFolder(const QString& out, const QString& folder) {
  QMap<QString, QByteArray> entries = snapshot(out + "/" + folder);
  for (QByteArray& bytes : entries) bytes.replace(QFile::encodeName(out), "OUT");
  return entries;
}

// A run killed at each change it makes inside a folder it replaces (the
// copy, then each save), while an earlier run's output of another airport
// is there: the folder, emptied or filled in part, or a folder inside it,
// is read by no run (refused, nothing written) and opened by no
// `Airport::open`; the next run fills it anew, whole and readable.  A
// folder that was not there is put in place whole.
TEST(AirportRun, FolderLeftHalfReplacedIsReadByNoOne) {
  QTemporaryDir dir;
  // The new input holds another airport inside it, which the copy holds
  // too; the old output is of the other airport.
  const QString in = dir.filePath("in"), old = dir.filePath("old"), fresh = dir.filePath("fresh");
  ASSERT_TRUE(copyTree(sampleDir(), in) && copyTree(truncatedDir(), in + "/inner"));
  ToolResult r = runAirportRun(truncatedDir(), old);
  ASSERT_TRUE(r.finished && r.code == 0) << r.out.toStdString();
  r = runAirportRun(in, fresh);
  ASSERT_TRUE(r.finished && r.code == 0) << r.out.toStdString();
  const QString out = dir.filePath("out"), reader = dir.filePath("reader");
  const auto reset = [&] {
    QDir(out).removeRecursively();
    return copyTree(old, out, true);
  };
  const struct {
    QString folder;
    QString inside;  // a folder inside it
    QString airport;  // the airport file inside it that a whole run leaves
  } folders[] = {{"source", "inner", "inner/Airport.xml"},
                 {"single", "images", "Airport.xml"},
                 {"separate", "AirData", "Airport.xml"}};
  for (const auto& f : folders) {
    // Where there is none, the folder takes its name whole, in one rename,
    // and nothing in it changes after.
    QDir(out).removeRecursively();
    EXPECT_EQ(changesMatching(in, out, "rename,unlink,rmdir", "^" + out + "/" + f.folder + "(/|$)"), 1);
    const QString pattern = "^" + out + "/" + f.folder + "/";
    ASSERT_TRUE(reset());
    const int changes = changesMatching(in, out, "rename,unlink,rmdir", pattern);
    ASSERT_GT(changes, 5) << f.folder.toStdString();
    for (int k = 1; k <= changes; ++k) {
      SCOPED_TRACE(QString("%1, killed at change %2 of %3").arg(f.folder).arg(k).arg(changes).toStdString());
      ASSERT_TRUE(reset());
      r = runAirportRun(in, out, RLIM_INFINITY, stopAt(k, "rename,unlink,rmdir", pattern));
      ASSERT_TRUE(r.finished);
      ASSERT_EQ(r.code, -1) << r.out.toStdString();
      // Refused where it is there; a folder or file the run removed
      // already is missing.
      const QString refusal = out + "/" + f.folder + ": left half replaced by a run of wq_airport_run";
      for (const QString& read : {f.folder, f.folder + "/" + f.inside}) {
        const bool there = QFileInfo(out + "/" + read).isDir();
        r = runAirportRun(out + "/" + read, reader);
        ASSERT_TRUE(r.finished);
        EXPECT_EQ(r.code, there ? 2 : 1) << read.toStdString() << "\n" << r.out.toStdString();
        EXPECT_TRUE(r.out.contains(there ? refusal : out + "/" + read + ": not a folder")) << r.out.toStdString();
        EXPECT_FALSE(QFileInfo::exists(reader)) << read.toStdString();
        QDir(reader).removeRecursively();
      }
      for (const QString& airport : {f.folder + "/Airport.xml", f.folder + "/" + f.airport}) {
        Airport a;
        EXPECT_FALSE(a.open(out + "/" + airport)) << airport.toStdString();
        if (QFileInfo::exists(out + "/" + airport)) {
          EXPECT_TRUE(a.fileError.startsWith(refusal)) << a.fileError.toStdString();
        }
      }
      // The next run fills it anew.
      r = runAirportRun(in, out);
      ASSERT_TRUE(r.finished);
      EXPECT_EQ(r.code, 0) << r.out.toStdString();
      EXPECT_EQ(differences(outputFolder(fresh, f.folder), outputFolder(out, f.folder)), QStringList());
      Airport a;
      EXPECT_TRUE(a.open(out + "/" + f.folder + "/" + f.airport)) << a.fileError.toStdString();
    }
  }
}

// On a file system without hard links, a run killed at each change it
// makes in the output folder (each file put in place, the record, the
// earlier run's files it removes) leaves every file of the earlier run
// there that it writes too, old or new, never missing; the next run puts
// back the old files of a set the killed run left half done and then
// writes its own whole.
TEST(AirportRun, KilledWithoutHardLinksLeavesEveryOutputFile) {
  QTemporaryDir dir;
  // The files each input's run writes into its output folder.
  QMap<QString, QStringList> outputsOf;
  for (const QString& in : {sampleDir(), truncatedDir()}) {
    const QString alone = dir.filePath(QString("alone%1").arg(outputsOf.size()));
    const ToolResult r = runAirportRun(in, alone);
    ASSERT_TRUE(r.finished && r.code == 0) << r.out.toStdString();
    outputsOf.insert(in, QDir(alone).entryList(QDir::Files));
  }
  ASSERT_GE(outputsOf.value(sampleDir()).size(), 10);
  ASSERT_GT(outputsOf.value(sampleDir()).size(), outputsOf.value(truncatedDir()).size());
  const QString out = dir.filePath("out");
  ToolResult r = runAirportRun(sampleDir(), out);
  ASSERT_TRUE(r.finished && r.code == 0) << r.out.toStdString();
  QString earlier = sampleDir();
  int k = 1;
  for (; k < 60; ++k) {
    SCOPED_TRACE(k);
    QMap<QString, QString> kill = stopAt(k, "rename,unlink", "^" + out + "/[^/]+$");
    kill.insert("WQ_NO_LINKS", "1");
    // The airports take turns: a file put in place holds other bytes.
    const QString in = k % 2 ? truncatedDir() : sampleDir();
    r = runAirportRun(in, out, RLIM_INFINITY, kill);
    ASSERT_TRUE(r.finished);
    if (r.code == 0) break;
    ASSERT_EQ(r.code, -1) << r.out.toStdString();
    QStringList missing;
    for (const QString& name : outputsOf.value(earlier))
      if (outputsOf.value(in).contains(name) && !QFileInfo(out + "/" + name).isFile()) missing << name;
    EXPECT_EQ(missing, QStringList());
    QMap<QString, QString> noLinks = {{"LD_PRELOAD", WQ_STOP_AT_CHANGE},
                                      {"ASAN_OPTIONS", "detect_leaks=0:verify_asan_link_order=0"},
                                      {"WQ_NO_LINKS", "1"}};
    earlier = k % 2 ? sampleDir() : truncatedDir();
    r = runAirportRun(earlier, out, RLIM_INFINITY, noLinks);
    ASSERT_EQ(r.code, 0) << r.out.toStdString();
    EXPECT_EQ(hiddenEntries(out), kRecords);
    EXPECT_EQ(QDir(out).entryList(QDir::Files), outputsOf.value(earlier));
  }
  EXPECT_GT(k, 10);
}

// The regular files, links and other entries directly in the folder, its
// hidden records and marks left out, sorted.
QStringList outputFiles(const QString& folder) {
  return QDir(folder).entryList(QDir::Files | QDir::System, QDir::Name);
}

// A copy of the output folder from (hidden entries and links as they are)
// in out, then changed; whether both went well.
bool changedCopy(const QString& from, const QString& out, const std::function<bool(const QString& out)>& change) {
  return copyTree(from, out, true) && change(out);
}

// The sample with a second overlay, "taxi", of the same picture: its run
// writes a second JPEG copy, taxi.jpg.
QString sampleWithTwoOverlays(const QString& folder) {
  if (!copyTree(sampleDir(), folder)) return QString();
  QByteArray main = readBytes(folder + "/Airport.xml");
  const int at = main.indexOf("<BPW ");
  const QByteArray apron = main.mid(at, main.indexOf('\n', at) + 1 - at);
  main.insert(at, QByteArray(apron).replace("\"apron\"", "\"taxi\""));
  return writeBytes(folder + "/Airport.xml", main) ? folder : QString();
}

// A run into a folder where another input's run wrote before: the files
// that run wrote and this one does not write again go (the images file and
// the JPEG copies of overlays the airport no longer has), so that the
// folder holds what a run of this input alone leaves there; the record of
// the run's files names what stands.
TEST(AirportRun, EarlierOutputsTheRunDoesNotWriteGo) {
  QTemporaryDir dir;
  const QString two = sampleWithTwoOverlays(dir.filePath("two"));
  ASSERT_FALSE(two.isEmpty());
  const struct {
    QString first, second;
    QStringList gone;  // what the first run wrote that goes
  } cases[] = {
      {sampleDir(), truncatedDir(), {"airport_images.kml", "apron.jpg"}},
      {two, sampleDir(), {"taxi.jpg"}},
      {two, truncatedDir(), {"airport_images.kml", "apron.jpg", "taxi.jpg"}},
      {truncatedDir(), sampleDir(), {}},
      {sampleDir(), sampleDir(), {}},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(QString("%1 then %2").arg(c.first, c.second).toStdString());
    const QString alone = dir.filePath(QString("alone%1").arg(n)), out = dir.filePath(QString("out%1").arg(n++));
    ToolResult r = runAirportRun(c.second, alone);
    ASSERT_TRUE(r.finished && r.code == 0) << r.out.toStdString();
    r = runAirportRun(c.first, out);
    ASSERT_TRUE(r.finished && r.code == 0) << r.out.toStdString();
    const QStringList before = outputFiles(out);
    for (const QString& gone : c.gone) ASSERT_TRUE(before.contains(gone)) << gone.toStdString();
    r = runAirportRun(c.second, out);
    ASSERT_TRUE(r.finished) << r.out.toStdString();
    EXPECT_EQ(r.code, 0) << r.out.toStdString();
    EXPECT_FALSE(r.out.contains("keep ")) << r.out.toStdString();
    EXPECT_EQ(outputFiles(out), outputFiles(alone));
    // The files as the run alone wrote them (the folder's path in them
    // aside, and a shapefile table's date of its last change).
    for (const QString& name : outputFiles(out)) {
      QByteArray bytes = readBytes(out + "/" + name).replace(QFile::encodeName(out), "OUT");
      QByteArray reference = readBytes(alone + "/" + name).replace(QFile::encodeName(alone), "OUT");
      if (name.endsWith(".dbf")) {
        bytes.replace(1, 3, "YMD");
        reference.replace(1, 3, "YMD");
      }
      EXPECT_EQ(bytes, reference) << name.toStdString();
    }
    QStringList recorded;
    for (const QByteArray& line : readBytes(out + "/.wq_written.wq_airport_run").split('\n').mid(1))
      if (!line.isEmpty()) recorded << QString::fromUtf8(line.split(' ').value(2));
    EXPECT_EQ(recorded, outputFiles(out));
    EXPECT_EQ(hiddenEntries(out), kRecords);
  }
}

// What the last run wrote stays while the folder may still need it: while
// another file of the folder names it (in any of the forms a file may name
// one by, also split between the pieces it is read in, or through a link
// to a file kept elsewhere), while a file there cannot be read through (a
// link in a loop: then every one stays), while it is write-protected, or
// once it no longer holds what the run wrote, or bytes that both records
// name.  A link that leads nowhere and a pipe name nothing.  Each file
// kept by the rules gets a "keep" line with why; the run still succeeds.
TEST(AirportRun, EarlierOutputsStayWhileTheFolderMayNeedThem) {
  QTemporaryDir dir;
  const QString template_ = dir.filePath("template");
  ToolResult r = runAirportRun(sampleDir(), template_);
  ASSERT_TRUE(r.finished && r.code == 0) << r.out.toStdString();
  ASSERT_TRUE(writeBytes(dir.filePath("elsewhere.kml"), "<href>../out/apron.jpg</href>"));
  const auto utf16 = [](const char* text, bool bigEndian) {
    QByteArray out;
    for (const char* c = text; *c; ++c) out += bigEndian ? QByteArray(1, '\0') + *c : QByteArray(1, *c) + '\0';
    return out;
  };
  const QString jpg = "apron.jpg", images = "airport_images.kml";
  const struct {
    const char* what;
    std::function<bool(const QString& out)> change;
    QStringList stays;
    QStringList keptLines;  // the "keep" lines, the output folder's path as OUT
  } cases[] = {
      {"nothing", [](const QString&) { return true; }, {}, {}},
      {"a KML file of the user's naming the copy",
       [](const QString& out) { return writeBytes(out + "/mine.kml", "<href>" + QFile::encodeName(out) + "/apron.jpg</href>"); },
       {jpg},
       {"keep apron.jpg (an earlier run's): named by mine.kml"}},
      {"the images file named in UTF-16",
       [&](const QString& out) { return writeBytes(out + "/notes.txt", "x" + utf16("airport_images.kml", false)); },
       {images, jpg},
       {"keep airport_images.kml (an earlier run's): named by notes.txt",
        "keep apron.jpg (an earlier run's): named by airport_images.kml"}},
      {"the copy named in UTF-16 of the other byte order",
       [&](const QString& out) { return writeBytes(out + "/notes.txt", utf16("apron.jpg", true)); },
       {jpg},
       {"keep apron.jpg (an earlier run's): named by notes.txt"}},
      {"the copy named across the pieces a file is read in",
       [](const QString& out) { return writeBytes(out + "/big.txt", QByteArray((1 << 16) - 4, 'x') + "apron.jpg"); },
       {jpg},
       {"keep apron.jpg (an earlier run's): named by big.txt"}},
      {"a link to a file elsewhere naming the copy",
       [&](const QString& out) { return QFile::link(dir.filePath("elsewhere.kml"), out + "/linked.kml"); },
       {jpg},
       {"keep apron.jpg (an earlier run's): named by linked.kml"}},
      {"a link in a loop",
       [](const QString& out) { return QFile::link(out + "/loop", out + "/loop"); },
       {images, jpg},
       {"keep airport_images.kml (an earlier run's): OUT/loop: cannot be reached: Too many levels of symbolic links (it may name it)",
        "keep apron.jpg (an earlier run's): OUT/loop: cannot be reached: Too many levels of symbolic links (it may name it)"}},
      {"a link to nothing and a pipe",
       [](const QString& out) { return QFile::link(out + "/gone.kml", out + "/dangling.kml") && makePipe(out + "/pipe"); },
       {},
       {}},
      {"the copy write-protected",
       [&](const QString& out) { return QFile::setPermissions(out + "/" + jpg, QFile::ReadOwner | QFile::ReadGroup); },
       {jpg},
       {"keep apron.jpg (an earlier run's): write-protected"}},
      {"the copy changed since",
       [&](const QString& out) { return writeBytes(out + "/" + jpg, "the user's own"); },
       {jpg},
       {}},
      {"the copy no longer in the record of written files",
       [&](const QString& out) {
         QList<QByteArray> lines = readBytes(out + "/.wq_written").split('\n');
         lines.erase(std::remove_if(lines.begin(), lines.end(), [](const QByteArray& l) { return l.endsWith(" apron.jpg"); }),
                     lines.end());
         return writeBytes(out + "/.wq_written", lines.join('\n'));
       },
       {jpg},
       {}},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const QString out = dir.filePath(QString("out%1").arg(n++));
    ASSERT_TRUE(changedCopy(template_, out, c.change));
    const QByteArray jpgBefore = readBytes(out + "/" + jpg);
    r = runAirportRun(truncatedDir(), out);
    ASSERT_TRUE(r.finished) << r.out.toStdString();
    EXPECT_EQ(r.code, 0) << r.out.toStdString();
    for (const QString& name : {images, jpg}) EXPECT_EQ(QFileInfo::exists(out + "/" + name), c.stays.contains(name)) << name.toStdString();
    if (c.stays.contains(jpg)) {
      EXPECT_EQ(readBytes(out + "/" + jpg), jpgBefore);
    }
    QStringList kept = r.out.split('\n').filter(QRegularExpression("^keep "));
    kept.replaceInStrings(out, "OUT");
    EXPECT_EQ(kept, c.keptLines) << r.out.toStdString();
    // Those kept by the rules stay in the record for a later run.
    const QByteArray record = readBytes(out + "/.wq_written.wq_airport_run");
    for (const QString& name : {images, jpg})
      EXPECT_EQ(record.contains(" " + name.toUtf8() + "\n"), c.keptLines.join('\n').contains("keep " + name + " "))
          << name.toStdString();
    QFile::setPermissions(out + "/" + jpg, QFile::ReadOwner | QFile::WriteOwner);
  }
}

// A run that fails keeps what the last run wrote and it did not write
// again, and names it in its record with its own files: the next whole
// run removes it.
TEST(AirportRun, FailedRunKeepsEarlierOutputs) {
  QTemporaryDir dir;
  const QString out = dir.filePath("out");
  ToolResult r = runAirportRun(sampleDir(), out);
  ASSERT_TRUE(r.finished && r.code == 0) << r.out.toStdString();
  // Room for every file of the run but the picture.
  r = runAirportRun(truncatedDir(), out, 4096);
  ASSERT_TRUE(r.finished) << r.out.toStdString();
  EXPECT_EQ(r.code, 1) << r.out.toStdString();
  EXPECT_TRUE(QFileInfo::exists(out + "/airport_images.kml") && QFileInfo::exists(out + "/apron.jpg"));
  r = runAirportRun(truncatedDir(), out);
  EXPECT_EQ(r.code, 0) << r.out.toStdString();
  EXPECT_FALSE(QFileInfo::exists(out + "/airport_images.kml") || QFileInfo::exists(out + "/apron.jpg"));
}

// A record of the run's files that is not one (other bytes, a link, a
// folder) refuses the run before anything changes, as the record of
// written files does: nothing is removed on its word.
TEST(AirportRun, RecordOfTheRunsFilesThatIsNoneRefusesTheRun) {
  QTemporaryDir dir;
  const QString template_ = dir.filePath("template");
  ToolResult r = runAirportRun(sampleDir(), template_);
  ASSERT_TRUE(r.finished && r.code == 0) << r.out.toStdString();
  const QString record = "/.wq_written.wq_airport_run";
  const struct {
    const char* what;
    std::function<bool(const QString& out)> change;
    const char* why;
  } cases[] = {
      {"other bytes", [&](const QString& out) { return writeBytes(out + record, "wq written files 1\n"); },
       "not the record of the files written here"},
      {"a line that is no entry",
       [&](const QString& out) { return writeBytes(out + record, readBytes(out + record) + "12 apron.jpg\n"); },
       "not the record of the files written here"},
      {"a link", [&](const QString& out) {
         return QFile::rename(out + record, out + "/kept") && QFile::link("kept", out + record);
       }, "a link, not the record of the files written here"},
      {"a folder", [&](const QString& out) { return QFile::remove(out + record) && QDir().mkdir(out + record); },
       "not a regular file"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const QString out = dir.filePath(QString("out%1").arg(n++));
    ASSERT_TRUE(changedCopy(template_, out, c.change));
    const auto before = snapshot(out);
    r = runAirportRun(truncatedDir(), out);
    ASSERT_TRUE(r.finished) << r.out.toStdString();
    EXPECT_EQ(r.code, 2) << r.out.toStdString();
    EXPECT_TRUE(r.out.contains(out + record + ": " + c.why)) << r.out.toStdString();
    EXPECT_EQ(snapshot(out), before);
  }
}

// A run killed half way through putting its KML set in place (its JPEG
// copy of another picture in place, its images file not) leaves the old
// copy in its staging folder; the next run puts it back before it looks at
// what the folder holds, so that the copy counts as the last run's and
// goes when that run does not write it again.
TEST(AirportRun, OldFilesPutBackAreTheLastRunsOutput) {
  QTemporaryDir dir;
  const QString other = dir.filePath("other"), out = dir.filePath("out"), alone = dir.filePath("alone");
  ASSERT_TRUE(copyTree(sampleDir(), other));
  QImage red(24, 16, QImage::Format_RGB32);
  red.fill(Qt::red);
  ASSERT_TRUE(red.save(other + "/images/apron.png", "PNG"));
  ToolResult r = runAirportRun(truncatedDir(), alone);
  ASSERT_TRUE(r.finished && r.code == 0) << r.out.toStdString();
  r = runAirportRun(sampleDir(), out);
  ASSERT_TRUE(r.finished && r.code == 0) << r.out.toStdString();
  const QByteArray copy = readBytes(out + "/apron.jpg");
  r = runAirportRun(other, out, RLIM_INFINITY, stopAt(1, "rename", "^" + out + "/airport_images\\.kml$"));
  ASSERT_TRUE(r.finished);
  ASSERT_EQ(r.code, -1) << r.out.toStdString();
  ASSERT_NE(readBytes(out + "/apron.jpg"), copy);
  r = runAirportRun(truncatedDir(), out);
  EXPECT_EQ(r.code, 0) << r.out.toStdString();
  EXPECT_EQ(outputFiles(out), outputFiles(alone));
  EXPECT_EQ(hiddenEntries(out), kRecords);
}
