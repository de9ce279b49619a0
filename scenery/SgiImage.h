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
#include <string>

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

// Null when the file cannot be opened or is not an SGI image this module
// reads: a regular file (a link to one counts; a pipe or device is
// refused without waiting on it), magic 474 in either byte order, storage
// 0 or 1, one byte per channel (16-bit samples are refused), 1 to 4
// channels, sizes and run-length tables within the file.  Nothing is
// allocated from the picture's size here (its memory is judged by the
// loads), so any size the header words can give opens.  Each refusal
// writes its reason after the path ("<path>: 2 bytes per channel: ...");
// reason, when given, receives it without the path.
SgiReader* sgi_open(const char* path);
SgiReader* sgi_open(const char* path, std::string* reason);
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

// The memory a picture may take where the caller names no figure: half of
// what the system reports available (as overlay tiling judges it).
long long sgi_memory_budget();
// 0 when every stored row of rows y0 .. y0+height-1 of every channel fills
// its xsize pixels (a verbatim file always does); -1, with the reason
// written as sgi_open writes a refusal, for the first that cannot be read
// or whose runs end before its last pixel.  Rows that share stored bytes
// are decoded once, and nothing is kept: the loads ask it before they
// allocate a picture.
int sgi_check_rows(SgiReader* reader, int y0, int height);

// The whole picture, or null.  A picture of more bytes (xsize * ysize *
// zsize) than budget (sgi_memory_budget() unless given), or with a row
// that cannot fill its pixels, is refused before it is allocated; a row
// that cannot be read is reported as sgi_open reports a refusal.
SgiImage* sgi_load(const char* path);
SgiImage* sgi_load(const char* path, long long budget);
// The rectangle of width x height pixels from (x0, y0); null when it does not
// lie inside the picture (nothing printed), when it takes more than budget
// bytes or a row of it cannot fill its pixels (both reported), or when a
// read fails.  The reader stays open.
SgiImage* sgi_load_rect(SgiReader* reader, int x0, int y0, int width, int height);
SgiImage* sgi_load_rect(SgiReader* reader, int x0, int y0, int width, int height, long long budget);

// Writes the image as a verbatim planar file, replacing path only once every
// byte is written.  0, or -1 ("Can't open file %s\n" when it cannot be
// created); -1 without a file for a type of other than one byte per channel.
int sgi_write(const char* path, const SgiImage* image);

// Releases data and record.
void sgi_free(SgiImage* image);
