#pragma once
// Memory running out, made to happen in a test: the process's address
// space held to what it holds now and a little more.  Meant for a child
// process (a death test, an isolated run), since the limit stays.  Of no
// use under the address sanitizer, which reserves address space far
// beyond any such limit.
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>

namespace wqtest {

// Limits the address space to its present size (from /proc/self/statm)
// and the given bytes; false when the size cannot be read or the limit
// cannot be set.
inline bool limitAddressSpace(unsigned long long moreBytes) {
  long pages = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld", &pages) != 1) pages = 0;
    std::fclose(f);
  }
  if (pages <= 0) return false;
  rlimit r;
  r.rlim_cur = r.rlim_max = rlim_t(pages) * rlim_t(sysconf(_SC_PAGESIZE)) + rlim_t(moreBytes);
  return setrlimit(RLIMIT_AS, &r) == 0;
}

// The same with the room given in MiB.
inline bool limitAddressSpaceMiB(unsigned moreMiB) { return limitAddressSpace((unsigned long long)moreMiB << 20); }

}  // namespace wqtest
