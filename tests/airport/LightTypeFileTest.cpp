// The light-type file "lights": the blocks as written, the reader's view
// of lines, and the binding of lights and trees on a read.
#include <QDomDocument>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <tuple>

#include "AirportTestUtil.h"
#include "airport/Airport.h"
#include "airport/Runway.h"

using namespace airporttest;

namespace {

Light* newLight(const QString& type, const QString& group) {
  QDomDocument doc;
  doc.setContent(QStringLiteral("<Light type=\"%1\" on_off_group=\"%2\"/>").arg(type, group));
  return new Light(doc.documentElement());
}

// The airport's types after reading the text as its light-type file.
void readText(Airport& a, const QTemporaryDir& dir, const QByteArray& text, bool merge = false) {
  const QString path = dir.filePath("lights");
  ASSERT_TRUE(writeBytes(path, text));
  a.readLightTypes(path, merge);
}

}  // namespace

TEST(LightTypeFile, BlocksAsWrittenAndReadBack) {
  QTemporaryDir dir;
  Airport a;
  LightType* plain = a.lightTypeNamed("PLAIN");
  LightType* full = a.lightTypeNamed("FULL");
  full->front = QColor(255, 128, 64);
  full->back = QColor(Qt::transparent);
  full->round = QColor(255, 0, 0, 128);  // half-transparent red: written by its components
  full->angle = 12.5;
  full->runway = full->spot = full->flare = full->taxiway = full->rotation = full->blink = true;
  full->ill_dist = 1500;
  full->ill_base = 0.0001;
  full->flare_size = 2.5;
  full->group = 3;
  full->nightonly = false;
  full->blinkPeriod = 0.75;
  ASSERT_TRUE(a.writeLightTypes(dir.filePath("lights")));
  EXPECT_EQ(readBytes(dir.filePath("lights")),
            "FULL {\nfront = 1 0.501961 0.25098\nback = -1 -1 -1\nround = 1 0 0\nangle = 12.5\nrunway = yes\n"
            "ill_dist = 1500\nill_base = 0.0001\nspot = yes\nflare = yes\nflare_size = 2.5\ntaxiway = yes\n"
            "group = 3\nrotation = yes\nnightonly = no\nblink = yes 0.75\n\t}\n"
            "PLAIN {\nfront = 0 0 0\nback = 0 0 0\nround = 0 0 0\nangle = 0\n\t}\n");

  Airport b;
  b.readLightTypes(dir.filePath("lights"), false);
  ASSERT_EQ(b.lightTypes.size(), 2);
  const LightType* r = b.lightTypes.value("FULL");
  EXPECT_EQ(r->front.rgba(), QColor(255, 128, 64).rgba());
  EXPECT_EQ(r->back, QColor(Qt::transparent));
  EXPECT_EQ(r->round, QColor(Qt::red));
  EXPECT_EQ(r->angle, 12.5);
  EXPECT_TRUE(r->runway && r->spot && r->flare && r->taxiway && r->rotation && r->blink);
  EXPECT_FALSE(r->nightonly);
  EXPECT_EQ(r->ill_dist, 1500);
  EXPECT_EQ(r->ill_base, 0.0001);
  EXPECT_EQ(r->flare_size, 2.5);
  EXPECT_EQ(r->group, 3);
  EXPECT_EQ(r->blinkPeriod, 0.75);
  const LightType* p = b.lightTypes.value("PLAIN");
  EXPECT_EQ(p->front, plain->front);
  EXPECT_TRUE(p->nightonly);
  EXPECT_EQ(p->group, -1);

  // No types: no file, not even an empty one; a folder in the way fails.
  Airport none;
  EXPECT_TRUE(none.writeLightTypes(dir.filePath("none")));
  EXPECT_FALSE(QFile::exists(dir.filePath("none")));
  QDir(dir.path()).mkdir("taken");
  EXPECT_FALSE(a.writeLightTypes(dir.filePath("taken")));
}

// The reader's view of lines: text outside blocks is a note, a line in a
// block without a key word too.  (The files a read refuses are the hand-
// edited files' test's.)
TEST(LightTypeFile, ReaderViewOfLines) {
  QTemporaryDir dir;
  Airport a;
  const QByteArray text =
      "lights of the airport, kept by hand\n"
      "\n"
      "no_name {\nfront = 1 1 1\n\t}\n"
      "notes between blocks: yes = 2\n"
      "TWO\t{\r\nfront = 0 1 0\r\n\r\n\t}\r\n"
      "KEYS {\ntaxiway_speed = yes\nrunway = no\nfront = 2 0 0\nnightonly = yes\nblink = yes\n}\n"
      "\xc3\x89" "CLAIRAGE_\xe2\x86\x92\t{ \t\nangle\t=\t4\n  }  \n"
      "the end\n";
  readText(a, dir, text);
  EXPECT_TRUE(a.unreadableFiles.isEmpty());
  // A name in the file's 8-bit text comes back as it stood.
  const QString named = QString::fromUtf8("\xc3\x89" "CLAIRAGE_\xe2\x86\x92");
  ASSERT_TRUE(a.lightTypes.contains(named));
  EXPECT_EQ(a.lightTypes.value(named)->angle, 4);
  EXPECT_FALSE(a.lightTypes.contains("no_name"));
  ASSERT_TRUE(a.lightTypes.contains("TWO"));
  EXPECT_EQ(a.lightTypes.value("TWO")->front, QColor(Qt::green));

  const LightType* k = a.lightTypes.value("KEYS");
  ASSERT_NE(k, nullptr);
  EXPECT_TRUE(k->taxiway);
  EXPECT_FALSE(k->runway);
  EXPECT_FALSE(k->front.isValid());
  EXPECT_TRUE(k->nightonly);
  EXPECT_TRUE(k->blink);
  EXPECT_EQ(k->blinkPeriod, 0);

  // Unchanged, the file is written as it stands; a changed type gains the
  // line of its changed key before its block's end, notes and the
  // passed-over block kept.
  ASSERT_TRUE(a.writeLightTypes(dir.filePath("again")));
  EXPECT_EQ(readBytes(dir.filePath("again")), text);
  a.readLightTypes(dir.filePath("missing"), true);  // a merge of nothing changes nothing
  ASSERT_TRUE(a.writeLightTypes(dir.filePath("again")));
  EXPECT_EQ(readBytes(dir.filePath("again")), text);
  a.lightTypes.value(named)->spot = true;
  ASSERT_TRUE(a.writeLightTypes(dir.filePath("again")));
  QByteArray changed = text;
  changed.replace("angle\t=\t4\n  }  \n", "angle\t=\t4\nspot = yes\n  }  \n");
  EXPECT_EQ(readBytes(dir.filePath("again")), changed);

  // Lines no writer writes, as the format reads them: a head's first word
  // names the type and the rest of its line sets nothing, as does a line
  // with "}", which ends the block; a line counts for the first key word
  // it contains anywhere, with case (a note too); the last line of a key
  // wins; values missing or no numbers read as 0, a flag other than "yes"
  // as no.
  const struct {
    const char* block;
    const char* name;
    LightType::Key key;
    const char* line;
  } read[] = {
      {"TWO WORDS {\nangle = 7\n}\n", "TWO", LightType::Angle, "angle = 7"},
      {"A {\nangle = 7\n\nangle = 8\n}\n", "A", LightType::Angle, "angle = 8"},
      {"A {\ntaxiway_speed = yes\ntaxiway = no\n}\n", "A", LightType::Taxiway, "taxiway = no"},
      {"A {\nflare = yes\nflare_size = 2\nflare = no\n}\n", "A", LightType::FlareSize, "flare_size = 2"},
      {"A {\nfront = 1 0 0\nback = 0 0 1\nxfront = 0 1 0\n}\n", "A", LightType::Front, "front = 0 1 0"},
      {"A {\nblink = yes\nblink = no 2\n}\n", "A", LightType::Blink, "blink = no 2"},
      {"A {\nblink = no 2\nblink = yes\n}\n", "A", LightType::Blink, "blink = yes 2"},
      {"A { angle = 3\n}\n", "A", LightType::Angle, "angle = 0"},
      {"A {\nangle = 3 }\nangle = 4\n", "A", LightType::Angle, "angle = 0"},
      {"A { }\nB {\nangle = 2\n}\n", "A", LightType::Angle, "angle = 2"},
      {"} stray\nA {\nangle = 2\n}\n", "A", LightType::Angle, "angle = 2"},
      {"A {\nfront=1 1 1\n}\n", "A", LightType::Front, "front = 1 0 0"},
      {"A {\nfront = 1 1\n}\n", "A", LightType::Front, "front = 1 1 0"},
      {"A {\nround = 1 1 1\n# the round ones\n}\n", "A", LightType::Round, "round = 0 0 0"},
      {"A {\nangle =\n}\n", "A", LightType::Angle, "angle = 0"},
      {"A {\nangle = 1e999\n}\n", "A", LightType::Angle, "angle = 0"},
      {"A {\nangle = nan\n}\n", "A", LightType::Angle, "angle = 0"},
      {"A {\ngroup = 99999999999\n}\n", "A", LightType::Group, "group = 0"},
      {"A {\ngroup = 2.5\n}\n", "A", LightType::Group, "group = 0"},
      {"A {\nrunway yes\n}\n", "A", LightType::Runway, "runway = no"},
      {"A {\ntaxiway = Yes\n}\n", "A", LightType::Taxiway, "taxiway = no"},
      {"A {\nRUNWAY = yes\nintensity = 5\n}\n", "A", LightType::Runway, "runway = no"},
      {"A {\nnightonly = no\n", "A", LightType::NightOnly, "nightonly = no"},
  };
  for (const auto& c : read) {
    SCOPED_TRACE(c.block);
    Airport b;
    readText(b, dir, "THR_G {\nangle = 1\n}\n" + QByteArray(c.block));
    EXPECT_TRUE(b.unreadableFiles.isEmpty());
    ASSERT_TRUE(b.lightTypes.contains(c.name));
    EXPECT_EQ(b.lightTypes.value(c.name)->keyLine(c.key), c.line);
    EXPECT_EQ(b.lightTypes.value("THR_G")->angle, 1);
  }
}

namespace {

// Every field, and the numbers of the colour lines that expected's colours
// still are.
void expectSameType(const LightType& got, const LightType& expected) {
  SCOPED_TRACE(expected.name.toStdString());
  EXPECT_EQ(got.name, expected.name);
  EXPECT_EQ(got.front, expected.front);
  EXPECT_EQ(got.back, expected.back);
  EXPECT_EQ(got.round, expected.round);
  EXPECT_EQ(got.angle, expected.angle);
  EXPECT_EQ(got.runway, expected.runway);
  EXPECT_EQ(got.ill_dist, expected.ill_dist);
  EXPECT_EQ(got.ill_base, expected.ill_base);
  EXPECT_EQ(got.spot, expected.spot);
  EXPECT_EQ(got.flare, expected.flare);
  EXPECT_EQ(got.flare_size, expected.flare_size);
  EXPECT_EQ(got.taxiway, expected.taxiway);
  EXPECT_EQ(got.group, expected.group);
  EXPECT_EQ(got.rotation, expected.rotation);
  EXPECT_EQ(got.nightonly, expected.nightonly);
  EXPECT_EQ(got.blink, expected.blink);
  EXPECT_EQ(got.blinkPeriod, expected.blinkPeriod);
  const std::tuple<const ColourNumbers*, const ColourNumbers*, QColor> numbers[] = {
      {&got.frontNumbers, &expected.frontNumbers, expected.front},
      {&got.backNumbers, &expected.backNumbers, expected.back},
      {&got.roundNumbers, &expected.roundNumbers, expected.round}};
  for (const auto& n : numbers) {
    const ColourNumbers& want = *std::get<1>(n);
    if (!want.given || LightType::colourOf(want.rgb) != std::get<2>(n)) continue;
    EXPECT_TRUE(std::get<0>(n)->given);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(std::get<0>(n)->rgb[i], want.rgb[i]);
  }
}

void expectSameTypes(const Airport& got, const QMap<QString, LightType>& expected) {
  EXPECT_EQ(got.lightTypes.keys(), expected.keys());
  for (const LightType& t : expected)
    if (got.lightTypes.contains(t.name)) expectSameType(*got.lightTypes.value(t.name), t);
}

QMap<QString, LightType> typesOf(const Airport& a) {
  QMap<QString, LightType> out;
  for (const LightType* t : a.lightTypes) out.insert(t->name, *t);
  return out;
}

// Light-type files as users edit them by hand, each one the reader takes
// whole: notes and blank lines, blocks in any order (some of one name
// twice, some "no_name"), keys in any order and white space, numbers in
// every form the reader takes (long fractions, exponents, signs, colours
// given 0 to 255 or -1 -1 -1), values whose flag is off (a flare size
// without a flare, a blink period without blinking) and negative
// distances and groups; CR LF line ends in some.
class HandEdited {
 public:
  explicit HandEdited(unsigned seed) : m_rng(seed) {}

  QByteArray file() {
    const QByteArray end = pick(4) == 0 ? "\r\n" : "\n";
    QByteArray out;
    if (pick(2)) out += "lights of the airport, kept by hand" + end + end;
    const char* const names[] = {"EDGE_W", "THR_G", "TWY_B", "APR_Y", "STOP_R", "no_name"};
    const int blocks = 1 + pick(6);
    for (int b = 0; b < blocks; ++b) {
      out += QByteArray(names[pick(6)]) + white() + "{" + (pick(3) ? "" : " \t") + end;
      for (const char* key : keys()) {
        if (pick(3) == 0) out += end;  // a blank line in the block
        out += QByteArray(pick(3) ? "" : "\t") + key + white() + "=" + white() + values(key) + end;
      }
      out += QByteArray(pick(2) ? "\t}" : "}") + end;
      if (pick(3) == 0) out += "note on " + QByteArray(names[pick(6)]) + ": check = yes" + end;
    }
    return out;
  }

  QByteArray number() {
    const QByteArray sign = pick(3) == 0 ? "-" : pick(6) == 0 ? "+" : "";
    switch (pick(7)) {
      case 0: return sign + QByteArray::number(pick(2000));
      case 1: return sign + QByteArray::number(pick(100)) + "." + digits(1 + pick(17));
      case 2: return sign + QByteArray::number(1 + pick(9)) + "." + digits(1 + pick(6)) + (pick(2) ? "e" : "E") +
                     (pick(2) ? "-" : "+") + QByteArray::number(pick(40));
      case 3: return "0";
      case 4: return sign + QByteArray::number(1000000 + pick(100000000)) + (pick(2) ? "" : "." + digits(3));
      case 5: return sign + (pick(2) ? "." + digits(1 + pick(4)) : QByteArray::number(pick(9)) + ".");
      default: return sign + "0.0000" + digits(1 + pick(9));
    }
  }

  int pick(int n) { return int(m_rng() % unsigned(n)); }
  double real() {
    switch (pick(5)) {
      case 0: return std::uniform_real_distribution<double>(-1e7, 1e7)(m_rng);
      case 1: return 1.0 / (1 + pick(999));
      case 2: return std::ldexp(double(m_rng()), -40 - pick(40));
      case 3: return 0.0;
      default: return pick(100000) / 8.0;
    }
  }

 private:
  QByteArray white() {
    const char* const runs[] = {" ", "\t", "  ", " \t "};
    return runs[pick(4)];
  }
  QByteArray digits(int n) {
    QByteArray d;
    for (int i = 0; i < n; ++i) d += char('0' + pick(10));
    return d;
  }
  QList<const char*> keys() {
    QList<const char*> all{"front", "back", "round", "angle", "ill_dist", "ill_base", "flare_size", "runway",
                           "taxiway", "spot", "flare", "rotation", "nightonly", "blink", "group"};
    std::shuffle(all.begin(), all.end(), m_rng);
    return all.mid(0, pick(all.size() + 1));
  }
  QByteArray colourPart() {
    switch (pick(4)) {
      case 0: return QByteArray::number(pick(256));
      case 1: return "0." + digits(1 + pick(12));
      case 2: return pick(2) ? "1" : "0";
      default: return number();
    }
  }
  QByteArray values(const QByteArray& key) {
    if (key == "front" || key == "back" || key == "round") {
      if (pick(5) == 0) return "-1" + white() + "-1" + white() + "-1";
      return colourPart() + white() + colourPart() + white() + colourPart();
    }
    if (key == "group") {
      const int group = pick(40) - 10;
      return (group < 0 || pick(6) ? "" : "+") + QByteArray::number(group);
    }
    if (key == "blink") return QByteArray(pick(2) ? "yes" : "no") + (pick(3) ? white() + number() : QByteArray());
    if (key == "angle" || key.startsWith("ill_") || key == "flare_size") return number();
    return pick(2) ? "yes" : "no";
  }

  std::mt19937 m_rng;
};

// The lights of the generated files' airport: types the files name and one
// they do not.
void addLights(Airport& a) {
  for (const char* type : {"EDGE_W", "THR_G", "LONE"}) a.addLight(newLight(type, "g"));
}

// A change a program makes to a type, each one the file can hold.
void change(LightType& t, HandEdited& g) {
  switch (g.pick(12)) {
    case 0: t.front = QColor(g.pick(256), g.pick(256), g.pick(256)); break;
    case 1: t.back = g.pick(2) ? QColor(Qt::transparent) : QColor::fromRgbF(g.pick(1000) / 999.0, 0.5, 1.0); break;
    case 2: t.round = QColor(g.pick(256), 0, g.pick(256)); break;
    case 3: t.angle = g.real(); break;
    case 4: t.ill_dist = g.real(); break;
    case 5: t.ill_base = g.real(); break;
    case 6: t.flare_size = g.real(); break;
    case 7: t.blinkPeriod = g.real(); break;
    case 8: t.group = g.pick(2000) - 10; break;
    case 9: t.flare = !t.flare; break;
    case 10: t.blink = !t.blink; break;
    default: t.rotation = !t.rotation; break;
  }
}

}  // namespace

TEST(LightTypeFile, HandEditedFilesSurviveSaves) {
  // 300 generated files the reader takes whole: written unchanged, each is
  // the same file byte for byte; with types changed, added or removed,
  // every type reads back as it stood, the values the file gave included,
  // whether the writer keeps the file's text or writes every block anew.
  // (The writer's text is compared; writing it is the same for any text.)
  QTemporaryDir dir;
  HandEdited g(20240611);
  for (int i = 0; i < 300; ++i) {
    const QByteArray bytes = g.file();
    SCOPED_TRACE(bytes.toStdString());
    Airport a;
    addLights(a);
    readText(a, dir, bytes);
    ASSERT_TRUE(a.unreadableFiles.isEmpty()) << a.unreadableFiles[0].reason.toStdString();
    QByteArray saved;
    ASSERT_TRUE(a.lightTypeFileText(saved));
    ASSERT_EQ(saved, bytes);

    // Every type read writes and reads back alike on its own.
    Airport fresh;
    for (const LightType* t : a.lightTypes) fresh.lightTypes.insert(t->name, new LightType(*t));
    QByteArray freshText;
    ASSERT_TRUE(fresh.lightTypeFileText(freshText));
    ASSERT_TRUE(writeBytes(dir.filePath("fresh"), freshText));
    Airport freshBack;
    freshBack.readLightTypes(dir.filePath("fresh"), false);
    expectSameTypes(freshBack, typesOf(a));

    // Changes a program makes.
    for (LightType* t : a.lightTypes)
      for (int n = g.pick(3); n > 0; --n) change(*t, g);
    if (g.pick(2)) change(*a.lightTypeNamed(QStringLiteral("NEW_%1").arg(i)), g);
    for (const QString& gone : {QStringLiteral("TWY_B"), QStringLiteral("APR_Y")})
      if (g.pick(2)) delete a.lightTypes.take(gone);
    const QMap<QString, LightType> expected = typesOf(a);
    ASSERT_TRUE(a.lightTypeFileText(saved));
    ASSERT_TRUE(writeBytes(dir.filePath("saved"), saved));
    Airport back;
    addLights(back);
    back.readLightTypes(dir.filePath("saved"), false);
    ASSERT_TRUE(back.unreadableFiles.isEmpty()) << back.unreadableFiles[0].reason.toStdString();
    expectSameTypes(back, expected);
    // What was read back is written back unchanged.
    QByteArray again;
    ASSERT_TRUE(back.lightTypeFileText(again));
    EXPECT_EQ(again, saved);
  }
}

TEST(LightTypeFile, SavingAnUnchangedAirportKeepsTheFile) {
  // Through the airport's own open and save, both modes: the hand-edited
  // file stays byte for byte; a changed colour is saved, and the values of
  // the kind come back.
  QTemporaryDir dir;
  HandEdited g(7);
  for (int i = 0; i < 12; ++i) {
    const bool separate = i % 2;
    SCOPED_TRACE(i);
    const QString folder = dir.filePath(QString::number(i));
    const QString main = copySample(folder);
    ASSERT_FALSE(main.isEmpty());
    QByteArray bytes = g.file();
    if (i == 0)
      bytes = "edited by hand\nTWY_B {\nfront = 0 0 255\nangle = 12.3456789\nill_dist = 1234567\nill_base = -5\n"
              "flare_size = 3\nblink = no 2.5\ngroup = -4\n\t}\n";
    ASSERT_TRUE(writeBytes(folder + "/lights", bytes));
    Airport a;
    ASSERT_TRUE(a.open(main));
    ASSERT_EQ(unreadable(a, folder), QStringList());
    ASSERT_TRUE(a.save(main, separate)) << a.fileError.toStdString();
    EXPECT_EQ(readBytes(folder + "/lights"), bytes);

    LightType* t = a.lightTypeNamed("TWY_B");
    t->front = QColor(0, 128, 255);
    const QMap<QString, LightType> expected = typesOf(a);
    ASSERT_TRUE(a.save(main, separate)) << a.fileError.toStdString();
    Airport back;
    ASSERT_TRUE(back.open(main));
    ASSERT_EQ(unreadable(back, folder), QStringList());
    expectSameTypes(back, expected);
    if (i == 0) {
      const LightType* r = back.lightTypes.value("TWY_B");
      EXPECT_EQ(r->angle, 12.3456789);
      EXPECT_EQ(r->ill_dist, 1234567);
      EXPECT_EQ(r->ill_base, -5);
      EXPECT_EQ(r->flare_size, 3);
      EXPECT_FALSE(r->flare);
      EXPECT_FALSE(r->blink);
      EXPECT_EQ(r->blinkPeriod, 2.5);
      EXPECT_EQ(r->group, -4);
      EXPECT_TRUE(readBytes(folder + "/lights").startsWith("edited by hand\n"));
    }
  }
}

TEST(LightTypeFile, KeptTextStaysReadable) {
  QTemporaryDir dir;
  // The last block's end without its line end: a type added goes on a
  // line of its own.
  Airport a;
  readText(a, dir, "A {\nangle = 1\n}");
  ASSERT_TRUE(a.unreadableFiles.isEmpty());
  a.lightTypeNamed("B")->angle = 2;
  ASSERT_TRUE(a.writeLightTypes(dir.filePath("saved")));
  EXPECT_EQ(readBytes(dir.filePath("saved")),
            "A {\nangle = 1\n}\nB {\nfront = 0 0 0\nback = 0 0 0\nround = 0 0 0\nangle = 2\n\t}\n");
  // Every block of the file gone and nothing to add: the notes stay, and
  // are written over the file that still held the blocks.
  Airport b;
  b.addLight(newLight("EDGE_W", "edge"));
  readText(b, dir, "notes\nGONE {\nangle = 1\n}\nGONE {\nangle = 3\n}\n");
  delete b.lightTypes.take("GONE");
  ASSERT_TRUE(b.writeLightTypes(dir.filePath("saved")));
  EXPECT_EQ(readBytes(dir.filePath("saved")), "notes\n");
  readText(b, dir, "GONE {\n}\n");
  delete b.lightTypes.take("GONE");
  ASSERT_TRUE(b.writeLightTypes(dir.filePath("saved")));
  EXPECT_EQ(readBytes(dir.filePath("saved")), "");
  // A light of the type "no_name", whose blocks a read passes over: its
  // record is none of theirs.
  Airport c;
  c.addLight(newLight("no_name", "edge"));
  readText(c, dir, "no_name {\nfront = 1 1 1\n}\nA {\n}\n");
  c.lightTypes.value("A")->angle = 5;
  ASSERT_TRUE(c.writeLightTypes(dir.filePath("saved")));
  EXPECT_TRUE(readBytes(dir.filePath("saved")).startsWith("no_name {\nfront = 1 1 1\n}\nA {\n"));
}

TEST(LightTypeFile, ValuesTheFileGaveAreWrittenBack) {
  // A type read and then changed in one field is written whole: its other
  // values as the file gave them, numbers to the last digit (in exponent
  // notation from 1e6 up), colours given 0 to 255 or finer than 16 bits as
  // they stood.
  QTemporaryDir dir;
  Airport a;
  readText(a, dir,
           "T {\nfront = 255 128 0\nback = 0.5 0.123456789 1\nangle = 12.3456789\nill_dist = 1234567\n"
           "ill_base = -0.25\nflare_size = 3\nblink = no 2.5\ngroup = -4\n}\n");
  ASSERT_TRUE(a.unreadableFiles.isEmpty());
  LightType* t = a.lightTypes.value("T");
  EXPECT_FALSE(t->front.isValid());
  t->rotation = true;
  // Without the file (a copy of the type alone) the block is written whole.
  Airport alone;
  alone.lightTypes.insert("T", new LightType(*t));
  ASSERT_TRUE(alone.writeLightTypes(dir.filePath("saved")));
  EXPECT_EQ(readBytes(dir.filePath("saved")).toStdString(),
            "T {\nfront = 255 128 0\nback = 0.5 0.123456789 1\nround = 0 0 0\nangle = 12.3456789\n"
            "ill_dist = 1.234567e+06\nill_base = -0.25\nflare_size = 3\ngroup = -4\nrotation = yes\nblink = no 2.5\n"
            "\t}\n");
  ASSERT_TRUE(a.writeLightTypes(dir.filePath("saved")));
  EXPECT_EQ(readBytes(dir.filePath("saved")).toStdString(),
            "T {\nfront = 255 128 0\nback = 0.5 0.123456789 1\nangle = 12.3456789\nill_dist = 1234567\n"
            "ill_base = -0.25\nflare_size = 3\nblink = no 2.5\ngroup = -4\nrotation = yes\n}\n");
  // A colour set anew is written by its components, in its line.
  t->front = QColor(255, 128, 0);
  t->back = QColor(Qt::transparent);
  ASSERT_TRUE(a.writeLightTypes(dir.filePath("saved")));
  EXPECT_TRUE(readBytes(dir.filePath("saved")).startsWith("T {\nfront = 1 0.501961 0\nback = -1 -1 -1\n"));

  // Types the file cannot hold: a default record of a name no head can
  // give is left out, one with values or a number that is not finite
  // refuses the write.
  Airport b;
  b.lightTypeNamed("TWO WORDS");
  b.lightTypeNamed("KEPT")->angle = 2;
  ASSERT_TRUE(b.writeLightTypes(dir.filePath("b")));
  EXPECT_EQ(readBytes(dir.filePath("b")), "KEPT {\nfront = 0 0 0\nback = 0 0 0\nround = 0 0 0\nangle = 2\n\t}\n");
  b.lightTypeNamed("TWO WORDS")->angle = 1;
  EXPECT_FALSE(b.writeLightTypes(dir.filePath("c")));
  b.lightTypeNamed("TWO WORDS")->angle = 0;
  b.lightTypeNamed("KEPT")->angle = std::numeric_limits<double>::quiet_NaN();
  EXPECT_FALSE(b.writeLightTypes(dir.filePath("c")));
  b.lightTypeNamed("KEPT")->angle = std::numeric_limits<double>::infinity();
  EXPECT_FALSE(b.writeLightTypes(dir.filePath("c")));
  EXPECT_FALSE(QFile::exists(dir.filePath("c")));
}

// Replacing deletes every record: lights and tree nodes, the runways'
// included, point to the new ones afterwards.  Merging keeps the old.
TEST(LightTypeFile, ReplaceAndMergeRebindLightsAndTrees) {
  QTemporaryDir dir;
  Airport a;
  a.addLight(newLight("A", "g1"));
  a.addLight(newLight("B", "g1"));
  auto* r = new Runway;
  auto* rl = newLight("A", "edge");
  r->lights.append(rl);
  a.runways.append(r);
  a.lightTypeNamed("KEPT")->angle = 1;
  a.readLightTypes(dir.filePath("missing"), true);  // binds the runway light, keeps KEPT
  r->addLightToGroups(rl);
  ASSERT_EQ(rl->lightType, a.lightTypes.value("A"));
  EXPECT_TRUE(a.lightTypes.contains("KEPT"));

  readText(a, dir, "A {\nfront = 0 0 1\n}\nEXTRA {\nangle = 3\n}\n");
  EXPECT_EQ(a.lightTypes.keys(), QStringList({"A", "B", "EXTRA"}));
  EXPECT_EQ(a.lightTypes.value("B")->front, QColor(Qt::black));
  for (const Light* l : a.lights) EXPECT_EQ(l->lightType, a.lightTypes.value(l->type));
  EXPECT_EQ(rl->lightType, a.lightTypes.value("A"));
  EXPECT_EQ(rl->typeColor(), QColor(Qt::blue));
  EXPECT_EQ(r->lightGroups.children.value("edge")->children.value("A")->lightType, a.lightTypes.value("A"));
  EXPECT_EQ(a.lightGroups.children.value("g1")->children.value("B")->lightType, a.lightTypes.value("B"));

  // A tree node whose type the lights no longer name loses its record
  // instead of keeping a freed one.
  a.lights.first()->type = "RENAMED";
  rl->type = "RENAMED";
  readText(a, dir, "B {\nangle = 2\n}\n");
  EXPECT_FALSE(a.lightTypes.contains("A"));
  EXPECT_EQ(a.lightGroups.children.value("g1")->children.value("A")->lightType, nullptr);
  EXPECT_EQ(r->lightGroups.children.value("edge")->children.value("A")->lightType, nullptr);
  EXPECT_EQ(a.lights.first()->lightType, a.lightTypes.value("RENAMED"));

  readText(a, dir, "NEW {\n}\n", true);
  EXPECT_TRUE(a.lightTypes.contains("B") && a.lightTypes.contains("NEW"));
  EXPECT_EQ(a.lightTypes.value("B")->angle, 2);
}
