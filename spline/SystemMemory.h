#pragma once
// The one reader of what the system reports of its memory, for the
// libraries that size what they may take by it (the Triangle driver's
// limits, the scenery readers' budgets).

namespace wq {

struct SystemMemory {
  long long total = -1;      // bytes: MemTotal, or else the physical pages; -1 when unknown
  long long available = -1;  // bytes: MemAvailable; -1 when unknown
};

// What the system reports now, read anew at each call.
SystemMemory systemMemory();
// The figures in the text of /proc/meminfo (nothing from elsewhere): a
// figure is known only from a line of its key, a whole number below 2^52
// and "kB"; a line that is not so leaves it unknown.
SystemMemory systemMemoryFrom(const char* meminfo);

}  // namespace wq
