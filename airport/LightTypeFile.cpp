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
#include "airport/AirportFileCommit.h"
#include "airport/AirportPath.h"
#include "airport/Runway.h"
#include "spline/Text8.h"

namespace {

using Key = LightType::Key;

// ---- the file as text -----------------------------------------------------

// How the file's bytes are text: the 8-bit form, or the Unicode form its
// byte-order mark names, or UTF-16 or UTF-32 without a mark when only that
// reading gives text.  The mark is no text; it is kept for the writer.
// (Qt's own UTF-32 encoder adds a zero character for each pair of
// surrogates, so the forms are coded here.)
struct TextForm {
  QByteArray mark;
  int width = 1;  // 1: the 8-bit form (UTF-8 with its mark); 2: UTF-16; 4: UTF-32
  bool bigEndian = false;

  static TextForm marked(const QByteArray& bytes) {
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

  uint unit(const QByteArray& bytes, int at) const {
    const auto* b = reinterpret_cast<const unsigned char*>(bytes.constData()) + at;
    uint u = 0;
    for (int i = 0; i < width; ++i) u |= uint(b[i]) << (8 * (bigEndian ? width - 1 - i : i));
    return u;
  }
  // The length of a byte-order mark at the offset, or 0.
  int markAt(const QByteArray& bytes, int at) const {
    if (width == 1) {
      const char* b = bytes.constData() + at;
      return bytes.size() - at >= 3 && b[0] == '\xef' && b[1] == '\xbb' && b[2] == '\xbf' ? 3 : 0;
    }
    return bytes.size() - at >= width && unit(bytes, at) == 0xfeff ? width : 0;
  }

  // Bytes of the 8-bit form that are no character stand as U+DC80 to
  // U+DCFF; in the Unicode forms, units that make no character as halves
  // of surrogate pairs (a UTF-16 half as it stands, U+D800 otherwise).
  QString decode(const QByteArray& bytes, int from, int to) const {
    if (width == 1) return wq::fromAsciiKeepingBytes(bytes.constData() + from, to - from);
    QString text;
    text.reserve((to - from) / width);
    int at = from;
    for (; at + width <= to; at += width) {
      const uint u = unit(bytes, at);
      if (width == 2) {
        text += QChar(ushort(u));
      } else if (u > 0x10ffff || (u >= 0xd800 && u < 0xe000)) {
        text += QChar(ushort(0xd800));
      } else if (u > 0xffff) {
        text += QChar(QChar::highSurrogate(u));
        text += QChar(QChar::lowSurrogate(u));
      } else {
        text += QChar(ushort(u));
      }
    }
    // Part of a unit at the end.
    if (at < to) text += QChar(ushort(0xd800));
    return text;
  }
  // False when the form cannot hold the text as it stands.
  bool encode(const QString& text, QByteArray& out) const {
    if (width == 1) return wq::toAsciiKeepingBytes(text, out);
    out.clear();
    const auto put = [&](uint unit) {
      for (int i = 0; i < width; ++i) out += char((unit >> (8 * (bigEndian ? width - 1 - i : i))) & 0xff);
    };
    for (int i = 0; i < text.size(); ++i) {
      const QChar c = text[i];
      if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
        if (width == 2) {
          put(c.unicode());
          put(text[i + 1].unicode());
        } else {
          put(QChar::surrogateToUcs4(c, text[i + 1]));
        }
        ++i;
      } else if (c.isSurrogate()) {
        return false;
      } else {
        put(c.unicode());
      }
    }
    return true;
  }
  QByteArray encoded(const QString& text) const {
    QByteArray out;
    encode(text, out);
    return out;
  }
};

// Whether a character is no text of a line: a control character other
// than white space, or a half of a surrogate pair that is no stand-in for
// a byte of the 8-bit form.
bool isNoText(const QString& text, int& i, int width) {
  const QChar c = text[i];
  if (c.category() == QChar::Other_Control && !c.isSpace()) return true;
  if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
    ++i;
    return false;
  }
  return c.isSurrogate() && !(width == 1 && c.unicode() >= 0xdc80 && c.unicode() <= 0xdcff);
}

// UTF-16 or UTF-32 without a mark: whole units, each a character of text
// (a unit cut at the end decodes as half a surrogate pair).
bool isWholeText(const QByteArray& bytes, const TextForm& form) {
  if (bytes.isEmpty()) return false;
  const QString text = form.decode(bytes, 0, bytes.size());
  for (int i = 0; i < text.size(); ++i)
    if (isNoText(text, i, form.width)) return false;
  return true;
}

// A line of the file, by byte offsets: its byte-order marks [from, text),
// its characters [text, end), its line end [end, next).
struct Line {
  int from, text, end, next;
  // Whether a file joined on begins here: a byte-order mark begins it.
  bool joined() const { return text > from; }
};

// Lines end in LF, CR LF or CR; the last one may have no end.  A
// byte-order mark begins a line, where it stands (a file joined on
// without its last line end), and is no text of it.
QVector<Line> linesOf(const QByteArray& bytes, int from, const TextForm& form) {
  QVector<Line> lines;
  const int size = bytes.size(), w = form.width;
  for (int start = from; start < size;) {
    int text = start;
    while (const int mark = form.markAt(bytes, text)) text += mark;
    int end = text;
    while (end + w <= size) {
      const uint u = form.unit(bytes, end);
      if (u == '\n' || u == '\r' || (end > text && form.markAt(bytes, end))) break;
      end += w;
    }
    if (end + w > size) end = size;
    int next = end;
    if (next < size && !form.markAt(bytes, next)) {
      const bool cr = form.unit(bytes, next) == '\r';
      next += w;
      if (cr && next + w <= size && form.unit(bytes, next) == '\n') next += w;
    }
    lines.append({start, text, end, next});
    start = next;
  }
  return lines;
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

// The name a head line gives: the first word before its "{" (and after an
// end brace before it, which closes no block there).  Empty when the brace
// comes first.
QString headWord(const QString& line) {
  QString before = line.left(line.indexOf(QLatin1Char('{')));
  const int close = before.lastIndexOf(QLatin1Char('}'));
  if (close >= 0) before = before.mid(close + 1);
  return Pieces(before).text(0);
}

bool isNameText(const QString& name, int width) {
  for (int i = 0; i < name.size(); ++i)
    if (isNoText(name, i, width)) return false;
  return true;
}

// ---- blocks ----------------------------------------------------------------

// A block of the file: the type it gives, its lines and the line each
// key's value came from (the last one of that key).
struct Block {
  LightType type;
  int first;      // the head, or the name's own line before a head of a brace alone
  int head;
  int end = -1;   // the line of its end brace; -1: none (it runs to the end of its file)
  int last;       // its last line
  bool headOnEnd = false;  // the head stands on the end line of the block before
  int taken[LightType::KeyCount];

  Block(const QString& name, int firstLine, int headLine)
      : type(name), first(firstLine), head(headLine), last(headLine) {
    std::fill(taken, taken + LightType::KeyCount, -1);
  }
  bool stored() const { return !type.name.isEmpty() && type.name != QLatin1String("no_name"); }
};

// The file as the reader takes it.
struct FileText {
  TextForm form;
  QByteArray bytes;
  QVector<Line> lines;
  QStringList views;  // each line's text, without its marks and line end
  QList<Block> blocks;

  QByteArray whole(int i) const { return bytes.mid(lines[i].from, lines[i].next - lines[i].from); }
  QByteArray marks(int i) const { return bytes.mid(lines[i].from, lines[i].text - lines[i].from); }
  QByteArray lineEnd(int i) const { return bytes.mid(lines[i].end, lines[i].next - lines[i].end); }
  bool hasEnd(int i) const { return lines[i].next > lines[i].end; }
  // The first line end of the file, as text: new lines take it.
  QString firstLineEnd() const {
    for (int i = 0; i < lines.size(); ++i)
      if (hasEnd(i)) return form.decode(bytes, lines[i].end, lines[i].next);
    return QStringLiteral("\n");
  }
};

QString notUnderstood(int line) {
  return QStringLiteral("line %1 is not understood: a block's head is its name, a blank and \"{\"").arg(line + 1);
}

// Reads the bytes in the form as the format does: a line that contains
// "{" outside a block starts one, named by the first word before the
// brace, or, when the brace comes first, by the word that stands alone on
// the line before (as some write it); the block's lines follow up to one
// that contains "}" or the end of its file; each sets the value of the
// first key word it contains, and one without a key word, like text
// outside blocks, is passed over whatever its bytes.  An end line whose
// text after the brace holds a head (a file joined on without its last
// line end) also starts that block.  Why the bytes are no light-type file
// (a head that names no type, or names it with no text: control
// characters, bytes of no character of a Unicode form), or empty when
// they are one.
QString readAs(const QByteArray& bytes, const TextForm& form, FileText& file) {
  file = FileText();
  file.form = form;
  file.bytes = bytes;
  file.lines = linesOf(bytes, form.mark.size(), form);
  for (const Line& l : file.lines) file.views << form.decode(bytes, l.text, l.end);
  // Unicode text cut inside a unit: lines written after it would not be
  // read as written.
  if ((bytes.size() - form.mark.size()) % form.width != 0)
    return QStringLiteral("line %1 is not text").arg(file.lines.size());

  bool inBlock = false;
  int outside = 0;  // the first line after the last block
  for (int i = 0; i < file.lines.size(); ++i) {
    const QString& line = file.views[i];
    // A file joined on ends the block of the file before, and no name
    // before it names a block of its own.
    if (file.lines[i].joined()) {
      if (inBlock) file.blocks.last().last = i - 1;
      inBlock = false;
      outside = i;
    }
    if (!inBlock) {
      if (!line.contains(QLatin1Char('{'))) continue;
      QString name = headWord(line);
      int first = i;
      if (name.isEmpty()) {
        int j = i - 1;
        while (j >= outside && file.views[j].trimmed().isEmpty()) --j;
        const Pieces alone(j >= outside ? file.views[j] : QString());
        if (alone.size() != 1 || alone.text(0).contains(QLatin1Char('}'))) return notUnderstood(i);
        name = alone.text(0);
        first = j;
      }
      if (!isNameText(name, form.width)) return QStringLiteral("line %1 is not text").arg(first + 1);
      file.blocks.append(Block(name, first, i));
      inBlock = true;
    } else if (line.contains(QLatin1Char('}'))) {
      Block& b = file.blocks.last();
      b.end = b.last = i;
      inBlock = false;
      outside = i + 1;
      const QString rest = line.mid(line.indexOf(QLatin1Char('}')) + 1);
      const QString name = rest.contains(QLatin1Char('{')) ? headWord(rest) : QString();
      if (!name.isEmpty() && isNameText(name, form.width)) {
        file.blocks.append(Block(name, i, i));
        file.blocks.last().headOnEnd = true;
        inBlock = true;
      }
    } else {
      const Key key = keyOf(line);
      if (key == LightType::KeyCount) continue;
      Block& b = file.blocks.last();
      setValue(b.type, key, Pieces(line));
      b.taken[key] = i;
    }
  }
  if (inBlock) file.blocks.last().last = file.lines.size() - 1;
  return QString();
}

// The lines a reading takes (heads and lines that set a value); in the
// 8-bit form only those without a zero byte, which no 8-bit text holds.
int takenLines(const FileText& file) {
  const auto counts = [&](int line) {
    return file.form.width > 1 || !file.bytes.mid(file.lines[line].from, file.lines[line].next - file.lines[line].from).contains('\0');
  };
  int n = 0;
  for (const Block& b : file.blocks) {
    n += counts(b.head);
    for (const int line : b.taken) n += line >= 0 && counts(line);
  }
  return n;
}

// Reads the bytes in the form their mark names.  Without a mark, bytes that
// hold zeros may be UTF-16 or UTF-32: the 8-bit reading of wide text finds
// heads in it (a name whose characters' bytes are all printable, as most
// CJK ones, followed by the zeros of the wide blank and brace) and no
// values, while the wide reading of 8-bit text with a stray zero takes
// nothing.  A wide reading that is whole text and reads, with blocks or
// line ends, is the file's form when it takes at least as many lines as
// the 8-bit reading takes without zeros (the most of the four); otherwise
// the 8-bit form.  An edit in the form taken adds to that form's lines, so
// the file reads in its form again.
QString readFile(const QByteArray& bytes, FileText& file) {
  const TextForm marked = TextForm::marked(bytes);
  const QString why = readAs(bytes, marked, file);
  if (!marked.mark.isEmpty() || !bytes.contains('\0')) return why;
  FileText best;
  int bestTaken = why.isEmpty() ? takenLines(file) : 0;
  bool wide = false;
  for (const int width : {2, 4}) {
    for (const bool big : {false, true}) {
      TextForm form;
      form.width = width;
      form.bigEndian = big;
      FileText reading;
      if (!isWholeText(bytes, form) || !readAs(bytes, form, reading).isEmpty()) continue;
      if (reading.blocks.isEmpty() && reading.lines.size() < 2) continue;
      const int taken = takenLines(reading);
      if (taken > bestTaken || (!wide && taken == bestTaken)) {
        best = reading;
        bestTaken = taken;
        wide = true;
      }
    }
  }
  if (!wide) return why;
  file = best;
  return QString();
}

// ---- writing ---------------------------------------------------------------

// Whether a type's name can stand as the head of a block the writer
// writes in the form and read back as the name: the writer's head line
// goes through the form and the reader, byte-order marks and all.
bool isHeadName(const QString& name, const TextForm& form) {
  if (name.isEmpty() || name == QLatin1String("no_name")) return false;
  QByteArray bytes;
  if (!form.encode(name + QStringLiteral(" {"), bytes)) return false;
  FileText file;
  TextForm plain = form;
  plain.mark.clear();
  return readAs(bytes, plain, file).isEmpty() && file.blocks.size() == 1 && file.blocks[0].type.name == name &&
         file.blocks[0].head == 0 && file.blocks[0].first == 0;
}

// The block the writer writes for the type.
QString blockText(const LightType& t) {
  QString text;
  QTextStream stream(&text);
  t.write(stream);
  stream.flush();
  return text;
}

bool isDefault(const LightType& t) { return blockText(t) == blockText(LightType(t.name)); }

// The key of the first value that is not a finite number, or KeyCount.
Key notFinite(const LightType& t) {
  const std::pair<Key, double> values[] = {{LightType::Angle, t.angle},
                                           {LightType::IllDist, t.ill_dist},
                                           {LightType::IllBase, t.ill_base},
                                           {LightType::FlareSize, t.flare_size},
                                           {LightType::Blink, t.blinkPeriod}};
  for (const auto& v : values)
    if (!std::isfinite(v.second)) return v.first;
  const std::pair<Key, const ColourNumbers*> colours[] = {
      {LightType::Front, &t.frontNumbers}, {LightType::Back, &t.backNumbers}, {LightType::Round, &t.roundNumbers}};
  for (const auto& c : colours)
    for (double v : c.second->rgb)
      if (c.second->given && !std::isfinite(v)) return c.first;
  return LightType::KeyCount;
}

// A name for messages: bytes of no character as "\xE9", characters that
// show nothing (controls, format characters such as a byte-order mark,
// halves of surrogate pairs) as "\uFEFF".
QString shownName(const QString& name) {
  QString out;
  for (int i = 0; i < name.size(); ++i) {
    const QChar c = name[i];
    const ushort u = c.unicode();
    if (c.isHighSurrogate() && i + 1 < name.size() && name[i + 1].isLowSurrogate())
      out += name.mid(i++, 2);
    else if (u >= 0xdc80 && u <= 0xdcff)
      out += QStringLiteral("\\x") + QString::number(u - 0xdc00, 16).toUpper();
    else if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format || c.isSurrogate())
      out += QStringLiteral("\\u") + QString::number(u, 16).toUpper().rightJustified(4, QLatin1Char('0'));
    else
      out += c;
  }
  return out;
}

QString typeRefusal(const LightType& t, const QString& why) {
  return QStringLiteral("the light type \"%1\" cannot be written: %2").arg(shownName(t.name), why);
}

QString indentOf(const QString& line) {
  int n = 0;
  while (n < line.size() && line[n].isSpace()) ++n;
  return line.left(n);
}

// The file's bytes with the types written into them: a type the file
// holds changes, in the last block of its name (the one a read takes), the
// line each changed key's value came from, or gains a line for the key
// before the block's end (after its last line when it has none); the
// blocks of names the map no longer holds go; the other types follow at
// the end, in the file's form.  Every other byte stays.
QByteArray keptBytes(const FileText& file, const QList<const LightType*>& appended,
                     const QMap<QString, LightType*>& map) {
  const TextForm& form = file.form;
  const QString newLine = file.firstLineEnd();
  const int count = file.lines.size();
  QMap<QString, int> last;
  for (int i = 0; i < file.blocks.size(); ++i)
    if (file.blocks[i].stored()) last[file.blocks[i].type.name] = i;

  // What becomes of each line.
  enum Fate { Kept, Edited, Gone, UpToEnd };
  QVector<Fate> fate(count, Kept);
  QVector<QString> edited(count);
  QVector<QStringList> before(count), after(count);
  const auto gone = [&](int b) {
    const Block& block = file.blocks[b];
    return block.stored() && !map.contains(block.type.name);
  };
  for (int b = 0; b < file.blocks.size(); ++b) {
    const Block& block = file.blocks[b];
    if (gone(b)) {
      for (int i = block.first; i <= block.last; ++i) fate[i] = Gone;
      // A line it shares with a block that stays: the end of the one
      // before stays an end, the head of the one after a head.
      if (block.headOnEnd && !gone(b - 1)) fate[block.first] = UpToEnd;
      if (b + 1 < file.blocks.size() && file.blocks[b + 1].headOnEnd && !gone(b + 1)) fate[block.last] = Kept;
      continue;
    }
    const auto found = last.constFind(block.type.name);
    if (found == last.constEnd() || *found != b) continue;
    const LightType& t = *map.value(block.type.name);
    QString indent;
    for (int i = block.head + 1; i <= block.last; ++i)
      if (i != block.end && keyOf(file.views[i]) != LightType::KeyCount) indent = indentOf(file.views[i]);
    for (int k = 0; k < LightType::KeyCount; ++k) {
      const QString line = t.keyLine(Key(k));
      if (line == block.type.keyLine(Key(k))) continue;
      if (block.taken[k] >= 0) {
        fate[block.taken[k]] = Edited;
        edited[block.taken[k]] = indentOf(file.views[block.taken[k]]) + line;
      } else if (block.end >= 0) {
        before[block.end] << indent + line;
      } else {
        after[block.last] << indent + line;
      }
    }
  }

  QByteArray out = form.mark;
  bool ended = true;  // the bytes so far end in a line end (or are none)
  const auto put = [&](const QString& line) {
    if (!ended) out += form.encoded(newLine);
    out += form.encoded(line + newLine);
    ended = true;
  };
  for (int i = 0; i < count; ++i) {
    for (const QString& line : before[i]) put(line);
    switch (fate[i]) {
      case Kept: out += file.whole(i); break;
      case Edited: out += file.marks(i) + form.encoded(edited[i]) + file.lineEnd(i); break;
      case UpToEnd: {
        const QString& view = file.views[i];
        QByteArray end;
        if (form.encode(view.left(view.indexOf(QLatin1Char('}')) + 1), end))
          out += file.marks(i) + end + file.lineEnd(i);
        else
          out += file.whole(i);
        break;
      }
      case Gone: continue;
    }
    ended = file.hasEnd(i);
    for (const QString& line : after[i]) put(line);
  }
  if (!appended.isEmpty()) {
    // The blocks that follow would be read as lines of one the file leaves
    // open.
    const bool open = !file.blocks.isEmpty() && file.blocks.last().end < 0 && !gone(file.blocks.size() - 1) &&
                      file.blocks.last().last == count - 1;
    if (open) put(QStringLiteral("\t}"));
    QString text;
    for (const LightType* t : appended) text += blockText(*t);
    if (!ended) out += form.encoded(newLine);
    out += form.encoded(newLine == QLatin1String("\n") ? text : text.replace(QLatin1Char('\n'), newLine));
  }
  return out;
}

// Whether a read of the bytes takes them and gives exactly the types of
// the names given, as the map holds them.
bool readsBackAs(const QByteArray& bytes, const QMap<QString, LightType*>& types, const QSet<QString>& names) {
  FileText back;
  if (!readFile(bytes, back).isEmpty()) return false;
  // A later block of a name overrides an earlier one.
  QMap<QString, const LightType*> read;
  for (const Block& b : back.blocks)
    if (b.stored()) read[b.type.name] = &b.type;
  if (QSet<QString>(read.keyBegin(), read.keyEnd()) != names) return false;
  for (auto it = read.constBegin(); it != read.constEnd(); ++it)
    if (blockText(*types.value(it.key())) != blockText(**it)) return false;
  return true;
}

// The light-type entry of the files the last read could not take, or
// null.
const wq::airport::UnreadableFile* unreadLightTypeFile(const Airport& a) {
  for (int i = a.unreadableFiles.size() - 1; i >= 0; --i)
    if (QFileInfo(a.unreadableFiles[i].path).fileName() == QLatin1String("lights")) return &a.unreadableFiles[i];
  return nullptr;
}

}  // namespace

bool Airport::writeLightTypes(const QString& path, QString* why) const {
  QByteArray bytes;
  if (!lightTypeFileText(bytes, why)) return false;
  // Nothing the file can hold and no file read to keep: no file rather
  // than an empty one.
  if (lightTypes.isEmpty() || (bytes.isEmpty() && lightTypeFileRead.isNull())) return true;
  return wq::airport::writeContained(QFileInfo(path).path(), path, bytes, why);
}

// The first type that says more than the default record of its name, or
// none.
static const LightType* changedLightType(const QMap<QString, LightType*>& types) {
  for (const LightType* t : types)
    if (!isDefault(*t)) return t;
  return nullptr;
}

bool Airport::lightTypeFileText(QByteArray& bytes, QString* why) const {
  bytes.clear();
  const auto refuse = [&](const QString& reason) {
    if (why) *why = reason;
    bytes.clear();
    return false;
  };
  if (lightTypes.isEmpty()) return true;
  FileText file;
  const bool read = !lightTypeFileRead.isNull();
  if (read) {
    const QString untaken = readFile(lightTypeFileRead, file);
    if (!untaken.isEmpty()) {
      // A file the read could not take gave no type: it goes as it stands
      // while every type is what such a read gives, the default record.
      if (const LightType* t = changedLightType(lightTypes))
        return refuse(QStringLiteral("the light-type file read could not be taken (%1); the light type \"%2\", "
                                     "changed since, is not written into it")
                          .arg(untaken, shownName(t->name)));
      bytes = lightTypeFileRead;
      return true;
    }
  }
  const TextForm form = read ? file.form : TextForm();
  QSet<QString> named;
  for (const Light* l : lights) named.insert(l->type);
  for (const Runway* r : runways)
    for (const Light* l : r->lights) named.insert(l->type);
  QSet<QString> held;
  for (const Block& b : file.blocks)
    if (b.stored()) held.insert(b.type.name);
  QList<const LightType*> appended;
  for (const LightType* t : lightTypes) {
    const bool standard = isDefault(*t);
    // The default record of a name the lights give, which a read of the
    // file makes anyway.
    if (read && standard && !held.contains(t->name) && named.contains(t->name)) continue;
    const Key bad = notFinite(*t);
    if (bad != LightType::KeyCount)
      return refuse(typeRefusal(*t, QStringLiteral("its %1 is not a finite number").arg(LightType::keyWord(bad))));
    if (held.contains(t->name)) continue;
    if (!isHeadName(t->name, form)) {
      // A default record no read could give back by its name is left out.
      if (standard) continue;
      return refuse(typeRefusal(
          *t, QStringLiteral("its name cannot stand as the head of a block (one word of text without braces, "
                             "not \"no_name\")")));
    }
    appended << t;
  }
  if (read) {
    bytes = keptBytes(file, appended, lightTypes);
  } else {
    QString text;
    for (const LightType* t : appended) text += blockText(*t);
    bytes = form.encoded(text);
  }
  // A read of the bytes gives what they are to hold: the types the file
  // keeps and those it gains.  (An edit of a file with zero bytes in the
  // 8-bit form can make it read as UTF-16.)
  QSet<QString> holds;
  for (const QString& name : held)
    if (lightTypes.contains(name)) holds.insert(name);
  for (const LightType* t : appended) holds.insert(t->name);
  if (!readsBackAs(bytes, lightTypes, holds))
    return refuse(QStringLiteral("the file written would not read back as its light types"));
  return true;
}

bool Airport::lightTypeFileOfSave(const QString& folder, QByteArray& bytes, bool& write, QString& why,
                                  QString& note) const {
  bytes.clear();
  write = false;
  note.clear();
  if (lightTypes.isEmpty()) return true;
  const QString target = folder + QStringLiteral("/lights");
  const wq::airport::UnreadableFile* unread = unreadLightTypeFile(*this);
  FileText file;
  // The file the open could not read or take, as it stands: where it lies
  // it stays, elsewhere it goes as a copy; neither while a type says more
  // than the defaults the open fell back on.
  if (unread && (lightTypeFileRead.isNull() || !readFile(lightTypeFileRead, file).isEmpty())) {
    const QString opened = unread->path + QStringLiteral(": could not be read when the airport was opened (") +
                           unread->reason + QLatin1Char(')');
    if (const LightType* t = changedLightType(lightTypes)) {
      why = opened + QStringLiteral("; the light type \"%1\", changed since, is not written into it")
                         .arg(shownName(t->name));
      return false;
    }
    if (wq::airport::placeOf(unread->path) == wq::airport::placeOf(target) ||
        wq::airport::isStagedLightTypeFile(folder, unread->path)) {
      note = opened + QStringLiteral("; it stays as it stands");
      return true;
    }
    if (!lightTypeFileRead.isNull()) {
      bytes = lightTypeFileRead;
      write = true;
      note = opened + QStringLiteral("; it is copied as it stands");
      return true;
    }
    // Nothing read to copy: only left out at the caller's word.
    if (keptFolder.isEmpty()) return true;
    why = unread->path + QStringLiteral(": could not be read when the airport was opened; a save into another "
                                        "folder would leave it out of the airport");
    return false;
  }
  if (!lightTypeFileText(bytes, &why)) {
    why = target + QStringLiteral(": ") + why;
    return false;
  }
  write = !(bytes.isEmpty() && lightTypeFileRead.isNull());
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
  // A replacing read ends what earlier reads of light-type files met.
  for (int i = unreadableFiles.size() - 1; i >= 0; --i)
    if (unreadableFiles[i].path == named || (!merge && QFileInfo(unreadableFiles[i].path).fileName() == QLatin1String("lights")))
      unreadableFiles.removeAt(i);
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
        }
        // Kept also when it was not taken: a save carries it as it stands.
        read = bytes.isNull() ? QByteArray("", 0) : bytes;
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
