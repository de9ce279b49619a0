// Shape files and the XML elements of points, transforms, knots, splines and
// shapes.  Written files are checked with xmllint (well-formedness, XPath
// reads of each attribute, canonical form for round trips).
#include <gtest/gtest.h>

#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>

#include "spline/Shape.h"
#include "spline/Spline.h"
#include "OutsideTool.h"
#include "spline/SplineXml.h"
#include "tests/common/Files.h"

namespace {

using outside::Tool;
using outside::runTool;
using wqtest::FileSizeLimit;
using wqtest::readBytes;
using wqtest::writeBytes;

// Returns xmllint's trimmed standard output read as UTF-8; the exit code is not checked, so a
// failed query compares as whatever it printed.
QString xpath(const QString& file, const QString& expr) {
  Tool t;
  runTool("xmllint", {"--xpath", expr, file}, t);
  return QString::fromUtf8(t.out).trimmed();
}

void expectWellFormed(const QString& file) {
  Tool t;
  // ASSERT_TRUE in a void helper ends only the helper, not the calling test.
  ASSERT_TRUE(runTool("xmllint", {"--noout", file}, t));
  EXPECT_EQ(t.code, 0) << file.toStdString();
}

// Canonical XML fixes attribute order and quoting, so two documents that differ only in attribute
// order give equal bytes.
QByteArray canonical(const QString& file) {
  Tool t;
  runTool("xmllint", {"--c14n", file}, t);
  EXPECT_EQ(t.code, 0);
  return t.out;
}

Knot* makeKnot(int type, const Point3d& p, const Point3d& in, const Point3d& out, int flags) {
  auto* k = new Knot(p, in, out, type);
  k->flags.assign(flags);
  // 2.5 is exactly representable, so the written speed reads back unchanged.
  k->speed = 2.5;
  return k;
}

// A shape that reads back as it was written: knots flat with flag 256, smooth
// handles collinear, no spline flag 8, exactly representable numbers.
Shape* makeStableShape() {
  auto* shape = new Shape;
  shape->name = "Apron";
  // The flag word has its top bit set; the writer prints it unsigned, as 2147483649.
  shape->flags.assign(static_cast<int>(0x80000001u));
  shape->zView = 1.5;
  shape->m_transform = Transform(Point3d(0, 1, 0), Point3d(-1, 0, 0), Point3d(0, 0, 1), Point3d(100.25, -7, 3));

  // Arguments in order: name, closed, thickness, line colour with alpha, filled, fill colour with
  // alpha; the xpath cases read them as Closed, thickness, line_color and line_alpha, filled,
  // fill_color and fill_alpha.
  auto* a = new Spline("Edge", true, -2.0, QColor(255, 0, 16, 200), true, QColor(0, 128, 255, 64));
  // 0x8000 | 0x20000000 = 536903680, the value the xpath cases expect in the flags attribute.
  a->flags.assign(0x8000 | 0x20000000);
  a->zView = -0.75;
  a->m_transform.translate(Point3d(1, 2, 0));
  a->insertKnot(makeKnot(KnotType::Corner, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, 256));
  // The handles lie on one line through the point, at distances 2 and 4, so the reader's collinear
  // alignment leaves them as they are.
  a->insertKnot(makeKnot(KnotType::Smooth, {10, 0, 0}, {8, 0, 0}, {14, 0, 0}, 256 | 16));
  a->insertKnot(makeKnot(KnotType::BezierCorner, {10, 10, 0}, {12, 8, 0}, {6, 11, 0}, 256));
  a->updateLength();
  shape->addSpline(a);

  auto* b = new Spline("Line", false, 0.5, QColor(1, 2, 3, 255), false, QColor(4, 5, 6, 0));
  // A corner's handles sit on its point, matching what the reader assigns, since corners write no
  // handles.
  b->insertKnot(makeKnot(KnotType::Corner, {-3, -4, 0}, {-3, -4, 0}, {-3, -4, 0}, 256));
  // 256 | 0x4000 = 16640, as written.
  b->insertKnot(makeKnot(KnotType::Automatic, {5, -4, 0}, {4, -3, 0}, {6, -5, 0}, 256 | 0x4000));
  b->updateLength();
  shape->addSpline(b);
  return shape;
}

}  // namespace

TEST(ShapeXml, SaveWritesEveryAttributeReadableByXmllint) {
  REQUIRE_TOOL("xmllint");
  QTemporaryDir dir;
  const QString file = dir.filePath("shape.xml");
  std::unique_ptr<Shape> shape(makeStableShape());
  const int id = 810000;
  // Only the first spline gets an id, so the second spline's element must have no id attribute;
  // the entry is removed at the end so the id stays free for other tests.
  shape->at(0)->registerId(id);
  ASSERT_TRUE(shape->save(file));
  expectWellFormed(file);

  const QByteArray bytes = readBytes(file);
  // The file opens with the document type line and then the root Shape element, with no XML
  // declaration.
  EXPECT_TRUE(bytes.startsWith("<!DOCTYPE VESK>\n<Shape ")) << bytes.left(40).constData();
  EXPECT_FALSE(bytes.contains("<?xml"));
  EXPECT_TRUE(bytes.contains("\n    <Transform>\n        <Row0 ")) << "indentation of 4 per level";

  // Knot types read 0 for Corner, 1 for Smooth and 3 for Automatic. A corner writes only its Point
  // child, while a smooth knot writes Point, inVec and outVec in that order. Colours go out as
  // #rrggbb, with alpha in a separate attribute.
  const struct {
    const char* expr;
    const char* expected;
  } cases[] = {
      {"string(/Shape/@Name)", "Apron"},
      {"string(/Shape/@flags)", "2147483649"},
      {"string(/Shape/@z_view)", "1.5"},
      {"name(/Shape/*[1])", "Transform"},
      {"string(/Shape/Transform/Row0/@y)", "1"},
      {"string(/Shape/Transform/Row1/@x)", "-1"},
      {"string(/Shape/Transform/Row3/@x)", "100.25"},
      {"string(/Shape/Transform/Row3/@z)", "3"},
      {"name(/Shape/Transform/*[4])", "Row3"},
      {"count(/Shape/Spline)", "2"},
      {"string(/Shape/Spline[1]/@Name)", "Edge"},
      {"string(/Shape/Spline[1]/@Closed)", "1"},
      {"string(/Shape/Spline[1]/@line_color)", "#ff0010"},
      {"string(/Shape/Spline[1]/@line_alpha)", "200"},
      {"string(/Shape/Spline[1]/@thickness)", "-2"},
      {"string(/Shape/Spline[1]/@fill_color)", "#0080ff"},
      {"string(/Shape/Spline[1]/@fill_alpha)", "64"},
      {"string(/Shape/Spline[1]/@filled)", "1"},
      {"string(/Shape/Spline[1]/@flags)", "536903680"},
      {"string(/Shape/Spline[1]/@z_view)", "-0.75"},
      {"string(/Shape/Spline[1]/@id)", "810000"},
      {"count(/Shape/Spline[2]/@id)", "0"},
      {"string(/Shape/Spline[2]/@Closed)", "0"},
      {"string(/Shape/Spline[2]/@filled)", "0"},
      {"name(/Shape/Spline[1]/*[1])", "Transform"},
      {"string(/Shape/Spline[1]/Transform/Row3/@y)", "2"},
      {"count(/Shape/Spline[1]/Knot)", "3"},
      {"string(/Shape/Spline[1]/Knot[1]/@type)", "0"},
      {"count(/Shape/Spline[1]/Knot[1]/*)", "1"},
      {"string(/Shape/Spline[1]/Knot[1]/@speed)", "2.5"},
      {"string(/Shape/Spline[1]/Knot[2]/@type)", "1"},
      {"string(/Shape/Spline[1]/Knot[2]/@flags)", "272"},
      {"string(/Shape/Spline[1]/Knot[2]/Point/@x)", "10"},
      {"name(/Shape/Spline[1]/Knot[2]/*[2])", "inVec"},
      {"string(/Shape/Spline[1]/Knot[2]/inVec/@x)", "8"},
      {"string(/Shape/Spline[1]/Knot[2]/outVec/@x)", "14"},
      {"string(/Shape/Spline[1]/Knot[3]/outVec/@x)", "6"},
      {"string(/Shape/Spline[2]/Knot[2]/@type)", "3"},
      {"string(/Shape/Spline[2]/Knot[2]/@flags)", "16640"},
  };
  // Each expression runs in its own xmllint process.
  for (const auto& c : cases) EXPECT_EQ(xpath(file, c.expr), QString(c.expected)) << c.expr;
  Spline::idRegistry.remove(id);
}

// Numbers are written as the shortest text that reads back to the same
// double; the expected texts are Python's repr of the same doubles.
TEST(ShapeXml, NumbersAreWrittenShortestAndReadBackExactly) {
  struct Case {
    double v;
    const char* text;
  } cases[] = {{0.1, "0.1"},
               {1e-20, "1e-20"},
               {1.0 / 3.0, "0.3333333333333333"},
               {-2.5, "-2.5"},
               {0.0, "0"},
               {10000000.0, "10000000"},
               {123456789.125, "123456789.125"},
               {0.0001, "0.0001"},
               {6378137.000000001, "6378137.000000001"},
               {1.5e17, "1.5e+17"},
               {5e-324, "5e-324"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // The same value goes into thickness, z_view, the first point's x and its speed, and its
    // negation into y, so every number writer is checked against one text.
    Spline s("N", false, c.v, QColor(Qt::black), false, QColor(Qt::white));
    s.zView = c.v;
    s.appendPoint(Point3d(c.v, -c.v, 0.5));
    s.appendPoint(Point3d(1, 2, 3));
    s.knots[0]->speed = c.v;
    QDomDocument doc;
    QDomElement root = doc.createElement("Shape");
    doc.appendChild(root);
    s.writeXml(doc, root);
    const QDomElement e = root.firstChildElement("Spline");
    const QDomElement point = e.firstChildElement("Knot").firstChildElement("Point");
    const QString want = QString::fromLatin1(c.text);
    for (const QString& got : {e.attribute("thickness"), e.attribute("z_view"), point.attribute("x"),
                               e.firstChildElement("Knot").attribute("speed")})
      EXPECT_EQ(got.toStdString(), want.toStdString());
    // Zero is skipped because its negation is -0.0, whose text this table does not fix.
    if (c.v != 0.0) {
      EXPECT_EQ(point.attribute("y").toStdString(), (c.v < 0 ? want.mid(1) : QStringLiteral("-") + want).toStdString());
    }
    EXPECT_EQ(point.attribute("z"), "0.5");
    // Besides the text, the parsed value must equal the double exactly.
    EXPECT_EQ(point.attribute("x").toDouble(), c.v);
  }
  // The shape's own number too.
  Shape shape;
  shape.zView = 0.7;
  auto* line = new Spline("L");
  line->appendPoint(Point3d(0, 0, 0));
  line->appendPoint(Point3d(1, 0, 0));
  shape.addSpline(line);
  QDomDocument doc;
  QDomElement root = doc.createElement("Root");
  doc.appendChild(root);
  // The shape writes its own Shape element under the given parent, with its z_view written the
  // same shortest way.
  shape.writeXml(doc, root);
  EXPECT_EQ(root.firstChildElement("Shape").attribute("z_view"), "0.7");
}

TEST(ShapeXml, SaveLoadSaveGivesTheSameDocument) {
  REQUIRE_TOOL("xmllint");
  QTemporaryDir dir;
  const QString first = dir.filePath("first.xml"), second = dir.filePath("second.xml");
  std::unique_ptr<Shape> shape(makeStableShape());
  ASSERT_TRUE(shape->save(first));

  Shape loaded;
  ASSERT_TRUE(loaded.load(first));
  ASSERT_EQ(loaded.size(), 2);
  // Loaded splines point back to the shape that holds them.
  EXPECT_EQ(loaded.at(0)->shape(), &loaded);
  ASSERT_TRUE(loaded.save(second));
  expectWellFormed(second);
  // Attribute order is not fixed: compare the canonical forms.
  EXPECT_EQ(canonical(first), canonical(second));
  // Guards against both canonical forms matching only because xmllint printed nothing.
  EXPECT_FALSE(canonical(first).isEmpty());
}

TEST(ShapeXml, ReaderFlattensMergesAndMarksKnots) {
  QTemporaryDir dir;
  const QString file = dir.filePath("in.xml");
  ASSERT_TRUE(writeBytes(file, R"(<!DOCTYPE VESK>
<Shape flags="2147483648">
  <Spline Name="" flags="9" line_color="#102030" fill_color="#405060" fill_alpha="77" Closed="3">
    <Knot type="0" flags="2147483648"><Point x="1" y="2" z="5"/><inVec x="9" y="9" z="9"/><outVec x="8" y="8" z="8"/></Knot>
    <Knot type="0"><Point x="1.00000000000001" y="2" z="7"/><outVec x="0" y="0" z="0"/></Knot>
    <Knot type="1"><Point x="10" y="0" z="3"/><inVec x="9" y="0" z="4"/><outVec x="10" y="2" z="-4"/></Knot>
    <Knot type="1"><Point x="20" y="0" z="0"/><inVec x="21" y="1" z="0"/><outVec x="21" y="1" z="0"/></Knot>
    <Knot type="2" flags="4"><Point x="30" y="0" z="0"/><inVec x="29" y="0" z="0"/><outVec x="31" y="0" z="0"/></Knot>
    <Knot type="2"><Point x="20.0005" y="0" z="0"/><inVec x="20" y="-1" z="0"/><outVec x="20" y="5" z="9"/></Knot>
    <Knot type="2"><Point x="40" y="0" z="0"/></Knot>
    <Unknown/>
  </Spline>
  <Spline Name="Lonely"><Knot type="0"><Point x="0" y="0" z="0"/></Knot></Spline>
</Shape>
)"));
  Shape shape;
  ASSERT_TRUE(shape.load(file));
  // A missing Name reads as "Shape" for the shape and as "Spline" for a spline whose Name is
  // empty.
  EXPECT_EQ(shape.name, "Shape");
  EXPECT_EQ(shape.flags.word(), 0x80000000u);
  // The second spline has one knot and is dropped, leaving one spline.
  ASSERT_EQ(shape.size(), 1) << "a one-knot spline is dropped";
  Spline* s = shape.at(0);
  EXPECT_EQ(s->name, "Spline");
  // Closed="3" is nonzero and reads as closed.
  EXPECT_TRUE(s->closed);
  // 9 is 8 | 1, and the bit worth 8 is dropped.
  EXPECT_EQ(s->flags.value(), 1) << "bit 8 is cleared on reading";
  EXPECT_EQ(s->lineColor.alpha(), 0) << "no line_alpha reads as transparent";
  EXPECT_EQ(s->lineColor.red(), 0x10);
  EXPECT_EQ(s->fillColor, QColor(0x40, 0x50, 0x60, 77));
  // With no id attribute the spline stays unregistered, with m_id of -1.
  EXPECT_EQ(s->m_id, -1);

  // Knot 2 lies on knot 1 within 1e-10 and merges into it; the flag-4 knot is
  // skipped; the knot 0.0005 from its predecessor goes in the clean-up.
  ASSERT_EQ(s->count(), 4);
  for (const Knot* k : s->knots) {
    // Every z is forced to 0 and every kept knot gains flag 256, whatever the file held.
    EXPECT_EQ(k->point.z, 0.0);
    EXPECT_EQ(k->inVec.z, 0.0);
    EXPECT_EQ(k->outVec.z, 0.0);
    EXPECT_TRUE(k->flags.test(256));
  }
  const Knot* corner = s->knots[0];
  EXPECT_EQ(corner->point, Point3d(1, 2, 0));
  EXPECT_EQ(corner->inVec, corner->point) << "a corner reads its handles on its point";
  // Bit 31 of the file's flags is kept.
  EXPECT_TRUE(corner->flags.test(static_cast<int>(0x80000000u)));

  // Smooth: handles made collinear through the point, each keeping its length
  // as read (after z = 0): a = 1, b = 2.
  const Knot* smooth = s->knots[1];
  EXPECT_EQ(smooth->point, Point3d(10, 0, 0));
  const Point3d d = Point3d(1, 2, 0).normalized();
  // After z is zeroed, inVec (9,0,0) lies 1 from the point and outVec (10,2,0) lies 2 from it. The
  // common direction runs from inVec to outVec, (1,2,0)/sqrt(5), and each handle keeps its own
  // distance along it.
  EXPECT_TRUE(smooth->inVec.isEqual(Point3d(10, 0, 0) - d * 1.0, 1e-12));
  EXPECT_TRUE(smooth->outVec.isEqual(Point3d(10, 0, 0) + d * 2.0, 1e-12));

  const Knot* coinciding = s->knots[2];
  // Both handles read as (21,1,0), so there is no direction to align along and both fall on the
  // point.
  EXPECT_EQ(coinciding->inVec, coinciding->point) << "coinciding smooth handles fall on the point";
  // The knot at 20.0005 lies 0.0005 from (20,0,0), so it is removed, and its outVec (20,5,9),
  // flattened to z = 0, moves to the knot before it.
  EXPECT_EQ(coinciding->outVec, Point3d(20, 5, 0)) << "the removed short segment's knot hands on its outVec";
  EXPECT_EQ(s->knots[3]->point, Point3d(40, 0, 0));
}

TEST(ShapeXml, NonFiniteAndMissingValuesNeverBecomeGeometry) {
  QTemporaryDir dir;
  const QString file = dir.filePath("in.xml");
  ASSERT_TRUE(writeBytes(file, R"(<Shape Name="N" z_view="nan">
  <Transform><Row0 x="2" y="0" z="0"/><Row1 x="0" y="1"/><Row2 x="0" y="0" z="1"/><Row3 x="inf" y="0" z="0"/></Transform>
  <Spline thickness="1e999" z_view="-inf" flags="-5" line_alpha="900">
    <Knot type="7" speed="nan"><Point x="0" y="0" z="0"/></Knot>
    <Knot type="0"><Point x="nan" y="1" z="0"/></Knot>
    <Knot type="2"><Point x="5" y="1" z="0"/><inVec x="1e999" y="0" z="0"/><outVec x="5" y="1" z="0"/></Knot>
    <Knot type="2"><Point x="1.7e308" y="0" z="0"/><inVec x="-1.7e308" y="0" z="0"/><outVec x="1.7e308" y="0" z="0"/></Knot>
    <Knot type="1"><Point x="1.7e308" y="0" z="0"/><inVec x="-1.7e308" y="0" z="0"/><outVec x="1.7e308" y="1e308" z="0"/></Knot>
    <Knot><Point x="abc" y="3"/></Knot>
    <Knot type="0"><Point x="10" y="0" z="1e999"/></Knot>
    <Knot type="0"><Point x="20" y="0" z="0"/></Knot>
  </Spline>
</Shape>)"));
  Shape shape;
  ASSERT_TRUE(shape.load(file));
  // z_view="nan" reads as 0.
  EXPECT_EQ(shape.zView, 0.0);
  // A row element without all three coordinates repeats the last complete
  // one; a non-finite row counts as incomplete.
  EXPECT_EQ(shape.m_transform.Row0, Point3d(2, 0, 0));
  // Row1 lacks z, so it repeats Row0 (2,0,0); Row3 holds inf, so it repeats Row2 (0,0,1).
  EXPECT_EQ(shape.m_transform.Row1, Point3d(2, 0, 0));
  EXPECT_EQ(shape.m_transform.Row3, Point3d(0, 0, 1));
  ASSERT_EQ(shape.size(), 1);
  const Spline* s = shape.at(0);
  // Overflowing or infinite numbers read as 0, the negative flag word reads as 0, and the
  // out-of-range line_alpha 900 leaves alpha at 255.
  EXPECT_EQ(s->thickness, 0.0);
  EXPECT_EQ(s->zView, 0.0);
  EXPECT_EQ(s->flags.value(), 0);
  EXPECT_EQ(s->lineColor.alpha(), 255);
  for (const Knot* k : s->knots) {
    EXPECT_TRUE(std::isfinite(k->point.x) && std::isfinite(k->inVec.x) && std::isfinite(k->outVec.x) &&
                std::isfinite(k->inVec.y) && std::isfinite(k->outVec.y));
    // The speed of "nan" is replaced by a finite value.
    EXPECT_TRUE(std::isfinite(k->speed));
  }
  // Kept: the unknown type at (0, 0), the Bezier corner at 1.7e308 (finite,
  // however far), the incomplete point at (0, 0, 0) and the plain corner at
  // 20.  The smooth knot whose aligned handles overflow is no geometry.
  QVector<double> xs;
  for (const Knot* k : s->knots) xs << k->point.x;
  // The x = nan knot is skipped too; the ordering checks the survivors keep their file order.
  EXPECT_EQ(xs, (QVector<double>{0.0, 1.7e308, 0.0, 20.0}));
  EXPECT_FALSE(xs.contains(10.0)) << "a knot with z = 1e999 is skipped";
  EXPECT_FALSE(xs.contains(5.0)) << "a knot with a handle at 1e999 is skipped";
}

TEST(ShapeXml, LoadFailuresLeaveTheShapeUnchanged) {
  QTemporaryDir dir;
  const struct {
    const char* name;
    const char* body;
  } cases[] = {
      {"truncated", "<!DOCTYPE VESK>\n<Shape Name=\"T\"><Spline><Knot type=\"0\"><Point x=\"1\""},
      {"garbage", "\x01\x02not xml at all"},
      {"empty", ""},
      {"doctype-only", "<!DOCTYPE VESK>\n"},
      {"no-shape", "<Shapes><Spline/></Shapes>"},
  };
  // Each case is a file that holds no Shape element, or no complete document. The load must fail
  // and keep both the name set beforehand and the empty spline list.
  for (const auto& c : cases) {
    const QString file = dir.filePath(c.name);
    ASSERT_TRUE(writeBytes(file, c.body));
    Shape shape;
    shape.name = "Before";
    EXPECT_FALSE(shape.load(file)) << c.name;
    EXPECT_EQ(shape.name, "Before") << c.name;
    EXPECT_TRUE(shape.isEmpty()) << c.name;
  }
  Shape shape;
  EXPECT_FALSE(shape.load(dir.filePath("missing.xml")));

  // Nesting deep enough to exhaust the stack of the DOM is refused.
  QByteArray deep = "<Shape Name=\"Deep\">";
  for (int i = 0; i < 200000; ++i) deep += "<a>";
  for (int i = 0; i < 200000; ++i) deep += "</a>";
  deep += "</Shape>";
  const QString deepFile = dir.filePath("deep.xml");
  ASSERT_TRUE(writeBytes(deepFile, deep));
  EXPECT_FALSE(shape.load(deepFile));
  // The failed deep load does not take the Name "Deep"; the shape keeps its default name.
  EXPECT_EQ(shape.name, "Shape");
}

TEST(ShapeXml, LoadTakesTheFirstShapeElementAnywhereAndMerges) {
  QTemporaryDir dir;
  const QString file = dir.filePath("nested.xml");
  ASSERT_TRUE(writeBytes(file, R"(<Airport><Runway><Shape Name="First" flags="2">
      <Spline Name="A"><Knot type="0"><Point x="0" y="0" z="0"/></Knot><Knot type="0"><Point x="1" y="0" z="0"/></Knot></Spline>
    </Shape></Runway><Shape Name="Second"/></Airport>)"));
  Shape shape;
  shape.flags.assign(1);
  auto* existing = new Spline("Existing");
  existing->appendPoint(Point3d(5, 5, 0));
  existing->appendPoint(Point3d(6, 5, 0));
  shape.addSpline(existing);
  // Only the first Shape element in document order is read, even nested inside other elements, and
  // the later "Second" is ignored.
  ASSERT_TRUE(shape.load(file));
  EXPECT_EQ(shape.name, "First");
  // The loaded flags are OR-ed into the existing ones: 1 | 2 = 3.
  EXPECT_EQ(shape.flags.value(), 3) << "flags gain bits and lose none";
  ASSERT_EQ(shape.size(), 2);
  // Splines already in the shape stay first and loaded ones are appended.
  EXPECT_EQ(shape.at(0), existing);
  EXPECT_EQ(shape.at(1)->name, "A");
}

// Comments and processing instructions are no geometry, even when an
// instruction bears the name of an element ("<?Knot?>", "<?Row0?>").
TEST(ShapeXml, CommentsAndInstructionsAreNoElements) {
  QTemporaryDir dir;
  const QByteArray spline =
      R"(<Spline Name="A"><Transform><Row0 x="0" y="1" z="0"/><Row3 x="5" y="6" z="0"/><!-- c --><?Row0 x?></Transform>)"
      R"(<Knot type="0"><Point x="1" y="2" z="0"/></Knot><?Knot type="0"?><!-- d -->)"
      R"(<Knot type="0"><Point x="3" y="4" z="0"/></Knot><?Knot?></Spline>)";
  const QString marked = dir.filePath("marked.xml");
  ASSERT_TRUE(writeBytes(marked, "<Shape><!-- a --><?Spline?>" + spline + "<?Transform?></Shape>"));
  Shape shape;
  ASSERT_TRUE(shape.load(marked));
  ASSERT_EQ(shape.size(), 1);
  const Spline* s = shape.at(0);
  // Only the two Knot elements count: the processing instructions named Knot add no knots, and the
  // ones named Row0 or Transform change no transform.
  ASSERT_EQ(s->count(), 2);
  EXPECT_EQ(s->knots[0]->point, Point3d(1, 2, 0));
  EXPECT_EQ(s->knots[1]->point, Point3d(3, 4, 0));
  EXPECT_EQ(s->transform().Row0, Point3d(0, 1, 0));
  EXPECT_EQ(s->transform().Row3, Point3d(5, 6, 0));
}

TEST(ShapeXml, WritersSkipClearedAndEmptyObjects) {
  QTemporaryDir dir;
  QDomDocument doc;
  QDomElement root = doc.createElement("Root");
  doc.appendChild(root);

  Shape shape;
  auto* cleared = new Spline("Cleared");
  cleared->appendPoint(Point3d(0, 0, 0));
  cleared->appendPoint(Point3d(1, 0, 0));
  shape.addSpline(cleared);
  cleared->flags.set(4);
  // The third argument names the written element. A spline with flag 4 is left out, but the shape
  // still writes its Transform.
  shape.writeXml(doc, root, "Outline");
  const QDomElement written = root.firstChildElement("Outline");
  ASSERT_FALSE(written.isNull());
  EXPECT_FALSE(written.firstChildElement("Transform").isNull());
  EXPECT_TRUE(written.firstChildElement("Spline").isNull());

  Spline empty;
  // A spline without knots writes no element at all.
  empty.writeXml(doc, root);
  EXPECT_TRUE(root.firstChildElement("Spline").isNull());

  shape.flags.set(4);
  // With flag 4 on the shape itself, nothing is written, not even the named element.
  shape.writeXml(doc, root, "Hidden");
  EXPECT_TRUE(root.firstChildElement("Hidden").isNull());

  // An empty shape's file holds only the document type and loads as nothing.
  const QString file = dir.filePath("empty.xml");
  Shape none;
  ASSERT_TRUE(none.save(file));
  EXPECT_EQ(readBytes(file).trimmed(), QByteArray("<!DOCTYPE VESK>"));
  // Saving an empty shape succeeds, but the file has no Shape element, so loading it fails.
  EXPECT_FALSE(none.load(file));
}

TEST(ShapeXml, FlagFourKnotIsWrittenButSkippedOnReading) {
  Spline s("S");
  s.appendPoint(Point3d(0, 0, 0));
  // The second argument gives the middle knot flag 4.
  s.appendPoint(Point3d(1, 0, 0), 4);
  s.appendPoint(Point3d(2, 0, 0));
  QDomDocument doc;
  // Passing the document as parent makes the Spline element the document element, which the
  // element constructor then reads back.
  s.writeXml(doc, doc);
  EXPECT_EQ(doc.elementsByTagName("Knot").size(), 3);
  Spline back(doc.documentElement());
  EXPECT_EQ(back.count(), 2);
}

TEST(ShapeXml, FileIdNeverTakesOverALiveSpline) {
  const int live = 820000, fresh = 820001;
  Spline holder("Holder");
  holder.registerId(live);
  ASSERT_EQ(Spline::byId(live), &holder);

  QDomDocument doc;
  ASSERT_TRUE(doc.setContent(QStringLiteral(
      "<Shape><Spline id=\"%1\"><Knot><Point x=\"0\" y=\"0\" z=\"0\"/></Knot><Knot><Point x=\"1\" y=\"0\" z=\"0\"/></Knot></Spline>"
      "<Spline id=\"%2\"><Knot><Point x=\"0\" y=\"0\" z=\"0\"/></Knot><Knot><Point x=\"1\" y=\"0\" z=\"0\"/></Knot></Spline>"
      "<Spline id=\"%2\"><Knot><Point x=\"0\" y=\"0\" z=\"0\"/></Knot><Knot><Point x=\"1\" y=\"0\" z=\"0\"/></Knot></Spline>"
      "</Shape>").arg(live).arg(fresh)));
  {
    // The first spline's id belongs to the live holder and is not taken. The second takes the
    // unused id, and the third, reading that id while the second is alive, does not take it over;
    // all three splines are still kept.
    Shape shape(doc.documentElement());
    ASSERT_EQ(shape.size(), 3);
    EXPECT_EQ(Spline::byId(live), &holder) << "the live spline keeps its entry";
    // An unused id is taken by the first spline that reads it; the second,
    // read while the first is alive, does not take it over.
    EXPECT_EQ(Spline::byId(fresh), shape.at(1));
    EXPECT_EQ(shape.at(1)->m_id, fresh);
  }
  // Leaving the block destroys the shape and its splines.
  EXPECT_EQ(Spline::byId(fresh), nullptr) << "a destroyed spline leaves its entry null";
  EXPECT_EQ(Spline::byId(live), &holder);

  // Reading an element without "id" gives up the spline's registration.
  Spline reread("R");
  reread.registerId(fresh);
  reread.readXml(QDomNode());
  EXPECT_EQ(reread.m_id, -1);
  EXPECT_EQ(Spline::byId(fresh), nullptr);
  // The ids are released and their entries removed so later tests start with a registry free of
  // them.
  holder.releaseId();
  Spline::idRegistry.remove(live);
  Spline::idRegistry.remove(fresh);
}

TEST(ShapeXml, NullNodeReadsTheAbsentValues) {
  Spline s("Named", true, 3.0, QColor(Qt::blue), true, QColor(Qt::red));
  s.zView = 4;
  // A null node resets every field to its absent value instead of keeping the earlier ones.
  s.readXml(QDomNode());
  EXPECT_EQ(s.name, "Spline");
  EXPECT_FALSE(s.closed);
  EXPECT_FALSE(s.filled);
  EXPECT_EQ(s.thickness, 0.0);
  EXPECT_EQ(s.zView, 0.0);
  EXPECT_FALSE(s.lineColor.isValid());
  EXPECT_FALSE(s.fillColor.isValid());
  EXPECT_EQ(s.count(), 0);

  // Point elements: all three attributes or nothing.
  QDomDocument doc;
  QDomElement partial = doc.createElement("P");
  partial.setAttribute("x", 1);
  partial.setAttribute("y", 2);
  // Without all three of x, y and z, readPointElement returns the zero point, and Point3d::readXml
  // leaves the point as it was.
  EXPECT_EQ(readPointElement(partial), Point3d(0, 0, 0));
  Point3d p(7, 8, 9);
  p.readXml(partial);
  EXPECT_EQ(p, Point3d(7, 8, 9));
  const QDomElement full = createPointElement(doc, Point3d(1.25, -2, 1e-300), "Q");
  // createPointElement only creates the element; it is not attached to any parent.
  EXPECT_TRUE(full.parentNode().isNull());
  // Even a coordinate as small as 1e-300 comes back exactly.
  EXPECT_EQ(readPointElement(full), Point3d(1.25, -2, 1e-300));
}

TEST(ShapeXml, NamesOutsideAsciiAreUtf8AndControlCharactersReplaced) {
  REQUIRE_TOOL("xmllint");
  QTemporaryDir dir;
  const QString file = dir.filePath("utf8.xml");
  Shape shape;
  shape.name = QString::fromUtf8("Перрон ü");
  auto* s = new Spline(QString::fromUtf8("Rollbahn\x01 Ост"));
  s->appendPoint(Point3d(0, 0, 0));
  s->appendPoint(Point3d(1, 0, 0));
  shape.addSpline(s);
  ASSERT_TRUE(shape.save(file));
  expectWellFormed(file);
  // Non-ASCII text is stored as raw UTF-8 bytes in the file, not as character references.
  EXPECT_TRUE(readBytes(file).contains(QString::fromUtf8("Перрон ü").toUtf8()));
  EXPECT_EQ(xpath(file, "string(/Shape/@Name)"), QString::fromUtf8("Перрон ü"));

  Shape back;
  ASSERT_TRUE(back.load(file));
  EXPECT_EQ(back.name, shape.name);
  // U+0001 cannot stand in an XML name, so after the round trip it reads back as U+FFFD, and the
  // file stays well-formed.
  EXPECT_EQ(back.at(0)->name, QString::fromUtf8("Rollbahn\xEF\xBF\xBD Ост"));
}

TEST(ShapeXml, FailedSaveKeepsTheOldFile) {
  QTemporaryDir dir;
  const QString file = dir.filePath("keep.xml");
  ASSERT_TRUE(writeBytes(file, "old contents"));
  std::unique_ptr<Shape> shape(makeStableShape());

  // The write fails half-way: the file size limit stops it.
  bool saved_ok;
  {
    // The limit holds only within this block, so the save fails partway through writing.
    const FileSizeLimit limit(64);
    saved_ok = shape->save(file);
  }

  EXPECT_FALSE(saved_ok);
  EXPECT_EQ(readBytes(file), QByteArray("old contents"));
  // The failed save leaves the old bytes in place and no other file in the directory.
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"keep.xml"}) << "no temporary left";

  // A file that cannot be created.
  EXPECT_FALSE(shape->save(dir.filePath("keep.xml/inside.xml")));
}

// A number that would be written as "nan" or "inf" fails the save before the
// file is touched, wherever it stands; what the writer leaves out (a spline
// with flag 4, a corner knot's handles) does not count.
TEST(ShapeXml, SaveRefusesNumbersThatWouldNotReadBack) {
  QTemporaryDir dir;
  const QString file = dir.filePath("keep.xml");
  const double nan = std::nan(""), inf = HUGE_VAL;
  const struct {
    const char* what;
    std::function<void(Shape&)> spoil;
    bool saved;
  } cases[] = {
      {"a knot's x", [&](Shape& s) { s.at(1)->knots[0]->point.x = nan; }, false},
      {"a knot's z", [&](Shape& s) { s.at(0)->knots[1]->point.z = -inf; }, false},
      {"a smooth knot's handle", [&](Shape& s) { s.at(0)->knots[1]->inVec.y = inf; }, false},
      {"a speed", [&](Shape& s) { s.at(0)->knots[2]->speed = nan; }, false},
      {"a spline's frame", [&](Shape& s) { s.at(0)->m_transform.Row3.x = inf; }, false},
      {"the shape's frame", [&](Shape& s) { s.m_transform.Row0.y = nan; }, false},
      {"a thickness", [&](Shape& s) { s.at(1)->thickness = nan; }, false},
      {"a spline's depth", [&](Shape& s) { s.at(1)->zView = inf; }, false},
      {"the shape's depth", [&](Shape& s) { s.zView = nan; }, false},
      {"a corner's unwritten handle", [&](Shape& s) { s.at(0)->knots[0]->outVec.x = nan; }, true},
      {"a spline left out", [&](Shape& s) {
         s.at(1)->knots[0]->point.x = nan;
         s.at(1)->flags.set(4);
       }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(writeBytes(file, "old contents"));
    std::unique_ptr<Shape> shape(makeStableShape());
    // Each case spoils a fresh shape, so only one non-finite value is present at a time.
    c.spoil(*shape);
    EXPECT_EQ(shape->save(file), c.saved);
    if (!c.saved) {
      EXPECT_EQ(readBytes(file), QByteArray("old contents"));
    }
    // Whether or not the save succeeds, the file never holds the text nan or inf.
    EXPECT_FALSE(readBytes(file).contains("nan"));
    EXPECT_FALSE(readBytes(file).contains("inf"));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"keep.xml"}) << "no temporary left";
  }
}

// Every finite double is a coordinate, the largest included: a knot far out
// comes back from the file where it was.
TEST(ShapeXml, HugeFiniteCoordinatesRoundTrip) {
  QTemporaryDir dir;
  const QString file = dir.filePath("far.xml");
  const double big = std::numeric_limits<double>::max();
  Shape shape;
  auto* s = new Spline("Far");
  for (const Point3d& p : {Point3d(0, 0, 0), Point3d(1e308, 5, 0), Point3d(-big, 1e200, 0), Point3d(3, -1e151, 0)})
    s->insertKnot(new Knot(p, p, p, KnotType::Corner), -1);
  shape.addSpline(s);
  ASSERT_TRUE(shape.save(file));
  Shape back;
  ASSERT_TRUE(back.load(file));
  ASSERT_EQ(back.size(), 1);
  ASSERT_EQ(back.at(0)->count(), 4);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(back.at(0)->knots[i]->point, s->knots[i]->point) << i;
}
