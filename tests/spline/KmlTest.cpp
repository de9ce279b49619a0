// KML export (read back by GDAL's ogrinfo and by xmllint) and KML import
// (of hand-made files and of files written by ogr2ogr).
#include <gtest/gtest.h>

#include <QDomDocument>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTextCodec>

#include <sys/stat.h>

#include <cmath>
#include <memory>

#include "spline/Kml.h"
#include "spline/Shape.h"
#include "spline/Spline.h"
#include "OutsideTool.h"
#include "tests/common/Deadline.h"
#include "tests/common/Files.h"

namespace {

using outside::Tool;
using outside::runTool;
using wqtest::Deadline;
using wqtest::makePipe;
using wqtest::readBytes;
using wqtest::writeBytes;

// Runs xmllint's XPath query on the file and returns its standard output, decoded as UTF-8 and
// trimmed, so a string or a count compares directly with the expected text.
QString xpath(const QString& file, const QString& expr) {
  Tool t;
  runTool("xmllint", {"--xpath", expr, file}, t);
  return QString::fromUtf8(t.out).trimmed();
}

// Adds one knot per point, in order; the thickness -1, black line and gray fill are also what the
// import gives the splines it makes.
Spline* makeSpline(const QString& name, bool closed, bool filled, int flags, const QVector<Point3d>& points) {
  auto* s = new Spline(name, closed, -1.0, QColor(Qt::black), filled, QColor(Qt::gray));
  s->flags.assign(flags);
  for (const Point3d& p : points) s->insertKnot(new Knot(p, 0.0, 0));
  return s;
}

// One feature as ogrinfo prints it.
struct Feature {
  QString name;
  QString style;
  QString geometry;  // "POLYGON Z", "LINESTRING Z", ...
  // The points of every ring and part of the geometry in one list, in printed order; a 2D tuple
  // gets z 0.
  QVector<Point3d> points;
};

// A line starting with "OGRFeature(" opens a feature and the lines after it fill that feature, so
// the layer header before the first feature is skipped. The name and the style are cut after fixed
// prefixes, and a geometry line is matched whole with its body split into points. For example "
// LINESTRING Z (1 2 3,4 5 6)" gives the geometry "LINESTRING Z" and two points.
QVector<Feature> parseOgrinfo(const QString& text) {
  QVector<Feature> features;
  // Group 1 is the type, with optional MULTI and " Z"; group 2 is everything inside the outermost
  // parentheses.
  const QRegularExpression geometry(QStringLiteral("^\\s*((?:MULTI)?(?:POLYGON|LINESTRING|POINT)(?: Z)?) \\((.*)\\)\\s*$"));
  for (const QString& line : text.split('\n')) {
    if (line.startsWith("OGRFeature(")) {
      features.append(Feature());
    } else if (!features.isEmpty()) {
      Feature& f = features.last();
      const QString t = line.trimmed();
      // 16 and 8 are the lengths of the prefixes "Name (String) = " and "Style = ".
      if (t.startsWith("Name (String) = ")) f.name = t.mid(16);
      if (t.startsWith("Style = ")) f.style = t.mid(8);
      const QRegularExpressionMatch m = geometry.match(line);
      if (m.hasMatch()) {
        f.geometry = m.captured(1);
        QString body = m.captured(2);
        // Dropping every parenthesis flattens nested rings, so "(1 2,3 4),(5 6,7 8)" reads as four
        // tuples.
        body.remove('(').remove(')');
        for (const QString& tuple : body.split(',')) {
          const QStringList c = tuple.trimmed().split(' ');
          // A tuple of any other size, such as an empty one, gives no point.
          if (c.size() == 2 || c.size() == 3)
            f.points.append(Point3d(c[0].toDouble(), c[1].toDouble(), c.size() == 3 ? c[2].toDouble() : 0.0));
        }
      }
    }
  }
  return features;
}

// The exported shape of the tests: every geometry and style case.
Shape* makeAirport() {
  auto* shape = new Shape;
  shape->name = "Airport";
  // A transform that the export must not apply.
  shape->m_transform.translate(Point3d(1000, 1000, 0));
  // The style follows the flag bits: 0x10000000 runway, 0x20000000 rout, 0x40000000 object,
  // 0x80000000 parking, and none for 0. Runway holds both the runway and the parking bit and still
  // gets runway. The unsigned literal is cast because its top bit lies beyond the positive range
  // of int.
  shape->addSpline(makeSpline("Runway", true, true, 0x10000000 | static_cast<int>(0x80000000u),
                              {{-0.5, 51.25, 0}, {-0.4, 51.25, 0}, {-0.4, 51.3, 0}}));
  // Closed but not filled, so it becomes a line that repeats its first point at the end. The x has
  // nine decimals and the file keeps eight, so -0.12345679 comes back, 1e-9 off, which is within
  // the 1e-8 used below.
  shape->addSpline(makeSpline("Route", true, false, 0x20000000, {{-0.123456789, 51.1, 10}, {-0.2, 51.2, 12.5}, {-0.3, 51.1, 0}}));
  // Open and filled, so it becomes a line, not a polygon.
  shape->addSpline(makeSpline("Object", false, true, 0x40000000, {{1, 2, 3}, {4, 5, 6}}));
  // The first two knots coincide, so the three knots hold only two distinct positions.
  shape->addSpline(makeSpline("Parking", true, true, static_cast<int>(0x80000000u),
                              {{10, 20, 0}, {10, 20, 0}, {11, 20, 0}}));
  shape->addSpline(makeSpline("Plain", false, false, 0, {{7, 8, 9}, {7.5, 8.5, 9.5}}));
  // Flag 4 is set after adding, on a spline with knots, and the export leaves it out: six splines
  // give five placemarks.
  Spline* cleared = makeSpline("Cleared", false, false, 0, {{0, 0, 0}, {1, 1, 1}});
  shape->addSpline(cleared);
  cleared->flags.set(4);
  return shape;
}

}  // namespace

TEST(Kml, ColoursAndTextElements) {
  const struct {
    QColor colour;
    const char* text;
  } cases[] = {
      {QColor(0, 0, 0, 0), "00000000"},       {QColor(0, 0, 255, 128), "80ff0000"},
      {QColor(255, 255, 0, 255), "ff00ffff"}, {QColor(255, 0, 0, 255), "ff0000ff"},
      {QColor(0, 255, 0, 128), "8000ff00"},   {QColor(1, 2, 3, 4), "04030201"},
  };
  // kmlColor writes alpha, blue, green and red as two hex digits each, so QColor(1, 2, 3, 4) gives
  // "04030201".
  for (const auto& c : cases) EXPECT_EQ(kmlColor(c.colour), QString(c.text));

  QDomDocument doc;
  // The element comes back unattached and holds a single text node; the ampersand stays raw in the
  // text and is escaped only when the document is written.
  const QDomElement e = createTextElement(doc, "name", "A & B");
  EXPECT_TRUE(e.parentNode().isNull());
  ASSERT_EQ(e.childNodes().size(), 1);
  EXPECT_TRUE(e.firstChild().isText());
  EXPECT_EQ(e.text(), "A & B");

  // The first colour goes to LineStyle and the second to PolyStyle, both through kmlColor: opaque
  // red gives ff0000ff.
  const QDomElement style = createKmlStyle(doc, "parking", QColor(255, 0, 0), QColor(0, 255, 0, 128));
  EXPECT_EQ(style.tagName(), "Style");
  EXPECT_EQ(style.attribute("id"), "parking");
  EXPECT_EQ(style.firstChildElement("LineStyle").firstChildElement("color").text(), "ff0000ff");
  EXPECT_EQ(style.firstChildElement("PolyStyle").firstChildElement("color").text(), "8000ff00");
}

TEST(Kml, ExportIsReadByOgrinfo) {
  REQUIRE_TOOL("ogrinfo");
  QTemporaryDir dir;
  const QString file = dir.filePath("airport.kml");
  std::unique_ptr<Shape> shape(makeAirport());
  ASSERT_TRUE(shape->exportKml(file));

  // GDAL's XML parser does not know windows-1251: read a copy declared as
  // ISO-8859-1 (the names here are ASCII, so the bytes are the same).
  QByteArray bytes = readBytes(file);
  const QByteArray declaration = "<?xml version=\"1.0\" encoding=\"windows-1251\"?>";
  // The declaration must be the very first bytes and must be followed by a newline; on failure the
  // first 60 bytes are shown.
  ASSERT_TRUE(bytes.startsWith(declaration + "\n")) << bytes.left(60).constData();
  const QString copy = dir.filePath("copy.kml");
  ASSERT_TRUE(writeBytes(copy, bytes.replace(declaration, "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>")));

  Tool t;
  // -ro opens the file read-only and -al lists every feature of every layer.
  ASSERT_TRUE(runTool("ogrinfo", {"-ro", "-al", copy}, t));
  ASSERT_EQ(t.code, 0) << t.out.constData();
  const QVector<Feature> features = parseOgrinfo(QString::fromUtf8(t.out));
  ASSERT_EQ(features.size(), 5) << "one placemark per spline with knots and without flag 4\n" << t.out.constData();

  // Placemarks come in spline order with Cleared left out. ogrinfo shows the style URL with @
  // where the file holds #. A closed shape's ring or line repeats its first point.
  const struct {
    const char* name;
    const char* style;
    const char* geometry;
    QVector<Point3d> points;
  } expected[] = {
      {"Runway", "@runway", "POLYGON Z", {{-0.5, 51.25, 0}, {-0.4, 51.25, 0}, {-0.4, 51.3, 0}, {-0.5, 51.25, 0}}},
      {"Route", "@rout", "LINESTRING Z",
       {{-0.123456789, 51.1, 10}, {-0.2, 51.2, 12.5}, {-0.3, 51.1, 0}, {-0.123456789, 51.1, 10}}},
      {"Object", "@object", "LINESTRING Z", {{1, 2, 3}, {4, 5, 6}}},
      // Closed and filled, but only two distinct positions: no valid ring.
      {"Parking", "@parking", "LINESTRING Z", {{10, 20, 0}, {10, 20, 0}, {11, 20, 0}, {10, 20, 0}}},
      {"Plain", "", "LINESTRING Z", {{7, 8, 9}, {7.5, 8.5, 9.5}}},
  };
  for (int i = 0; i < 5; ++i) {
    const Feature& f = features[i];
    const auto& e = expected[i];
    EXPECT_EQ(f.name, QString(e.name));
    EXPECT_EQ(f.style, QString(e.style)) << e.name;
    EXPECT_EQ(f.geometry, QString(e.geometry)) << e.name;
    ASSERT_EQ(f.points.size(), e.points.size()) << e.name;
    // Coordinates are compared within 1e-8 because the file holds eight decimals.
    for (int k = 0; k < f.points.size(); ++k)
      EXPECT_TRUE(f.points[k].isEqual(e.points[k], 1e-8)) << e.name << " point " << k;
  }
}

TEST(Kml, ExportDocumentStructureAndStyles) {
  REQUIRE_TOOL("xmllint");
  QTemporaryDir dir;
  const QString file = dir.filePath("airport.kml");
  std::unique_ptr<Shape> shape(makeAirport());
  // A Cyrillic name, which windows-1251 can hold, so it is written as code-page bytes rather than
  // as references.
  shape->name = QString::fromUtf8("Аэропорт");
  ASSERT_TRUE(shape->exportKml(file));
  Tool t;
  ASSERT_TRUE(runTool("xmllint", {"--noout", file}, t));
  EXPECT_EQ(t.code, 0);

  const QByteArray bytes = readBytes(file);
  // Names are encoded in the declared code page.
  EXPECT_TRUE(bytes.contains(QTextCodec::codecForName("windows-1251")->fromUnicode(QString::fromUtf8("Аэропорт"))));
  // Eight fixed decimals per number, with longitude, latitude and altitude joined by commas and
  // each tuple followed by a space; the Runway ring ends with its first point again.
  EXPECT_TRUE(bytes.contains("<coordinates>-0.50000000,51.25000000,0.00000000 -0.40000000,51.25000000,0.00000000 "
                             "-0.40000000,51.30000000,0.00000000 -0.50000000,51.25000000,0.00000000 </coordinates>"));
  EXPECT_TRUE(bytes.contains("\n    <Document>\n        <name>")) << "indentation of 4";

  // local-name() matches elements whatever namespace the export declares, so the paths need no
  // namespace binding.
  const QString ns = "/*[local-name()='kml']/*[local-name()='Document']";
  // The Document's first child is its name and its second a Style. All six styles are written,
  // with runway first, white_fill fifth and TCH sixth, and the fifth placemark, Plain, has no
  // styleUrl. Colours read as aabbggrr, so 80ffffff is white at alpha 0x80.
  const struct {
    QString expr;
    QString expected;
  } cases[] = {
      {"string(" + ns + "/*[local-name()='name'])", QString::fromUtf8("Аэропорт")},
      {"count(" + ns + "/*[local-name()='Style'])", "6"},
      {"count(" + ns + "/*[local-name()='Placemark'])", "5"},
      {"name(" + ns + "/*[2])", "Style"},
      {"string(" + ns + "/*[local-name()='Style'][1]/@id)", "runway"},
      {"string(" + ns + "/*[local-name()='Style'][5]/@id)", "white_fill"},
      {"string(" + ns + "/*[local-name()='Style'][6]/@id)", "TCH"},
      {"string(" + ns + "/*[local-name()='Style'][2]/*[local-name()='LineStyle']/*[local-name()='color'])", "ff00ffff"},
      {"string(" + ns + "/*[local-name()='Style'][3]/*[local-name()='PolyStyle']/*[local-name()='color'])", "80ff0000"},
      {"string(" + ns + "/*[local-name()='Style'][5]/*[local-name()='PolyStyle']/*[local-name()='color'])", "80ffffff"},
      {"string(" + ns + "/*[local-name()='Style'][6]/*[local-name()='LineStyle']/*[local-name()='color'])", "ffff00ff"},
      {"string(" + ns + "/*[local-name()='Style'][6]/*[local-name()='PolyStyle']/*[local-name()='color'])", "80ffff00"},
      {"count(" + ns + "/*[local-name()='Placemark'][5]/*[local-name()='styleUrl'])", "0"},
      {"string(" + ns + "/*[local-name()='Placemark'][1]/*[local-name()='styleUrl'])", "#runway"},
  };
  for (const auto& c : cases) EXPECT_EQ(xpath(file, c.expr), c.expected) << c.expr.toStdString();
}

// Names with characters the declared code page lacks, inside and outside the
// Basic Multilingual Plane: every file is well-formed and gives the names back.
TEST(Kml, NamesOutsideTheCodePageAreWrittenAsReferences) {
  REQUIRE_TOOL("xmllint");
  QTemporaryDir dir;
  // A character the code page lacks becomes one hexadecimal character reference per code point,
  // even beyond the Basic Multilingual Plane: U+1F600 is written as &#x1f600;, not as two
  // surrogates. A Cyrillic letter becomes its single code-page byte, while & and < are escaped.
  const struct {
    const char* name;
    const char* bytes;  // what the file holds for it
  } cases[] = {
      {"\xF0\x9F\x98\x80", "&#x1f600;"},
      {"a\xF0\x9F\x98\x80" "b\xF0\x90\x8D\x88", "a&#x1f600;b&#x10348;"},
      {"\xE4\xB8\xAD", "&#x4e2d;"},
      {"\xD0\x96 & <", "\xC6 &amp; &lt;"},
      {"plain", "plain"},
  };
  for (const auto& c : cases) {
    const QString name = QString::fromUtf8(c.name);
    // A fresh shape writes over the same file each round, so each check sees only its own case.
    Shape shape;
    shape.name = name;
    shape.addSpline(makeSpline(name, false, false, 0, {{0, 0, 0}, {1, 0, 0}}));
    const QString file = dir.filePath("names.kml");
    ASSERT_TRUE(shape.exportKml(file));
    Tool t;
    ASSERT_TRUE(runTool("xmllint", {"--noout", file}, t));
    EXPECT_EQ(t.code, 0) << c.name;
    const QByteArray bytes = readBytes(file);
    // There is no byte order mark: the declaration comes first, then a newline and the root.
    EXPECT_TRUE(bytes.startsWith("<?xml version=\"1.0\" encoding=\"windows-1251\"?>\n<kml")) << c.name;
    EXPECT_TRUE(bytes.contains(QByteArray("<name>") + c.bytes + "</name>")) << c.name << bytes.constData();
    // xmllint resolves the references, so both the document name and the placemark name read back
    // as the original string.
    EXPECT_EQ(xpath(file, "string(/*[local-name()='kml']/*[local-name()='Document']/*[local-name()='name'])"), name);
    EXPECT_EQ(xpath(file, "string(//*[local-name()='Placemark']/*[local-name()='name'])"), name);
  }
}

// Files are replaced by a rename: only a regular file (or a link to one) is
// replaced, never a pipe or a folder.
TEST(Kml, WritersReplaceOnlyRegularFiles) {
  QTemporaryDir dir;
  Shape shape;
  shape.addSpline(makeSpline("A", false, false, 0, {{0, 0, 0}, {1, 0, 0}}));
  const QString pipe = dir.filePath("pipe.kml");
  // A named pipe and a folder, both named like KML files, serve as targets that must be refused.
  ASSERT_TRUE(makePipe(pipe));
  ASSERT_TRUE(QDir(dir.path()).mkdir("folder.kml"));
  {
    const Deadline deadline(30);  // a writer that opened the pipe waits for a reader
    for (const QString& target : {pipe, dir.filePath("folder.kml")}) {
      // The KML export and save both refuse each target.
      EXPECT_FALSE(shape.exportKml(target)) << target.toStdString();
      EXPECT_FALSE(shape.save(target)) << target.toStdString();
    }
  }
  struct stat st;
  // lstat inspects the path itself without following it, so this checks that the pipe was not
  // replaced by a regular file.
  ASSERT_EQ(lstat(QFile::encodeName(pipe).constData(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_TRUE(QFileInfo(dir.filePath("folder.kml")).isDir());
  // Through a link to a regular file, the file is replaced and the link kept.
  const QString real = dir.filePath("real.kml"), link = dir.filePath("link.kml");
  ASSERT_TRUE(writeBytes(real, "old"));
  ASSERT_TRUE(QFile::link(real, link));
  ASSERT_TRUE(shape.exportKml(link));
  // The link is still a link, and the file it points to now holds the XML, so the write went
  // through to the target.
  EXPECT_TRUE(QFileInfo(link).isSymLink());
  EXPECT_TRUE(readBytes(real).startsWith("<?xml"));
}

TEST(Kml, ExportOfNothingHoldsNameAndStyles) {
  QTemporaryDir dir;
  Shape shape;
  Spline* s = makeSpline("Gone", false, false, 0, {{0, 0, 0}, {1, 0, 0}});
  shape.addSpline(s);
  s->flags.set(4);
  const QString file = dir.filePath("none.kml");
  ASSERT_TRUE(shape.exportKml(file));
  QDomDocument doc;
  ASSERT_TRUE(doc.setContent(readBytes(file)));
  // The only spline is left out, yet the file still parses: no placemark, all six styles, and one
  // name, the document's.
  EXPECT_EQ(doc.elementsByTagName("Placemark").size(), 0);
  EXPECT_EQ(doc.elementsByTagName("Style").size(), 6);
  EXPECT_EQ(doc.elementsByTagName("name").size(), 1);

  // none.kml is now a regular file, so no path beneath it can be created and the export reports
  // false.
  EXPECT_FALSE(shape.exportKml(dir.filePath("none.kml/x.kml"))) << "a file that cannot be created";
}

TEST(Kml, PlacemarkOfEmptyNameAndSingleKnot) {
  QDomDocument doc;
  // A closed, filled spline with a single knot has too few points for a polygon. It becomes a line
  // that repeats the knot to close it.
  std::unique_ptr<Spline> s(makeSpline("", true, true, 0, {{-0.5, 51.25, 0}}));
  const QDomElement p = s->writeKmlPlacemark(doc);
  // The placemark is built by the document but not attached to it; its empty name still gives a
  // name element.
  EXPECT_TRUE(p.parentNode().isNull());
  EXPECT_EQ(p.firstChildElement("name").text(), "");
  EXPECT_TRUE(p.firstChildElement("Polygon").isNull());
  EXPECT_EQ(p.firstChildElement("LineString").firstChildElement("coordinates").text(),
            "-0.50000000,51.25000000,0.00000000 -0.50000000,51.25000000,0.00000000 ");
}

TEST(Kml, ImportReadsCoordinatesAtAnyDepth) {
  QTemporaryDir dir;
  const QString file = dir.filePath("in.kml");
  // In order, the placemarks give: two knots; three after the junk; three pairs; nothing, for a
  // lone tuple; two under the k prefix; and two of the last four tuples, the overflowing ones
  // dropped. With the existing spline that makes six.
  ASSERT_TRUE(writeBytes(file, R"(<?xml version="1.0" encoding="windows-1251"?>
<kml xmlns="http://www.opengis.net/kml/2.2" xmlns:k="http://www.opengis.net/kml/2.2"><Document><Folder><Placemark><LineString>
  <coordinates>-0.5,51.25,0 -0.4,51.3,10</coordinates></LineString></Placemark>
  <Placemark><coordinates>12.,5,0
    junk 1,2 3,4 13.5,6,-7.25;8,9,10</coordinates></Placemark>
  <Placemark><coordinates>1,2 3,4 5,6</coordinates></Placemark>
  <Placemark><coordinates>1,2,3</coordinates></Placemark>
  <Placemark><k:coordinates>1,2,3 4,5,6</k:coordinates></Placemark>
  <Placemark><coordinates>1e999,2,3 1,2,3 99999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999,0,0 4,5,6</coordinates></Placemark>
</Folder></Document></kml>)"));
  Shape shape;
  shape.name = "Mine";
  shape.flags.assign(2);
  auto* existing = makeSpline("Existing", false, false, 0, {{0, 0, 0}, {1, 0, 0}});
  shape.addSpline(existing);

  ASSERT_TRUE(shape.importKml(file));
  // Import adds its splines behind the existing one and leaves the shape's name and flags as they
  // were.
  EXPECT_EQ(shape.name, "Mine");
  EXPECT_EQ(shape.flags.value(), 2);
  ASSERT_EQ(shape.size(), 6);
  EXPECT_EQ(shape.at(0), existing);

  const Spline* a = shape.at(1);
  // Imported splines are named "Spline", are open and unfilled, take the thickness and colours
  // makeSpline also uses, and hold Corner knots with flags 0.
  EXPECT_EQ(a->name, "Spline");
  EXPECT_FALSE(a->closed);
  EXPECT_FALSE(a->filled);
  EXPECT_EQ(a->thickness, -1.0);
  EXPECT_EQ(a->lineColor, QColor(Qt::black));
  EXPECT_EQ(a->fillColor, QColor(Qt::gray));
  ASSERT_EQ(a->count(), 2);
  EXPECT_EQ(a->knots[0]->point, Point3d(-0.5, 51.25, 0));
  EXPECT_EQ(a->knots[1]->point, Point3d(-0.4, 51.3, 10));
  EXPECT_EQ(a->knots[1]->type, int(KnotType::Corner));
  EXPECT_EQ(a->knots[1]->flags.value(), 0);

  // Text between tuples is skipped, and so is a tuple that is not two or
  // three numbers whole; a tuple of two numbers has the altitude 0.
  const Spline* b = shape.at(2);
  const QVector<Point3d> bWant = {{12, 5, 0}, {1, 2, 0}, {3, 4, 0}};
  ASSERT_EQ(b->count(), bWant.size());
  for (int i = 0; i < bWant.size(); ++i) EXPECT_EQ(b->knots[i]->point, bWant[i]) << i;
  ASSERT_EQ(shape.at(3)->count(), 3);
  EXPECT_EQ(shape.at(3)->knots[2]->point, Point3d(5, 6, 0));

  // A single tuple is not kept; the element under a prefix bound to KML is
  // read; a number beyond a double is no coordinate, its tuple skipped.
  const Spline* k = shape.at(4);
  ASSERT_EQ(k->count(), 2);
  EXPECT_EQ(k->knots[1]->point, Point3d(4, 5, 6));
  const Spline* c = shape.at(5);
  ASSERT_EQ(c->count(), 2);
  EXPECT_EQ(c->knots[0]->point, Point3d(1, 2, 3));
  EXPECT_EQ(c->knots[1]->point, Point3d(4, 5, 6));
}

// The numbers of a tuple are those of XML (sign, digits with an optional
// point, exponent); a tuple holds two or three of them.
TEST(Kml, ImportNumberTable) {
  QTemporaryDir dir;
  struct Case {
    const char* text;
    QVector<Point3d> knots;  // empty: nothing kept
  };
  // In "1,2,3 4,5,6,7 x8,9 8,9x 1,2,3, 5,6" the tuples of four numbers, with letters, or with a
  // trailing comma are dropped, leaving 1,2,3 and 5,6. In "13.5,6,-7.25;8,9,10 1,1" the first
  // tuple is dropped, and the lone 1,1 left is too little for a spline. Spaces separate tuples, so
  // "1 2 3 4 5 6" is six one-number tuples, none of them kept.
  const Case cases[] = {
      {"1e-5,2,3 4,5,6", {{1e-5, 2, 3}, {4, 5, 6}}},
      {"1.5e1,2.5E-1,0 -1E+2,+3.,.5", {{15, 0.25, 0}, {-100, 3, 0.5}}},
      {"10,20,5 11,21 12,22,7", {{10, 20, 5}, {11, 21, 0}, {12, 22, 7}}},
      {"500000.125,5000000.5 500001,5000002.75,-12e-1", {{500000.125, 5000000.5, 0}, {500001, 5000002.75, -1.2}}},
      {"\n\t-0.5,51.25\r\n  -0.4,51.3\n", {{-0.5, 51.25, 0}, {-0.4, 51.3, 0}}},
      {"1e999,2,3 1,2,3 4,5,6e400 7,8,9", {{1, 2, 3}, {7, 8, 9}}},
      {"1,2,3", {}},
      {"1 2 3 4 5 6", {}},
      // A tuple that cannot be read whole is left out, not read in part.
      {"0,0,0 nan,1,0 3,3,0", {{0, 0, 0}, {3, 3, 0}}},
      {"0,0 inf,1 -infinity,2,3 2,2", {{0, 0, 0}, {2, 2, 0}}},
      {"1,2,3 4,5,6,7 x8,9 8,9x 1,2,3, 5,6", {{1, 2, 3}, {5, 6, 0}}},
      {"13.5,6,-7.25;8,9,10 1,1", {}},
      // Far, but finite: kept as it stands.
      {"1e308,-1.7976931348623157e308,5 -1e200,3", {{1e308, -1.7976931348623157e308, 5}, {-1e200, 3, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const QString file = dir.filePath("n.kml");
    // The root declares no namespace, so these cases also show that coordinates in no namespace
    // are read.
    ASSERT_TRUE(writeBytes(file, QByteArray("<kml><coordinates>") + c.text + "</coordinates></kml>"));
    Shape shape;
    ASSERT_TRUE(shape.importKml(file));
    // An empty list means no spline at all, since fewer than two tuples survive.
    if (c.knots.isEmpty()) {
      EXPECT_TRUE(shape.isEmpty());
      continue;
    }
    ASSERT_EQ(shape.size(), 1);
    ASSERT_EQ(shape.at(0)->count(), c.knots.size());
    for (int i = 0; i < c.knots.size(); ++i) EXPECT_EQ(shape.at(0)->knots[i]->point, c.knots[i]) << i;
  }
}

// "coordinates" is taken by its local name in a KML namespace (the OGC one
// and Google's earlier 2.0, 2.1 and 2.2), whatever the prefix, and in no
// namespace; not in another namespace.
TEST(Kml, ImportPrefixedDocument) {
  QTemporaryDir dir;
  const QString file = dir.filePath("p.kml");
  // Six elements count: kml:coordinates, g:coordinates under a nested declaration of the OGC
  // namespace, the unprefixed element (no default namespace is declared), and the Google 2.0, 2.1
  // and 2.2 ones. The o: and Google 3.0 elements are left out. Pairs such as those under g and 2.1
  // come back with z 0.
  ASSERT_TRUE(writeBytes(file, R"(<?xml version="1.0" encoding="UTF-8"?>
<kml:kml xmlns:kml="http://www.opengis.net/kml/2.2" xmlns:o="urn:other"><kml:Document><kml:Placemark>
<kml:LineString><kml:coordinates>1,2,3 4,5,6</kml:coordinates></kml:LineString></kml:Placemark>
<o:coordinates>7,8,9 10,11,12</o:coordinates>
<kml:Folder xmlns:g="http://www.opengis.net/kml/2.2"><g:coordinates>13,14 15,16</g:coordinates></kml:Folder>
<coordinates>17,18,19 20,21,22</coordinates>
<g0:coordinates xmlns:g0="http://earth.google.com/kml/2.0">23,24,25 26,27,28</g0:coordinates>
<g1:coordinates xmlns:g1="http://earth.google.com/kml/2.1">29,30 31,32</g1:coordinates>
<g2:coordinates xmlns:g2="http://earth.google.com/kml/2.2">33,34,35 36,37,38</g2:coordinates>
<g3:coordinates xmlns:g3="http://earth.google.com/kml/3.0">39,40 41,42</g3:coordinates>
</kml:Document></kml:kml>)"));
  Shape shape;
  ASSERT_TRUE(shape.importKml(file));
  ASSERT_EQ(shape.size(), 6);
  EXPECT_EQ(shape.at(0)->knots[1]->point, Point3d(4, 5, 6));
  EXPECT_EQ(shape.at(1)->knots[1]->point, Point3d(15, 16, 0));
  EXPECT_EQ(shape.at(2)->knots[0]->point, Point3d(17, 18, 19));
  EXPECT_EQ(shape.at(3)->knots[1]->point, Point3d(26, 27, 28));
  EXPECT_EQ(shape.at(4)->knots[0]->point, Point3d(29, 30, 0));
  EXPECT_EQ(shape.at(5)->knots[1]->point, Point3d(36, 37, 38));
}

TEST(Kml, ImportFailuresAndDeepNesting) {
  QTemporaryDir dir;
  Shape shape;
  EXPECT_FALSE(shape.importKml(dir.filePath("missing.kml")));
  const QString bad = dir.filePath("bad.kml");
  ASSERT_TRUE(writeBytes(bad, "<kml><Document><coordinates>1,2,3 4,5,6</coordinates>"));
  // The unclosed document fails to parse, and the shape gains nothing from it.
  EXPECT_FALSE(shape.importKml(bad));
  EXPECT_TRUE(shape.isEmpty());
  // A pipe is no file to read: refused at once instead of waited on.
  const QString pipe = dir.filePath("pipe.kml");
  ASSERT_TRUE(makePipe(pipe));
  {
    const Deadline deadline(30);
    // Opening a pipe for reading would block until a writer appears; the import returns false
    // instead.
    EXPECT_FALSE(shape.importKml(pipe));
  }

  // The walk keeps no stack of its own per level; files nested deeper than
  // the DOM can take are refused before it builds its tree.
  auto nested = [](int depth) {
    QByteArray deep;
    for (int i = 0; i < depth; ++i) deep += "<a>";
    deep += "<coordinates>1,2,3 4,5,6</coordinates>";
    for (int i = 0; i < depth; ++i) deep += "</a>";
    return deep;
  };
  const QString deepFile = dir.filePath("deep.kml");
  // A thousand levels parse, and the coordinates element deep inside still gives one spline.
  ASSERT_TRUE(writeBytes(deepFile, nested(1000)));
  ASSERT_TRUE(shape.importKml(deepFile));
  EXPECT_EQ(shape.size(), 1);
  ASSERT_TRUE(writeBytes(deepFile, nested(200000)));
  // Two hundred thousand levels are refused, and the spline from the previous import stays the
  // only one.
  EXPECT_FALSE(shape.importKml(deepFile));
  EXPECT_EQ(shape.size(), 1);
}

TEST(Kml, ImportsWhatOgr2ogrWrites) {
  REQUIRE_TOOL("ogr2ogr");
  QTemporaryDir dir;
  const QString json = dir.filePath("in.geojson"), kml = dir.filePath("out.kml");
  ASSERT_TRUE(writeBytes(json, R"({"type":"FeatureCollection","features":[
{"type":"Feature","properties":{"name":"Taxi"},"geometry":{"type":"LineString","coordinates":[[-0.5,51.25,10],[-0.4,51.3,12.5],[-0.35,51.31,0]]}},
{"type":"Feature","properties":{"name":"Stand"},"geometry":{"type":"Polygon","coordinates":[[[10,20,1],[11,20,2],[11,21,3],[10,20,1]]]}}
]})"));
  Tool t;
  // ogr2ogr converts the GeoJSON line and polygon into a KML file that the import must read.
  ASSERT_TRUE(runTool("ogr2ogr", {"-f", "KML", kml, json}, t));
  ASSERT_EQ(t.code, 0);

  Shape shape;
  ASSERT_TRUE(shape.importKml(kml));
  ASSERT_EQ(shape.size(), 2);
  const QVector<Point3d> taxi = {{-0.5, 51.25, 10}, {-0.4, 51.3, 12.5}, {-0.35, 51.31, 0}};
  // The polygon's ring comes back as four knots, its first point repeated at the end, just as a
  // closed spline does in the round trip.
  const QVector<Point3d> stand = {{10, 20, 1}, {11, 20, 2}, {11, 21, 3}, {10, 20, 1}};
  for (int s = 0; s < 2; ++s) {
    const QVector<Point3d>& expected = s == 0 ? taxi : stand;
    ASSERT_EQ(shape.at(s)->count(), expected.size());
    // A tolerance of 1e-12 leaves room for the digits ogr2ogr chooses to write.
    for (int i = 0; i < expected.size(); ++i)
      EXPECT_TRUE(shape.at(s)->knots[i]->point.isEqual(expected[i], 1e-12)) << s << " " << i;
  }
}

// ogr2ogr writes 2D geometries as longitude,latitude pairs: every line comes
// in, held knot by knot against what ogrinfo reads from the same file.
TEST(Kml, Imports2DAnd3DLinesOfOgr2ogr) {
  REQUIRE_TOOL("ogr2ogr");
  REQUIRE_TOOL("ogrinfo");
  QTemporaryDir dir;
  const QString json = dir.filePath("lines.geojson"), kml = dir.filePath("lines.kml");
  ASSERT_TRUE(writeBytes(json, R"({"type":"FeatureCollection","features":[
{"type":"Feature","properties":{"name":"a"},"geometry":{"type":"LineString","coordinates":[[-0.5,51.25],[-0.4,51.3]]}},
{"type":"Feature","properties":{"name":"b"},"geometry":{"type":"LineString","coordinates":[[37.9501234567,55.41],[37.96,55.4087654321],[37.97,55.40001]]}},
{"type":"Feature","properties":{"name":"c"},"geometry":{"type":"LineString","coordinates":[[10,20,5],[11,21,6.5]]}},
{"type":"Feature","properties":{"name":"d"},"geometry":{"type":"LineString","coordinates":[[-179.5,-89.25],[179.75,89.5]]}},
{"type":"Feature","properties":{"name":"e"},"geometry":{"type":"LineString","coordinates":[[1e-5,2e-7],[0.00001,-3.5e-6]]}}
]})"));
  Tool t;
  ASSERT_TRUE(runTool("ogr2ogr", {"-f", "KML", kml, json}, t));
  ASSERT_EQ(t.code, 0);
  Tool info;
  ASSERT_TRUE(runTool("ogrinfo", {"-ro", "-al", kml}, info));
  // ogrinfo's reading of the same file is the reference, so the import must agree with GDAL on
  // every knot, pairs getting z 0 on both sides, whatever number of digits ogr2ogr writes.
  const QVector<Feature> features = parseOgrinfo(QString::fromUtf8(info.out));
  ASSERT_EQ(features.size(), 5);

  Shape shape;
  ASSERT_TRUE(shape.importKml(kml));
  ASSERT_EQ(shape.size(), 5);
  for (int s = 0; s < 5; ++s) {
    const QVector<Point3d>& want = features[s].points;
    ASSERT_EQ(shape.at(s)->count(), want.size()) << s;
    for (int i = 0; i < want.size(); ++i)
      EXPECT_TRUE(shape.at(s)->knots[i]->point.isEqual(want[i], 1e-12)) << s << " " << i;
  }
}

TEST(Kml, ExportImportRoundTrip) {
  QTemporaryDir dir;
  const QString file = dir.filePath("rt.kml");
  std::unique_ptr<Shape> shape(makeAirport());
  ASSERT_TRUE(shape->exportKml(file));
  Shape back;
  ASSERT_TRUE(back.importKml(file));
  // Of makeAirport's six splines, Cleared is not exported, so five come back.
  ASSERT_EQ(back.size(), 5);
  EXPECT_EQ(back.at(0)->count(), 4) << "a closed ring comes back open, its first point repeated";
  // Compared within 1e-8 because the file keeps only eight decimals of -0.123456789.
  EXPECT_TRUE(back.at(1)->knots[0]->point.isEqual(Point3d(-0.123456789, 51.1, 10), 1e-8));
}

// A point holding a NaN or an infinity fails the export, the earlier file as
// it was; one of a spline the export leaves out does not count.  A point far
// out but finite goes through the file and comes back as it was.
TEST(Kml, NonFinitePointsFailTheExportAndFarOnesRoundTrip) {
  QTemporaryDir dir;
  const QString file = dir.filePath("a.kml");
  const double nan = std::nan(""), inf = HUGE_VAL;
  for (const Point3d& bad : {Point3d(nan, 51, 0), Point3d(0, -inf, 0), Point3d(0, 51, inf)}) {
    // The sum of the coordinates is NaN or infinite and labels the failing case.
    SCOPED_TRACE(bad.x + bad.y + bad.z);
    ASSERT_TRUE(writeBytes(file, "old"));
    std::unique_ptr<Shape> shape(makeAirport());
    // at(2) is Object, which the export includes, so its bad knot is written unless the spline is
    // left out.
    shape->at(2)->knots[1]->point = bad;
    EXPECT_FALSE(shape->exportKml(file));
    // toKml gives nothing for the same shape, and the file keeps "old": a failed export replaces
    // nothing.
    EXPECT_TRUE(shape->toKml().isEmpty());
    EXPECT_EQ(readBytes(file), QByteArray("old"));
    // With flag 4 set, the spline holding the bad point is left out and the export succeeds.
    shape->at(2)->flags.set(4);
    EXPECT_TRUE(shape->exportKml(file));
  }

  Shape far;
  // Values near the ends of the double range, but finite; 1e-300 lies below the eight decimals
  // written.
  far.addSpline(makeSpline("Far", false, false, 0, {{1e308, -2, 0}, {-1.7976931348623157e308, 1e-300, 1e200}}));
  ASSERT_TRUE(far.exportKml(file));
  Shape back;
  ASSERT_TRUE(back.importKml(file));
  ASSERT_EQ(back.size(), 1);
  ASSERT_EQ(back.at(0)->count(), 2);
  // Written in fixed notation, 1e308 reads back as the very same double, so equality is exact.
  EXPECT_EQ(back.at(0)->knots[0]->point, Point3d(1e308, -2, 0));
  // Eight decimals: 1e-300 is written as 0.
  EXPECT_EQ(back.at(0)->knots[1]->point, Point3d(-1.7976931348623157e308, 0, 1e200));
}
