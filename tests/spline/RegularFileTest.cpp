// Whether a writer may replace a file: judged on the name's own bytes
// (which need not be UTF-8), and refused where the check cannot decide.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <iterator>
#include <vector>

#include "spline/CheckedFolder.h"
#include "spline/RegularFile.h"

namespace {

bool makeFile(const QByteArray& name, mode_t mode) {
  const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) return false;
  const bool ok = ::write(fd, "old\n", 4) == 4;
  return ::close(fd) == 0 && ok && ::chmod(name.constData(), mode) == 0;
}

}  // namespace

TEST(RegularFile, WriteProtectionIsJudgedOnTheBytesGiven) {
  QTemporaryDir tmp;
  ASSERT_TRUE(tmp.isValid());
  const QByteArray dir = QFile::encodeName(tmp.path()) + '/';
  // Names that are not UTF-8 (a lone byte above 127, a cut sequence, Latin-1
  // text), and one that is, for comparison.
  for (const QByteArray& leaf : {QByteArray("p\xff.txt"), QByteArray("\xc3("), QByteArray("caf\xe9"),
                                QByteArray("\x80\x80"), QByteArray("caf\xc3\xa9")}) {
    SCOPED_TRACE(leaf.toHex().constData());
    const QByteArray name = dir + leaf;
    for (const mode_t mode : {mode_t(0444), mode_t(0400), mode_t(0555), mode_t(0)}) {
      ASSERT_TRUE(makeFile(name, mode));
      int undecided = -1;
      EXPECT_TRUE(wq::isWriteProtected(name, &undecided)) << mode;
      EXPECT_EQ(undecided, 0);
      EXPECT_FALSE(wq::mayReplace(name)) << mode;
      ASSERT_EQ(::unlink(name.constData()), 0);
    }
    for (const mode_t mode : {mode_t(0644), mode_t(0200), mode_t(0622)}) {
      ASSERT_TRUE(makeFile(name, mode));
      EXPECT_FALSE(wq::isWriteProtected(name)) << mode;
      EXPECT_TRUE(wq::mayReplace(name)) << mode;
      ASSERT_EQ(::unlink(name.constData()), 0);
    }
    // Nothing there: a new file may be written.
    EXPECT_FALSE(wq::isWriteProtected(name));
    EXPECT_TRUE(wq::mayReplace(name));
  }
  // A name in UTF-8 is the same file in Qt's form.
  const QByteArray utf8 = dir + "caf\xc3\xa9";
  ASSERT_TRUE(makeFile(utf8, 0444));
  EXPECT_TRUE(wq::isWriteProtected(QFile::decodeName(utf8)));
  EXPECT_FALSE(wq::mayReplace(QFile::decodeName(utf8)));
}

// A check that cannot decide (the name cannot be looked up, or has no bytes
// in the file system's form) answers "protected", with the reason.
TEST(RegularFile, AnUndecidedCheckFailsClosed) {
  QTemporaryDir tmp;
  ASSERT_TRUE(tmp.isValid());
  const QByteArray dir = QFile::encodeName(tmp.path()) + '/';
  ASSERT_TRUE(makeFile(dir + "file", 0644));
  ASSERT_EQ(::symlink("loop", (dir + "loop").constData()), 0);
  struct Case {
    const char* what;
    QByteArray name;
    int error;
  } cases[] = {
      {"a name too long", dir + QByteArray(300, 'n'), ENAMETOOLONG},
      {"a folder that is a file", dir + "file/x", ENOTDIR},
      {"a link to itself", dir + "loop", ELOOP},
      {"a folder that is a link to itself", dir + "loop/x", ELOOP},
  };
  std::vector<Case> all(std::begin(cases), std::end(cases));
  // A folder this process may not search (root may search any).
  if (::geteuid() != 0 && ::mkdir((dir + "closed").constData(), 0) == 0)
    all.push_back({"a folder that cannot be searched", dir + "closed/x", EACCES});
  for (const Case& c : all) {
    SCOPED_TRACE(c.what);
    int undecided = 0;
    EXPECT_TRUE(wq::isWriteProtected(c.name, &undecided));
    EXPECT_EQ(undecided, c.error);
    EXPECT_FALSE(wq::mayReplace(c.name));
    EXPECT_TRUE(wq::isWriteProtected(QFile::decodeName(c.name)));
    EXPECT_FALSE(wq::mayReplace(QFile::decodeName(c.name)));
  }
  // A folder's own check of its entries fails closed too.
  const wq::CheckedFolder folder = wq::CheckedFolder::open(QFile::decodeName(dir));
  ASSERT_TRUE(folder.isOpen());
  EXPECT_TRUE(folder.isWriteProtected(QString(300, QLatin1Char('n'))));
  EXPECT_FALSE(folder.isWriteProtected(QStringLiteral("missing")));
  EXPECT_FALSE(folder.isWriteProtected(QStringLiteral("file")));
  // A path whose characters have no bytes in the file system's form names
  // no file that can be judged.
  QString lone = QFile::decodeName(dir) + QStringLiteral("x");
  lone.append(QChar(0xD800));
  int undecided = 0;
  EXPECT_TRUE(wq::isWriteProtected(lone, &undecided));
  EXPECT_EQ(undecided, EILSEQ);
  EXPECT_FALSE(wq::mayReplace(lone));
}
