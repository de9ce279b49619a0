// The record of written files (.wq_written) on arbitrary bytes: taken or
// refused whole; a taken record keeps the file beside it its own or not as
// its bytes say, and a file committed through it is its own on the next
// reading.
#include <QByteArray>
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

  bool taken = false;
  {
    wq::airport::WrittenFiles written(folder);
    (void)written.refusalToWrite(QStringLiteral("a.kml"));
    // Nothing stands at new.kml: only a refused record refuses it.
    taken = written.refusalToWrite(QStringLiteral("new.kml")).isEmpty();
    if (taken && !(written.stage(QStringLiteral("new.kml"), QByteArray("new")) && written.commit())) std::abort();
  }
  if (taken) {
    wq::airport::WrittenFiles again(folder);
    if (!again.refusalToWrite(QStringLiteral("new.kml")).isEmpty()) std::abort();
  }
  QFile::remove(fresh);
  return 0;
}
