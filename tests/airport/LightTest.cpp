// Lights, their light types and the light-group tree.
#include "airport/Light.h"

#include "airport/Airport.h"

#include <QDomDocument>
#include <QImage>
#include <QPainter>
#include <QTextStream>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace {

QDomElement writeOne(QDomDocument& doc, const Light& light) {
  QDomElement root = doc.createElement("Lights");
  doc.appendChild(root);
  light.write(doc, root);
  return root.firstChildElement("Light");
}

Light parse(const QString& xml) {
  QDomDocument doc;
  EXPECT_TRUE(doc.setContent(xml));
  return Light(doc.documentElement());
}

// Extent of the painted pixels along the image's middle row.
int paintedWidth(const QImage& img) {
  int n = 0;
  for (int x = 0; x < img.width(); ++x) n += qAlpha(img.pixel(x, img.height() / 2)) > 0;
  return n;
}

}  // namespace

TEST(Light, WriteAndReadKeepTheFields) {
  LightType t("REDL");
  Light l(Point3d(0, 0, 0), Point3d(10, 0, 0), Point3d(0, 5, 0), "REDL", "Группа 1", -4.5);
  l.name = "Огонь ВПП";
  l.position = Point3d(12.5, -3.25, 101.0);
  l.lightType = &t;
  l.flags.assign(8 | 16 | 32 | 0x8000);

  QDomDocument doc;
  const QDomElement e = writeOne(doc, l);
  ASSERT_FALSE(e.isNull());
  EXPECT_EQ(e.attribute("type"), "REDL");
  EXPECT_EQ(e.attribute("flags"), QString::number(8 | 16 | 32 | 0x8000));
  EXPECT_EQ(e.firstChildElement("position").attribute("y"), "-3.25");

  const Light r(e);
  EXPECT_EQ(r.name, l.name);  // the 8-bit form here is UTF-8: Cyrillic survives
  EXPECT_EQ(r.type, l.type);
  EXPECT_EQ(r.on_off_group, l.on_off_group);
  EXPECT_EQ(r.size, -4.5);
  EXPECT_EQ(r.position, l.position);
  EXPECT_EQ(r.heading, Point3d(1, 0, 0));
  EXPECT_EQ(r.flags.value(), 8 | 32 | 0x8000);  // bit 16 is cleared on reading
  EXPECT_EQ(r.lightType, nullptr);

  // Not saved with flag 4.
  l.flags.set(4);
  QDomDocument doc2;
  EXPECT_TRUE(writeOne(doc2, l).isNull());

  // A copy keeps the name and flags and shares the type.
  const Light c(l);
  EXPECT_EQ(c.name, l.name);
  EXPECT_EQ(c.flags, l.flags);
  EXPECT_EQ(c.lightType, &t);
}

TEST(Light, ReadingOddElements) {
  // Missing parts: empty texts, size 0, no flags, zero points.
  const Light empty = parse("<Light/>");
  EXPECT_TRUE(empty.name.isEmpty() && empty.type.isEmpty() && empty.on_off_group.isEmpty());
  EXPECT_EQ(empty.size, 0.0);
  EXPECT_EQ(empty.flags.value(), 0);
  EXPECT_EQ(empty.position, Point3d());

  EXPECT_EQ(parse("<Light flags='16'/>").flags.value(), 0);
  EXPECT_EQ(parse("<Light flags='4294967295'/>").flags.word(), 0xFFFFFFFFu & ~16u);
  // Numbers that are not finite, or not numbers, read as 0.
  const Light bad = parse("<Light size='nan' flags='-3'><position x='inf' y='1' z='2'/></Light>");
  EXPECT_EQ(bad.size, 0.0);
  EXPECT_EQ(bad.flags.value(), 0);
  EXPECT_EQ(bad.position, Point3d());
  // Reading sets the bits read on the flags the light has.
  Light l = parse("<Light flags='8'/>");
  l.flags.set(2);
  QDomDocument doc;
  doc.setContent(QString("<Light flags='64' type='X'/>"));
  l.read(doc.documentElement());
  EXPECT_EQ(l.flags.value(), 2 | 8 | 64);
}

TEST(Light, PlacementFromThreePoints) {
  struct Case {
    Point3d p1, p2, p3, position, heading;
  };
  const Case cases[] = {
      // Right angle at p1: faces the farther point p2.
      {{0, 0, 0}, {10, 0, 0}, {0, 5, 0}, {0, 0, 0}, {1, 0, 0}},
      // Right angle at p2: faces p3 (d23 > d12).
      {{0, 4, 0}, {0, 0, 0}, {8, 0, 0}, {0, 0, 0}, {1, 0, 0}},
      // Right angle at p3: faces p1 (d13 > d23).
      {{0, 9, 0}, {3, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 1, 0}},
      // All three corners alike (equilateral): falls through to p3, facing p2
      // on the tie of the distances.
      {{0, 0, 0}, {2, 0, 0}, {1, std::sqrt(3.0), 0}, {1, std::sqrt(3.0), 0}, {0.5, -std::sqrt(3.0) / 2, 0}},
  };
  for (const Case& c : cases) {
    const Light l(c.p1, c.p2, c.p3, "T", "G", 1.0);
    EXPECT_TRUE(l.position.isEqual(c.position, 1e-12)) << c.position.x << " " << c.position.y;
    EXPECT_TRUE(l.heading.isEqual(c.heading, 1e-12)) << l.heading.x << " " << l.heading.y;
    EXPECT_TRUE(l.name.isEmpty());
    EXPECT_EQ(l.lightType, nullptr);
  }
}

TEST(Light, Frame) {
  Light l = parse("<Light/>");
  l.heading = Point3d(0, 0, 1);
  l.position = Point3d(1, 2, 3);
  Transform t = l.transform();
  EXPECT_EQ(t.Row0, Point3d(0, 0, 1));
  EXPECT_EQ(t.Row1, Point3d(0, -1, 0));
  EXPECT_EQ(t.Row2, Point3d(-1, 0, 0));
  EXPECT_EQ(t.Row3, Point3d(1, 2, 3));

  l.heading = Point3d(0, 3, 0);
  t = l.transform();
  EXPECT_EQ(t.Row0, Point3d(0, 1, 0));
  EXPECT_EQ(t.Row1, Point3d(-1, 0, 0));
  EXPECT_EQ(t.Row2, Point3d(0, 0, -1));  // Row1 x heading, as the frame is defined

  // setTransform keeps Row0 as it stands.
  l.setTransform(Transform(Point3d(2, 0, 0), Point3d(0, 1, 0), Point3d(0, 0, 1), Point3d(7, 8, 9)));
  EXPECT_EQ(l.heading, Point3d(2, 0, 0));
  EXPECT_EQ(l.position, Point3d(7, 8, 9));
}

TEST(Light, Drawing) {
  LightType green("G");
  green.front = QColor(0, 255, 0);
  Light l = parse("<Light/>");
  l.heading = Point3d(1, 0, 0);
  l.lightType = &green;

  auto render = [&](double scale, double size, int flags) {
    QImage img(200, 200, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.translate(100, 100);
    p.scale(scale, scale);
    l.size = size;
    l.flags.assign(flags);
    l.draw(&p);
    p.end();
    return img;
  };
  // Size in metres scales with the painter; a negative size is device units
  // while the painter scale is at least 1.
  EXPECT_NEAR(paintedWidth(render(4, 10, 8)), 80, 2);
  EXPECT_NEAR(paintedWidth(render(2, -4, 8)), 8, 2);
  EXPECT_NEAR(paintedWidth(render(10, -40, 8)), 80, 2);
  // Below scale 1 the radius is |size| / e^scale in the light's frame.
  EXPECT_NEAR(paintedWidth(render(0.5, -100, 8)), 2 * 0.5 * 100 / std::exp(0.5), 2);
  // Highlighted: the solid colour half-way between the type colour and red.
  const QColor mid = render(2, 10, 8).pixelColor(100, 100);
  EXPECT_NEAR(mid.red(), 128, 1);
  EXPECT_NEAR(mid.green(), 128, 1);
  EXPECT_EQ(mid.blue(), 0);
  EXPECT_EQ(render(2, 10, 64).pixelColor(100, 100), QColor(Qt::darkGray));
  // The gradient: the type colour at the centre, fading out at the rim.
  const QImage glow = render(2, 40, 0);
  EXPECT_EQ(glow.pixelColor(100, 100), QColor(0, 255, 0));
  EXPECT_LT(glow.pixelColor(178, 100).alpha(), 40);
  // Not drawn with flag 4 or 32.
  EXPECT_EQ(paintedWidth(render(2, 10, 4)), 0);
  EXPECT_EQ(paintedWidth(render(2, 10, 32)), 0);
  // A degenerate painter (scale 0) draws nothing visible and no endless size.
  EXPECT_EQ(paintedWidth(render(0, -4, 8)), 0);
  // Without a type the light is black.
  l.lightType = nullptr;
  EXPECT_EQ(render(2, 10, 0).pixelColor(100, 100), QColor(Qt::black));
}

TEST(LightType, FileBlocks) {
  auto text = [](const LightType& t) {
    QString s;
    QTextStream ts(&s);
    t.write(ts);
    ts.flush();
    return s;
  };
  LightType t("TAXI");
  EXPECT_EQ(text(t), "TAXI {\nfront = 0 0 0\nback = 0 0 0\nround = 0 0 0\nangle = 0\n\t}\n");

  t.front = QColor(255, 51, 0);
  t.back = QColor(Qt::transparent);
  t.round = QColor::fromRgbF(1, 0, 0, 0.5);
  t.angle = 1e-5;
  t.runway = t.spot = t.taxiway = t.rotation = true;
  t.ill_dist = 2500000;
  t.ill_base = 1.0 / 3.0;
  t.flare = true;
  t.flare_size = 2.5;
  t.group = 3;
  t.nightonly = false;
  t.blink = true;
  t.blinkPeriod = 0.75;
  EXPECT_EQ(text(t),
            "TAXI {\nfront = 1 0.2 0\nback = -1 -1 -1\nround = 1 0 0\nangle = 1e-05\nrunway = yes\n"
            "ill_dist = 2.5e+06\nill_base = 0.3333333333333333\nspot = yes\nflare = yes\nflare_size = 2.5\ntaxiway = yes\n"
            "group = 3\nrotation = yes\nnightonly = no\nblink = yes 0.75\n\t}\n");

  // reset keeps the name; assignment copies it.
  t.reset();
  EXPECT_EQ(t.name, "TAXI");
  EXPECT_EQ(t.group, -1);
  EXPECT_TRUE(t.nightonly);
  LightType u("OTHER");
  u = t;
  EXPECT_EQ(u.name, "TAXI");
}

TEST(LightGroupNode, TreeOfGroupsAndTypes) {
  LightType red("RED"), blue("BLUE");
  auto a = std::make_unique<Light>(parse("<Light type='RED' on_off_group='G1'/>"));
  auto b = std::make_unique<Light>(parse("<Light type='BLUE' on_off_group='G1'/>"));
  auto c = std::make_unique<Light>(parse("<Light type='RED' on_off_group='G2'/>"));
  a->lightType = &red;

  LightGroupNode root;
  root.addToGroups(a.get());
  root.addToGroups(b.get());
  root.addToGroups(c.get());
  ASSERT_EQ(root.children.size(), 2);
  EXPECT_TRUE(root.lights.isEmpty());
  LightGroupNode* g1 = root.children.value("G1");
  EXPECT_EQ(g1->lights.size(), 2);
  EXPECT_EQ(g1->lightType, nullptr);
  ASSERT_EQ(g1->children.size(), 2);
  EXPECT_EQ(g1->children.value("RED")->lights, QList<Light*>{a.get()});
  EXPECT_EQ(g1->children.value("RED")->lightType, &red);  // the type the light had
  EXPECT_EQ(g1->children.value("BLUE")->lightType, nullptr);
  EXPECT_FALSE(root.children.value("G2")->typeColor().isValid());

  // Binding a type reaches every node keyed by its name, and their lights.
  root.bindType(&red);
  EXPECT_EQ(root.children.value("G2")->children.value("RED")->lightType, &red);
  EXPECT_EQ(c->lightType, &red);
  root.bindType(&blue);
  EXPECT_EQ(b->lightType, &blue);
  red.front = QColor(Qt::red);
  EXPECT_EQ(g1->children.value("RED")->typeColor(), QColor(Qt::red));

  QMap<QString, LightType*> types;
  root.collectTypes(types);
  EXPECT_EQ(types.keys(), QStringList({"BLUE", "RED"}));
  root.resetTypes();
  EXPECT_EQ(red.front, QColor(Qt::black));

  // Removing a light the tree does not hold changes nothing.
  Light stranger = parse("<Light/>");
  root.removeLight(&stranger);
  EXPECT_EQ(g1->lights.size(), 2);
  root.removeLight(a.get());
  EXPECT_EQ(g1->lights, QList<Light*>{b.get()});
  EXPECT_TRUE(g1->children.value("RED")->lights.isEmpty());
  root.clearChildren();
  EXPECT_TRUE(root.children.isEmpty());
}

TEST(LightGroupNode, AirportRebuildsItsTree) {
  Airport a;
  a.lightTypes.insert("RED", new LightType("RED"));
  for (const char* xml : {"<Light type='RED' on_off_group='G1'/>", "<Light type='RED' on_off_group='G1'/>",
                          "<Light type='BLUE' on_off_group='G2'/>"})
    a.lights.append(new Light(parse(xml)));
  a.lights[0]->lightType = a.lightTypes.value("RED");
  a.rebuildLightGroups();
  ASSERT_EQ(a.lightGroups.children.size(), 2);
  const LightGroupNode* red = a.lightGroups.children.value("G1")->children.value("RED");
  EXPECT_EQ(red->lights.size(), 2);
  EXPECT_EQ(red->lightType, a.lightTypes.value("RED"));
  // A second rebuild does not file the lights twice.
  a.rebuildLightGroups();
  EXPECT_EQ(a.lightGroups.children.value("G1")->lights.size(), 2);
}
