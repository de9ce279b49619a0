#include "scenery/AvailableMemory.h"

#include <QByteArray>
#include <QFile>
#include <QList>

#include <unistd.h>

namespace wq {

long long availableMemory() {
  QFile meminfo(QStringLiteral("/proc/meminfo"));
  if (!meminfo.open(QIODevice::ReadOnly | QIODevice::Text)) return -1;
  for (QByteArray line = meminfo.readLine(4096); !line.isEmpty(); line = meminfo.readLine(4096)) {
    if (!line.startsWith("MemAvailable:")) continue;
    const QList<QByteArray> words = line.simplified().split(' ');
    bool ok = false;
    const long long kib = words.size() == 3 && words[2] == "kB" ? words[1].toLongLong(&ok) : 0;
    return ok && kib >= 0 && kib < (1LL << 52) ? kib * 1024 : -1;
  }
  return -1;
}

long long memoryBudget() {
  const long long available = availableMemory();
  if (available >= 0) return available / 2;
  const long long pages = sysconf(_SC_PHYS_PAGES), pageSize = sysconf(_SC_PAGESIZE);
  return pages > 0 && pageSize > 0 ? pages / 4 * pageSize : 0;
}

}  // namespace wq
