// Image overlays: the "BPW" element, the pixel geometry and the tiling.
#include "scenery/BPW.h"

#include <QDir>
#include <QDomDocument>
#include <QDomElement>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <limits>

#include "scenery/AvailableMemory.h"
#include "spline/Knot.h"
#include "spline/RegularFile.h"
#include "spline/Shape.h"
#include "spline/Spline.h"
#include "spline/SplineXml.h"
#include "spline/Text8.h"

using namespace wq::xml;

namespace {

constexpr int kPlanarKnot = 0x4000;

Spline newSpline(const QString& name) {
  Spline s(QStringLiteral("Spline"), false, -1.0, QColor(Qt::black), false, QColor(Qt::gray));
  s.name = name;
  return s;
}

// Tile steps across a picture side of n pixels, in 64 bits: a side near the
// int range steps past it.
long long tileSteps(int n, int s) { return (long long)n / s + 1; }

// The heap block the allocator (64-bit glibc) gives an object of n bytes:
// the object and an 8-byte header, in steps of 16 bytes.
constexpr long long heapBlock(std::size_t n) { return ((long long)n + 8 + 15) / 16 * 16; }

static_assert(BPW::kTileBytes == heapBlock(sizeof(BPW)) + (long long)sizeof(BPW*),
              "a tile: its record's block and its list entry");
static_assert(BPW::kKnotBytes ==
                  3 * (heapBlock(sizeof(Knot)) + (long long)sizeof(Knot*) + (long long)sizeof(Spline::SegmentLengthMemo)),
              "a grid knot, three times: its block, its list entry and its segment's length memo");
static_assert(BPW::kLineBytes >= 3 * heapBlock(sizeof(Spline)), "a grid line: three spline records and more");

// A list indexes at most this many items.
constexpr long long kListLimit = (std::numeric_limits<int>::max() - 64) / (long long)sizeof(void*);

}  // namespace

long long BPW::tilingBudget() { return wq::memoryBudget(); }

// ---- the picture's path --------------------------------------------------------------

namespace {

// The text of a picture path with backslashes as separators too (files
// made where they separate).
QString withSlashes(QString text) { return text.replace(QLatin1Char('\\'), QLatin1Char('/')); }

// A drive letter ("C:/..."): a place on another system, absolute there.
bool namesDrive(const QString& text) {
  return text.size() >= 2 && text.at(1) == QLatin1Char(':') && text.at(0).isLetter();
}

// A path made absolute as written: against the working folder when it is
// relative, nothing cleaned (a ".." after a link leads elsewhere than a
// cleaned path).
QString absoluteAsWritten(const QString& path) {
  return QDir::isAbsolutePath(path) ? path : QDir::currentPath() + QLatin1Char('/') + path;
}

// The absolute path as the system resolves it, without "." and "..": a
// ".." leads to the real parent of what it follows (a link's target's
// parent after a link), and the rest stays as written (a folder reached
// through a descriptor is still reached so), the last name too.  Empty
// where the system reaches nothing (a ".." after what is no folder).
QString resolved(const QString& absolute) {
  QString at;
  int appended = 0;  // names appended to at that a ".." may take back
  for (const QString& part : absolute.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
    if (part == QLatin1String(".")) continue;
    if (part != QLatin1String("..")) {
      at += QLatin1Char('/') + part;
      ++appended;
      continue;
    }
    const QFileInfo before(at.isEmpty() ? QStringLiteral("/") : at);
    if (!before.isDir()) return QString();
    if (appended > 0 && !before.isSymLink()) {
      at.truncate(at.lastIndexOf(QLatin1Char('/')));
      --appended;
    } else {
      // A real path: each of its names is a folder that ".." takes back.
      at = before.canonicalFilePath();
      at.truncate(std::max(0, int(at.lastIndexOf(QLatin1Char('/')))));
      appended = at.count(QLatin1Char('/'));
    }
  }
  return at.isEmpty() ? QStringLiteral("/") : at;
}

// Where a path without "." and ".." lies: its folder's real path (its
// nearest folder that exists, the rest as written) and its last name as
// written.
QString realPlace(const QString& path) {
  const QFileInfo info(path);
  const QString folder = info.absolutePath();
  if (folder == info.absoluteFilePath()) return folder;
  const QString real = QFileInfo(folder).canonicalFilePath();
  return (real.isEmpty() ? realPlace(folder) : real) + QLatin1Char('/') + info.fileName();
}

}  // namespace

QString BPW::picturePath(QString* why) const {
  if (why) why->clear();
  if (folder.isEmpty()) return fileName;
  const auto refuse = [why](const char* text) {
    if (why) *why = QString::fromLatin1(text);
    return QString();
  };
  if (fileName.isEmpty()) return refuse("no picture named");
  const QString name = withSlashes(fileName);
  if (namesDrive(name)) return refuse("a path on a drive of another system");
  // A picture is only read: it lies where its text points, in the
  // document's folder or out of it.
  const QString path =
      resolved(QDir::isAbsolutePath(name) ? name : absoluteAsWritten(folder) + QLatin1Char('/') + name);
  const QFileInfo info(path);
  if (path.isEmpty() || !info.exists()) return refuse(info.isSymLink() ? "a link to nothing" : "missing");
  return path;
}

QString BPW::fileNameIn(const QString& documentFolder) const {
  const QString name = withSlashes(fileName);
  if (fileName.isEmpty() || QDir::isAbsolutePath(name) || namesDrive(name)) return fileName;
  // Without a document, a relative path is the working folder's, as the
  // picture is read.
  const QString from = absoluteAsWritten(folder.isEmpty() ? QDir::currentPath() : folder);
  const QString fromReal = QFileInfo(from).canonicalFilePath(), toReal = QFileInfo(documentFolder).canonicalFilePath();
  if (!fromReal.isEmpty() && fromReal == toReal) return fileName;
  const auto fromNew = [&toReal](const QString& place) {
    return toReal.isEmpty() ? place : QDir(toReal).relativeFilePath(place);
  };
  const QString path = resolved(from + QLatin1Char('/') + name);
  // A path the system cannot follow stays so: its text after the way to
  // the old folder.
  if (path.isEmpty()) {
    const QString base = resolved(from);
    const QString way = fromNew(realPlace(base.isEmpty() ? QDir::cleanPath(from) : base));
    return way.isEmpty() || way == QLatin1String(".") ? name : way + QLatin1Char('/') + name;
  }
  return fromNew(realPlace(path));
}

// ---- the "BPW" element ---------------------------------------------------------

void BPW::write(QDomDocument& doc, QDomNode& parent) const {
  QDomElement e = doc.createElement(QStringLiteral("BPW"));
  e.setAttribute(QStringLiteral("name"), xmlText(name));
  e.setAttribute(QStringLiteral("filename"), xmlText(fileName));
  e.setAttribute(QStringLiteral("Longitude"), Longitude);
  e.setAttribute(QStringLiteral("Latitude"), Latitude);
  e.setAttribute(QStringLiteral("dx"), dx);
  e.setAttribute(QStringLiteral("dy"), dy);
  e.setAttribute(QStringLiteral("rx"), rx);
  e.setAttribute(QStringLiteral("ry"), ry);
  e.setAttribute(QStringLiteral("px"), px);
  e.setAttribute(QStringLiteral("py"), py);
  e.setAttribute(QStringLiteral("overlap"), overlap);
  writeFlags(e, QStringLiteral("flags"), flags.word());
  if (spline) spline->writeXml(doc, e);
  parent.appendChild(e);
}

void BPW::read(const QDomNode& node) {
  const QDomElement e = node.toElement();
  name = wq::through8Bit(e.attribute(QStringLiteral("name")));
  fileName = e.attribute(QStringLiteral("filename"));
  Longitude = readDouble(e, QStringLiteral("Longitude"));
  Latitude = readDouble(e, QStringLiteral("Latitude"));
  dx = readDouble(e, QStringLiteral("dx"));
  dy = readDouble(e, QStringLiteral("dy"));
  rx = readDouble(e, QStringLiteral("rx"));
  ry = readDouble(e, QStringLiteral("ry"));
  px = readInt(e, QStringLiteral("px"));
  py = readInt(e, QStringLiteral("py"));
  overlap = readInt(e, QStringLiteral("overlap"));
  flags.set(static_cast<int>(readFlags(e, QStringLiteral("flags"))));
  const QDomElement s = e.firstChildElement(QStringLiteral("Spline"));
  if (!s.isNull()) {
    spline = std::make_shared<Spline>(newSpline(QStringLiteral("Spline")));
    spline->readXml(s);
  }
}

// ---- geometry ---------------------------------------------------------------------

GeoPoint BPW::pixelToGeo(double c, double r, int kx, int ky) const {
  return GeoPoint(Longitude + dx * c + dx / 2 * kx, Latitude + dy * r + dy / 2 * ky, 0.0);
}

GeoPoint BPW::extent(int n, int m, int k) const {
  GeoPoint e(dx * (n - 1.0), dy * (m - 1.0), 1.0);
  if (k == -1) {
    e.Longitude += dx;
    e.Latitude += dy;
  } else if (k == 1) {
    e.Longitude -= dx;
    e.Latitude -= dy;
  }
  return e;
}

Spline BPW::outline(double mx, double my) const {
  Spline s = newSpline(name);
  const GeoPoint a = pixelToGeo(mx, my, 0, 0);
  const GeoPoint b = pixelToGeo(px - 1 - mx, py - 1 - my, 0, 0);
  s.appendPoint(a.Longitude, a.Latitude, 0.0, kPlanarKnot);
  s.appendPoint(b.Longitude, a.Latitude, 0.0, kPlanarKnot);
  s.appendPoint(b.Longitude, b.Latitude, 0.0, kPlanarKnot);
  s.appendPoint(a.Longitude, b.Latitude, 0.0, kPlanarKnot);
  s.setClosed(true);
  return Spline(s);
}

Spline BPW::innerOutline() const {
  const double m = (overlap - 1) / 2.0;
  return outline(m, m);
}

Spline BPW::fullOutline() const { return outline(-0.5, -0.5); }

Spline BPW::region(int nx, int ny) const {
  if (nx < 1) nx = 1;
  if (ny < 1) ny = 1;
  const GeoPoint e = extent(px, py, 0);
  const double sx = e.Longitude / nx, sy = e.Latitude / ny;
  Spline s = newSpline(name + QStringLiteral("_region"));
  auto add = [&](double lon, double lat) { s.appendPoint(lon, lat, 0.0, kPlanarKnot); };
  // Each walk also ends where its step no longer moves it (a one-pixel side
  // or a zero pixel size), which would otherwise walk forever.
  for (double t = 0; t < e.Longitude; t += sx) {
    add(Longitude + t, Latitude);
    if (t + sx == t) break;
  }
  for (double t = 0; t > e.Latitude; t += sy) {
    add(Longitude + e.Longitude, Latitude + t);
    if (t + sy == t) break;
  }
  for (double t = e.Longitude; t >= 0; t -= sx) {
    add(Longitude + t, Latitude + e.Latitude);
    if (t - sx == t) break;
  }
  for (double t = e.Latitude; t <= 0; t -= sy) {
    add(Longitude, Latitude + t);
    if (t - sy == t) break;
  }
  s.setClosed(true);
  return Spline(s);
}

bool BPW::contains(const GeoPoint& p, double mx, double my) const {
  const GeoPoint a = pixelToGeo(mx, my, 0, 0);
  const GeoPoint b = pixelToGeo(px - 1 - mx, py - 1 - my, 0, 0);
  return a.Longitude <= p.Longitude && p.Longitude <= b.Longitude && b.Latitude <= p.Latitude &&
         p.Latitude <= a.Latitude;
}

bool BPW::containsInner(const GeoPoint& p) const {
  const double m = (overlap - 1) / 2.0;
  return contains(p, m, m);
}

Point3d BPW::textureCoords(const GeoPoint& p) const {
  const GeoPoint nw = pixelToGeo(0, 0, -1, -1);
  const GeoPoint se = pixelToGeo(px - 1, py - 1, 1, 1);
  GeoPoint size = se - nw;
  size.Altitude = 1.0;
  const GeoPoint q = (p - nw) / size;
  return Point3d(q.Longitude, 1.0 - q.Latitude, 0.5);
}

// ---- tiles ----------------------------------------------------------------------

BPW BPW::tile(int i, int j, int s, int d) const {
  BPW t(*this);
  t.px = t.py = s;
  t.overlap = d;
  const double first = (1 - d) / 2.0;
  const GeoPoint g = pixelToGeo(first, first, 0, 0);
  t.Longitude = g.Longitude + dx * (double(s) - d) * i;
  t.Latitude = g.Latitude + dy * (double(s) - d) * j;
  return t;
}

QList<BPW*> BPW::tiles(int s) const { return tiles(s, tilingBudget()); }

QList<BPW*> BPW::tiles(int s, long long budget) const {
  QList<BPW*> list;
  // Tiles step by s - overlap pixels: without a step they pile up on the
  // first pixel, however many the picture's size asks for.
  if (s <= 0 || s <= overlap) return list;
  // A size from a world file can ask for more tiles than memory holds:
  // such a count is refused before anything is built.
  const long long nx = tileSteps(px, s), ny = tileSteps(py, s);
  const long long count = std::max(0LL, nx + 1) * std::max(0LL, ny + 1);  // below 2^63
  if (count > kListLimit || double(count) * kTileBytes > double(budget)) return list;
  list.reserve(int(count));
  for (int i = 0; i <= nx; ++i)
    for (int j = 0; j <= ny; ++j) list.append(new BPW(tile(i, j, s, overlap)));
  return list;
}

Shape BPW::tileGrid(int s, bool all) const { return tileGrid(s, all, tilingBudget()); }

Shape BPW::tileGrid(int s, bool all, long long budget) const {
  Shape grid;
  if (s <= 0 || s <= overlap) return Shape(grid);
  const long long nx = tileSteps(px, s), ny = tileSteps(py, s);
  if (nx < 0 || ny < 0) return Shape(grid);
  const long long across = all ? nx + 1 : std::min(nx + 1, 2LL), down = all ? ny + 1 : std::min(ny + 1, 2LL);
  // Each knot is held three times at the end: in its line, in the working
  // shape and in the copy returned; the cost per knot and line is that peak.
  const double knots = double(across) * double(ny + 1) + double(down) * double(nx + 1);
  const double lines = double(across) + double(down);
  if (lines > double(kListLimit) || knots * kKnotBytes + lines * kLineBytes > double(budget)) return Shape(grid);
  auto line = [&](bool vertical, int fixed, int count) {
    Spline l = newSpline(QStringLiteral("Spline"));
    l.lineColor = QColor(Qt::blue);
    for (int k = 0; k <= count; ++k) {
      const BPW t = vertical ? tile(fixed, k, s, overlap) : tile(k, fixed, s, overlap);
      l.appendPoint(t.Longitude, t.Latitude, 0.0, kPlanarKnot);
    }
    grid.addSplineCopy(&l);
  };
  for (int i = 0; i <= nx; ++i)
    if (all || i == 0 || i == nx) line(true, i, int(ny));
  for (int j = 0; j <= ny; ++j)
    if (all || j == 0 || j == ny) line(false, j, int(nx));
  return Shape(grid);
}
