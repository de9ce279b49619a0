#pragma once
// ElevationGrid: 16-bit heights over a longitude-latitude rectangle, stored
// as raw little-endian samples (".dem") with a BIL-style text header
// (".hdr", same folder and base name) beside them.  Grids that GDAL's EHdr
// driver writes read too, big-endian ones ("BYTEORDER M") included.
//
// Samples are row-major from the upper-left: sample (col, row) is at
// col + row*NCOLS, row 0 the northern row, column 0 the western one.
// Samples less than or equal to NODATA carry no height.
#include <QFileInfo>
#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <vector>

#include "scenery/BPW.h"

class ElevationGrid {
 public:
  std::vector<std::int16_t> samples;  // NCOLS*NROWS, or empty when not loaded
  QString path;                       // data file of the last read that succeeded
  bool loaded = false;
  int NCOLS = 0;
  int NROWS = 0;
  double XDIM = 0.0;
  double YDIM = 0.0;
  int BYTEORDER = 0;
  int LAYOUT = 0;
  int NBANDS = 1;
  int NBITS = 16;
  int BANDROWBYTES = 0;
  int TOTALROWBYTES = 0;
  int BANDGAPBYTES = 0;
  int NODATA = -1;
  double ULXMAP = 0.0;  // longitude of the upper-left sample
  double ULYMAP = 0.0;  // latitude of the upper-left sample
  BPW georeference;     // from the data file's world file

  // Largest sample count a grid takes (the index is an int).
  static constexpr long long kMaxSamples = 0x7FFFFFFF;

  // A grid of ncols x nrows samples, each NODATA (-1).  Sizes that are not
  // positive or exceed kMaxSamples give an empty 0 x 0 grid.
  ElevationGrid(int ncols = 0, int nrows = 0);

  // Header fields, the georeference and (unless headerOnly) the samples.
  // Every read starts from the defaults of a new grid.  The header is the
  // one of the data file's whole name (up to its last dot, as GDAL names
  // it), else the one up to the first dot (as the grid's older writer named
  // it), each found in any case ("G.HDR" for "G.BIL").  Each line is a key
  // and one value, read as GDAL's EHdr driver reads them: keys in any case
  // (NODATA_VALUE for NODATA), numbers whole in the C locale with a decimal
  // point or comma; BYTEORDER little-endian for words starting with I or L
  // and for 0 (the older writer's), big-endian for words starting with M
  // and when absent; CELLSIZE for both XDIM and YDIM; SKIPBYTES bytes before
  // the samples; the place by ULXMAP and ULYMAP, by the outer lower-left
  // corner (XLLCORNER, YLLCORNER) or by the lower-left centre (XLLCENTER,
  // YLLCENTER).  Without NODATA no sample is no-data: NODATA becomes the
  // lowest int, as does a NODATA below the int range.
  // False, with every field as it was (path and loaded included) and the
  // reason in errorString, when the header is missing, found in several
  // cases or cannot be read; has a line of other than a key and one value,
  // a key it does not know or a key twice, a value not read whole,
  // BYTEORDER of another word, NODATA not an integer or above 32767; lacks
  // positive NROWS and NCOLS, non-zero XDIM and YDIM (or CELLSIZE, never
  // both) or exactly one pair of place keys; describes anything but one
  // band of signed 16-bit samples in rows of NCOLS samples (NBITS 16,
  // NBANDS 1 or absent, PIXELTYPE absent, SIGNEDINT or SIGNED, row byte
  // counts 0 or 2*NCOLS, LAYOUT BIL, BIP, BSQ or an integer; without NBITS,
  // or with -1, and without PIXELTYPE the bits are GDAL's from the data
  // file's size: its whole bytes per sample, 3 and none as 8 bits); or when the
  // data file is missing or not exactly SKIPBYTES plus the samples long
  // (header-only reads too: such a file belongs to another header).  A
  // header-only read keeps the samples when the size is unchanged and drops
  // them otherwise.
  bool read(const QString& dataPath, bool headerOnly);
  // The header the next read takes first (headerPath) and the samples,
  // little-endian and signed as the header says in GDAL's words ("BYTEORDER
  // I", "PIXELTYPE SIGNEDINT"), both written in full under temporary names
  // before they replace the old pair together.  False, with the old pair
  // kept and the reason in errorString (and error, when given), when the
  // header would be refused by read (with read's reason: no spacing, a
  // place or spacing the 20 decimals do not carry, NODATA above 32767, ...),
  // either file fails, the samples do not match the size, the data path names the
  // header file, the header is found in several cases, the folder holds a
  // header of the data file's whole name ("d.bil.hdr", which GDAL would
  // read it with), or the header (through links too) belongs to another
  // data file: one beside it that GDAL or this reader pairs with it (its
  // name up to the last dot, or its whole name, is the header's without
  // ".hdr"; or the older first-dot name) and that holds the samples it
  // describes, or any such file when it is no grid header (ENVI's, say).
  bool write(const QString& dataPath, QString* error = nullptr) const;
  // Why the last read or write failed, named after the file; empty after
  // one that succeeded.
  QString errorString() const { return m_error; }

  // The value truncated toward zero and clamped to the 16-bit range; NaN
  // stores NODATA, clamped likewise.  Cells outside the grid are ignored.
  void set(int col, int row, double value);
  // The sample; cells outside the grid give a scratch sample.
  std::int16_t& sample(int col, int row);

  // Fills each no-data sample with the truncated mean of the nearest valid
  // samples in the four axis directions, row by row, in place (a sample
  // filled earlier counts as valid).
  void fillNoData();

  // The header the writer writes for a data file and a read takes first:
  // its name up to the last dot with ".hdr", as GDAL names it, or the file
  // of that name in another case when the folder holds just one.
  static QString headerPath(const QString& dataPath);

  // Far beyond any header; a larger file is no header.
  static constexpr qint64 kMaxHeaderBytes = 1 << 20;

 private:
  std::int16_t m_outside = 0;
  mutable QString m_error;
};

// A header word for XDIM or YDIM.  A fraction of at least eight digits
// that ends in a run of at least three equal digits is a repeating decimal
// cut short: it is lengthened by that digit to 30 digits after the point
// before the conversion, so that 0.00083333 gives the double nearest
// 1/1200.  Any other text converts as written (0.25, 0.0111, "1.").
double parseRepeatingDecimal(const QString& text);

// Appends every file of the folder tree whose name matches a wildcard
// filter, a folder's own files before those of its subfolders.  Links to
// folders are not followed.
void findFilesRecursive(const QStringList& filters, const QString& folder, QList<QFileInfo>& out);
