// Elevation grids: the header and the raw samples, the no-data fill and the
// file collector.
#include "scenery/ElevationGrid.h"

#include <QDir>
#include <QFile>
#include <QtEndian>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>

#include <unistd.h>

#include "scenery/ReplaceFiles.h"
#include "spline/RegularFile.h"

namespace {

bool validSize(long long cols, long long rows) {
  return cols > 0 && rows > 0 && cols * rows <= ElevationGrid::kMaxSamples;
}

// Reads a header as a stream of white-space separated words in which a
// number may end inside a word: the rest of that word is read next.
class HeaderWords {
 public:
  explicit HeaderWords(const QByteArray& text) : m_text(text) {}

  bool next(QByteArray& word) {
    skipSpace();
    const int start = m_pos;
    while (m_pos < m_text.size() && !isSpace(m_text[m_pos])) ++m_pos;
    word = m_text.mid(start, m_pos - start);
    return !word.isEmpty();
  }

  // A decimal integer at the next word's start; 0 without consuming when
  // the word does not start as a number (and 0 for one out of range, with
  // inRange false).
  int integer(bool* inRange = nullptr) {
    const QByteArray rest = restOfWord();
    if (inRange) *inRange = true;
    if (!startsAsNumber(rest)) return 0;
    char* end = nullptr;
    errno = 0;
    const long long v = std::strtoll(rest.constData(), &end, 10);
    m_pos += int(end - rest.constData());
    const bool fits = errno == 0 && v >= std::numeric_limits<int>::min() && v <= std::numeric_limits<int>::max();
    if (inRange) *inRange = fits;
    return fits ? int(v) : 0;
  }

  // The next word, left to be read.
  QByteArray peek() { return restOfWord(); }

  // A real number likewise; non-finite numbers read as 0.
  double real() {
    QByteArray rest = restOfWord();
    if (!startsAsNumber(rest)) return 0.0;
    // Decimal only: a hexadecimal prefix ends the number at its "0".
    const int x = rest.toLower().indexOf("0x");
    if (x >= 0) rest.truncate(x + 1);
    char* end = nullptr;
    const double v = std::strtod(rest.constData(), &end);
    m_pos += int(end - rest.constData());
    return std::isfinite(v) ? v : 0.0;
  }

 private:
  static bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
  // Sign, then a digit (after a decimal point): neither "inf" nor "nan".
  static bool startsAsNumber(const QByteArray& s) {
    int i = (s.startsWith('+') || s.startsWith('-')) ? 1 : 0;
    if (i < s.size() && s[i] == '.') ++i;
    return i < s.size() && s[i] >= '0' && s[i] <= '9';
  }
  QByteArray restOfWord() {
    skipSpace();
    int end = m_pos;
    while (end < m_text.size() && !isSpace(m_text[end])) ++end;
    return m_text.mid(m_pos, end - m_pos);
  }
  void skipSpace() {
    while (m_pos < m_text.size() && isSpace(m_text[m_pos])) ++m_pos;
  }
  QByteArray m_text;
  int m_pos = 0;
};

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

bool ElevationGrid::read(const QString& dataPath, bool headerOnly) {
  // The header by the format's name (up to the first dot), else by GDAL's
  // (up to the last dot), so that "n45.e010.bil" finds "n45.e010.hdr".
  QByteArray text;
  wq::FileRead found = wq::readRegularFile(headerPath(dataPath), text, kMaxHeaderBytes);
  const QString gdalHeader = gdalHeaderPath(dataPath);
  if (found == wq::FileRead::Missing && gdalHeader != headerPath(dataPath))
    found = wq::readRegularFile(gdalHeader, text, kMaxHeaderBytes);
  if (found != wq::FileRead::Ok) return false;
  HeaderWords words(text);

  // Every read starts from the defaults, in a copy: nothing of an earlier
  // header carries over, and a refused read changes nothing.
  ElevationGrid h;
  int skipBytes = 0;
  bool skipInRange = true;
  double xllCorner = 0.0, yllCorner = 0.0;
  bool ulx = false, uly = false, xll = false, yll = false;
  QString xdim, ydim;
  QByteArray byteOrder, pixelType;
  const std::pair<const char*, int ElevationGrid::*> integers[] = {
      {"BYTEORDER", &ElevationGrid::BYTEORDER}, {"LAYOUT", &ElevationGrid::LAYOUT},
      {"NBANDS", &ElevationGrid::NBANDS},       {"BANDROWBYTES", &ElevationGrid::BANDROWBYTES},
      {"TOTALROWBYTES", &ElevationGrid::TOTALROWBYTES}, {"BANDGAPBYTES", &ElevationGrid::BANDGAPBYTES},
      {"NROWS", &ElevationGrid::NROWS},         {"NCOLS", &ElevationGrid::NCOLS},
      {"NBITS", &ElevationGrid::NBITS},         {"NODATA", &ElevationGrid::NODATA}};
  const std::pair<const char*, std::pair<double*, bool*>> reals[] = {
      {"ULXMAP", {&h.ULXMAP, &ulx}},
      {"ULYMAP", {&h.ULYMAP, &uly}},
      {"XLLCORNER", {&xllCorner, &xll}},
      {"YLLCORNER", {&yllCorner, &yll}}};
  QByteArray word;
  while (words.next(word)) {
    // Keys in any case, as GDAL reads them.
    word = word.toUpper();
    // Words that name the sample layout, as other BIL headers write it; the
    // words themselves are then read on as any other.
    if (word == "BYTEORDER") byteOrder = words.peek().toUpper();
    if (word == "PIXELTYPE") pixelType = words.peek().toUpper();
    bool known = false;
    for (const auto& f : integers)
      if (word == f.first) {
        h.*(f.second) = words.integer();
        known = true;
      }
    for (const auto& f : reals)
      if (word == f.first) {
        *f.second.first = words.real();
        *f.second.second = true;
        known = true;
      }
    if (known) continue;
    if (word == "SKIPBYTES") {
      skipBytes = words.integer(&skipInRange);
    } else if (word == "XDIM" || word == "YDIM") {
      QByteArray value;
      words.next(value);
      (word == "XDIM" ? xdim : ydim) = QString::fromLatin1(value);
    }
  }
  h.XDIM = parseRepeatingDecimal(xdim);
  h.YDIM = parseRepeatingDecimal(ydim);
  if (!validSize(h.NCOLS, h.NROWS) || h.XDIM == 0.0 || h.YDIM == 0.0 || skipBytes < 0 || !skipInRange) return false;
  // The lower-left corner of the lower-left pixel, as GDAL takes it when no
  // upper-left centre is given; a mixture of both would be read otherwise.
  if (xll || yll) {
    if (!xll || !yll || ulx || uly) return false;
    h.ULXMAP = xllCorner + h.XDIM / 2;
    h.ULYMAP = yllCorner + h.YDIM * h.NROWS - h.YDIM / 2;
    if (!std::isfinite(h.ULXMAP) || !std::isfinite(h.ULYMAP)) return false;
  }
  // One band of signed 16-bit samples in rows of their own width, in either
  // byte order: any other layout would read as other heights.  The byte
  // order is its word's first letter ("M", "MSBFIRST", "MOTOROLA"); the
  // number this grid writes means little-endian.
  const long long rowBytes = 2LL * h.NCOLS;
  const bool bigEndian = byteOrder.startsWith('M');
  if (h.NBANDS != 1 || h.NBITS != 16 || !(pixelType.isEmpty() || pixelType == "SIGNEDINT") ||
      (h.BANDROWBYTES != 0 && h.BANDROWBYTES != rowBytes) || (h.TOTALROWBYTES != 0 && h.TOTALROWBYTES != rowBytes))
    return false;

  // A data file of another size belongs to another header (grids whose
  // names share the part before the first dot share a header) or to
  // another layout: refused, header-only reads included.
  const std::size_t count = std::size_t(h.NCOLS) * std::size_t(h.NROWS);
  QFile file;
  if (wq::openRegularFile(file, dataPath, std::numeric_limits<qint64>::max()) != wq::FileRead::Ok ||
      file.size() != qint64(skipBytes) + qint64(count * 2))
    return false;
  std::vector<std::int16_t> data;
  if (!headerOnly) {
    data.resize(count);
    if (!file.seek(skipBytes) ||
        file.read(reinterpret_cast<char*>(data.data()), qint64(count * 2)) != qint64(count * 2))
      return false;
    for (std::int16_t& s : data) s = bigEndian ? qFromBigEndian(s) : qFromLittleEndian(s);
  }
  file.close();

  const bool sameSize = h.NCOLS == NCOLS && h.NROWS == NROWS;
  for (const auto& f : integers) this->*(f.second) = h.*(f.second);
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

bool ElevationGrid::write(const QString& dataPath) const {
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
      wq::replaceTogether({{dataTemp, dataPath}, {hdrTemp, hdr}});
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
