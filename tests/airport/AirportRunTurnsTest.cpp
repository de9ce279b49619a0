// Runs of the end-to-end tool wq_airport_run into one output folder at
// once take turns: each holds the output folder's lock from its first
// change to its end, so that each run's output is whole from its own
// input.  A run that reads a folder of another run's output sees its old
// content whole or its new one, and runs that read each other's output
// never wait for each other for ever.  A run that fails before it took
// anything of its input leaves none of the folders it made.  Runs are held
// at chosen changes by the stop library of the tests, never by timing.
#include <QDir>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <memory>
#include <vector>

#include "AirportTestUtil.h"
#include "spline/CheckedFolder.h"

using namespace airporttest;

namespace {

QString dataDir(const char* name) { return QStringLiteral(WQ_TEST_DATA_DIR "/airport/") + QLatin1String(name); }

// A run of the tool, started and not waited for, with the variables
// given.  Qt's own notes on standard error are not the run's.
std::unique_ptr<QProcess> startRun(const QString& in, const QString& out, const QMap<QString, QString>& env = {}) {
  auto p = std::make_unique<BoundedProcess>();
  EXPECT_TRUE(startAirportRun(*p, in, out, env, QString(), QProcess::SeparateChannels));
  return p;
}

// Whether the run comes to wait for a lock (true) or ends first.
bool cameToWait(QProcess& p) {
  while (!airporttest::waitsForALock(p.processId()))
    if (p.waitForFinished(1)) return false;
  return true;
}

// A lock of the test's that a run waits for at a chosen change of the file
// system (the stop library's "hold"): the run stands there, holding what it
// holds, until the test lets go.
class Hold {
 public:
  explicit Hold(const QString& file) : m_file(file) {
    if (writeBytes(file, QByteArray())) m_fd = ::open(QFile::encodeName(file).constData(), O_RDONLY | O_CLOEXEC);
    if (m_fd < 0 || ::flock(m_fd, LOCK_EX) != 0) ADD_FAILURE() << "the hold cannot be taken";
  }
  ~Hold() { release(); }
  Hold(const Hold&) = delete;
  Hold& operator=(const Hold&) = delete;
  // Let go explicitly: a child forked meanwhile shares the lock.
  void release() {
    if (m_fd >= 0) {
      ::flock(m_fd, LOCK_UN);
      ::close(m_fd);
    }
    m_fd = -1;
  }
  // The variables that hold a run at the k-th of the calls (a list of the
  // stop library's) on a path that matches the pattern.
  QMap<QString, QString> at(int k, const char* calls, const QString& pattern) const {
    return {{"LD_PRELOAD", WQ_STOP_AT_CHANGE},
            {"ASAN_OPTIONS", "detect_leaks=0:verify_asan_link_order=0"},
            {"WQ_STOP_AT", QString::number(k)},
            {"WQ_STOP_CALLS", calls},
            {"WQ_STOP_MATCH", pattern},
            {"WQ_STOP_ACTION", "hold"},
            {"WQ_HOLD_FILE", m_file}};
  }

 private:
  QString m_file;
  int m_fd = -1;
};

// The number of the calls (as Hold::at) on paths that match the pattern
// that a run of the input into out makes, counted without holding it.
int callsOf(const QString& in, const QString& out, const char* calls, const QString& pattern) {
  QTemporaryDir dir;
  QMap<QString, QString> env = {{"LD_PRELOAD", WQ_STOP_AT_CHANGE},
                                {"ASAN_OPTIONS", "detect_leaks=0:verify_asan_link_order=0"},
                                {"WQ_STOP_AT", QString::number(1 << 30)},
                                {"WQ_STOP_CALLS", calls},
                                {"WQ_STOP_MATCH", pattern},
                                {"WQ_STOP_REPORT", dir.filePath("count")}};
  std::unique_ptr<QProcess> p = startRun(in, out, env);
  if (!ranToItsEnd(*p) || p->exitStatus() != QProcess::NormalExit || p->exitCode() != 0) return -1;
  return readBytes(dir.filePath("count")).trimmed().toInt();
}

// The folder emptied and filled with a copy of the pattern (hidden entries
// and links as they are).
bool resetTo(const QString& folder, const QString& pattern) {
  QDir(folder).removeRecursively();
  return copyTree(pattern, folder, true);
}

struct Finished {
  int code = -1;
  QString out;
  QString err;
};

Finished finish(QProcess& p) {
  Finished f;
  ranToItsEnd(p);
  f.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
  f.out = QString::fromUtf8(p.readAllStandardOutput());
  f.err = QString::fromUtf8(p.readAllStandardError());
  return f;
}

Finished runAlone(const QString& in, const QString& out) {
  std::unique_ptr<QProcess> p = startRun(in, out);
  return finish(*p);
}

// What a run leaves in the output folder that its input decides: every
// entry but the record of written files and the run's marks, with its
// content (the folder's path in it written as "OUT", a shapefile table's
// date of its last change masked).
QMap<QString, QByteArray> outcome(const QString& out) {
  QMap<QString, QByteArray> entries = snapshot(out);
  for (QByteArray& bytes : entries) bytes.replace(QFile::encodeName(out), "OUT");
  for (auto it = entries.begin(); it != entries.end();) {
    const QString name = QFileInfo(it.key()).fileName();
    if (name.startsWith(".wq_written") || name == ".wq_airport_run") {
      it = entries.erase(it);
      continue;
    }
    if (name.endsWith(".dbf") && it.value().size() > 4) it.value().replace(1, 3, "YMD");
    ++it;
  }
  return entries;
}

// Where the output folder does not hold a run's whole output (reference:
// its outcome alone): the entries that differ from it, those it lacks and
// those it holds besides (files of earlier runs that this one does not
// write go).
QStringList differences(const QMap<QString, QByteArray>& reference, const QMap<QString, QByteArray>& now) {
  QStringList out;
  for (auto it = reference.begin(); it != reference.end(); ++it)
    if (now.value(it.key(), "(none)") != it.value()) out << it.key();
  for (auto it = now.begin(); it != now.end(); ++it)
    if (!reference.contains(it.key())) out << it.key();
  return out;
}

// The output of a run, its output folder's path written as "OUT".
QString linesOf(const Finished& f, const QString& out) {
  QString text = f.out;
  return text.replace(out, "OUT");
}

}  // namespace

// Rounds of four runs from three inputs (one twice) started at once
// into one output folder: each run ends as it ends alone, with the same
// lines (nothing of its input missing, no step failing), and the folder
// holds the whole output of one of them.  Each run's output is compared
// with the output a run of its input alone gives.
TEST(AirportRunTurns, RunsIntoOneFolderTakeTurns) {
  QTemporaryDir dir;
  const QStringList inputs = {sampleDir(), dataDir("truncated"), dataDir("commented")};
  QList<QString> alone;
  QList<QMap<QString, QByteArray>> outcomes;
  for (int i = 0; i < inputs.size(); ++i) {
    const QString out = dir.filePath(QString("alone%1").arg(i));
    const Finished f = runAlone(inputs[i], out);
    ASSERT_EQ(f.code, 0) << f.out.toStdString() << f.err.toStdString();
    alone << linesOf(f, out);
    outcomes << outcome(out);
  }
  const QString out = dir.filePath("out");
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    std::vector<std::unique_ptr<QProcess>> runs;
    std::vector<int> inputOf;
    for (int k = 0; k <= inputs.size(); ++k) {
      // The inputs in another order each round, one of them twice.
      const int i = (k + round) % inputs.size();
      runs.push_back(startRun(inputs[i], out));
      inputOf.push_back(i);
    }
    for (size_t k = 0; k < runs.size(); ++k) {
      const Finished f = finish(*runs[k]);
      EXPECT_EQ(f.code, 0) << f.out.toStdString() << f.err.toStdString();
      EXPECT_EQ(linesOf(f, out), alone[inputOf[k]]) << "input " << inputOf[k];
    }
    const QMap<QString, QByteArray> now = outcome(out);
    int whole = 0;
    for (const auto& o : outcomes) whole += differences(o, now).isEmpty();
    EXPECT_EQ(whole, 1) << "the output folder holds no run's whole output: "
                        << differences(outcomes.last(), now).join(", ").toStdString();
  }
}

// A run held half way (its copy and its saves in place, its KML file not
// yet) keeps the output folder's lock: a second run from another input
// waits before it changes anything, the held run's folders stay as it made
// them, and once the held run may go on, both end whole, the folder then
// holding the second run's output.
TEST(AirportRunTurns, RunHoldsTheFolderToItsEnd) {
  QTemporaryDir dir;
  const QString first = sampleDir(), second = dataDir("truncated");
  const QString secondAlone = dir.filePath("alone");
  const Finished reference = runAlone(second, secondAlone);
  ASSERT_EQ(reference.code, 0) << reference.out.toStdString();
  const QString out = dir.filePath("out");
  ASSERT_EQ(runAlone(second, out).code, 0);

  Hold hold(dir.filePath("hold"));
  std::unique_ptr<QProcess> a = startRun(first, out, hold.at(1, "rename", "^" + out + "/airport\\.kml$"));
  ASSERT_TRUE(cameToWait(*a)) << a->readAllStandardOutput().toStdString();
  // The first run's folders, as they stand while it is held.
  const QMap<QString, QByteArray> made = snapshot(out);
  ASSERT_EQ(filesBelow(out + "/source"), filesBelow(first));
  ASSERT_TRUE(made.contains("single/images/apron.png") && made.contains("separate/images/apron.png"));

  std::unique_ptr<QProcess> b = startRun(second, out);
  EXPECT_TRUE(cameToWait(*b)) << "the second run ended while the first was held";
  EXPECT_EQ(snapshot(out), made) << "the second run changed the first one's output";

  hold.release();
  const Finished fa = finish(*a), fb = finish(*b);
  EXPECT_EQ(fa.code, 0) << fa.out.toStdString();
  EXPECT_FALSE(fa.out.contains("skip")) << fa.out.toStdString();
  EXPECT_EQ(fb.code, 0) << fb.out.toStdString();
  EXPECT_EQ(linesOf(fb, out), linesOf(reference, secondAlone));
  EXPECT_EQ(differences(outcome(secondAlone), outcome(out)), QStringList());
}

// What a run copied of its input (its folder "source" in out), the
// input's path in it written as "IN", a shapefile table's date masked.
QMap<QString, QByteArray> copyOf(const QString& out, const QString& in) {
  QMap<QString, QByteArray> entries = snapshot(out + "/source");
  for (auto it = entries.begin(); it != entries.end(); ++it) {
    it.value().replace(QFile::encodeName(in), "IN");
    if (it.key().endsWith(".dbf") && it.value().size() > 4) it.value().replace(1, 3, "YMD");
  }
  return entries;
}

// The folders of a run's output that another run may read: the output
// folder itself and the folders the run replaces there, in the order it
// replaces them.
const QStringList kReadable = {"", "source", "single", "separate"};

// A run held at the first and at the last change it makes in a folder of
// its output that it replaces (emptying it, filling it again), while an
// earlier output is there: a run that reads that folder, another one of
// them or the output folder itself waits for it while it is not yet in
// place, and in every case copies the held run's new content whole, as it
// copies that content alone.
TEST(AirportRunTurns, ReaderOfAFolderBeingReplacedSeesItWhole) {
  QTemporaryDir dir;
  const QString oldIn = dataDir("truncated"), newIn = sampleDir();
  const QString old = dir.filePath("old"), fresh = dir.filePath("fresh");
  ASSERT_EQ(runAlone(oldIn, old).code, 0);
  const Finished freshRun = runAlone(newIn, fresh);
  ASSERT_EQ(freshRun.code, 0);
  // Each folder of the new output read alone: the reader's lines and copy.
  QMap<QString, QString> readAlone;
  QMap<QString, QMap<QString, QByteArray>> copiedAlone;
  for (const QString& read : kReadable) {
    const QString readOut = dir.filePath("readalone" + read);
    const QString in = fresh + (read.isEmpty() ? QString() : "/" + read);
    const Finished f = runAlone(in, readOut);
    ASSERT_EQ(f.code, read.isEmpty() ? 1 : 0) << f.out.toStdString();
    readAlone.insert(read, linesOf(f, readOut));
    copiedAlone.insert(read, copyOf(readOut, in));
  }
  const QString out = dir.filePath("out");
  int readers = 0;
  for (int replacing = 1; replacing < kReadable.size(); ++replacing) {
    const QString& held = kReadable[replacing];
    const QString pattern = "^" + out + "/" + held + "/";
    ASSERT_TRUE(resetTo(out, old));
    const int changes = callsOf(newIn, out, "rename,unlink,rmdir", pattern);
    ASSERT_GT(changes, 2) << held.toStdString();
    for (const int k : {1, changes}) {
      for (int reading = 0; reading < kReadable.size(); ++reading) {
        const QString& read = kReadable[reading];
        SCOPED_TRACE(QString("held at change %1 of %2, reading %3").arg(k).arg(held, read).toStdString());
        ASSERT_TRUE(resetTo(out, old));
        const QString readOut = dir.filePath(QString("read%1").arg(++readers));
        Hold hold(dir.filePath("hold"));
        std::unique_ptr<QProcess> a = startRun(newIn, out, hold.at(k, "rename,unlink,rmdir", pattern));
        ASSERT_TRUE(cameToWait(*a)) << a->readAllStandardOutput().toStdString();
        const QString in = out + (read.isEmpty() ? QString() : "/" + read);
        std::unique_ptr<QProcess> b = startRun(in, readOut);
        // A folder already in place is read at once; the others wait.
        EXPECT_EQ(cameToWait(*b), reading == 0 || reading >= replacing);
        hold.release();
        const Finished fa = finish(*a), fb = finish(*b);
        EXPECT_EQ(fa.code, 0) << fa.out.toStdString();
        EXPECT_EQ(linesOf(fa, out), linesOf(freshRun, fresh));
        EXPECT_EQ(linesOf(fb, readOut), readAlone.value(read)) << fb.out.toStdString();
        EXPECT_EQ(differences(copiedAlone.value(read), copyOf(readOut, in)), QStringList());
      }
    }
  }
}

// An airport folder inside the input, read from the copy of a run held as
// it empties and as it refills that copy: the reader of the inner folder
// waits for the copy above it too, and copies the new inner airport whole.
TEST(AirportRunTurns, ReaderOfAFolderInsideOneBeingReplacedSeesItWhole) {
  QTemporaryDir dir;
  // Two inputs, each an airport with another one inside it.
  const QString oldIn = dir.filePath("oldin"), newIn = dir.filePath("newin");
  ASSERT_TRUE(copyTree(dataDir("truncated"), oldIn) && copyTree(sampleDir(), oldIn + "/inner"));
  ASSERT_TRUE(copyTree(sampleDir(), newIn) && copyTree(dataDir("truncated"), newIn + "/inner"));
  const QString old = dir.filePath("old"), out = dir.filePath("out");
  ASSERT_EQ(runAlone(oldIn, old).code, 0);
  const QString readAlone = dir.filePath("readalone");
  const Finished alone = runAlone(newIn + "/inner", readAlone);
  ASSERT_EQ(alone.code, 0) << alone.out.toStdString();
  const QString pattern = "^" + out + "/source/";
  ASSERT_TRUE(resetTo(out, old));
  const int changes = callsOf(newIn, out, "rename,unlink,rmdir", pattern);
  ASSERT_GT(changes, 2);
  for (const int k : {1, changes}) {
    SCOPED_TRACE(k);
    ASSERT_TRUE(resetTo(out, old));
    const QString readOut = dir.filePath(QString("read%1").arg(k));
    Hold hold(dir.filePath("hold"));
    std::unique_ptr<QProcess> a = startRun(newIn, out, hold.at(k, "rename,unlink,rmdir", pattern));
    ASSERT_TRUE(cameToWait(*a)) << a->readAllStandardOutput().toStdString();
    std::unique_ptr<QProcess> b = startRun(out + "/source/inner", readOut);
    EXPECT_TRUE(cameToWait(*b)) << "the reader did not wait";
    hold.release();
    const Finished fa = finish(*a), fb = finish(*b);
    EXPECT_EQ(fa.code, 0) << fa.out.toStdString();
    EXPECT_EQ(linesOf(fb, readOut), linesOf(alone, readAlone)) << fb.out.toStdString();
    EXPECT_EQ(differences(copyOf(readAlone, newIn + "/inner"), copyOf(readOut, out + "/source/inner")), QStringList());
  }
}

// An open of a saved airport in a folder a run is replacing, held at the
// first and at the last change it makes there: the open waits, and reads
// the new airport whole.
TEST(AirportRunTurns, OpenOfAFolderBeingReplacedReadsItWhole) {
  QTemporaryDir dir;
  const QString old = dir.filePath("old"), out = dir.filePath("out");
  ASSERT_EQ(runAlone(dataDir("truncated"), old).code, 0);
  for (const char* held : {"single", "separate"}) {
    const QString pattern = "^" + out + "/" + held + "/";
    ASSERT_TRUE(resetTo(out, old));
    const int changes = callsOf(sampleDir(), out, "rename,unlink,rmdir", pattern);
    ASSERT_GT(changes, 2) << held;
    for (const int k : {1, changes}) {
      SCOPED_TRACE(QString("%1 held at change %2").arg(held).arg(k).toStdString());
      ASSERT_TRUE(resetTo(out, old));
      Hold hold(dir.filePath("hold"));
      std::unique_ptr<QProcess> a = startRun(sampleDir(), out, hold.at(k, "rename,unlink,rmdir", pattern));
      ASSERT_TRUE(cameToWait(*a)) << a->readAllStandardOutput().toStdString();
      const pid_t reader = ::fork();
      ASSERT_GE(reader, 0);
      if (reader == 0) {
        Airport airport;
        const bool whole = airport.open(out + "/" + held + "/Airport.xml") && airport.runways.size() == 2 &&
                           airport.images.size() == 1 && airport.unreadableFiles.isEmpty();
        ::_exit(whole ? 0 : 1);
      }
      EXPECT_TRUE(waitsOrEnds(reader)) << "the open did not wait";
      hold.release();
      EXPECT_TRUE(exitedWell(reader));
      EXPECT_EQ(finish(*a).code, 0);
    }
  }
}

// A run that copies a folder of an earlier output, held once it took its
// locks: a run into that output waits before it changes anything there,
// and the reader copies the old content whole, as it copies it alone.
TEST(AirportRunTurns, WriterWaitsForAReader) {
  QTemporaryDir dir;
  const QString old = dir.filePath("old");
  ASSERT_EQ(runAlone(dataDir("truncated"), old).code, 0);
  const QString out = dir.filePath("out");
  for (const QString& read : kReadable) {
    SCOPED_TRACE(read.toStdString());
    const QString oldIn = old + (read.isEmpty() ? QString() : "/" + read);
    const QString readAlone = dir.filePath("readalone" + read);
    const Finished alone = runAlone(oldIn, readAlone);
    ASSERT_EQ(alone.code, read.isEmpty() ? 1 : 0) << alone.out.toStdString();
    ASSERT_TRUE(resetTo(out, old));
    const QString readOut = dir.filePath("read" + read), in = out + (read.isEmpty() ? QString() : "/" + read);
    Hold hold(dir.filePath("hold"));
    // Held as it makes its staging folder, the copy not begun.
    std::unique_ptr<QProcess> b =
        startRun(in, readOut, hold.at(1, "rename", "^" + readOut + "/\\.wq_airport_run\\.staging-"));
    ASSERT_TRUE(cameToWait(*b)) << b->readAllStandardOutput().toStdString();
    const QMap<QString, QByteArray> before = snapshot(out);
    std::unique_ptr<QProcess> a = startRun(sampleDir(), out);
    EXPECT_TRUE(cameToWait(*a)) << "the writer ended while a reader was held";
    EXPECT_EQ(snapshot(out), before);
    hold.release();
    const Finished fb = finish(*b), fa = finish(*a);
    EXPECT_EQ(fa.code, 0) << fa.out.toStdString();
    EXPECT_EQ(linesOf(fb, readOut), linesOf(alone, readAlone)) << fb.out.toStdString();
    EXPECT_EQ(differences(copyOf(readAlone, oldIn), copyOf(readOut, in)), QStringList());
  }
}

// Two runs, each reading a folder of the other's output (one the other
// replaces), the first held before each lock it takes in turn: both end
// whole, whatever locks the first one holds when the second one starts.
TEST(AirportRunTurns, RunsReadingEachOthersOutputNeverWaitForEver) {
  QTemporaryDir dir;
  const QString pattern1 = dir.filePath("pattern1"), pattern2 = dir.filePath("pattern2");
  ASSERT_EQ(runAlone(sampleDir(), pattern1).code, 0);
  ASSERT_EQ(runAlone(dataDir("truncated"), pattern2).code, 0);
  const QString out1 = dir.filePath("out1"), out2 = dir.filePath("out2");
  // The folders' locks: each run's input, its output folder and the three
  // folders it replaces there.
  const QString locks = "^(" + out1 + "|" + out2 + ")(/(source|single|separate))?$";
  for (int k = 1; k <= 5; ++k) {
    SCOPED_TRACE(k);
    ASSERT_TRUE(resetTo(out1, pattern1) && resetTo(out2, pattern2));
    Hold hold(dir.filePath("hold"));
    std::unique_ptr<QProcess> x = startRun(out2 + "/separate", out1, hold.at(k, "flock", locks));
    ASSERT_TRUE(cameToWait(*x)) << x->readAllStandardOutput().toStdString();
    std::unique_ptr<QProcess> y = startRun(out1 + "/separate", out2);
    cameToWait(*y);
    hold.release();
    const Finished fx = finish(*x), fy = finish(*y);
    EXPECT_EQ(fx.code, 0) << fx.out.toStdString();
    EXPECT_EQ(fy.code, 0) << fy.out.toStdString();
  }
}

// A run that waits for the output folder while the run before it fails
// and removes the folder it made (here the test holds the lock and removes
// the folder) does not go on in the folder removed: it makes the output
// folder again and ends whole.
TEST(AirportRunTurns, FolderRemovedWhileWaitingIsMadeAgain) {
  QTemporaryDir dir;
  const QString out = dir.filePath("deep/out");
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    ASSERT_TRUE(QDir().mkpath(out));
    bool ok;
    {
      const wq::CheckedFolder held = wq::CheckedFolder::open(out);
      ASSERT_TRUE(held.lock(wq::CheckedFolder::Lock::Exclusive, false));
      std::unique_ptr<QProcess> p = startRun(sampleDir(), round == 0 ? out : dir.filePath("deep/out/"));
      while (!waitsForALock(p->processId()) && !p->waitForFinished(1)) {
      }
      ASSERT_EQ(p->state(), QProcess::Running);
      ASSERT_TRUE(QDir(dir.filePath("deep")).rmdir("out"));
      // The second round removes the folder above it too.
      if (round == 1) {
        ASSERT_TRUE(QDir(dir.path()).rmdir("deep"));
      }
      held.unlock();
      const Finished f = finish(*p);
      ok = f.code == 0;
      EXPECT_EQ(f.code, 0) << f.out.toStdString() << f.err.toStdString();
    }
    if (!ok) continue;
    EXPECT_EQ(filesBelow(out + "/source"), filesBelow(sampleDir()));
    EXPECT_TRUE(QFileInfo(out + "/airport.png").isFile());
    QDir(dir.filePath("deep")).removeRecursively();
  }
}

// A run that fails before it took anything of its input (an input that is
// missing, no folder or empty) leaves none of the folders it made on the
// way to its output folder, and no copy folder it made there; folders that
// were there before it, or that hold anything, stay.  An input that is no
// folder is refused before anything is made: the failure names the input,
// not an output folder that cannot be made.
TEST(AirportRunTurns, FailedRunLeavesNoFolderItMade) {
  QTemporaryDir dir;
  const QString file = dir.filePath("file.txt"), empty = dir.filePath("empty");
  ASSERT_TRUE(writeBytes(file, "not a folder"));
  ASSERT_TRUE(QDir().mkpath(empty));
  ASSERT_TRUE(QDir().mkpath(dir.filePath("there/kept")));
  ASSERT_TRUE(writeBytes(dir.filePath("there/kept/notes.txt"), "the user's own"));
  const struct {
    QString in;
    QString out;      // relative to the folder
    QString stays;    // what of the output's path is left, relative to the folder
    QString message;  // the failure's last words
  } cases[] = {
      {dir.filePath("nonexistent"), "deep/a/b/c", "", dir.filePath("nonexistent") + ": not a folder"},
      {file, "deep/a/b", "", file + ": not a folder"},
      // Below a file, no folder can be made: the input is named all the same.
      {dir.filePath("nonexistent"), "file.txt/a", "", dir.filePath("nonexistent") + ": not a folder"},
      {empty, "deep/x/y/z", "", "nothing copied"},
      {empty, "there/new/deeper", "there", "nothing copied"},
      {empty, "there/kept/out", "there/kept", "nothing copied"},
      {dir.filePath("nonexistent"), "there/kept", "there/kept", dir.filePath("nonexistent") + ": not a folder"},
  };
  const QStringList before = snapshot(dir.path()).keys();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.out.toStdString());
    const QString out = dir.filePath(c.out);
    const Finished f = runAlone(c.in, out);
    EXPECT_EQ(f.code, 1) << f.out.toStdString() << f.err.toStdString();
    EXPECT_TRUE(f.out.startsWith("FAIL copy of the airport folder in " + out + "/source: " + c.message + "\n"))
        << f.out.toStdString();
    EXPECT_EQ(snapshot(dir.path()).keys(), before) << "left: " << c.out.toStdString();
    if (!c.stays.isEmpty()) {
      EXPECT_TRUE(QFileInfo(dir.filePath(c.stays)).isDir());
    }
  }
  EXPECT_EQ(readBytes(dir.filePath("there/kept/notes.txt")), "the user's own");

  // The copy folder of an earlier run is the run's to replace, not one it
  // made: it stays, emptied but for its mark.
  const QString earlier = dir.filePath("earlier");
  ASSERT_EQ(runAlone(sampleDir(), earlier).code, 0);
  const Finished f = runAlone(empty, earlier);
  EXPECT_EQ(f.code, 1) << f.out.toStdString();
  EXPECT_TRUE(QFileInfo(earlier + "/source/.wq_airport_run").isFile());
}
