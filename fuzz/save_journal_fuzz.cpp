// The journal of a stopped airport save on arbitrary bytes: taken whole or
// refused whole, a taken one written back byte for byte; and a staging
// folder holding it, and a second one's place beside which it lies, beside
// a main file, read by the open and cleared by the next save, which removes
// only what the journal proves and leaves the user's file unless it holds
// the recorded bytes.  Then the same bytes as another file beside a main
// file that names the user's side file: the save that replaces that main
// file removes the side file only where the open of the other file would
// not read it.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ftw.h>
#include <unistd.h>

#include "FuzzScratch.h"
#include "airport/Airport.h"
#include "airport/AirportFileCommit.h"
#include "spline/CheckedFolder.h"

namespace {

// The saves of the second part sync every file: they go into a folder in
// memory where the system keeps one, removed when the process exits (a
// plain array and an atexit hook, as the scratch folder).
char memoryFolder[64];

int removeEntry(const char* path, const struct stat*, int, FTW*) { return std::remove(path); }
void removeMemoryFolder() { ::nftw(memoryFolder, removeEntry, 16, FTW_DEPTH | FTW_PHYS); }

QString copiesFolder() {
  static const bool made = [] {
    std::snprintf(memoryFolder, sizeof memoryFolder, "%s/save_journal_fuzz_XXXXXX",
                  ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp");
    if (!::mkdtemp(memoryFolder)) std::abort();
    std::atexit(removeMemoryFolder);
    return true;
  }();
  (void)made;
  return QFile::decodeName(memoryFolder);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<int>(size));
  wq::airport::SaveJournal journal;
  if (wq::airport::parseJournal(bytes, journal)) {
    if (wq::airport::journalText(journal) != bytes) std::abort();
    wq::airport::SaveJournal again;
    if (!wq::airport::parseJournal(wq::airport::journalText(journal), again)) std::abort();
  }

  const char* kName = "save_journal_fuzz";
  const QString folder = QFile::decodeName(fuzzscratch::folder(kName));
  const QByteArray main = "<Airport Longitude=\"37\" Latitude=\"55\"/>\n";
  const QByteArray user = "the user's own";
  const QString staging = folder + QStringLiteral("/.Airport.xml.saving-Fz0000");
  const QString beside = folder + QStringLiteral("/.Airport.xml.saving-Fz0001.save");
  QDir(folder + QStringLiteral("/AirData")).removeRecursively();
  QDir(staging).removeRecursively();
  QFile::remove(beside);
  if (!QDir().mkpath(staging + QStringLiteral("/files")) || !QDir().mkpath(folder + QStringLiteral("/AirData"))) return 0;
  QFile m(folder + QStringLiteral("/Airport.xml")), u(folder + QStringLiteral("/AirData/user.xml")),
      j(staging + QStringLiteral("/save")), l(staging + QStringLiteral("/files/lights")), b(beside);
  if (!m.open(QIODevice::WriteOnly) || m.write(main) != main.size() || !u.open(QIODevice::WriteOnly) ||
      u.write(user) != user.size() || !j.open(QIODevice::WriteOnly) || j.write(bytes) != bytes.size() ||
      !l.open(QIODevice::WriteOnly) || !b.open(QIODevice::WriteOnly) || b.write(bytes) != bytes.size())
    return 0;
  m.close();
  u.close();
  j.close();
  l.close();
  b.close();

  (void)wq::airport::lightTypeFileFor(folder + QStringLiteral("/Airport.xml"));
  {
    QString error;
    wq::airport::SaveFolder save;
    if (!save.begin(folder, QStringLiteral("Airport.xml"), error)) std::abort();
  }
  // The user's file goes only under a journal that records its very bytes.
  if (!QFile::exists(folder + QStringLiteral("/AirData/user.xml"))) {
    bool recorded = false;
    for (const auto& f : journal.placed + journal.removed)
      recorded = recorded || (f.size == user.size() && f.hash == wq::sha256Hex(user));
    if (!recorded) std::abort();
  }
  QDir(staging).removeRecursively();
  QFile::remove(beside);
  QDir(folder + QStringLiteral("/AirData")).removeRecursively();

  // Without a "<" the bytes are no document in any encoding the open reads.
  if (!bytes.contains('<')) return 0;
  const QByteArray naming = "<Airport Longitude=\"37\" Latitude=\"55\"><Parkings filename=\"AirData/user.xml\"/></Airport>\n";
  const QString copies = copiesFolder();
  const QString copy = copies + QStringLiteral("/Copy");
  const QString userFile = copies + QStringLiteral("/AirData/user.xml");
  if (!QDir().mkpath(copies + QStringLiteral("/AirData"))) return 0;
  QFile m2(copies + QStringLiteral("/Airport.xml")), u2(userFile), c(copy);
  if (!m2.open(QIODevice::WriteOnly) || m2.write(naming) != naming.size() || !u2.open(QIODevice::WriteOnly) ||
      u2.write(user) != user.size() || !c.open(QIODevice::WriteOnly) || c.write(bytes) != bytes.size())
    return 0;
  m2.close();
  u2.close();
  c.close();
  {
    QString error;
    wq::airport::SaveFolder save;
    if (!save.begin(copies, QStringLiteral("Airport.xml"), error)) std::abort();
    QFile staged(save.staged() + QStringLiteral("/Airport.xml"));
    if (!staged.open(QIODevice::WriteOnly) || staged.write(main) != main.size()) std::abort();
    staged.close();
    if (!save.commit(QStringList(), error)) std::abort();
  }
  if (!QFile::exists(userFile)) {
    Airport other;
    other.load(copy);
    for (const auto& f : other.unreadableFiles)
      if (f.path.endsWith(QStringLiteral("/AirData/user.xml"))) std::abort();
  }
  QFile::remove(copy);
  QDir(copies + QStringLiteral("/AirData")).removeRecursively();
  // A save that kept the side file leaves its journal.
  for (const QString& left : QDir(copies).entryList({QStringLiteral(".Airport.xml.saving-*")},
                                                    QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)) {
    QDir(copies + QLatin1Char('/') + left).removeRecursively();
    QFile::remove(copies + QLatin1Char('/') + left);
  }
  return 0;
}
