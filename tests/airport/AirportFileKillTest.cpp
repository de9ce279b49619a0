// Saves stopped half way, held half way, failing half way, and saves side
// by side.  A save of a few dozen side files is stopped, as a kill would
// stop it, after each of its steps that change a name in the folder
// (renames, links, removals): the folder stays as it was then.  The airport
// then opens as the old or the new one, also from a copy of the folder,
// and the next save into the folder removes what the stopped one left,
// under the proof of its journal, and nothing else.  A step that fails, on
// a file system with second names or without, leaves the same.  Two
// processes saving one airport never lose a side file: the second save
// waits for the first; a folder swapped for a link while a save runs is
// not followed.
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <cstring>
#include <functional>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include "AirportTestUtil.h"
#include "FileCallHooks.h"
#include "airport/Airport.h"
#include "airport/AirportFileCommit.h"
#include "airport/Light.h"
#include "airport/Parking.h"
#include "airport/Runway.h"
#include "spline/Shape.h"

using namespace airporttest;
using wq::airport::placeOf;

namespace {

using filehooks::Act;
using filehooks::Call;

// While armed, every call that changes a name counts as a step; past the
// limit the calls change nothing (and report success), so that the folder
// stays as a kill after that step would leave it.
bool armed = false;
int limit = -1;
int steps = 0;
// Called while armed before each change with the name it changes (a
// rename's new name), as the call gives it: a plain name for the calls
// relative to a folder.
std::function<void(const char*)> beforeChange;

filehooks::Verdict killHook(Call call, int, const char* name) {
  if (!armed || !filehooks::changesAName(call)) return {};
  if (beforeChange) beforeChange(name);
  if (steps == limit) return {Act::Skip, 0};
  ++steps;
  return {};
}

// The tests of this file stop saves with the hook above.
struct AirportFileKill : ::testing::Test {
  filehooks::Hooked hooked{killHook};
};

}  // namespace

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
// runway's strip and lights, and two dozen objects (or as many as asked).
void fill(Airport& a, int objects = 24) {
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
  for (int i = 0; i < objects; ++i) a.objects.append(boxShape(QString("Object%1").arg(i), 20.0 * i));
}

}  // namespace

TEST_F(AirportFileKill, StoppedSavesLeaveTheOldOrTheNewAirport) {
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
  // Files of the user's own, some of which only look like what a save
  // leaves: staging folders without a journal, backup names.
  const QStringList own{"notes.txt",
                        ".Airport.xml.saving-1/keep",
                        ".Airport.xml.saving-Ab12Cd/Airport.xml",
                        ".Airport.xml.saving-Ab12Cd/AirData/Parkings.xml",
                        ".Other.xml.saving-Zz99Yy/lights",
                        ".notes.saving-photos/holiday.jpg",
                        ".lights.old",
                        ".lights.old0badc0de",
                        "AirData/notes.xml",
                        "AirData/.notes.xml.oldXYZXYZXY",
                        "AirData/.Parkings.xml.old20240101"};
  QStringList ownEntries;
  for (const QString& f : own) {
    ASSERT_TRUE(QDir().mkpath(QFileInfo(pristine + "/" + f).path()));
    ASSERT_TRUE(writeBytes(pristine + "/" + f, "left " + f.toUtf8())) << f.toStdString();
    for (QString e = f; !e.isEmpty(); e = e.contains('/') ? QFileInfo(e).path() : QString()) ownEntries << e;
  }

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

namespace {

// The folder of a saved airport, made fresh under dir; its main file.
QString savedAirport(const QTemporaryDir& dir, const QString& name, Airport& a) {
  const QString folder = dir.filePath(name);
  QDir(folder).removeRecursively();
  QDir().mkpath(folder);
  return a.save(folder + "/Airport.xml", true) ? folder + "/Airport.xml" : QString();
}

// Saves a into main, with every change after the rename that puts the main
// file in place left undone, as a kill right after the commit leaves it.
void saveStoppedAfterCommit(Airport& a, const QString& main) {
  const QByteArray name = QFile::encodeName(QFileInfo(main).fileName());
  armed = true;
  steps = 0;
  limit = -1;
  beforeChange = [&](const char* to) {
    if (limit < 0 && name == to) limit = steps + 1;
  };
  a.save(main, true);
  armed = false;
  limit = -1;
  beforeChange = nullptr;
}

// The staging folders in the folder.
QStringList stagingFolders(const QString& folder) {
  return QDir(folder).entryList({".*.saving-*"}, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
}

wq::airport::SaveJournal::File fileOf(const QByteArray& bytes, const QString& path) {
  wq::airport::SaveJournal::File f;
  f.size = bytes.size();
  f.hash = QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
  f.path = path;
  return f;
}

}  // namespace

// A save stopped right after the rename of its main file, before its
// light-type file took its place: the airport, and a copy of its folder,
// open as the new airport; the main file put back as it was (by bytes, the
// same file on the disk) opens with the old light types; a damaged staged
// light-type file is listed and no save writes over the folder's.
TEST_F(AirportFileKill, SaveStoppedBetweenItsTwoRenames) {
  QTemporaryDir dir;
  const QString scratch = dir.filePath("scratch");
  Airport old;
  fill(old);
  const QString main = savedAirport(dir, "air", old);
  ASSERT_FALSE(main.isEmpty());
  const QString folder = QFileInfo(main).path();
  const QByteArray oldMain = readBytes(main), oldLights = readBytes(folder + "/lights");
  const QByteArray oldContent = opened(main, scratch);
  Airport changed(old);
  changed.name = "NEW";
  changed.lightTypes.first()->front = QColor(Qt::red);
  const QByteArray newContent = opened(savedAirport(dir, "whole", changed), scratch);

  saveStoppedAfterCommit(changed, main);
  ASSERT_EQ(stagingFolders(folder).size(), 1);
  EXPECT_EQ(readBytes(folder + "/lights"), oldLights);
  EXPECT_EQ(opened(main, scratch).toStdString(), newContent.toStdString());
  // A copy of the folder: other files on the disk, the same bytes.
  ASSERT_TRUE(copyTree(folder, dir.filePath("copy"), true));
  EXPECT_EQ(opened(dir.filePath("copy/Airport.xml"), scratch).toStdString(), newContent.toStdString());

  // The old main file's bytes again, in the same file.
  const QByteArray newMain = readBytes(main);
  ASSERT_TRUE(writeBytes(main, oldMain));
  EXPECT_EQ(opened(main, scratch).toStdString(), oldContent.toStdString());
  ASSERT_TRUE(writeBytes(main, newMain));

  // The staged light-type file damaged (a control character in a head,
  // which no light-type file holds): the open reads it and lists it; a
  // save that would write a changed type into it is refused and changes
  // nothing; a save in place of that main file first ends the stopped one,
  // whose light-type file takes its place as it stands.
  const QString staged = folder + "/" + stagingFolders(folder).first() + "/files/lights";
  const QByteArray damaged = "THR\x01G {\n}\n";
  ASSERT_TRUE(writeBytes(staged, damaged));
  Airport a;
  ASSERT_TRUE(a.open(main));
  ASSERT_EQ(a.unreadableFiles.size(), 1);
  EXPECT_EQ(placeOf(a.unreadableFiles.first().path), placeOf(staged));
  const QString opened = a.unreadableFiles.first().path + ": could not be read when the airport was opened (line 1 is not text)";
  const auto before = snapshot(folder);
  a.lightTypes.first()->angle = 2;
  for (const bool separate : {true, false}) {
    EXPECT_FALSE(a.save(main, separate));
    EXPECT_TRUE(a.fileError.startsWith(opened + "; the light type ")) << a.fileError.toStdString();
    EXPECT_EQ(snapshot(folder), before);
  }
  a.lightTypes.first()->angle = 0;
  ASSERT_TRUE(a.save(main, true)) << a.fileError.toStdString();
  EXPECT_EQ(a.fileError, opened + "; it stays as it stands");
  EXPECT_TRUE(stagingFolders(folder).isEmpty());
  EXPECT_EQ(readBytes(folder + "/lights"), damaged);

  // An airport without light types saved there writes none of its own.
  Airport bare;
  bare.setReferencePoint(GeoPoint(37.95, 55.41, 180));
  ASSERT_TRUE(bare.save(main, true)) << bare.fileError.toStdString();
  EXPECT_TRUE(stagingFolders(folder).isEmpty());
  EXPECT_EQ(readBytes(folder + "/lights"), damaged);
}

// What a save removes is what a journal of a save of this airport proves it
// put there: a side file only while it holds the recorded bytes, from a
// journal of the main file that is there, in a staging folder whose lock is
// free; anything else stays.  A staging folder whose journal names another
// main file goes without its side files: its save is over.
TEST_F(AirportFileKill, JournalsProveWhatASaveLeft) {
  QTemporaryDir dir;
  Airport a;
  fill(a);
  const QByteArray user = "the user's own notes";
  const QByteArray other = QByteArray(user).replace("own", "OWN");
  const struct {
    const char* what;
    bool ofThisAirport;
    QByteArray recorded;  // the bytes the journal records for the user's file
    bool locked;          // the staging folder's lock is held
    bool removed;
  } cases[] = {
      {"a journal of this airport", true, user, false, true},
      {"other bytes of the same size", true, other, false, false},
      {"a journal of another main file", false, user, false, false},
      {"a save that still runs", true, user, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const QString main = savedAirport(dir, "air", a);
    ASSERT_FALSE(main.isEmpty());
    const QString folder = QFileInfo(main).path();
    ASSERT_TRUE(writeBytes(folder + "/AirData/user_notes.xml", user));
    wq::airport::SaveJournal j;
    j.main = "Airport.xml";
    j.hasOld = true;
    j.old = fileOf(c.ofThisAirport ? readBytes(main) : QByteArray("<Airport/>"), QString());
    j.placed << fileOf(c.recorded, "AirData/user_notes.xml");
    const QString staging = folder + "/.Airport.xml.saving-Qz81Ka";
    ASSERT_TRUE(QDir().mkpath(staging + "/files") && writeBytes(staging + "/save", wq::airport::journalText(j)));
    const int held = ::open(QFile::encodeName(staging).constData(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(held, 0);
    if (c.locked) {
      ASSERT_EQ(::flock(held, LOCK_EX), 0);
    }

    a.name = c.what;
    ASSERT_TRUE(a.save(main, true)) << a.fileError.toStdString();
    ::close(held);
    EXPECT_EQ(readBytes(folder + "/AirData/user_notes.xml"), c.removed ? QByteArray() : user);
    // The staging folder goes with its journal's proof, unless its save
    // still runs.
    EXPECT_EQ(QFileInfo(staging).exists(), c.locked);
  }
}

// A staging folder is a save's only by a journal: one beside it while the
// save makes or removes it (stopped there, the folder is empty or gone);
// an empty folder of a staging name without one is the user's and stays.
TEST_F(AirportFileKill, EmptyStagingFolderNeedsAJournal) {
  QTemporaryDir dir;
  Airport a;
  fill(a);
  const struct {
    const char* what;
    bool folder;         // the staging folder is there, empty
    const char* beside;  // beside it: "journal" (of this airport), other bytes, or nothing
    bool removed;
  } cases[] = {
      {"an empty folder alone", true, nullptr, false},
      {"a save stopped right after making its folder", true, "journal", true},
      {"a save stopped right after removing its folder", false, "journal", true},
      {"an empty folder and a file of the user's beside it", true, "the user's", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const QString main = savedAirport(dir, "air", a);
    ASSERT_FALSE(main.isEmpty());
    const QString folder = QFileInfo(main).path();
    const QString staging = folder + "/.Airport.xml.saving-Em9ty0";
    if (c.folder) {
      ASSERT_TRUE(QDir().mkpath(staging));
    }
    QByteArray beside;
    if (c.beside && std::strcmp(c.beside, "journal") == 0) {
      wq::airport::SaveJournal j;
      j.main = "Airport.xml";
      j.hasOld = true;
      j.old = fileOf(readBytes(main), QString());
      beside = wq::airport::journalText(j);
    } else if (c.beside) {
      beside = c.beside;
    }
    if (!beside.isEmpty()) {
      ASSERT_TRUE(writeBytes(staging + ".save", beside));
    }

    a.name = c.what;
    ASSERT_TRUE(a.save(main, true)) << a.fileError.toStdString();
    EXPECT_EQ(QFileInfo(staging).isDir(), c.folder && !c.removed);
    EXPECT_EQ(readBytes(staging + ".save"), c.removed ? QByteArray() : beside);
  }
}

// Two processes save one airport fifty times each, every save opened right
// after it: each save succeeds, and every open gives one of the two
// airports whole, its side files and its own light types.
TEST_F(AirportFileKill, TwoProcessesSaveOneAirport) {
  QTemporaryDir dir;
  Airport first;
  fill(first);
  const QString main = savedAirport(dir, "air", first);
  ASSERT_FALSE(main.isEmpty());
  // Runs the saves of one side; the number of faults found.
  const auto run = [&](bool one) {
    Airport a(first);
    a.name = one ? "ONE" : "TWO";
    for (int i = 0; i < (one ? 0 : 6); ++i) delete a.objects.takeLast();
    for (LightType* t : a.lightTypes) t->front = one ? QColor(Qt::blue) : QColor(Qt::red);
    int faults = 0;
    for (int i = 0; i < 50; ++i) {
      if (!a.save(main, true)) {
        std::fprintf(stderr, "%s: %s\n", one ? "one" : "two", qPrintable(a.fileError));
        ++faults;
        continue;
      }
      Airport back;
      const bool ok = back.open(main) && back.unreadableFiles.isEmpty() && (back.name == "ONE" || back.name == "TWO") &&
                      back.objects.size() == (back.name == "ONE" ? 24 : 18) &&
                      back.lightTypes.first()->front == (back.name == "ONE" ? QColor(Qt::blue) : QColor(Qt::red));
      if (!ok) {
        std::fprintf(stderr, "%s: opened %s with %d objects, %d files unreadable\n", one ? "one" : "two",
                     qPrintable(back.name), int(back.objects.size()), int(back.unreadableFiles.size()));
        ++faults;
      }
    }
    return faults;
  };
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) ::_exit(std::min(run(false), 100));
  EXPECT_EQ(run(true), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(stagingFolders(QFileInfo(main).path()).isEmpty());
}

// A save held right after its main file's rename (before its light-type
// file is in place): a second save into the folder waits for it, then
// saves; the airport opens whole as the second one.
TEST_F(AirportFileKill, ASaveWaitsForTheSaveThatRuns) {
  const Deadline deadline(120);
  QTemporaryDir dir;
  Airport first;
  fill(first);
  const QString main = savedAirport(dir, "air", first);
  ASSERT_FALSE(main.isEmpty());
  Airport held(first), next(first);
  held.name = "HELD";
  next.name = "NEXT";
  for (int i = 0; i < 6; ++i) delete next.objects.takeLast();
  for (LightType* t : held.lightTypes) t->front = QColor(Qt::blue);
  for (LightType* t : next.lightTypes) t->front = QColor(Qt::red);
  const QByteArray nextContent = opened(savedAirport(dir, "whole", next), dir.filePath("scratch"));

  Handshake hold;
  const pid_t holder = ::fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    armed = true;
    steps = 0;
    limit = -1;
    beforeChange = [&](const char* to) {
      static bool once = false;
      // The light-type file's rename comes after the main file's.
      if (once || std::strcmp(to, "lights") != 0) return;
      once = true;
      hold.arrive();
    };
    ::_exit(held.save(main, true) ? 0 : 1);
  }
  ASSERT_TRUE(hold.arrived());
  const pid_t second = ::fork();
  ASSERT_GE(second, 0);
  if (second == 0) ::_exit(next.save(main, true) ? 0 : 1);
  // The second save waits, or (were there no lock) ends meanwhile.
  EXPECT_TRUE(waitsOrEnds(second)) << "the second save ran while the first one was held";
  ASSERT_TRUE(hold.release());
  EXPECT_TRUE(exitedWell(holder));
  EXPECT_TRUE(exitedWell(second));
  EXPECT_EQ(opened(main, dir.filePath("scratch")).toStdString(), nextContent.toStdString());
}

// The side folder swapped for a link out of the airport's folder after the
// save checked it: nothing is written or removed where the link leads, and
// the save fails, naming the folder.
TEST_F(AirportFileKill, FolderSwappedForALinkIsNotFollowed) {
  QTemporaryDir dir;
  Airport a;
  fill(a);
  const QString main = savedAirport(dir, "air", a);
  ASSERT_FALSE(main.isEmpty());
  const QString folder = QFileInfo(main).path();
  // Outside: files of the names the old main file names, and more.
  const QString outside = dir.filePath("outside");
  ASSERT_TRUE(copyTree(folder + "/AirData", outside));
  ASSERT_TRUE(writeBytes(outside + "/Parkings_2.xml", "someone else's"));
  const auto outsideBefore = snapshot(outside);

  a.name = "CHANGED";
  armed = true;
  steps = 0;
  limit = -1;
  // The journal's second rename (the first moves it into the staging
  // folder) comes after every check, before anything is put in place.
  int journalRenames = 0;
  beforeChange = [&](const char* to) {
    if (std::strcmp(to, "save") != 0 || ++journalRenames != 2) return;
    ::rename(QFile::encodeName(folder + "/AirData").constData(), QFile::encodeName(folder + "/AirData.moved").constData());
    ::symlink(QFile::encodeName(outside).constData(), QFile::encodeName(folder + "/AirData").constData());
  };
  const bool saved = a.save(main, true);
  armed = false;
  beforeChange = nullptr;
  EXPECT_FALSE(saved);
  EXPECT_EQ(a.fileError, folder + "/AirData: changed while the save ran");
  EXPECT_EQ(snapshot(outside), outsideBefore);
  EXPECT_TRUE(stagingFolders(folder).isEmpty());
}

namespace {

// A folder for saves that sync every file: in memory, where the system
// keeps one, that costs nothing.
QString memoryFolder() {
  const QFileInfo shm("/dev/shm");
  return (shm.isDir() && shm.isWritable() ? shm.filePath() : QDir::tempPath()) + "/airport-save-XXXXXX";
}

}  // namespace

// A save whose k-th step fails (a change of a name or a sync, as on a disk
// that fails), on a file system with second names and on one that refuses
// every link (as vfat, exFAT and SMB do, so that no old file is kept under
// a second name), for every k: the save reports the failure with the
// system's reason, unless only its clearing up failed; the folder opens as
// the old airport or the new one, whole (the new one when the save reports
// success), and the next save leaves the newer airport whole with nothing
// else beside it.
TEST_F(AirportFileKill, FailedStepsLeaveAWholeAirport) {
  QTemporaryDir dir(memoryFolder());
  const QString pristine = dir.filePath("pristine"), folder = dir.filePath("air"), scratch = dir.filePath("scratch");
  const QString main = folder + "/Airport.xml";
  Airport old;
  fill(old, 4);
  QDir().mkpath(pristine);
  ASSERT_TRUE(old.save(pristine + "/Airport.xml", true)) << old.fileError.toStdString();
  Airport changed(old);
  changed.name = "NEW";
  delete changed.objects.takeLast();
  changed.objects.append(boxShape("New", -50.0));
  changed.lightTypes.first()->front = QColor(Qt::red);
  Airport newer(old);
  newer.name = "NEWER";
  newer.lightTypes.last()->angle = 30;
  const QByteArray oldContent = opened(pristine + "/Airport.xml", scratch);
  const QByteArray newContent = opened(savedAirport(dir, "whole", changed), scratch);
  const QByteArray newerContent = opened(savedAirport(dir, "wholer", newer), scratch);

  for (const bool links : {true, false}) {
    int reported = 0, newStood = 0;
    for (int k = 0;; ++k) {
      SCOPED_TRACE(QString("links %1, step %2").arg(links).arg(k).toStdString());
      QDir(folder).removeRecursively();
      ASSERT_TRUE(copyTree(pristine, folder, true));
      int step = 0;
      bool failedOne = false;
      bool saved;
      {
        const filehooks::Hooked failing([&](Call call, int, const char*) -> filehooks::Verdict {
          // No second names, and so no files without a name either.
          if (call == Call::Link && !links) return {Act::Fail, EPERM};
          if (call == Call::Unnamed && !links) return {Act::Fail, EOPNOTSUPP};
          if (!filehooks::changesAName(call) && call != Call::Sync) return {};
          if (step++ != k) return {};
          failedOne = true;
          return {Act::Fail, EIO};
        });
        saved = changed.save(main, true);
      }
      if (!failedOne) {
        EXPECT_TRUE(saved) << changed.fileError.toStdString();
        EXPECT_GT(k, 20);
        break;
      }
      const QByteArray now = opened(main, scratch);
      if (saved) {
        EXPECT_EQ(now.toStdString(), newContent.toStdString());
      } else {
        ++reported;
        newStood += now == newContent;
        EXPECT_TRUE(now == oldContent || now == newContent) << now.toStdString();
        // The file or folder, what failed and the system's reason.
        EXPECT_TRUE(QRegularExpression("^/.+: [a-z][^:/]+: [A-Z][^:]+$").match(changed.fileError).hasMatch())
            << changed.fileError.toStdString();
      }
      ASSERT_TRUE(newer.save(main, true)) << newer.fileError.toStdString();
      EXPECT_EQ(snapshot(folder).keys(), expectedEntries(main, {}));
      EXPECT_EQ(opened(main, scratch).toStdString(), newerContent.toStdString());
    }
    EXPECT_GT(reported, 10);
    // Without second names, a failure after the main file's rename leaves
    // the new airport.
    EXPECT_EQ(newStood > 0, !links);
  }
}

// Saves stopped one after the other, at any of their changes (between the
// renames of their main and light-type files among them), then a save that
// runs to its end: each open in between gives one of the airports whole,
// and after the last save its own light types, also where the stopped
// saves wrote the very main file it writes and only their light types
// differ.  A light-type file a stopped save left staged never outlives the
// next save.
TEST_F(AirportFileKill, NestedStopsLeaveNoStaleLightTypes) {
  QTemporaryDir dir(memoryFolder());
  const QString folder = dir.filePath("air"), scratch = dir.filePath("scratch");
  const QString main = folder + "/Airport.xml";
  Airport a;
  fill(a, 0);
  a.name = "A";
  a.lightTypeNamed("TWY_B")->front = QColor(Qt::white);
  // B, C and E write the same main file.
  Airport b(a);
  b.name = "B";
  b.lightTypeNamed("TWY_B")->front = QColor(Qt::blue);
  Airport c(b), e(b);
  c.lightTypeNamed("TWY_B")->front = QColor(Qt::red);
  e.lightTypeNamed("TWY_B")->front = QColor(Qt::green);
  QMap<QByteArray, char> known;
  for (auto* x : {&a, &b, &c, &e}) known.insert(opened(savedAirport(dir, "whole", *x), scratch), x == &a ? 'A' : x == &b ? 'B' : x == &c ? 'C' : 'E');
  ASSERT_EQ(known.size(), 4);
  const auto which = [&](const QByteArray& content) { return known.value(content, '?'); };
  // The steps of a whole one-file save.
  const auto stepsOf = [&](Airport& x) {
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    EXPECT_TRUE(a.save(main, false));
    armed = true;
    steps = 0;
    limit = -1;
    EXPECT_TRUE(x.save(main, false));
    armed = false;
    return steps;
  };
  const int bSteps = stepsOf(b), cSteps = stepsOf(c);
  ASSERT_GT(bSteps, 5);
  const auto stopped = [&](Airport& x, int k) {
    armed = true;
    steps = 0;
    limit = k;
    x.save(main, false);
    armed = false;
    limit = -1;
  };
  int staleBefore = 0;
  for (int k1 = 0; k1 < bSteps; ++k1) {
    for (int k2 = 0; k2 < cSteps; ++k2) {
      SCOPED_TRACE(QString("B stopped at %1, C at %2").arg(k1).arg(k2).toStdString());
      QDir(folder).removeRecursively();
      QDir().mkpath(folder);
      ASSERT_TRUE(a.save(main, false));
      stopped(b, k1);
      const char afterB = which(opened(main, scratch));
      EXPECT_TRUE(afterB == 'A' || afterB == 'B') << afterB;
      stopped(c, k2);
      const char afterC = which(opened(main, scratch));
      EXPECT_TRUE(afterC == afterB || afterC == 'C') << afterB << " then " << afterC;
      staleBefore += !stagingFolders(folder).isEmpty();
      ASSERT_TRUE(e.save(main, false)) << e.fileError.toStdString();
      EXPECT_EQ(which(opened(main, scratch)), 'E');
      EXPECT_TRUE(stagingFolders(folder).isEmpty());
      // What the open gives, saved again, stays.
      Airport again;
      ASSERT_TRUE(again.open(main));
      ASSERT_TRUE(again.save(main, false));
      EXPECT_EQ(which(opened(main, scratch)), 'E');
    }
  }
  // The stops left staging folders behind for the last save to end.
  EXPECT_GT(staleBefore, 0);
}

// The side files that a stopped save's journal lists as its own to remove
// stay while another airport document of the folder names them: here the
// main file as it was before, put back under another name after the stop.
TEST_F(AirportFileKill, StoppedSaveClearingKeepsWhatOtherDocumentsName) {
  QTemporaryDir dir;
  Airport old;
  fill(old, 3);
  const QString main = savedAirport(dir, "air", old);
  ASSERT_FALSE(main.isEmpty());
  const QString folder = QFileInfo(main).path();
  const QByteArray oldMain = readBytes(main);
  const QByteArray oldContent = opened(main, dir.filePath("scratch"));
  Airport changed(old), newer(old);
  changed.name = "NEW";
  // Other items in every side file: a side file of the old name that the
  // next save wrote anew would hold other bytes.
  newer.name = "NEWER";
  for (Parking* p : newer.parkings) p->Position.x += 1;
  for (Shape* o : newer.objects) o->name += "x";
  newer.airplaneRoute->name = "other route";
  for (Light* l : newer.lights) l->type = "TWY_C";
  newer.runways.first()->strip->name = "other strip";
  for (Light* l : newer.runways.first()->lights) l->type = "EDGE_R";
  saveStoppedAfterCommit(changed, main);
  ASSERT_EQ(stagingFolders(folder).size(), 1);
  // The old side files are still there, listed by the journal for removal.
  ASSERT_TRUE(readBytes(main).contains("AirData/Parkings_2.xml"));
  ASSERT_TRUE(QFile::exists(folder + "/AirData/Parkings.xml"));
  ASSERT_TRUE(writeBytes(folder + "/Before.xml", oldMain));
  ASSERT_TRUE(newer.save(main, true)) << newer.fileError.toStdString();
  EXPECT_TRUE(stagingFolders(folder).isEmpty());
  EXPECT_EQ(opened(folder + "/Before.xml", dir.filePath("scratch")).toStdString(), oldContent.toStdString());
}

// Main files whose names take 236 to 255 bytes (the staging folder's and
// its journal's names add 20 to the name; the file system takes 255) save
// and open as any other, also after a save stopped between its two
// renames, whose staging folder the next save clears.
TEST_F(AirportFileKill, LongMainFileNames) {
  QTemporaryDir dir;
  const QString scratch = dir.filePath("scratch");
  Airport a;
  fill(a, 2);
  Airport changed(a), newer(a);
  changed.name = "NEW";
  changed.lightTypes.first()->front = QColor(Qt::red);
  newer.name = "NEWER";
  const QByteArray changedContent = opened(savedAirport(dir, "whole", changed), scratch);
  const QByteArray newerContent = opened(savedAirport(dir, "wholer", newer), scratch);
  const QString cyrillic = QString::fromUtf8("\xd0\x96");  // two bytes in UTF-8
  for (const QString& name : {QString(232, 'a') + ".xml", QString(240, 'b') + ".xml", QString(251, 'c') + ".xml",
                              QString(125, cyrillic[0]) + ".xml", QString(231, 'd') + ".xml"}) {
    SCOPED_TRACE(QFile::encodeName(name).size());
    const QString folder = dir.filePath("long");
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    const QString main = folder + "/" + name;
    ASSERT_TRUE(a.save(main, true)) << a.fileError.toStdString();
    saveStoppedAfterCommit(changed, main);
    ASSERT_EQ(stagingFolders(folder).size(), 1);
    for (const QString& entry : snapshot(folder).keys())
      for (const QString& part : entry.split('/')) EXPECT_LE(QFile::encodeName(part).size(), 255);
    EXPECT_EQ(opened(main, scratch).toStdString(), changedContent.toStdString());
    ASSERT_TRUE(newer.save(main, true)) << newer.fileError.toStdString();
    EXPECT_TRUE(stagingFolders(folder).isEmpty());
    EXPECT_EQ(snapshot(folder).keys(), expectedEntries(main, {}));
    EXPECT_EQ(opened(main, scratch).toStdString(), newerContent.toStdString());
  }
}

// A save stopped after its commit, whose main file then gave way to
// another one by hand: its staging folder is read by no open once a save
// has begun, also when that save writes the very main file the stopped one
// committed (their light types alone differ).
TEST_F(AirportFileKill, StagingFolderOfAReplacedMainFileIsNeverRead) {
  QTemporaryDir dir;
  const QString scratch = dir.filePath("scratch");
  Airport a;
  fill(a, 2);
  const QString main = savedAirport(dir, "air", a);
  ASSERT_FALSE(main.isEmpty());
  const QString folder = QFileInfo(main).path();
  Airport b(a), e(a);
  b.name = e.name = "B";
  b.lightTypeNamed("TWY_B")->front = QColor(Qt::blue);
  e.lightTypeNamed("TWY_B")->front = QColor(Qt::green);
  const QByteArray eContent = opened(savedAirport(dir, "whole", e), scratch);
  saveStoppedAfterCommit(b, main);
  ASSERT_EQ(stagingFolders(folder).size(), 1);
  // Another airport's main file in its place, written by hand.
  Airport other;
  other.setReferencePoint(GeoPoint(30, 50, 0));
  const QString otherMain = savedAirport(dir, "other", other);
  ASSERT_TRUE(writeBytes(main, readBytes(otherMain)));
  ASSERT_TRUE(e.save(main, true)) << e.fileError.toStdString();
  EXPECT_EQ(opened(main, scratch).toStdString(), eContent.toStdString());
  EXPECT_TRUE(stagingFolders(folder).isEmpty());
}

// A journal larger than any save writes (16 MiB: some hundred thousand side
// files) is not read: its staging folder and what it lists stay, even a
// file of the user's that it records with its very bytes.
TEST_F(AirportFileKill, JournalsBeyondTheSizeLimitAreNotRead) {
  QTemporaryDir dir;
  Airport a;
  fill(a, 1);
  const QString main = savedAirport(dir, "air", a);
  ASSERT_FALSE(main.isEmpty());
  const QString folder = QFileInfo(main).path();
  const QByteArray user = "the user's own notes";
  ASSERT_TRUE(writeBytes(folder + "/AirData/user_notes.xml", user));
  wq::airport::SaveJournal j;
  j.main = "Airport.xml";
  j.hasOld = true;
  j.old = fileOf(readBytes(main), QString());
  j.placed << fileOf(user, "AirData/user_notes.xml");
  // Some 90 bytes a line.
  const wq::airport::SaveJournal::File filler = fileOf("x", QString());
  for (int i = 0; i < 190000; ++i) {
    j.placed << filler;
    j.placed.last().path = QString("AirData/f%1.xml").arg(i);
  }
  const QByteArray text = wq::airport::journalText(j);
  ASSERT_GT(text.size(), 16 << 20);
  const QString staging = folder + "/.Airport.xml.saving-Big000";
  ASSERT_TRUE(QDir().mkpath(staging + "/files") && writeBytes(staging + "/save", text));
  a.name = "AGAIN";
  ASSERT_TRUE(a.save(main, true)) << a.fileError.toStdString();
  EXPECT_EQ(readBytes(folder + "/AirData/user_notes.xml"), user);
  EXPECT_TRUE(QFileInfo(staging + "/save").isFile());
}
