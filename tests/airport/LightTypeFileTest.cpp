// The light-type file "lights": the blocks as written, the reader's view
// of lines, and the binding of lights and trees on a read.
#include <QDomDocument>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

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

// The reader's view of a file that reads whole (text without braces
// between blocks is a note); files that do not are the damaged light-type
// files' table.
TEST(LightTypeFile, ReaderViewOfLines) {
  QTemporaryDir dir;
  Airport a;
  readText(a, dir,
           "lights of the airport, kept by hand\n"
           "\n"
           "no_name {\nfront = 1 1 1\n\t}\n"
           "notes between blocks: yes = 2\n"
           "{\nangle = 7\n}\n"
           "TWO WORDS {\r\nfront = 0 1 0\r\n\r\n\t}\r\n"
           "KEYS {\ntaxiway_speed = yes\nrunway = no\nfront = 2 0 0\nnightonly = yes\nblink = yes\n}\n"
           "\xc3\x89" "CLAIRAGE_\xe2\x86\x92\t{ \t\nangle\t=\t4\n  }  \n"
           "the end\n");
  EXPECT_TRUE(a.unreadableFiles.isEmpty());
  // A name in the file's 8-bit text comes back as it stood.
  const QString named = QString::fromUtf8("\xc3\x89" "CLAIRAGE_\xe2\x86\x92");
  ASSERT_TRUE(a.lightTypes.contains(named));
  EXPECT_EQ(a.lightTypes.value(named)->angle, 4);
  ASSERT_TRUE(a.writeLightTypes(dir.filePath("again")));
  EXPECT_TRUE(readBytes(dir.filePath("again")).contains("\n\xc3\x89" "CLAIRAGE_\xe2\x86\x92 {\nfront = 0 0 0\n"));
  EXPECT_FALSE(a.lightTypes.contains("no_name"));
  ASSERT_TRUE(a.lightTypes.contains("{"));
  EXPECT_EQ(a.lightTypes.value("{")->angle, 7);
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
