// Runway profiles and pickets: element, profile shape, contour and heights.
#include "airport/Profile.h"

#include "spline/Knot.h"
#include "spline/Shape.h"
#include "spline/Spline.h"

#include <QDomDocument>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace {

// Pickets at 0, 1500 and 3000 with heights 100, 105 and 110, no sections.
void fillThree(Profile& p) {
  p.addPicket(Picket(Point3d(0, 0, 100)));
  p.addPicket(Picket(Point3d(1500, 0, 105)));
  p.addPicket(Picket(Point3d(3000, 0, 110)));
}

QDomElement parse(QDomDocument& doc, const QString& xml) {
  EXPECT_TRUE(doc.setContent(xml));
  return doc.documentElement();
}

Point3d worldKnot(const Spline& s, int i) { return s.transform().map(s.knotPoint(i)); }

}  // namespace

TEST(Profile, ShapeOfThreePickets) {
  Profile p;
  fillThree(p);
  p.buildShape(40);
  ASSERT_NE(p.shape, nullptr);
  EXPECT_EQ(p.shape->name, "Profile|3pickets");
  ASSERT_EQ(p.shape->size(), 4);
  const char* names[] = {"0:0|100", "1:1500|105", "2:3000|110"};
  for (int i = 0; i < 3; ++i) {
    const Spline& s = *p.shape->at(i);
    EXPECT_EQ(s.name, names[i]);
    ASSERT_EQ(s.count(), 3);
    const Picket& pk = *p.pickets[i];
    // Stood across the runway: the section's first knot 20 m left of the axis.
    EXPECT_TRUE(worldKnot(s, 0).isEqual(Point3d(pk.position.x, 20, pk.position.z), 1e-9));
    EXPECT_TRUE(worldKnot(s, 2).isEqual(Point3d(pk.position.x, -20, pk.position.z), 1e-9));
    EXPECT_EQ(s.thickness, -1.0);
    EXPECT_TRUE(s.isLengthValid());
  }
  const Spline& line = *p.shape->at(3);
  EXPECT_TRUE(line.name.isEmpty());
  ASSERT_EQ(line.count(), 3);
  EXPECT_EQ(line.knotPoint(1), Point3d(1500, 0, 105));
  EXPECT_EQ(line.lineColor, QColor(Qt::green));

  // Names carry Qt's short form of the numbers.
  Profile q;
  q.addPicket(Picket(Point3d(0, 0, 1)));
  q.addPicket(Picket(Point3d(1, 0, 2)));
  q.addPicket(Picket(Point3d(3000, 0, 110.5)));
  q.buildShape(10);
  EXPECT_EQ(q.shape->at(2)->name, "2:3000|110.5");
  // Nothing to draw: no shape.
  Profile empty;
  empty.buildShape(40);
  EXPECT_EQ(empty.shape, nullptr);
}

TEST(Profile, Heights) {
  Profile p;
  fillThree(p);
  struct Case {
    double x, y, ground;
    bool ok;
    double z;
  };
  const Case cases[] = {
      {750, 0, 0, true, 102.5}, {0, 0, 0, true, 100},  {2999, 5, 0, true, 109.99666666666667},
      {3000, 0, 0, false, 0},   {3100, 0, 0, false, 0}, {-1, 0, 0, false, 0},
      // Across the side band (hw 20, hs 30) the surface blends into the ground.
      {750, 25, 90, true, 96.25}, {750, -35, 90, true, 90},
  };
  for (const Case& c : cases) {
    Point3d q(c.x, c.y, c.ground);
    EXPECT_EQ(p.heightAt(q, 20, 30), c.ok) << c.x;
    EXPECT_NEAR(q.z, c.ok ? c.z : c.ground, 1e-9) << c.x << " " << c.y;
  }
  EXPECT_FALSE(Profile().heightAt(*std::make_unique<Point3d>(1, 1, 1), 20, 30));
}

TEST(Picket, HeightsAcrossTheRunway) {
  // Without a section: hw 20, hs 30, height 100, ground 90.
  const Picket flat(Point3d(0, 0, 100));
  const double across[] = {10, 25, 35, -25, 20, 30};
  const double expect[] = {100, 95, 90, 95, 100, 90};
  for (int i = 0; i < 6; ++i) {
    double h = 90;
    flat.heightAt(h, across[i], 20, 30);
    EXPECT_DOUBLE_EQ(h, expect[i]) << across[i];
  }
  // A sloped section from (-20, 100) to (20, 104).
  QDomDocument doc;
  const Picket sloped(parse(doc, "<Picket d='5' h='102'><Pk_point d='20' h='104'/><Pk_point d='-20' h='100'/></Picket>"));
  ASSERT_NE(sloped.section, nullptr);
  double d = 0, h = 0;
  ASSERT_TRUE(sloped.point(0, d, h));  // sorted by d
  EXPECT_EQ(d, -20.0);
  EXPECT_EQ(h, 100.0);
  EXPECT_FALSE(sloped.point(2, d, h));
  struct Case {
    double across, z;
  };
  for (const Case& c : {Case{10, 103}, Case{-20, 100}, Case{25, 97}, Case{-25, 95}, Case{40, 90}}) {
    double z = 90;
    sloped.heightAt(z, c.across, 20, 30);
    EXPECT_NEAR(z, c.z, 1e-9) << c.across;
  }
  // Equal abscissas: a section of one knot, and a band of no width, give the
  // knot's height where the quotient would be 0/0.
  const Picket single(parse(doc, "<Picket d='0' h='7'><Pk_point d='3' h='50'/></Picket>"));
  double z = 90;
  single.heightAt(z, 3, 20, 30);
  EXPECT_EQ(z, 50.0);
  z = 90;
  single.heightAt(z, 2, 20, 30);  // beside it: acts through its one knot
  EXPECT_EQ(z, 50.0);
  z = 90;
  flat.heightAt(z, 20, 20, 20);
  EXPECT_EQ(z, 100.0);
  z = 90;
  rampHeight(5, z, 4, 4, 4);
  EXPECT_EQ(z, 5.0);
}

TEST(Profile, ElementRoundTrip) {
  QDomDocument doc;
  // Out of order, with a comment that is no picket, a name, and y offsets
  // that the element does not keep.
  Profile p(parse(doc,
                  "<Profile><Picket d='3000' h='110' name='far'/><!-- c --><Picket d='0' h='100'>"
                  "<Pk_point d='20' h='99'/><Pk_point d='-20' h='101'/></Picket><Picket d='1500' h='105'/></Profile>"));
  ASSERT_EQ(p.pickets.size(), 3);
  EXPECT_EQ(p.pickets[0]->position.x, 0.0);
  EXPECT_EQ(p.pickets[2]->name, "far");
  EXPECT_EQ(p.pickets[0]->section->knotPoint(0), Point3d(-20, 0, 101));
  p.pickets[1]->position.y = 7;
  p.pickets[2]->flags.set(4);

  QDomDocument out;
  QDomElement root = out.createElement("Runway");
  out.appendChild(root);
  p.write(out, root);
  const QDomElement e = root.firstChildElement("Profile");
  ASSERT_FALSE(e.isNull());
  EXPECT_EQ(e.elementsByTagName("Picket").size(), 2);  // the flagged one is left out
  EXPECT_FALSE(e.firstChildElement("Picket").hasAttribute("name"));
  const Profile back(e);
  ASSERT_EQ(back.pickets.size(), 2);
  EXPECT_EQ(back.pickets[1]->position, Point3d(1500, 0, 105));
  EXPECT_EQ(back.pickets[0]->section->count(), 2);
  EXPECT_EQ(back.pickets[1]->section, nullptr);

  // Not written when flagged or empty.
  p.flags.set(4);
  QDomElement r2 = out.createElement("R");
  p.write(out, r2);
  Profile().write(out, r2);
  EXPECT_FALSE(r2.hasChildNodes());

  // A null node keeps what the profile holds; reading leaves the shape alone.
  Profile kept;
  fillThree(kept);
  kept.buildShape(40);
  kept.read(QDomNode());
  EXPECT_EQ(kept.pickets.size(), 3);
  kept.read(e);
  EXPECT_EQ(kept.pickets.size(), 2);
  EXPECT_EQ(kept.shape->name, "Profile|3pickets");

  // Added pickets keep their order.
  Profile added;
  added.addPicket(Picket(Point3d(10, 0, 0)));
  added.addPicket(Picket(Point3d(5, 0, 0)));
  EXPECT_EQ(added.pickets[1]->position.x, 5.0);
}

TEST(Profile, CopiesContourBoundsAndGenerated) {
  Profile p;
  fillThree(p);
  p.buildShape(40);
  p.flags.set(4);
  const Profile copy(p);
  EXPECT_EQ(copy.flags.value(), 0);
  ASSERT_NE(copy.shape, nullptr);
  EXPECT_NE(copy.shape, p.shape);
  EXPECT_EQ(copy.pickets.size(), 3);
  Profile assigned;
  assigned.flags.set(8);
  assigned = p;
  EXPECT_EQ(assigned.flags.value(), 8);
  EXPECT_EQ(assigned.pickets.size(), 3);

  // The contour: the left edge from the first picket to the last, back along
  // the right edge.
  std::unique_ptr<Spline> c(p.contour(40));
  ASSERT_EQ(c->count(), 6);
  const Point3d expect[] = {{0, 20, 100},     {1500, 20, 105},  {3000, 20, 110},
                            {3000, -20, 110}, {1500, -20, 105}, {0, -20, 100}};
  for (int i = 0; i < 6; ++i) EXPECT_TRUE(c->knotPoint(i).isEqual(expect[i], 1e-9)) << i;
  EXPECT_TRUE(c->closed);
  EXPECT_TRUE(c->filled);
  EXPECT_EQ(c->lineColor, QColor(Qt::blue));

  // Bounds: positions and the sections stood across the axis.
  QDomDocument doc;
  Profile s(parse(doc, "<Profile><Picket d='100' h='5'><Pk_point d='-8' h='4'/><Pk_point d='12' h='6'/></Picket></Profile>"));
  Point3d lo(100, 0, 5), hi = lo;
  EXPECT_EQ(s.bounds(lo, hi), 1);
  EXPECT_TRUE(lo.isEqual(Point3d(100, -12, 0), 1e-9));
  EXPECT_TRUE(hi.isEqual(Point3d(100, 8, 6), 1e-9));

  // A generated profile: pickets every step along the slope.
  const Profile level(1000, 40, 3000, 100, 100);
  ASSERT_EQ(level.pickets.size(), 4);
  EXPECT_EQ(level.pickets[3]->position, Point3d(3000, 0, 100));
  ASSERT_NE(level.shape, nullptr);
  const Profile sloped(1000, 40, 3000, 100, 400);
  // Steps run along the slope: the last picket lies short of x = 3000.
  ASSERT_EQ(sloped.pickets.size(), 4);
  EXPECT_NEAR(sloped.pickets.last()->position.x, 3000 * 3000 / std::hypot(3000, 300), 1e-9);
  EXPECT_TRUE(Profile(0, 40, 3000, 0, 0).pickets.isEmpty());
}
