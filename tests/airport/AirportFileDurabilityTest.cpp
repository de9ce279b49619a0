// How a save replaces the files on disk: every new file reaches the disk
// before it takes its place and the folders are synced after the renames,
// write-protected files are not replaced, and a replacement that fails
// midway leaves no backup name behind.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <mutex>
#include <optional>
#include <sys/stat.h>

#include "AirportTestUtil.h"
#include "FileCallHooks.h"
#include "airport/Airport.h"
#include "spline/ReplaceFiles.h"

using namespace airporttest;

namespace {

// The paths synced while it lives, as the file system names them.
class Recording {
 public:
  Recording()
      : m_hooked([this](filehooks::Call call, int fd, const char*) {
          if (call == filehooks::Call::Sync) {
            std::lock_guard<std::mutex> guard(m_lock);
            m_synced << filehooks::pathOf(fd, nullptr);
          }
          return filehooks::Verdict();
        }) {}
  QStringList paths() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_synced;
  }

 private:
  mutable std::mutex m_lock;
  QStringList m_synced;
  filehooks::Hooked m_hooked;
};

// Folder syncs fail while it lives, as on a disk that fails.
struct FailingFolderSyncs {
  filehooks::Hooked hooked{[](filehooks::Call call, int fd, const char*) {
    if (call == filehooks::Call::Sync && filehooks::isFolder(fd)) return filehooks::Verdict{filehooks::Act::Fail, EIO};
    return filehooks::Verdict();
  }};
};

}  // namespace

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
    std::optional<FailingFolderSyncs> failingSyncs;
    if (failing == 3) failingSyncs.emplace();
    const bool replaced = wq::replaceTogether(staged, {}, &error);
    failingSyncs.reset();
    EXPECT_FALSE(replaced) << failing;
    EXPECT_EQ(error.toStdString(),
              (failing < 3 ? dir.filePath(QString("file%1").arg(failing)) + ": cannot be replaced: Not a directory"
                           : QFileInfo(dir.path()).absoluteFilePath() + ": cannot be written to the disk: Input/output error")
                  .toStdString());
    for (int i = 0; i < 3; ++i)
      EXPECT_EQ(readBytes(dir.filePath(QString("file%1").arg(i))), "old " + QByteArray::number(i)) << failing;
    for (const QString& entry : snapshot(dir.path()).keys()) EXPECT_FALSE(entry.contains(".old")) << entry.toStdString();
  }
}
