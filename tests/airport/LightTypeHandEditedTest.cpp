// Light-type files as people and other tools write them: read as the
// format reads them, kept byte for byte where the types did not change,
// changed line by line where they did, and carried to another folder.
#include <QDir>
#include <QDomDocument>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextCodec>

#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <limits>
#include <utility>

#include "AirportTestUtil.h"
#include "airport/Airport.h"
#include "spline/Text8.h"

using namespace airporttest;

namespace {

// The text in UTF-16 or UTF-32 of either byte order, with its mark or
// without.  (Qt's UTF-32 encoder adds a zero for each surrogate pair.)
QByteArray inUnicode(const QByteArray& utf8, int width, bool bigEndian, bool mark = true) {
  const QVector<uint> points = QString::fromUtf8(utf8).toUcs4();
  QByteArray out;
  const auto put = [&](uint unit) {
    for (int i = 0; i < width; ++i) {
      const int shift = 8 * (bigEndian ? width - 1 - i : i);
      out += char((unit >> shift) & 0xff);
    }
  };
  if (mark) put(0xfeff);
  for (const uint p : points) {
    if (width == 2 && p > 0xffff) {
      put(QChar::highSurrogate(p));
      put(QChar::lowSurrogate(p));
    } else {
      put(p);
    }
  }
  return out;
}

// Bytes as a damaged download leaves them, the same every run: from
// lowest up, no line end or brace but those placed at their offsets.
QByteArray garbage(int size, unsigned char lowest, std::initializer_list<std::pair<int, QByteArray>> placed) {
  QByteArray out(size, '\0');
  quint32 x = 55;
  for (char& c : out) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(lowest + (x >> 16) % (256 - lowest));
    if (c == '\n' || c == '{' || c == '}') c = ' ';
  }
  for (const auto& p : placed) out.replace(p.first, p.second.size(), p.second);
  return out;
}

// A copy of the sample airport in the folder with the light-type file of
// those bytes; its main file's path, empty when it could not be made.
QString sampleWithLights(const QString& folder, const QByteArray& bytes) {
  const QString main = copySample(folder);
  return !main.isEmpty() && writeBytes(folder + "/lights", bytes) ? main : QString();
}

Light* newLight(const QString& type) {
  QDomDocument doc;
  doc.setContent(QStringLiteral("<Light type=\"%1\" on_off_group=\"g\"/>").arg(type));
  return new Light(doc.documentElement());
}

// The types of a light-type file holding the text, read by an airport with
// a light of EDGE_W.
void readText(Airport& a, const QString& folder, const QByteArray& text) {
  QDir().mkpath(folder);
  ASSERT_TRUE(writeBytes(folder + "/lights", text));
  if (a.lights.isEmpty()) a.addLight(newLight("EDGE_W"));
  a.readLightTypes(folder + "/lights", false);
}

QByteArray savedText(const Airport& a) {
  QByteArray bytes;
  EXPECT_TRUE(a.lightTypeFileText(bytes));
  return bytes;
}

}  // namespace

// Files of the sample airport's three types as they are kept by hand and
// by other tools.  Each is opened (the types get what the format gives,
// nothing is unreadable), saved unchanged (byte for byte), saved with the
// EDGE_W type changed in its front colour and group (only that block's
// front line changes and a group line goes before its end), and saved
// under another name in another folder (the changed file goes with it).
TEST(LightTypeHandEdited, FilesThroughOpenAndSaves) {
  const struct {
    const char* what;
    QByteArray bytes;
    QColor edge;  // EDGE_W's front colour as read
    bool edgeRunway;
    QByteArray changed;
  } cases[] = {
      {"notes in and between blocks",
       "# edge lights, checked 2024-03-01\n\nEDGE_W {\n   # white edge lights\n   front = 1 1 1\n   back = -1 -1 -1\n"
       "   ; see drawing 12\n   runway = yes\n\t}\n\n-- threshold --\nTHR_G {\nfront = 0 1 0\n\t}\n",
       Qt::white, true,
       "# edge lights, checked 2024-03-01\n\nEDGE_W {\n   # white edge lights\n   front = 1 0 0\n   back = -1 -1 -1\n"
       "   ; see drawing 12\n   runway = yes\n   group = 7\n\t}\n\n-- threshold --\nTHR_G {\nfront = 0 1 0\n\t}\n"},
      {"keys of other tools and in capitals",
       "EDGE_W {\nintensity = 5\nREMARK = EDGE\nFRONT = 0 0 0\nfront = 1 1 0.5\ncolour_temp = 2700\nRUNWAY = no\n}\n",
       QColor::fromRgbF(1, 1, 0.5), false,
       "EDGE_W {\nintensity = 5\nREMARK = EDGE\nFRONT = 0 0 0\nfront = 1 0 0\ncolour_temp = 2700\nRUNWAY = no\n"
       "group = 7\n}\n"},
      {"a last line without its end", "EDGE_W {\nfront = 0.5 0.5 0.5\nrunway = yes\n}\n# end of file",
       QColor::fromRgbF(0.5, 0.5, 0.5), true,
       "EDGE_W {\nfront = 1 0 0\nrunway = yes\ngroup = 7\n}\n# end of file"},
      {"a last block without its end", "THR_G {\nfront = 0 1 0\n}\nEDGE_W {\n\tfront = 1 1 1", Qt::white, false,
       "THR_G {\nfront = 0 1 0\n}\nEDGE_W {\n\tfront = 1 0 0\n\tgroup = 7\n"},
      {"a byte-order mark and CR LF", "\xef\xbb\xbf" "EDGE_W {\r\nfront = 1 1 1\r\nrunway = yes\r\n\t}\r\n", Qt::white,
       true, "\xef\xbb\xbf" "EDGE_W {\r\nfront = 1 0 0\r\nrunway = yes\r\ngroup = 7\r\n\t}\r\n"},
      {"CR alone", "TWY_B {\rfront = 0 0 1\r\t}\rEDGE_W {\rfront = 0 0 1\rrunway = yes\r\t}\r", Qt::blue, true,
       "TWY_B {\rfront = 0 0 1\r\t}\rEDGE_W {\rfront = 1 0 0\rrunway = yes\rgroup = 7\r\t}\r"},
      {"white space of every kind", "  EDGE_W\t\t{   \n\tfront\t=\t1   1 \t 1  \n    runway  =  yes\n  }  \n", Qt::white,
       true, "  EDGE_W\t\t{   \n\tfront = 1 0 0\n    runway  =  yes\n    group = 7\n  }  \n"},
      {"a type given twice, a key twice",
       "EDGE_W {\nfront = 0 0 1\nrunway = yes\n}\nEDGE_W {\nfront = 1 1 1\nfront = 0 1 1 # cyan\n}\n", Qt::cyan, false,
       "EDGE_W {\nfront = 0 0 1\nrunway = yes\n}\nEDGE_W {\nfront = 1 1 1\nfront = 1 0 0\ngroup = 7\n}\n"},
      {"mixed line ends, the notes of a tool",
       "[lights]\r\nversion=2\r\nEDGE_W { ; edge\nfront = 1 1 1\r\rrunway = yes\r\n}\n[end]\n", Qt::white, true,
       "[lights]\r\nversion=2\r\nEDGE_W { ; edge\nfront = 1 0 0\r\rrunway = yes\r\ngroup = 7\r\n}\n[end]\n"},
  };
  QTemporaryDir dir;
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const bool separate = n % 2;
    const QString folder = dir.filePath(QString::number(n++));
    const QString main = sampleWithLights(folder, c.bytes);
    ASSERT_FALSE(main.isEmpty());
    Airport a;
    ASSERT_TRUE(a.open(main));
    ASSERT_EQ(unreadable(a, folder), QStringList());
    ASSERT_TRUE(a.lightTypes.contains("EDGE_W"));
    EXPECT_EQ(a.lightTypes.value("EDGE_W")->front, c.edge);
    EXPECT_EQ(a.lightTypes.value("EDGE_W")->runway, c.edgeRunway);
    EXPECT_EQ(a.lightTypes.value("EDGE_W")->group, -1);
    ASSERT_TRUE(a.save(main, separate)) << a.fileError.toStdString();
    EXPECT_EQ(readBytes(folder + "/lights"), c.bytes);

    a.lightTypes.value("EDGE_W")->front = QColor(Qt::red);
    a.lightTypes.value("EDGE_W")->group = 7;
    ASSERT_TRUE(a.save(main, separate)) << a.fileError.toStdString();
    EXPECT_EQ(readBytes(folder + "/lights"), c.changed);

    const QString other = dir.filePath(QString::number(n) + "-other");
    ASSERT_TRUE(QDir().mkpath(other));
    ASSERT_TRUE(a.save(other + "/Renamed.xml", !separate)) << a.fileError.toStdString();
    EXPECT_EQ(readBytes(other + "/lights"), c.changed);
    for (const QString& path : {main, other + "/Renamed.xml"}) {
      Airport back;
      ASSERT_TRUE(back.open(path));
      EXPECT_EQ(unreadable(back, QFileInfo(path).path()), QStringList());
      const LightType* t = back.lightTypes.value("EDGE_W");
      ASSERT_NE(t, nullptr);
      EXPECT_EQ(t->front, QColor(Qt::red));
      EXPECT_EQ(t->group, 7);
      EXPECT_EQ(t->runway, c.edgeRunway);
    }
  }
}

// Files in a Unicode form other than the 8-bit text, with its byte-order
// mark, as Windows tools write them: read, kept, and changed in their form.
TEST(LightTypeHandEdited, UnicodeFormsWithTheirMark) {
  QTemporaryDir dir;
  const QByteArray text = "# \xc3\xa9" "clairage \xf0\x9f\x92\xa1\r\nEDGE_W {\r\nfront = 1 1 1\r\n\t}\r\n";
  const QByteArray changed = "# \xc3\xa9" "clairage \xf0\x9f\x92\xa1\r\nEDGE_W {\r\nfront = 1 0 0\r\n\t}\r\n";
  for (const int width : {2, 4}) {
    for (const bool big : {false, true}) {
      SCOPED_TRACE(width * 10 + big);
      Airport a;
      readText(a, dir.filePath("u"), inUnicode(text, width, big));
      ASSERT_EQ(unreadable(a, dir.filePath("u")), QStringList());
      EXPECT_EQ(a.lightTypes.value("EDGE_W")->front, QColor(Qt::white));
      EXPECT_EQ(savedText(a), inUnicode(text, width, big));
      a.lightTypes.value("EDGE_W")->front = Qt::red;
      EXPECT_EQ(savedText(a), inUnicode(changed, width, big));
    }
  }
}

// What the writer does with the file's lines when a type changes, is
// added or goes.
TEST(LightTypeHandEdited, ChangesEditTheFilesLines) {
  using Change = std::function<void(Airport&)>;
  const auto type = [](Airport& a, const char* name) { return a.lightTypeNamed(name); };
  const struct {
    const char* what;
    QByteArray bytes;
    Change change;
    QByteArray saved;
  } cases[] = {
      {"a flag turned off keeps its line",
       "A {\n  runway = yes  # all of them\n}\n", [&](Airport& a) { type(a, "A")->runway = false; },
       "A {\n  runway = no\n}\n"},
      {"the line the reader took, of a key given twice",
       "A {\nangle = 1\nangle = 2\n}\n", [&](Airport& a) { type(a, "A")->angle = 3; }, "A {\nangle = 1\nangle = 3\n}\n"},
      {"a key found inside another word", "A {\ntaxiway_speed = yes\n}\n",
       [&](Airport& a) { type(a, "A")->taxiway = false; }, "A {\ntaxiway = no\n}\n"},
      {"a blink period from an earlier line", "A {\nblink = no 2\nblink = yes\n}\n",
       [&](Airport& a) { type(a, "A")->blink = false; }, "A {\nblink = no 2\nblink = no 2\n}\n"},
      {"a group back to none", "A {\ngroup = 4\n}\n", [&](Airport& a) { type(a, "A")->group = -1; },
       "A {\ngroup = -1\n}\n"},
      {"only the last block of a name", "A {\nangle = 1\n}\nA {\n}\n", [&](Airport& a) { type(a, "A")->angle = 5; },
       "A {\nangle = 1\n}\nA {\nangle = 5\n}\n"},
      {"new lines take the indent of the block's keys", "A {\n\tfront = 0 0 0\n\t# note\n}\n",
       [&](Airport& a) {
         type(a, "A")->spot = true;
         type(a, "A")->flare_size = 0.25;
       },
       "A {\n\tfront = 0 0 0\n\t# note\n\tflare_size = 0.25\n\tspot = yes\n}\n"},
      {"a type that goes takes its blocks, not the notes between", "# a\nA {\n}\n# b\nB {\n}\n# c\nA {\n}\n",
       [](Airport& a) { delete a.lightTypes.take("A"); }, "# a\n# b\nB {\n}\n# c\n"},
      {"a type added after an open block closes it", "A {\nangle = 1",
       [&](Airport& a) { type(a, "B")->angle = 2; },
       "A {\nangle = 1\n\t}\nB {\nfront = 0 0 0\nback = 0 0 0\nround = 0 0 0\nangle = 2\n\t}\n"},
      {"a type added after a note without its end takes the file's line ends", "A {\r\n}\r\n# end",
       [&](Airport& a) { type(a, "B")->angle = 2; },
       "A {\r\n}\r\n# end\r\nB {\r\nfront = 0 0 0\r\nback = 0 0 0\r\nround = 0 0 0\r\nangle = 2\r\n\t}\r\n"},
      {"an empty file", "", [&](Airport& a) { type(a, "B")->angle = 2; },
       "B {\nfront = 0 0 0\nback = 0 0 0\nround = 0 0 0\nangle = 2\n\t}\n"},
      {"the last block gone, the notes stay", "# none left\nA {\n}\n",
       [](Airport& a) { delete a.lightTypes.take("A"); }, "# none left\n"},
  };
  QTemporaryDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Airport a;
    readText(a, dir.filePath("c"), c.bytes);
    ASSERT_EQ(unreadable(a, dir.filePath("c")), QStringList());
    EXPECT_EQ(savedText(a), c.bytes);
    c.change(a);
    ASSERT_TRUE(a.writeLightTypes(dir.filePath("c/saved")));
    EXPECT_EQ(readBytes(dir.filePath("c/saved")), c.saved);
    // What was written reads back as the types stood.
    Airport back;
    readText(back, dir.filePath("back"), c.saved);
    EXPECT_EQ(back.lightTypes.keys(), a.lightTypes.keys());
    for (const LightType* t : a.lightTypes) {
      const LightType* r = back.lightTypes.value(t->name);
      ASSERT_NE(r, nullptr);
      for (int k = 0; k < LightType::KeyCount; ++k)
        EXPECT_EQ(r->keyLine(LightType::Key(k)), t->keyLine(LightType::Key(k))) << t->name.toStdString();
    }
  }
}

namespace {

// The text in a code page or Unicode form by Qt's own encoders, without a
// byte-order mark.
QByteArray inCodePage(const QString& text, const char* codec) {
  QTextCodec::ConverterState state(QTextCodec::IgnoreHeader);
  return QTextCodec::codecForName(codec)->fromUnicode(text.constData(), text.size(), &state);
}

// Every type's key lines as the writer writes them, by name.
QMap<QString, QStringList> typesOf(const Airport& a) {
  QMap<QString, QStringList> out;
  for (const LightType* t : a.lightTypes)
    for (int k = 0; k < LightType::KeyCount; ++k) out[t->name] << t->keyLine(LightType::Key(k));
  return out;
}

// The types an open of the sample with the light-type file of those bytes
// gives, and what it could not read.
QMap<QString, QStringList> openedTypes(const QString& folder, const QByteArray& bytes, QStringList* unread = nullptr) {
  QDir(folder).removeRecursively();
  const QString main = sampleWithLights(folder, bytes);
  Airport a;
  if (main.isEmpty() || !a.open(main)) return {};
  if (unread) *unread = unreadable(a, folder);
  return typesOf(a);
}

// The entries of a folder.
QStringList entriesOf(const QString& folder) {
  return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
}

}  // namespace

// Light-type files in other code pages, with control bytes, in UTF-16 or
// UTF-32 without a mark, with heads whose brace stands apart, and files
// joined with "cat" (with and without a byte-order mark, with and without
// the first one's last line end): each is read as the plain file of the
// same blocks reads (an independent reading: the sample's own file and
// its kin), nothing listed; saved unchanged it stays byte for byte; with
// EDGE_W's front turned red and TWY_B given a group only those lines
// change, in the file's own form; saved elsewhere it goes as changed.
TEST(LightTypeHandEdited, OtherBytesAndFormsAreReadAndKept) {
  const QByteArray whole = readBytes(sampleDir() + "/lights");
  const int thrAt = whole.indexOf("THR_G"), twyAt = whole.indexOf("TWY_B");
  ASSERT_TRUE(whole.startsWith("EDGE_W {\n") && thrAt > 0 && twyAt > thrAt && whole.endsWith("\t}\n"));
  const QByteArray edge = whole.left(thrAt), thr = whole.mid(thrAt, twyAt - thrAt), twy = whole.mid(twyAt);
  const QByteArray mark = "\xef\xbb\xbf";
  const auto lineEnds = [](QByteArray b, const char* end) { return b.replace("\n", end); };
  const QString text = QString::fromUtf8(whole);
  const struct {
    const char* what;
    QByteArray bytes;
    QByteArray plain;          // the plain file of the same blocks
    const char* codec;         // the file's form
    const char* newLine;
  } cases[] = {
      {"a windows-1251 note inside a block",
       edge.left(9) + inCodePage("  # комментарий: белые огни\n", "windows-1251") + edge.mid(9) + thr + twy, whole,
       "UTF-8", "\n"},
      {"Latin-1 notes between blocks and after a value",
       inCodePage("# Éclairage des pistes, réglé à 100 %\n", "ISO-8859-1") + edge + thr +
           inCodePage("; balisage bleu, vérifié\n", "ISO-8859-1") +
           QByteArray(twy).replace("angle = 0", "angle = 0 ; d\xe9g."),
       whole, "UTF-8", "\n"},
      {"a DOS end-of-file byte", whole + "\x1a", whole, "UTF-8", "\n"},
      {"NUL padding", whole + QByteArray(37, '\0'), whole, "UTF-8", "\n"},
      {"NUL padding in a last block without its end", whole.chopped(3) + QByteArray(64, '\0'), whole.chopped(3),
       "UTF-8", "\n"},
      {"a vertical tab and form feeds",
       "\f\n" + edge + QByteArray(thr).replace("angle = 0", "angle =\v0") + "\v\f\n" + twy, whole, "UTF-8", "\n"},
      {"a C1 blank", QByteArray(whole).replace("taxiway = yes", "taxiway =\xc2\x85yes"), whole, "UTF-8", "\n"},
      {"two byte-order marks", mark + mark + whole, whole, "UTF-8", "\n"},
      {"three byte-order marks and CR LF", mark + mark + mark + lineEnds(whole, "\r\n"), whole, "UTF-8", "\r\n"},
      {"UTF-16LE without its mark", inCodePage(text, "UTF-16LE"), whole, "UTF-16LE", "\n"},
      {"UTF-16BE without its mark, CR LF", inCodePage(QString(text).replace("\n", "\r\n"), "UTF-16BE"), whole,
       "UTF-16BE", "\r\n"},
      {"UTF-16LE without its mark, a Cyrillic note", inCodePage("# огни ВПП\n" + text, "UTF-16LE"), whole,
       "UTF-16LE", "\n"},
      {"UTF-32LE without its mark, CR", inCodePage(QString(text).replace("\n", "\r"), "UTF-32LE"), whole, "UTF-32LE",
       "\r"},
      {"a brace on the line after the name", QByteArray(whole).replace("TWY_B {", "TWY_B\n{"), whole, "UTF-8", "\n"},
      {"the name, blank lines, the brace indented",
       QByteArray(whole).replace("THR_G {", "  THR_G\t\n\n \t\n   {  "), whole, "UTF-8", "\n"},
      {"THR_G{", QByteArray(whole).replace("THR_G {", "THR_G{"), whole, "UTF-8", "\n"},
      {"a brace right after the name and another", QByteArray(whole).replace("THR_G {", "THR_G{ {"), whole, "UTF-8",
       "\n"},
      {"joined, the second with a mark", edge + thr + mark + twy, whole, "UTF-8", "\n"},
      {"joined without the first's last line end, the second with a mark", edge + thr.chopped(1) + mark + twy, whole,
       "UTF-8", "\n"},
      {"joined without the first's last line end, no mark", edge + thr.chopped(1) + twy, whole, "UTF-8", "\n"},
      {"CR files joined without the first's last line end, with a mark",
       lineEnds(edge + thr, "\r").chopped(1) + mark + lineEnds(twy, "\r"), whole, "UTF-8", "\r"},
      {"joined, the first ending inside a block, the second with a mark",
       "EDGE_W {\nfront = 1 1 1\nrunway = yes" + mark + thr + twy, "EDGE_W {\nfront = 1 1 1\nrunway = yes\n}\n" + thr + twy,
       "UTF-8", "\n"},
      {"UTF-16LE files joined, each with its mark",
       inUnicode(edge + thr, 2, false) + inUnicode(twy, 2, false), whole, "UTF-16LE", "\n"},
  };
  QTemporaryDir dir;
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const QString folder = dir.filePath(QString::number(n++));
    QStringList unread;
    const QMap<QString, QStringList> expected = openedTypes(dir.filePath("plain"), c.plain);
    ASSERT_EQ(expected.keys(), QStringList({"EDGE_W", "THR_G", "TWY_B"}));
    EXPECT_EQ(openedTypes(folder, c.bytes, &unread), expected);
    EXPECT_EQ(unread, QStringList());

    const QString main = folder + "/Airport.xml";
    Airport a;
    ASSERT_TRUE(a.open(main));
    const bool separate = n % 2;
    ASSERT_TRUE(a.save(main, separate)) << a.fileError.toStdString();
    EXPECT_EQ(a.fileError, QString());
    EXPECT_EQ(readBytes(folder + "/lights"), c.bytes);

    // The changed file: EDGE_W's front line, and a group line before
    // TWY_B's end where it has one.
    const auto encoded = [&](const QString& s) {
      return QString(c.codec) == "UTF-8" ? s.toUtf8() : inCodePage(s, c.codec);
    };
    QByteArray changed = c.bytes;
    ASSERT_EQ(changed.count(encoded("front = 1 1 1")), 1);
    changed.replace(encoded("front = 1 1 1"), encoded("front = 1 0 0"));
    const int end = changed.lastIndexOf(encoded("\t}"));
    const bool twyEnds = end > changed.indexOf(encoded("TWY_B"));
    if (twyEnds) changed.insert(end, encoded(QString("group = 7") + c.newLine));
    a.lightTypes.value("EDGE_W")->front = QColor(Qt::red);
    if (twyEnds) a.lightTypes.value("TWY_B")->group = 7;
    ASSERT_TRUE(a.save(main, !separate)) << a.fileError.toStdString();
    EXPECT_EQ(readBytes(folder + "/lights").toHex().toStdString(), changed.toHex().toStdString());
    const QString other = dir.filePath(QString::number(n) + "-other");
    ASSERT_TRUE(QDir().mkpath(other));
    ASSERT_TRUE(a.save(other + "/Airport.xml", separate)) << a.fileError.toStdString();
    EXPECT_EQ(readBytes(other + "/lights"), changed);
    for (const QString& path : {main, other + "/Airport.xml"}) {
      Airport back;
      ASSERT_TRUE(back.open(path));
      EXPECT_EQ(unreadable(back, QFileInfo(path).path()), QStringList());
      EXPECT_EQ(typesOf(back), typesOf(a));
    }
  }
}

// Files in UTF-16 or UTF-32 of either byte order without a mark whose
// heads are named in other scripts: CJK names whose units' bytes are all
// printable (in the 8-bit reading a head followed by the zeros of the wide
// blank and brace), names whose bytes hold a line end or braces, kana,
// Hangul, Cyrillic, Greek, Arabic, Devanagari, Thai, Latin-1 and beyond
// the BMP; alone and beside a block named in ASCII.  Each reads as the same
// text in UTF-8 reads (an independent reading), nothing listed; a value
// changed and a type added are written in the file's form, as the changes
// to the UTF-8 file are.
TEST(LightTypeHandEdited, WideFilesWithoutAMarkNamedInAnyScript) {
  const char* const names[] = {"中文", "漢字_灯", "笊", "絻笊", "あかり", "활주로", "Огни", "Φώτα", "أضواء",
                               "दीप", "ไฟ", "Piste_é", "灯火", "💡", "𠀋灯"};
  const struct {
    int width;
    bool big;
  } forms[] = {{2, false}, {2, true}, {4, false}, {4, true}};
  QTemporaryDir dir;
  for (const char* name : names) {
    for (const auto& form : forms) {
      for (const bool ascii : {false, true}) {
        SCOPED_TRACE(QString("%1 in UTF-%2%3%4")
                         .arg(name)
                         .arg(form.width * 8)
                         .arg(form.big ? "BE" : "LE")
                         .arg(ascii ? ", beside EDGE_W" : "")
                         .toStdString());
        const QByteArray text = QByteArray(name) + " {\nfront = 1 0 0\nangle = 3\n\t}\n" +
                                (ascii ? "EDGE_W {\nrunway = yes\n\t}\n" : "");
        const QByteArray bytes = inUnicode(text, form.width, form.big, false);
        ASSERT_TRUE(bytes.contains('\0'));
        Airport plain, wide;
        readText(plain, dir.filePath("plain"), text);
        readText(wide, dir.filePath("wide"), bytes);
        ASSERT_TRUE(plain.lightTypes.contains(QString::fromUtf8(name)));
        EXPECT_EQ(plain.lightTypes.value(QString::fromUtf8(name))->front, QColor(Qt::red));
        EXPECT_EQ(typesOf(wide), typesOf(plain));
        EXPECT_EQ(unreadable(wide, dir.path()), QStringList());
        if (!wide.lightTypes.contains(QString::fromUtf8(name))) continue;

        for (Airport* a : {&plain, &wide}) {
          a->lightTypes.value(QString::fromUtf8(name))->group = 7;
          a->lightTypeNamed(QString::fromUtf8(name) + "_2")->angle = 5;
        }
        const QByteArray changed = savedText(plain);
        ASSERT_TRUE(changed.contains("group = 7") && changed.contains("_2 {"));
        EXPECT_EQ(savedText(wide).toHex().toStdString(),
                  inUnicode(changed, form.width, form.big, false).toHex().toStdString());
      }
    }
  }
}

// Files in the 8-bit form that hold zero bytes read in that form while it
// takes more lines than a wide reading: a stray zero after a line end
// (which a UTF-16 reading takes for a line end of its own) leaves the
// sample's types as they are, and an edit keeps the form.  A UTF-16 part
// inside a block is passed over; an edit that would make the file read as
// that part (its length turning even) is refused, the file as it was.
TEST(LightTypeHandEdited, EightBitFilesWithZeroBytes) {
  QTemporaryDir dir;
  const QByteArray whole = readBytes(sampleDir() + "/lights");
  // At an even offset: "\n\0" is a UTF-16LE line end, and the rest pairs
  // of printable bytes, so that the UTF-16LE reading is text of two lines.
  QByteArray stray = whole + "# note";
  if (stray.size() % 2) stray += ' ';
  stray += QByteArray("\n\0", 2) + "#\n";
  ASSERT_EQ(QTextCodec::codecForName("UTF-16LE")->toUnicode(stray).count('\n'), 1);
  Airport plain, zero;
  readText(plain, dir.filePath("plain"), whole);
  readText(zero, dir.filePath("zero"), stray);
  EXPECT_EQ(unreadable(zero, dir.path()), QStringList());
  EXPECT_EQ(typesOf(zero), typesOf(plain));
  zero.lightTypes.value("EDGE_W")->front = QColor(Qt::red);
  ASSERT_EQ(stray.count("front = 1 1 1"), 1);
  EXPECT_EQ(savedText(zero), QByteArray(stray).replace("front = 1 1 1", "front = 1 0 0"));

  const QByteArray part = inUnicode("\n\nB {\nfront = 1 0 0\nback = 0 1 0\nround = 0 0 1\nrunway = yes\nspot = yes\n", 2,
                                    true, false);
  const QByteArray mixed = "A {\n##\nangle = 3\n" + part;
  ASSERT_EQ(mixed.size() % 2, 1);
  Airport a;
  readText(a, dir.filePath("mixed"), mixed);
  EXPECT_EQ(unreadable(a, dir.path()), QStringList());
  EXPECT_EQ(a.lightTypes.keys(), QStringList({"A", "EDGE_W"}));
  a.lightTypes.value("A")->angle = 12.5;
  QByteArray bytes;
  QString why;
  EXPECT_FALSE(a.lightTypeFileText(bytes, &why));
  EXPECT_EQ(why, "the file written would not read back as its light types");
  a.lightTypes.value("A")->angle = 5;
  ASSERT_TRUE(a.lightTypeFileText(bytes, &why)) << why.toStdString();
  EXPECT_EQ(bytes, QByteArray(mixed).replace("angle = 3", "angle = 5"));
}

// Heads named in bytes of other code pages (windows-1251, Latin-1) beside
// one in the 8-bit text: each is a type of its own, matched by its bytes;
// the file stays byte for byte, a changed one changes its line, one that
// goes takes its block, and a new one named by such bytes is written by
// them.
TEST(LightTypeHandEdited, NamesInOtherCodePagesKeepTheirBytes) {
  const QByteArray whole = readBytes(sampleDir() + "/lights");
  const QByteArray cyrillic = inCodePage("Огни_ВПП", "windows-1251"), latin = inCodePage("Piste_é", "ISO-8859-1");
  const QByteArray bytes = whole + cyrillic + " {\nfront = 1 0.5 0\n\t}\n" + latin + " {\r\nfront = 0 1 1\r\n\t}\r\n" +
                           "Огни_ВПП {\nfront = 0 0 1\n\t}\n";
  const auto name = [](const QByteArray& b) { return wq::fromAsciiKeepingBytes(b.constData(), b.size()); };
  QTemporaryDir dir;
  const QString folder = dir.filePath("air");
  const QString main = sampleWithLights(folder, bytes);
  ASSERT_FALSE(main.isEmpty());
  Airport a;
  ASSERT_TRUE(a.open(main));
  EXPECT_EQ(unreadable(a, folder), QStringList());
  ASSERT_EQ(a.lightTypes.size(), 6);
  ASSERT_TRUE(a.lightTypes.contains(name(cyrillic)) && a.lightTypes.contains(name(latin)));
  EXPECT_EQ(a.lightTypes.value(name(cyrillic))->front, QColor::fromRgbF(1, 0.5, 0));
  EXPECT_EQ(a.lightTypes.value(name(latin))->front, QColor(Qt::cyan));
  EXPECT_EQ(a.lightTypes.value(QString::fromUtf8("Огни_ВПП"))->front, QColor(Qt::blue));
  ASSERT_TRUE(a.save(main, true)) << a.fileError.toStdString();
  EXPECT_EQ(readBytes(folder + "/lights"), bytes);

  a.lightTypes.value(name(cyrillic))->front = QColor(Qt::red);
  delete a.lightTypes.take(name(latin));
  const QByteArray fresh = inCodePage("Новый", "windows-1251");
  a.lightTypeNamed(name(fresh))->angle = 5;
  ASSERT_TRUE(a.save(main, false)) << a.fileError.toStdString();
  EXPECT_EQ(readBytes(folder + "/lights"), whole + cyrillic + " {\nfront = 1 0 0\n\t}\n" +
                                               "Огни_ВПП {\nfront = 0 0 1\n\t}\n" + fresh +
                                               " {\nfront = 0 0 0\nback = 0 0 0\nround = 0 0 0\nangle = 5\n\t}\n");
  Airport back;
  ASSERT_TRUE(back.open(main));
  EXPECT_EQ(typesOf(back), typesOf(a));

  // Without a file read, the same names are written by their bytes.
  Airport alone;
  alone.lightTypeNamed(name(cyrillic))->angle = 1;
  QByteArray written;
  ASSERT_TRUE(alone.lightTypeFileText(written));
  EXPECT_EQ(written, cyrillic + " {\nfront = 0 0 0\nback = 0 0 0\nround = 0 0 0\nangle = 1\n\t}\n");
}

// Files the open cannot take (binary garbage, heads the writer cannot
// stand for): listed with their line and given none of their types.  A
// save in place leaves the file byte for byte and says so; one into
// another folder copies it as it stands, also when the caller leaves the
// unreadable files out (never the defaults); a save that would have to
// write a changed type into it is refused with that reason and changes
// nothing.  The file repaired, the airport opens whole.
TEST(LightTypeHandEdited, FilesNotTakenAreCarriedAsTheyStand) {
  const QByteArray whole = readBytes(sampleDir() + "/lights");
  ASSERT_TRUE(whole.startsWith("EDGE_W {"));
  const QString head = "is not understood: a block's head is its name, a blank and \"{\"";
  const struct {
    const char* what;
    QByteArray bytes;
    QString reason;
  } cases[] = {
      {"binary garbage with a brace", QByteArray("\x7f" "ELF\x02\x01\x01\0\0\0 {\n\x03\0}\n\xff\xfe", 19),
       "line 1 is not text"},
      {"garbage with braces", garbage(300, 0, {{0, "\x23\x18\x0b\x67"}, {101, "{"}, {126, "\n"}, {230, "{}"}}),
       "line 1 is not text"},
      {"garbage ending in a block", garbage(66, 0, {{0, "\x01"}, {60, " {\n\t}\n"}}), "line 1 is not text"},
      {"a zero byte in a name", QByteArray(whole).replace("THR_G", QByteArray("THR\0G", 5)), "line 8 is not text"},
      {"a DOS end-of-file byte in a name", QByteArray(whole).replace("TWY_B {", "TWY_B\x1a {"), "line 15 is not text"},
      {"a C1 control in a name", QByteArray(whole).replace("TWY_B {", "TWY_\xc2\x9b" "B {"), "line 15 is not text"},
      {"UTF-16 with half a surrogate pair in a name", inUnicode("A", 2, false) + QByteArray("\x00\xd8 \0{\0\n\0", 8),
       "line 1 is not text"},
      {"UTF-32 beyond Unicode in a name", inUnicode("A {\n}\n", 4, true) + QByteArray("\0\x11\0\0\0\0\0{", 8),
       "line 3 is not text"},
      // Each unit a half of a surrogate pair, which side by side would make
      // a character that a save writes as one unit.
      {"UTF-32 units of surrogates in a name",
       inUnicode("", 4, false) + QByteArray("\x3d\xd8\0\0\x00\xde\0\0 \0\0\0{\0\0\0\n\0\0\0}\0\0\0", 24),
       "line 1 is not text"},
      {"UTF-32 cut in a character", inUnicode(whole, 4, true) + QByteArray("\0\0", 2), "line 22 is not text"},
      {"UTF-16 cut in a character", inUnicode(whole, 2, false).chopped(1), "line 21 is not text"},
      {"a UTF-16 file joined on a UTF-8 one", whole + inUnicode("TWY_C {\n\t}\n", 2, false), "line 22 is not text"},
      {"a brace alone", "{\nfront = 1 1 1\n}\n", "line 1 " + head},
      {"a brace below a note", whole + "# the approach lights\n{\nfront = 1 1 0\n}\n", "line 23 " + head},
      {"a brace alone after a block's end", QByteArray(whole).replace("\t}\nTHR_G {", "\t}\n{"), "line 8 " + head},
  };
  QTemporaryDir dir;
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const QString folder = dir.filePath(QString::number(n++));
    const QString main = sampleWithLights(folder, c.bytes);
    ASSERT_FALSE(main.isEmpty());
    Airport a;
    ASSERT_TRUE(a.open(main));
    ASSERT_EQ(unreadable(a, folder), QStringList("lights: " + c.reason));
    // The lights' types as a missing file leaves them.
    EXPECT_EQ(a.lightTypes.keys(), QStringList({"EDGE_W", "THR_G", "TWY_B"}));
    for (const LightType* t : a.lightTypes) EXPECT_FALSE(t->runway || t->taxiway) << t->name.toStdString();
    const QString opened = folder + "/lights: could not be read when the airport was opened (" + c.reason + ")";

    // In place: the file stays.
    a.name = "CHANGED";
    for (const bool separate : {true, false}) {
      ASSERT_TRUE(a.save(main, separate)) << a.fileError.toStdString();
      EXPECT_EQ(a.fileError, opened + "; it stays as it stands");
      EXPECT_EQ(readBytes(folder + "/lights"), c.bytes);
    }
    // Elsewhere: a copy as it stands, left out or not.
    for (const bool leftOut : {false, true}) {
      if (leftOut) a.leaveOutUnreadableFiles();
      const QString other = dir.filePath(QString("other-%1-%2").arg(n).arg(leftOut));
      ASSERT_TRUE(QDir().mkpath(other));
      ASSERT_TRUE(a.save(other + "/Airport.xml", leftOut)) << a.fileError.toStdString();
      EXPECT_EQ(a.fileError, opened + "; it is copied as it stands");
      EXPECT_EQ(readBytes(other + "/lights"), c.bytes);
      a.filePath = main;
      Airport copy;
      ASSERT_TRUE(copy.open(other + "/Airport.xml"));
      EXPECT_EQ(unreadable(copy, other), QStringList("lights: " + c.reason));
      EXPECT_EQ(copy.name, "CHANGED");
    }
    // A changed type would have to be written into it: refused, in place
    // and elsewhere, nothing written.
    a.lightTypes.value("THR_G")->runway = true;
    const auto before = snapshot(folder);
    const QString other = dir.filePath(QString("changed-%1").arg(n));
    ASSERT_TRUE(QDir().mkpath(other));
    for (const QString& target : {main, other + "/Airport.xml"}) {
      EXPECT_FALSE(a.save(target, true));
      EXPECT_EQ(a.fileError, opened + "; the light type \"THR_G\", changed since, is not written into it");
      EXPECT_EQ(a.filePath, main);
    }
    EXPECT_EQ(snapshot(folder), before);
    EXPECT_EQ(entriesOf(other), QStringList());

    ASSERT_TRUE(writeBytes(folder + "/lights", whole));
    Airport back;
    ASSERT_TRUE(back.open(main));
    EXPECT_EQ(unreadable(back, folder), QStringList());
    EXPECT_TRUE(back.lightTypes.value("TWY_B")->taxiway);
  }
}

// Types the file cannot hold are refused by name and reason, never with a
// bare "cannot be written": a changed type whose name no head gives back
// (a leading byte-order mark, which a read takes for a joined file's, a
// half of a surrogate pair, a blank) and a colour or number that is not
// finite.  Their default records are left out and the save goes on.
TEST(LightTypeHandEdited, TypesTheFileCannotHoldAreNamed) {
  QTemporaryDir dir;
  const QString main = copySample(dir.filePath("air"));
  ASSERT_FALSE(main.isEmpty());
  const QString lights = dir.filePath("air/lights");
  const QByteArray old = readBytes(lights);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  using Change = std::function<void(Airport&)>;
  const struct {
    const char* what;
    Change change;
    QString refused;  // empty: saved, the file as it was
  } cases[] = {
      {"a default type named with a leading mark", [](Airport& a) { a.lightTypeNamed(QString(QChar(0xfeff)) + "X"); }, ""},
      {"a type named with a leading mark",
       [](Airport& a) { a.lightTypeNamed(QString(QChar(0xfeff)) + "X")->angle = 1; },
       "the light type \"\\uFEFFX\" cannot be written: its name cannot stand as the head of a block (one word of text "
       "without braces, not \"no_name\")"},
      {"a type named with a mark inside", [](Airport& a) { a.lightTypeNamed(QString("X") + QChar(0xfeff) + "Y")->spot = true; },
       "the light type \"X\\uFEFFY\" cannot be written: its name cannot stand as the head of a block (one word of text "
       "without braces, not \"no_name\")"},
      {"a type named with half a surrogate pair",
       [](Airport& a) { a.lightTypeNamed(QString("X") + QChar(0xd800))->angle = 1; },
       "the light type \"X\\uD800\" cannot be written: its name cannot stand as the head of a block (one word of text "
       "without braces, not \"no_name\")"},
      // A read passes over its block.
      {"a default type named no_name", [](Airport& a) { a.lightTypeNamed("no_name"); }, ""},
      {"a type named no_name", [](Airport& a) { a.lightTypeNamed("no_name")->angle = 2; },
       "the light type \"no_name\" cannot be written: its name cannot stand as the head of a block (one word of text "
       "without braces, not \"no_name\")"},
      {"a type named with a blank", [](Airport& a) { a.lightTypeNamed("TWO WORDS")->runway = true; },
       "the light type \"TWO WORDS\" cannot be written: its name cannot stand as the head of a block (one word of "
       "text without braces, not \"no_name\")"},
      {"a changed type given a colour that is not finite",
       [nan](Airport& a) {
         LightType* t = a.lightTypes.value("EDGE_W");
         t->frontNumbers.rgb[1] = nan;
         t->front = LightType::colourOf(t->frontNumbers.rgb);
       },
       "the light type \"EDGE_W\" cannot be written: its front is not a finite number"},
      {"a new type given a round colour that is not finite",
       [nan](Airport& a) {
         LightType* t = a.lightTypeNamed("NEW");
         t->roundNumbers.given = true;
         t->roundNumbers.rgb[2] = nan;
         t->round = LightType::colourOf(t->roundNumbers.rgb);
       },
       "the light type \"NEW\" cannot be written: its round is not a finite number"},
      {"a blink period that is not finite",
       [](Airport& a) { a.lightTypes.value("TWY_B")->blinkPeriod = std::numeric_limits<double>::infinity(); },
       "the light type \"TWY_B\" cannot be written: its blink is not a finite number"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Airport a;
    ASSERT_TRUE(a.open(main));
    c.change(a);
    const QString other = dir.filePath("other");
    QDir(other).removeRecursively();
    ASSERT_TRUE(QDir().mkpath(other));
    for (const QString& target : {main, other + "/Airport.xml"}) {
      if (c.refused.isEmpty()) {
        ASSERT_TRUE(a.save(target, true)) << a.fileError.toStdString();
        EXPECT_EQ(readBytes(QFileInfo(target).path() + "/lights"), old);
        continue;
      }
      EXPECT_FALSE(a.save(target, true));
      EXPECT_EQ(a.fileError, QFileInfo(target).path() + "/lights: " + c.refused);
    }
    EXPECT_EQ(readBytes(lights), old);
    if (!c.refused.isEmpty()) {
      EXPECT_EQ(entriesOf(other), QStringList());
    }
  }
}

// The tool on an input whose light-type file its open cannot take: it
// says so, and its saves carry the file as it stands, never default
// types; the input's own types, once readable, are what the saves hold.
TEST(LightTypeHandEdited, ToolCarriesAFileItCannotTake) {
  QTemporaryDir dir;
  const QString in = dir.filePath("in");
  ASSERT_FALSE(copySample(in).isEmpty());
  const QByteArray bytes = QByteArray(readBytes(in + "/lights")).replace("TWY_B {", "TWY\x01" "B {");
  ASSERT_TRUE(writeBytes(in + "/lights", bytes));
  BoundedProcess p;
  startAirportRun(p, in, dir.filePath("out"));
  ASSERT_TRUE(ranToItsEnd(p));
  const QString out = QString::fromUtf8(p.readAll());
  EXPECT_EQ(p.exitCode(), 0) << out.toStdString();
  EXPECT_TRUE(out.contains("skip lights: line 15 is not text (not read)\n")) << out.toStdString();
  for (const char* save : {"single", "separate"}) {
    SCOPED_TRACE(save);
    EXPECT_EQ(readBytes(dir.filePath(QString("out/%1/lights").arg(save))), bytes);
  }
}

// An empty file and a file of notes are light-type files without blocks:
// unchanged, they stay as they are.
TEST(LightTypeHandEdited, FilesWithoutBlocks) {
  QTemporaryDir dir;
  for (const QByteArray& bytes : {QByteArray(""), QByteArray("# no types yet\n"), QByteArray("\xef\xbb\xbf"),
                                  QByteArray(" \n\t\r\n")}) {
    SCOPED_TRACE(bytes.toStdString());
    const QString folder = dir.filePath("f");
    QDir(folder).removeRecursively();
    const QString main = sampleWithLights(folder, bytes);
    ASSERT_FALSE(main.isEmpty());
    Airport a;
    ASSERT_TRUE(a.open(main));
    ASSERT_EQ(unreadable(a, folder), QStringList());
    EXPECT_EQ(a.lightTypes.value("EDGE_W")->front, QColor(Qt::black));
    ASSERT_TRUE(a.save(main, true)) << a.fileError.toStdString();
    EXPECT_EQ(readBytes(folder + "/lights"), bytes);
  }
}
