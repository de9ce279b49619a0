// The light-type text file "lights": one block per type.
#include <QFileInfo>
#include <QSet>
#include <QStringList>
#include <QTextStream>

#include <algorithm>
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
  // Each false, the field untouched, when the piece is not a value of its
  // kind: a finite number, a decimal int, "yes" or "no".
  bool real(int i, double& v) const {
    bool ok = false;
    const double d = m_pieces.value(i).toDouble(&ok);
    if (!ok || !std::isfinite(d)) return false;
    v = d;
    return true;
  }
  bool integer(int i, int& v) const {
    bool ok = false;
    const int n = m_pieces.value(i).toInt(&ok, 10);
    if (ok) v = n;
    return ok;
  }
  bool yesNo(int i, bool& v) const {
    const QString& t = m_pieces.value(i);
    if (t != QLatin1String("yes") && t != QLatin1String("no")) return false;
    v = t == QLatin1String("yes");
    return true;
  }
  // Pieces 2 to 4: -1 -1 -1 is the transparent colour; a component
  // outside 0 to 1 makes the colour invalid.  The numbers are kept with it.
  bool colour(QColor& c, ColourNumbers& numbers) const {
    ColourNumbers read;
    for (int i = 0; i < 3; ++i)
      if (!real(2 + i, read.rgb[i])) return false;
    read.given = true;
    c = LightType::colourOf(read.rgb);
    numbers = read;
    return true;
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

// Sets the field of the line's key; false when the line is not a key, "="
// and the values that key takes, as the writer writes them, or when its
// key is one of the block's keys so far (seen, one bit a key): a save
// would keep only the last value.
bool readLine(LightType& t, const QString& line, unsigned& seen) {
  const Key key = keyOf(line);
  const Pieces p(line);
  if (key == None || p.text(1) != QLatin1String("=") || (seen & (1u << key))) return false;
  seen |= 1u << key;
  const bool one = p.size() == 3;
  switch (key) {
    case Front: return p.size() == 5 && p.colour(t.front, t.frontNumbers);
    case Back: return p.size() == 5 && p.colour(t.back, t.backNumbers);
    case Round: return p.size() == 5 && p.colour(t.round, t.roundNumbers);
    case Angle: return one && p.real(2, t.angle);
    case IllDist: return one && p.real(2, t.ill_dist);
    case IllBase: return one && p.real(2, t.ill_base);
    case FlareSize: return one && p.real(2, t.flare_size);
    case RunwayKey: return one && p.yesNo(2, t.runway);
    case Taxiway: return one && p.yesNo(2, t.taxiway);
    case Spot: return one && p.yesNo(2, t.spot);
    case Flare: return one && p.yesNo(2, t.flare);
    case Rotation: return one && p.yesNo(2, t.rotation);
    case NightOnly: return one && p.yesNo(2, t.nightonly);
    case Blink: return (one || p.size() == 4) && p.yesNo(2, t.blink) && (one || p.real(3, t.blinkPeriod));
    case Group: return one && p.integer(2, t.group);
    case None: break;
  }
  return false;
}

}  // namespace

namespace {

// The number of the first line that is no text of the file's 8-bit form,
// 0 when every line is: bytes that the 8-bit conversion does not give back
// as they stand, or a control character other than the tab and the CR of
// a line end (a zero byte, say).  What holds either is no file of light
// types, braces or not.
int firstLineNotText(const QByteArray& bytes) {
  int number = 0;
  for (int at = 0; at <= bytes.size(); ++number) {
    int end = bytes.indexOf('\n', at);
    if (end < 0) end = bytes.size();
    const QByteArray raw = QByteArray::fromRawData(bytes.constData() + at, end - at);
    at = end + 1;
    // Every byte, a zero byte too (which would end the text early).
    const QString line = wq::fromAscii(raw.constData(), raw.size());
    if (wq::toAscii(line) != raw) return number + 1;
    for (const QChar c : line)
      if (c.category() == QChar::Other_Control && c != QLatin1Char('\t') && c != QLatin1Char('\r')) return number + 1;
  }
  return 0;
}

// Whether a type's name can stand as a block's head and come back: one
// word of text without braces, and not the name whose blocks a read
// passes over.
bool isHeadName(const QString& name) {
  if (name.isEmpty() || name == QLatin1String("no_name") || wq::through8Bit(name) != name) return false;
  for (const QChar c : name)
    if (c.isSpace() || c == QLatin1Char('{') || c == QLatin1Char('}') || c.category() == QChar::Other_Control)
      return false;
  return true;
}

// A block of the file: the type it gives and where it stands in the text,
// from its head to the end of its end line.
struct Block {
  LightType type;
  int from = 0, to = 0;
};

// One block per head line (its name and "{"), up to its end line ("}"
// alone), in blocks.  Why the text is not light types as the writer
// writes them (a brace outside a head or an end, a head of other than a
// name and its brace, a line in a block that is no key line or repeats
// one, a block without its end, no block at all), or empty when it reads
// whole.  Blank lines, and lines of text without a brace between blocks,
// are nothing: the format leaves room for notes there.
QString readBlocks(const QString& text, QList<Block>& blocks) {
  int at = 0, number = 0;
  const int size = text.size();
  const auto nextLine = [&] {
    int end = text.indexOf(QLatin1Char('\n'), at);
    if (end < 0) end = size;
    const QString line = text.mid(at, end - at);
    at = end + 1;
    ++number;
    return line;
  };
  // The writer ends every line: a last line without its end was cut off.
  const auto notUnderstood = [&] {
    return at >= size && !text.endsWith(QLatin1Char('\n')) ? QStringLiteral("cut short")
                                                           : QStringLiteral("line %1 is not understood").arg(number);
  };
  if (text.trimmed().isEmpty()) return QStringLiteral("empty");
  while (at < size) {
    const int from = at;
    const QString head = nextLine();
    if (head.trimmed().isEmpty()) continue;
    const bool brace = head.contains(QLatin1Char('{')) || head.contains(QLatin1Char('}'));
    if (!brace) {
      // A note between blocks, unless the file ends in it without its
      // line end (then the writer's file was cut off).
      if (at >= size && !text.endsWith(QLatin1Char('\n'))) return notUnderstood();
      continue;
    }
    // Whatever stands after a head's brace or beside an end's, a second
    // word of the name, a brace within it or a head whose name stands on
    // the line before would be lost or changed by the next save; a lone
    // end is a block whose head is gone.
    const Pieces words(head);
    if (words.size() != 2 || words.text(1) != QLatin1String("{") || words.text(0).contains(QLatin1Char('{')) ||
        words.text(0).contains(QLatin1Char('}')))
      return notUnderstood();
    Block block{LightType(words.text(0)), from, 0};
    unsigned seen = 0;
    bool ended = false;
    while (!ended && at < size) {
      const QString line = nextLine();
      if (line.contains(QLatin1Char('}'))) {
        if (line.trimmed() != QLatin1String("}")) return notUnderstood();
        ended = true;
      } else if (!line.trimmed().isEmpty() && !readLine(block.type, line, seen)) {
        return notUnderstood();
      }
    }
    if (!ended) return QStringLiteral("cut short");
    block.to = std::min(at, size);
    blocks.append(block);
  }
  // The writer writes no file without a block: notes alone are no light
  // types, and a save would put defaults in their place.
  if (blocks.isEmpty()) return QStringLiteral("no light type in it");
  return QString();
}

// The block the writer writes for the type.
QString blockText(const LightType& t) {
  QString text;
  QTextStream stream(&text);
  t.write(stream);
  stream.flush();
  return text;
}

// Whether the file can hold the type so that it reads back: a head name
// and finite numbers.
bool writable(const LightType& t) {
  if (!isHeadName(t.name)) return false;
  for (double v : {t.angle, t.ill_dist, t.ill_base, t.flare_size, t.blinkPeriod})
    if (!std::isfinite(v)) return false;
  for (const ColourNumbers* n : {&t.frontNumbers, &t.backNumbers, &t.roundNumbers})
    for (double v : n->rgb)
      if (n->given && !std::isfinite(v)) return false;
  return true;
}

}  // namespace

bool Airport::writeLightTypes(const QString& path) const {
  QByteArray bytes;
  if (!lightTypeFileText(bytes)) return false;
  // Nothing the file can hold: no file rather than one a read refuses.
  if (bytes.isEmpty()) return true;
  return wq::airport::writeContained(QFileInfo(path).path(), path, bytes);
}

bool Airport::lightTypeFileText(QByteArray& bytes) const {
  bytes.clear();
  if (lightTypes.isEmpty()) return true;
  // A type the file cannot hold is one no read gives back: left out as the
  // default record a light's name makes, refused with other values.
  QList<const LightType*> types;
  for (const LightType* t : lightTypes) {
    if (writable(*t)) {
      types << t;
    } else if (blockText(*t) != blockText(LightType(t->name))) {
      return false;
    }
  }
  QSet<QString> named;
  for (const Light* l : lights) named.insert(l->type);
  for (const Runway* r : runways)
    for (const Light* l : r->lights) named.insert(l->type);

  QList<Block> blocks;
  const QString read = wq::fromAscii(lightTypeFileRead.constData(), lightTypeFileRead.size());
  QString text;
  if (!lightTypeFileRead.isEmpty() && readBlocks(read, blocks).isEmpty()) {
    // The file's text stays wherever it already says what the writer would:
    // its notes, its order and its passed-over blocks too.
    QMap<QString, int> last;  // the block a read takes for each name
    for (int i = 0; i < blocks.size(); ++i) last[blocks[i].type.name] = i;
    QMap<int, QString> replaced;
    QString appended;
    for (const LightType* t : types) {
      const auto found = last.constFind(t->name);
      if (found != last.constEnd()) {
        const QString mine = blockText(*t);
        if (mine != blockText(blocks[*found].type)) replaced[*found] = mine;
      } else if (!named.contains(t->name) || blockText(*t) != blockText(LightType(t->name))) {
        appended += blockText(*t);
      }
    }
    int at = 0, kept = 0;
    for (int i = 0; i < blocks.size(); ++i) {
      const Block& b = blocks[i];
      text += read.midRef(at, b.from - at);
      at = b.to;
      // A name the map no longer holds loses every block a read would take.
      const QString& name = b.type.name;
      if (!name.isEmpty() && name != QLatin1String("no_name") && !lightTypes.contains(name)) continue;
      text += replaced.contains(i) ? replaced[i] : read.mid(b.from, b.to - b.from);
      ++kept;
    }
    text += read.midRef(at);
    if (!appended.isEmpty() && !text.isEmpty() && !text.endsWith(QLatin1Char('\n'))) text += QLatin1Char('\n');
    text += appended;
    if (kept == 0 && appended.isEmpty()) text.clear();
  }
  if (text.isEmpty())
    for (const LightType* t : types) text += blockText(*t);
  bytes = wq::toAscii(text);
  return true;
}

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
  QList<Block> blocks;
  QByteArray whole;
  // No file: no light types of its own (nothing names this file, so it is
  // not missing).
  if (info.exists() || info.isSymLink()) {
    try {
      wq::airport::readSideFile(info.path(), info.fileName(), QStringList(), &log, [&](const QByteArray& bytes) {
        // A file that does not read whole gives none of its blocks: a save
        // would write back what it lost.
        const int notText = firstLineNotText(bytes);
        const QString why = notText ? QStringLiteral("line %1 is not text").arg(notText)
                                    : readBlocks(wq::fromAscii(bytes.constData(), bytes.size()), blocks);
        if (!why.isEmpty()) {
          blocks.clear();
          log.add(named, why);
        } else {
          whole = bytes;
        }
        return true;
      });
    } catch (const std::bad_alloc&) {
      blocks.clear();
      whole.clear();
      log.add(named, QStringLiteral("too large to read in the memory at hand"));
    }
  }
  for (const Block& block : blocks) {
    const LightType& read = block.type;
    if (read.name.isEmpty() || read.name == QLatin1String("no_name")) continue;
    LightType*& t = lightTypes[read.name];
    if (t)
      *t = read;
    else
      t = new LightType(read);
  }
  // The text the writer keeps: the file read whole; a merge that read
  // none keeps the one before.
  if (!whole.isEmpty() || !merge) lightTypeFileRead = whole;
  for (const auto& f : log.files) unreadableFiles.append(f);

  bindTreeToTypes(lightGroups);
  for (Runway* r : runways) bindTreeToTypes(r->lightGroups);
}
