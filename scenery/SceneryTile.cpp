// Scenery models on disk: materials, loading, the tile tree and the
// elevation export with its face index.
#include <QDataStream>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "airport/Airport.h"
#include "geomath/Geodesic.h"
#include "geomath/TileBucket.h"
#include "scenery/ElevationGrid.h"
#include "scenery/SceneryModel.h"
#include "spline/Polyline.h"
#include "spline/RegularFile.h"
#include "spline/SaveFile.h"
#include "spline/Text8.h"

namespace {

constexpr double kDegrees = 57.29577951308232;

// The whole of one value as a finite decimal number ("." as the point,
// whatever the process locale); false for anything else.
bool wholeNumber(const QString& value, double& out) {
  bool ok = false;
  const double v = value.toDouble(&ok);  // QString::toDouble reads the C locale
  if (!ok || !std::isfinite(v)) return false;
  out = v;
  return true;
}

}  // namespace

// ---- materials ------------------------------------------------------------------

QColor parseColor(const QStringList& values) {
  if (values.size() < 3) return QColor();
  double c[4] = {0, 0, 0, 1};
  for (int i = 0; i < std::min(4, int(values.size())); ++i) {
    bool ok = false;
    const float v = values[i].toFloat(&ok);
    if (!ok || !(v >= 0.0f && v <= 1.0f)) return QColor();  // NaN included
    c[i] = v;
  }
  QColor color;
  color.setRgbF(c[0], c[1], c[2], c[3]);
  return color;
}

SceneryMaterial::SceneryMaterial(const QString& block) { parse(block); }

namespace {

// Parses a block whose characters are Unicode text, or (latin1) the file's
// bytes one character each; the text fields of the latter are then taken
// through the 8-bit conversion and the name's bytes kept as they are.
// Fills what it can read and tells whether every line was read whole: a
// known key with exactly its values (a colour three or four numbers from 0
// to 1, a number or word one value).  Lines skipped by the block's rules,
// unknown keys, keys without a value and values with words after them are
// not, so a file holding them is not taken as another material.
bool parseBlock(SceneryMaterial& m, const QString& block, bool latin1) {
  m.culling = m.lighting = m.wrap = m.self_light = m.ignore_alpha = m.use_distance = false;
  m.max_distance = m.resolution = 0.0;
  // ASCII white space only: in the bytes of a UTF-8 name 0x85 and 0xA0 are
  // no spaces.
  static const QString white = QStringLiteral("[ \\t\\n\\x0B\\f\\r]");
  static const QRegularExpression openBrace(white + QStringLiteral("+\\{"));
  static const QRegularExpression space(white);
  static const QRegularExpression spaces(white + QLatin1Char('+'));
  static const QRegularExpression equals(white + QStringLiteral("+="));
  static const QRegularExpression lineBreak(QStringLiteral("[\\r\\n]"));
  const auto text = [latin1](const QString& t) { return latin1 ? wq::fromAscii(t.toLatin1()) : t; };
  const auto blank = [](const QString& t) { return t.trimmed().isEmpty(); };
  const QStringList pieces = block.split(openBrace, Qt::KeepEmptyParts);
  // An empty block (a run of braces) says nothing and is no fault.
  if (pieces.size() < 2) return blank(block);
  QString name = pieces[0];
  name.remove(space);
  m.nameBytes = latin1 ? name.toLatin1() : wq::toAscii(name);
  m.name = text(name);
  bool whole = !name.isEmpty() && pieces.size() == 2;
  for (const QString& line : pieces[1].split(lineBreak, Qt::SkipEmptyParts)) {
    const QStringList parts = line.split(equals, Qt::KeepEmptyParts);
    if (parts.size() != 2) {
      whole = whole && blank(line);
      continue;
    }
    QString key = parts[0];
    key.remove(space);
    const QStringList values = parts[1].split(spaces, Qt::SkipEmptyParts);
    const bool one = values.size() == 1;
    const QString first = values.isEmpty() ? QString() : values.first();
    const auto color = [&](QColor& field) {
      field = parseColor(values);
      whole = whole && field.isValid() && values.size() <= 4;
    };
    const auto word = [&](QString& field) {
      field = text(first);
      whole = whole && one;
    };
    const auto flag = [&](bool& field, const char* yes, const char* no) {
      field = first == QLatin1String(yes);
      whole = whole && one && (field || no == nullptr || first == QLatin1String(no));
    };
    const auto decimal = [&](double& field) {
      double v = 0.0;
      const bool read = one && wholeNumber(first, v);
      field = read ? v : 0.0;
      whole = whole && read;
    };
    if (key == QLatin1String("ambient")) color(m.ambient);
    else if (key == QLatin1String("diffuse")) color(m.diffuse);
    else if (key == QLatin1String("specular")) color(m.specular);
    else if (key == QLatin1String("emissive")) color(m.emissive);
    else if (key == QLatin1String("self_color")) color(m.self_color);
    else if (key == QLatin1String("texture")) word(m.texture);
    else if (key == QLatin1String("blend_file_name")) word(m.blend_file_name);
    else if (key == QLatin1String("mask_file_name")) word(m.mask_file_name);
    else if (key == QLatin1String("culling")) flag(m.culling, "yes", "no");
    else if (key == QLatin1String("lighting")) flag(m.lighting, "yes", "no");
    else if (key == QLatin1String("self_light")) flag(m.self_light, "yes", "no");
    else if (key == QLatin1String("ignore_alpha")) flag(m.ignore_alpha, "yes", "no");
    else if (key == QLatin1String("use_distance")) flag(m.use_distance, "yes", "no");
    // Only "repeat" wraps; the other words a texture may be given are not
    // all known, so any one word reads as no wrap.
    else if (key == QLatin1String("wrap")) flag(m.wrap, "repeat", nullptr);
    else if (key == QLatin1String("max_distance")) decimal(m.max_distance);
    else if (key == QLatin1String("resolution")) decimal(m.resolution);
    else if (key == QLatin1String("level")) {
      bool read = false;
      const int v = first.toInt(&read, 10);
      m.level = read ? v : 0;
      whole = whole && one && read;
    } else {
      whole = false;
    }
  }
  return whole;
}

}  // namespace

bool SceneryMaterial::parse(const QString& block) { return parseBlock(*this, block, false); }

bool SceneryMaterial::fromBytes(const QByteArray& block, SceneryMaterial& material) {
  material = SceneryMaterial();
  return parseBlock(material, QString::fromLatin1(block), true);
}

QByteArray SceneryMaterial::name8Bit() const {
  return !nameBytes.isEmpty() && wq::fromAscii(nameBytes) == name ? nameBytes : wq::toAscii(name);
}

// ---- loading ----------------------------------------------------------------------

bool SceneryModel::load(const QString& path, bool headerOnly) {
  const QFileInfo info(path);
  if (!info.exists()) return false;
  // The model takes its new name only with its new content: a failed load
  // leaves it as it was, so that its elevation files still go beside its
  // own model file.
  const QString newName = info.fileName().section(QLatin1Char('.'), 0, 0);

  // Only regular files: a pipe in place of either would block the load.
  QFile mtl;
  if (wq::openRegularFile(mtl, QDir(info.absolutePath()).filePath(newName + QStringLiteral(".mtl")),
                          wq::kMaxInputFileBytes, QIODevice::ReadOnly | QIODevice::Text) != wq::FileRead::Ok)
    return false;
  // Cut byte for byte: names keep every byte, whatever their code page.
  const QByteArray text = mtl.readAll();
  mtl.close();
  // A block ends at each "}" (with any "{" directly before it); the next
  // search starts one character after the match's start.  So every position
  // that starts a run of "{" ending in "}", and every "}", ends a block:
  // found in one pass from the end, as searching again from each position
  // would take time quadratic in a long run of braces.
  const int length = text.size();
  std::vector<char> endsBlock(std::size_t(length) + 1, 0);
  for (int p = length - 1; p >= 0; --p) {
    const char c = text.at(p);
    endsBlock[std::size_t(p)] = c == '}' || (c == '{' && endsBlock[std::size_t(p) + 1]);
  }
  // Calls take(material) for each block that holds more than white space,
  // in order, until it returns false; false when a block is not read whole.
  // An empty block (as in a run of braces) says nothing: its material has
  // no name, which no object can match.
  const auto white = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  // Only the blocks that wanted(name) picks by their name are parsed: the
  // bytes before the first "{" after white space, white space removed (the
  // name of a block that reads whole).
  const auto forEachBlock = [&](const auto& take, const auto& wanted) {
    int from = 0;
    QByteArray blockName;
    for (int p = 0; p < length; ++p) {
      if (!endsBlock[std::size_t(p)]) continue;
      const char* const start = text.constData() + from;
      const char* const end = text.constData() + p;
      from = p + 1;
      if (std::all_of(start, end, white)) continue;
      blockName.clear();
      for (const char* c = start; c < end && !(*c == '{' && c > start && white(c[-1])); ++c)
        if (!white(*c)) blockName += *c;
      if (!wanted(blockName)) continue;
      SceneryMaterial m;
      if (!SceneryMaterial::fromBytes(QByteArray(start, int(end - start)), m)) return false;
      if (!take(m)) return true;
    }
    return true;
  };
  // Every block is read before the model changes, and none is kept: a
  // file of a few bytes a block would otherwise hold hundreds of bytes a
  // block.
  const auto every = [](const auto&) { return true; };
  if (!forEachBlock(every, every)) return false;
  // Text after the last block is a block cut short (or no material file).
  int last = length;
  while (last > 0 && !endsBlock[std::size_t(last - 1)]) --last;
  if (!text.mid(last).trimmed().isEmpty()) return false;

  QFile file;
  if (wq::openRegularFile(file, path, std::numeric_limits<qint64>::max()) != wq::FileRead::Ok) return false;
  if (!readBinary(file, headerOnly)) return false;
  name = newName;
  fileName = info.absoluteFilePath();
  if (headerOnly) return true;
  // Only the first material of each object's name is kept: at most one a
  // name the model holds.
  QHash<QByteArray, int> firstOfName;  // index into found, -1 until found
  for (const SceneryObject& o : objects) firstOfName.insert(o.nameBytes(), -1);
  std::vector<SceneryMaterial> found;
  int missing = firstOfName.size();
  const auto notFound = [&](const QByteArray& key) { return firstOfName.value(key, 0) < 0; };
  forEachBlock(
      [&](const SceneryMaterial& m) {
        const auto it = firstOfName.find(m.nameBytes);
        if (it != firstOfName.end() && it.value() < 0) {
          it.value() = int(found.size());
          found.push_back(m);
          --missing;
        }
        return missing > 0;
      },
      notFound);
  for (SceneryObject& o : objects) {
    const int i = firstOfName.value(o.nameBytes(), -1);
    if (i >= 0) o.material = found[std::size_t(i)];
  }
  return true;
}

// ---- the tile tree ------------------------------------------------------------------

bool SceneryModel::writeTile(const QDir& root) const {
  const Point3d g = cartesianToGeodetic(origin);
  TileBucket bucket;
  if (setTileBucket(g.x * kDegrees, g.y * kDegrees, bucket) < 0) return false;
  std::string folder, tile;
  if (!bucket.paths(folder, tile)) return false;
  const QString dir = root.filePath(QStringLiteral("scenery/%1/%2").arg(QString::fromStdString(folder),
                                                                        QString::fromStdString(tile)));
  if (!QDir().mkpath(dir)) return false;
  const QString path = QDir(dir).filePath(QString::number(bucket.index()) + QStringLiteral(".bin"));
  if (!wq::mayReplace(path)) return false;
  wq::SaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return false;
  if (!writeBinary(file)) {
    file.cancelWriting();
    return false;
  }
  return file.commit();
}

// ---- elevation export -------------------------------------------------------------------

bool SceneryModel::exportDem(double dx, double dy) const {
  if (!(dx > 0.0) || !(dy > 0.0) || !std::isfinite(dx) || !std::isfinite(dy)) return false;
  const Point3d g = cartesianToGeodetic(origin);
  const double lon = g.x * kDegrees, lat = g.y * kDegrees;
  TileBucket bucket;
  if (setTileBucket(lon, lat, bucket) < 0) return false;

  // The model itself stays in its earth-centred form: the export samples a
  // copy in the local frame.
  SceneryModel local;
  local.origin = origin;
  local.objects = objects;
  Airport airport;
  airport.setReferencePoint(GeoPoint(lon, lat, 0.0));
  local.toAirportFrame(&airport);

  // The tile's own width (0.25 degrees between 22 and 62 degrees of
  // latitude) and its row of 0.125 degrees.
  const double width = tileSpan(lat);
  const double lon0 = bucket.lon + bucket.x * width;
  const double lat0 = bucket.lat + (bucket.y + 1) * 0.125;
  const double cols = std::floor(width / dx) + 1, rows = std::floor(0.125 / dy) + 1;
  if (cols * rows > double(ElevationGrid::kMaxSamples)) return false;
  ElevationGrid grid{int(cols), int(rows)};
  grid.NODATA = -9999;
  grid.BYTEORDER = 0;
  grid.LAYOUT = 0;
  grid.XDIM = dx;
  grid.YDIM = dy;
  grid.ULXMAP = lon0;
  grid.ULYMAP = lat0;

  const SceneryHeightIndex index(local);
  Point3d hit;
  for (int i = 0; i < grid.NCOLS; ++i)
    for (int j = 0; j < grid.NROWS; ++j) {
      const Point3d p = airport.geoToLocal(GeoPoint(lon0 + i * dx, lat0 - j * dy, 0.0));
      grid.set(i, j, index.heightAt(p, hit) ? hit.z : -9999.0);
    }
  grid.fillNoData();

  const QString base = QFileInfo(name).fileName().section(QLatin1Char('.'), 0, 0);
  if (base.isEmpty()) return false;
  const QString folder = fileName.isEmpty() ? QFileInfo(name).path() : QFileInfo(fileName).absolutePath();
  return grid.write(QDir(folder).filePath(base + QStringLiteral(".dem")));
}

// ---- face index -----------------------------------------------------------------------

SceneryHeightIndex::SceneryHeightIndex(const SceneryModel& model) : m_model(model) {
  for (const SceneryObject& o : model.objects) {
    Grid g;
    const int n = o.faces.size();
    double minX = HUGE_VAL, minY = HUGE_VAL, maxX = -HUGE_VAL, maxY = -HUGE_VAL;
    bool finite = true;
    for (const SceneryFace& f : o.faces)
      for (int i : f.index) {
        const Point3d& p = o.vertices[i].position;
        finite = finite && std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z);
        minX = std::min(minX, p.x), maxX = std::max(maxX, p.x);
        minY = std::min(minY, p.y), maxY = std::max(maxY, p.y);
      }
    // Faces are entered with a margin far beyond the rounding of the
    // triangle test, so that a face the test can hit is always a candidate.
    const double pad = 1e-6 + 1e-12 * std::max({std::fabs(minX), std::fabs(maxX), std::fabs(minY), std::fabs(maxY)});
    const double w = maxX - minX + 2 * pad, h = maxY - minY + 2 * pad;
    // Objects whose corners are not all finite numbers keep the plain walk.
    if (n == 0 || !finite || !std::isfinite(w) || !std::isfinite(h) || !std::isfinite(pad)) {
      m_grids.append(g);  // nx = 0: the plain walk
      continue;
    }
    const double side = std::max(1.0, std::ceil(std::sqrt(n / 2.0)));
    g.cell = std::max(std::max(w, h) / side, 1e-9);
    g.x0 = minX - pad;
    g.y0 = minY - pad;
    g.nx = int(std::min(side, std::floor(w / g.cell)) + 1);
    g.ny = int(std::min(side, std::floor(h / g.cell)) + 1);
    auto cellRange = [&](const SceneryFace& f, int& cx0, int& cy0, int& cx1, int& cy1) {
      double fx0 = HUGE_VAL, fy0 = HUGE_VAL, fx1 = -HUGE_VAL, fy1 = -HUGE_VAL;
      for (int i : f.index) {
        const Point3d& p = o.vertices[i].position;
        fx0 = std::min(fx0, p.x), fx1 = std::max(fx1, p.x);
        fy0 = std::min(fy0, p.y), fy1 = std::max(fy1, p.y);
      }
      cx0 = std::clamp(int(std::floor((fx0 - pad - g.x0) / g.cell)), 0, g.nx - 1);
      cx1 = std::clamp(int(std::floor((fx1 + pad - g.x0) / g.cell)), 0, g.nx - 1);
      cy0 = std::clamp(int(std::floor((fy0 - pad - g.y0) / g.cell)), 0, g.ny - 1);
      cy1 = std::clamp(int(std::floor((fy1 + pad - g.y0) / g.cell)), 0, g.ny - 1);
    };
    // Counting pass; faces spanning too many cells leave the object to the
    // plain walk.
    g.start.fill(0, g.nx * g.ny + 1);
    long long entries = 0;
    for (const SceneryFace& f : o.faces) {
      int cx0, cy0, cx1, cy1;
      cellRange(f, cx0, cy0, cx1, cy1);
      entries += (long long)(cx1 - cx0 + 1) * (cy1 - cy0 + 1);
      if (entries > 16LL * n + g.nx * g.ny) break;
      for (int cy = cy0; cy <= cy1; ++cy)
        for (int cx = cx0; cx <= cx1; ++cx) ++g.start[cy * g.nx + cx + 1];
    }
    if (entries > 16LL * n + g.nx * g.ny) {
      m_grids.append(Grid());
      continue;
    }
    for (int c = 0; c < g.nx * g.ny; ++c) g.start[c + 1] += g.start[c];
    g.faces.resize(int(entries));
    QVector<int> fill = g.start;
    for (int fi = 0; fi < n; ++fi) {
      int cx0, cy0, cx1, cy1;
      cellRange(o.faces[fi], cx0, cy0, cx1, cy1);
      for (int cy = cy0; cy <= cy1; ++cy)
        for (int cx = cx0; cx <= cx1; ++cx) g.faces[fill[cy * g.nx + cx]++] = fi;
    }
    m_grids.append(g);
  }
}

bool SceneryHeightIndex::heightAt(const Point3d& p, Point3d& hit) const {
  const Line3d line(p, Point3d(0, 0, -1));
  for (int k = 0; k < m_model.objects.size(); ++k) {
    const SceneryObject& o = m_model.objects[k];
    const Grid& g = m_grids[k];
    if (g.nx == 0) {
      if (o.heightAt(p, hit)) return true;
      continue;
    }
    const double hx = p.x - o.center.x, hy = p.y - o.center.y;
    if (std::sqrt(hx * hx + hy * hy) > 2 * o.radius) continue;
    const double fx = std::floor((p.x - g.x0) / g.cell), fy = std::floor((p.y - g.y0) / g.cell);
    if (!(fx >= 0 && fy >= 0 && fx < g.nx && fy < g.ny)) continue;
    const int c = int(fy) * g.nx + int(fx);
    for (int e = g.start[c]; e < g.start[c + 1]; ++e) {
      const SceneryFace& f = o.faces[g.faces[e]];
      if (line.intersectTriangle(o.vertices[f.index[0]].position, o.vertices[f.index[1]].position,
                                 o.vertices[f.index[2]].position, hit))
        return true;
    }
  }
  return false;
}
