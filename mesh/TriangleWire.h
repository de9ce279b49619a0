#pragma once
// What the Triangle driver and its helper program (which runs Triangle
// apart, in a process of its own) hand each other.
//
// In, a sealed memory file on the helper's standard input: the header, the
// 2n point coordinates and n*k attributes (float64), the 2s segment ends
// (int32), in this machine's order.  Out, through descriptor 3: the output
// header, Triangle's 2n points, n*k attributes, 3m triangle corners and 2e
// edge ends, and the magic number again as the end.  Nothing else is
// written there: Triangle's own diagnostics go to the standard output.
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>

namespace trianglewire {

constexpr std::uint32_t kInputMagic = 0x54524949;   // "TRII"
constexpr std::uint32_t kOutputMagic = 0x54524931;  // "TRI1"

struct Input {
  std::uint32_t magic;
  std::int32_t points, attributes, segments;
  std::int32_t parent;       // the driver's process: the helper ends with it
  std::int32_t unused;
  std::uint64_t byteLimit;   // Triangle's memory, in bytes
  std::uint64_t cpuSeconds;  // the helper's processor time
  char switches[16];         // NUL-terminated
};
static_assert(sizeof(Input) % 8 == 0, "the arrays after it stay aligned");

struct Output {
  std::uint32_t magic;
  std::int32_t points, attributes, triangles, edges;
};

// How the helper ends when it gives no mesh (0: the mesh was written).
constexpr int kGaveUp = 3;       // Triangle's internal error (triexit)
constexpr int kOverLimit = 4;    // Triangle's memory would pass the byte limit
constexpr int kNoPipe = 5;       // the output could not be written
constexpr int kBadInput = 6;     // the input file is not one of the driver's
constexpr int kNoMemory = 7;     // the system gave no more memory, within the limit

// Writes all of it, going on where a signal broke the write off; false on
// an error.
inline bool writeAll(int fd, const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= size_t(n);
  }
  return true;
}

}  // namespace trianglewire
