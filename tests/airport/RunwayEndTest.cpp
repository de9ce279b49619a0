// Runway ends: their element, their frame and the designation marks built
// from the test glyphs (":/images/dig<c>.XML", glyphs.qrc: upright boxes
// 9 units tall, centred on x = 0, digit d 4 + d/2 units wide, L R C 5 wide).
#include "airport/RunwayEnd.h"

#include "airport/Airport.h"
#include "airport/Runway.h"
#include "spline/Shape.h"
#include "spline/Spline.h"

#include <QDomDocument>

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

RunwayEnd parseEnd(const QString& xml) {
  QDomDocument doc;
  EXPECT_TRUE(doc.setContent(xml));
  return RunwayEnd(doc.documentElement());
}

struct Box {
  double x0, x1, y0, y1;
};

Box boxOf(const Spline& s) {
  Point3d lo = s.firstPoint(), hi = lo;
  s.bounds(lo, hi, false, false);
  return {lo.x, hi.x, lo.y, hi.y};
}

}  // namespace

TEST(RunwayEnd, ElementAndDefaults) {
  const RunwayEnd def;
  EXPECT_EQ(def.name, "20R");
  EXPECT_EQ(def.safeLength, 100.0);
  EXPECT_EQ(def.size, 1.0);
  EXPECT_EQ(def.offset, 16.0);

  // An element without attributes: empty name, size 1, offset and safe length 0.
  const RunwayEnd bare = parseEnd("<TCH_0/>");
  EXPECT_TRUE(bare.name.isEmpty());
  EXPECT_EQ(bare.size, 1.0);
  EXPECT_EQ(bare.offset, 0.0);
  EXPECT_EQ(bare.safeLength, 0.0);
  EXPECT_FALSE(bare.geoPosition.isValid());

  for (const char* size : {"0.0005", "0", "-2", "nan", "x"}) EXPECT_EQ(parseEnd(QString("<T size='%1'/>").arg(size)).size, 1.0);
  // safe_length at single precision, size as a double.
  const RunwayEnd e = parseEnd("<T safe_length='40.1' size='40.1' offset='12.5' Name='09П' Longitude='37.5' "
                               "Latitude='55.5' Altitude='120' locked='1'/>");
  EXPECT_EQ(e.safeLength, 40.099998474121094);
  EXPECT_EQ(e.size, 40.1);
  EXPECT_EQ(e.offset, 12.5);
  EXPECT_EQ(e.name, "09П");
  EXPECT_EQ(e.geoPosition.Altitude, 120.0);
  EXPECT_TRUE(e.geoPosition.locked);

  // Written and read back; an empty name writes no "Name".
  QDomDocument doc;
  QDomElement root = doc.createElement("Runway");
  doc.appendChild(root);
  e.write(doc, root, "TCH_1");
  const QDomElement w = root.firstChildElement("TCH_1");
  EXPECT_EQ(w.attribute("Name"), "09П");
  const RunwayEnd back(w);
  EXPECT_EQ(back.name, e.name);
  EXPECT_EQ(back.safeLength, e.safeLength);
  EXPECT_EQ(back.geoPosition.Longitude, 37.5);
  bare.write(doc, root, "TCH_0");
  EXPECT_FALSE(root.firstChildElement("TCH_0").hasAttribute("Name"));

  // A copy starts with flags 0; an assignment carries them.
  RunwayEnd flagged;
  flagged.flags.assign(8);
  EXPECT_EQ(RunwayEnd(flagged).flags.value(), 0);
  RunwayEnd assigned;
  assigned = flagged;
  EXPECT_EQ(assigned.flags.value(), 8);
}

TEST(RunwayEnd, Frame) {
  RunwayEnd def;
  const Transform zero = def.frame();
  EXPECT_EQ(zero.Row0, Point3d());
  EXPECT_EQ(zero.Row1, Point3d());
  EXPECT_EQ(zero.Row2, Point3d(0, 0, 1));

  RunwayEnd e;
  e.direction = Point3d(0, -1, 0);
  e.geoPosition = GeoPoint(37.61, 55.75, 130.0);
  Airport a;
  a.setReferencePoint(GeoPoint(37.6, 55.75, 100.0));
  const Transform f = e.frame(&a);
  EXPECT_EQ(f.Row0, Point3d(0, -1, 0));
  EXPECT_EQ(f.Row1, Point3d(1, 0, 0));
  EXPECT_EQ(f.Row3, a.geoToLocal(e.geoPosition));
  EXPECT_NEAR(f.Row3.x, 628, 1.0);  // 0.01 degree east at 55.75 N
  EXPECT_EQ(f.Row3.z, 130.0);
  EXPECT_EQ(e.localPosition, f.Row3);  // refreshed and kept
}

// Where each glyph lands, in runway coordinates, as a table.
TEST(RunwayEnd, DesignationOffsets) {
  struct Case {
    const char* name;
    double size, offset;
    std::vector<Box> boxes;  // one per glyph that exists, in name order
  };
  const Case cases[] = {
      // The first digit left of the axis, the second right of it, 1.1 size off.
      {"09", 2, 16, {{16, 34, 2.2, 10.2}, {16, 34, -19.2, -2.2}}},
      // A letter on the axis at the offset; the digits 15 sizes further in.
      {"27L", 1, 16, {{31, 40, 1.1, 6.1}, {31, 40, -8.6, -1.1}, {16, 25, -2.5, 2.5}}},
      {"5", 1, 10, {{10, 19, 1.1, 7.6}}},
      // Three digits: the second and third right of the axis, overlapping.
      {"123", 1, 0, {{15, 24, 1.1, 5.6}, {15, 24, -6.1, -1.1}, {15, 24, -6.6, -1.1}}},
      // Four characters: no shift.
      {"1234", 1, 0, {{0, 9, 1.1, 5.6}, {0, 9, -6.1, -1.1}, {0, 9, -6.6, -1.1}, {0, 9, -7.1, -1.1}}},
      // A glyph that cannot be read is left out; the others stay in place.
      {"20X", 1, 16, {{31, 40, 1.1, 6.1}, {31, 40, -5.1, -1.1}}},
      // Lower case looks for a lower-case file, which the glyphs lack.
      {"l", 1, 16, {}},
      {"", 1, 16, {}},
  };
  for (const Case& c : cases) {
    RunwayEnd end;
    end.name = c.name;
    end.size = c.size;
    end.offset = c.offset;
    end.direction = Point3d(1, 0, 0);
    Shape target;
    Spline existing;
    existing.appendPoint(Point3d(0, 0, 0));
    existing.appendPoint(Point3d(1, 0, 0));
    target.addSplineCopy(&existing);
    end.buildDesignation(target, Transform(), Runway::kGlyphFolder);
    ASSERT_EQ(target.size(), int(c.boxes.size()) + 1) << c.name;  // what was there stays
    for (std::size_t i = 0; i < c.boxes.size(); ++i) {
      const Spline& s = *target.at(int(i) + 1);
      const Box b = boxOf(s);
      const Box& e = c.boxes[i];
      EXPECT_NEAR(b.x0, e.x0, 1e-9) << c.name << " " << i;
      EXPECT_NEAR(b.x1, e.x1, 1e-9) << c.name << " " << i;
      EXPECT_NEAR(b.y0, e.y0, 1e-9) << c.name << " " << i;
      EXPECT_NEAR(b.y1, e.y1, 1e-9) << c.name << " " << i;
      EXPECT_EQ(s.zView, 1.0);
      EXPECT_TRUE(s.closed && s.filled);  // the glyph file's own style
    }
  }
}

// Both ends of a turned runway whose frame the system built: the first
// end's designation is the same as on an unturned runway, the second end's
// is turned by 180 degrees and measured back from the far end.
TEST(RunwayEnd, DesignationsOfBothEnds) {
  Runway r;
  r.length = 1000;
  r.end0.geoPosition.Altitude = 100;
  r.end1.geoPosition.Altitude = 110;
  r.end0.name = "0";
  r.end1.name = "0";
  Transform turned;
  turned.rotateZ(0.5);
  turned.Row3 = Point3d(300, -200, 100);  // as the system builds it: at the first end
  r.setFrame(turned);
  Shape target;
  r.end0.buildDesignation(target, r.frame(), Runway::kGlyphFolder);
  r.end1.buildDesignation(target, r.frame(), Runway::kGlyphFolder);
  ASSERT_EQ(target.size(), 2);
  const Box first = boxOf(*target.at(0));
  EXPECT_NEAR(first.x0, 16, 1e-9);
  EXPECT_NEAR(first.y0, 1.1, 1e-9);
  EXPECT_NEAR(first.y1, 5.1, 1e-9);
  EXPECT_NEAR(target.at(0)->firstPoint().z, 0, 1e-9);
  const Box second = boxOf(*target.at(1));
  EXPECT_NEAR(second.x0, 1000 - 25, 1e-9);
  EXPECT_NEAR(second.x1, 1000 - 16, 1e-9);
  EXPECT_NEAR(second.y0, -5.1, 1e-9);
  EXPECT_NEAR(second.y1, -1.1, 1e-9);
  EXPECT_NEAR(target.at(1)->firstPoint().z, 10, 1e-9);  // the second end 10 m higher

  // A runway frame that cannot be inverted places nothing.
  Shape none;
  r.end0.buildDesignation(none, Transform(0), Runway::kGlyphFolder);
  EXPECT_TRUE(none.isEmpty());
}
