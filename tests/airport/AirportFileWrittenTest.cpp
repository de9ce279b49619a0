// The record of the files that the exports and the end-to-end tool wrote
// into a folder (WrittenFiles): a file is theirs only while it holds the
// bytes recorded for it; commits into one folder from several processes
// take turns and lose nothing, and a staging folder is its run's from the
// moment it is there; a record that cannot be kept refuses every write.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "AirportTestUtil.h"
#include "FileCallHooks.h"
#include "airport/WrittenFiles.h"

using namespace airporttest;
using wq::airport::WrittenFiles;

namespace {

// Stages each name with its bytes and commits; the error, or empty.
QString commitFiles(const QString& folder, const QMap<QString, QByteArray>& files) {
  WrittenFiles written(folder);
  for (auto it = files.begin(); it != files.end(); ++it)
    if (!written.stage(it.key(), it.value())) return written.failure().isEmpty() ? "stage failed" : written.failure();
  QString error;
  if (!written.commit(&error)) return error.isEmpty() ? QStringLiteral("commit failed without a reason") : error;
  return QString();
}

// The hidden entries of the folder that are staging folders or their marks.
QStringList stagingEntries(const QString& folder) {
  return QDir(folder).entryList({".wq_written.staging-*"}, QDir::AllEntries | QDir::Hidden | QDir::System);
}

}  // namespace

// A file the record names but whose bytes changed since, even to others of
// the same size, is the user's: it refuses the commit and stays.
TEST(WrittenFiles, SameSizeEditIsNotWrittenOver) {
  QTemporaryDir dir;
  ASSERT_EQ(commitFiles(dir.path(), {{"airport.kml", "<kml>one</kml>"}}), QString());
  ASSERT_TRUE(writeBytes(dir.filePath("airport.kml"), "<kml>eno</kml>"));
  WrittenFiles written(dir.path());
  EXPECT_EQ(written.refusalToWrite("airport.kml"), dir.filePath("airport.kml") + ": a file these exports did not write");
  EXPECT_EQ(commitFiles(dir.path(), {{"airport.kml", "<kml>two</kml>"}}),
            dir.filePath("airport.kml") + ": a file these exports did not write");
  EXPECT_EQ(readBytes(dir.filePath("airport.kml")), "<kml>eno</kml>");
}

// A record that is write-protected, or larger than a record ever gets
// (4 MiB, some forty thousand files), is not one these exports may keep:
// every write is refused and the record stays as it is.
TEST(WrittenFiles, RecordThatCannotBeKeptRefusesEveryWrite) {
  QTemporaryDir dir;
  const QString record = dir.filePath(".wq_written");
  ASSERT_EQ(commitFiles(dir.path(), {{"a.kml", "a"}}), QString());
  const QByteArray kept = readBytes(record);
  ASSERT_TRUE(QFile::setPermissions(record, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
  EXPECT_EQ(WrittenFiles(dir.path()).refusalToWrite("b.kml"), record + ": write-protected");
  EXPECT_EQ(commitFiles(dir.path(), {{"b.kml", "b"}}), record + ": write-protected");
  EXPECT_EQ(readBytes(record), kept);
  EXPECT_FALSE(QFile::exists(dir.filePath("b.kml")));
  ASSERT_TRUE(QFile::setPermissions(record, QFile::ReadOwner | QFile::WriteOwner));

  // A whole record of 5 MiB.
  QByteArray large = "wq written files 1\n";
  const QByteArray hash = wq::sha256Hex("a");
  for (int i = 0; large.size() < (5 << 20); ++i) large += "1 " + hash + " file" + QByteArray::number(i) + ".kml\n";
  ASSERT_TRUE(writeBytes(record, large));
  EXPECT_EQ(WrittenFiles(dir.path()).refusalToWrite("b.kml"), record + ": larger than 4 MiB");
  EXPECT_EQ(readBytes(record), large);
}

// A staging folder of another run that still stages its files is locked:
// a commit beside it leaves it, and the other run then commits whole.
TEST(WrittenFiles, StagingFolderOfARunThatStagesStays) {
  QTemporaryDir dir;
  WrittenFiles first(dir.path());
  ASSERT_TRUE(first.stage("first.kml", "first"));
  ASSERT_EQ(stagingEntries(dir.path()).size(), 1);
  EXPECT_EQ(commitFiles(dir.path(), {{"second.kml", "second"}}), QString());
  QString error;
  EXPECT_TRUE(first.commit(&error)) << error.toStdString();
  EXPECT_EQ(readBytes(dir.filePath("first.kml")), "first");
  EXPECT_EQ(readBytes(dir.filePath("second.kml")), "second");
  EXPECT_TRUE(stagingEntries(dir.path()).isEmpty());
}

// A commit reads the record again under the folder's lock: a file another
// writer of the folder committed since this one read the record is theirs
// to write over, and a commit held half way makes another wait, so that
// neither loses the other's entries.
TEST(WrittenFiles, CommitsTakeTurnsOnTheRecord) {
  QTemporaryDir dir;
  {
    // Read before the other commits.
    WrittenFiles late(dir.path());
    ASSERT_EQ(commitFiles(dir.path(), {{"shared.kml", "one"}}), QString());
    ASSERT_TRUE(late.stage("shared.kml", "two"));
    QString error;
    EXPECT_TRUE(late.commit(&error)) << error.toStdString();
    EXPECT_EQ(readBytes(dir.filePath("shared.kml")), "two");
  }

  // One commit held as it puts its file in place; another meanwhile.
  Handshake held;
  const pid_t holder = ::fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    bool once = false;
    const filehooks::Hooked hook([&](filehooks::Call call, int, const char* name) {
      if (call == filehooks::Call::Rename && !once && name && std::strcmp(name, "held.kml") == 0) {
        once = true;
        held.arrive();
      }
      return filehooks::Verdict();
    });
    ::_exit(commitFiles(dir.path(), {{"held.kml", "held"}}).isEmpty() ? 0 : 1);
  }
  ASSERT_TRUE(held.arrived());
  const pid_t other = ::fork();
  ASSERT_GE(other, 0);
  if (other == 0) ::_exit(commitFiles(dir.path(), {{"other.kml", "other"}}).isEmpty() ? 0 : 1);
  EXPECT_TRUE(waitsOrEnds(other)) << "a commit ran while another held the record";
  ASSERT_TRUE(held.release());
  EXPECT_TRUE(exitedWell(holder));
  EXPECT_TRUE(exitedWell(other));
  WrittenFiles after(dir.path());
  for (const char* name : {"shared.kml", "held.kml", "other.kml"}) EXPECT_EQ(after.refusalToWrite(name), QString()) << name;
  EXPECT_EQ(commitFiles(dir.path(), {{"held.kml", "again"}, {"other.kml", "again"}}), QString());
}

// A run makes its staging folder under the folder's lock and locks it at
// once: a commit of another run that clears stopped runs' staging folders
// waits while the folder is being made, and never takes the mark beside it
// for a stopped run's.
TEST(WrittenFiles, StagingFolderIsItsRunsFromTheStart) {
  QTemporaryDir dir;
  Handshake making;
  const pid_t maker = ::fork();
  ASSERT_GE(maker, 0);
  if (maker == 0) {
    bool once = false;
    // Held right before the folder is made: its mark lies beside its place.
    const filehooks::Hooked hook([&](filehooks::Call call, int, const char* name) {
      if (call == filehooks::Call::Create && !once && name && std::strncmp(name, ".wq_written.staging-", 20) == 0 &&
          !std::strstr(name, ".mark")) {
        once = true;
        making.arrive();
      }
      return filehooks::Verdict();
    });
    ::_exit(commitFiles(dir.path(), {{"made.kml", "made"}}).isEmpty() ? 0 : 1);
  }
  ASSERT_TRUE(making.arrived());
  ASSERT_EQ(stagingEntries(dir.path()).size(), 1);
  const pid_t other = ::fork();
  ASSERT_GE(other, 0);
  if (other == 0) ::_exit(commitFiles(dir.path(), {{"other.kml", "other"}}).isEmpty() ? 0 : 1);
  EXPECT_TRUE(waitsOrEnds(other)) << "a commit ran while another run made its staging folder";
  ASSERT_TRUE(making.release());
  EXPECT_TRUE(exitedWell(maker));
  EXPECT_TRUE(exitedWell(other));
  EXPECT_EQ(readBytes(dir.filePath("made.kml")), "made");
  EXPECT_EQ(readBytes(dir.filePath("other.kml")), "other");
  EXPECT_TRUE(stagingEntries(dir.path()).isEmpty());
}

// Two processes each stage and commit a hundred files into one folder, a
// few at a time: every commit succeeds and every file is there with its
// bytes, each the writers' own on the next reading.
TEST(WrittenFiles, TwoProcessesCommitIntoOneFolder) {
  QTemporaryDir dir;
  const auto run = [&](char who) {
    int failed = 0;
    for (int batch = 0; batch < 20; ++batch) {
      QMap<QString, QByteArray> files;
      for (int i = 0; i < 5; ++i) {
        const QString name = QString("%1%2.kml").arg(who).arg(batch * 5 + i);
        files.insert(name, name.toUtf8().repeated(batch + 1));
      }
      const QString error = commitFiles(dir.path(), files);
      if (!error.isEmpty()) {
        std::fprintf(stderr, "%c: %s\n", who, qPrintable(error));
        ++failed;
      }
    }
    return failed;
  };
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) ::_exit(std::min(run('b'), 100));
  EXPECT_EQ(run('a'), 0);
  EXPECT_TRUE(exitedWell(child));
  WrittenFiles after(dir.path());
  for (const char who : {'a', 'b'}) {
    for (int n = 0; n < 100; ++n) {
      const QString name = QString("%1%2.kml").arg(who).arg(n);
      EXPECT_EQ(readBytes(dir.filePath(name)), name.toUtf8().repeated(n / 5 + 1)) << name.toStdString();
      EXPECT_EQ(after.refusalToWrite(name), QString()) << name.toStdString();
    }
  }
  EXPECT_TRUE(stagingEntries(dir.path()).isEmpty());
}

// On a file system that takes no writes, a file there is refused and a
// stage fails, each in the system's words.
TEST(WrittenFiles, ReadOnlyFileSystemIsNamed) {
  QTemporaryDir dir;
  ASSERT_EQ(commitFiles(dir.path(), {{"a.kml", "a"}}), QString());
  const QString folder = QFileInfo(dir.path()).canonicalFilePath();
  const filehooks::Hooked readOnly([&](filehooks::Call call, int at, const char* name) -> filehooks::Verdict {
    if (call == filehooks::Call::Write || call == filehooks::Call::Sync) return {};
    const QString path = filehooks::pathOf(at, name);
    if (path == folder || path.startsWith(folder + "/")) return {filehooks::Act::Fail, EROFS};
    return {};
  });
  WrittenFiles written(dir.path());
  EXPECT_TRUE(written.refusalToWrite("a.kml").endsWith(": Read-only file system"))
      << written.refusalToWrite("a.kml").toStdString();
  EXPECT_FALSE(written.stage("b.kml", "b"));
  EXPECT_TRUE(written.failure().endsWith(": Read-only file system")) << written.failure().toStdString();
}

// An old file that a stopped commit kept in its staging folder goes back
// in its place at the next commit only while the commit had not come to
// its end (its old files still wait in "old", and the record names their
// bytes) and the place is empty or holds a file the exports wrote; a file
// of the user's there, or one write-protected since, stays.  The staging
// folder goes either way.
TEST(WrittenFiles, KeptOldFilesGoBackOnlyOverTheirOwn) {
  const QByteArray mark = "a staging folder of the files written here\n";
  const auto entry = [](const QByteArray& bytes) {
    return QByteArray::number(bytes.size()) + " " + wq::sha256Hex(bytes) + " a.kml\n";
  };
  const struct {
    const char* what;
    QByteArray kept;      // the old file in the staging folder
    const char* keptIn;   // "old", or "replaced" once the new files stood
    QByteArray there;     // in its place; empty: nothing
    QList<QByteArray> recorded;
    QByteArray after;
    bool protect = false;  // the file in its place write-protected
  } cases[] = {
      {"a stopped commit's old file", "old", "old", "new", {"old", "new"}, "old"},
      {"its place empty", "old", "old", "", {"old", "new"}, "old"},
      {"a commit that came to its end", "old", "replaced", "new", {"old", "new"}, "new"},
      {"a record without the old bytes", "old", "old", "new", {"new"}, "new"},
      {"bytes the record never named", "user's", "old", "new", {"old", "new"}, "new"},
      {"a file of the user's in its place", "old", "old", "mine", {"old", "new"}, "mine"},
      {"its place write-protected since", "old", "old", "new", {"old", "new"}, "new", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    QTemporaryDir dir;
    QByteArray record = "wq written files 1\n";
    for (const QByteArray& bytes : c.recorded) record += entry(bytes);
    ASSERT_TRUE(writeBytes(dir.filePath(".wq_written"), record));
    if (!c.there.isEmpty()) ASSERT_TRUE(writeBytes(dir.filePath("a.kml"), c.there));
    if (c.protect) ASSERT_TRUE(QFile::setPermissions(dir.filePath("a.kml"), QFile::ReadOwner));
    const QString staging = dir.filePath(".wq_written.staging-Stop01");
    ASSERT_TRUE(QDir().mkpath(staging + "/" + c.keptIn));
    ASSERT_TRUE(writeBytes(staging + "/.wq_written.staging", mark));
    ASSERT_TRUE(writeBytes(staging + "/" + c.keptIn + "/a.kml", c.kept));
    EXPECT_EQ(commitFiles(dir.path(), {{"b.kml", "b"}}), QString());
    EXPECT_EQ(readBytes(dir.filePath("a.kml")), c.after);
    EXPECT_TRUE(stagingEntries(dir.path()).isEmpty());
  }
}
