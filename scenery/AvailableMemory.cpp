/*
 * Turns the system's memory figures into a budget: half of available memory, else a quarter of
 * total memory.
 */
#include "scenery/AvailableMemory.h"

#include "spline/SystemMemory.h"

namespace wq {

long long availableMemory() { return systemMemory().available; }

long long memoryBudget() {
  const SystemMemory m = systemMemory();
  // A negative available figure means it could not be read. Then the budget falls back to total
  // memory, and is 0 when that is unknown too, e.g. total 16 GiB gives 4 GiB.
  if (m.available >= 0) return m.available / 2;
  return m.total > 0 ? m.total / 4 : 0;
}

}  // namespace wq
