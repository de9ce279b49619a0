// Elevation grids: the header and the raw samples, the no-data fill and the
// file collector.
#include "scenery/ElevationGrid.h"

#include <QDir>
#include <QFile>
#include <QSet>
#include <QtEndian>

#include <algorithm>
#include <cctype>
#include <map>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>

#include <unistd.h>

#include "scenery/NumberText.h"
#include "spline/RegularFile.h"
#include "spline/ReplaceFiles.h"

namespace {

bool validSize(long long cols, long long rows) {
  return cols > 0 && rows > 0 && cols * rows <= ElevationGrid::kMaxSamples;
}

// A header's words as a grid takes them: every field, where the samples
// start and their byte order.
struct Header {
  ElevationGrid fields;
  int skipBytes = 0;
  bool bigEndian = true;
  // No NBITS and no PIXELTYPE: GDAL takes the sample size from the data
  // file's size (gdalBitsFromSize), so the header alone does not tell it.
  bool bitsFromSize = false;
  // With bitsFromSize, why the row byte counts do not fit 16-bit samples
  // (empty when they do): told only once the data file shows 16 bits, as
  // rows of bytes or floats are GDAL's for another sample size.
  QString rowsWhy;
};

// The bits per sample GDAL's EHdr driver takes when a header gives neither
// NBITS nor PIXELTYPE: whole bytes per sample of the data file's size over
// all samples of all bands (SKIPBYTES not taken off), 8 bits for none or
// 3 bytes.  Four bytes are floating point.
int gdalBitsFromSize(qint64 size, qint64 samples) {
  const qint64 bytes = samples > 0 ? size / samples : 0;
  return bytes > 0 && bytes != 3 ? int(std::min<qint64>(bytes, 1 << 20) * 8) : 8;
}

// A header value or line as a reason shows it: short, one line.
QString shown(const QByteArray& text) {
  constexpr int kShown = 40;
  const QByteArray one = text.simplified();
  return QString::fromLatin1(one.size() > kShown ? one.left(kShown) + "..." : one);
}

// GDAL's name of the sample type the EHdr driver reads for NBITS and
// PIXELTYPE (by its first letter: S signed, F floating point, any other
// unsigned); empty for sizes it does not read.
QString gdalSampleType(int bits, const QByteArray& pixelType) {
  const char kind = pixelType.isEmpty() ? 'U' : char(std::toupper(static_cast<unsigned char>(pixelType[0])));
  if (bits >= 1 && bits <= 8) return QStringLiteral("Byte");  // signed ones too
  if (bits == 16) return kind == 'S' ? QStringLiteral("Int16") : QStringLiteral("UInt16");
  if (bits == 32) return kind == 'F' ? QStringLiteral("Float32") : kind == 'S' ? QStringLiteral("Int32") : QStringLiteral("UInt32");
  if (bits == 64 && kind == 'F') return QStringLiteral("Float64");
  return QString();
}

// Reads a header line by line, each a key and one value, as GDAL's EHdr
// driver reads them: keys in any case, numbers in the C locale with a point
// or a comma.  The reason, empty when it reads: a line of another shape, a
// key read twice or unknown, a value not read whole, or a header that
// leaves the samples' kind or place open (such a grid would read as other
// heights or at another place).
QString parseHeader(const QByteArray& text, Header& out) {
  ElevationGrid& h = out.fields;
  h.NODATA = std::numeric_limits<int>::min();  // none: no sample is at or below it
  h.NBITS = 0;
  QSet<QByteArray> seen;
  std::map<QByteArray, double> place;  // ULXMAP, XLLCORNER, ... as given
  QByteArray xdim, ydim, pixelType;
  int lineNumber = 0;
  for (const QByteArray& line : text.split('\n')) {
    ++lineNumber;
    const QByteArray words = line.simplified();
    if (words.isEmpty()) continue;
    const QList<QByteArray> kv = words.split(' ');
    if (kv.size() != 2) return QStringLiteral("line %1 is not a key and one value: %2").arg(lineNumber).arg(shown(words));
    QByteArray key = kv[0].toUpper();
    const QByteArray& value = kv[1];
    // The line as given, then why it is refused: built only on refusal.
    const auto refused = [&](const char* why) {
      return shown(kv[0]) + QLatin1Char(' ') + shown(value) + QStringLiteral(": ") + QLatin1String(why);
    };
    if (key == "NODATA_VALUE") key = "NODATA";
    if (seen.contains(key)) return QStringLiteral("%1 is given twice").arg(shown(key));
    seen.insert(key);
    const std::pair<const char*, int ElevationGrid::*> integers[] = {
        {"NROWS", &ElevationGrid::NROWS},   {"NCOLS", &ElevationGrid::NCOLS},
        {"NBANDS", &ElevationGrid::NBANDS}, {"NBITS", &ElevationGrid::NBITS},
        {"BANDROWBYTES", &ElevationGrid::BANDROWBYTES}, {"TOTALROWBYTES", &ElevationGrid::TOTALROWBYTES},
        {"BANDGAPBYTES", &ElevationGrid::BANDGAPBYTES}};
    const auto integer = std::find_if(std::begin(integers), std::end(integers),
                                      [&](const auto& f) { return key == f.first; });
    const char* const notInteger = "not an integer of the int range";
    const char* const notNumber = "not a finite decimal number";
    double number = 0.0;
    if (integer != std::end(integers)) {
      if (!wq::parseWholeInt(value, h.*(integer->second))) return refused(notInteger);
    } else if (key == "SKIPBYTES") {
      if (!wq::parseWholeInt(value, out.skipBytes)) return refused(notInteger);
      if (out.skipBytes < 0) return refused("negative");
    } else if (key == "BYTEORDER") {
      // GDAL takes the first letter: I or L little-endian, any other
      // big-endian.  This grid's older writer wrote 0 for little-endian.
      const QByteArray order = value.toUpper();
      if (order == "0" || order.startsWith('I') || order.startsWith('L')) out.bigEndian = false;
      else if (order.startsWith('M')) out.bigEndian = true;
      else return refused("no byte order (I or L little-endian, M big-endian)");
    } else if (key == "LAYOUT") {
      // One band lies alike in every layout.
      const QByteArray layout = value.toUpper();
      if (layout != "BIL" && layout != "BIP" && layout != "BSQ" && !wq::parseWholeInt(value, h.LAYOUT))
        return refused("none of BIL, BIP and BSQ");
    } else if (key == "PIXELTYPE") {
      pixelType = value.toUpper();
    } else if (key == "NODATA") {
      // Samples at or below it carry no height: a value above the 16-bit
      // range would take every sample, one between two integers would
      // take other samples than GDAL's.
      if (!wq::parseWholeNumber(value, number, true)) return refused(notNumber);
      if (number != std::trunc(number)) return refused("not a whole number");
      if (number > 32767.0)
        return refused("above every 16-bit sample, so that no sample would carry a height");
      h.NODATA = number < std::numeric_limits<int>::min() ? std::numeric_limits<int>::min() : int(number);
    } else if (key == "XDIM" || key == "YDIM" || key == "CELLSIZE") {
      if (!wq::parseWholeNumber(value, number, true)) return refused(notNumber);
      QByteArray text = value;
      text.replace(',', '.');
      if (key != "YDIM") xdim = text;
      if (key != "XDIM") ydim = text;
    } else if (key == "ULXMAP" || key == "ULYMAP" || key == "XLLCORNER" || key == "YLLCORNER" ||
               key == "XLLCENTER" || key == "YLLCENTER") {
      if (!wq::parseWholeNumber(value, number, true)) return refused(notNumber);
      place[key] = number;
    } else {
      return QStringLiteral("unknown key %1").arg(shown(kv[0]));
    }
  }
  if (seen.contains("CELLSIZE") && (seen.contains("XDIM") || seen.contains("YDIM")))
    return QStringLiteral("CELLSIZE beside XDIM or YDIM");
  h.XDIM = parseRepeatingDecimal(QString::fromLatin1(xdim));
  h.YDIM = parseRepeatingDecimal(QString::fromLatin1(ydim));
  h.BYTEORDER = 0;  // the samples are held in the machine's order
  if (h.NCOLS <= 0 || h.NROWS <= 0) return QStringLiteral("NCOLS %1 and NROWS %2: not both positive").arg(h.NCOLS).arg(h.NROWS);
  if (!validSize(h.NCOLS, h.NROWS))
    return QStringLiteral("%1 x %2 samples: more than a grid holds").arg(h.NCOLS).arg(h.NROWS);
  if (h.XDIM == 0.0 || h.YDIM == 0.0) return QStringLiteral("no spacing: XDIM and YDIM (or CELLSIZE) missing or 0");

  // One place, by one pair of keys: the upper-left centre, the lower-left
  // corner or the lower-left centre (as GDAL takes them).  A grid without
  // one cannot be placed; keys of two kinds would place it twice.
  const auto given = [&](const char* x, const char* y) { return place.size() == 2 && place.count(x) && place.count(y); };
  if (given("ULXMAP", "ULYMAP")) {
    h.ULXMAP = place["ULXMAP"];
    h.ULYMAP = place["ULYMAP"];
  } else if (given("XLLCORNER", "YLLCORNER")) {
    h.ULXMAP = place["XLLCORNER"] + h.XDIM / 2;
    h.ULYMAP = place["YLLCORNER"] + h.YDIM * h.NROWS - h.YDIM / 2;
  } else if (given("XLLCENTER", "YLLCENTER")) {
    h.ULXMAP = place["XLLCENTER"];
    h.ULYMAP = place["YLLCENTER"] + h.YDIM * (h.NROWS - 1.0);
  } else {
    return QStringLiteral("no place, or more than one: one pair of ULXMAP and ULYMAP, XLLCORNER and YLLCORNER or "
                          "XLLCENTER and YLLCENTER");
  }
  if (!std::isfinite(h.ULXMAP) || !std::isfinite(h.ULYMAP)) return QStringLiteral("the place lies beyond the double range");

  // One band of signed 16-bit samples in rows of their own width, in either
  // byte order: any other layout would read as other heights.  Without
  // PIXELTYPE the grid's own older files hold signed samples.
  const bool signedWord = pixelType == "SIGNEDINT" || pixelType == "SIGNED";
  // GDAL takes NBITS -1 for none.  Without either key the data file's size
  // tells the bits (checked when it is opened); with PIXELTYPE alone GDAL
  // reads 32-bit floats for F... and bytes for any other word.
  const bool noBits = !seen.contains("NBITS") || h.NBITS == -1;
  out.bitsFromSize = noBits && pixelType.isEmpty();
  if (noBits && !pixelType.isEmpty()) {
    const bool real = pixelType.startsWith('F');
    return QStringLiteral("no NBITS and PIXELTYPE %1: GDAL reads samples of its type %2, which a grid of signed "
                          "16-bit samples cannot hold")
        .arg(shown(pixelType), real ? QStringLiteral("Float32") : QStringLiteral("Byte"));
  }
  if (out.bitsFromSize) h.NBITS = 16;  // or the data file is refused
  if (h.NBITS != 16 || !(pixelType.isEmpty() || signedWord)) {
    const QString said = QStringLiteral("NBITS %1%2").arg(h.NBITS).arg(
        pixelType.isEmpty() ? QString() : QStringLiteral(" and PIXELTYPE ") + shown(pixelType));
    const QString type = gdalSampleType(h.NBITS, pixelType);
    if (type == QLatin1String("Int16"))
      return QStringLiteral("PIXELTYPE %1: neither SIGNEDINT nor SIGNED").arg(shown(pixelType));
    if (type.isEmpty()) return QStringLiteral("%1: samples of no type GDAL reads").arg(said);
    return QStringLiteral("%1: samples of GDAL's type %2, which a grid of signed 16-bit samples cannot hold")
        .arg(said, type);
  }
  if (h.NBANDS != 1) return QStringLiteral("NBANDS %1: a grid holds one band").arg(h.NBANDS);
  const long long rowBytes = 2LL * h.NCOLS;
  for (const auto& rows : {std::make_pair("BANDROWBYTES", h.BANDROWBYTES), std::make_pair("TOTALROWBYTES", h.TOTALROWBYTES)})
    if (rows.second != 0 && rows.second != rowBytes) {
      const QString why = QStringLiteral("%1 %2: rows of other than NCOLS samples (%3 bytes)")
                              .arg(QLatin1String(rows.first))
                              .arg(rows.second)
                              .arg(rowBytes);
      if (!out.bitsFromSize) return why;
      out.rowsWhy = why;
      break;
    }
  return QString();
}

// Writes the bytes of fill(block) block by block into an existing file,
// through to the disk; false on any failed write or close.
template <class Fill>
bool writeInFull(const QString& path, qint64 total, Fill fill) {
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered)) return false;
  QByteArray block;
  for (qint64 at = 0; at < total;) {
    fill(at, block);
    if (block.isEmpty() || file.write(block) != block.size()) return false;
    at += block.size();
  }
  const bool synced = ::fsync(file.handle()) == 0;
  file.close();
  return synced && file.error() == QFileDevice::NoError;
}

// Both paths end in the same file, through links and ".." alike.
bool sameFile(const QString& a, const QString& b) {
  const QString finalA = QDir::cleanPath(wq::finalTarget(a)), finalB = QDir::cleanPath(wq::finalTarget(b));
  if (finalA == finalB) return true;
  const QFileInfo infoA(finalA), infoB(finalB);
  return infoA.exists() && infoB.exists() && infoA.canonicalFilePath() == infoB.canonicalFilePath();
}

}  // namespace

ElevationGrid::ElevationGrid(int ncols, int nrows) {
  if (!validSize(ncols, nrows)) return;
  NCOLS = ncols;
  NROWS = nrows;
  samples.assign(std::size_t(ncols) * std::size_t(nrows), std::int16_t(NODATA));
}

namespace {

// A header's name for a data file as GDAL names it: the file name up to
// its last dot.
QString wholeName(const QString& dataPath) { return QFileInfo(dataPath).completeBaseName() + QStringLiteral(".hdr"); }

// The name the grid's older writer gave it: the file name up to its first
// dot.
QString firstDotName(const QString& dataPath) {
  return QFileInfo(dataPath).fileName().section(QLatin1Char('.'), 0, 0) + QStringLiteral(".hdr");
}

// The entry of the data file's folder named name in any case, as GDAL
// looks a header up: its path, or empty when there is none.  Empty with
// the reason when the folder holds it in more than one case, as GDAL then
// reads whichever the folder lists first.
QString inAnyCase(const QString& dataPath, const QString& name, QString& why) {
  const QDir folder = QFileInfo(dataPath).dir();
  QStringList found;
  for (const QString& e :
       folder.entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Unsorted))
    if (e != name && e.compare(name, Qt::CaseInsensitive) == 0) found << e;
  found.sort();
  const QFileInfo exact(folder.filePath(name));
  if (exact.exists() || exact.isSymLink()) {
    // A folder that ignores case lists the exact name in its own case.
    found.erase(std::remove_if(found.begin(), found.end(),
                               [&](const QString& e) { return sameFile(folder.filePath(e), exact.filePath()); }),
                found.end());
    found.prepend(name);
  }
  if (found.size() > 1)
    why = QStringLiteral("headers %1 differ only in case").arg(found.join(QStringLiteral(", ")));
  return found.size() == 1 ? folder.filePath(found.first()) : QString();
}

// The header a read takes: the one of the whole name, else the older
// writer's one up to the first dot, each in any case.  Empty with the
// reason when there is none or a name is found in several cases.
QString headerToRead(const QString& dataPath, QString& why) {
  why.clear();
  const QString whole = wholeName(dataPath), older = firstDotName(dataPath);
  QString found = inAnyCase(dataPath, whole, why);
  if (found.isEmpty() && why.isEmpty() && older != whole) found = inAnyCase(dataPath, older, why);
  if (found.isEmpty() && why.isEmpty())
    why = older == whole ? QStringLiteral("no header %1").arg(whole) : QStringLiteral("no header %1 or %2").arg(whole, older);
  return found;
}

// The header the writer writes and a read takes first: the one of the
// whole name, in the case the folder holds it.  The reason, when the folder
// holds it in several cases, is left in why.
QString headerToWrite(const QString& dataPath, QString& why) {
  why.clear();
  const QString found = inAnyCase(dataPath, wholeName(dataPath), why);
  return found.isEmpty() ? QFileInfo(dataPath).dir().filePath(wholeName(dataPath)) : found;
}

// The header's fields; the reason, named after the header, when it does
// not read.
QString readHeader(const QString& headerPath, Header& header) {
  QByteArray text;
  const wq::FileRead read = wq::readRegularFile(headerPath, text, ElevationGrid::kMaxHeaderBytes);
  const QString why = read == wq::FileRead::Ok ? parseHeader(text, header)
                                               : wq::fileReadText(read, ElevationGrid::kMaxHeaderBytes);
  return why.isEmpty() ? why : headerPath + QStringLiteral(": ") + why;
}

// The data file of exactly the samples the header describes, open; the
// reason, named after the data file, when it is not.
QString openData(QFile& file, const QString& dataPath, const Header& header) {
  const ElevationGrid& h = header.fields;
  const wq::FileRead open = wq::openRegularFile(file, dataPath, std::numeric_limits<qint64>::max());
  if (open != wq::FileRead::Ok) return dataPath + QStringLiteral(": ") + wq::fileReadText(open);
  if (header.bitsFromSize) {
    const qint64 count = qint64(h.NCOLS) * qint64(h.NROWS) * qint64(h.NBANDS);
    const int bits = gdalBitsFromSize(file.size(), count);
    if (bits != 16) {
      const qint64 bytes = file.size();
      file.close();
      const QString type = gdalSampleType(bits, bits == 32 ? "F" : "");
      // GDAL opens no data file under 2 bytes.
      const QString gdal = bytes < 2 ? QStringLiteral("GDAL does not open a file this short")
                           : type.isEmpty()
                               ? QStringLiteral("GDAL takes %1-bit samples from that size, which it does not read").arg(bits)
                               : QStringLiteral("GDAL takes %1-bit samples of its type %2 from that size, which a grid "
                                                "of signed 16-bit samples cannot hold")
                                     .arg(bits)
                                     .arg(type);
      return QStringLiteral("%1: %2 bytes for %3 x %4 samples, and its header gives no NBITS: %5")
          .arg(dataPath)
          .arg(bytes)
          .arg(h.NCOLS)
          .arg(h.NROWS)
          .arg(gdal);
    }
    if (!header.rowsWhy.isEmpty()) {
      file.close();
      return QStringLiteral("%1: %2 bytes for %3 x %4 samples, and its header gives no NBITS: GDAL takes 16-bit "
                            "samples from that size; %5")
          .arg(dataPath)
          .arg(file.size())
          .arg(h.NCOLS)
          .arg(h.NROWS)
          .arg(header.rowsWhy);
    }
  }
  const qint64 size = qint64(header.skipBytes) + 2 * qint64(h.NCOLS) * qint64(h.NROWS);
  if (file.size() == size) return QString();
  file.close();
  return QStringLiteral("%1: %2 bytes where its header describes %3 (SKIPBYTES %4, then %5 x %6 samples of 2 "
                        "bytes)")
      .arg(dataPath)
      .arg(file.size())
      .arg(size)
      .arg(header.skipBytes)
      .arg(h.NCOLS)
      .arg(h.NROWS);
}

}  // namespace

QString ElevationGrid::headerPath(const QString& dataPath) {
  QString why;
  return headerToWrite(dataPath, why);
}

bool ElevationGrid::read(const QString& dataPath, bool headerOnly) {
  m_error.clear();
  const auto refuse = [this](const QString& why) {
    m_error = why;
    return false;
  };
  // Every read starts from the defaults, in a copy: nothing of an earlier
  // header carries over, and a refused read changes nothing.
  QString why;
  const QString hdr = headerToRead(dataPath, why);
  if (hdr.isEmpty()) return refuse(dataPath + QStringLiteral(": ") + why);
  Header header;
  why = readHeader(hdr, header);
  if (!why.isEmpty()) return refuse(why);
  const ElevationGrid& h = header.fields;

  // A data file of another size belongs to another header or to another
  // layout: refused, header-only reads included.
  const std::size_t count = std::size_t(h.NCOLS) * std::size_t(h.NROWS);
  QFile file;
  why = openData(file, dataPath, header);
  if (!why.isEmpty()) return refuse(why);
  std::vector<std::int16_t> data;
  if (!headerOnly) {
    data.resize(count);
    if (!file.seek(header.skipBytes) ||
        file.read(reinterpret_cast<char*>(data.data()), qint64(count * 2)) != qint64(count * 2))
      return refuse(dataPath + QStringLiteral(": ") + wq::fileReadText(wq::FileRead::Failed));
    for (std::int16_t& s : data) s = header.bigEndian ? qFromBigEndian(s) : qFromLittleEndian(s);
  }
  file.close();

  const bool sameSize = h.NCOLS == NCOLS && h.NROWS == NROWS;
  for (int ElevationGrid::*f : {&ElevationGrid::BYTEORDER, &ElevationGrid::LAYOUT, &ElevationGrid::NBANDS,
                                &ElevationGrid::BANDROWBYTES, &ElevationGrid::TOTALROWBYTES,
                                &ElevationGrid::BANDGAPBYTES, &ElevationGrid::NROWS, &ElevationGrid::NCOLS,
                                &ElevationGrid::NBITS, &ElevationGrid::NODATA})
    this->*f = h.*f;
  ULXMAP = h.ULXMAP;
  ULYMAP = h.ULYMAP;
  XDIM = h.XDIM;
  YDIM = h.YDIM;
  path = dataPath;
  georeference.readWorldFile(dataPath);
  if (headerOnly) {
    if (!sameSize) samples.clear();
    loaded = false;
    return true;
  }
  samples.swap(data);
  loaded = true;
  return true;
}

namespace {

// Whether GDAL pairs the data file of that name with the header of that
// stem (its name without ".hdr"), in any case: the data file's name up to
// its last dot is the stem, or the name is the stem itself (a data file
// without a suffix, and ENVI's header named after the whole data file).
bool gdalPairs(const QString& entry, const QString& stem) {
  if (entry.compare(stem, Qt::CaseInsensitive) == 0) return true;
  const int dot = entry.lastIndexOf(QLatin1Char('.'));
  return dot > 0 && entry.leftRef(dot).compare(stem, Qt::CaseInsensitive) == 0;
}

// The data file, other than the one written, whose header the target
// header is (through links as well): a file beside the header's final
// target that GDAL or this grid's reader pairs with it and that holds
// exactly the samples it describes.  When the header does not read as one
// (ENVI's, say), any file paired with it counts.
QString otherGridOfHeader(const QString& header, const QString& dataPath) {
  const QFileInfo target(wq::finalTarget(header));
  if (!target.exists()) return QString();
  Header fields;
  const bool readable = readHeader(target.absoluteFilePath(), fields).isEmpty();
  const QString stem = target.fileName().left(target.fileName().size() - 4);
  const QDir folder = target.dir();
  QString why;
  for (const QString& entry : folder.entryList(QDir::Files | QDir::Hidden, QDir::Name)) {
    const bool named = entry.startsWith(stem + QLatin1Char('.'), Qt::CaseInsensitive) ||
                       entry.compare(stem, Qt::CaseInsensitive) == 0;
    if (!named || entry.endsWith(QLatin1String(".hdr"), Qt::CaseInsensitive)) continue;
    const QString other = folder.filePath(entry);
    if (sameFile(other, dataPath)) continue;
    const bool gdalReads = gdalPairs(entry, stem);
    if (!gdalReads && !sameFile(headerToRead(other, why), target.absoluteFilePath())) continue;
    QFile file;
    if (!readable || openData(file, other, fields).isEmpty()) return other;
    // A header without NBITS describes, to GDAL, samples as wide as the
    // file it pairs with holds: bytes or floats, say, in a file of a byte
    // or more a sample.
    const ElevationGrid& f = fields.fields;
    if (fields.bitsFromSize && gdalReads && QFileInfo(other).size() >= qint64(f.NCOLS) * f.NROWS * f.NBANDS)
      return other;
  }
  return QString();
}

}  // namespace

bool ElevationGrid::write(const QString& dataPath, QString* error) const {
  m_error.clear();
  const auto refuse = [&](const QString& why) {
    m_error = why;
    if (error) *error = why;
    return false;
  };
  // The samples are written little-endian and signed whatever BYTEORDER
  // holds, and said so in GDAL's words: a reader that takes the byte order
  // as an integer reads the word I as 0, which is what the grid's older
  // files say.
  QString text;
  const auto line = [&](const char* key, const QString& v) { text += QLatin1String(key) + v + QLatin1Char('\n'); };
  const auto integer = [&](const char* key, int v) { line(key, QString::number(v)); };
  constexpr int kDecimals = 20;
  const auto real = [&](const char* key, double v) { line(key, QString::number(v, 'f', kDecimals)); };
  line("BYTEORDER\t    ", QStringLiteral("I"));
  integer("LAYOUT\t\t", LAYOUT);
  integer("NROWS         ", NROWS);
  integer("NCOLS         ", NCOLS);
  integer("NBANDS\t\t", NBANDS);
  integer("NBITS\t\t\t", NBITS);
  line("PIXELTYPE\t\t", QStringLiteral("SIGNEDINT"));
  integer("BANDROWBYTES\t", BANDROWBYTES);
  integer("TOTALROWBYTES\t", TOTALROWBYTES);
  integer("BANDGAPBYTES\t", BANDGAPBYTES);
  integer("NODATA\t\t", NODATA);
  real("ULXMAP\t\t", ULXMAP);
  real("ULYMAP\t\t", ULYMAP);
  real("XDIM\t\t\t", XDIM);
  real("YDIM\t\t\t", YDIM);
  QString why;
  const QString hdr = headerToWrite(dataPath, why);
  if (!why.isEmpty()) return refuse(dataPath + QStringLiteral(": ") + why);
  // A spacing that the decimals written round to 0 would read as none.
  for (const auto& spacing : {std::make_pair("XDIM", XDIM), std::make_pair("YDIM", YDIM)})
    if (spacing.second != 0.0 && std::isfinite(spacing.second) &&
        parseRepeatingDecimal(QString::number(spacing.second, 'f', kDecimals)) == 0.0)
      return refuse(QStringLiteral("%1: %2 %3: a spacing below what the header's %4 decimals hold")
                        .arg(hdr, QLatin1String(spacing.first))
                        .arg(spacing.second)
                        .arg(kDecimals));
  const QByteArray hdrBytes = text.toLatin1();
  // What the reader would refuse is not written: no spacing, a spacing
  // or place that the written decimals cannot carry, a size, no-data value
  // or sample layout it does not take.  The reason is the one its read
  // would give.
  {
    Header written;
    why = parseHeader(hdrBytes, written);
    if (!why.isEmpty()) return refuse(hdr + QStringLiteral(": ") + why);
  }
  const std::size_t count = std::size_t(NCOLS) * std::size_t(NROWS);
  if (samples.size() != count)
    return refuse(QStringLiteral("%1: %2 samples where NCOLS %3 and NROWS %4 make %5")
                      .arg(dataPath)
                      .arg(samples.size())
                      .arg(NCOLS)
                      .arg(NROWS)
                      .arg(count));
  // A data path that names the header file itself would leave only the
  // header.
  if (sameFile(hdr, dataPath)) return refuse(QStringLiteral("%1: the grid's own header").arg(dataPath));
  // GDAL reads a data file with the header of its whole name ("d.bil.hdr")
  // before the one written: the samples would be read by that header.
  const QString whole = inAnyCase(dataPath, QFileInfo(dataPath).fileName() + QStringLiteral(".hdr"), why);
  if (!why.isEmpty()) return refuse(dataPath + QStringLiteral(": ") + why);
  if (!whole.isEmpty() && !sameFile(whole, hdr))
    return refuse(QStringLiteral("%1: GDAL would read it with the header %2").arg(dataPath, whole));
  // Grids of one name with other suffixes, a grid whose data file has no
  // suffix, and grids of older files that read the header up to the first
  // dot may read the same header: another grid's header is never replaced.
  const QString owner = otherGridOfHeader(hdr, dataPath);
  if (!owner.isEmpty()) return refuse(QStringLiteral("%1: the header of %2").arg(wq::finalTarget(hdr), owner));
  for (const QString& target : {hdr, dataPath}) {
    const QFileInfo info(wq::finalTarget(target));
    if (info.exists() && !info.isFile()) return refuse(info.filePath() + QStringLiteral(": not a regular file"));
  }
  // Both files are written in full under temporary names before either
  // replaces its target, so a failure keeps the old pair.
  const QString hdrTemp = wq::createTemporaryBeside(hdr);
  const QString dataTemp = hdrTemp.isEmpty() ? QString() : wq::createTemporaryBeside(dataPath);
  const auto removeTemporaries = [&] {
    if (!hdrTemp.isEmpty()) QFile::remove(hdrTemp);
    if (!dataTemp.isEmpty()) QFile::remove(dataTemp);
  };
  if (dataTemp.isEmpty()) {
    removeTemporaries();
    return refuse(QStringLiteral("%1: no temporary file can be made beside it").arg(hdrTemp.isEmpty() ? hdr : dataPath));
  }
  // In blocks: a grid may hold more bytes than one byte array can.
  constexpr std::size_t kBlock = 1 << 20;  // samples
  const bool hdrWritten = writeInFull(hdrTemp, hdrBytes.size(), [&](qint64, QByteArray& block) { block = hdrBytes; });
  const bool dataWritten = hdrWritten && writeInFull(dataTemp, qint64(count * 2), [&](qint64 at, QByteArray& block) {
                             const std::size_t from = std::size_t(at / 2), n = std::min(kBlock, count - from);
                             block.resize(int(n * 2));
                             qToLittleEndian<std::int16_t>(samples.data() + from, qsizetype(n), block.data());
                           });
  if (!dataWritten) {
    removeTemporaries();
    return refuse(QStringLiteral("%1: cannot be written in full").arg(hdrWritten ? dataPath : hdr));
  }
  if (!wq::replaceTogether({{dataTemp, dataPath}, {hdrTemp, hdr}}, {}, &why)) {
    removeTemporaries();
    return refuse(why);
  }
  return true;
}

void ElevationGrid::set(int col, int row, double value) {
  if (col < 0 || row < 0 || col >= NCOLS || row >= NROWS) return;
  const std::size_t i = std::size_t(col) + std::size_t(row) * std::size_t(NCOLS);
  if (i >= samples.size()) return;
  if (std::isnan(value)) {
    samples[i] = std::int16_t(std::max(-32768, std::min(32767, NODATA)));
    return;
  }
  const double t = std::trunc(value);
  samples[i] = std::int16_t(t <= -32768.0 ? -32768 : t >= 32767.0 ? 32767 : int(t));
}

std::int16_t& ElevationGrid::sample(int col, int row) {
  if (col >= 0 && row >= 0 && col < NCOLS && row < NROWS) {
    const std::size_t i = std::size_t(col) + std::size_t(row) * std::size_t(NCOLS);
    if (i < samples.size()) return samples[i];
  }
  m_outside = 0;
  return m_outside;
}

void ElevationGrid::fillNoData() {
  const int w = NCOLS, h = NROWS;
  if (w <= 0 || h <= 0 || samples.size() != std::size_t(w) * std::size_t(h)) return;
  const int nd = NODATA;
  // Samples above and to the left were visited (their current values
  // count); samples below and to the right were not (original values).
  // Nearest valid: to the left as the row is walked, above per column as
  // the rows are walked, to the right per row from a scan before it, below
  // per column from a forward-only search.
  std::vector<int> upValue(std::size_t(w), 0), rightValue(std::size_t(w), 0), below(std::size_t(w), 0);
  std::vector<char> upFound(std::size_t(w), 0), rightFound(std::size_t(w), 0);
  std::int16_t* s = samples.data();
  for (int r = 0; r < h; ++r) {
    std::int16_t* row = s + std::size_t(r) * w;
    bool found = false;
    int value = 0;
    for (int c = w - 1; c >= 0; --c) {
      rightFound[c] = found;
      rightValue[c] = value;
      if (row[c] > nd) {
        found = true;
        value = row[c];
      }
    }
    bool leftFound = false;
    int leftValue = 0;
    for (int c = 0; c < w; ++c) {
      if (row[c] <= nd) {
        int& b = below[std::size_t(c)];
        if (b <= r) {
          b = r + 1;
          while (b < h && s[std::size_t(b) * w + c] <= nd) ++b;
        }
        int sum = 0, k = 0;
        if (leftFound) sum += leftValue, ++k;
        if (upFound[c]) sum += upValue[c], ++k;
        if (b < h) sum += s[std::size_t(b) * w + c], ++k;
        if (rightFound[c]) sum += rightValue[c], ++k;
        if (k > 0) row[c] = std::int16_t(std::trunc(double(sum) / k));
      }
      if (row[c] > nd) {
        leftFound = true;
        leftValue = row[c];
        upFound[c] = 1;
        upValue[c] = row[c];
      }
    }
  }
}

double parseRepeatingDecimal(const QString& text) {
  QString t = text;
  const int point = t.indexOf(QLatin1Char('.'));
  // Only a fraction of at least kCutDigits plain digits that ends in a run
  // of at least three equal digits is taken as a repeating decimal cut
  // short (0.00083333 for 1/1200): every shorter text means what it says
  // (0.25, 0.0111, 0.0004444, "1.").  An exponent ("8.3e-05", as GDAL
  // writes small spacings) ends no fraction.
  constexpr int kCutDigits = 8;
  int run = 0;
  if (point >= 0 && t.size() - point - 1 >= kCutDigits) {
    bool digitsOnly = true;
    for (int i = point + 1; digitsOnly && i < t.size(); ++i) digitsOnly = t.at(i) >= QLatin1Char('0') && t.at(i) <= QLatin1Char('9');
    const QChar last = t.at(t.size() - 1);
    for (int i = t.size() - 1; digitsOnly && i > point && t.at(i) == last; --i) ++run;
  }
  if (run >= 3) {
    const QChar last = t.at(t.size() - 1);
    while (t.size() - point - 1 < 30) t += last;
  }
  bool ok = false;
  const double v = t.toDouble(&ok);
  return ok && std::isfinite(v) ? v : 0.0;
}

void findFilesRecursive(const QStringList& filters, const QString& folder, QList<QFileInfo>& out) {
  const QDir dir(folder);
  out += dir.entryInfoList(filters, QDir::Files | QDir::Hidden, QDir::Unsorted);
  for (const QFileInfo& sub : dir.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks | QDir::Hidden,
                                                QDir::Unsorted))
    findFilesRecursive(filters, sub.absoluteFilePath(), out);
}
