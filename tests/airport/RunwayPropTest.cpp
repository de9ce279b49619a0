// Runway marking parameters, their element and the strip builders.
#include "airport/RunwayProp.h"

#include "spline/Shape.h"
#include "spline/Spline.h"

#include <QDomDocument>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

// A parse failure is recorded as a test failure, but the document element is still returned, so
// later checks see a null element.
QDomElement parse(QDomDocument& doc, const QString& xml) {
  EXPECT_TRUE(doc.setContent(xml));
  return doc.documentElement();
}

// Returns the RunwayProp child of a fresh Runway root, or a null element if write added none.
QDomElement written(QDomDocument& doc, const RunwayProp& p) {
  QDomElement root = doc.createElement("Runway");
  doc.appendChild(root);
  p.write(doc, root);
  return root.firstChildElement("RunwayProp");
}

// Centre (the spline's translation) and extents of a mark.
struct Mark {
  double x, y, a, b;
};
// Starts lo and hi at the first point, so bounds can only widen them. a and b are the mark's x and
// y extents, and x and y come from the spline's translation.
Mark markOf(const Spline& s) {
  Point3d lo = s.firstPoint(), hi = lo;
  s.bounds(lo, hi, false, true);
  return {s.transform().Row3.x, s.transform().Row3.y, hi.x - lo.x, hi.y - lo.y};
}

}  // namespace

// Default values: used and center_line are written as "1", Ruler width 0.9 at offset 90,
// CenterLine width 0.9 at offset 69 with 30-long dashes 20 apart. An empty row list writes no
// LandBrakes element.
TEST(RunwayProp, ElementRoundTrip) {
  RunwayProp p;
  QDomDocument doc;
  QDomElement e = written(doc, p);
  EXPECT_EQ(e.attribute("used"), "1");
  EXPECT_EQ(e.attribute("center_line"), "1");
  // Reals in the DOM's own form for doubles; compared as numbers.
  auto num = [](const QDomElement& x, const char* a) { return x.attribute(a).toDouble(); };
  const QDomElement ruler = e.firstChildElement("Ruler");
  EXPECT_EQ(num(ruler, "Width"), 0.9);
  EXPECT_EQ(num(ruler, "Offset"), 90.0);
  EXPECT_EQ(ruler.attribute("C-Offset"), "0");
  const QDomElement cl = e.firstChildElement("CenterLine");
  EXPECT_EQ(num(cl, "Width"), 0.9);
  EXPECT_EQ(num(cl, "Offset"), 69.0);
  EXPECT_EQ(num(cl, "Distance"), 20.0);
  EXPECT_EQ(num(cl, "Length"), 30.0);
  EXPECT_TRUE(e.firstChildElement("LandBrakes").isNull());

  p.used = false;
  p.RulerCOffset = 1.5;
  p.addLandBrake(LandBrake(1.8, 22.5, 3, 300, 3, 1.5, 0, "Зона"));
  // addLandBrake keeps rows ordered by Offset, so "aim" at 150 ends up before "Зона" at 300. The
  // file keeps that order.
  p.addLandBrake(LandBrake(10, 45, 1, 150, 6, 0, 2.5, "aim"));
  // assign(-1) sets every bit. The check reads it back as 0xFFFFFFFF.
  p.LandBrakes[0].flags.assign(-1);
  QDomDocument doc2;
  // The immediately invoked lambda lets back stay const while it is filled by read.
  const RunwayProp back = [&] {
    RunwayProp r;
    r.read(written(doc2, p));
    return r;
  }();
  EXPECT_FALSE(back.used);
  EXPECT_EQ(back.RulerCOffset, 1.5);
  ASSERT_EQ(back.LandBrakes.size(), 2);
  EXPECT_EQ(back.LandBrakes[0].Name, "aim");
  EXPECT_EQ(back.LandBrakes[0].flip_offset, 2.5);
  EXPECT_EQ(back.LandBrakes[0].flags.word(), 0xFFFFFFFFu);  // all 32 bits
  EXPECT_EQ(back.LandBrakes[1].Name, "Зона");
  EXPECT_EQ(back.LandBrakes[1].Count, 3);
  EXPECT_EQ(back.LandBrakes[1].COffset, 3.0);
}

TEST(RunwayProp, ReadingOddElements) {
  QDomDocument doc;
  RunwayProp p;
  p.addLandBrake(LandBrake(1, 1, 1, 300, 0, 0, 0, "keep"));
  // No "used", no "Ruler", no list: false, zeros, the rows kept.
  p.read(parse(doc, "<RunwayProp center_line='7'><CenterLine Width='2'/></RunwayProp>"));
  // A missing used reads as false. center_line='7' is nonzero, so it reads as true.
  EXPECT_FALSE(p.used);
  EXPECT_TRUE(p.center_line);
  EXPECT_EQ(p.RulerWidth, 0.0);
  EXPECT_EQ(p.RulerOffset, 0.0);
  EXPECT_EQ(p.CenterLineWidth, 2.0);
  EXPECT_EQ(p.CenterLineLength, 0.0);
  // A read without a row list keeps the rows already held.
  EXPECT_EQ(p.LandBrakes.size(), 1);
  // A null node changes nothing.
  p.read(QDomNode());
  EXPECT_EQ(p.CenterLineWidth, 2.0);

  // "Markers" stands in for "LandBrakes"; rows keep the file's order; a
  // comment is no row, an element of another name is a row "marker" of zeros.
  p.read(parse(doc,
               "<RunwayProp><Markers><LandBrake Name='b' Offset='300' Count='2'/><!-- note --><?pi x?>"
               "<Other/><LandBrake Name='a' Offset='150' Count='99999999999'/></Markers></RunwayProp>"));
  // The Other element became a row named "marker" with zero values, in file position.
  // Count=99999999999 does not fit an int and reads as 0.
  ASSERT_EQ(p.LandBrakes.size(), 3);
  EXPECT_EQ(p.LandBrakes[0].Name, "b");
  EXPECT_EQ(p.LandBrakes[1].Name, "marker");
  EXPECT_EQ(p.LandBrakes[1].Offset, 0.0);
  EXPECT_EQ(p.LandBrakes[2].Count, 0);  // out of the int range: 0
  // Adding a row re-sorts the whole list by Offset, not only the new row: marker 0, a 150, c 200,
  // b 300.
  p.addLandBrake(LandBrake(1, 1, 1, 200, 0, 0, 0, "c"));
  QStringList order;
  for (const LandBrake& r : p.LandBrakes) order << r.Name;
  EXPECT_EQ(order, QStringList({"marker", "a", "c", "b"}));
  QDomDocument out;
  EXPECT_FALSE(written(out, p).firstChildElement("LandBrakes").isNull());  // always written as LandBrakes

  // Look-ups by exact name: the first of two, case-sensitive.
  p.LandBrakes.clear();
  p.LandBrakes << LandBrake(1, 1, 1, 1, 0, 0, 0, "x") << LandBrake(2, 1, 1, 1, 0, 0, 0, "x");
  // Look-up returns the first exact match. removeLandBrake with an unknown name does nothing, and
  // with "x" it drops only the first row, which leaves the width-2 one.
  EXPECT_EQ(p.indexOfLandBrake("x"), 0);
  EXPECT_EQ(p.indexOfLandBrake("X"), -1);
  p.removeLandBrake("X");
  EXPECT_EQ(p.LandBrakes.size(), 2);
  p.removeLandBrake("x");
  ASSERT_EQ(p.LandBrakes.size(), 1);
  EXPECT_EQ(p.LandBrakes[0].Width, 2.0);
}

// The worked example: defaults, L 3000, W 40.
TEST(RunwayStrip, WorkedExample) {
  // The run covers L - 2 x 69 = 2862. It fits n = floor(2862 / (30 + 20)) = 57 dashes. The 57
  // dashes and 56 gaps, 2830 long, are stretched by k = 2862/2830, so the last dash ends at 53.83
  // + 2862 = 2915.83.
  const RunwayProp p;
  Shape s;
  const double L = 3000, W = 40;
  p.buildStrip(&s, L, W);
  EXPECT_EQ(s.name, "Runway_strip");
  ASSERT_EQ(s.size(), 59);
  const double k = 2862.0 / 2830.0, dash = 30 * k, gap = 20 * k;
  for (int i = 0; i < 57; ++i) {
    const Spline& d = *s.at(i);
    EXPECT_EQ(d.name, QString("center_line_%1").arg(i));
    const Mark m = markOf(d);
    EXPECT_NEAR(m.x, 69 + i * (dash + gap), 1e-9);
    EXPECT_EQ(m.y, 0.0);
    EXPECT_NEAR(m.a, dash, 1e-9);
    EXPECT_NEAR(m.b, 0.9, 1e-12);
    EXPECT_TRUE(d.closed && d.filled);
    EXPECT_EQ(d.lineColor, QColor(Qt::white));
    EXPECT_EQ(d.fillColor, QColor(Qt::white));
    EXPECT_EQ(d.thickness, 0.0);
  }
  EXPECT_NEAR(dash, 30.339223, 1e-6);
  EXPECT_NEAR(gap, 20.226148, 1e-6);
  const Mark last = markOf(*s.at(56));
  EXPECT_NEAR(last.x, 2900.6608, 1e-4);
  EXPECT_NEAR(last.x + last.a / 2, 2915.8304, 1e-4);
  const Mark left = markOf(*s.at(57)), right = markOf(*s.at(58));
  EXPECT_EQ(s.at(57)->name, "ruler_line_L");
  EXPECT_EQ(s.at(58)->name, "ruler_line_R");
  // Ruler lines are L - 2 x 90 = 2820 long, centred at L/2 = 1500, and lie at y = ±W/2.
  EXPECT_NEAR(left.a, 2820, 1e-9);
  EXPECT_NEAR(left.b, 0.9, 1e-12);
  EXPECT_EQ(left.x, 1500.0);
  EXPECT_EQ(left.y, 20.0);
  EXPECT_EQ(right.y, -20.0);
  // Rectangles centred on their own origin.
  EXPECT_NEAR(s.at(57)->firstPoint().x, -1410, 1e-9);
  EXPECT_NEAR(s.at(57)->firstPoint().y, -0.45, 1e-12);
}

TEST(RunwayStrip, RowsAndShortRunways) {
  struct Case {
    double L;
    int dashes;
    double dash0, dashLength;
  };
  // A 200 m runway: one dash stretched to 62, spanning 38 to 100; below
  // 2 offsets, a dash and a gap (188 m): none.
  const Case cases[] = {{200, 1, 69, 62}, {188, 1, 69, 50}, {187.9, 0, 0, 0}, {100, 0, 0, 0}};
  for (const Case& c : cases) {
    const RunwayProp p;
    Shape s;
    p.buildStrip(&s, c.L, 30);
    ASSERT_EQ(s.size(), c.dashes + 2) << c.L;
    if (c.dashes) {
      const Mark m = markOf(*s.at(0));
      EXPECT_NEAR(m.x, c.dash0, 1e-9);
      EXPECT_NEAR(m.a, c.dashLength, 1e-9);
    }
  }

  RunwayProp p;
  p.addLandBrake(LandBrake(1.8, 22.5, 2, 300, 3, 1.5, 0, "marker"));
  p.addLandBrake(LandBrake(10, 45, 1, 150, 6, 0, 20, "aim"));
  // A row with Count 0 gives no marks. Each of the others gives one mark per count at each end on
  // each side: 2 x 2 x (2 + 1) = 12.
  p.addLandBrake(LandBrake(10, 45, 0, 100, 6, 0, 20, "none"));
  Shape s;
  const double L = 3000, W = 45;
  p.buildStrip(&s, L, W);
  ASSERT_EQ(s.size(), 57 + 2 + 2 * 2 * (2 + 1));
  QStringList names;
  for (int i = 57; i < s.size(); ++i) names << s.at(i)->name;
  // Names read row_end_sidej. The end is 0 at the first end and 1 at the mirrored one, and j
  // counts marks across the runway.
  EXPECT_EQ(names, QStringList({"ruler_line_L", "aim_0_L0", "aim_1_L0", "marker_0_L0", "marker_1_L0", "marker_0_L1",
                                "marker_1_L1", "ruler_line_R", "aim_0_R0", "aim_1_R0", "marker_0_R0", "marker_1_R0",
                                "marker_0_R1", "marker_1_R1"}));
  struct Expect {
    int index;
    double x, y, a, b;
  };
  // The second-end aim lies at L - Offset - 20, the last constructor argument. Each further mark
  // across adds width 1.8 plus the sixth argument 1.5, which gives the 3.3.
  const Expect marks[] = {
      {57, 1500, 22.5, 2820, 0.9},
      {58, 150, 6, 45, 10},           // aim, first end
      {59, 3000 - 170, 6, 45, 10},    // aim, second end: 20 farther from it
      {62, 300, 3 + 3.3, 22.5, 1.8},  // marker j = 1, left
      {63, 2700, 3 + 3.3, 22.5, 1.8}, // flip 0: mirrored about L/2
      {69, 300, -(3 + 3.3), 22.5, 1.8},
  };
  for (const Expect& e : marks) {
    const Mark m = markOf(*s.at(e.index));
    EXPECT_NEAR(m.x, e.x, 1e-9) << e.index;
    EXPECT_NEAR(m.y, e.y, 1e-9) << e.index;
    EXPECT_NEAR(m.a, e.a, 1e-9) << e.index;
    EXPECT_NEAR(m.b, e.b, 1e-9) << e.index;
  }
  // A second call appends a second full set.
  p.buildStrip(&s, L, W);
  // Nothing is cleared: a second call appends a full second set. No spline keeps the name
  // "Rectangle".
  EXPECT_EQ(s.size(), 2 * (57 + 2 + 12));
  for (const Spline* sp : s) EXPECT_NE(sp->name, "Rectangle");
}

TEST(RunwayStrip, CentralStripAndCaps) {
  RunwayProp p;
  p.addLandBrake(LandBrake(1.8, 22.5, 1, 300, 3, 1.5, 0, "m"));
  Shape s;
  p.buildCentralStrip(&s, 3000, 40);
  EXPECT_EQ(s.name, "Runway_central_strip");
  ASSERT_EQ(s.size(), 57 + 2 + 4);
  // In the central strip the marks are open two-knot lines along x, centred on their own origin
  // and placed at (L - 300, COffset).
  const Spline& line = *s.at(59);  // m_1_L0
  EXPECT_FALSE(line.closed);
  ASSERT_EQ(line.count(), 2);
  EXPECT_EQ(line.knotPoint(0), Point3d(-11.25, 0, 0));
  EXPECT_EQ(line.knotPoint(1), Point3d(11.25, 0, 0));
  EXPECT_EQ(line.transform().Row3, Point3d(2700, 3, 0));

  // Counts that outside numbers drive are capped; a zero period makes no dash.
  RunwayProp big;
  // A tiny dash length with zero distance would ask for huge counts. Dashes are capped at
  // kMaxDashes, and INT_MAX marks at kMaxMarksPerRow on each of the 4 end and side pairs.
  big.CenterLineLength = 1e-300;
  big.CenterLineDistance = 0;
  big.LandBrakes << LandBrake(1, 1, std::numeric_limits<int>::max(), 10, 0, 0, 0, "many");
  Shape capped;
  big.buildStrip(&capped, 3000, 40);
  EXPECT_EQ(capped.size(), RunwayProp::kMaxDashes + 2 + 4 * RunwayProp::kMaxMarksPerRow);
  // A zero length gives a zero period, so only the two ruler lines are built.
  big.CenterLineLength = 0;
  big.LandBrakes.clear();
  Shape none;
  big.buildStrip(&none, 3000, 40);
  EXPECT_EQ(none.size(), 2);
  for (const Spline* sp : capped)
    for (const Knot* k : sp->knots) ASSERT_TRUE(std::isfinite(k->point.x) && std::isfinite(k->point.y));
}
