// The files users leave beside an airport's main file, against a save that
// removes the old side files: copies of the main file that it reads through
// as the open reads them (white space of any length before the first
// element, other encodings, names the local encoding does not carry, links
// to copies kept elsewhere), copies it cannot read through (unreadable, too
// large, damaged, in a folder it cannot list), and files of other kinds
// (pictures, notes, junk, exports), which never keep a side file.  A copy that cannot be read keeps
// every old side file, named in the save's message, until a save finds it
// gone.  Writes that a filling disk cuts short name the system's reason; a
// save whose undo cannot remove a side file it placed leaves its journal
// for the next save, which removes the file.
#include <QDir>
#include <QFile>
#include <QImage>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

#include "AirportTestUtil.h"
#include "FileCallHooks.h"
#include "GuiApp.h"
#include "airport/Airport.h"
#include "airport/Parking.h"
#include "spline/Shape.h"

using namespace airporttest;
using filehooks::Act;
using filehooks::Call;

namespace {

// A folder in memory where the system keeps one: the saves sync every file.
QString inMemory() {
  const QFileInfo shm("/dev/shm");
  return (shm.isDir() && shm.isWritable() ? shm.filePath() : QDir::tempPath()) + "/airport-copies-XXXXXX";
}

// The sample opened by a from the folder "in" and saved by a with side
// files into the folder "out", in memory.
struct SavedSample {
  QTemporaryDir dir{inMemory()};
  Airport a;
  const QString folder = saveInto(dir.filePath("out"));
  const QString main = folder + "/Airport.xml";

 private:
  // The folder, or empty when the sample was not opened or not saved.
  QString saveInto(const QString& out) {
    const bool ok = a.open(copySample(dir.filePath("in"))) && QDir().mkpath(out) && a.save(out + "/Airport.xml", true);
    return ok ? out : QString();
  }
};

// The side files a main file names, with their bytes.
QMap<QString, QByteArray> sideFiles(const QString& folder, const QByteArray& main) {
  QMap<QString, QByteArray> out;
  auto it = QRegularExpression("filename=\"([^\"]+)\"").globalMatch(QString::fromUtf8(main));
  while (it.hasNext()) {
    const QString rel = it.next().captured(1);
    out.insert(rel, readBytes(folder + "/" + rel));
  }
  return out;
}

// The entries of the side folder, as the main file names them.
QStringList sideFolderEntries(const QString& folder) {
  QStringList out;
  for (const QString& e : QDir(folder + "/AirData").entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot))
    out << "AirData/" + e;
  out.sort();
  return out;
}

QStringList stagingFolders(const QString& folder) {
  return QDir(folder).entryList({".*.saving-*"}, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
}

// The side folder holds what the main file names and nothing else, and no
// staging folder is left: the folder as a whole save leaves it.
void expectWholeSave(const QString& folder) {
  EXPECT_EQ(sideFolderEntries(folder), sideFiles(folder, readBytes(folder + "/Airport.xml")).keys());
  EXPECT_TRUE(stagingFolders(folder).isEmpty());
}

// The text in UTF-16 or UTF-32, with or without its byte-order mark.
QByteArray wide(const QByteArray& utf8, int width, bool bigEndian, bool mark) {
  const QVector<uint> units = QString::fromUtf8(utf8).toUcs4();
  QByteArray out;
  const auto put = [&](uint u) {
    for (int i = 0; i < width; ++i) out.append(char((u >> (8 * (bigEndian ? width - 1 - i : i))) & 0xff));
  };
  if (mark) put(0xfeff);
  for (const uint u : units) put(u);
  return out;
}

// A file whose name is given as the system's bytes.
bool writeNamed(const QByteArray& path, const QByteArray& bytes) {
  const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const bool ok = ::write(fd, bytes.constData(), size_t(bytes.size())) == bytes.size();
  return ::close(fd) == 0 && ok;
}

QByteArray readNamed(const QByteArray& path) {
  QByteArray out;
  const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return out;
  char buffer[1 << 16];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) out.append(buffer, int(n));
  ::close(fd);
  return out;
}

// Whether the call's name (relative to a folder or a path) is the entry.
bool names(const char* name, const QByteArray& entry) {
  const QByteArray n(name ? name : "");
  return !entry.isEmpty() && (n == entry || n.endsWith("/" + entry));
}

const char kKept[] = "; the side files the old airport named stay, as what the folder's files name is not known";

// The airport saved with side files over its main file while the copy
// "Airport.sav" beside it cannot be opened; whether the save succeeded.
bool saveWhileTheCopyIsUnreadable(Airport& a, const QString& main) {
  const filehooks::Hooked unreadableCopy(
      [](Call call, int, const char* name) -> filehooks::Verdict {
        return call == Call::Open && names(name, "Airport.sav") ? filehooks::Verdict{Act::Fail, EACCES} : filehooks::Verdict{};
      },
      true);
  return a.save(main, true);
}

}  // namespace

// Copies of the main file beside it, in every form the open reads and some
// it cannot read through, each saved over twice: its old side files stay,
// every byte of them.  A copy the save reads through keeps them because it
// names them (nothing to tell); one it cannot read keeps them all, and the
// save says which file and why.  Once that copy is gone, the next save
// removes what it kept, the side files of every save in between too.
TEST(AirportFileCopies, CopiesKeepTheirSideFiles) {
  const QByteArray spaces40(40, ' ');
  const struct {
    const char* what;
    QByteArray name;  // the copy's name as the system's bytes; empty: none
    std::function<QByteArray(const QByteArray& main)> bytes;
    qint64 size;          // a larger file: zero bytes follow up to this size
    bool unreadable;      // the save's user may not read it
    const char* trouble;  // why the save tells it kept them; null: read through
    bool listing = false; // the folder cannot be listed to its end
    bool linked = false;  // the entry is a link to the copy kept outside the folder
  } cases[] = {
      {"33 CR LF before it", "Copy.xml", [](const QByteArray& m) { return QByteArray("\r\n").repeated(33) + m; },
       0, false, nullptr},
      {"80 LF and a name without .xml", "Airport.bak", [](const QByteArray& m) { return QByteArray(80, '\n') + m; }, 0,
       false, nullptr},
      {"UTF-16 with its mark and 40 spaces", "Copy16.xml", [&](const QByteArray& m) { return wide(spaces40 + m, 2, false, true); },
       0, false, nullptr},
      {"UTF-16 big-endian with its mark and 300 tabs", "Copy16be.xml",
       [](const QByteArray& m) { return wide(QByteArray(300, '\t') + m, 2, true, true); }, 0, false, nullptr},
      {"UTF-8 with its mark and 5000 blanks of every kind", "Blanks.xml",
       [](const QByteArray& m) { return "\xEF\xBB\xBF" + QByteArray(" \t\r\n").repeated(1250) + m; }, 0, false, nullptr},
      {"a name in Latin-1", "Copie\xE9.xml", [](const QByteArray& m) { return m; }, 0, false, nullptr},
      {"a name of bytes no encoding reads, 100 LF", "\xFF\xFE\x80.xml",
       [](const QByteArray& m) { return QByteArray(100, '\n') + m; }, 0, false, nullptr},
      {"hidden, without .xml", ".airport~", [](const QByteArray& m) { return m; }, 0, false, nullptr},
      {"unreadable, without .xml", "Airport.sav", [](const QByteArray& m) { return m; }, 0, true,
       "cannot be read: Permission denied"},
      {"unreadable, a name in Latin-1", "Sauv\xE9.sav", [](const QByteArray& m) { return m; }, 0, true,
       "cannot be read: Permission denied"},
      {"larger than the open reads", "Huge.xml", [](const QByteArray& m) { return m; }, (qint64(512) << 20) + 1, false,
       "larger than 512 MiB"},
      {"cut short", "Cut.xml", [](const QByteArray& m) { return m.left(m.size() / 2); }, 0, false, "not well-formed"},
      {"cut short, UTF-32 without its mark, 200 spaces", "Cut32",
       [](const QByteArray& m) { return wide(QByteArray(200, ' ') + m.left(m.size() / 2), 4, false, false); }, 0, false,
       "not well-formed"},
      {"damaged, its airport given by an entity", "Entity.xml",
       [](const QByteArray&) {
         return QByteArray("<!DOCTYPE VESK [<!ENTITY a \"&#60;Airp&#111;rt Longitude='37' Latitude='55'>"
                           "&#60;Parkings filename='AirData/Parkings.xml'/>&#60;/Airport>\">]>\n<r>&a;");
       },
       0, false, "not well-formed"},
      {"a folder that cannot be listed", "", nullptr, 0, false, nullptr, true},
      {"a link to a copy elsewhere, 70 LF", "Linked.xml", [](const QByteArray& m) { return QByteArray(70, '\n') + m; }, 0,
       false, nullptr, false, true},
      {"a link to an unreadable copy elsewhere", "Linked.sav", [](const QByteArray& m) { return m; }, 0, true,
       "cannot be read: Permission denied", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SavedSample saved;
    ASSERT_FALSE(saved.folder.isEmpty());
    Airport& a = saved.a;
    const QString &folder = saved.folder, &main = saved.main;
    const QByteArray copy = QFile::encodeName(folder) + "/" + c.name;
    const QMap<QString, QByteArray> first = sideFiles(folder, readBytes(main));
    ASSERT_GT(first.size(), 5);
    if (!c.name.isEmpty()) {
      const QByteArray elsewhere = QFile::encodeName(saved.dir.filePath("elsewhere")) + "/" + c.name;
      ASSERT_TRUE(!c.linked || QDir().mkpath(saved.dir.filePath("elsewhere")));
      ASSERT_TRUE(writeNamed(c.linked ? elsewhere : copy, c.bytes(readBytes(main))));
      ASSERT_TRUE(!c.linked || ::symlink(elsewhere.constData(), copy.constData()) == 0);
      if (c.size > 0) ASSERT_EQ(::truncate(copy.constData(), c.size), 0);
    }
    const QString real = QFileInfo(folder).canonicalFilePath();
    const auto hook = [&](Call call, int at, const char* name) -> filehooks::Verdict {
      if (call == Call::Open && c.unreadable && names(name, c.name)) return {Act::Fail, EACCES};
      if (call == Call::List && c.listing && filehooks::pathOf(at, nullptr) == real) return {Act::Fail, EIO};
      return {};
    };
    const QString told = c.listing ? folder + ": cannot be listed: Input/output error" + kKept
                         : c.trouble ? folder + "/" + QString::fromLatin1(c.name).replace(QChar(0xE9), "\\xE9") + ": " +
                                           c.trouble + kKept
                                     : QString();

    // Twice with the copy there: the side files of the first save stay
    // through both, those of the second through the next.  (A folder that
    // cannot be listed hides the journal the first save left from the
    // second: once.)
    QMap<QString, QByteArray> kept = first;
    for (const char* name : {"CHANGED", "AGAIN"}) {
      if (c.listing && kept.size() > first.size()) break;
      a.name = name;
      {
        const filehooks::Hooked hooked(hook, true);
        ASSERT_TRUE(a.save(main, true)) << a.fileError.toStdString();
      }
      EXPECT_EQ(a.fileError, told);
      for (auto it = kept.begin(); it != kept.end(); ++it)
        EXPECT_EQ(readBytes(folder + "/" + it.key()), it.value()) << it.key().toStdString();
      if (!told.isEmpty()) kept.unite(sideFiles(folder, readBytes(main)));
    }
    EXPECT_EQ(stagingFolders(folder).size(), told.isEmpty() ? 0 : 1);

    // The copy opens whole, where the open reaches it: under a name it
    // decodes, within the size it reads, as the user may read it.
    if (!c.name.isEmpty() && c.size == 0 && (!c.trouble || c.unreadable)) {
      ASSERT_TRUE(writeBytes(folder + "/Check.xml", readNamed(copy)));
      Airport back;
      ASSERT_TRUE(back.open(folder + "/Check.xml")) << back.fileError.toStdString();
      EXPECT_EQ(unreadable(back, folder), QStringList());
      EXPECT_EQ(back.parkings.size(), 2);
      ASSERT_TRUE(QFile::remove(folder + "/Check.xml"));
    }

    // Without the copy, the next save removes what it kept.
    if (!c.name.isEmpty()) ASSERT_EQ(::unlink(copy.constData()), 0);
    a.name = "LAST";
    ASSERT_TRUE(a.save(main, true)) << a.fileError.toStdString();
    EXPECT_EQ(a.fileError, QString());
    // What the copies read through kept, nothing recorded for removal.
    if (told.isEmpty())
      EXPECT_TRUE(stagingFolders(folder).isEmpty());
    else
      expectWholeSave(folder);
  }
}

// A folder of files that are no airport documents: pictures, notes that
// speak of "<Airport>", binary junk (some of it beginning with "<"), an
// export's KML, an HTML page that is no XML, empty and blank files, a side
// file's document, a file beyond the size the open reads that holds no
// airport, a pipe, a folder, links to nothing, in a loop and to a device.
// None of them can name a side file, so none keeps one: the old side files
// go, and the save has nothing to tell.
TEST(AirportFileCopies, UnrelatedFilesKeepNothing) {
  ASSERT_TRUE(ensureGuiApp());
  SavedSample saved;
  ASSERT_FALSE(saved.folder.isEmpty());
  Airport& a = saved.a;
  const QString &folder = saved.folder, &main = saved.main;
  QImage picture(64, 48, QImage::Format_RGB32);
  picture.fill(Qt::darkGreen);
  ASSERT_TRUE(picture.save(folder + "/picture.png") && picture.save(folder + "/photo.jpg"));
  ASSERT_TRUE(writeBytes(folder + "/notes.txt", "Notes on the copy: <Airport Name=\"X\"> holds the stands.\n"));
  QRandomGenerator random(68);
  for (const char* name : {"junk.bin", "junk.xml"}) {
    QByteArray junk(100000, '\0');
    for (char& b : junk) b = char(random.bounded(256));
    junk[0] = name == QByteArray("junk.xml") ? '<' : 'J';
    ASSERT_TRUE(writeBytes(folder + "/" + name, junk));
  }
  ASSERT_TRUE(writeBytes(folder + "/site.kml",
                         "<?xml version=\"1.0\" encoding=\"windows-1251\"?>\n<kml><Document><name>\xcf\xee\xeb\xe5</name>"
                         "</Document></kml>\n"));
  ASSERT_TRUE(writeBytes(folder + "/page.html", "<!DOCTYPE html>\n<html><body>Airport<br></body></html>\n"));
  ASSERT_TRUE(writeBytes(folder + "/empty.xml", ""));
  ASSERT_TRUE(writeBytes(folder + "/blank.xml", QByteArray(" \r\n\t").repeated(100)));
  ASSERT_TRUE(QFile::copy(folder + "/AirData/Parkings.xml", folder + "/Parkings.xml"));
  ASSERT_TRUE(writeBytes(folder + "/big.osm", "<osm version=\"0.6\">\n"));
  ASSERT_EQ(::truncate(QFile::encodeName(folder + "/big.osm").constData(), (qint64(512) << 20) + 4096), 0);
  ASSERT_EQ(::mkfifo(QFile::encodeName(folder + "/pipe.xml").constData(), 0644), 0);
  ASSERT_TRUE(QDir().mkpath(folder + "/old.xml"));
  ASSERT_TRUE(QFile::link("missing.xml", folder + "/gone.xml"));
  ASSERT_TRUE(QFile::link("loop.xml", folder + "/loop.xml"));
  ASSERT_TRUE(QFile::link("/dev/null", folder + "/null.xml"));
  const QMap<QString, QByteArray> old = sideFiles(folder, readBytes(main));

  a.name = "CHANGED";
  ASSERT_TRUE(a.save(main, true)) << a.fileError.toStdString();
  EXPECT_EQ(a.fileError, QString());
  expectWholeSave(folder);
  for (auto it = old.begin(); it != old.end(); ++it) EXPECT_FALSE(QFile::exists(folder + "/" + it.key()));
}

// A disk that fills up while a save writes, in either mode, with room for
// any number of bytes short of what the save writes: the write that finds
// the disk full takes what fits and the next one is refused, as the system
// does.  The save is refused in the system's words ("No space left on
// device"), whichever file met the full disk (the main file of a one-file
// save among them), and the folder is as it was.
TEST(AirportFileCopies, DiskFillingUpIsNamed) {
  SavedSample saved;
  ASSERT_FALSE(saved.folder.isEmpty());
  Airport& a = saved.a;
  const QString &folder = saved.folder, &main = saved.main;
  // Enough objects that the main file of a one-file save takes many writes.
  for (int i = 0; i < 400; ++i) a.objects.append(boxShape(QString("Object%1").arg(i), 20.0 * i));
  const QString real = QFileInfo(folder).canonicalFilePath();
  const auto inFolder = [&](int fd) { return filehooks::pathOf(fd, nullptr).startsWith(real + "/"); };
  for (const bool separate : {false, true}) {
    SCOPED_TRACE(separate ? "side files" : "one file");
    ASSERT_TRUE(a.save(main, separate)) << a.fileError.toStdString();
    const auto before = snapshot(folder);
    int refused = 0;
    for (qint64 room : {qint64(0), qint64(1), qint64(100), qint64(4095), qint64(4096), qint64(20000), qint64(65536),
                        qint64(100001), qint64(250000), qint64(700000)}) {
      SCOPED_TRACE(room);
      qint64 left = room;
      bool full = false;
      bool saved;
      {
        const filehooks::Hooked filling([&](Call call, int fd, const char*) -> filehooks::Verdict {
          if (call != Call::Write || !inFolder(fd)) return {};
          // The size asked for is not known here: each write takes what
          // is left, up to a block, and reports that.
          if (left == 0) {
            full = true;
            return {Act::Fail, ENOSPC};
          }
          const size_t take = size_t(std::min<qint64>(left, 4096));
          left -= qint64(take);
          return {Act::Short, 0, take};
        });
        saved = a.save(main, separate);
      }
      if (!full) {
        EXPECT_TRUE(saved) << a.fileError.toStdString();
        continue;
      }
      ++refused;
      EXPECT_FALSE(saved);
      EXPECT_TRUE(a.fileError.endsWith(": No space left on device")) << a.fileError.toStdString();
      EXPECT_EQ(snapshot(folder), before);
    }
    EXPECT_GE(refused, 8);
  }
}

// A save that fails after it put side files in place (its main file's
// rename, the side folder's sync or a side file's rename fails), whose
// undo then cannot remove those side files either: the save is refused
// with the system's reason, the folder opens as the old airport, and the
// journal that proves the files the save's stays, without anything staged
// to be read, so that the next save removes them and leaves the folder as
// a whole save does.
TEST(AirportFileCopies, UndoThatCannotRemoveItsSideFilesKeepsItsJournal) {
  const struct {
    const char* what;
    std::function<bool(Call call, const QString& path, int& seen)> fails;
  } cases[] = {
      {"the main file's rename",
       [](Call call, const QString& path, int&) { return call == Call::Rename && path.endsWith("/out/Airport.xml"); }},
      {"the side folder's sync",
       [](Call call, const QString& path, int&) { return call == Call::Sync && path.endsWith("/out/AirData"); }},
      {"the fifth side file's rename",
       [](Call call, const QString& path, int& seen) {
         return call == Call::Rename && path.contains("/out/AirData/") && ++seen == 5;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SavedSample saved;
    ASSERT_FALSE(saved.folder.isEmpty());
    Airport& a = saved.a;
    const QString &folder = saved.folder, &main = saved.main;
    const QByteArray oldMain = readBytes(main);
    const QStringList oldSides = sideFiles(folder, oldMain).keys();
    Airport changed(a);
    changed.name = "CHANGED";
    int seen = 0;
    bool failed = false;
    {
      const filehooks::Hooked failing([&](Call call, int at, const char* name) -> filehooks::Verdict {
        const QString path = filehooks::pathOf(at, name);
        // Once the save failed, no side file it placed can be removed.
        if (failed && call == Call::Unlink && path.contains("/out/AirData/")) return {Act::Fail, EIO};
        if (failed || !c.fails(call, path, seen)) return {};
        failed = true;
        return {Act::Fail, EIO};
      });
      EXPECT_FALSE(changed.save(main, true));
    }
    ASSERT_TRUE(failed);
    EXPECT_TRUE(changed.fileError.endsWith(": Input/output error")) << changed.fileError.toStdString();
    EXPECT_EQ(readBytes(main), oldMain);
    EXPECT_GT(sideFolderEntries(folder).size(), oldSides.size());
    const QStringList staging = stagingFolders(folder);
    ASSERT_EQ(staging.size(), 1);
    EXPECT_TRUE(QFileInfo(folder + "/" + staging.first() + "/save").isFile());
    EXPECT_FALSE(QFileInfo::exists(folder + "/" + staging.first() + "/files"));
    Airport back;
    ASSERT_TRUE(back.open(main)) << back.fileError.toStdString();
    EXPECT_EQ(back.name, a.name);
    EXPECT_EQ(unreadable(back, folder), QStringList());

    Airport newer(a);
    newer.name = "NEWER";
    ASSERT_TRUE(newer.save(main, true)) << newer.fileError.toStdString();
    expectWholeSave(folder);
  }
}

// Side files kept while a copy could not be read, one of which the user
// write-protected meanwhile: once the copy is gone, the next save removes
// the others, never the write-protected one.
TEST(AirportFileCopies, WriteProtectedKeptSideFilesStay) {
  SavedSample saved;
  ASSERT_FALSE(saved.folder.isEmpty());
  Airport& a = saved.a;
  const QString &folder = saved.folder, &main = saved.main;
  const QMap<QString, QByteArray> first = sideFiles(folder, readBytes(main));
  ASSERT_TRUE(first.contains("AirData/Parkings.xml"));
  ASSERT_TRUE(QFile::copy(main, folder + "/Airport.sav"));
  a.name = "CHANGED";
  ASSERT_TRUE(saveWhileTheCopyIsUnreadable(a, main)) << a.fileError.toStdString();
  ASSERT_TRUE(a.fileError.endsWith(kKept)) << a.fileError.toStdString();
  const QString protectedFile = folder + "/AirData/Parkings.xml";
  ASSERT_TRUE(QFile::setPermissions(protectedFile, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
  ASSERT_TRUE(QFile::remove(folder + "/Airport.sav"));
  a.name = "LAST";
  ASSERT_TRUE(a.save(main, true)) << a.fileError.toStdString();
  QStringList expected = sideFiles(folder, readBytes(main)).keys();
  expected << "AirData/Parkings.xml";
  expected.sort();
  EXPECT_EQ(sideFolderEntries(folder), expected);
  EXPECT_EQ(readBytes(protectedFile), first.value("AirData/Parkings.xml"));
}

// A save while a copy cannot be read and an old side file is already
// write-protected: the save removes no old side file while the copy may
// name them, so the protected one is no reason to refuse it; every old
// side file stays, the protected one byte for byte.
TEST(AirportFileCopies, WriteProtectedSideFileWhileACopyIsUnreadable) {
  SavedSample saved;
  ASSERT_FALSE(saved.folder.isEmpty());
  Airport& a = saved.a;
  const QString &folder = saved.folder, &main = saved.main;
  const QMap<QString, QByteArray> first = sideFiles(folder, readBytes(main));
  ASSERT_TRUE(first.contains("AirData/Tracks.xml"));
  ASSERT_TRUE(QFile::copy(main, folder + "/Airport.sav"));
  const QString protectedFile = folder + "/AirData/Tracks.xml";
  ASSERT_TRUE(QFile::setPermissions(protectedFile, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
  a.name = "CHANGED";
  ASSERT_TRUE(saveWhileTheCopyIsUnreadable(a, main)) << a.fileError.toStdString();
  EXPECT_EQ(a.fileError, folder + "/Airport.sav: cannot be read: Permission denied" + kKept);
  for (auto it = first.begin(); it != first.end(); ++it)
    EXPECT_EQ(readBytes(folder + "/" + it.key()), it.value()) << it.key().toStdString();
  Airport back;
  ASSERT_TRUE(back.open(main)) << back.fileError.toStdString();
  EXPECT_EQ(back.name, "CHANGED");
  EXPECT_EQ(back.tracks.size(), a.tracks.size());
}
