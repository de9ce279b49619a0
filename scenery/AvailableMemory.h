#pragma once
// How much memory a reader may take for what a file describes (a picture,
// a tiling): judged against what the system reports available, so that a
// small file claiming a huge picture is refused before it is allocated.

namespace wq {

// The memory the system reports available (MemAvailable), in bytes; -1
// when it cannot be read.
long long availableMemory();
// Half of availableMemory(), or a quarter of the physical memory where that
// cannot be read; read anew at each call.
long long memoryBudget();

}  // namespace wq
