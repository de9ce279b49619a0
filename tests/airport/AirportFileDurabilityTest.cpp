// How a save replaces the files on disk: every new file reaches the disk
// before it takes its place and the folders are synced after the renames,
// write-protected files are not replaced, and a replacement that fails
// midway leaves no backup name behind.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <dlfcn.h>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "AirportTestUtil.h"
#include "airport/Airport.h"
#include "spline/ReplaceFiles.h"

using namespace airporttest;

namespace {

// The paths synced while recording is on, as the file system names them.
std::mutex syncedLock;
bool recording = false;
std::vector<std::string> synced;

void noteSync(int fd) {
  std::lock_guard<std::mutex> guard(syncedLock);
  if (!recording) return;
  char path[4096];
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t n = ::readlink(link.c_str(), path, sizeof path - 1);
  synced.emplace_back(n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string());
}

template <class F>
F realFunction(const char* name) {
  return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

struct Recording {
  Recording() {
    std::lock_guard<std::mutex> guard(syncedLock);
    synced.clear();
    recording = true;
  }
  ~Recording() {
    std::lock_guard<std::mutex> guard(syncedLock);
    recording = false;
  }
  QStringList paths() const {
    std::lock_guard<std::mutex> guard(syncedLock);
    QStringList out;
    for (const std::string& p : synced) out << QString::fromStdString(p);
    return out;
  }
};

}  // namespace

// Folder syncs fail while this is set, as on a disk that fails.
std::atomic<bool> failFolderSyncs{false};

// The test program stands between the code and the C library's syncs, to
// see which files they reach.
extern "C" int fsync(int fd) {
  noteSync(fd);
  struct stat st;
  if (failFolderSyncs && ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    errno = EIO;
    return -1;
  }
  static const auto real = realFunction<int (*)(int)>("fsync");
  return real(fd);
}
extern "C" int fdatasync(int fd) {
  noteSync(fd);
  static const auto real = realFunction<int (*)(int)>("fdatasync");
  return real(fd);
}

// Each file of a save, the main file among them, is synced before it is
// renamed into place (while it lies in the staging folder), and so are the
// folders whose entries changed.
TEST(AirportFileDurability, SaveSyncsEveryFileAndItsFolder) {
  QTemporaryDir dir;
  Airport a;
  ASSERT_TRUE(a.open(copySample(dir.filePath("in"))));
  for (const bool separate : {true, false}) {
    const QString folder = dir.filePath(separate ? "separate" : "single");
    QDir().mkpath(folder);
    const QString real = QFileInfo(folder).canonicalFilePath();
    const Recording recording;
    ASSERT_TRUE(a.save(folder + "/Airport.xml", separate)) << a.fileError.toStdString();
    const QStringList paths = recording.paths();
    const QString staging = real + "/.Airport.xml.saving-";
    const auto syncedStaged = [&](const QString& name) {
      for (const QString& p : paths)
        if (p.startsWith(staging) && p.endsWith("/" + name)) return true;
      return false;
    };
    for (const char* name : {"Airport.xml", "lights"}) EXPECT_TRUE(syncedStaged(name)) << name << separate;
    if (separate) {
      EXPECT_TRUE(syncedStaged("AirData/Parkings.xml"));
      EXPECT_TRUE(paths.contains(real + "/AirData"));
    }
    EXPECT_TRUE(paths.contains(real)) << paths.join("\n").toStdString();
  }
}

// A target of the save that is write-protected (mode 0444: the main file,
// a side file or the light-type file) refuses the save, named, with every
// file as it was, its mode included.
TEST(AirportFileDurability, WriteProtectedFilesAreNotReplaced) {
  QTemporaryDir dir;
  Airport a;
  ASSERT_TRUE(a.open(copySample(dir.filePath("in"))));
  const QString folder = dir.filePath("out");
  QDir().mkpath(folder);
  ASSERT_TRUE(a.save(folder + "/Airport.xml", true));
  a.name = "CHANGED";
  for (const char* f : {"Airport.xml", "AirData/Parkings.xml", "lights"}) {
    const QString path = folder + "/" + f;
    ASSERT_TRUE(QFile::setPermissions(path, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
    const auto before = snapshot(folder);
    EXPECT_FALSE(a.save(folder + "/Airport.xml", true)) << f;
    EXPECT_EQ(a.fileError, path + ": write-protected") << f;
    EXPECT_EQ(snapshot(folder), before) << f;
    struct stat st;
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0444u) << f;
    ASSERT_TRUE(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner));
  }
  EXPECT_TRUE(a.save(folder + "/Airport.xml", true)) << a.fileError.toStdString();

  // The light-type file written on its own.
  const QString lights = folder + "/lights";
  const QByteArray old = readBytes(lights);
  a.lightTypes.first()->front = QColor(Qt::red);
  ASSERT_TRUE(QFile::setPermissions(lights, QFile::ReadOwner));
  EXPECT_FALSE(a.writeLightTypes(lights));
  EXPECT_EQ(readBytes(lights), old);
}

// A replacement that fails at a step whose target existed, or whose folder
// cannot be synced after the renames, puts every target back and leaves no
// backup beside them, whichever step fails.
TEST(AirportFileDurability, FailedReplacementLeavesNoBackup) {
  // failing: the step that fails; 3: none, the folder sync fails.
  for (int failing = 0; failing <= 3; ++failing) {
    QTemporaryDir dir;
    QList<QPair<QString, QString>> staged;
    for (int i = 0; i < 3; ++i) {
      const QString target = dir.filePath(QString("file%1").arg(i));
      ASSERT_TRUE(writeBytes(target, "old " + QByteArray::number(i)));
      const QString fresh = wq::createTemporaryBeside(target);
      ASSERT_FALSE(fresh.isEmpty());
      // The failing step's staged "file" is a folder: its rename fails.
      if (i == failing)
        ASSERT_TRUE(QFile::remove(fresh) && QDir().mkdir(fresh));
      else
        ASSERT_TRUE(writeBytes(fresh, "new " + QByteArray::number(i)));
      staged.append({fresh, target});
    }
    QString error;
    failFolderSyncs = failing == 3;
    const bool replaced = wq::replaceTogether(staged, {}, &error);
    failFolderSyncs = false;
    EXPECT_FALSE(replaced) << failing;
    EXPECT_EQ(error, failing < 3 ? dir.filePath(QString("file%1").arg(failing)) + ": cannot be replaced"
                                 : QFileInfo(dir.path()).absoluteFilePath() + ": cannot be written to the disk");
    for (int i = 0; i < 3; ++i)
      EXPECT_EQ(readBytes(dir.filePath(QString("file%1").arg(i))), "old " + QByteArray::number(i)) << failing;
    for (const QString& entry : snapshot(dir.path()).keys()) EXPECT_FALSE(entry.contains(".old")) << entry.toStdString();
  }
}
