// The record of written files (.wq_written) on arbitrary bytes: taken or
// refused whole; a taken record keeps the file beside it its own or not as
// its bytes say, and a file committed through it is its own on the next
// reading.  The same bytes as the mark of a staging folder that a killed
// run left: the next commit removes that folder only when they are the
// mark, and nothing of the user's beside it.  A stopped commit's staging
// folder (a whole mark) keeping an old a.kml: the next commit puts it back
// only when the record names both its bytes and those in its place, and
// removes the folder either way.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

#include <cstdint>
#include <cstdlib>

#include "FuzzScratch.h"
#include "airport/WrittenFiles.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* kName = "written_record_fuzz";
  if (!fuzzscratch::writeFile(fuzzscratch::path(kName, ".wq_written"), data, size)) return 0;
  const uint8_t kml[] = {'k', 'm', 'l'};
  if (!fuzzscratch::writeFile(fuzzscratch::path(kName, "a.kml"), kml, sizeof kml)) return 0;
  const QString folder = QFile::decodeName(fuzzscratch::folder(kName));
  const QString fresh = folder + QStringLiteral("/new.kml");
  QFile::remove(fresh);
  // A staging folder of a killed run, marked with the bytes.
  const QString staging = folder + QStringLiteral("/.wq_written.staging-Fz0000");
  QDir(staging).removeRecursively();
  if (!QDir().mkpath(staging + QStringLiteral("/new"))) return 0;
  const std::string mark = QFile::encodeName(staging + QStringLiteral("/.wq_written.staging")).toStdString();
  const std::string part = QFile::encodeName(staging + QStringLiteral("/new/a.kml")).toStdString();
  if (!fuzzscratch::writeFile(mark, data, size) || !fuzzscratch::writeFile(part, kml, sizeof kml)) return 0;
  const QString stopped = folder + QStringLiteral("/.wq_written.staging-Fz0001");
  QDir(stopped).removeRecursively();
  if (!QDir().mkpath(stopped + QStringLiteral("/old"))) return 0;
  const QByteArray wholeMark = "a staging folder of the files written here\n";
  const QByteArray oldKml = "old kml";
  const auto put = [](const QString& path, const QByteArray& bytes) {
    return fuzzscratch::writeFile(QFile::encodeName(path).toStdString(), reinterpret_cast<const uint8_t*>(bytes.data()),
                                  static_cast<size_t>(bytes.size()));
  };
  if (!put(stopped + QStringLiteral("/.wq_written.staging"), wholeMark) ||
      !put(stopped + QStringLiteral("/old/a.kml"), oldKml))
    return 0;

  bool taken = false;
  {
    wq::airport::WrittenFiles written(folder);
    const QString first = written.refusalToWrite(QStringLiteral("a.kml"));
    // Nothing stands at new.kml: only a refused record refuses it.
    const QString second = written.refusalToWrite(QStringLiteral("new.kml"));
    taken = second.isEmpty();
    // A batch, the record read once, answers as the names one by one.
    if (written.refusalToWrite(QStringList{QStringLiteral("a.kml"), QStringLiteral("new.kml")}) !=
        (first.isEmpty() ? second : first))
      std::abort();
    if (taken && !(written.stage(QStringLiteral("new.kml"), QByteArray("new")) && written.commit())) std::abort();
  }
  if (taken) {
    wq::airport::WrittenFiles again(folder);
    if (!again.refusalToWrite(QStringLiteral("new.kml")).isEmpty()) std::abort();
  }
  // Under a record that is one, the next commit clears the staging folder
  // only when it holds the mark.
  const uint8_t empty[] = "wq written files 1\n";
  if (!fuzzscratch::writeFile(fuzzscratch::path(kName, ".wq_written"), empty, sizeof empty - 1)) return 0;
  {
    wq::airport::WrittenFiles written(folder);
    if (!written.stage(QStringLiteral("other.kml"), QByteArray("other")) || !written.commit()) std::abort();
  }
  const bool isMark = QByteArray(reinterpret_cast<const char*>(data), static_cast<int>(size)) ==
                      "a staging folder of the files written here\n";
  if (QFile::exists(staging) == isMark) std::abort();
  if (QFile::exists(stopped)) std::abort();
  QFile a(folder + QStringLiteral("/a.kml"));
  if (!a.open(QIODevice::ReadOnly)) std::abort();
  const QByteArray now = a.readAll();
  const QByteArray record(reinterpret_cast<const char*>(data), static_cast<int>(size));
  if (now != "kml" && !(now == oldKml && taken && record.contains(wq::sha256Hex(oldKml)) &&
                        record.contains(wq::sha256Hex("kml"))))
    std::abort();
  QFile::remove(folder + QStringLiteral("/other.kml"));
  QDir(staging).removeRecursively();
  QDir(stopped).removeRecursively();
  QFile::remove(fresh);
  return 0;
}
