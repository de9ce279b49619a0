// Folders made on the way to a folder while another process makes the same
// ones: a folder that appears between the look and the making is taken as
// found, not as a failure, and is not listed as made by this one.
#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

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
