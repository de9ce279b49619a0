// Elevation grids: the header and the raw samples, the no-data fill and the
// file collector.
#include "scenery/ElevationGrid.h"

#include <QDir>
#include <QFile>
#include <QSet>
#include <QtEndian>

#include <algorithm>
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
};

// Reads a header line by line, each a key and one value, as GDAL's EHdr
// driver reads them: keys in any case, numbers in the C locale with a point
// or a comma.  False for a line of another shape, a key read twice or
// unknown, a value not read whole, or a header that leaves the samples'
// kind or place open: such a grid would read as other heights or at
// another place.
bool parseHeader(const QByteArray& text, Header& out) {
  ElevationGrid& h = out.fields;
  h.NODATA = std::numeric_limits<int>::min();  // none: no sample is at or below it
  h.NBITS = 0;
  QSet<QByteArray> seen;
  std::map<QByteArray, double> place;  // ULXMAP, XLLCORNER, ... as given
  QByteArray xdim, ydim;
  for (const QByteArray& line : text.split('\n')) {
    const QByteArray words = line.simplified();
    if (words.isEmpty()) continue;
    const QList<QByteArray> kv = words.split(' ');
    if (kv.size() != 2) return false;
    QByteArray key = kv[0].toUpper();
    const QByteArray& value = kv[1];
    if (key == "NODATA_VALUE") key = "NODATA";
    if (seen.contains(key)) return false;
    seen.insert(key);
    const std::pair<const char*, int ElevationGrid::*> integers[] = {
        {"NROWS", &ElevationGrid::NROWS},   {"NCOLS", &ElevationGrid::NCOLS},
        {"NBANDS", &ElevationGrid::NBANDS}, {"NBITS", &ElevationGrid::NBITS},
        {"BANDROWBYTES", &ElevationGrid::BANDROWBYTES}, {"TOTALROWBYTES", &ElevationGrid::TOTALROWBYTES},
        {"BANDGAPBYTES", &ElevationGrid::BANDGAPBYTES}};
    const auto integer = std::find_if(std::begin(integers), std::end(integers),
                                      [&](const auto& f) { return key == f.first; });
    double number = 0.0;
    if (integer != std::end(integers)) {
      if (!wq::parseWholeInt(value, h.*(integer->second))) return false;
    } else if (key == "SKIPBYTES") {
      if (!wq::parseWholeInt(value, out.skipBytes) || out.skipBytes < 0) return false;
    } else if (key == "BYTEORDER") {
      // GDAL takes the first letter: I or L little-endian, any other
      // big-endian.  The grid's own writer writes 0 for little-endian.
      const QByteArray order = value.toUpper();
      if (order == "0" || order.startsWith('I') || order.startsWith('L')) out.bigEndian = false;
      else if (order.startsWith('M')) out.bigEndian = true;
      else return false;
    } else if (key == "LAYOUT") {
      // One band lies alike in every layout.
      const QByteArray layout = value.toUpper();
      if (layout != "BIL" && layout != "BIP" && layout != "BSQ" && !wq::parseWholeInt(value, h.LAYOUT)) return false;
    } else if (key == "PIXELTYPE") {
      const QByteArray type = value.toUpper();
      if (type != "SIGNEDINT" && type != "SIGNED") return false;
    } else if (key == "NODATA") {
      // Samples at or below it carry no height: a value above the 16-bit
      // range would take every sample, one between two integers would
      // take other samples than GDAL's.
      if (!wq::parseWholeNumber(value, number, true) || number != std::trunc(number) || number > 32767.0) return false;
      h.NODATA = number < std::numeric_limits<int>::min() ? std::numeric_limits<int>::min() : int(number);
    } else if (key == "XDIM" || key == "YDIM" || key == "CELLSIZE") {
      if (!wq::parseWholeNumber(value, number, true)) return false;
      QByteArray text = value;
      text.replace(',', '.');
      if (key != "YDIM") xdim = text;
      if (key != "XDIM") ydim = text;
    } else if (key == "ULXMAP" || key == "ULYMAP" || key == "XLLCORNER" || key == "YLLCORNER" ||
               key == "XLLCENTER" || key == "YLLCENTER") {
      if (!wq::parseWholeNumber(value, number, true)) return false;
      place[key] = number;
    } else {
      return false;
    }
  }
  if (seen.contains("CELLSIZE") && (seen.contains("XDIM") || seen.contains("YDIM"))) return false;
  h.XDIM = parseRepeatingDecimal(QString::fromLatin1(xdim));
  h.YDIM = parseRepeatingDecimal(QString::fromLatin1(ydim));
  h.BYTEORDER = 0;  // the samples are held in the machine's order
  if (!validSize(h.NCOLS, h.NROWS) || h.XDIM == 0.0 || h.YDIM == 0.0) return false;

  // One place, by one pair of keys: the upper-left centre, the lower-left
  // corner or the lower-left centre (as GDAL takes them).  A grid without
  // one cannot be placed; keys of two kinds would place it twice.
  if (place.size() != 2) return false;
  const auto given = [&](const char* x, const char* y) { return place.count(x) && place.count(y); };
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
    return false;
  }
  if (!std::isfinite(h.ULXMAP) || !std::isfinite(h.ULYMAP)) return false;

  // One band of signed 16-bit samples in rows of their own width, in either
  // byte order: any other layout would read as other heights.  Without
  // NBITS GDAL reads bytes.
  const long long rowBytes = 2LL * h.NCOLS;
  return h.NBANDS == 1 && h.NBITS == 16 && (h.BANDROWBYTES == 0 || h.BANDROWBYTES == rowBytes) &&
         (h.TOTALROWBYTES == 0 || h.TOTALROWBYTES == rowBytes);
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

QString ElevationGrid::headerPath(const QString& dataPath) {
  const QFileInfo info(dataPath);
  return QDir(info.path()).filePath(info.fileName().section(QLatin1Char('.'), 0, 0) + QStringLiteral(".hdr"));
}

QString ElevationGrid::gdalHeaderPath(const QString& dataPath) {
  const QFileInfo info(dataPath);
  return QDir(info.path()).filePath(info.completeBaseName() + QStringLiteral(".hdr"));
}

namespace {

// The header a data file reads: the one named after its whole name when it
// exists, else the one up to the first dot.
QString headerOf(const QString& dataPath) {
  const QString whole = ElevationGrid::gdalHeaderPath(dataPath);
  return QFileInfo(whole).exists() || QFileInfo(whole).isSymLink() ? whole : ElevationGrid::headerPath(dataPath);
}

// The header's fields, when it reads.
bool readHeader(const QString& headerPath, Header& header) {
  QByteArray text;
  return wq::readRegularFile(headerPath, text, ElevationGrid::kMaxHeaderBytes) == wq::FileRead::Ok &&
         parseHeader(text, header);
}

// The data file of exactly the samples the header describes, open.
bool openData(QFile& file, const QString& dataPath, const Header& header) {
  const ElevationGrid& h = header.fields;
  return wq::openRegularFile(file, dataPath, std::numeric_limits<qint64>::max()) == wq::FileRead::Ok &&
         file.size() == qint64(header.skipBytes) + 2 * qint64(h.NCOLS) * qint64(h.NROWS);
}

}  // namespace

bool ElevationGrid::read(const QString& dataPath, bool headerOnly) {
  // Every read starts from the defaults, in a copy: nothing of an earlier
  // header carries over, and a refused read changes nothing.
  Header header;
  if (!readHeader(headerOf(dataPath), header)) return false;
  const ElevationGrid& h = header.fields;

  // A data file of another size belongs to another header or to another
  // layout: refused, header-only reads included.
  const std::size_t count = std::size_t(h.NCOLS) * std::size_t(h.NROWS);
  QFile file;
  if (!openData(file, dataPath, header)) return false;
  std::vector<std::int16_t> data;
  if (!headerOnly) {
    data.resize(count);
    if (!file.seek(header.skipBytes) ||
        file.read(reinterpret_cast<char*>(data.data()), qint64(count * 2)) != qint64(count * 2))
      return false;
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

// The data file, other than the one written, whose header the target
// header is (through links as well): a file beside the header's final
// target that reads it and holds exactly the samples it describes.  When
// the header does not read as one, any file that would read it counts.
QString otherGridOfHeader(const QString& header, const QString& dataPath) {
  const QFileInfo target(wq::finalTarget(header));
  if (!target.exists()) return QString();
  Header fields;
  const bool readable = readHeader(target.absoluteFilePath(), fields);
  const QString base = target.fileName().left(target.fileName().size() - 4) + QLatin1Char('.');
  const QDir folder = target.dir();
  for (const QString& entry : folder.entryList(QDir::Files | QDir::Hidden, QDir::Name)) {
    if (!entry.startsWith(base) || entry.endsWith(QLatin1String(".hdr"), Qt::CaseInsensitive)) continue;
    const QString other = folder.filePath(entry);
    if (sameFile(other, dataPath) || !sameFile(headerOf(other), target.absoluteFilePath())) continue;
    QFile file;
    if (!readable || openData(file, other, fields)) return other;
  }
  return QString();
}

}  // namespace

bool ElevationGrid::write(const QString& dataPath, QString* error) const {
  const std::size_t count = std::size_t(std::max(NCOLS, 0)) * std::size_t(std::max(NROWS, 0));
  if (samples.size() != count) return false;
  QString text;
  const auto integer = [&](const char* key, int v) { text += QLatin1String(key) + QString::number(v) + '\n'; };
  const auto real = [&](const char* key, double v) { text += QLatin1String(key) + QString::number(v, 'f', 20) + '\n'; };
  integer("BYTEORDER\t    ", BYTEORDER);
  integer("LAYOUT\t\t", LAYOUT);
  integer("NROWS         ", NROWS);
  integer("NCOLS         ", NCOLS);
  integer("NBANDS\t\t", NBANDS);
  integer("NBITS\t\t\t", NBITS);
  integer("BANDROWBYTES\t", BANDROWBYTES);
  integer("TOTALROWBYTES\t", TOTALROWBYTES);
  integer("BANDGAPBYTES\t", BANDGAPBYTES);
  integer("NODATA\t\t", NODATA);
  real("ULXMAP\t\t", ULXMAP);
  real("ULYMAP\t\t", ULYMAP);
  real("XDIM\t\t\t", XDIM);
  real("YDIM\t\t\t", YDIM);
  // Both files are written in full under temporary names before either
  // replaces its target, so a failure keeps the old pair.
  const QString hdr = headerPath(dataPath);
  // A data path that names the header file itself would leave only the
  // header.
  if (sameFile(hdr, dataPath)) return false;
  // Grids whose names share the part before the first dot share the
  // header's name: another grid's header is never replaced.
  const QString owner = otherGridOfHeader(hdr, dataPath);
  if (!owner.isEmpty()) {
    if (error) *error = QStringLiteral("%1: the header of %2").arg(wq::finalTarget(hdr), owner);
    return false;
  }
  for (const QString& target : {hdr, dataPath}) {
    const QFileInfo info(wq::finalTarget(target));
    if (info.exists() && !info.isFile()) return false;
  }
  const QString hdrTemp = wq::createTemporaryBeside(hdr);
  const QString dataTemp = hdrTemp.isEmpty() ? QString() : wq::createTemporaryBeside(dataPath);
  const QByteArray hdrBytes = text.toLatin1();
  // In blocks: a grid may hold more bytes than one byte array can.
  constexpr std::size_t kBlock = 1 << 20;  // samples
  const bool ok =
      !dataTemp.isEmpty() &&
      writeInFull(hdrTemp, hdrBytes.size(), [&](qint64, QByteArray& block) { block = hdrBytes; }) &&
      writeInFull(dataTemp, qint64(count * 2),
                  [&](qint64 at, QByteArray& block) {
                    const std::size_t from = std::size_t(at / 2), n = std::min(kBlock, count - from);
                    block.resize(int(n * 2));
                    qToLittleEndian<std::int16_t>(samples.data() + from, qsizetype(n), block.data());
                  }) &&
      wq::replaceTogether({{dataTemp, dataPath}, {hdrTemp, hdr}}, {}, error);
  if (!ok) {
    if (!hdrTemp.isEmpty()) QFile::remove(hdrTemp);
    if (!dataTemp.isEmpty()) QFile::remove(dataTemp);
  }
  return ok;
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
