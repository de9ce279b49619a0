// Runs of the end-to-end tool wq_airport_run into one output folder at
// once take turns: each holds the output folder's lock from its first
// change to its end, so that each run's output is whole from its own
// input.  A run that fails before it took anything of its input leaves
// none of the folders it made.
#include <QDir>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "AirportTestUtil.h"
#include "spline/CheckedFolder.h"

using namespace airporttest;

namespace {

QString dataDir(const char* name) { return QStringLiteral(WQ_TEST_DATA_DIR "/airport/") + QLatin1String(name); }

// A run of the tool, started and not waited for.
std::unique_ptr<QProcess> startRun(const QString& in, const QString& out) {
  auto p = std::make_unique<QProcess>();
  // The order of the attributes a save writes is Qt's hash order: one
  // seed, one order, so that outputs of one input compare byte for byte.
  // Qt's own notes on standard error are not the run's.
  startAirportRun(*p, in, out, {{"QT_HASH_SEED", "0"}}, QString(), QProcess::SeparateChannels);
  return p;
}

struct Finished {
  int code = -1;
  QString out;
  QString err;
};

Finished finish(QProcess& p) {
  Finished f;
  if (!p.waitForFinished(240000)) p.kill();
  p.waitForFinished(5000);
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
// its outcome alone): the entries that differ from it, among the files the
// run writes and the folders it replaces whole.  Files of earlier runs that
// this one does not write (an overlay's JPEG copy) stay beside them.
QStringList differences(const QMap<QString, QByteArray>& reference, const QMap<QString, QByteArray>& now) {
  QStringList out;
  for (auto it = reference.begin(); it != reference.end(); ++it)
    if (now.value(it.key(), "(none)") != it.value()) out << it.key();
  for (auto it = now.begin(); it != now.end(); ++it)
    if (it.key().contains('/') && !reference.contains(it.key())) out << it.key();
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
    for (const auto& p : runs) ASSERT_TRUE(p->waitForStarted(30000));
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

// A run held half way (its save waits for a lock the test holds, after
// its copy and before its saves) keeps the output folder's lock: a second
// run from another input waits before it changes anything, the held run's
// copy stays as it made it, and once the held run may go on, both end
// whole, the folder then holding the second run's output.
TEST(AirportRunTurns, RunHoldsTheFolderToItsEnd) {
  QTemporaryDir dir;
  const QString first = sampleDir(), second = dataDir("truncated");
  const QString secondAlone = dir.filePath("alone");
  const Finished reference = runAlone(second, secondAlone);
  ASSERT_EQ(reference.code, 0) << reference.out.toStdString();
  const QString out = dir.filePath("out");
  ASSERT_EQ(runAlone(second, out).code, 0);

  struct Case {
    const char* held;  // the folder whose lock the test holds
  } cases[] = {{"single"}, {"separate"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.held);
    const wq::CheckedFolder held = wq::CheckedFolder::open(out + "/" + c.held);
    ASSERT_TRUE(held.isOpen());
    ASSERT_TRUE(held.lock(wq::CheckedFolder::Lock::Exclusive, false));
    std::unique_ptr<QProcess> a = startRun(first, out);
    ASSERT_TRUE(a->waitForStarted(30000));
    while (!waitsForALock(a->processId()) && !a->waitForFinished(1)) {
    }
    ASSERT_EQ(a->state(), QProcess::Running) << a->readAllStandardOutput().toStdString();
    // The first run's copy, as it stands while it is held.
    const QMap<QString, QByteArray> copy = snapshot(out + "/source");
    ASSERT_EQ(filesBelow(out + "/source"), filesBelow(first));

    std::unique_ptr<QProcess> b = startRun(second, out);
    ASSERT_TRUE(b->waitForStarted(30000));
    while (!waitsForALock(b->processId()) && !b->waitForFinished(1)) {
    }
    EXPECT_EQ(b->state(), QProcess::Running) << "the second run ended while the first was held";
    EXPECT_EQ(snapshot(out + "/source"), copy) << "the second run changed the first one's copy";

    held.unlock();
    const Finished fa = finish(*a), fb = finish(*b);
    EXPECT_EQ(fa.code, 0) << fa.out.toStdString();
    EXPECT_FALSE(fa.out.contains("skip")) << fa.out.toStdString();
    EXPECT_EQ(fb.code, 0) << fb.out.toStdString();
    EXPECT_EQ(linesOf(fb, out), linesOf(reference, secondAlone));
    EXPECT_EQ(differences(outcome(secondAlone), outcome(out)), QStringList());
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
      ASSERT_TRUE(p->waitForStarted(30000));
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
