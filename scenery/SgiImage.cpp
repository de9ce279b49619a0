// SGI image codec.  Every size in the header is checked against the file
// before anything is allocated from it: the tables and row buffers stay
// within the file's size.  Run-length rows may share one stored row, so a
// small file can describe a large picture: a picture is held only within
// the memory it may take, and only once every stored row it needs is known
// to fill its pixels.
#include "scenery/SgiImage.h"

#include <QString>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <sys/stat.h>
#include <unordered_set>

#include "scenery/AvailableMemory.h"
#include "spline/EpsImport.h"
#include "spline/RegularFile.h"
#include "spline/SaveFile.h"
#include "spline/Text8.h"

struct SgiReader {
  std::uint16_t magic = 0;
  std::uint16_t type = 0;
  std::uint16_t dimension = 0;
  std::uint16_t xsize = 0;
  std::uint16_t ysize = 0;
  std::uint16_t zsize = 0;
  std::unique_ptr<wq::FileHandle> handle;  // only a regular file
  FILE* file = nullptr;                    // handle's stream
  char* path = nullptr;                    // for the reasons of refusals
  unsigned char* scratch = nullptr;        // one stored run-length row (its useful part)
  std::size_t scratchSize = 0;             // the longest stored row
  unsigned char* rows[4] = {};             // one decoded row per channel
  std::uint32_t* starts = nullptr;         // run-length row starts, index y + z*ysize
  std::uint32_t* lengths = nullptr;        // run-length row lengths
};

namespace {

constexpr long long kHeaderSize = 512;

std::uint16_t swap16(std::uint16_t v) { return std::uint16_t((v >> 8) | (v << 8)); }

std::uint32_t swap32(std::uint32_t v) {
  return (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
}

void outOfMemory() { std::fputs("Out of memory!\n", stderr); }

bool isRunLength(const SgiReader* r) { return (r->type >> 8) == 1; }

// Reads exactly n bytes at offset; false on a seek error or short read.
bool readAt(FILE* f, long long offset, void* out, std::size_t n) {
  if (fseeko(f, off_t(offset), SEEK_SET) != 0) return false;
  return n == 0 || std::fread(out, 1, n, f) == n;
}

// Decodes a stored row of xsize pixels, keeping positions [x0, x0 + n) in
// out.  Stops at a zero count, at position xsize or at the end of the
// stored bytes; gives the number of positions the runs filled (at most
// xsize).  Runs outside the kept positions are stepped over whole, so that
// n = 0 only counts, in time of the packets.
long decodeRunLength(const unsigned char* in, std::size_t length, long xsize, unsigned char* out, long x0,
                     long n) {
  const long end = x0 + n;
  long pos = 0;
  std::size_t i = 0;
  while (i < length && pos < xsize) {
    const unsigned char c = in[i++];
    const long count = c & 0x7F;
    if (count == 0) break;
    const bool literal = c & 0x80;
    if (!literal && i >= length) break;
    const long avail = literal ? long(std::min<std::size_t>(std::size_t(count), length - i)) : count;
    const long take = std::min(avail, xsize - pos);
    const long lo = std::max(pos, x0), hi = std::min(pos + take, end);
    if (lo < hi) {
      if (literal)
        std::memcpy(out + (lo - x0), in + i + std::size_t(lo - pos), std::size_t(hi - lo));
      else
        std::memset(out + (lo - x0), in[i], std::size_t(hi - lo));
    }
    pos += take;
    i += literal ? std::size_t(count) : 1;
  }
  return pos;
}

// The stored bytes of a row that decoding can reach: every packet fills at
// least one pixel with at most two bytes, so the row is filled, or stopped,
// within 2 * xsize bytes and one last packet.  The rest is never read.
std::size_t usefulLength(std::uint32_t length, int xsize) {
  return std::min<std::size_t>(length, 2 * std::size_t(xsize) + 128);
}

// Reads columns x0 .. x0+n-1 of a row; the range is checked by the callers.
// A run-length row whose runs do not fill the row is damaged: its missing
// pixels would read as 0.
bool readRowPart(SgiReader* r, unsigned char* out, int y, int z, int x0, int n) {
  std::memset(out, 0, std::size_t(n));
  const long long index = (long long)y + (long long)z * r->ysize;
  if (!isRunLength(r))
    return readAt(r->file, kHeaderSize + x0 + (long long)r->xsize * index, out, std::size_t(n));
  const std::size_t length = usefulLength(r->lengths[index], r->xsize);
  if (!readAt(r->file, r->starts[index], r->scratch, length)) return false;
  return decodeRunLength(r->scratch, length, r->xsize, out, x0, n) == r->xsize;
}

bool insidePicture(const SgiReader* r, int y, int z) {
  return r && y >= 0 && y < r->ysize && z >= 0 && z < r->zsize;
}

SgiImage* newImage(const SgiReader* r, int width, int height) {
  SgiImage* image = static_cast<SgiImage*>(std::calloc(1, sizeof(SgiImage)));
  if (!image) {
    outOfMemory();
    return nullptr;
  }
  image->magic = r->magic;
  image->type = r->type;
  image->dimension = r->dimension;
  image->xsize = std::uint16_t(width);
  image->ysize = std::uint16_t(height);
  image->zsize = r->zsize;
  image->data = static_cast<unsigned char*>(std::calloc(std::size_t(width) * height * r->zsize, 1));
  if (!image->data) {
    outOfMemory();
    std::free(image);
    return nullptr;
  }
  return image;
}

// A refused file's reason, after its path, on the standard error stream;
// kept in reason (without the path) when the caller asks for it.
void refuse(const char* path, std::string* reason, const char* format, ...) __attribute__((format(printf, 3, 4)));
void refuse(const char* path, std::string* reason, const char* format, ...) {
  va_list args;
  va_start(args, format);
  char text[512];
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  std::fprintf(stderr, "%s: %s\n", path, text);
  if (reason) *reason = text;
}

void refuseRow(const char* path, int y, int z, int xsize) {
  refuse(path, nullptr, "row %d of channel %d cannot be read or its runs do not fill its %d pixels", y, z, xsize);
}

// Checks the header words against the file and reads the run-length
// tables; each refusal gives its reason.
bool readLayout(SgiReader* r, long long fileSize, const char* path, std::string* reason) {
  const int storage = r->type >> 8;
  const int bytesPerChannel = r->type & 0xFF;
  if (storage > 1) {
    refuse(path, reason, "storage %d: neither verbatim (0) nor run-length (1)", storage);
    return false;
  }
  if (bytesPerChannel != 1) {
    refuse(path, reason, "%d bytes per channel: only samples of one byte (8 bits) are read", bytesPerChannel);
    return false;
  }
  if (r->xsize == 0 || r->ysize == 0 || r->zsize == 0) {
    refuse(path, reason, "picture of %d x %d x %d samples: no pixels", r->xsize, r->ysize, r->zsize);
    return false;
  }
  if (r->zsize > 4) {
    refuse(path, reason, "%d channels: at most 4 are read", r->zsize);
    return false;
  }
  const long long samples = (long long)r->xsize * r->ysize * r->zsize;
  if (storage == 0) {
    if (kHeaderSize + samples <= fileSize) return true;
    refuse(path, reason, "%lld bytes, too few for a verbatim picture of %d x %d x %d samples (%lld)", fileSize, r->xsize,
           r->ysize, r->zsize, kHeaderSize + samples);
    return false;
  }

  const long long rows = (long long)r->ysize * r->zsize;
  if (kHeaderSize + 8 * rows > fileSize) {
    refuse(path, reason, "%lld bytes, too few for the run-length tables of %lld rows", fileSize, rows);
    return false;
  }
  r->starts = static_cast<std::uint32_t*>(std::calloc(std::size_t(rows), 4));
  r->lengths = static_cast<std::uint32_t*>(std::calloc(std::size_t(rows), 4));
  if (!r->starts || !r->lengths) {
    outOfMemory();
    if (reason) *reason = "out of memory";
    return false;
  }
  if (!readAt(r->file, kHeaderSize, r->starts, std::size_t(rows) * 4) ||
      std::fread(r->lengths, 4, std::size_t(rows), r->file) != std::size_t(rows)) {
    refuse(path, reason, "the run-length tables cannot be read");
    return false;
  }
  std::size_t longest = 1;
  for (long long i = 0; i < rows; ++i) {
    if (r->magic == kSgiMagicBigEndian) {
      r->starts[i] = swap32(r->starts[i]);
      r->lengths[i] = swap32(r->lengths[i]);
    }
    if ((long long)r->starts[i] + r->lengths[i] > fileSize) {
      refuse(path, reason, "stored row %lld (%u bytes from %u) reaches beyond the file's %lld bytes", i, r->lengths[i],
             r->starts[i], fileSize);
      return false;
    }
    longest = std::max(longest, usefulLength(r->lengths[i], r->xsize));
  }
  r->scratch = static_cast<unsigned char*>(std::calloc(longest, 1));
  if (!r->scratch) {
    outOfMemory();
    if (reason) *reason = "out of memory";
    return false;
  }
  r->scratchSize = longest;
  return true;
}

}  // namespace

SgiReader* sgi_open(const char* path) { return sgi_open(path, nullptr); }

SgiReader* sgi_open(const char* path, std::string* reason) {
  if (!path) return nullptr;
  SgiReader* r = new (std::nothrow) SgiReader();
  errno = 0;
  if (r) r->handle.reset(new (std::nothrow) wq::FileHandle(path, "rb"));
  if (!r || !r->handle) {
    outOfMemory();
    if (reason) *reason = "out of memory";
    sgi_close(r);
    return nullptr;
  }
  r->file = r->handle->file();
  if (!r->file) {
    // The handle opens nothing but a regular file: a path that opened
    // without an error, or that names another kind of file, is one.
    const int error = errno;
    struct stat st;
    if (error == 0 || (::stat(path, &st) == 0 && !S_ISREG(st.st_mode))) {
      refuse(path, reason, "not a regular file");
    } else {
      errno = error;
      std::perror(path);
      if (reason) *reason = std::strerror(error);
    }
    sgi_close(r);
    return nullptr;
  }
  r->path = strdup(path);
  if (!r->path) {
    outOfMemory();
    if (reason) *reason = "out of memory";
    sgi_close(r);
    return nullptr;
  }
  std::uint16_t words[6];
  long long fileSize = -1;
  if (fseeko(r->file, 0, SEEK_END) == 0) fileSize = (long long)ftello(r->file);
  bool ok = fileSize >= kHeaderSize && readAt(r->file, 0, words, sizeof words);
  if (!ok) refuse(path, reason, "%lld bytes, no header of %lld bytes", fileSize, kHeaderSize);
  if (ok) {
    // The words as little-endian numbers, whatever the machine's order.
    const unsigned char* b = reinterpret_cast<const unsigned char*>(words);
    for (int i = 0; i < 6; ++i) words[i] = std::uint16_t(b[2 * i] | (b[2 * i + 1] << 8));
    r->magic = words[0];
    ok = r->magic == kSgiMagicBigEndian || r->magic == kSgiMagic;
    if (!ok) refuse(path, reason, "not an SGI image: it starts with the bytes %02X %02X, not 01 DA", b[0], b[1]);
    if (r->magic == kSgiMagicBigEndian)
      for (int i = 1; i < 6; ++i) words[i] = swap16(words[i]);
    r->type = words[1];
    r->dimension = words[2];
    r->xsize = words[3];
    r->ysize = words[4];
    r->zsize = words[5];
  }
  ok = ok && readLayout(r, fileSize, path, reason);
  for (int z = 0; ok && z < r->zsize; ++z) {
    r->rows[z] = static_cast<unsigned char*>(std::calloc(r->xsize, 1));
    if (!r->rows[z]) {
      outOfMemory();
      if (reason) *reason = "out of memory";
      ok = false;
    }
  }
  if (!ok) {
    sgi_close(r);
    return nullptr;
  }
  return r;
}

void sgi_close(SgiReader* r) {
  if (!r) return;
  std::free(r->path);
  for (unsigned char* row : r->rows) std::free(row);
  std::free(r->scratch);
  std::free(r->starts);
  std::free(r->lengths);
  delete r;  // and its handle, which closes the file
}

long long sgi_memory_budget() { return wq::memoryBudget(); }

int sgi_check_rows(SgiReader* r, int y0, int height) {
  if (!r || height < 0 || y0 < 0 || y0 > r->ysize - height) return -1;
  if (!isRunLength(r)) return 0;  // the file holds every byte (checked at the open)
  // Rows that share their stored bytes are decoded once.
  std::unordered_set<std::uint64_t> filling;
  for (int z = 0; z < r->zsize; ++z) {
    for (int y = y0; y < y0 + height; ++y) {
      const long long index = (long long)y + (long long)z * r->ysize;
      const std::uint64_t key = (std::uint64_t(r->starts[index]) << 32) | r->lengths[index];
      if (filling.count(key)) continue;
      const std::size_t length = usefulLength(r->lengths[index], r->xsize);
      if (!readAt(r->file, r->starts[index], r->scratch, length) ||
          decodeRunLength(r->scratch, length, r->xsize, nullptr, 0, 0) < r->xsize) {
        refuseRow(r->path, y, z, r->xsize);
        return -1;
      }
      filling.insert(key);
    }
  }
  return 0;
}

int sgi_xsize(const SgiReader* r) { return r ? r->xsize : 0; }
int sgi_ysize(const SgiReader* r) { return r ? r->ysize : 0; }
int sgi_zsize(const SgiReader* r) { return r ? r->zsize : 0; }

int sgi_read_row(SgiReader* r, unsigned char* out, int y, int z) {
  if (!out || !insidePicture(r, y, z)) return -1;
  return readRowPart(r, out, y, z, 0, r->xsize) ? 0 : -1;
}

int sgi_read_row_part(SgiReader* r, unsigned char* out, int y, int z, int x0, int n) {
  if (!out || !insidePicture(r, y, z) || x0 < 0 || n < 0 || x0 > r->xsize - n) return -1;
  return readRowPart(r, out, y, z, x0, n) ? 0 : -1;
}

namespace {

// Whether a picture of width x height pixels of the file's channels fits the
// memory it may take; the refusal gives its reason.
bool withinBudget(const SgiReader* r, int width, int height, long long budget) {
  const long long bytes = (long long)width * height * r->zsize;
  if (bytes <= budget) return true;
  refuse(r->path, nullptr, "a picture of %d x %d x %d samples takes %lld bytes, more than the %lld bytes of memory it may take",
         width, height, r->zsize, bytes, budget < 0 ? 0 : budget);
  return false;
}

// Every row interleaved, as sgi_read_rows; the first row that fails (y, z)
// is kept in failed.
int readRows(SgiReader* r, unsigned char* out, int failed[2]) {
  if (!r || !out) return -1;
  const int xs = r->xsize, zs = r->zsize;
  int result = 0;
  for (int y = 0; y < r->ysize; ++y) {
    for (int z = 0; z < zs; ++z)
      if (sgi_read_row(r, r->rows[z], y, z) != 0 && result == 0) {
        result = -1;
        failed[0] = y;
        failed[1] = z;
      }
    unsigned char* o = out + std::size_t(y) * xs * zs;
    for (int x = 0; x < xs; ++x)
      for (int z = 0; z < zs; ++z) *o++ = r->rows[z][x];
  }
  return result;
}

}  // namespace

int sgi_read_rows(SgiReader* r, unsigned char* out) {
  int failed[2];
  return readRows(r, out, failed);
}

SgiImage* sgi_load(const char* path) { return sgi_load(path, sgi_memory_budget()); }

SgiImage* sgi_load(const char* path, long long budget) {
  SgiReader* r = sgi_open(path);
  if (!r) return nullptr;
  if (sgi_check_rows(r, 0, r->ysize) != 0 || !withinBudget(r, r->xsize, r->ysize, budget)) {
    sgi_close(r);
    return nullptr;
  }
  SgiImage* image = newImage(r, r->xsize, r->ysize);
  int failed[2] = {0, 0};
  if (image && readRows(r, image->data, failed) != 0) {
    refuseRow(path, failed[0], failed[1], r->xsize);
    sgi_free(image);
    image = nullptr;
  }
  sgi_close(r);
  return image;
}

SgiImage* sgi_load_rect(SgiReader* r, int x0, int y0, int width, int height) {
  return sgi_load_rect(r, x0, y0, width, height, sgi_memory_budget());
}

SgiImage* sgi_load_rect(SgiReader* r, int x0, int y0, int width, int height, long long budget) {
  if (!r || width <= 0 || height <= 0 || width > r->xsize || height > r->ysize) return nullptr;
  if (x0 < 0 || y0 < 0 || x0 > r->xsize - width || y0 > r->ysize - height) return nullptr;
  if (sgi_check_rows(r, y0, height) != 0 || !withinBudget(r, width, height, budget)) return nullptr;
  SgiImage* image = newImage(r, width, height);
  if (!image) return nullptr;
  const int zs = r->zsize;
  unsigned char* o = image->data;
  for (int y = y0; y < y0 + height; ++y) {
    for (int z = 0; z < zs; ++z) {
      if (!readRowPart(r, r->rows[z], y, z, x0, width)) {
        sgi_free(image);
        return nullptr;
      }
    }
    for (int x = 0; x < width; ++x)
      for (int z = 0; z < zs; ++z) *o++ = r->rows[z][x];
  }
  return image;
}

namespace {

// Multi-byte header fields: big-endian for the magic 0xDA01, else
// little-endian.
void put(unsigned char* at, std::uint32_t v, int bytes, bool bigEndian) {
  for (int i = 0; i < bytes; ++i) {
    const int shift = bigEndian ? 8 * (bytes - 1 - i) : 8 * i;
    at[i] = static_cast<unsigned char>(v >> shift);
  }
}

}  // namespace

int sgi_write(const char* path, const SgiImage* image) {
  // Samples of one byte per channel only: wider ones would be written cut
  // to their first byte.
  if (!path || !image || !image->data || image->xsize == 0 || image->ysize == 0 || image->zsize == 0 ||
      (image->type & 0xFF) != 1)
    return -1;
  const QString fileName = wq::fromAscii(path);
  // The file is replaced by rename: never over a device, pipe or folder,
  // nor over a write-protected file.
  wq::SaveFile file(fileName);
  if (!wq::mayReplace(fileName) || !file.open(QIODevice::WriteOnly)) {
    std::fprintf(stderr, "Can't open file %s\n", path);
    return -1;
  }
  const bool big = image->magic == kSgiMagicBigEndian;
  unsigned char header[kHeaderSize] = {};
  header[0] = static_cast<unsigned char>(image->magic);  // as it lies in memory
  header[1] = static_cast<unsigned char>(image->magic >> 8);
  put(header + 2, 0x0001, 2, big);  // verbatim, one byte per channel
  put(header + 4, image->dimension, 2, big);
  put(header + 6, image->xsize, 2, big);
  put(header + 8, image->ysize, 2, big);
  put(header + 10, image->zsize, 2, big);
  put(header + 12, 0, 4, big);
  put(header + 16, 255, 4, big);
  bool ok = file.write(reinterpret_cast<const char*>(header), kHeaderSize) == kHeaderSize;

  const int xs = image->xsize, ys = image->ysize, zs = image->zsize;
  unsigned char* row = static_cast<unsigned char*>(std::malloc(xs));
  if (!row) {
    outOfMemory();
    ok = false;
  }
  for (int z = 0; ok && z < zs; ++z) {
    for (int y = 0; ok && y < ys; ++y) {
      const unsigned char* in = image->data + std::size_t(y) * xs * zs + z;
      for (int x = 0; x < xs; ++x) row[x] = in[std::size_t(x) * zs];
      ok = file.write(reinterpret_cast<const char*>(row), xs) == xs;
    }
  }
  std::free(row);
  if (!ok) {
    file.cancelWriting();
    return -1;
  }
  return file.commit() ? 0 : -1;
}

void sgi_free(SgiImage* image) {
  if (!image) return;
  std::free(image->data);
  std::free(image);
}
