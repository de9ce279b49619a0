// The Triangle driver's helper program: runs Triangle once on the input the
// driver hands it (see mesh/TriangleWire.h) and writes the output back.  A
// crash, an endless loop or a blow-up of Triangle's takes only this small
// process down, started fresh for each run (a fork of a large caller costs
// more than Triangle).  Not meant to be run by hand.
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <initializer_list>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "mesh/TriangleWire.h"

extern "C" {
#include <triangle.h>
}

namespace {

namespace wire = trianglewire;

// Triangle's bytes, counted against the driver's limit.
std::uint64_t g_limit = 0;
std::uint64_t g_bytes = 0;

struct alignas(std::max_align_t) Block {
  std::uint64_t size;
};

}  // namespace

// Triangle's exit, allocator and free, taking the library's place through
// the dynamic symbol table.
extern "C" void triexit(int) { _exit(wire::kGaveUp); }

extern "C" void* trimalloc(int size) {
  if (size < 0 || std::uint64_t(size) > g_limit || g_bytes > g_limit - std::uint64_t(size)) _exit(wire::kOverLimit);
  auto* b = static_cast<Block*>(std::malloc(sizeof(Block) + size_t(size)));
  if (!b) _exit(wire::kNoMemory);
  b->size = std::uint64_t(size);
  g_bytes += b->size;
  return b + 1;
}

extern "C" void trifree(void* memory) {
  if (!memory) return;
  Block* b = static_cast<Block*>(memory) - 1;
  g_bytes -= b->size;
  std::free(b);
}

int main() {
  // A crash ends the helper at once, without a core file: no handler
  // (a sanitizer's report) takes Triangle's fault for its own.
  for (int s : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT}) ::signal(s, SIG_DFL);
  rlimit none{0, 0};
  ::setrlimit(RLIMIT_CORE, &none);
  struct stat st;
  if (::fstat(0, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < std::int64_t(sizeof(wire::Input)))
    _exit(wire::kBadInput);
  const size_t size = size_t(st.st_size);
  // Private: should Triangle write into its input, the copy is its own.
  void* map = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE, 0, 0);
  if (map == MAP_FAILED) _exit(wire::kBadInput);
  wire::Input h;
  std::memcpy(&h, map, sizeof h);
  const std::uint64_t n = std::uint64_t(h.points), k = std::uint64_t(h.attributes), s = std::uint64_t(h.segments);
  if (h.magic != wire::kInputMagic || h.points < 0 || h.attributes < 0 || h.segments < 0 ||
      h.switches[sizeof h.switches - 1] != '\0' ||
      size != sizeof h + 8 * (2 * n + n * k) + 4 * 2 * s)
    _exit(wire::kBadInput);
  // A driver that ends (killed, or its caller crashed) takes the helper
  // with it; one that ended before this line was reached is seen as a new
  // parent.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != h.parent) _exit(wire::kBadInput);
  // Past the soft limit the kernel ends the process with SIGXCPU, past the
  // hard one with SIGKILL.
  rlimit cpu{rlim_t(h.cpuSeconds), rlim_t(h.cpuSeconds) + 1};
  ::setrlimit(RLIMIT_CPU, &cpu);
  g_limit = h.byteLimit;

  char* at = static_cast<char*>(map) + sizeof h;
  triangulateio in, out;
  std::memset(&in, 0, sizeof in);
  std::memset(&out, 0, sizeof out);
  in.numberofpoints = h.points;
  in.numberofpointattributes = h.attributes;
  in.numberofsegments = h.segments;
  in.numberofcorners = 3;
  in.pointlist = n > 0 ? reinterpret_cast<double*>(at) : nullptr;
  at += 8 * 2 * n;
  in.pointattributelist = n * k > 0 ? reinterpret_cast<double*>(at) : nullptr;
  at += 8 * n * k;
  in.segmentlist = s > 0 ? reinterpret_cast<int*>(at) : nullptr;
  out.numberofcorners = 3;
  triangulate(h.switches, &in, &out, nullptr);

  const int pn = out.pointlist ? out.numberofpoints : 0;
  const int pk = out.pointattributelist ? out.numberofpointattributes : 0;
  const int m = out.trianglelist ? out.numberoftriangles : 0;
  const int e = out.edgelist ? out.numberofedges : 0;
  const wire::Output header{wire::kOutputMagic, pn, pk, m, e};
  const bool written = wire::writeAll(3, &header, sizeof header) &&
                       wire::writeAll(3, out.pointlist, sizeof(double) * 2 * size_t(pn)) &&
                       wire::writeAll(3, out.pointattributelist, sizeof(double) * size_t(pn) * size_t(pk)) &&
                       wire::writeAll(3, out.trianglelist, sizeof(int) * 3 * size_t(m)) &&
                       wire::writeAll(3, out.edgelist, sizeof(int) * 2 * size_t(e)) &&
                       wire::writeAll(3, &wire::kOutputMagic, sizeof wire::kOutputMagic);
  // Nothing to give back: the process ends here.
  _exit(written ? 0 : wire::kNoPipe);
}
