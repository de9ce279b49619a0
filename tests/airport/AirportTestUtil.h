#pragma once
// Helpers of the airport document tests: copies of the shared sample
// airport, canonical forms of XML files, the document's unreadable files
// and the outside tools.
#include <QDir>
#include <QDirIterator>
#include <QDomDocument>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <ostream>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "airport/Airport.h"
#include "scenery/BPW.h"
#include "spline/Shape.h"
#include "spline/Spline.h"
#include "tests/common/Deadline.h"
#include "tests/common/Files.h"

// Texts in test messages as text, not as lists of code units.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace airporttest {

using wqtest::Deadline;
using wqtest::FileSizeLimit;
using wqtest::makePipe;
using wqtest::readBytes;
using wqtest::writeBytes;

inline const QString& sampleDir() {
  static const QString dir = QStringLiteral(WQ_TEST_DATA_DIR "/airport/sample");
  return dir;
}

// Copies the folder tree.  Links are followed (their files copied), or,
// with keepLinks, made again, each with the same relative target, so that
// links between parts of the tree keep their sense in the copy.
inline bool copyTree(const QString& fromPath, const QString& to, bool keepLinks = false) {
  const QString from = QDir(fromPath).absolutePath();
  QDir().mkpath(to);
  QDirIterator it(from, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | (keepLinks ? QDir::Hidden : QDir::Filters()),
                  QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString src = it.next();
    const QFileInfo info = it.fileInfo();
    const QString dst = to + QLatin1Char('/') + QDir(from).relativeFilePath(src);
    bool ok;
    if (keepLinks && info.isSymLink())
      ok = QFile::link(QDir(info.absolutePath()).relativeFilePath(info.symLinkTarget()), dst);
    else if (info.isDir())
      ok = QDir().mkpath(dst);
    else
      ok = QFile::copy(src, dst);
    if (!ok) return false;
  }
  return true;
}

// A shape of one open spline of three corners from (x, 0) on.
inline Shape* boxShape(const QString& name, double x = 0) {
  auto* s = new Shape;
  s->name = name;
  Spline box;
  for (const Point3d& p : {Point3d(x, 0, 0), Point3d(x + 10, 0, 0), Point3d(x + 10, 5, 0)}) box.appendPoint(p);
  box.updateLength();
  s->addSplineCopy(&box);
  return s;
}

// The sample airport copied into the folder; its main file's path.
inline QString copySample(const QString& folder) {
  return copyTree(sampleDir(), folder) ? folder + QStringLiteral("/Airport.xml") : QString();
}

// The sample opened from a copy in dir's folder of that name; the
// overlay's picture named by its place in that copy.
inline std::unique_ptr<Airport> openSampleCopy(const QTemporaryDir& dir, const QString& name) {
  auto a = std::make_unique<Airport>();
  EXPECT_TRUE(a->open(copySample(dir.filePath(name))));
  for (BPW* b : a->images) b->fileName = dir.filePath(name + "/" + b->fileName);
  return a;
}

// The unreadable files of the document, relative to folder, each with its
// reason ("AirData/Parkings.xml: not well-formed"), sorted.
inline QStringList unreadable(const Airport& a, const QString& folder) {
  QStringList out;
  for (const auto& f : a.unreadableFiles) out << QDir(folder).relativeFilePath(f.path) + ": " + f.reason;
  out.sort();
  return out;
}

// GDAL's XML parser does not know windows-1251: a copy of the KML file
// declared as ISO-8859-1 has the same bytes and structure.  Its path.
inline QString gdalCopy(const QString& kml) {
  QByteArray bytes = readBytes(kml);
  bytes.replace("encoding=\"windows-1251\"", "encoding=\"ISO-8859-1\"");
  const QString copy = kml + ".gdal.kml";
  return writeBytes(copy, bytes) ? copy : QString();
}

// Everything below the folder, hidden entries, links and folders included,
// each with its content: what a failed save must leave as it was.
inline QMap<QString, QByteArray> snapshot(const QString& folder) {
  QMap<QString, QByteArray> entries;
  QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    const QFileInfo info = it.fileInfo();
    QByteArray what;
    if (info.isSymLink())
      what = "link to " + info.symLinkTarget().toUtf8();
    else if (info.isDir())
      what = "folder";
    else if (!info.isFile())
      what = "special file";
    else
      what = readBytes(path);
    entries.insert(QDir(folder).relativeFilePath(path), what);
  }
  return entries;
}

// A canonical text of an element tree: names, attributes in name order,
// text content; comments and white space between elements left out.
inline void canonical(const QDomNode& n, QString& out, int depth = 0) {
  if (n.isElement()) {
    const QDomElement e = n.toElement();
    out += QString(depth, QLatin1Char(' ')) + e.tagName();
    const QDomNamedNodeMap a = e.attributes();
    QStringList attrs;
    for (int i = 0; i < a.count(); ++i) attrs << a.item(i).nodeName() + QLatin1Char('=') + a.item(i).nodeValue();
    std::sort(attrs.begin(), attrs.end());
    out += QLatin1Char('[') + attrs.join(QLatin1Char(' ')) + QStringLiteral("]\n");
  } else if (n.isText() && !n.nodeValue().trimmed().isEmpty()) {
    out += QString(depth, QLatin1Char(' ')) + QStringLiteral("\"") + n.nodeValue() + QStringLiteral("\"\n");
  }
  for (QDomNode c = n.firstChild(); !c.isNull(); c = c.nextSibling()) canonical(c, out, depth + 1);
}

inline QString canonicalFile(const QString& path) {
  QDomDocument doc;
  if (!doc.setContent(readBytes(path))) return QStringLiteral("<not well-formed: ") + path + QLatin1Char('>');
  QString out = doc.doctype().name() + QLatin1Char('\n');
  canonical(doc.documentElement(), out);
  return out;
}

// Every file below the folder, relative to it, sorted.
inline QStringList filesBelow(const QString& folder) {
  QStringList files;
  QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories);
  while (it.hasNext()) files << QDir(folder).relativeFilePath(it.next());
  files.sort();
  return files;
}

struct ToolRun {
  int code = -1;
  QByteArray out;
  QByteArray err;
};

// False when the tool is not installed.
inline bool runTool(const QString& program, const QStringList& args, ToolRun& r) {
  const QString exe = QStandardPaths::findExecutable(program);
  if (exe.isEmpty()) return false;
  QProcess p;
  p.start(exe, args);
  p.waitForFinished(120000);
  r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
  r.out = p.readAllStandardOutput();
  r.err = p.readAllStandardError();
  return true;
}

// The processor time a child program of a test may take (a run of the
// tool takes well under a second of it): one that loops ends there, by
// the processor time it took, whatever the load of the machine.  Called
// in the child.
inline void boundProcessorTime() {
  const rlimit cpu{120, 130};
  ::setrlimit(RLIMIT_CPU, &cpu);
}

// A child program bounded by the processor time it takes.
class BoundedProcess : public QProcess {
 protected:
  void setupChildProcess() override { boundProcessorTime(); }
};

// Waits for the child to end, as the event it is: a child that loops is
// ended by its bound of processor time.  The clock only stops a test whose
// child waits for ever (for a lock never let go): it is killed after ten
// minutes.  False when it had to be killed.
inline bool ranToItsEnd(QProcess& p) {
  if (p.state() == QProcess::NotRunning || p.waitForFinished(600000)) return true;
  p.kill();
  p.waitForFinished(-1);
  return false;
}

#ifdef WQ_AIRPORT_RUN
// Starts the end-to-end tool wq_airport_run on the folders, not waited
// for, as the tests run it: with Qt's offscreen platform, and without the
// leak report (Qt's platform plug-in keeps its screen to the very end);
// the extra variables go on top.  Its output and errors come in one
// channel unless separate ones are asked for; it runs in the working
// folder when one is given.  Whether it started (its start waited for).
inline bool startAirportRun(BoundedProcess& p, const QString& in, const QString& out,
                            const QMap<QString, QString>& extra = {}, const QString& workingFolder = QString(),
                            QProcess::ProcessChannelMode channels = QProcess::MergedChannels) {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("ASAN_OPTIONS", "detect_leaks=0");
  env.insert("QT_QPA_PLATFORM", "offscreen");
  for (auto it = extra.begin(); it != extra.end(); ++it) env.insert(it.key(), it.value());
  p.setProcessEnvironment(env);
  p.setProcessChannelMode(channels);
  if (!workingFolder.isEmpty()) p.setWorkingDirectory(workingFolder);
  p.start(QStringLiteral(WQ_AIRPORT_RUN), {in, out});
  return p.waitForStarted(-1);
}
#endif

// Whether the process waits for a lock (as the system's list of locks
// shows it).
inline bool waitsForALock(qint64 pid) {
  const QList<QByteArray> lines = readBytes(QStringLiteral("/proc/locks")).split('\n');
  const QByteArray waiting = " " + QByteArray::number(pid) + " ";
  for (const QByteArray& line : lines)
    if (line.contains("->") && line.contains(waiting)) return true;
  return false;
}

// A child process held at a chosen point: it says that it is there and
// waits for the word to go on.
class Handshake {
 public:
  Handshake() {
    if (::pipe(m_reached) != 0 || ::pipe(m_go) != 0) std::abort();
  }
  ~Handshake() {
    for (int fd : {m_reached[0], m_reached[1], m_go[0], m_go[1]}) ::close(fd);
  }
  Handshake(const Handshake&) = delete;
  Handshake& operator=(const Handshake&) = delete;
  // In the child: says it is there and waits (ends the child when the
  // parent is gone).
  void arrive() {
    char c = 1;
    if (::write(m_reached[1], &c, 1) != 1 || ::read(m_go[0], &c, 1) != 1) ::_exit(3);
  }
  // In the parent: waits until the child is there.
  bool arrived() {
    char c;
    return ::read(m_reached[0], &c, 1) == 1;
  }
  bool release() {
    char c = 1;
    return ::write(m_go[1], &c, 1) == 1;
  }

 private:
  int m_reached[2];
  int m_go[2];
};

// Waits for the child process; whether it exited with 0.
inline bool exitedWell(pid_t child) {
  int status = 0;
  return ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Whether the child process comes to wait for a lock (true), or ends first
// (false; it is left for exitedWell).
inline bool waitsOrEnds(pid_t child) {
  for (;;) {
    if (waitsForALock(child)) return true;
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == child)
      return false;
    ::usleep(1000);
  }
}

}  // namespace airporttest

#define AIRPORT_REQUIRE_TOOL(name) \
  if (QStandardPaths::findExecutable(name).isEmpty()) GTEST_SKIP() << name " absent"
