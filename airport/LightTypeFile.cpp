// The light-type text file "lights": one block per type.
//
// People keep these files by hand and with other tools: notes in and
// between blocks, keys of other programs, CR LF or CR line ends, a
// byte-order mark.  The reader takes what the format takes and passes over
// the rest, and the writer keeps every byte it did not take: an unchanged
// save leaves the file as it was, a changed type changes only the lines
// of its changed keys.
#include <QFileInfo>
#include <QSet>
#include <QStringList>
#include <QTextStream>
#include <QVector>

#include <algorithm>
#include <cmath>
#include <new>

#include "airport/Airport.h"
#include "airport/AirportPath.h"
#include "airport/Runway.h"
#include "spline/Text8.h"

namespace {

using Key = LightType::Key;

// ---- the file as text -----------------------------------------------------

// How the file's bytes are text: the 8-bit form, or the Unicode form its
// byte-order mark names, as Qt's text stream takes them.  The mark is no
// text; it is kept for the writer.  (Qt's own UTF-32 encoder adds a zero
// character for each pair of surrogates, so the forms are coded here.)
struct TextForm {
  QByteArray mark;
  int width = 0;  // 0: the 8-bit conversion; 1: UTF-8; 2: UTF-16; 4: UTF-32
  bool bigEndian = false;

  static TextForm of(const QByteArray& bytes) {
    static const struct {
      const char* mark;
      int width;
      bool big;
    } forms[] = {{"\xff\xfe\0\0", 4, false}, {"\0\0\xfe\xff", 4, true}, {"\xef\xbb\xbf", 1, false},
                 {"\xff\xfe", 2, false},     {"\xfe\xff", 2, true}};
    TextForm form;
    for (const auto& f : forms) {
      const int size = f.width == 1 ? 3 : f.width;
      if (!bytes.startsWith(QByteArray::fromRawData(f.mark, size))) continue;
      form.mark = QByteArray(f.mark, size);
      form.width = f.width;
      form.bigEndian = f.big;
      break;
    }
    return form;
  }
  // Units that make no character give the replacement character; a mark
  // within the text stays text.
  QString decode(const char* data, int size) const {
    if (width == 0) return wq::fromAscii(data, size);
    if (width == 1) return QString::fromUtf8(data, size);
    const auto* bytes = reinterpret_cast<const unsigned char*>(data);
    QString text;
    text.reserve(size / width);
    for (int at = 0; at + width <= size; at += width) {
      uint unit = 0;
      for (int i = 0; i < width; ++i) unit |= uint(bytes[at + i]) << (8 * (bigEndian ? width - 1 - i : i));
      if (width == 2) {
        text += QChar(ushort(unit));
      } else if (unit > 0x10ffff || (unit >= 0xd800 && unit < 0xe000)) {
        text += QChar(QChar::ReplacementCharacter);
      } else if (unit > 0xffff) {
        text += QChar(QChar::highSurrogate(unit));
        text += QChar(QChar::lowSurrogate(unit));
      } else {
        text += QChar(ushort(unit));
      }
    }
    // Half a unit at the end.
    if (size % width) text += QChar(QChar::ReplacementCharacter);
    return text;
  }
  QByteArray encode(const QString& text) const {
    if (width == 0) return wq::toAscii(text);
    if (width == 1) return text.toUtf8();
    QByteArray out;
    const auto put = [&](uint unit) {
      for (int i = 0; i < width; ++i) out += char((unit >> (8 * (bigEndian ? width - 1 - i : i))) & 0xff);
    };
    if (width == 2) {
      for (const QChar c : text) put(c.unicode());
    } else {
      for (const uint p : text.toUcs4()) put(p);
    }
    return out;
  }
};

// A line of the text: its characters [from, end), its line end [end, next).
struct Line {
  int from, end, next;
};

// Lines end in LF, CR LF or CR; the last one may have no end.
QVector<Line> linesOf(const QString& text) {
  QVector<Line> lines;
  const int size = text.size();
  for (int at = 0; at < size;) {
    int end = at;
    while (end < size && text[end] != QLatin1Char('\n') && text[end] != QLatin1Char('\r')) ++end;
    int next = end;
    if (next < size) next += text[next] == QLatin1Char('\r') && next + 1 < size && text[next + 1] == QLatin1Char('\n') ? 2 : 1;
    lines.append({at, end, next});
    at = next;
  }
  return lines;
}

// Text without control characters other than the tab, and without halves
// of surrogate pairs.
bool isTextLine(const QString& text, const Line& line) {
  for (int i = line.from; i < line.end; ++i) {
    const QChar c = text[i];
    if (c.category() == QChar::Other_Control && c != QLatin1Char('\t')) return false;
    if (c.isHighSurrogate() && i + 1 < line.end && text[i + 1].isLowSurrogate()) {
      ++i;
    } else if (c.isSurrogate()) {
      return false;
    }
  }
  return true;
}

// ---- the reader's view of a line ------------------------------------------

// One line as the reader sees it: split at runs of white space; piece 0 is
// the key word and piece 1 the equals sign, so the values are pieces 2 on.
// A value that is missing reads as one that is no number.
class Pieces {
 public:
  explicit Pieces(const QString& line) : m_pieces(line.simplified().split(QLatin1Char(' '), Qt::SkipEmptyParts)) {}

  int size() const { return m_pieces.size(); }
  QString text(int i) const { return m_pieces.value(i); }
  // A number that does not parse or is not finite reads as 0.
  double real(int i) const {
    bool ok = false;
    const double d = m_pieces.value(i).toDouble(&ok);
    return ok && std::isfinite(d) ? d : 0.0;
  }
  int integer(int i) const {
    bool ok = false;
    const int n = m_pieces.value(i).toInt(&ok, 10);
    return ok ? n : 0;
  }
  bool yes(int i) const { return m_pieces.value(i) == QLatin1String("yes"); }
  // Pieces 2 to 4, kept with the colour they make.
  void colour(QColor& c, ColourNumbers& numbers) const {
    numbers.given = true;
    for (int i = 0; i < 3; ++i) numbers.rgb[i] = real(2 + i);
    c = LightType::colourOf(numbers.rgb);
  }

 private:
  QStringList m_pieces;
};

// The first key word the line contains anywhere, with case; KeyCount for
// none.
Key keyOf(const QString& line) {
  for (int k = 0; k < LightType::KeyCount; ++k)
    if (line.contains(QLatin1String(LightType::keyWord(Key(k))))) return Key(k);
  return LightType::KeyCount;
}

void setValue(LightType& t, Key key, const Pieces& p) {
  switch (key) {
    case LightType::Front: p.colour(t.front, t.frontNumbers); break;
    case LightType::Back: p.colour(t.back, t.backNumbers); break;
    case LightType::Round: p.colour(t.round, t.roundNumbers); break;
    case LightType::Angle: t.angle = p.real(2); break;
    case LightType::IllDist: t.ill_dist = p.real(2); break;
    case LightType::IllBase: t.ill_base = p.real(2); break;
    case LightType::FlareSize: t.flare_size = p.real(2); break;
    case LightType::Runway: t.runway = p.yes(2); break;
    case LightType::Taxiway: t.taxiway = p.yes(2); break;
    case LightType::Spot: t.spot = p.yes(2); break;
    case LightType::Flare: t.flare = p.yes(2); break;
    case LightType::Rotation: t.rotation = p.yes(2); break;
    case LightType::NightOnly: t.nightonly = p.yes(2); break;
    case LightType::Blink:
      t.blink = p.yes(2);
      if (p.size() > 3) t.blinkPeriod = p.real(3);
      break;
    case LightType::Group: t.group = p.integer(2); break;
    case LightType::KeyCount: break;
  }
}

// ---- blocks ----------------------------------------------------------------

// A block of the file: the type it gives, its head line, its end line and
// the line each key's value came from (the last one of that key).
struct Block {
  LightType type;
  int head = 0;
  int end = -1;  // -1: the block runs to the end of the file
  int taken[LightType::KeyCount];

  Block(const QString& name, int headLine) : type(name), head(headLine) { std::fill(taken, taken + LightType::KeyCount, -1); }
  int lastLine(int lines) const { return end >= 0 ? end : lines - 1; }
  bool stored() const { return !type.name.isEmpty() && type.name != QLatin1String("no_name"); }
};

// The file as the reader takes it.
struct FileText {
  TextForm form;
  QString text;
  QVector<Line> lines;
  QList<Block> blocks;

  QString line(int i) const { return text.mid(lines[i].from, lines[i].end - lines[i].from); }
  QString whole(int i) const { return text.mid(lines[i].from, lines[i].next - lines[i].from); }
  QString lineEnd(int i) const { return text.mid(lines[i].end, lines[i].next - lines[i].end); }
  // The first line end of the file: new lines take it.
  QString firstLineEnd() const {
    for (int i = 0; i < lines.size(); ++i)
      if (lines[i].next > lines[i].end) return lineEnd(i);
    return QStringLiteral("\n");
  }
};

// Reads the bytes as the format does: a line that contains "{" outside a
// block starts one, named by its first piece; the block's lines follow up
// to one that contains "}" or the end of the file; each sets the value of
// the first key word it contains, and one without a key word, like text
// outside blocks, is passed over.  Why the bytes are no light-type file
// (a line that is not text, a head whose name holds a brace, which the
// writer could not write and which means a name standing apart from its
// brace), or empty when they are one.
QString readFile(const QByteArray& bytes, FileText& file) {
  file.form = TextForm::of(bytes);
  const int skip = file.form.mark.size();
  file.text = file.form.decode(bytes.constData() + skip, bytes.size() - skip);
  file.lines = linesOf(file.text);
  // Each line gives back its bytes: the text holds them as they stand.
  int at = skip;
  for (int i = 0; i < file.lines.size(); ++i) {
    const QByteArray back = file.form.encode(file.whole(i));
    if (!isTextLine(file.text, file.lines[i]) || bytes.mid(at, back.size()) != back)
      return QStringLiteral("line %1 is not text").arg(i + 1);
    at += back.size();
  }


  bool inBlock = false;
  for (int i = 0; i < file.lines.size(); ++i) {
    const QString line = file.line(i);
    if (!inBlock) {
      if (!line.contains(QLatin1Char('{'))) continue;
      const QString name = Pieces(line).text(0);
      if (name.contains(QLatin1Char('{')) || name.contains(QLatin1Char('}')))
        return QStringLiteral("line %1 is not understood: a block's head is its name, a blank and \"{\"").arg(i + 1);
      file.blocks.append(Block(name, i));
      inBlock = true;
    } else if (line.contains(QLatin1Char('}'))) {
      file.blocks.last().end = i;
      inBlock = false;
    } else {
      const Key key = keyOf(line);
      if (key == LightType::KeyCount) continue;
      Block& b = file.blocks.last();
      setValue(b.type, key, Pieces(line));
      b.taken[key] = i;
    }
  }
  return QString();
}

// ---- writing ---------------------------------------------------------------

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

QString indentOf(const QString& line) {
  int n = 0;
  while (n < line.size() && line[n].isSpace()) ++n;
  return line.left(n);
}

// The file's text with the types written into it: a type the file holds
// changes, in the last block of its name (the one a read takes), the line
// each changed key's value came from, or gains a line for the key before
// the block's end; the blocks of names the map no longer holds go; the
// other types follow at the end.  Every other character stays.
QString keptText(const FileText& file, const QList<const LightType*>& types, const QSet<QString>& named,
                 const QMap<QString, LightType*>& map) {
  const QString newLine = file.firstLineEnd();
  QMap<QString, int> last;
  for (int i = 0; i < file.blocks.size(); ++i)
    if (file.blocks[i].stored()) last[file.blocks[i].type.name] = i;
  QMap<int, QString> edits;                       // by line
  QVector<QStringList> inserts(file.blocks.size());  // by block, before its end
  QString appended;
  for (const LightType* t : types) {
    const auto found = last.constFind(t->name);
    if (found == last.constEnd()) {
      // A name's default record a read makes anyway.
      if (!named.contains(t->name) || blockText(*t) != blockText(LightType(t->name))) appended += blockText(*t);
      continue;
    }
    const Block& b = file.blocks[*found];
    QString indent;
    const int stop = b.end >= 0 ? b.end : file.lines.size();
    for (int i = b.head + 1; i < stop; ++i)
      if (keyOf(file.line(i)) != LightType::KeyCount) indent = indentOf(file.line(i));
    for (int k = 0; k < LightType::KeyCount; ++k) {
      const QString line = t->keyLine(Key(k));
      if (line == b.type.keyLine(Key(k))) continue;
      if (b.taken[k] >= 0)
        edits[b.taken[k]] = indentOf(file.line(b.taken[k])) + line;
      else
        inserts[*found] << indent + line;
    }
  }

  QString out;
  const auto endLine = [&] {
    if (!out.isEmpty() && !out.endsWith(QLatin1Char('\n')) && !out.endsWith(QLatin1Char('\r'))) out += newLine;
  };
  const int count = file.lines.size();
  int next = 0;
  bool open = false;  // the text so far ends inside a block that has no end
  for (int b = 0; b < file.blocks.size(); ++b) {
    const Block& block = file.blocks[b];
    for (; next < block.head; ++next) out += file.whole(next);
    const int lastLine = block.lastLine(count);
    next = lastLine + 1;
    const QString& name = block.type.name;
    if (block.stored() && !map.contains(name)) continue;
    for (int i = block.head; i <= lastLine; ++i) {
      if (i == block.end)
        for (const QString& line : inserts[b]) out += line + newLine;
      out += edits.contains(i) ? edits[i] + file.lineEnd(i) : file.whole(i);
    }
    if (block.end < 0) {
      open = true;
      for (const QString& line : inserts[b]) {
        endLine();
        out += line + newLine;
      }
    }
  }
  for (; next < count; ++next) out += file.whole(next);
  if (!appended.isEmpty()) {
    endLine();
    // The blocks that follow would be read as lines of an open one.
    if (open) out += QStringLiteral("\t}") + newLine;
    out += newLine == QLatin1String("\n") ? appended : appended.replace(QLatin1Char('\n'), newLine);
  }
  return out;
}

}  // namespace

bool Airport::writeLightTypes(const QString& path) const {
  QByteArray bytes;
  if (!lightTypeFileText(bytes)) return false;
  // Nothing the file can hold and no file read to keep: no file rather
  // than an empty one.
  if (lightTypes.isEmpty() || (bytes.isEmpty() && lightTypeFileRead.isNull())) return true;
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
  FileText file;
  if (!lightTypeFileRead.isNull() && readFile(lightTypeFileRead, file).isEmpty()) {
    QSet<QString> named;
    for (const Light* l : lights) named.insert(l->type);
    for (const Runway* r : runways)
      for (const Light* l : r->lights) named.insert(l->type);
    bytes = file.form.mark + file.form.encode(keptText(file, types, named, lightTypes));
    return true;
  }
  QString text;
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
  FileText file;
  // Null unless a file was read (an empty one is read too).
  QByteArray read;
  // No file: no light types of its own (nothing names this file, so it is
  // not missing).
  if (info.exists() || info.isSymLink()) {
    try {
      wq::airport::readSideFile(info.path(), info.fileName(), QStringList(), &log, [&](const QByteArray& bytes) {
        // A file that is not read gives none of its blocks: a save would
        // write back what it lost.
        const QString why = readFile(bytes, file);
        if (!why.isEmpty()) {
          file.blocks.clear();
          log.add(named, why);
        } else {
          read = bytes.isNull() ? QByteArray("", 0) : bytes;
        }
        return true;
      });
    } catch (const std::bad_alloc&) {
      file = FileText();
      read = QByteArray();
      log.add(named, QStringLiteral("too large to read in the memory at hand"));
    }
  }
  for (const Block& block : file.blocks) {
    if (!block.stored()) continue;
    LightType*& t = lightTypes[block.type.name];
    if (t)
      *t = block.type;
    else
      t = new LightType(block.type);
  }
  // The text the writer keeps: the file read; a merge that read none keeps
  // the one before.
  if (!read.isNull() || !merge) lightTypeFileRead = read;
  for (const auto& f : log.files) unreadableFiles.append(f);

  bindTreeToTypes(lightGroups);
  for (Runway* r : runways) bindTreeToTypes(r->lightGroups);
}
