// Shape::load's two roads: the streaming road gives exactly the shape of the
// DOM road (every field, every bit of every number, the id registry) on the
// fuzz corpus and on a table of documents, keeps the same limits, and takes
// on the documents the toolkit writes.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cmath>
#include <memory>

#include "spline/Shape.h"
#include "spline/ShapeXmlLoad.h"
#include "spline/Spline.h"
#include "spline/SplineXml.h"
#include "ShapeDump.h"

namespace {

using wq::xml::LoadRoad;
using wq::xml::StreamResult;

struct Loaded {
  bool ok;
  QString dump;
};

// One load into a shape that already holds a spline with a stored id (the
// reader merges), from an empty id registry; the registry is restored after.
Loaded loadBy(const QByteArray& bytes, LoadRoad road) {
  const QMap<int, Spline*> saved = Spline::idRegistry;
  Spline::idRegistry.clear();
  Loaded r;
  {
    Shape shape;
    shape.name = QStringLiteral("Before");
    auto* s = new Spline(QStringLiteral("Kept"));
    s->appendPoint(Point3d(0, 0, 0));
    s->appendPoint(Point3d(5, 0, 0));
    s->registerId(7);
    shape.addSpline(s);
    r.ok = wq::xml::loadShapeDocument(shape, bytes, road);
    r.dump = shapedump::dump(shape);
  }
  Spline::idRegistry = saved;
  return r;
}

// The streaming road over a device that hands the document out a few bytes
// at a time.
Loaded trickle(const QByteArray& bytes) {
  const QMap<int, Spline*> saved = Spline::idRegistry;
  Spline::idRegistry.clear();
  Loaded r;
  {
    Shape shape;
    shape.name = QStringLiteral("Before");
    auto* s = new Spline(QStringLiteral("Kept"));
    s->appendPoint(Point3d(0, 0, 0));
    s->appendPoint(Point3d(5, 0, 0));
    s->registerId(7);
    shape.addSpline(s);
    shapedump::TrickleDevice device(bytes);
    const StreamResult result = wq::xml::streamShapeDocument(shape, device);
    r.ok = result == StreamResult::Loaded;
    r.dump = result == StreamResult::Declined ? QString() : shapedump::dump(shape);
  }
  Spline::idRegistry = saved;
  return r;
}

// Both roads on one document: the same result; true when the streaming road
// took it on (loaded it, or found it well-formed without a shape).
bool expectSameShape(const QByteArray& bytes, const std::string& what) {
  const Loaded dom = loadBy(bytes, LoadRoad::Dom);
  const Loaded any = loadBy(bytes, LoadRoad::Any);
  EXPECT_EQ(any.ok, dom.ok) << what;
  EXPECT_EQ(any.dump.toStdString(), dom.dump.toStdString()) << what;
  const QMap<int, Spline*> saved = Spline::idRegistry;
  Shape probe;
  const bool streamed = wq::xml::streamShapeDocument(probe, bytes) != StreamResult::Declined;
  for (Spline* s : probe) s->releaseId();
  Spline::idRegistry = saved;
  // Read in pieces, the document is taken on or declined alike.
  const Loaded pieces = trickle(bytes);
  EXPECT_EQ(!pieces.dump.isEmpty(), streamed) << what;
  if (streamed) {
    EXPECT_EQ(pieces.ok, dom.ok) << what;
    EXPECT_EQ(pieces.dump.toStdString(), dom.dump.toStdString()) << what;
  }
  return streamed;
}

QByteArray knot(const char* type, const char* x, const char* y) {
  return QByteArray("<Knot type=\"") + type + "\" speed=\"1.5\" flags=\"16\"><Point x=\"" + x + "\" y=\"" + y +
         "\" z=\"3\"/><inVec x=\"-1\" y=\"0.5\" z=\"0\"/><outVec x=\"4\" y=\"1\" z=\"0\"/></Knot>";
}

QByteArray shapeWith(const QByteArray& splineAttributes, const QByteArray& inside) {
  return "<!DOCTYPE VESK>\n<Shape Name=\"S\" flags=\"3\" z_view=\"2\">\n<Spline " + splineAttributes + ">" + inside +
         knot("1", "10", "0") + knot("2", "20", "5") + "</Spline>\n</Shape>\n";
}

TEST(ShapeLoad, RoadsAgreeOnTheFuzzCorpus) {
  const QDir corpus(QDir::cleanPath(QStringLiteral(WQ_TEST_DATA_DIR "/../../fuzz/corpus/shape_xml_fuzz")));
  const QStringList files = corpus.entryList(QDir::Files);
  ASSERT_GE(files.size(), 20);
  int streamed = 0;
  for (const QString& name : files) {
    QFile f(corpus.filePath(name));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << name.toStdString();
    if (expectSameShape(f.readAll(), name.toStdString())) ++streamed;
  }
  // The corpus holds both kinds: documents the streaming road reads and
  // documents it leaves to the DOM.
  EXPECT_GT(streamed, 5);
  EXPECT_LT(streamed, files.size());
}

// Attribute texts that the streaming road reads on its own and texts it
// passes to Qt's number readers: every one reads as on the DOM road.
TEST(ShapeLoad, RoadsAgreeOnEveryAttributeText) {
  const char* numbers[] = {"1.5", "-0", "0", "007.25", "1e5", "1E+05", "2.5e-07", "1e99", "1e-99", "123456789012345678901",
                           "12345678901234567890", "0.1000000000000000055511151231257827", "1e150", "-1e150",
                           "1.0000000000000002e150", "1e151", "1e999", "1e-999", "nan", "-inf", "inf", " 1", "1 ",
                           "+1", "1.", ".5", "0x10", "1,5", "", "abc", "1e", "--1", "&#49;.5", "1&#x2e;5", "&#x661;",
                           // Exponents of many digits: read without overflowing on the way.
                           "1e3086008585", "1e-3086008585", "1e007", "1e0000000000000000000001",
                           "2.5e99999999999999999999"};
  const char* integers[] = {"0", "1", "-1", "2", "3", "999999999", "1000000000", "2147483647", "2147483648",
                            "-2147483649", "4294967295", "4294967296", " 2", "2 ", "+2", "-0", "0x1", "1.0", "",
                            "&#50;", "256", "-5", "99999999999999999999"};
  for (const char* n : numbers) {
    const QByteArray v(n);
    expectSameShape(shapeWith("thickness=\"" + v + "\" z_view=\"" + v + "\"",
                              "<Transform><Row3 x=\"" + v + "\" y=\"1\" z=\"2\"/></Transform>" +
                                  knot("1", n, "2") + knot("2", "7", n)),
                    std::string("number ") + n);
  }
  for (const char* n : integers) {
    const QByteArray v(n);
    expectSameShape(shapeWith("Closed=\"" + v + "\" filled=\"" + v + "\" line_alpha=\"" + v + "\" flags=\"" + v +
                                  "\" id=\"" + v + "\"",
                              knot(n, "3", "4")),
                    std::string("integer ") + n);
  }
  const char* texts[] = {"plain", "caf\xC3\xA9", "&amp;&lt;&gt;&quot;&apos;", "a&#x9;b&#10;c", "\xF0\x9F\x98\x80",
                         "&#xFFFD;", "  ", "#ff0000", "#FFF", "red", "#12345"};
  for (const char* t : texts) {
    const QByteArray v(t);
    expectSameShape(shapeWith("Name=\"" + v + "\" line_color=\"" + v + "\" fill_color=\"" + v + "\"", ""),
                    std::string("text ") + t);
  }
}

// Documents around the shape element, well-formed or not, plain or not.
TEST(ShapeLoad, RoadsAgreeOnDocumentForms) {
  const QByteArray k = knot("1", "10", "0") + knot("0", "20", "5");
  const QByteArray spline = "<Spline Name=\"A\" id=\"3\">" + k + "</Spline>";
  const struct {
    const char* what;
    QByteArray text;
    bool streamed;  // the streaming road takes it on
  } cases[] = {
      {"plain", "<!DOCTYPE VESK>\n<Shape>" + spline + "</Shape>\n", true},
      {"declaration", "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<Shape>" + spline + "</Shape>", true},
      {"declaration without encoding", "<?xml version='1.0'?><Shape>" + spline + "</Shape>", true},
      {"other encoding", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><Shape Name=\"\xE9\">" + spline + "</Shape>",
       false},
      {"byte order mark", "\xEF\xBB\xBF<Shape>" + spline + "</Shape>", false},
      {"comments", "<!-- a -->\n<Shape><!-- b -->" + spline + "<!--c--></Shape><!-- d -->", true},
      {"nested", "<Airport><Runway><Shape Name=\"First\">" + spline +
                     "<Shape Name=\"Inner\">" + spline + "</Shape></Shape></Runway><Shape Name=\"Second\">" + spline +
                     "</Shape></Airport>",
       true},
      {"spline outside", spline + "", true},
      {"spline beside", "<Root>" + spline + "<Shape/></Root>", true},
      {"no shape", "<Shapes><Spline/></Shapes>", true},
      {"empty shape", "<Shape/>", true},
      {"transforms", "<Shape><Transform><Row0 x=\"0\" y=\"1\" z=\"0\"/><Row3 x=\"5\"/><Row9 x=\"1\" y=\"1\" z=\"1\"/>"
                     "<Row1 x=\"1\" y=\"0\" z=\"0\"><Row2 x=\"1\" y=\"1\" z=\"1\"/></Row1></Transform>"
                     "<Transform><Row3 x=\"5\" y=\"6\" z=\"7\"/></Transform>" +
                         spline + "</Shape>",
       true},
      {"knot children", "<Shape><Spline><Knot type=\"1\"><Other/><Point x=\"1\" y=\"2\" z=\"3\"/>"
                        "<Point x=\"9\" y=\"9\" z=\"9\"/><Deep><inVec x=\"5\" y=\"5\" z=\"0\"/></Deep></Knot>" +
                            k + "<Other><Knot type=\"0\"><Point x=\"50\" y=\"0\" z=\"0\"/></Knot></Other></Spline></Shape>",
       true},
      {"processing instructions", "<Shape><?Spline?><Spline><?Knot?>" + k + "<Transform><?Row0?></Transform></Spline></Shape>",
       false},
      {"cdata", "<Shape><![CDATA[<Spline>]]>" + spline + "</Shape>", false},
      {"entities", "<!DOCTYPE Shape [<!ENTITY k \"<Knot type='0'><Point x='1' y='1' z='0'/></Knot>\">"
                   "<!ENTITY Spline \"x\">]><Shape><Spline>&k;" + k + "</Spline>&Spline;</Shape>",
       false},
      {"external document type", "<!DOCTYPE Shape SYSTEM \"shape.dtd\"><Shape>" + spline + "</Shape>", false},
      {"namespaced names", "<a:Shape xmlns:a=\"u\"><a:Spline>" + k + "</a:Spline></a:Shape>", false},
      {"tab in a value", "<Shape Name=\"a\tb\">" + spline + "</Shape>", false},
      {"duplicate attribute", "<Shape Name=\"a\" Name=\"b\">" + spline + "</Shape>", false},
      {"character references in text", "<Shape>&#x20;&amp;&#937;\xE2\x82\xAC" + spline + "</Shape>", true},
      {"reference beyond the plane in text", "<Shape>&#x10348;" + spline + "</Shape>", false},
      {"reference beyond the plane", "<Shape Name=\"&#x1F600;\">" + spline + "</Shape>", false},
      {"unknown entity", "<Shape>&nbsp;" + spline + "</Shape>", false},
      {"control character", "<Shape>\x01" + spline + "</Shape>", false},
      {"bad UTF-8", "<Shape Name=\"\xC3(\">" + spline + "</Shape>", false},
      {"truncated", "<!DOCTYPE VESK>\n<Shape Name=\"T\"><Spline><Knot type=\"0\"><Point x=\"1\"", false},
      {"mismatched", "<Shape>" + spline + "</Shap>", false},
      {"text after the root", "<Shape>" + spline + "</Shape>x", false},
      {"two roots", "<Shape/><Shape/>", false},
      {"cdata end in text", "<Shape>]]>" + spline + "</Shape>", false},
      {"double hyphen in a comment", "<Shape><!-- a -- b -->" + spline + "</Shape>", false},
      {"empty", "", false},
      {"blank", " \n", false},
      {"single quotes and blanks", "<Shape Name = 'q' ><Spline\n id='4'\t>" + k + "</Spline ></Shape >", true},
      {"merging ids", "<Shape><Spline id=\"7\">" + k + "</Spline><Spline id=\"5\"><Knot/></Spline><Spline id=\"5\">" + k +
                          "</Spline><Spline id=\"-3\">" + k + "</Spline><Spline id=\"5\">" + k + "</Spline></Shape>",
       true},
  };
  for (const auto& c : cases) EXPECT_EQ(expectSameShape(c.text, c.what), c.streamed) << "streamed: " << c.what;
}

// Files nested deeper than the DOM can take are refused on both roads, the
// shape untouched; depth up to the limit loads.
TEST(ShapeLoad, NestingLimitHoldsOnBothRoads) {
  for (int depth : {wq::xml::kMaxXmlDepth - 1, wq::xml::kMaxXmlDepth, wq::xml::kMaxXmlDepth + 1, 200000}) {
    QByteArray text = "<Shape Name=\"Deep\"><Spline>" + knot("0", "0", "0") + knot("0", "5", "0");
    for (int i = 2; i < depth; ++i) text += "<a>";
    for (int i = 2; i < depth; ++i) text += "</a>";
    text += "</Spline></Shape>";
    expectSameShape(text, "depth " + std::to_string(depth));
    Shape shape;
    EXPECT_EQ(wq::xml::loadShapeDocument(shape, text), depth <= wq::xml::kMaxXmlDepth) << depth;
  }
}

// What the toolkit writes goes the streaming road and reads back as the DOM
// reads it, also after a second save.
TEST(ShapeLoad, SavedShapesGoTheStreamingRoad) {
  QTemporaryDir dir;
  Shape shape;
  shape.name = QString::fromUtf8("Vorfeld \xE2\x80\x94 <Nord> & \"S\xC3\xBC" "d\"");
  shape.m_transform = Transform(Point3d(0, 1, 0), Point3d(-1, 0, 0), Point3d(0, 0, 1), Point3d(100.25, -7, 3));
  for (int i = 0; i < 20; ++i) {
    auto* s = new Spline(QStringLiteral("S%1").arg(i), i % 3 == 0, 0.5 * i, QColor(i, 2 * i, 3 * i, 100 + i), i % 2 == 0,
                         QColor(255 - i, 0, i));
    s->flags.assign((i * 17) & ~4);  // flag 4: a cleared spline, not written
    s->zView = i / 7.0;
    s->m_transform.translate(Point3d(i / 3.0, -i / 7.0, 0));
    for (int j = 0; j < 30; ++j) {
      const double x = i * 1000.123456789 + j * 3.14159265358979, y = std::sin(j * 0.1) * 500.5 / 3.0;
      auto* k = new Knot(Point3d(x, y, 0), Point3d(x - 1.1, y - 0.5, 0), Point3d(x + 1.3, y + 0.7, 0), j % 4);
      k->speed = j / 9.0;
      k->flags.assign((j * 5) & ~4);
      s->insertKnot(k);
    }
    s->updateLength();
    s->id();
    shape.addSpline(s);
  }
  const QString file = dir.filePath(QStringLiteral("saved.xml"));
  ASSERT_TRUE(shape.save(file));
  QFile f(file);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QByteArray bytes = f.readAll();
  EXPECT_TRUE(expectSameShape(bytes, "saved"));

  Shape loaded;
  ASSERT_TRUE(loaded.load(file));
  ASSERT_EQ(loaded.size(), 20);
  const QString again = dir.filePath(QStringLiteral("again.xml"));
  ASSERT_TRUE(loaded.save(again));
  QFile g(again);
  ASSERT_TRUE(g.open(QIODevice::ReadOnly));
  EXPECT_TRUE(expectSameShape(g.readAll(), "saved again"));
}

}  // namespace
