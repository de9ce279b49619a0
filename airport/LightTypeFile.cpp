// The light-type text file "lights": one block per type.
#include <QFileInfo>
#include <QStringList>
#include <QTextStream>

#include <cmath>
#include <new>

#include "airport/Airport.h"
#include "airport/AirportPath.h"
#include "airport/Runway.h"
#include "spline/Text8.h"

namespace {

// One line of the file as the reader sees it: the key word, "=", values.
class Pieces {
 public:
  explicit Pieces(const QString& line) : m_pieces(line.simplified().split(QLatin1Char(' '), Qt::SkipEmptyParts)) {}

  int size() const { return m_pieces.size(); }
  QString text(int i) const { return m_pieces.value(i); }
  // A missing or unreadable value, or one that is not finite, reads as 0.
  double real(int i) const {
    bool ok = false;
    const double v = m_pieces.value(i).toDouble(&ok);
    return ok && std::isfinite(v) ? v : 0.0;
  }
  int integer(int i) const {
    bool ok = false;
    const int v = m_pieces.value(i).toInt(&ok, 10);
    return ok ? v : 0;
  }
  bool yes(int i) const { return m_pieces.value(i) == QLatin1String("yes"); }
  QColor colour() const {
    const double r = real(2), g = real(3), b = real(4);
    if (r == -1 && g == -1 && b == -1) return QColor(Qt::transparent);
    for (double c : {r, g, b})
      if (c < 0 || c > 1) return QColor();
    return QColor::fromRgbF(r, g, b, 1.0);
  }

 private:
  QStringList m_pieces;
};

// The key words in the order they are tried; a line belongs to the first
// one it contains anywhere ("flare_size" before "flare").
enum Key { Front, Back, Round, Angle, IllDist, IllBase, FlareSize, RunwayKey, Taxiway, Spot, Flare, Rotation,
           NightOnly, Blink, Group, None };
const char* const kKeys[] = {"front", "back", "round", "angle", "ill_dist", "ill_base", "flare_size", "runway",
                             "taxiway", "spot", "flare", "rotation", "nightonly", "blink", "group"};

Key keyOf(const QString& line) {
  for (int k = 0; k < None; ++k)
    if (line.contains(QLatin1String(kKeys[k]))) return static_cast<Key>(k);
  return None;
}

void readLine(LightType& t, const QString& line) {
  const Key key = keyOf(line);
  if (key == None) return;
  const Pieces p(line);
  switch (key) {
    case Front: t.front = p.colour(); break;
    case Back: t.back = p.colour(); break;
    case Round: t.round = p.colour(); break;
    case Angle: t.angle = p.real(2); break;
    case IllDist: t.ill_dist = p.real(2); break;
    case IllBase: t.ill_base = p.real(2); break;
    case FlareSize: t.flare_size = p.real(2); break;
    case RunwayKey: t.runway = p.yes(2); break;
    case Taxiway: t.taxiway = p.yes(2); break;
    case Spot: t.spot = p.yes(2); break;
    case Flare: t.flare = p.yes(2); break;
    case Rotation: t.rotation = p.yes(2); break;
    case NightOnly: t.nightonly = p.yes(2); break;
    case Blink:
      t.blink = p.yes(2);
      if (p.size() > 3) t.blinkPeriod = p.real(3);
      break;
    case Group: t.group = p.integer(2); break;
    case None: break;
  }
}

}  // namespace

bool Airport::writeLightTypes(const QString& path) const {
  if (lightTypes.isEmpty()) return true;
  QString text;
  {
    QTextStream stream(&text);
    for (const LightType* t : lightTypes) t->write(stream);
  }
  return wq::airport::writeContained(QFileInfo(path).path(), path, wq::toAscii(text));
}

namespace {

// One block per "{" line, up to the next line holding "}"; each finished
// block goes to done.  Lines are taken one at a time from the text.
template <class Done>
void readBlocks(const QString& text, Done done) {
  int at = 0;
  const int size = text.size();
  const auto nextLine = [&] {
    int end = text.indexOf(QLatin1Char('\n'), at);
    if (end < 0) end = size;
    const QString line = text.mid(at, end - at);
    at = end + 1;
    return line;
  };
  while (at < size) {
    const QString head = nextLine();
    if (!head.contains(QLatin1Char('{'))) continue;
    LightType block(Pieces(head).text(0));
    while (at < size) {
      const QString line = nextLine();
      if (line.contains(QLatin1Char('}'))) break;
      readLine(block, line);
    }
    done(block);
  }
}

}  // namespace

void Airport::readLightTypes(const QString& path, bool merge) {
  if (!merge) {
    // Nothing may keep pointing to the records about to be deleted.
    for (Light* l : lights) l->lightType = nullptr;
    for (Runway* r : runways)
      for (Light* l : r->lights) l->lightType = nullptr;
    qDeleteAll(lightTypes);
    lightTypes.clear();
    // With the map empty this only unbinds the trees' type nodes.
    bindTreeToTypes(lightGroups);
    for (Runway* r : runways) bindTreeToTypes(r->lightGroups);
  }
  bindLightsToTypes();

  // The file lies in its own folder: a link out of it is not followed.
  const QFileInfo info(path);
  const QString named = info.path() + QLatin1Char('/') + info.fileName();
  for (int i = unreadableFiles.size() - 1; i >= 0; --i)
    if (unreadableFiles[i].path == named) unreadableFiles.removeAt(i);
  wq::airport::ReadLog log;
  try {
    wq::airport::readSideFile(info.path(), info.fileName(), QStringList(), &log, [&](const QByteArray& bytes) {
      readBlocks(wq::fromAscii(bytes), [&](const LightType& block) {
        if (block.name.isEmpty() || block.name == QLatin1String("no_name")) return;
        LightType*& t = lightTypes[block.name];
        if (t)
          *t = block;
        else
          t = new LightType(block);
      });
      return true;
    });
  } catch (const std::bad_alloc&) {
    // The blocks read so far stay.
    log.add(path, QStringLiteral("too large to read in the memory at hand"));
  }
  for (const auto& f : log.files) unreadableFiles.append(f);

  bindTreeToTypes(lightGroups);
  for (Runway* r : runways) bindTreeToTypes(r->lightGroups);
}
