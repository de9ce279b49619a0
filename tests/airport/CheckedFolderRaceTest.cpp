// Folders made on the way to a folder while another process makes the same
// ones: a folder that appears between the look and the making is taken as
// found, not as a failure, and is not listed as made by this one.  Locks of
// several folders taken in one order by every process.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "AirportTestUtil.h"
#include "FileCallHooks.h"
#include "spline/CheckedFolder.h"

using filehooks::Act;
using filehooks::Call;
using filehooks::Verdict;

TEST(CheckedFolderRace, AFolderMadeMeanwhileIsTakenAsFound) {
  struct Case {
    const char* raced;  // the step another process makes just before this one does
    QStringList made;   // what this one made
  };
  const Case cases[] = {
      {"a", {"a/b", "a/b/c"}},
      {"b", {"a", "a/b/c"}},
      {"c", {"a", "a/b"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.raced);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const wq::CheckedFolder root = wq::CheckedFolder::open(dir.path());
    ASSERT_TRUE(root.isOpen());
    bool raced = false;
    QStringList made;
    wq::CheckedFolder got;
    {
      const filehooks::Hooked hook([&](Call call, int at, const char* name) -> Verdict {
        if (call == Call::Create && !raced && name && QByteArray(name) == c.raced) {
          raced = true;  // the other process's mkdir below comes through here too
          ::mkdirat(at, name, 0777);
        }
        return Verdict();
      });
      got = root.folder(QStringLiteral("a/b/c"), true, &made);
    }
    EXPECT_TRUE(raced);
    ASSERT_TRUE(got.isOpen());
    EXPECT_EQ(made, c.made);
    EXPECT_TRUE(QFileInfo(dir.filePath("a/b/c")).isDir());
  }
}

// Locks of several folders are taken in the order of the folders' device
// and inode numbers, whatever the order they are asked for in, each
// waited for: while the lock that sorts second is held elsewhere, the one
// that sorts first is already taken, and asked for first or last, it is
// taken first.  Two objects of one folder lock it once, exclusively when
// either asks for that, instead of waiting for each other.
TEST(CheckedFolderRace, LocksAreTakenInTheFoldersOrder) {
  QTemporaryDir dir;
  ASSERT_TRUE(QDir(dir.path()).mkdir("a") && QDir(dir.path()).mkdir("b"));
  const auto inode = [&](const char* name) {
    struct stat st;
    return ::stat(QFile::encodeName(dir.filePath(name)).constData(), &st) == 0 ? st.st_ino : ino_t();
  };
  const bool aFirst = inode("a") < inode("b");
  const QString first = dir.filePath(aFirst ? "a" : "b"), second = dir.filePath(aFirst ? "b" : "a");
  for (const bool firstAskedFirst : {true, false}) {
    SCOPED_TRACE(firstAskedFirst);
    const wq::CheckedFolder held = wq::CheckedFolder::open(second);
    ASSERT_TRUE(held.lock(wq::CheckedFolder::Lock::Exclusive, false));
    const wq::CheckedFolder one = wq::CheckedFolder::open(first), two = wq::CheckedFolder::open(second);
    QList<wq::CheckedFolder::LockRequest> asked = {{&one, wq::CheckedFolder::Lock::Exclusive, true},
                                                   {&two, wq::CheckedFolder::Lock::Exclusive, true}};
    if (!firstAskedFirst) std::reverse(asked.begin(), asked.end());
    std::atomic<bool> taken{false}, done{false};
    std::thread locking([&] {
      taken = wq::CheckedFolder::lockInOrder(asked);
      done = true;
    });
    while (!done && !airporttest::waitsForALock(::getpid())) std::this_thread::yield();
    const wq::CheckedFolder other = wq::CheckedFolder::open(first);
    EXPECT_FALSE(other.lock(wq::CheckedFolder::Lock::Shared, false)) << "the first folder was not locked first";
    held.unlock();
    locking.join();
    EXPECT_TRUE(taken);
    EXPECT_TRUE(one.holdsExclusiveLock() && two.holdsExclusiveLock());
  }

  const wq::CheckedFolder shared = wq::CheckedFolder::open(first), exclusive = wq::CheckedFolder::open(first);
  ASSERT_TRUE(wq::CheckedFolder::lockInOrder(
      {{&shared, wq::CheckedFolder::Lock::Shared, false}, {&exclusive, wq::CheckedFolder::Lock::Exclusive, true}}));
  EXPECT_TRUE(exclusive.holdsExclusiveLock());
  EXPECT_FALSE(wq::CheckedFolder::open(first).lock(wq::CheckedFolder::Lock::Shared, false));
}
