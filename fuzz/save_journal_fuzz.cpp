// The journal of a stopped airport save on arbitrary bytes: taken whole or
// refused whole, a taken one written back byte for byte; and a staging
// folder holding it, and a second one's place beside which it lies, beside
// a main file, read by the open and cleared by the next save, which removes
// only what the journal proves and leaves the user's file unless it holds
// the recorded bytes.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

#include <cstdint>
#include <cstdlib>

#include "FuzzScratch.h"
#include "airport/AirportFileCommit.h"
#include "spline/CheckedFolder.h"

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
  return 0;
}
