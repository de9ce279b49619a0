/*
 * Finds the machine's total and available memory in bytes from the text of /proc/meminfo. When
 * that text gives no total, it falls back to the count and size of physical pages.
 * systemMemoryFrom does the parsing alone, so any text can be handed to it.
 */
#include "spline/SystemMemory.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace wq {

namespace {

// The figure of "Key:   1234 kB" in bytes; -1 for anything else.
long long kibibytes(const char* at, const char* end) {
  while (at < end && (*at == ' ' || *at == '\t')) ++at;
  long long kib = 0;
  const char* digits = at;
  for (; at < end && *at >= '0' && *at <= '9'; ++at) {
    kib = kib * 10 + (*at - '0');
    // The cap of 2^52 KiB keeps kib * 1024 below 2^62, within long long.
    if (kib >= (1LL << 52)) return -1;
  }
  if (at == digits) return -1;
  // The digits must be followed by exactly " kB" and the end of the line; "1234 kB" gives 1263616.
  return end - at == 3 && std::strncmp(at, " kB", 3) == 0 ? kib * 1024 : -1;
}

}  // namespace

SystemMemory systemMemoryFrom(const char* meminfo) {
  SystemMemory m;
  for (const char* line = meminfo; line && *line;) {
    const char* end = std::strchr(line, '\n');
    if (!end) end = line + std::strlen(line);
    // -2 means the line has another key. A matching key with a malformed figure gives -1, which
    // replaces any earlier value, and the last line of a key wins.
    const auto figure = [&](const char* key) {
      const size_t n = std::strlen(key);
      return size_t(end - line) > n && std::strncmp(line, key, n) == 0 ? kibibytes(line + n, end) : -2;
    };
    if (const long long v = figure("MemTotal:"); v != -2) m.total = v;
    if (const long long v = figure("MemAvailable:"); v != -2) m.available = v;
    line = *end ? end + 1 : end;
  }
  return m;
}

SystemMemory systemMemory() {
  std::string text;
  const int fd = ::open("/proc/meminfo", O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    // A few kB; the bound keeps a reader of something else short.
    char buffer[4096];
    // Stops after about 64 KiB, plus at most one buffer more.
    while (text.size() < (1u << 16)) {
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      text.append(buffer, size_t(n));
    }
    ::close(fd);
  }
  SystemMemory m = systemMemoryFrom(text.c_str());
  // An unreadable file gives empty text, which matches no key.
  if (m.total < 0) {
    const long pages = ::sysconf(_SC_PHYS_PAGES), page = ::sysconf(_SC_PAGESIZE);
    // The bound keeps pages * page below 2^52.
    if (pages > 0 && page > 0 && pages < (1L << 52) / page) m.total = (long long)pages * page;
  }
  return m;
}

}  // namespace wq
