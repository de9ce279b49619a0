// The record of a writer's run (".wq_written.<writer>") on arbitrary bytes:
// taken or refused whole.  A run that wrote nothing ends in a folder where
// an earlier run wrote a.kml (the record of written files names it): a.kml
// goes only when the bytes are a record that names it with its size and
// hash, and always then (nothing else there names it); a refused record
// stays as it was, and a taken one is written anew as a record that is
// taken again and names nothing (the run wrote nothing, and nothing of the
// earlier run stays by the rules).
#include <QByteArray>
#include <QFile>
#include <QString>

#include <cstdint>
#include <cstdlib>

#include "FuzzScratch.h"
#include "airport/WrittenFiles.h"
#include "spline/CheckedFolder.h"

namespace {

bool put(const char* name, const QByteArray& bytes) {
  return fuzzscratch::writeFile(fuzzscratch::path("written_run_fuzz", name),
                                reinterpret_cast<const uint8_t*>(bytes.constData()), static_cast<size_t>(bytes.size()));
}

QByteArray contentOf(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<int>(size));
  const QByteArray line = "3 " + wq::sha256Hex("kml") + " a.kml\n";
  if (!put(".wq_written", "wq written files 1\n" + line) || !put("a.kml", "kml") || !put(".wq_written.fuzz", bytes))
    return 0;
  const QString folder = QFile::decodeName(fuzzscratch::folder("written_run_fuzz"));
  const QString record = QStringLiteral(".wq_written.fuzz");
  QString refusal;
  {
    wq::airport::WrittenFiles written(folder);
    refusal = written.runRecordRefusal(record);
    written.beginRun();
    const wq::airport::WrittenFiles::RunEnd end = written.endRun(record, true);
    if (refusal.isEmpty() != end.failure.isEmpty() || !end.kept.isEmpty()) std::abort();
  }
  const bool removed = !QFile::exists(folder + QStringLiteral("/a.kml"));
  if (removed && !(refusal.isEmpty() && bytes.contains(wq::sha256Hex("kml")))) std::abort();
  if (refusal.isEmpty() && bytes.startsWith("wq written run 1\n") && bytes.contains("\n" + line) && !removed)
    std::abort();
  const QByteArray after = contentOf(folder + QLatin1Char('/') + record);
  if (!refusal.isEmpty() && after != bytes) std::abort();
  if (refusal.isEmpty()) {
    wq::airport::WrittenFiles again(folder);
    if (!again.runRecordRefusal(record).isEmpty() || after != "wq written run 1\n") std::abort();
  }
  return 0;
}
