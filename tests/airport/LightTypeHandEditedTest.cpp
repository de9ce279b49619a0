// Light-type files as people and other tools write them: read as the
// format reads them, kept byte for byte where the types did not change,
// changed line by line where they did, and carried to another folder.
#include <QDir>
#include <QDomDocument>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <utility>

#include "AirportTestUtil.h"
#include "airport/Airport.h"

using namespace airporttest;

namespace {

// The text in UTF-16 or UTF-32 of either byte order, with its mark.
QByteArray inUnicode(const QByteArray& utf8, int width, bool bigEndian) {
  const QVector<uint> points = QString::fromUtf8(utf8).toUcs4();
  QByteArray out;
  const auto put = [&](uint unit) {
    for (int i = 0; i < width; ++i) {
      const int shift = 8 * (bigEndian ? width - 1 - i : i);
      out += char((unit >> shift) & 0xff);
    }
  };
  put(0xfeff);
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

// Only what a save could not keep is refused at the read: bytes that are
// not text, and heads whose name holds a brace (the name on the line
// before its brace among them).  Such a file is listed and gives none of
// its types; a save into its folder does not write it over, and one into
// another folder, which would leave it behind for the defaults, is refused
// with the reason unless the caller leaves the unreadable files out.  The
// file repaired, the airport opens whole.
TEST(LightTypeHandEdited, RefusedFilesStayAndAreNotLeftBehind) {
  const QByteArray whole = readBytes(sampleDir() + "/lights");
  ASSERT_TRUE(whole.startsWith("EDGE_W {"));
  const QString head = "is not understood: a block's head is its name, a blank and \"{\"";
  const struct {
    const char* what;
    QByteArray bytes;
    QString reason;
  } cases[] = {
      {"garbage", QByteArray("\x7f" "ELF\x02\x01\x01\0\0\0 garbage\n\xff\xfe", 21), "line 1 is not text"},
      {"a zero byte after the blocks", whole + QByteArray("\0 garbage\n", 10), "line 22 is not text"},
      {"a zero byte in a note", whole + QByteArray("# x\0y\n", 6), "line 22 is not text"},
      {"garbage with braces", garbage(300, 0, {{0, "\x23\x18\x0b\x67"}, {101, "{"}, {126, "\n"}, {230, "{}"}}),
       "line 1 is not text"},
      {"garbage ending in a block", garbage(66, 0, {{60, " {\n\t}\n"}}), "line 1 is not text"},
      {"high bytes ending in a block", garbage(26, 0x80, {{20, " {\n\t}\n"}}), "line 1 is not text"},
      {"a zero byte in a name", QByteArray(whole).replace("THR_G", QByteArray("THR\0G", 5)), "line 8 is not text"},
      {"a control character as a blank", QByteArray(whole).replace("angle = 0", "angle =\v0"), "line 5 is not text"},
      {"a form feed", "\f\n" + whole, "line 1 is not text"},
      {"a C1 control as a blank", QByteArray(whole).replace("taxiway = yes", "taxiway =\xc2\x85yes"),
       "line 20 is not text"},
      {"a name not in the 8-bit text", QByteArray(whole).replace("TWY_B {", "TWY_\xe9 {"), "line 15 is not text"},
      {"an encoded surrogate in a name", QByteArray(whole).replace("TWY_B {", "TWY_\xed\xa0\x80 {"),
       "line 15 is not text"},
      {"UTF-16 without its mark", QByteArray("E\0{\0\n\0", 6), "line 1 is not text"},
      {"UTF-16 cut in a character", inUnicode(whole, 2, false).chopped(1), "line 21 is not text"},
      {"UTF-16 with half a surrogate pair", inUnicode("A {\n", 2, false) + QByteArray("\x00\xd8\n\0", 4),
       "line 2 is not text"},
      {"UTF-32 beyond Unicode", inUnicode("A {\n", 4, true) + QByteArray("\0\x11\0\0", 4), "line 2 is not text"},
      {"the name on the line before its brace", QByteArray(whole).replace("TWY_B {", "TWY_B\n{"), "line 16 " + head},
      {"a brace alone", "{\nfront = 1 1 1\n}\n", "line 1 " + head},
      {"a brace in the name", QByteArray(whole).replace("THR_G {", "THR_G{ {"), "line 8 " + head},
      {"an end brace before the name", "}A {\n}\n", "line 1 " + head},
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
    EXPECT_EQ(unreadable(a, folder), QStringList("lights: " + c.reason));
    // The lights' types as a missing file leaves them.
    EXPECT_EQ(a.lightTypes.keys(), QStringList({"EDGE_W", "THR_G", "TWY_B"}));
    for (const LightType* t : a.lightTypes) EXPECT_FALSE(t->runway || t->taxiway) << t->name.toStdString();
    for (const bool separate : {true, false}) {
      EXPECT_FALSE(a.save(main, separate));
      EXPECT_EQ(a.fileError, folder + "/lights: could not be read when the airport was opened; it is not written over");
    }
    const QString other = dir.filePath("other");
    QDir(other).removeRecursively();
    ASSERT_TRUE(QDir().mkpath(other));
    EXPECT_FALSE(a.save(other + "/Airport.xml", true));
    EXPECT_EQ(a.fileError, folder + "/lights: could not be read when the airport was opened; a save into another "
                                    "folder would leave it out of the airport");
    EXPECT_EQ(QDir(other).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
    EXPECT_EQ(readBytes(folder + "/lights"), c.bytes);
    EXPECT_EQ(a.filePath, main);
    a.leaveOutUnreadableFiles();
    ASSERT_TRUE(a.save(other + "/Airport.xml", false)) << a.fileError.toStdString();
    EXPECT_TRUE(readBytes(other + "/lights").startsWith("EDGE_W {\nfront = 0 0 0\n"));

    ASSERT_TRUE(writeBytes(folder + "/lights", whole));
    Airport back;
    ASSERT_TRUE(back.open(main));
    EXPECT_EQ(unreadable(back, folder), QStringList());
    EXPECT_TRUE(back.lightTypes.value("TWY_B")->taxiway);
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
