// Saves stopped half way.  A save of a few dozen side files is stopped, as
// a kill would stop it, after each of its steps that change a name in the
// folder (renames, links, removals): the folder stays as it was then.  The
// airport then opens as the old or the new one, and the next save into the
// folder removes what the stopped one left, and only that.
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include "AirportTestUtil.h"
#include "airport/Airport.h"
#include "airport/Light.h"
#include "airport/Parking.h"
#include "airport/Runway.h"
#include "spline/Shape.h"

using namespace airporttest;

namespace {

// While armed, every call that changes a name counts as a step; past the
// limit the calls change nothing (and report success), so that the folder
// stays as a kill after that step would leave it.
bool armed = false;
int limit = -1;
int steps = 0;

bool step() {
  if (!armed) return true;
  if (steps == limit) return false;
  ++steps;
  return true;
}

template <class F>
F realFunction(const char* name) {
  return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

// The test program stands between the code and the C library's calls that
// change names.
extern "C" int rename(const char* from, const char* to) {
  if (!step()) return 0;
  static const auto real = realFunction<int (*)(const char*, const char*)>("rename");
  return real(from, to);
}
extern "C" int renameat(int fromDir, const char* from, int toDir, const char* to) {
  if (!step()) return 0;
  static const auto real = realFunction<int (*)(int, const char*, int, const char*)>("renameat");
  return real(fromDir, from, toDir, to);
}
extern "C" int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned flags) {
  if (!step()) return 0;
  static const auto real = realFunction<int (*)(int, const char*, int, const char*, unsigned)>("renameat2");
  return real(fromDir, from, toDir, to, flags);
}
extern "C" int link(const char* from, const char* to) {
  if (!step()) return 0;
  static const auto real = realFunction<int (*)(const char*, const char*)>("link");
  return real(from, to);
}
extern "C" int unlink(const char* path) {
  if (!step()) return 0;
  static const auto real = realFunction<int (*)(const char*)>("unlink");
  return real(path);
}
extern "C" int rmdir(const char* path) {
  if (!step()) return 0;
  static const auto real = realFunction<int (*)(const char*)>("rmdir");
  return real(path);
}

namespace {

// What an airport holds: its one-file form and its light types (the
// writer's bytes are the same for the same document).
QByteArray content(Airport& a, const QString& scratch) {
  QDir(scratch).removeRecursively();
  QDir().mkpath(scratch);
  if (!a.save(scratch + "/one.xml", false)) return "not saved: " + a.fileError.toUtf8();
  return readBytes(scratch + "/one.xml") + readBytes(scratch + "/lights");
}

// The airport opened from the main file, as content; its unreadable files
// in place of it when there are any.
QByteArray opened(const QString& main, const QString& scratch) {
  Airport a;
  if (!a.open(main)) return "not opened: " + a.fileError.toUtf8();
  const QStringList listed = unreadable(a, QFileInfo(main).path());
  return listed.isEmpty() ? content(a, scratch) : "unreadable: " + listed.join(", ").toUtf8();
}

// The entries a folder holds after a whole save: the main file, the
// light-type file, the side folder and the side files the main file
// names, and the user's own files.
QStringList expectedEntries(const QString& main, const QStringList& own) {
  QSet<QString> out{QFileInfo(main).fileName(), "lights", "AirData"};
  const QRegularExpression named("filename=\"([^\"]+)\"");
  auto it = named.globalMatch(QString::fromUtf8(readBytes(main)));
  while (it.hasNext()) out.insert(it.next().captured(1));
  for (const QString& f : own) out.insert(f);
  QStringList sorted = out.values();
  sorted.sort();
  return sorted;
}

// An airport with a side file of every kind: stands, lights, a route, a
// runway's strip and lights, and two dozen objects.
void fill(Airport& a) {
  a.setReferencePoint(GeoPoint(37.95, 55.41, 180));
  a.kta = a.referencePoint();
  for (int i = 0; i < 2; ++i) {
    auto* p = new Parking("A320", 37.6, 35.8);
    p->Name = QString("P%1").arg(i);
    p->Position = Point3d(100.0 * i, 400, 180);
    a.parkings.append(p);
    a.addLight(new Light(Point3d(i, 0, 0), Point3d(i + 1, 0, 0), Point3d(i, 1, 0), "TWY_B", "taxi", 0.5));
  }
  a.lightTypeNamed("TWY_B")->front = QColor(Qt::blue);
  a.airplaneRoute = boxShape("route", -100);
  auto* r = new Runway;
  r->name = "09-27";
  r->strip = boxShape("strip", -200);
  auto* edge = new Light(Point3d(0, 20, 0), Point3d(1, 20, 0), Point3d(0, 21, 0), "EDGE_W", "edge", 0.5);
  r->lights.append(edge);
  r->addLightToGroups(edge);
  a.runways.append(r);
  a.lightTypeNamed("EDGE_W")->runway = true;
  for (int i = 0; i < 24; ++i) a.objects.append(boxShape(QString("Object%1").arg(i), 20.0 * i));
}

}  // namespace

TEST(AirportFileKill, StoppedSavesLeaveTheOldOrTheNewAirport) {
  // The saves sync every file: in memory, where the system keeps one, that
  // costs nothing.
  const QFileInfo shm("/dev/shm");
  QTemporaryDir dir((shm.isDir() && shm.isWritable() ? shm.filePath() : QDir::tempPath()) + "/airport-kill-XXXXXX");
  const QString pristine = dir.filePath("pristine"), folder = dir.filePath("air"), scratch = dir.filePath("scratch");
  const QString main = folder + "/Airport.xml";

  Airport old;
  fill(old);
  QDir().mkpath(pristine);
  ASSERT_TRUE(old.save(pristine + "/Airport.xml", true)) << old.fileError.toStdString();
  // What earlier saves stopped half way left, as this save and the one
  // before it would leave it, and files of the user's own that only look
  // like them.
  const QStringList leftovers{".Airport.xml.saving-Ab12Cd/Airport.xml", ".Airport.xml.saving-Ab12Cd/AirData/Parkings.xml",
                              ".Other.xml.saving-Zz99Yy/lights", ".lights.old0badc0de", "AirData/.Parkings.xml.old12345678"};
  const QStringList own{"notes.txt", ".Airport.xml.saving-1/keep", ".lights.old", "AirData/notes.xml",
                        "AirData/.notes.xml.oldXYZXYZXY"};
  for (const QString& f : leftovers + own) {
    QDir().mkpath(QFileInfo(pristine + "/" + f).path());
    ASSERT_TRUE(writeBytes(pristine + "/" + f, "left " + f.toUtf8())) << f.toStdString();
  }
  QStringList ownEntries{".Airport.xml.saving-1"};
  ownEntries << own;

  // The new airport: other objects, a stand more, another name and other
  // light types; and the one after it.
  Airport changed(old);
  changed.name = "NEW";
  for (int i = 0; i < 6; ++i) delete changed.objects.takeLast();
  for (int i = 0; i < 3; ++i) changed.objects.append(boxShape(QString("New%1").arg(i), -50.0 * i));
  auto* stand = new Parking("B737", 33.6, 35.8);
  stand->Name = "NEW";
  changed.parkings.append(stand);
  changed.lightTypes.first()->front = QColor(Qt::red);
  Airport newer(old);
  newer.name = "NEWER";
  for (int i = 0; i < 12; ++i) delete newer.objects.takeFirst();
  newer.lightTypes.last()->angle = 30;

  // The three as they open after whole saves; the steps of a whole save.
  const QByteArray oldContent = opened(pristine + "/Airport.xml", scratch);
  ASSERT_TRUE(copyTree(pristine, folder, true));
  armed = true;
  steps = 0;
  limit = -1;
  const bool saved = changed.save(main, true);
  armed = false;
  ASSERT_TRUE(saved) << changed.fileError.toStdString();
  const int wholeSave = steps;
  const QByteArray newContent = opened(main, scratch);
  ASSERT_TRUE(newer.save(main, true));
  const QByteArray newerContent = opened(main, scratch);
  ASSERT_NE(oldContent, newContent);
  ASSERT_NE(newContent, newerContent);
  ASSERT_GT(wholeSave, 60);

  bool committed = false;
  for (int k = 0; k <= wholeSave; ++k) {
    SCOPED_TRACE(k);
    QDir(folder).removeRecursively();
    ASSERT_TRUE(copyTree(pristine, folder, true));
    armed = true;
    steps = 0;
    limit = k;
    changed.save(main, true);
    armed = false;

    // The old airport until the commit, the new one from then on.
    const QByteArray now = opened(main, scratch);
    if (now == newContent) committed = true;
    EXPECT_EQ(now.toStdString(), (committed ? newContent : oldContent).toStdString());

    // The next save removes what the stopped one left, and only that.
    ASSERT_TRUE(newer.save(main, true)) << newer.fileError.toStdString();
    EXPECT_EQ(snapshot(folder).keys(), expectedEntries(main, ownEntries));
    for (const QString& f : own) EXPECT_EQ(readBytes(folder + "/" + f), "left " + f.toUtf8()) << f.toStdString();
  }
  EXPECT_TRUE(committed);
  EXPECT_EQ(opened(main, scratch), newerContent);
}
