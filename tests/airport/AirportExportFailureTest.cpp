// Exports that fail at any file call they make (an error of the disk, a
// file system without hard links, a second failure while the export takes
// its files back): the old output is never lost.  Each file holds its old
// bytes or its new ones; a new one whose old file could not be put back is
// named in the error with the place its old file stays, a set left mixed is
// named as mixed, and the next commit into the folder puts the old files
// back.  Exports of several processes into one folder take turns on the
// record of the files they wrote.
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <unistd.h>

#include "AirportTestUtil.h"
#include "FileCallHooks.h"
#include "GuiApp.h"
#include "airport/Airport.h"
#include "airport/Runway.h"
#include "spline/RegularFile.h"
#include "spline/ReplaceFiles.h"
#include "spline/Shape.h"
#include "spline/Spline.h"
#include "airport/WrittenFiles.h"
#include "scenery/BPW.h"

using namespace airporttest;
using filehooks::Act;
using filehooks::Call;
using filehooks::Verdict;

namespace {

// The path a call names, a folder reached through its descriptor
// ("/proc/self/fd/N/...") by the folder's own path.
QString resolvedPath(int dir, const char* name) {
  const QString path = filehooks::pathOf(dir, name);
  static const QRegularExpression through(QStringLiteral("^/proc/self/fd/(\\d+)(/.*)?$"));
  const QRegularExpressionMatch m = through.match(path);
  return m.hasMatch() ? filehooks::pathOf(m.captured(1).toInt(), nullptr) + m.captured(2) : path;
}

// The files an export leaves in the folder (not the hidden record and
// staging folders), with their bytes.
QMap<QString, QByteArray> outputFiles(const QString& folder) {
  QMap<QString, QByteArray> files;
  for (const QString& name : QDir(folder).entryList(QDir::Files)) files.insert(name, readBytes(folder + "/" + name));
  return files;
}

// The names whose bytes differ between two sets of files.
QStringList differing(const QMap<QString, QByteArray>& a, const QMap<QString, QByteArray>& b) {
  QStringList out;
  for (const QString& name : a.keys() + b.keys())
    if (a.value(name, "(none)") != b.value(name, "(none)") && !out.contains(name)) out << name;
  return out;
}

bool resetFolder(const QString& pristine, const QString& folder) {
  QDir(folder).removeRecursively();
  return copyTree(pristine, folder, true);
}

// The staging folders and marks of the folder that prove a staging
// folder of the written files: a folder that holds anything, or a mark
// beside one.
QStringList provenStaging(const QString& folder) {
  QStringList proven;
  for (const QString& name : QDir(folder).entryList({".wq_written.staging-*"}, QDir::AllEntries | QDir::Hidden)) {
    const QString path = folder + "/" + name;
    if (QFileInfo(path).isDir() ? !QDir(path).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)
                                : readBytes(path) == "a staging folder of the files written here\n")
      proven << name;
  }
  return proven;
}

enum class Second {
  None,      // only the one call fails
  NextUndo,  // and the first rename or removal after it
  Every      // and every call after it
};

// A way of writing a set of files into a folder: the old set, or the new
// one, and the failure's message.
struct SetWriter {
  QString name;
  std::function<bool(const QString& folder, bool fresh, QString& error)> write;
  // Through the record of written files, whose next commit puts back the
  // old files that a failed one could not.
  bool recorded;
};

struct Tally {
  int failed = 0, kept = 0, mixed = 0;
};

// Writes the new set over the old one with each file call in the folder
// failing in turn, with and without hard links, alone or followed by a
// failing undo or by a disk that fails every call from then on.  A failed
// write leaves each file with its old bytes, or with its new ones when the
// message names where its old bytes stay, and names a set left mixed as
// mixed; through the record, the next commit into the folder puts every
// old file back and leaves no staging folder.
void failEachCall(const QTemporaryDir& dir, const SetWriter& w, Tally& tally) {
  SCOPED_TRACE(w.name.toStdString());
  const QString out = dir.filePath(w.name), pristine = dir.filePath(w.name + ".pristine");
  const QString outReal = QDir(dir.path()).canonicalPath() + "/" + w.name;
  const QRegularExpression keptAs(QStringLiteral("the old ([^;]+) cannot be put back[^;]*; (?:it|they) stay[s]? as ([^;]+)"));
  QString error;
  ASSERT_TRUE(QDir().mkpath(out));
  ASSERT_TRUE(w.write(out, false, error)) << error.toStdString();
  const QMap<QString, QByteArray> old = outputFiles(out);
  ASSERT_TRUE(copyTree(out, pristine, true));
  ASSERT_TRUE(w.write(out, true, error)) << error.toStdString();
  const QMap<QString, QByteArray> fresh = outputFiles(out);
  ASSERT_EQ(fresh.keys(), old.keys());
  ASSERT_NE(fresh, old);

  for (const bool links : {true, false}) {
    for (const Second second : {Second::None, Second::NextUndo, Second::Every}) {
      for (int k = 1;; ++k) {
        SCOPED_TRACE(
            QString("call %1%2, second failure %3").arg(k).arg(links ? "" : ", no hard links").arg(int(second)).toStdString());
        ASSERT_TRUE(resetFolder(pristine, out));
        int calls = 0;
        bool undoFailed = false;
        bool ok;
        {
          const filehooks::Hooked hook([&](Call call, int at, const char* name) -> Verdict {
            const QString path = resolvedPath(at, name);
            if (path != outReal && !path.startsWith(outReal + "/")) return {};
            if (!links && call == Call::Link) return {Act::Fail, EPERM};
            // A failing check refuses a file or takes another name (other
            // tests'): the calls that change the disk fail here.
            if (call == Call::Access) return {};
            ++calls;
            if (calls == k) return {Act::Fail, EIO};
            // Syncs that do not fail are skipped: the disk's own waits are
            // no part of the test.
            const Verdict go = call == Call::Sync ? Verdict{Act::Skip, 0} : Verdict{};
            if (calls < k || second == Second::None) return go;
            if (second == Second::Every) return {Act::Fail, EIO};
            if (!undoFailed && (call == Call::Rename || call == Call::Unlink)) {
              undoFailed = true;
              return {Act::Fail, EIO};
            }
            return go;
          });
          error.clear();
          ok = w.write(out, true, error);
        }
        // Past the last call: the write went through.
        if (calls < k) {
          EXPECT_TRUE(ok) << error.toStdString();
          EXPECT_EQ(differing(outputFiles(out), fresh), QStringList());
          break;
        }
        const QMap<QString, QByteArray> now = outputFiles(out);
        ASSERT_EQ(now.keys(), old.keys()) << error.toStdString();
        // A sync that failed once the new files stood.
        const bool stood = !ok && error.endsWith("; the new files stand");
        if (stood) {
          ++tally.failed;
          EXPECT_EQ(differing(now, fresh), QStringList()) << error.toStdString();
        } else if (ok) {
          // A removal after the files stood failed.
          EXPECT_EQ(differing(now, fresh), QStringList());
        } else {
          ++tally.failed;
          EXPECT_FALSE(error.isEmpty());
          QMap<QString, QString> keptPlace;
          const QRegularExpressionMatch kept = keptAs.match(error);
          const QStringList names = kept.captured(1).split(", ", QString::SkipEmptyParts);
          const QStringList places = kept.captured(2).split(", ", QString::SkipEmptyParts);
          for (int i = 0; i < names.size() && i < places.size(); ++i)
            keptPlace.insert(QFileInfo(names[i]).fileName(), places[i]);
          if (!names.isEmpty() && w.recorded)
            EXPECT_TRUE(error.endsWith("; the next export into the folder puts the old files back")) << error.toStdString();
          int newOnes = 0, oldOnes = 0;
          for (const QString& name : old.keys()) {
            if (now[name] == old[name]) {
              ++oldOnes;
              continue;
            }
            ++newOnes;
            EXPECT_EQ(now[name], fresh[name]) << name.toStdString();
            ASSERT_TRUE(keptPlace.contains(name)) << name.toStdString() << ": " << error.toStdString();
            EXPECT_EQ(readBytes(keptPlace[name]), old[name]) << name.toStdString() << ": " << error.toStdString();
            ++tally.kept;
          }
          if (newOnes > 0 && oldOnes > 0 && now != fresh) {
            ++tally.mixed;
            EXPECT_TRUE(error.contains("the files are left mixed: ")) << error.toStdString();
          }
        }
        if (!w.recorded) continue;
        // The next commit into the folder puts the old files back.
        wq::airport::WrittenFiles next(out);
        ASSERT_TRUE(next.stage("next.txt", "next"));
        QString trouble;
        ASSERT_TRUE(next.commit(&trouble)) << trouble.toStdString();
        QMap<QString, QByteArray> after = outputFiles(out);
        after.remove("next.txt");
        EXPECT_EQ(differing(after, ok || stood ? fresh : old), QStringList()) << ok << " " << error.toStdString();
        EXPECT_EQ(provenStaging(out), QStringList()) << error.toStdString();
        // What a second failure of the disk left unproven (a mark cut
        // short, an empty folder) stays, as anything unproven does.
        if (second == Second::None)
          EXPECT_EQ(QDir(out).entryList({".wq_written.staging-*"}, QDir::AllEntries | QDir::Hidden), QStringList())
              << error.toStdString();
      }
    }
  }
}

// A shape of an open and a closed filled spline near (x, y), with one open
// spline more when more.
Shape twoKinds(double x, double y, bool more) {
  Shape shape;
  for (int i = 0; i < (more ? 3 : 2); ++i) {
    Spline s;
    for (const Point3d& p : {Point3d(x, y + 10 * i, 1), Point3d(x + 5, y + 10 * i, 2), Point3d(x + 5, y + 10 * i + 5, 3)})
      s.appendPoint(p);
    s.closed = i == 1;
    s.filled = i == 1;
    s.updateLength();
    shape.addSplineCopy(&s);
  }
  return shape;
}

}  // namespace

// Every file call of a KML export (the images file and the JPEG copy
// included), of an airport's shapefile export and of a shape's own
// shapefile export (whose six files replace the old ones as one set) fails
// in turn, as failEachCall says.
TEST(AirportExportFailure, FailureAtEveryCallKeepsTheOldOutput) {
  ASSERT_TRUE(ensureGuiApp());
  QTemporaryDir dir;
  // The old output, then the airport renamed, without its object, a runway
  // and its route: every file but the JPEG copy gets other bytes.
  std::unique_ptr<Airport> before = openSampleCopy(dir, "before"), changed = openSampleCopy(dir, "changed");
  delete changed->objects.takeLast();
  delete changed->runways.takeLast();
  delete changed->airplaneRoute;
  changed->airplaneRoute = nullptr;
  changed->name = "CHANGED";
  using ExportTo = bool (Airport::*)(const QString&);
  const auto exporting = [&](ExportTo exportTo, const QString& file) {
    return [&, exportTo, file](const QString& folder, bool fresh, QString& error) {
      Airport& a = fresh ? *changed : *before;
      const bool ok = (a.*exportTo)(folder + "/" + file);
      error = a.fileError;
      return ok;
    };
  };
  const SetWriter writers[] = {
      {"kml", exporting(&Airport::exportKml, "site.kml"), true},
      {"shapefiles", exporting(&Airport::exportShapefiles, "site.shp"), true},
      {"shape",
       [&](const QString& folder, bool fresh, QString& error) {
         const bool ok = twoKinds(5e5, 5e6, fresh).exportShapefiles(folder + "/site.shp", true,
                                                                     [&](const QList<QPair<QString, QString>>& files) {
                                                                       return wq::replaceTogether(files, {}, &error);
                                                                     });
         // A file the export could not write before its set was placed.
         const wq::WriteFailure failure = wq::takeShapefileWriteFailure();
         if (!ok && error.isEmpty() && !failure.file.isEmpty())
           error = wq::withSystemReason(failure.file + ": cannot be written", failure.error);
         return ok;
       },
       false}};
  Tally tally;
  for (const SetWriter& w : writers) {
    failEachCall(dir, w, tally);
    if (HasFatalFailure()) return;
  }
  // Every kind of outcome was met.
  EXPECT_GT(tally.failed, 300);
  EXPECT_GT(tally.kept, 100);
  EXPECT_GT(tally.mixed, 30);
}

// Two processes export into one folder at once, interleaved by the hooks:
// the first is held right where it checks its KML file against the record
// of written files, and the second exports meanwhile.  The first reads the
// record under the folder's lock, so that the second's commit, which
// replaces that file, either waits for it or is in the record it reads:
// both exports succeed, whichever the order, and the folder holds one of
// them whole.
TEST(AirportExportFailure, ExportsIntoOneFolderAtOnceTakeTurns) {
  ASSERT_TRUE(ensureGuiApp());
  QTemporaryDir dir;
  std::unique_ptr<Airport> a = openSampleCopy(dir, "airport");
  const QString out = dir.filePath("export");
  ASSERT_TRUE(QDir().mkpath(out));
  ASSERT_TRUE(a->exportKml(out + "/site.kml"));
  const struct {
    const char* held;  // the file whose check is held
    Call call;
  } cases[] = {{"site.kml", Call::Access}, {"site_images.kml", Call::Access}, {"apron.jpg", Call::Access}};
  int round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.held);
    Handshake held;
    const pid_t first = ::fork();
    ASSERT_GE(first, 0);
    if (first == 0) {
      bool once = false;
      const filehooks::Hooked hook([&](Call call, int, const char* name) {
        if (call == c.call && !once && name && std::strcmp(name, c.held) == 0) {
          once = true;
          held.arrive();
        }
        return Verdict();
      });
      a->name = QString("FIRST%1").arg(round);
      ::_exit(a->exportKml(out + "/site.kml") ? 0 : 1);
    }
    ASSERT_TRUE(held.arrived());
    const pid_t second = ::fork();
    ASSERT_GE(second, 0);
    if (second == 0) {
      a->name = QString("SECOND%1").arg(round);
      ::_exit(a->exportKml(out + "/site.kml") ? 0 : 1);
    }
    // The first checks under the folder's lock: the second comes to wait
    // for it instead of committing meanwhile.
    EXPECT_TRUE(waitsOrEnds(second)) << "the second export ran while the first checked its file";
    ASSERT_TRUE(held.release());
    EXPECT_TRUE(exitedWell(first)) << "the export held at its check was refused";
    EXPECT_TRUE(exitedWell(second));
    // Both files come from one of the exports.
    const QByteArray kml = readBytes(out + "/site.kml"), images = readBytes(out + "/site_images.kml");
    int from = 0;
    for (const char* which : {"FIRST", "SECOND"}) {
      const QString airport = QString("%1%2").arg(which).arg(round);
      const bool inImages = images.contains((airport + "_IMAGES").toUtf8());
      EXPECT_EQ(kml.contains(("<name>" + airport + "</name>").toUtf8()), inImages) << which << "\n" << kml.toStdString();
      from += inImages;
    }
    EXPECT_EQ(from, 1) << images.toStdString();
    EXPECT_EQ(QDir(out).entryList({".wq_written.staging-*"}, QDir::AllEntries | QDir::Hidden), QStringList());
    ++round;
  }
}
