#pragma once
// SGI image files (".rgb") with one byte per channel, verbatim or run-length
// encoded: a reader record with free functions in plain procedural style.
// Records and pixel buffers come from malloc/calloc; the caller releases an
// SgiImage's data and the record with free() (or sgi_free).  Diagnostics go
// to the standard error stream.
//
// Byte order: the first 12 header bytes are taken as six little-endian
// words.  A magic word of 0xDA01 (the bytes 01 DA of a standard file) marks a
// big-endian file, whose other words and run-length tables are swapped; the
// magic 474 (0x01DA) marks a little-endian file.  The magic stays as read,
// and sgi_write uses it the same way.
#include <cstdint>

struct SgiImage {
  std::uint16_t magic;
  std::uint16_t type;  // storage (high byte) and bytes per channel (low byte)
  std::uint16_t dimension;
  std::uint16_t xsize;
  std::uint16_t ysize;
  std::uint16_t zsize;
  // ysize rows in stored order (the first stored row is the bottom of the
  // picture), each xsize pixels of zsize bytes in channel order, packed.
  unsigned char* data;
};

struct SgiReader;

// The magic of a standard (big-endian) file as this module holds it.
constexpr std::uint16_t kSgiMagicBigEndian = 0xDA01;
constexpr std::uint16_t kSgiMagic = 474;

// The most samples (xsize * ysize * zsize) of a picture the module holds:
// 1 GiB.
constexpr long long kSgiMaxSamples = 1LL << 30;

// Null when the file cannot be opened or is not an SGI image this module
// reads: magic 474 in either byte order, storage 0 or 1, one byte per
// channel (16-bit samples are refused), 1 to 4 channels, at most
// kSgiMaxSamples samples, sizes and run-length tables within the file.
// Each refusal writes its reason after the path ("<path>: 2 bytes per
// channel: ...", "<path>: picture of X x Y x Z samples too large").
SgiReader* sgi_open(const char* path);
void sgi_close(SgiReader* reader);

// Header words of an open file.
int sgi_xsize(const SgiReader* reader);
int sgi_ysize(const SgiReader* reader);
int sgi_zsize(const SgiReader* reader);

// The xsize bytes of row y of channel z.  0, or -1 for a row or channel
// outside the picture, a failed read or a run-length row whose runs do not
// fill its xsize pixels (runs beyond them are cut off); bytes not read are
// 0.
int sgi_read_row(SgiReader* reader, unsigned char* out, int y, int z);
// Every row of every channel, interleaved per pixel, into xsize*ysize*zsize
// bytes.  0 or -1 as sgi_read_row.
int sgi_read_rows(SgiReader* reader, unsigned char* out);
// Bytes x0 .. x0+n-1 of row y of channel z.  0, or -1 when the range lies
// outside the picture or the read fails as sgi_read_row's.
int sgi_read_row_part(SgiReader* reader, unsigned char* out, int y, int z, int x0, int n);

// The whole picture, or null; a row that cannot be read is reported as
// sgi_open reports a refusal.
SgiImage* sgi_load(const char* path);
// The rectangle of width x height pixels from (x0, y0); null when it does not
// lie inside the picture (nothing printed) or a read fails.  The reader stays
// open.
SgiImage* sgi_load_rect(SgiReader* reader, int x0, int y0, int width, int height);

// Writes the image as a verbatim planar file, replacing path only once every
// byte is written.  0, or -1 ("Can't open file %s\n" when it cannot be
// created); -1 without a file for a type of other than one byte per channel.
int sgi_write(const char* path, const SgiImage* image);

// Releases data and record.
void sgi_free(SgiImage* image);
