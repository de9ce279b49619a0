// Image overlays on disk: locating and reading world files, learning the
// picture's size, writing world file and picture, loading the picture and
// the KML ground overlay with its JPEG copy.
#include <QBuffer>
#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QImageWriter>
#include <QTemporaryDir>
#include <QVector>

#include <cpl_conv.h>
#include <cpl_error.h>
#include <gdal.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "scenery/BPW.h"
#include "scenery/GeoRaster.h"
#include "scenery/NumberText.h"
#include "scenery/PictureDecoders.h"
#include "scenery/SgiImage.h"
#include "spline/Kml.h"
#include "spline/RegularFile.h"
#include "spline/SplineXml.h"
#include "spline/Text8.h"

namespace {

// Folder entries in name order, case ignored, as the overlays look them up.
QStringList folderEntries(const QString& folder) {
  return QDir(folder).entryList(QDir::Files, QDir::Name | QDir::IgnoreCase);
}

// base + "." + any two characters + "w", case ignored: the overlays' own
// world files.
bool isWorldFileOf(const QString& entry, const QString& base) {
  return entry.size() == base.size() + 4 && entry.startsWith(base + QLatin1Char('.'), Qt::CaseInsensitive) &&
         entry.endsWith(QLatin1Char('w'), Qt::CaseInsensitive);
}

// A name of one of the world file forms read: a suffix of three or more
// letters ending in "w" ("pgw", "pngw") or "wld".
bool isWorldFileName(const QString& fileName) {
  const QString suffix = QFileInfo(fileName).suffix();
  return (suffix.size() >= 3 && suffix.endsWith(QLatin1Char('w'), Qt::CaseInsensitive)) ||
         suffix.compare(QLatin1String("wld"), Qt::CaseInsensitive) == 0;
}

// The suffixes GDAL's drivers try for a picture's world file, in their
// order: its extension's first and last letter and "w", the extension and
// "w" (and "jpw" for JPEG), then "wld"; only "wld" for the pictures of the
// SGI and netpbm drivers; none for Imagine rasters.
QStringList gdalWorldFileSuffixes(const QString& extension) {
  const QString e = extension.toLower();
  const QStringList withForms = {"png", "bmp", "gif", "tif", "tiff", "jpg", "jpeg"};
  const QStringList wldOnly = {"rgb", "ppm", "pgm", "pbm", "pnm"};
  QStringList suffixes;
  if (withForms.contains(e)) {
    suffixes << e.left(1) + e.right(1) + QLatin1Char('w') << e + QLatin1Char('w');
    if (e.startsWith(QLatin1String("jp"))) suffixes << QStringLiteral("jpw");
  }
  if (withForms.contains(e) || wldOnly.contains(e)) suffixes << QStringLiteral("wld");
  return suffixes;
}

// Whether a world file's suffix names the picture extension's form: its
// first and last letter and "w", as GDAL names world files ("jgw" for
// ".jpg" and ".jpeg"), or the overlays' own suffix ("jpw" for ".jpg", as
// GDAL takes it for JPEG pictures).
bool suffixNamesForm(const QString& suffix, const QString& extension) {
  const QString s = suffix.toLower(), e = extension.toLower();
  if (s.size() != 3 || e.size() < 2) return false;
  return s == e.left(1) + e.right(1) + QLatin1Char('w') || s == worldFileSuffix(e) ||
         (s == QLatin1String("jpw") && e.startsWith(QLatin1String("jp")));
}

// The pictures of the folder that a world file of the overlays' form
// (name + "." + three characters ending in "w") belongs to: named after it,
// in a form its suffix names, in name order.  Empty for other world files.
QStringList ownPictures(const QStringList& entries, const QString& name, const QString& worldFileName) {
  QStringList own;
  if (!isWorldFileOf(worldFileName, name)) return own;
  const QString suffix = QFileInfo(worldFileName).suffix();
  QStringList extensions{QStringLiteral("img"), QStringLiteral("rgb")};
  for (const QByteArray& f : QImageReader::supportedImageFormats()) extensions << QString::fromLatin1(f).toLower();
  for (const QString& e : entries) {
    const QString extension = e.mid(name.size() + 1);
    if (e.size() > name.size() + 1 && e.startsWith(name + QLatin1Char('.'), Qt::CaseInsensitive) &&
        extensions.contains(extension.toLower()) && suffixNamesForm(suffix, extension))
      own << e;
  }
  return own;
}

QString firstEntry(const QStringList& entries, const QStringList& candidates) {
  for (const QString& e : entries)
    for (const QString& c : candidates)
      if (e.compare(c, Qt::CaseInsensitive) == 0) return e;
  return QString();
}

QStringList readerFormatNames(const QString& name) {
  QStringList names;
  for (const QByteArray& f : QImageReader::supportedImageFormats())
    names << name + QLatin1Char('.') + QString::fromLatin1(f);
  return names;
}

// An overlay name as the base name of files beside its world file: it must
// not lead out of that folder.
bool isPlainName(const QString& name) {
  return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
         !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\')) && !name.contains(QChar(0));
}

// A world file's lines, each value read whole.
struct WorldLines {
  double values[6] = {};  // dx, rx, ry, dy, Longitude, Latitude
  bool hasSize = false;   // lines 7 to 9
  int px = -1, py = -1, overlap = 0;
};

// Far beyond nine lines of numbers.
constexpr qint64 kMaxWorldFileBytes = 64 << 10;

// Lines 1 to 6 numbers (with a decimal comma too), then either nothing or
// lines 7 to 9 as integers.  Lines end at a line feed or a carriage return
// and blank ones are skipped, as GDAL reads world files; any other line
// would be read as another value.
bool parseWorldFile(const QByteArray& text, WorldLines& w) {
  QList<QByteArray> lines;
  for (const QByteArray& line : QByteArray(text).replace('\r', '\n').split('\n'))
    if (!line.trimmed().isEmpty()) lines << line.trimmed();
  if (lines.size() != 6 && lines.size() != 9) return false;
  for (int i = 0; i < 6; ++i)
    if (!wq::parseWholeNumber(lines[i], w.values[i], true)) return false;
  w.hasSize = lines.size() == 9;
  return !w.hasSize ||
         (wq::parseWholeInt(lines[6], w.px) && wq::parseWholeInt(lines[7], w.py) && wq::parseWholeInt(lines[8], w.overlap));
}

// GDAL takes a world file whose pixels have no width or no height as
// damaged and looks on (dx or the rotation of line 3, dy or that of line 2).
bool placesPixels(const WorldLines& w) {
  return (w.values[0] != 0.0 || w.values[2] != 0.0) && (w.values[3] != 0.0 || w.values[1] != 0.0);
}

// The world files for the path, in the order they are tried: the path
// itself when it is one.  Else the folder's world files of the base name
// in the overlays' form (base + "." + three characters ending in "w") of
// the picture's format as GDAL looks for it (first and last letter of the
// extension and "w"), then of the overlays' own suffix; then GDAL's other
// forms for the picture, named after its whole name up to the last dot
// ("a.b.pngw", "a.b.wld"); then the rest of the overlays' form in name
// order.  Case is ignored.
QStringList worldFileCandidates(const QStringList& entries, const QString& base, const QFileInfo& given) {
  if (isWorldFileName(given.fileName())) return {given.fileName()};
  QStringList own;
  for (const QString& e : entries)
    if (isWorldFileOf(e, base)) own << e;
  const QString ext = given.suffix().toLower();
  QStringList preferred;
  if (ext.size() >= 2) preferred << ext.left(1) + ext.right(1) + QLatin1Char('w');
  preferred << worldFileSuffix(ext);
  QStringList ordered;
  for (const QString& suffix : preferred)
    for (const QString& e : own)
      if (!suffix.isEmpty() && QFileInfo(e).suffix().compare(suffix, Qt::CaseInsensitive) == 0 && !ordered.contains(e))
        ordered << e;
  for (const QString& suffix : gdalWorldFileSuffixes(ext)) {
    const QString e = firstEntry(entries, {given.completeBaseName() + QLatin1Char('.') + suffix});
    if (!e.isEmpty() && !ordered.contains(e)) ordered << e;
  }
  for (const QString& e : own)
    if (!ordered.contains(e)) ordered << e;
  return ordered;
}

// Big-endian and little-endian words of a header.
quint32 bigEndian(const QByteArray& b, int at, int bytes) {
  quint32 v = 0;
  for (int i = 0; i < bytes; ++i) v = (v << 8) | quint8(b[at + i]);
  return v;
}
quint32 littleEndian(const QByteArray& b, int at, int bytes) {
  quint32 v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | quint8(b[at + i]);
  return v;
}

// A JPEG's frame and first scan as its header gives them.
struct JpegLayout {
  struct Component {
    int h = 1, v = 1;  // sampling factors
  };
  int frameMarker = 0;  // 0: no frame before the first scan within the head
  long long width = 0, height = 0;
  std::vector<Component> components;
  int hmax = 1, vmax = 1;
  int firstScanComponents = 0;  // 0: the first scan's header lies beyond the head
};

JpegLayout jpegLayout(const QByteArray& head) {
  JpegLayout j;
  int at = 2;
  while (at + 4 <= head.size()) {
    if (quint8(head[at]) != 0xFF) break;
    const int marker = quint8(head[at + 1]);
    if (marker == 0xFF) {  // fill byte
      ++at;
      continue;
    }
    // Markers without a length have no place before the first scan.
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD9)) break;
    const int length = int(bigEndian(head, at + 2, 2));
    if (length < 2) break;
    const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (frame && j.frameMarker == 0) {
      const int n = at + 10 <= head.size() ? quint8(head[at + 9]) : 0;
      if (n < 1 || at + 10 + 3 * n > head.size()) break;
      j.frameMarker = marker;
      j.height = bigEndian(head, at + 5, 2);
      j.width = bigEndian(head, at + 7, 2);
      for (int c = 0; c < n; ++c) {
        const int f = quint8(head[at + 11 + 3 * c]);
        j.components.push_back({std::max(f >> 4, 1), std::max(f & 15, 1)});
        j.hmax = std::max(j.hmax, j.components.back().h);
        j.vmax = std::max(j.vmax, j.components.back().v);
      }
    }
    if (marker == 0xDA) {
      if (at + 5 <= head.size()) j.firstScanComponents = quint8(head[at + 4]);
      break;
    }
    at += 2 + length;
  }
  return j;
}

long long ceilDiv(long long a, long long b) { return (a + b - 1) / b; }
long long roundUp(long long a, long long b) { return ceilDiv(a, b) * b; }

// The fewest bytes a JPEG file can fill its picture with: its Huffman-coded
// sequential scans give every 8 x 8 block of a component at least one
// bit, and the first scan may hold a single component, the one with the
// fewest blocks.  0 where no such bound holds (progressive scans, whose
// runs of empty blocks take a few bits for thousands of blocks, and
// arithmetic coding).
long long leastJpegBytes(const JpegLayout& j) {
  const int m = j.frameMarker;
  if (m != 0xC0 && m != 0xC1 && m != 0xC3) return 0;
  long long fewest = -1;
  for (const JpegLayout::Component& c : j.components) {
    const long long cw = ceilDiv(j.width * c.h, j.hmax), ch = ceilDiv(j.height * c.v, j.vmax);
    const long long blocks = ceilDiv(cw, 8) * ceilDiv(ch, 8);
    if (fewest < 0 || blocks < fewest) fewest = blocks;
  }
  return std::max(fewest, 0LL) / 8;
}

// libjpeg's fixed tables and pools (Huffman, quantisation, range limits,
// colour conversion), and the reader's own state.
constexpr long long kJpegTableBytes = 256 << 10;

// The memory the JPEG decoder takes beside the picture.  A progressive
// JPEG, or one whose first scan holds fewer components than its frame,
// is decoded from coefficients kept for the whole picture: 64 of two
// bytes for each 8 x 8 block of each component at its sampling, the
// blocks padded to whole sampling units.  Every JPEG takes a few rows
// besides (a component's row group with its context rows, the upsampled
// rows, the output row).  Where the head does not reach the first scan,
// the coefficients are counted; where it does not reach the frame, a
// picture of that size at the most the decoder can take is: four
// components at full sampling, kept whole.
long long jpegDecoderBytes(JpegLayout j, const QSize& size) {
  if (j.frameMarker == 0 || j.width <= 0 || j.height <= 0) {
    j.width = size.width();
    j.height = size.height();
    j.components.assign(4, JpegLayout::Component());
    j.hmax = j.vmax = 1;
    j.firstScanComponents = 0;
  }
  const int m = j.frameMarker;
  const bool progressive = m == 0xC2 || m == 0xC6 || m == 0xCA || m == 0xCE;
  const int n = int(j.components.size());
  const bool whole = progressive || j.firstScanComponents == 0 || j.firstScanComponents < n;
  long long coefficients = 0, rows = 0;
  for (const JpegLayout::Component& c : j.components) {
    const long long wb = roundUp(ceilDiv(j.width * c.h, 8LL * j.hmax), c.h);
    const long long hb = roundUp(ceilDiv(j.height * c.v, 8LL * j.vmax), c.v);
    coefficients += wb * hb * 64 * 2;
    rows += wb * 8 * (8LL * c.v + 2 * c.v);
  }
  const long long out = roundUp(j.width, j.hmax);
  rows += out * j.vmax * n * 2 + out * 4;
  return (whole ? coefficients : 0) + rows + kJpegTableBytes;
}

// A GIF's logical screen and first frame, as far as the head reaches.
struct GifLayout {
  QSize screen;
  QSize frame;  // invalid when the head does not reach the first frame
  bool interlaced = false;  // the first frame's rows
  bool cut = false;  // a GIF whose screen descriptor the file cuts short
};

GifLayout gifLayout(const QByteArray& head) {
  GifLayout g;
  if (!(head.startsWith("GIF87a") || head.startsWith("GIF89a"))) return g;
  if (head.size() < 13) {
    g.cut = true;
    return g;
  }
  g.screen = QSize(int(littleEndian(head, 6, 2)), int(littleEndian(head, 8, 2)));
  const int flags = quint8(head[10]);
  int at = 13 + ((flags & 0x80) ? 3 << ((flags & 7) + 1) : 0);
  while (at < head.size()) {
    const int c = quint8(head[at]);
    if (c == 0x2C) {
      if (at + 10 > head.size()) break;
      g.frame = QSize(int(littleEndian(head, at + 5, 2)), int(littleEndian(head, at + 7, 2)));
      g.interlaced = (quint8(head[at + 9]) & 0x40) != 0;
      break;
    }
    if (c != 0x21 || at + 2 > head.size()) break;
    at += 2;  // an extension's label; its blocks follow
    while (at < head.size() && head[at] != 0) at += 1 + quint8(head[at]);
    ++at;
  }
  return g;
}

// A BMP's width and height (rows; a negative height in the header stores
// them top-down), and whether Qt's reader reads the header's form: OS/2's
// header of 12 bytes and Windows' of 40, 108 and 124.  The others, of 16
// bytes and more, hold the same first fields; Qt's reader refuses them
// (OS/2's shortened ones of 16 to 39 bytes, Adobe's of 52 and 56) or
// reads their colour tables amiss (OS/2's of 64), GDAL's reads them.
// Invalid size where the header tells none, with why when it is of no
// form.
struct BmpLayout {
  QSize size;
  bool qtForm = true;
  QString why;
};

BmpLayout bmpLayout(const QByteArray& head) {
  BmpLayout b;
  if (!head.startsWith("BM") || head.size() < 26) return b;
  const quint32 header = littleEndian(head, 14, 4);
  if (header == 12) {
    b.size = QSize(int(littleEndian(head, 18, 2)), int(littleEndian(head, 20, 2)));
    return b;
  }
  if (header < 16) {
    b.why = QStringLiteral("its BMP header of %1 bytes is of no form a reader takes (12, or 16 and more)").arg(header);
    return b;
  }
  b.qtForm = header == 40 || header == 108 || header == 124;
  const long long w = qint32(littleEndian(head, 18, 4)), h = qint32(littleEndian(head, 22, 4));
  b.size = QSize(int(std::min(std::llabs(w), 0x7FFFFFFFLL)), int(std::min(std::llabs(h), 0x7FFFFFFFLL)));
  return b;
}

// The fewest bytes of a file that can fill a picture of its format's
// header: PNG samples that deflate packs at most 1032 to 1; the rows of an
// uncompressed BMP; JPEG as above.  0 for other formats and where the
// header tells no bound (run-length BMPs may skip rows; a GIF's screen is
// the background wherever its frames do not cover it).
long long leastPictureBytes(const QByteArray& head) {
  if (head.startsWith("\x89PNG\r\n\x1a\n") && head.size() >= 33 && head.mid(12, 4) == "IHDR") {
    const long long w = bigEndian(head, 16, 4), h = bigEndian(head, 20, 4);
    const int depth = quint8(head[24]), colour = quint8(head[25]);
    const int channels = colour == 2 ? 3 : colour == 4 ? 2 : colour == 6 ? 4 : 1;
    if (w > (1LL << 31) || h > (1LL << 31)) return 0;
    // The samples alone (interlaced rows differ in their filter bytes).
    const double raw = double(w) * double(h) * channels * depth / 8.0;
    return raw / 1032.0 < 9e18 ? (long long)(raw / 1032.0) : 0;
  }
  if (head.startsWith("\xFF\xD8")) return leastJpegBytes(jpegLayout(head));
  if (head.startsWith("BM") && head.size() >= 34 && littleEndian(head, 14, 4) >= 40) {
    const long long w = qint32(littleEndian(head, 18, 4)), h = qint32(littleEndian(head, 22, 4));
    const int bits = int(littleEndian(head, 28, 2));
    const quint32 compression = littleEndian(head, 30, 4);
    if (compression != 0 && compression != 3 && compression != 6) return 0;
    if (w <= 0 || bits <= 0 || bits > 64) return 0;
    // In floating point: 2^31 rows of 2^34 bytes pass the 64-bit range.
    const double rows = double((w * bits + 31) / 32) * 4.0 * double(std::llabs(h));
    return rows < 9e18 ? (long long)rows : 0;
  }
  return 0;
}

// Qt's GIF reader takes pictures below 2^28 pixels, its BMP reader up to
// 2^28; GDAL's readers of the two formats read larger ones.
constexpr long long kQtReaderPixels = 1LL << 28;

// Beyond 2^56 pixels a picture's bytes (at least 2^58) are counted as
// this, which no budget reaches and to which the decoder's bytes add
// within the 64-bit range; the picture's true count may not fit it.
constexpr long long kBeyondPixels = 1LL << 56;
constexpr long long kBeyondBytes = std::numeric_limits<long long>::max() / 4;

// The bytes a picture of this size and format takes once shown: at least
// four a pixel (pictures are shown as 32-bit), more for formats of wider
// pixels.
long long shownBytes(const QSize& size, QImage::Format format) {
  const int depth = format == QImage::Format_Invalid ? 64 : QImage::toPixelFormat(format).bitsPerPixel();
  const long long pixels = (long long)size.width() * size.height();
  if (pixels > kBeyondPixels) return kBeyondBytes;
  return pixels * std::max(4, (depth + 7) / 8);
}

void registerGdalDrivers() {
  static std::once_flag once;
  std::call_once(once, [] { GDALAllRegister(); });
}

// A GDAL configuration option set for this thread alone while the object
// lives, then put back as it was.
class ThreadOption {
 public:
  ThreadOption(const char* key, const QByteArray& value) : m_key(key) {
    const char* old = CPLGetThreadLocalConfigOption(key, nullptr);
    m_had = old != nullptr;
    if (old) m_old = old;
    CPLSetThreadLocalConfigOption(key, value.constData());
  }
  ~ThreadOption() { CPLSetThreadLocalConfigOption(m_key, m_had ? m_old.c_str() : nullptr); }
  ThreadOption(const ThreadOption&) = delete;
  ThreadOption& operator=(const ThreadOption&) = delete;

 private:
  const char* m_key;
  bool m_had = false;
  std::string m_old;
};

// A GIF or BMP picture read through GDAL's reader of its format, strip by
// strip into the picture.  While it is open GDAL keeps the work file it
// makes for an interlaced GIF in a folder of its own (not in the working
// folder, where it would put it), and keeps its messages: the refusal
// names them.
class GdalPicture {
 public:
  // Rows read at a time; the block cache is emptied after each strip.
  static constexpr int kStripRows = 64;

  GdalPicture() : m_workFolder("CPL_TMPDIR", QFile::encodeName(m_scratch.path())) {
    CPLPushErrorHandler(CPLQuietErrorHandler);
  }
  ~GdalPicture() {
    if (m_data) GDALClose(m_data);
    CPLPopErrorHandler();
  }
  GdalPicture(const GdalPicture&) = delete;
  GdalPicture& operator=(const GdalPicture&) = delete;

  bool open(const QString& file, bool gif, QString& why) {
    const QString path = QFileInfo(file).absoluteFilePath();
    // GDAL takes such names for its virtual file systems, not for a file.
    if (path.startsWith(QLatin1String("/vsi"))) {
      why = QStringLiteral("GDAL would not take its path for a file");
      return false;
    }
    if (!m_scratch.isValid()) {
      why = QStringLiteral("no folder for GDAL's work file");
      return false;
    }
    registerGdalDrivers();
    // GDAL's "GIF" reader takes every frame of the file into memory (a
    // file of a few frames of runs holds gigabytes); its "BIGGIF" reader
    // reads the first frame's rows as they come.
    const char* const gifDrivers[] = {"BIGGIF", nullptr};
    const char* const bmpDrivers[] = {"BMP", nullptr};
    CPLErrorReset();
    m_data = GDALOpenEx(QFile::encodeName(path).constData(), GDAL_OF_RASTER | GDAL_OF_READONLY,
                        gif ? gifDrivers : bmpDrivers, nullptr, nullptr);
    if (!m_data) {
      why = gdalReason(QStringLiteral("GDAL's %1 reader cannot open it").arg(gif ? "GIF" : "BMP"));
      return false;
    }
    const int bands = GDALGetRasterCount(m_data);
    GDALRasterBandH first = bands > 0 ? GDALGetRasterBand(m_data, 1) : nullptr;
    GDALColorTableH table = bands == 1 && first ? GDALGetRasterColorTable(first) : nullptr;
    if (table && GDALGetColorEntryCount(table) > 256) {
      why = QStringLiteral("a colour table of %1 entries").arg(GDALGetColorEntryCount(table));
      return false;
    }
    for (int b = 1; b <= bands; ++b)
      if (GDALGetRasterDataType(GDALGetRasterBand(m_data, b)) != GDT_Byte) {
        why = QStringLiteral("band %1 holds other than 8-bit samples").arg(b);
        return false;
      }
    if (bands == 1 && table) {
      m_format = QImage::Format_Indexed8;
      int hasTransparent = 0;
      const double transparent = GDALGetRasterNoDataValue(first, &hasTransparent);
      // Indices beyond the table show black, as GIF readers show them.
      m_colours = QVector<QRgb>(256, qRgb(0, 0, 0));
      for (int i = 0; i < GDALGetColorEntryCount(table); ++i) {
        GDALColorEntry e;
        GDALGetColorEntryAsRGB(table, i, &e);
        m_colours[i] = qRgba(e.c1, e.c2, e.c3, hasTransparent && transparent == i ? 0 : 255);
      }
    } else if (bands == 1) {
      m_format = QImage::Format_Grayscale8;
    } else if (bands == 3 || bands == 4) {
      m_format = bands == 4 ? QImage::Format_ARGB32 : QImage::Format_RGB32;
    } else {
      why = QStringLiteral("%1 bands, neither grey, nor indexed, nor colour").arg(bands);
      return false;
    }
    m_bands = bands;
    m_size = QSize(GDALGetRasterXSize(m_data), GDALGetRasterYSize(m_data));
    return true;
  }

  QSize size() const { return m_size; }
  QImage::Format format() const { return m_format; }
  // The strip and the blocks of it the cache holds.
  long long stripBytes() const { return 2LL * m_size.width() * m_bands * kStripRows; }

  QImage read(QString& why) {
    const int w = m_size.width(), h = m_size.height();
    QImage out(w, h, m_format);
    if (out.isNull()) {
      why = QStringLiteral("out of memory for %1 x %2 pixels").arg(w).arg(h);
      return QImage();
    }
    if (m_format == QImage::Format_Indexed8) out.setColorTable(m_colours);
    std::vector<unsigned char> strip(std::size_t(w) * m_bands * kStripRows);
    for (int y = 0; y < h; y += kStripRows) {
      const int n = std::min(kStripRows, h - y);
      CPLErrorReset();
      if (GDALDatasetRasterIO(m_data, GF_Read, 0, y, w, n, strip.data(), w, n, GDT_Byte, m_bands, nullptr, m_bands,
                              GSpacing(w) * m_bands, 1) != CE_None) {
        why = gdalReason(QStringLiteral("GDAL cannot read its rows from %1").arg(y));
        return QImage();
      }
      GDALFlushCache(m_data);
      for (int i = 0; i < n; ++i) {
        const unsigned char* in = strip.data() + std::size_t(i) * w * m_bands;
        uchar* row = out.scanLine(y + i);
        if (m_bands == 1) {
          std::memcpy(row, in, std::size_t(w));
          continue;
        }
        QRgb* px = reinterpret_cast<QRgb*>(row);
        for (int x = 0; x < w; ++x, in += m_bands) px[x] = qRgba(in[0], in[1], in[2], m_bands == 4 ? in[3] : 255);
      }
    }
    return out;
  }

 private:
  static QString gdalReason(const QString& what) {
    const QString said = QString::fromUtf8(CPLGetLastErrorMsg()).trimmed();
    return said.isEmpty() ? what : what + QStringLiteral(" (") + said + QLatin1Char(')');
  }

  QTemporaryDir m_scratch;
  ThreadOption m_workFolder;
  GDALDatasetH m_data = nullptr;
  int m_bands = 0;
  QSize m_size;
  QImage::Format m_format = QImage::Format_Invalid;
  QVector<QRgb> m_colours;
};

// The size and format a picture's header gives, what its reading takes and
// what its file must hold; invalid size when it gives none.
struct PictureHeader {
  QSize size;
  QImage::Format format = QImage::Format_Invalid;
  long long fileBytes = 0;
  long long leastBytes = 0;  // the fewest the file must hold to fill the picture
  // A GIF's screen: Qt's reader makes a picture of it, whatever size it
  // tells (it tells a frame's where the screen is large).
  QSize screen;
  // What the reading takes beside the picture: the decoder's buffers.
  long long decoderBytes = 0;
  // Why the header gives no size, when it gives none.
  QString why;
};

// The image reader on the opened file: of the format its content shows,
// else of the one its suffix names, as the reader of a path finds it.
bool startReader(QImageReader& reader, const QString& file) {
  if (reader.canRead()) return true;
  reader.setFormat(QFileInfo(file).suffix().toLatin1());
  return reader.canRead();
}

// A picture file opened once: its header is read and judged, and the
// picture then read through the same reader from the same open file.
// GIF and BMP pictures beyond Qt's readers are read through GDAL's.
class PictureFile {
 public:
  explicit PictureFile(const QString& file) : m_path(file) {
    if (wq::openRegularFile(m_file, file, std::numeric_limits<qint64>::max()) != wq::FileRead::Ok) {
      m_header.why = QStringLiteral("it cannot be opened");
      return;
    }
    PictureHeader& h = m_header;
    h.fileBytes = m_file.size();
    const QByteArray head = m_file.peek(1 << 20);
    // The head, and the file's buffer that holds it until the reader takes it.
    h.decoderBytes = 2LL * head.size();
    h.leastBytes = leastPictureBytes(head);
    const GifLayout gif = gifLayout(head);
    const BmpLayout bmp = bmpLayout(head);
    if (gif.cut) {
      h.why = QStringLiteral("it ends within its GIF header (%1 of its 13 bytes)").arg(head.size());
      return;
    }
    if (!bmp.why.isEmpty()) {
      h.why = bmp.why;
      return;
    }
    if (gif.screen.isValid()) {
      h.screen = gif.screen;
      const QSize frame = gif.frame.isValid() ? gif.frame : gif.screen;
      const long long pixels = (long long)std::max(frame.width(), h.screen.width()) *
                               std::max(frame.height(), h.screen.height());
      // Qt's reader puts the rows of an interlaced frame of 3 or 4 rows in
      // other places than the interlacing gives them.
      const bool rowsAmiss = gif.interlaced && (frame.height() == 3 || frame.height() == 4);
      if (pixels >= kQtReaderPixels || rowsAmiss) {
        openThroughGdal(true);
        return;
      }
      h.decoderBytes += 64 << 10;  // the code tables
    } else if (bmp.size.isValid() &&
               ((long long)bmp.size.width() * bmp.size.height() > kQtReaderPixels || !bmp.qtForm)) {
      openThroughGdal(false);
      return;
    }
    m_reader.reset(new QImageReader(&m_file));
    QSize size = startReader(*m_reader, file) ? m_reader->size() : QSize();
    // Qt's reader tells the header's height of a BMP of rows stored
    // top-down as it stands: negative.
    if (bmp.size.isValid() && size.height() < 0) size.setHeight(-size.height());
    if (size.isValid() && !size.isEmpty()) h.size = size;
    else h.why = decoderRefusal(head, m_reader->errorString());
    h.format = m_reader->imageFormat();
    // Qt's GIF reader tells no format before it reads: it makes 32-bit
    // pictures.
    if (gif.screen.isValid() && h.format == QImage::Format_Invalid) h.format = QImage::Format_ARGB32;
    if (!h.size.isValid()) return;
    const int w = h.size.width(), rows = h.size.height();
    if (head.startsWith("\xFF\xD8")) h.decoderBytes += jpegDecoderBytes(jpegLayout(head), h.size);
    // libpng's two rows (at most eight bytes a pixel), the reader's row
    // pointers and the inflater's window.
    else if (head.startsWith("\x89PNG")) h.decoderBytes += 2 * (8LL * w + 64) + 8LL * rows + (64 << 10);
    // A row or two of the decoder.
    else h.decoderBytes += 8LL * w;
  }

  const PictureHeader& header() const { return m_header; }

  QImage read(QString& why) {
    QImage picture;
    if (m_gdal) return m_gdal->read(why);
    if (!m_reader->read(&picture)) {
      why = QStringLiteral("it cannot be read as a picture (%1)").arg(m_reader->errorString());
      return QImage();
    }
    return picture;
  }

 private:
  // GDAL's pictures of palette indices take one byte a pixel of the four
  // counted: the rest holds what GDAL keeps beside them (a run-length
  // BMP unpacked whole with its packed bytes, an interlaced GIF's work
  // file's blocks in the cache, each at most a byte a pixel).
  void openThroughGdal(bool gif) {
    m_file.close();
    // GDAL's picture is its reader's: a GIF's first frame, not its screen.
    m_header.screen = QSize();
    m_gdal.reset(new GdalPicture);
    if (!m_gdal->open(m_path, gif, m_header.why)) return;
    m_header.size = m_gdal->size();
    m_header.format = m_gdal->format();
    m_header.decoderBytes += m_gdal->stripBytes() + (64 << 10);
  }

  QString m_path;
  QFile m_file;
  std::unique_ptr<QImageReader> m_reader;
  std::unique_ptr<GdalPicture> m_gdal;
  PictureHeader m_header;
};

// The picture's size from its header: SGI and Imagine files by their
// extension, others through the image reader; invalid when unreadable.
// Nothing is decoded: a picture whose header tells no size has none.
QSize pictureSize(const QString& file) {
  const QString suffix = QFileInfo(file).suffix().toLower();
  if (suffix == QLatin1String("rgb")) {
    SgiReader* r = sgi_open(wq::toAscii(file).constData());
    const QSize size = r ? QSize(sgi_xsize(r), sgi_ysize(r)) : QSize();
    sgi_close(r);
    return size;
  }
  if (suffix == QLatin1String("img")) {
    GeoRaster raster;
    return raster.open(file) ? QSize(raster.width(), raster.height()) : QSize();
  }
  return PictureFile(file).header().size;
}

QString sizeText(int w, int h) { return QStringLiteral("%1 x %2 pixels").arg(w).arg(h); }

// Why a picture of this many bytes is not held, or empty when it fits.
QString overBudget(int w, int h, long long bytes, long long budget) {
  if (bytes <= budget) return QString();
  const QString takes = bytes >= kBeyondBytes ? QStringLiteral("more than %1").arg(4 * kBeyondPixels)
                                              : QString::number(bytes);
  return QStringLiteral("a picture of %1 takes %2 bytes, more than the %3 bytes of memory it may take")
      .arg(sizeText(w, h), takes)
      .arg(std::max(budget, 0LL));
}

// An SGI picture, rows bottom-up (its stored order), decoded row by row
// into the picture: one or two channels are grey (and alpha), three or four
// colour.
QImage sgiPicture(const QString& file, long long budget, QString& why) {
  std::string refused;
  SgiReader* r = sgi_open(wq::toAscii(file).constData(), &refused);
  if (!r) {
    why = QStringLiteral("not an SGI image that can be read: %1").arg(QString::fromStdString(refused));
    return QImage();
  }
  const int w = sgi_xsize(r), h = sgi_ysize(r), zs = sgi_zsize(r);
  QImage out;
  // Rows first: a file that cannot fill its picture is refused as such,
  // whatever the memory.
  if (sgi_check_rows(r, 0, h) != 0) why = QStringLiteral("its rows cannot fill its %1").arg(sizeText(w, h));
  // The picture, and beside it the reader's run-length tables with the
  // check's record of the stored rows it has decoded, and its rows.
  const long long decoder = 64LL * h * zs + 2LL * w * zs + 2LL * w + 128;
  if (why.isEmpty()) why = overBudget(w, h, 4LL * w * h + decoder, budget);
  if (why.isEmpty()) {
    out = QImage(w, h, QImage::Format_ARGB32);
    if (out.isNull()) why = QStringLiteral("out of memory for %1").arg(sizeText(w, h));
  }
  std::vector<unsigned char> rows(why.isEmpty() ? std::size_t(w) * zs : 0);
  for (int i = 0; i < h && why.isEmpty(); ++i) {
    for (int z = 0; z < zs && why.isEmpty(); ++z)
      if (sgi_read_row(r, rows.data() + std::size_t(z) * w, i, z) != 0)
        why = QStringLiteral("row %1 of channel %2 cannot be read").arg(i).arg(z);
    QRgb* row = reinterpret_cast<QRgb*>(out.scanLine(i));
    const unsigned char* in[4] = {rows.data(), rows.data() + std::size_t(std::min(1, zs - 1)) * w,
                                  rows.data() + std::size_t(std::min(2, zs - 1)) * w,
                                  rows.data() + std::size_t(zs - 1) * w};
    for (int j = 0; j < w && why.isEmpty(); ++j) {
      const int red = in[0][j], green = zs >= 3 ? in[1][j] : red, blue = zs >= 3 ? in[2][j] : red;
      const int alpha = zs == 4 ? in[3][j] : zs == 2 ? in[1][j] : 255;
      row[j] = qRgba(red, green, blue, alpha);
    }
  }
  sgi_close(r);
  return why.isEmpty() ? out : QImage();
}

// A picture the image reader reads (or GDAL's, for GIF and BMP pictures
// beyond it), in its natural row order.  Its header's size is judged
// first: against the budget, with the decoder's buffers beside the picture
// at the bytes it takes shown, and against the fewest bytes that fill it.
QImage readerPicture(const QString& file, long long budget, QString& why) {
  PictureFile opened(file);
  const PictureHeader& header = opened.header();
  if (!header.size.isValid()) {
    why = header.why.isEmpty() ? QStringLiteral("its header tells no picture size") : header.why;
    return QImage();
  }
  const int w = std::max(header.size.width(), header.screen.width());
  const int h = std::max(header.size.height(), header.screen.height());
  why = overBudget(w, h, shownBytes(QSize(w, h), header.format) + header.decoderBytes, budget);
  if (why.isEmpty() && header.leastBytes > header.fileBytes)
    why = QStringLiteral("its %1 bytes cannot fill a picture of %2 (at least %3 bytes)")
              .arg(header.fileBytes)
              .arg(sizeText(w, h))
              .arg(header.leastBytes);
  if (!why.isEmpty()) return QImage();
  QImage picture = opened.read(why);
  if (!why.isEmpty()) return QImage();
  // The file may have changed since its header was judged.
  if (picture.size() != header.size && picture.size() != QSize(w, h)) {
    why = QStringLiteral("it gave a picture of %1, not the %2 its header tells")
              .arg(sizeText(picture.width(), picture.height()), sizeText(w, h));
    return QImage();
  }
  return picture;
}

// Saves through a temporary file beside the target.
bool saveImage(const QImage& image, const QString& path, const char* format) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  return buffer.open(QIODevice::WriteOnly) && QImageWriter(&buffer, format).write(image) &&
         wq::xml::writeFileAtomically(path, bytes);
}

bool sameFile(const QString& a, const QString& b) {
  const QFileInfo fa(a), fb(b);
  return fa.exists() && fb.exists() && fa.canonicalFilePath() == fb.canonicalFilePath();
}

bool writeSgi(const QImage& picture, const QString& path) {
  const bool alpha = picture.hasAlphaChannel();
  const QImage in = picture.convertToFormat(alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
  const int w = in.width(), h = in.height(), zs = alpha ? 4 : 3;
  if (in.isNull() || w > 0xFFFF || h > 0xFFFF) return false;
  SgiImage sgi{kSgiMagicBigEndian, 1, 3, std::uint16_t(w), std::uint16_t(h), std::uint16_t(zs), nullptr};
  sgi.data = static_cast<unsigned char*>(std::malloc(std::size_t(w) * h * zs));
  if (!sgi.data) return false;
  unsigned char* o = sgi.data;
  // SGI rows run bottom to top.
  for (int r = 0; r < h; ++r) {
    const QRgb* row = reinterpret_cast<const QRgb*>(in.constScanLine(h - 1 - r));
    for (int x = 0; x < w; ++x) {
      *o++ = static_cast<unsigned char>(qRed(row[x]));
      *o++ = static_cast<unsigned char>(qGreen(row[x]));
      *o++ = static_cast<unsigned char>(qBlue(row[x]));
      if (alpha) *o++ = static_cast<unsigned char>(qAlpha(row[x]));
    }
  }
  const bool ok = sgi_write(wq::toAscii(path).constData(), &sgi) == 0;
  std::free(sgi.data);
  return ok;
}

}  // namespace

QString worldFileSuffix(const QString& ext) {
  static const char* const pairs[][2] = {{"jpg", "jpw"}, {"png", "pgw"}, {"bmp", "bpw"}, {"img", "igw"}, {"rgb", "rbw"}};
  for (const auto& p : pairs)
    if (ext == QLatin1String(p[0])) return QString::fromLatin1(p[1]);
  return QString();
}

BPW::BPW(const QString& path, int flagBits) {
  georeferenced = readWorldFile(path);
  flags.set(flagBits);
}

bool BPW::readWorldFile(const QString& path) {
  georeferenced = false;
  const QFileInfo info(path);
  if (!info.isFile()) return false;
  const QString folder = info.absolutePath();
  const QString base = info.fileName().section(QLatin1Char('.'), 0, 0);
  const QStringList entries = folderEntries(folder);

  // The first world file that places pixels; one that does not read whole
  // refuses the read, with the overlay and every file as they were.
  QFileInfo world;
  WorldLines lines;
  for (const QString& candidate : worldFileCandidates(entries, base, info)) {
    // A world file belongs to the picture its suffix names while the
    // folder holds that picture ("a.jgw" to "a.jpg", not to "a.png").
    const QStringList own = ownPictures(entries, QFileInfo(candidate).completeBaseName(), candidate);
    if (candidate != info.fileName() && !own.isEmpty() && !own.contains(info.fileName())) continue;
    const QFileInfo file(QDir(folder).filePath(candidate));
    QByteArray text;
    if (wq::readRegularFile(file.absoluteFilePath(), text, kMaxWorldFileBytes) != wq::FileRead::Ok ||
        !parseWorldFile(text, lines))
      return false;
    if (placesPixels(lines)) {
      world = file;
      break;
    }
  }

  if (world.filePath().isEmpty()) {
    if (info.suffix().compare(QLatin1String("img"), Qt::CaseInsensitive) != 0) return false;
    GeoRaster raster;
    if (!raster.open(path)) return false;
    const BPW own = raster.georeference();
    if (!own.isGeoreferenced()) return false;
    *this = own;
    name = info.baseName();
    worldFile = folder + QDir::separator() + name + QStringLiteral(".igw");
    return true;
  }

  // Read into a copy: a refused file changes neither the overlay nor any
  // file.
  BPW read(*this);
  read.worldFile = world.absoluteFilePath();
  read.name = world.completeBaseName();
  double* const members[6] = {&read.dx, &read.rx, &read.ry, &read.dy, &read.Longitude, &read.Latitude};
  for (int i = 0; i < 6; ++i) *members[i] = lines.values[i];
  read.px = lines.px;
  read.py = lines.py;
  read.overlap = lines.overlap;

  // The picture: the path itself when it is one of the overlay's, else the
  // world file's own, else the first in name order.
  QStringList pictures = readerFormatNames(read.name);
  pictures << read.name + QStringLiteral(".img") << read.name + QStringLiteral(".rgb");
  const QStringList own = ownPictures(entries, read.name, world.fileName());
  QString picture = firstEntry({info.fileName()}, pictures);
  if (picture.isEmpty() && !own.isEmpty()) picture = own.first();
  if (picture.isEmpty()) picture = firstEntry(entries, pictures);
  if (!picture.isEmpty()) read.fileName = QDir(folder).filePath(picture);
  // The picture's own size wins over the world file's; without either the
  // overlay has no size.
  const QSize size = picture.isEmpty() ? QSize() : pictureSize(read.fileName);
  const bool complete = !lines.hasSize || read.px <= 0 || read.py <= 0;
  if (complete && !size.isValid()) return false;
  if (size.isValid()) {
    read.px = size.width();
    read.py = size.height();
    if (complete) read.overlap = 1;
  }
  *this = read;
  georeferenced = true;
  // Completes a six-line world file of the overlays' form with the size of
  // its own picture; the read stands whether or not the folder can be
  // written.  GDAL's other forms, and a world file taken for another
  // picture, stay as they are.
  if (complete && own.contains(picture)) writeWorldFile(worldFile);
  return true;
}

bool BPW::probeSize() {
  const QString folder = QFileInfo(worldFile).absolutePath();
  const QStringList entries = folderEntries(folder);
  const QStringList own = ownPictures(entries, name, QFileInfo(worldFile).fileName());
  QString e = own.value(0);
  if (e.isEmpty()) e = firstEntry(entries, readerFormatNames(name));
  if (e.isEmpty()) e = firstEntry(entries, {name + QStringLiteral(".rgb")});
  if (e.isEmpty()) e = firstEntry(entries, {name + QStringLiteral(".img")});
  if (e.isEmpty()) return false;
  fileName = QDir(folder).filePath(e);
  const QSize size = pictureSize(fileName);
  if (!size.isValid()) {
    fileName.clear();
    return false;
  }
  px = size.width();
  py = size.height();
  overlap = 1;
  return true;
}

bool BPW::probeImage() {
  if (!probeSize()) return false;
  // Only the world file's own picture gives it its size.
  const QFileInfo world(worldFile);
  const QStringList own = ownPictures(folderEntries(world.absolutePath()), name, world.fileName());
  return !own.contains(QFileInfo(fileName).fileName()) || writeWorldFile(worldFile);
}

bool BPW::writeWorldFile(const QString& path, const QImage* picture) {
  worldFile = path;
  QString text;
  for (double v : {dx, rx, ry, dy, Longitude, Latitude}) text += QString::number(v, 'f', 32) + QLatin1Char('\n');
  for (int v : {px, py, overlap}) text += QString::number(v) + QLatin1Char('\n');
  const QFileInfo info(path);
  if (info.exists() && !info.isFile()) return false;
  if (!wq::xml::writeFileAtomically(path, text.toLatin1())) return false;
  if (!picture) return true;

  const QString suffix = info.suffix();
  static const char* const formats[][3] = {
      {"jpw", "jpg", "JPG"}, {"pgw", "png", "PNG"}, {"bpw", "bmp", "BMP"}, {"igw", "img", ""}, {"rbw", "rgb", ""}};
  const char* const* format = nullptr;
  for (const auto& f : formats)
    if (suffix == QLatin1String(f[0])) format = f;
  if (!format || !isPlainName(name)) return false;
  fileName = QDir(info.path()).filePath(name + QLatin1Char('.') + QLatin1String(format[1]));
  if (suffix == QLatin1String("igw")) {
    const int map[4] = {2, 1, 0, -1};
    const QImage bottomUp = picture->mirrored(false, true);
    GeoRaster raster;
    return raster.create(fileName, &bottomUp, map, this) && raster.close();
  }
  if (suffix == QLatin1String("rbw")) return writeSgi(*picture, fileName);
  return saveImage(*picture, fileName, format[2]);
}

QImage BPW::image() const { return image(tilingBudget()); }

QImage BPW::image(long long budget, QString* reason) const {
  QString why;
  QImage picture;
  // Read where the overlay's document puts it (this name hides the
  // member's, the name as given, to the end of the function).
  const QString fileName = picturePath(&why);
  // Files named on case-blind file systems ("UP.RGB") are of their kind.
  const QString suffix = QFileInfo(fileName).suffix().toLower();
  // The path comes from a file: a pipe or a device there would block the
  // reader or never end.
  if (!why.isEmpty()) {
  } else if (fileName.isEmpty()) {
    why = QStringLiteral("no picture named");
  } else if (const QFileInfo named(fileName); !named.exists()) {
    why = QString::fromLatin1(named.isSymLink() ? "a link to nothing" : "missing");
  } else if (!wq::isRegularFile(fileName)) {
    why = QStringLiteral("not a regular file");
  } else if (suffix == QLatin1String("rgb")) {
    // The picture takes the file's own size: px and py may be stale.
    picture = sgiPicture(fileName, budget, why);
  } else if (suffix == QLatin1String("img")) {
    GeoRaster raster;
    if (!raster.open(fileName)) {
      why = QStringLiteral("not a raster that can be read");
    } else {
      why = overBudget(raster.width(), raster.height(), 4LL * raster.width() * raster.height(), budget);
      // Bands 1, 2, 3 are red, green and blue; a single band is grey.
      const int colour[4] = {2, 1, 0, 3}, grey[4] = {0, 0, 0, -1};
      if (why.isEmpty()) picture = raster.toImage(raster.bandCount() == 1 ? grey : colour);
      if (why.isEmpty() && picture.isNull()) why = QStringLiteral("its bands cannot be read");
    }
  } else {
    // Turned in place: no second copy.
    picture = std::move(readerPicture(fileName, budget, why)).mirrored(false, true);
  }
  if (reason) *reason = why;
  return why.isEmpty() ? picture : QImage();
}

QDomElement BPW::writeKml(QDomDocument& doc, const QString& jpeg, bool* copied) const {
  // The copy never replaces the overlay's own picture.
  bool ok = false;
  if (!sameFile(jpeg, picturePath())) {
    const QByteArray bytes = jpegCopy();
    ok = !bytes.isEmpty() && wq::xml::writeFileAtomically(jpeg, bytes);
  }
  if (copied) *copied = ok;
  return kmlOverlay(doc, jpeg);
}

QByteArray BPW::jpegCopy(QString* reason) const { return jpegCopy(tilingBudget(), reason); }

QByteArray BPW::jpegCopy(long long budget, QString* reason) const {
  QImage picture = image(budget, reason);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  if (picture.isNull()) return QByteArray();
  // Turned back in place, into natural row order.
  picture = std::move(picture).mirrored(false, true);
  if (!buffer.open(QIODevice::WriteOnly) || !QImageWriter(&buffer, "JPG").write(picture)) {
    if (reason) *reason = QStringLiteral("its JPEG copy cannot be made");
    return QByteArray();
  }
  return bytes;
}

QDomElement BPW::kmlOverlay(QDomDocument& doc, const QString& href) const {
  QDomElement overlay = doc.createElement(QStringLiteral("GroundOverlay"));
  overlay.appendChild(createTextElement(doc, QStringLiteral("name"), name));
  overlay.appendChild(createTextElement(doc, QStringLiteral("drawOrder"), QStringLiteral("1000")));

  QDomElement icon = doc.createElement(QStringLiteral("Icon"));
  icon.appendChild(createTextElement(doc, QStringLiteral("href"), href));
  overlay.appendChild(icon);

  const GeoPoint nw = pixelToGeo(0, 0, -1, -1);
  const GeoPoint se = pixelToGeo(px - 1, py - 1, 1, 1);
  QDomElement box = doc.createElement(QStringLiteral("LatLonBox"));
  const std::pair<const char*, double> sides[] = {
      {"north", nw.Latitude}, {"south", se.Latitude}, {"east", se.Longitude}, {"west", nw.Longitude}};
  for (const auto& s : sides)
    box.appendChild(createTextElement(doc, QString::fromLatin1(s.first), QString::number(s.second, 'f', 12)));
  overlay.appendChild(box);
  return overlay;
}
