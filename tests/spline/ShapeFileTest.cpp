// Shapefile export checked with GDAL's ogrinfo and shapelib's shpdump/dbfdump;
// import of fixtures that ogr2ogr makes from small WKT sources.
#include "spline/Knot.h"
#include "spline/Shape.h"
#include "spline/Spline.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <vector>

#include "tests/common/Deadline.h"
#include "tests/common/Files.h"

namespace {

using wqtest::Deadline;
using wqtest::FileSizeLimit;
using wqtest::makePipe;
using wqtest::readBytes;
using wqtest::writeBytes;

bool haveTools()
{
    for (const char* tool : {"ogr2ogr", "ogrinfo", "shpdump", "dbfdump", "shpcreate", "shpadd"})
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
            return false;
    return true;
}

#define REQUIRE_TOOLS()                                                 \
    do {                                                                \
        if (!haveTools())                                               \
            GTEST_SKIP() << "ogr2ogr/ogrinfo/shpdump/dbfdump/shpcreate/shpadd not installed"; \
    } while (0)

QString run(const QString& program, const QStringList& args)
{
    QProcess p;
    p.start(program, args);
    EXPECT_TRUE(p.waitForFinished(60000)) << program.toStdString();
    EXPECT_EQ(p.exitCode(), 0) << program.toStdString() << " " << args.join(' ').toStdString() << "\n"
                               << p.readAllStandardError().toStdString();
    return QString::fromUtf8(p.readAllStandardOutput());
}

// What shpdump reports of a geometry file.
struct DumpedShape {
    QString type;
    int vertices = 0;
    int parts = 0;
    std::vector<Point3d> points;
};
struct Dump {
    QString fileType;
    int count = -1;
    std::vector<DumpedShape> shapes;
};

Dump shpdump(const QString& file)
{
    Dump d;
    const QString out = run(QStringLiteral("shpdump"), {file});
    const QRegularExpression header(QStringLiteral("^Shapefile Type: (\\w+)\\s+# of Shapes: (\\d+)"));
    const QRegularExpression shape(QStringLiteral("^Shape:(\\d+) \\((\\w+)\\)\\s+nVertices=(\\d+), nParts=(\\d+)"));
    const QRegularExpression vertex(QStringLiteral("^\\s+\\+?\\s*\\(([-0-9.e+]+),([-0-9.e+]+), ([-0-9.e+]+)"));
    for (const QString& line : out.split('\n')) {
        QRegularExpressionMatch m;
        if ((m = header.match(line)).hasMatch()) {
            d.fileType = m.captured(1);
            d.count = m.captured(2).toInt();
        } else if ((m = shape.match(line)).hasMatch()) {
            DumpedShape s;
            s.type = m.captured(2);
            s.vertices = m.captured(3).toInt();
            s.parts = m.captured(4).toInt();
            d.shapes.push_back(s);
        } else if ((m = vertex.match(line)).hasMatch() && !d.shapes.empty() && !line.contains("Bounds")) {
            d.shapes.back().points.emplace_back(m.captured(1).toDouble(), m.captured(2).toDouble(),
                                                m.captured(3).toDouble());
        }
    }
    return d;
}

// Fields reported by dbfdump -h: "Field i: Type=..., Title=`name', Width=w, Decimals=d".
QStringList dbfFields(const QString& file)
{
    QStringList fields;
    const QString out = run(QStringLiteral("dbfdump"), {QStringLiteral("-h"), file});
    for (const QString& line : out.split('\n'))
        if (line.startsWith(QLatin1String("Field ")))
            fields << line.section(':', 1).trimmed();
    return fields;
}

// ogrinfo's layer summary: geometry type, feature count, attribute fields and
// the WKT of every feature.
struct OgrLayer {
    QString geometry;
    int features = -1;
    QStringList fields;
    QStringList wkt;
};

OgrLayer ogrinfo(const QString& file)
{
    OgrLayer l;
    const QString out = run(QStringLiteral("ogrinfo"), {QStringLiteral("-ro"), QStringLiteral("-al"), file});
    const QRegularExpression field(QStringLiteral("^(\\w+): (Real|Integer|String|Integer64|Date) \\("));
    const QRegularExpression geom(QStringLiteral("^  ((MULTI)?(POINT|LINESTRING|POLYGON)[^(]*\\(.*)$"));
    bool inFeatures = false;
    for (const QString& line : out.split('\n')) {
        QRegularExpressionMatch m;
        if (line.startsWith(QLatin1String("Geometry: ")))
            l.geometry = line.mid(10).trimmed();
        else if (line.startsWith(QLatin1String("Feature Count: ")))
            l.features = line.mid(15).toInt();
        else if (line.startsWith(QLatin1String("OGRFeature(")))
            inFeatures = true;
        else if (!inFeatures && (m = field.match(line)).hasMatch())
            l.fields << m.captured(1) + ":" + m.captured(2);
        else if (inFeatures && (m = geom.match(line)).hasMatch())
            l.wkt << m.captured(1);
    }
    return l;
}

// The coordinates of a WKT text, in order.
std::vector<Point3d> wktPoints(const QString& wkt, bool withZ)
{
    std::vector<Point3d> pts;
    QString body = wkt.mid(wkt.indexOf('('));
    body.remove('(').remove(')');
    for (const QString& t : body.split(',')) {
        const QStringList n = t.trimmed().split(' ');
        pts.emplace_back(n.value(0).toDouble(), n.value(1).toDouble(), withZ ? n.value(2).toDouble() : 0.0);
    }
    return pts;
}

// The innermost bracketed lists of a WKT text, in order: the rings of a
// polygon, the lines of a multi-line, the points of a multipoint.
std::vector<std::vector<Point3d>> wktParts(const QString& wkt)
{
    std::vector<std::vector<Point3d>> parts;
    int open = -1;
    for (int i = 0; i < wkt.size(); ++i) {
        if (wkt[i] == '(') {
            open = i;
        } else if (wkt[i] == ')' && open >= 0) {
            std::vector<Point3d> part;
            for (const QString& t : wkt.mid(open + 1, i - open - 1).split(',')) {
                const QStringList n = t.trimmed().split(' ');
                part.emplace_back(n.value(0).toDouble(), n.value(1).toDouble(), n.value(2).toDouble());
            }
            parts.push_back(part);
            open = -1;
        }
    }
    return parts;
}

Spline* makeSpline(const std::vector<Point3d>& pts, bool closed, bool filled)
{
    Spline* s = new Spline();
    for (const Point3d& p : pts)
        s->appendPoint(p, 0);
    s->closed = closed;
    s->filled = filled;
    return s;
}

void expectKnots(const Spline& s, const std::vector<Point3d>& pts)
{
    ASSERT_EQ(s.count(), static_cast<int>(pts.size()));
    for (int i = 0; i < s.count(); ++i) {
        EXPECT_DOUBLE_EQ(s.knots[i]->point.x, pts[i].x) << "knot " << i;
        EXPECT_DOUBLE_EQ(s.knots[i]->point.y, pts[i].y) << "knot " << i;
        EXPECT_DOUBLE_EQ(s.knots[i]->point.z, pts[i].z) << "knot " << i;
        EXPECT_EQ(s.knots[i]->type, KnotType::Corner);
    }
}

void expectPoints(const std::vector<Point3d>& got, const std::vector<Point3d>& want, const char* what)
{
    ASSERT_EQ(got.size(), want.size()) << what;
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_DOUBLE_EQ(got[i].x, want[i].x) << what << " point " << i;
        EXPECT_DOUBLE_EQ(got[i].y, want[i].y) << what << " point " << i;
        EXPECT_DOUBLE_EQ(got[i].z, want[i].z) << what << " point " << i;
    }
}

// With its first point repeated at the end.
std::vector<Point3d> ring(std::vector<Point3d> pts)
{
    pts.push_back(pts.front());
    return pts;
}

std::vector<Point3d> flat(std::vector<Point3d> pts)
{
    for (Point3d& p : pts)
        p.z = 0.0;
    return pts;
}

// ---- export ---------------------------------------------------------------------

class ShapefileExport : public ::testing::TestWithParam<bool> {};

TEST_P(ShapefileExport, LinesAndPolygonsCheckedWithGdalAndShapelib)
{
    REQUIRE_TOOLS();
    const bool withZ = GetParam();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());

    const std::vector<Point3d> open = {{1.25, 2.5, 3}, {4, 5, 6}, {7.5, 8.25, 9}};
    const std::vector<Point3d> square = {{0, 0, 1.5}, {0, 10, 1.5}, {10, 10, 2.5}, {10, 0, 1.5}};
    const std::vector<Point3d> triangle = {{20, 20, 0}, {30, 20, 0.5}, {25, 28, 1}};
    const std::vector<Point3d> second = {{-1, -2, 0}, {-3, -4.5, 7}};

    Shape shape;
    shape.append(makeSpline(open, false, false));
    shape.append(makeSpline(square, true, true));
    shape.append(makeSpline(triangle, true, false));  // closed, not filled: a line
    shape.append(makeSpline(second, false, true));    // filled but open: a line
    // Transforms are not applied: knots are written as stored.
    shape.at(0)->m_transform.Row3 = Point3d(100, 100, 100);
    shape.m_transform.Row3 = Point3d(-50, 0, 0);
    shape.at(2)->flags.set(32);  // hidden splines are written too

    // The base name ends at the first dot.
    ASSERT_TRUE(shape.exportShapefiles(dir.filePath(QStringLiteral("a.b.shp")), withZ));
    for (const char* f : {"a_p.shp", "a_p.shx", "a_p.dbf", "a_l.shp", "a_l.shx", "a_l.dbf"})
        EXPECT_TRUE(QFileInfo::exists(dir.filePath(QString::fromLatin1(f)))) << f;
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("a.b_l.shp"))));

    const std::vector<std::vector<Point3d>> lines = {open, ring(triangle), second};
    const QString l = dir.filePath(QStringLiteral("a_l.shp"));
    const QString p = dir.filePath(QStringLiteral("a_p.shp"));

    const Dump ld = shpdump(l);
    EXPECT_EQ(ld.fileType, withZ ? "ArcZ" : "Arc");
    ASSERT_EQ(ld.count, 3);
    ASSERT_EQ(ld.shapes.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(ld.shapes[i].type, withZ ? "ArcZ" : "Arc");
        EXPECT_EQ(ld.shapes[i].parts, 1);
        EXPECT_EQ(ld.shapes[i].vertices, static_cast<int>(lines[i].size()));
        expectPoints(ld.shapes[i].points, withZ ? lines[i] : flat(lines[i]), "shpdump line");
    }
    const Dump pd = shpdump(p);
    EXPECT_EQ(pd.fileType, withZ ? "PolygonZ" : "Polygon");
    ASSERT_EQ(pd.count, 1);
    ASSERT_EQ(pd.shapes.size(), 1u);
    EXPECT_EQ(pd.shapes[0].parts, 1);
    EXPECT_EQ(pd.shapes[0].vertices, 5);
    expectPoints(pd.shapes[0].points, withZ ? ring(square) : flat(ring(square)), "shpdump polygon");

    const OgrLayer lo = ogrinfo(l);
    EXPECT_EQ(lo.geometry, withZ ? "3D Line String" : "Line String");
    EXPECT_EQ(lo.features, 3);
    EXPECT_EQ(lo.fields.join(QLatin1Char(',')).toStdString(), "Z:Real");
    ASSERT_EQ(lo.wkt.size(), 3);
    for (int i = 0; i < 3; ++i)
        expectPoints(wktPoints(lo.wkt[i], withZ), withZ ? lines[i] : flat(lines[i]), "ogrinfo line");
    const OgrLayer po = ogrinfo(p);
    EXPECT_EQ(po.geometry, withZ ? "3D Polygon" : "Polygon");
    EXPECT_EQ(po.features, 1);
    EXPECT_EQ(po.fields.join(QLatin1Char(',')).toStdString(), "Z:Real");
    ASSERT_EQ(po.wkt.size(), 1);
    expectPoints(wktPoints(po.wkt[0], withZ), withZ ? ring(square) : flat(ring(square)), "ogrinfo polygon");

    // One field "Z" per table however many records it holds, each 0.0.
    for (const QString& table : {dir.filePath(QStringLiteral("a_l.dbf")), dir.filePath(QStringLiteral("a_p.dbf"))}) {
        const QStringList fields = dbfFields(table);
        ASSERT_EQ(fields.size(), 1) << table.toStdString();
        EXPECT_TRUE(fields[0].contains(QLatin1String("Title=`Z'"))) << fields[0].toStdString();
        EXPECT_TRUE(fields[0].contains(QLatin1String("Width=7, Decimals=3"))) << fields[0].toStdString();
        const QString records = run(QStringLiteral("dbfdump"), {table});
        const QStringList rows = records.split('\n', Qt::SkipEmptyParts).mid(1);
        EXPECT_EQ(rows.size(), table.endsWith(QLatin1String("_l.dbf")) ? 3 : 1);
        for (const QString& row : rows)
            EXPECT_EQ(row.trimmed().toDouble(), 0.0) << row.toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(WithAndWithoutZ, ShapefileExport, ::testing::Bool());

TEST(ShapefileExportFailure, UncreatableFilesGiveFalse)
{
    QTemporaryDir dir;
    Shape shape;
    shape.append(makeSpline({{0, 0, 0}, {1, 1, 0}}, false, false));
    EXPECT_FALSE(shape.exportShapefiles(dir.filePath(QStringLiteral("missing/dir/a.shp")), true));
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("missing"))));
}

// An export that cannot write every file of the set gives false and leaves
// the files that were there as they were, with no temporary left behind.
TEST(ShapefileExportFailure, FailedExportKeepsTheOldFiles)
{
    const char* const names[] = {"a_p.shp", "a_p.shx", "a_p.dbf", "a_l.shp", "a_l.shx", "a_l.dbf"};
    Shape many;
    for (int i = 0; i < 50000; ++i)
        many.append(makeSpline({{double(i), 0, 0}, {double(i), 1, 0}}, i % 2 == 0, true));

    // Each case puts something other than a regular file at one place of
    // the set (special), or limits the file size, or names no file.
    struct Case {
        const char* what;
        const char* path;
        const char* special;
        std::function<void(const QString&)> make;
        bool sizeLimit;
    };
    const Case cases[] = {
        {"a folder where a table goes", "a.shp", "a_l.dbf", [](const QString& p) { QDir().mkdir(p); }, false},
        {"a pipe where an index goes", "a.shp", "a_l.shx",
         [](const QString& p) { ASSERT_TRUE(makePipe(p)); }, false},
        {"a link where a geometry file goes", "a.shp", "a_p.shp",
         [](const QString& p) { QFile::link(p + QStringLiteral(".elsewhere"), p); }, false},
        {"a write-protected index", "a.shp", "a_l.shx",
         [](const QString& p) {
             QFile f(p);
             f.open(QIODevice::WriteOnly);
             f.write("old a_l.shx");
             f.setPermissions(QFile::ReadOwner | QFile::ReadGroup);
         },
         false},
        {"a size limit", "a.shp", nullptr, nullptr, true},
        {"a folder name", "a/", nullptr, nullptr, false},
        {"no name", "", nullptr, nullptr, false},
    };
    for (const Case& c : cases) {
        QTemporaryDir tmp;
        ASSERT_TRUE(tmp.isValid());
        const QDir dir(tmp.path());
        ASSERT_TRUE(dir.mkdir(QStringLiteral("a")));
        for (const char* name : names)
            ASSERT_TRUE(writeBytes(dir.filePath(QString::fromLatin1(name)), QByteArray("old ") + name));
        if (c.special) {
            const QString p = dir.filePath(QString::fromLatin1(c.special));
            ASSERT_TRUE(QFile::remove(p));
            c.make(p);
        }
        const QStringList before = dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);

        bool ok;
        const QString target = *c.path ? dir.filePath(QString::fromLatin1(c.path)) : QString();
        const Deadline deadline(60);  // a writer that opened the pipe would wait for a reader
        if (c.sizeLimit) {
            const FileSizeLimit limit(100000);
            ok = many.exportShapefiles(target, true);
        } else {
            ok = many.exportShapefiles(target, true);
        }
        EXPECT_FALSE(ok) << c.what;
        EXPECT_EQ(dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot), before) << c.what;
        for (const char* name : names) {
            const QFileInfo fi(dir.filePath(QString::fromLatin1(name)));
            if (fi.isFile() && !fi.isSymLink()) {
                EXPECT_EQ(readBytes(fi.filePath()), QByteArray("old ") + name) << c.what << " " << name;
            }
        }
    }
}

TEST(ShapefileExportFailure, ExportReplacesTheOldFilesWhole)
{
    QTemporaryDir tmp;
    const QDir dir(tmp.path());
    for (const char* name : {"a_p.shp", "a_l.dbf", "a_l.cpg"})
        ASSERT_TRUE(writeBytes(dir.filePath(QString::fromLatin1(name)), "old"));
    Shape shape;
    shape.append(makeSpline({{0, 0, 0}, {1, 1, 0}}, false, false));
    ASSERT_TRUE(shape.exportShapefiles(dir.filePath(QStringLiteral("a.shp")), false));
    const QStringList expected = {"a_l.cpg", "a_l.dbf", "a_l.shp", "a_l.shx", "a_p.dbf", "a_p.shp", "a_p.shx"};
    EXPECT_EQ(dir.entryList(QDir::Files | QDir::Hidden), expected);
    // A code page file is not the export's: it stays as it was.
    EXPECT_EQ(readBytes(dir.filePath(QStringLiteral("a_l.cpg"))), "old");
    Shape back;
    ASSERT_TRUE(back.importShapefile(dir.filePath(QStringLiteral("a_l.shp")), -1));
    ASSERT_EQ(back.size(), 1);
    EXPECT_EQ(back.at(0)->count(), 2);
}

// ---- import ---------------------------------------------------------------------

class ShapefileImport : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
    // An ESRI shapefile made by ogr2ogr from CSV text with a WKT column;
    // the other columns are text unless detect is set.
    QString fixture(const QString& name, const QByteArray& csv, const QString& type, bool detect = false)
    {
        const QString src = dir.filePath(name + ".csv");
        EXPECT_TRUE(writeBytes(src, csv));
        const QString shp = dir.filePath(name + ".shp");
        QStringList args{QStringLiteral("-f"), QStringLiteral("ESRI Shapefile"), shp, src,
                         QStringLiteral("-nlt"), type};
        if (detect)
            args << QStringLiteral("-oo") << QStringLiteral("AUTODETECT_TYPE=YES");
        run(QStringLiteral("ogr2ogr"), args);
        return shp;
    }
    QTemporaryDir dir;
};

// Files of several parts per record, made by ogr2ogr: each part comes in as
// its own spline, held knot by knot against what ogrinfo reads back.
TEST_F(ShapefileImport, PartsHeldAgainstOgrinfo)
{
    REQUIRE_TOOLS();
    struct Case {
        const char* name;
        const char* type;
        QByteArray csv;
        int parts;  // the splines expected
    };
    const Case cases[] = {
        {"holes", "POLYGON",
         "WKT,id\n"
         "\"POLYGON ((0 0,10 0,10 10,0 10,0 0),(2 2,2 4,4 4,4 2,2 2),(6 6,6 8,8 8,8 6,6 6))\",1\n"
         "\"POLYGON ((500000 5000000,500100 5000000,500100 5000100,500000 5000000),"
         "(500060 5000010,500090 5000010,500090 5000040,500060 5000010))\",2\n",
         5},
        {"multipolygon", "MULTIPOLYGONZ",
         "WKT,id\n"
         "\"MULTIPOLYGON Z (((0 0 1,1 0 2,1 1 3,0 0 1)),((5 5 4,6 5 5,6 6 6,5 5 4),"
         "(5.2 5.1 7,5.8 5.1 8,5.8 5.7 9,5.2 5.1 7)))\",1\n"
         "\"POLYGON Z ((20 20 0,30 20 0,25 28 1,20 20 0))\",2\n",
         4},
        {"multiline", "MULTILINESTRING",
         "WKT,id\n"
         "\"MULTILINESTRING ((0 0,1.5 1),(2 2,3 3,4 5.25),(9 9,8 8))\",1\n"
         "\"LINESTRING (10 10,11 12)\",2\n"
         "\"MULTILINESTRING ((500000.5 5000000.25,500010 5000020),(500030 5000040,500050 5000060))\",3\n",
         6},
        {"multipoint", "MULTIPOINTZ",
         "WKT,id\n"
         "\"MULTIPOINT Z ((1 2 3),(3 4.5 6),(7 8 9))\",1\n"
         "\"MULTIPOINT Z ((500000.25 5000000.5 120))\",2\n",
         4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString shp = fixture(QString::fromLatin1(c.name), c.csv, QString::fromLatin1(c.type));
        const OgrLayer layer = ogrinfo(shp);
        const bool ring = QString::fromLatin1(c.type).contains(QLatin1String("POLYGON"));
        std::vector<std::vector<Point3d>> want;
        for (const QString& wkt : layer.wkt)
            for (std::vector<Point3d>& part : wktParts(wkt)) {
                if (ring)
                    part.pop_back();  // the repeated closing vertex
                want.push_back(part);
            }
        ASSERT_EQ(static_cast<int>(want.size()), c.parts);

        Shape shape;
        ASSERT_TRUE(shape.importShapefile(shp, -1));
        ASSERT_EQ(shape.size(), c.parts);
        for (int i = 0; i < c.parts; ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(shape.at(i)->closed, ring);
            expectKnots(*shape.at(i), want[i]);
        }
    }
}

// Rings as shapelib's shpadd writes them, with and without the closing
// vertex that repeats the first: only a repeat is dropped.
TEST_F(ShapefileImport, RingsWithAndWithoutTheClosingVertex)
{
    REQUIRE_TOOLS();
    struct Case {
        const char* name;
        std::vector<std::vector<Point3d>> parts;  // as written
        std::vector<int> knots;                   // per part read
    };
    const Point3d m(500000, 5000000, 0);
    const Case cases[] = {
        {"square, closed", {{{0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {0, 10, 0}, {0, 0, 0}}}, {4}},
        {"square, open", {{{0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {0, 10, 0}}}, {4}},
        {"triangle at map coordinates, open",
         {{m + Point3d(0, 0, 0), m + Point3d(30.5, 0, 0), m + Point3d(10, 20.25, 0)}},
         {3}},
        {"ring and open hole",
         {{{0, 0, 0}, {0, 10, 0}, {10, 10, 0}, {10, 0, 0}, {0, 0, 0}}, {{2, 2, 0}, {4, 2, 0}, {4, 4, 0}}},
         {4, 3}},
        {"last vertex beside the first", {{{0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {0, 0.001, 0}}}, {4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString base = dir.filePath(QStringLiteral("ring"));
        for (const char* ext : {".shp", ".shx", ".dbf"})
            QFile::remove(base + ext);
        run(QStringLiteral("shpcreate"), {base, QStringLiteral("polygon")});
        QStringList args{base};
        for (std::size_t p = 0; p < c.parts.size(); ++p) {
            if (p > 0)
                args << QStringLiteral("+");
            for (const Point3d& v : c.parts[p])
                args << QString::number(v.x, 'g', 17) << QString::number(v.y, 'g', 17);
        }
        run(QStringLiteral("shpadd"), args);
        Shape shape;
        ASSERT_TRUE(shape.importShapefile(base + ".shp", -1));
        ASSERT_EQ(shape.size(), static_cast<int>(c.parts.size()));
        for (int p = 0; p < shape.size(); ++p) {
            EXPECT_TRUE(shape.at(p)->closed);
            const std::vector<Point3d> want(c.parts[p].begin(), c.parts[p].begin() + c.knots[p]);
            expectKnots(*shape.at(p), want);
        }
    }
}

// The height field: the vertices' own heights without one, the field's
// number (text read as a number) for every part of the record, and no
// import at all for a field the table does not have.
TEST_F(ShapefileImport, HeightFieldTable)
{
    REQUIRE_TOOLS();
    const QString shp = fixture(QStringLiteral("heights"),
                                "WKT,height,label\n"
                                "\"MULTILINESTRING Z ((0 0 1,1.5 1 2),(2 2 3,3 3 4))\",12.5,a\n"
                                "\"LINESTRING Z (10 10 5,11 12 6)\",  -3e1,b\n",
                                QStringLiteral("MULTILINESTRINGZ"));
    const std::vector<std::vector<Point3d>> own = {
        {{0, 0, 1}, {1.5, 1, 2}}, {{2, 2, 3}, {3, 3, 4}}, {{10, 10, 5}, {11, 12, 6}}};
    const int record[3] = {0, 0, 1};
    struct Case {
        int zField;
        bool ok;
        double heights[2];  // per record; NAN: the vertices' own
    };
    const Case cases[] = {
        {-1, true, {NAN, NAN}},
        {-7, true, {NAN, NAN}},
        {1, true, {12.5, -30.0}},
        {0, true, {0.0, 0.0}},  // the WKT text: no number
        {2, true, {0.0, 0.0}},  // a letter
        {3, false, {}},
        {999, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.zField);
        Shape shape;
        ASSERT_EQ(shape.importShapefile(shp, c.zField), c.ok);
        if (!c.ok) {
            EXPECT_TRUE(shape.isEmpty());
            continue;
        }
        ASSERT_EQ(shape.size(), 3);
        for (int i = 0; i < 3; ++i) {
            std::vector<Point3d> want = own[i];
            for (Point3d& p : want)
                if (!std::isnan(c.heights[record[i]]))
                    p.z = c.heights[record[i]];
            expectKnots(*shape.at(i), want);
            EXPECT_EQ(shape.at(i)->name, QStringLiteral("Spline"));
            EXPECT_EQ(shape.at(i)->thickness, -1.0);
            EXPECT_EQ(shape.at(i)->shape(), nullptr);  // appended directly
        }
    }
}

TEST_F(ShapefileImport, PolygonWithZAndNumericField)
{
    REQUIRE_TOOLS();
    const QString shp = fixture(QStringLiteral("poly"),
                                "WKT,h\n"
                                "\"POLYGON Z ((0 0 1,10 0 2,10 10 3,0 10 4,0 0 1))\",7.25\n",
                                QStringLiteral("POLYGONZ"), true);
    const Dump d = shpdump(shp);
    ASSERT_EQ(d.fileType, "PolygonZ");
    ASSERT_EQ(d.shapes.size(), 1u);
    ASSERT_EQ(d.shapes[0].points.size(), 5u);
    std::vector<Point3d> want = d.shapes[0].points;
    want.pop_back();  // the repeated closing vertex is dropped

    Shape shape;
    ASSERT_TRUE(shape.importShapefile(shp, -1));
    ASSERT_EQ(shape.size(), 1);
    EXPECT_TRUE(shape.at(0)->closed);
    expectKnots(*shape.at(0), want);

    Shape withField;
    ASSERT_TRUE(withField.importShapefile(shp, 1));  // a double field
    for (Point3d& p : want)
        p.z = 7.25;
    expectKnots(*withField.at(0), want);
}

TEST_F(ShapefileImport, SingleVertexAndEmptyEntities)
{
    REQUIRE_TOOLS();
    const QString shp = fixture(QStringLiteral("pts"),
                                "WKT,id\n\"POINT (1 2)\",1\n\"POINT (3 4)\",2\n", QStringLiteral("POINT"));
    Shape shape;
    ASSERT_TRUE(shape.importShapefile(shp, -1));
    ASSERT_EQ(shape.size(), 2);  // single-knot splines stay
    expectKnots(*shape.at(1), {{3, 4, 0}});
}

TEST_F(ShapefileImport, BadFilesGiveFalseAndAddNothing)
{
    REQUIRE_TOOLS();
    const QString two = fixture(QStringLiteral("two"),
                                "WKT,h\n\"LINESTRING (0 0,1 1)\",1\n\"LINESTRING (2 2,3 3)\",2\n",
                                QStringLiteral("LINESTRING"));
    const QString one = fixture(QStringLiteral("one"), "WKT,h\n\"LINESTRING (5 5,6 6)\",1\n",
                                QStringLiteral("LINESTRING"));

    Shape shape;
    EXPECT_FALSE(shape.importShapefile(dir.filePath(QStringLiteral("none.shp")), -1));

    // An attribute table whose record count differs from the entity count.
    const QString twoDbf = dir.filePath(QStringLiteral("two.dbf"));
    ASSERT_TRUE(QFile::rename(twoDbf, twoDbf + ".keep"));
    ASSERT_TRUE(QFile::copy(dir.filePath(QStringLiteral("one.dbf")), twoDbf));
    EXPECT_FALSE(shape.importShapefile(two, 1));
    EXPECT_TRUE(shape.isEmpty());

    // No table at all: heights from the vertices, but a height field asked
    // of it is an error, as one the table does not have.
    ASSERT_TRUE(QFile::remove(twoDbf));
    EXPECT_FALSE(shape.importShapefile(two, 1));
    EXPECT_TRUE(shape.isEmpty());
    ShapefileTrouble trouble;
    EXPECT_FALSE(shape.importShapefile(two, 0, ShapefileRules(), &trouble));
    EXPECT_TRUE(shape.isEmpty());
    EXPECT_FALSE(trouble.reason.isEmpty());
    EXPECT_TRUE(shape.importShapefile(two, -1));
    EXPECT_EQ(shape.size(), 2);
    ASSERT_TRUE(QFile::rename(twoDbf + ".keep", twoDbf));

    // A geometry file without entities.
    Shape empty;
    ASSERT_TRUE(empty.exportShapefiles(dir.filePath(QStringLiteral("e.shp")), false));
    Shape target;
    EXPECT_FALSE(target.importShapefile(dir.filePath(QStringLiteral("e_l.shp")), -1));
    EXPECT_TRUE(target.isEmpty());
    (void)one;
}

TEST_F(ShapefileImport, UnreadableRecordsAreSkipped)
{
    REQUIRE_TOOLS();
    const QString shp = fixture(QStringLiteral("idx"),
                                "WKT,id\n\"LINESTRING (0 0,1 1)\",1\n\"LINESTRING (2 2,3 3,4 4)\",2\n",
                                QStringLiteral("LINESTRING"));
    // Point the index entry of the first record past the end of the file.
    QFile shx(dir.filePath(QStringLiteral("idx.shx")));
    ASSERT_TRUE(shx.open(QIODevice::ReadWrite));
    ASSERT_TRUE(shx.seek(100));
    const char far[4] = {0x00, 0x10, 0x00, 0x00};  // big-endian word offset
    shx.write(far, 4);
    shx.close();

    Shape shape;
    ASSERT_TRUE(shape.importShapefile(shp, -1));
    ASSERT_EQ(shape.size(), 1);
    expectKnots(*shape.at(0), {{2, 2, 0}, {3, 3, 0}, {4, 4, 0}});

    // A truncated geometry file: no crash, and nothing beyond what reads.
    QFile f(shp);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    ASSERT_TRUE(f.resize(f.size() - 20));
    f.close();
    Shape truncated;
    truncated.importShapefile(shp, -1);
    EXPECT_LE(truncated.size(), 1);
}

// Every file shapelib opens for a set (the index, the table, the code page
// file, each spelling it tries) is opened only when it is a regular file;
// under rules also only inside the folder and within the size.  A set that
// is there but refused or damaged imports nothing under rules and names the
// trouble; the plain import still skips the records it cannot read.
TEST_F(ShapefileImport, FilesOfTheSetUnderRules)
{
    REQUIRE_TOOLS();
    const QString made = fixture(QStringLiteral("set"),
                                 "WKT,id\n\"LINESTRING (0 0,1 1)\",1\n\"LINESTRING (2 2,3 3,4 4)\",2\n",
                                 QStringLiteral("LINESTRING"));
    QTemporaryDir outsideDir;
    const QString outside = outsideDir.path();
    for (const char* ext : {".shp", ".shx", ".dbf"})
        ASSERT_TRUE(QFile::copy(dir.filePath(QStringLiteral("set")) + ext, outside + "/far" + ext));

    const auto cut = [](const QString& path, qint64 bytes) {
        QFile f(path);
        return f.open(QIODevice::ReadWrite) && f.resize(f.size() - bytes);
    };
    struct Case {
        const char* what;
        std::function<bool(const QString&)> make;  // given the set's path without suffix
        const char* name;      // the name imported
        int plain;             // splines of the plain import; -1: false
        int ruled;             // splines under rules; -1: false
        const char* trouble;   // the file named under rules ("": no trouble)
        qint64 maxBytes;
    };
    const qint64 any = std::numeric_limits<qint64>::max();
    const Case cases[] = {
        {"whole", [](const QString&) { return true; }, "set.shp", 2, 2, "", any},
        {"a pipe as the code page file",
         [](const QString& b) { return makePipe(b + ".cpg"); }, "set.shp", -1, -1, "set.cpg", any},
        {"a folder as the table", [](const QString& b) { return QFile::remove(b + ".dbf") && QDir().mkdir(b + ".dbf"); },
         "set.shp", -1, -1, "set.dbf", any},
        {"the index a link out of the folder",
         [&](const QString& b) { return QFile::remove(b + ".shx") && QFile::link(outside + "/far.shx", b + ".shx"); },
         "set.shp", 2, -1, "set.shx", any},
        {"the other spelling a link out of the folder",
         [&](const QString& b) {
             return QFile::rename(b + ".shp", b + ".SHP") && QFile::link(outside + "/far.shp", b + ".shp");
         },
         "set.SHP", 2, -1, "set.shp", any},
        {"a file beyond the size", [](const QString&) { return true; }, "set.shp", 2, -1, "set.shp", 150},
        // Headers that claim more than their files hold: the set is refused
        // before shapelib sizes its index by them (a gigabyte for this index).
        {"the geometry cut short", [&](const QString& b) { return cut(b + ".shp", 20); }, "set.shp", -1, -1,
         "set.shp", any},
        {"an index of 100 bytes that claims a gigabyte",
         [&](const QString& b) {
             QFile f(b + ".shx");
             const char claim[4] = {char(0xbb), char(0x0e), char(0xbb), char(0xbb)};
             return f.open(QIODevice::ReadWrite) && f.resize(100) && f.seek(24) && f.write(claim, 4) == 4;
         },
         "set.shp", -1, -1, "set.shx", any},
        {"an empty index", [&](const QString& b) { return cut(b + ".shx", QFileInfo(b + ".shx").size()); }, "set.shp",
         -1, -1, "set.shp", any},
        {"no index", [](const QString& b) { return QFile::remove(b + ".shx"); }, "set.shp", -1, -1, "set.shp", any},
        {"no table", [](const QString& b) { return QFile::remove(b + ".dbf"); }, "set.shp", 2, 2, "", any},
        {"no geometry", [](const QString& b) { return QFile::remove(b + ".shp"); }, "set.shp", -1, -1, "", any},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir root;
        for (const char* ext : {".shp", ".shx", ".dbf"})
            ASSERT_TRUE(QFile::copy(made.chopped(4) + ext, root.filePath(QStringLiteral("set")) + ext));
        ASSERT_TRUE(c.make(root.filePath(QStringLiteral("set"))));
        const QString file = root.filePath(QString::fromLatin1(c.name));
        const Deadline deadline(30);  // a reader that opened the pipe would wait for a writer

        Shape plain;
        EXPECT_EQ(plain.importShapefile(file, -1), c.plain >= 0);
        EXPECT_EQ(plain.size(), std::max(c.plain, 0));

        ShapefileRules rules;
        rules.root = root.path();
        rules.maxBytes = c.maxBytes;
        ShapefileTrouble trouble;
        Shape ruled;
        EXPECT_EQ(ruled.importShapefile(file, -1, rules, &trouble), c.ruled >= 0);
        EXPECT_EQ(ruled.size(), std::max(c.ruled, 0));
        EXPECT_EQ(QFileInfo(trouble.file).fileName().toStdString(), c.trouble) << trouble.reason.toStdString();
        EXPECT_EQ(trouble.reason.isEmpty(), !*c.trouble) << trouble.reason.toStdString();
    }
}

TEST_F(ShapefileImport, ReadOnlyFilesImport)
{
    REQUIRE_TOOLS();
    const QString shp = fixture(QStringLiteral("ro"), "WKT,id\n\"LINESTRING (0 0,1 1)\",1\n",
                                QStringLiteral("LINESTRING"));
    for (const char* ext : {"ro.shp", "ro.shx", "ro.dbf"})
        ASSERT_TRUE(QFile::setPermissions(dir.filePath(QString::fromLatin1(ext)),
                                          QFileDevice::ReadOwner | QFileDevice::ReadGroup));
    Shape shape;
    EXPECT_TRUE(shape.importShapefile(shp, -1));
    EXPECT_EQ(shape.size(), 1);
}

TEST_F(ShapefileImport, RoundTripThroughExport)
{
    REQUIRE_TOOLS();
    Shape shape;
    const std::vector<Point3d> square = {{0, 0, 1}, {0, 5, 2}, {5, 5, 3}, {5, 0, 4}};
    const std::vector<Point3d> line = {{1, 1, 1}, {2, 3, 4}};
    shape.append(makeSpline(square, true, true));
    shape.append(makeSpline(line, false, false));
    ASSERT_TRUE(shape.exportShapefiles(dir.filePath(QStringLiteral("rt")), true));

    Shape polygons;
    ASSERT_TRUE(polygons.importShapefile(dir.filePath(QStringLiteral("rt_p.shp")), -1));
    ASSERT_EQ(polygons.size(), 1);
    EXPECT_TRUE(polygons.at(0)->closed);
    expectKnots(*polygons.at(0), square);
    Shape lines;
    ASSERT_TRUE(lines.importShapefile(dir.filePath(QStringLiteral("rt_l.shp")), 0));  // the "Z" field: 0.0
    ASSERT_EQ(lines.size(), 1);
    expectKnots(*lines.at(0), flat(line));
}

// Marks records of an ogr2ogr-made table deleted, as a table editor does:
// the first byte of each record becomes '*'.
void markDeleted(const QString& dbf, const std::vector<int>& records)
{
    QFile f(dbf);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    const QByteArray head = f.read(12);
    ASSERT_EQ(head.size(), 12);
    const int headerLength = quint8(head[8]) | (quint8(head[9]) << 8);
    const int recordLength = quint8(head[10]) | (quint8(head[11]) << 8);
    for (int r : records) {
        ASSERT_TRUE(f.seek(headerLength + qint64(r) * recordLength));
        ASSERT_EQ(f.write("*", 1), 1);
    }
}

// A record the table marks deleted is no shape: the import reads what OGR
// reads, under rules too, and the heights of the other records stay theirs.
TEST_F(ShapefileImport, DeletedRecordsAreNoShapes)
{
    REQUIRE_TOOLS();
    QByteArray csv = "WKT,h\n";
    for (int i = 0; i < 5; ++i)
        csv += QByteArray("\"LINESTRING (") + QByteArray::number(500000 + i) + " 5000000," +
               QByteArray::number(500000 + i) + " 5000010," + QByteArray::number(500001 + i) + " 5000020)\"," +
               QByteArray::number(10 * i) + "\n";
    const QString shp = fixture(QStringLiteral("del"), csv, QStringLiteral("LINESTRING"), true);
    markDeleted(dir.filePath(QStringLiteral("del.dbf")), {1, 2});
    // ogrinfo counts the table's records but lists the features it reads.
    const OgrLayer ogr = ogrinfo(shp);
    ASSERT_EQ(ogr.wkt.size(), 3);

    Shape plain, ruled;
    ASSERT_TRUE(plain.importShapefile(shp, 1));
    ShapefileTrouble trouble;
    ASSERT_TRUE(ruled.importShapefile(shp, 1, ShapefileRules(), &trouble)) << trouble.reason.toStdString();
    const int kept[] = {0, 3, 4};
    for (const Shape* shape : {&plain, &ruled}) {
        ASSERT_EQ(shape->size(), 3);
        for (int k = 0; k < 3; ++k) {
            std::vector<Point3d> want = wktPoints(ogr.wkt[k], false);
            for (Point3d& p : want)
                p.z = 10.0 * kept[k];
            expectKnots(*shape->at(k), want);
        }
    }

    // Every record deleted: nothing to read, and no failure.
    markDeleted(dir.filePath(QStringLiteral("del.dbf")), {0, 3, 4});
    Shape none;
    EXPECT_TRUE(none.importShapefile(shp, -1));
    EXPECT_TRUE(none.isEmpty());
}

// Writes value over the 8 bytes at offset of the file (little-endian, as
// the shapefile stores its coordinates).
void patchDouble(const QString& file, qint64 offset, double value)
{
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    ASSERT_TRUE(f.seek(offset));
    ASSERT_EQ(f.write(reinterpret_cast<const char*>(&value), 8), 8);
}

// A vertex holding a NaN or an infinity is no point and is left out; a
// height of "nan" in the table makes its record unreadable.  Far but finite
// numbers are read as they stand.
TEST_F(ShapefileImport, NonFiniteVerticesAndHeights)
{
    REQUIRE_TOOLS();
    const QString shp = fixture(QStringLiteral("nf"),
                                "WKT,h\n\"LINESTRING Z (0 0 1,1 1 2,2 2 3,3 3 4)\",nan\n"
                                "\"LINESTRING Z (5 5 5,6 6 6)\",2.5\n",
                                QStringLiteral("LINESTRINGZ"));
    // The first record's vertices start after the file header (100), the
    // record header (8), type, box, counts and one part start (48); the
    // heights follow the points, after their range (16).
    const qint64 points = 100 + 8 + 4 + 32 + 4 + 4 + 4;
    patchDouble(shp, points + 16 * 1, std::nan(""));          // x of the second vertex
    patchDouble(shp, points + 16 * 2 + 8, -HUGE_VAL);         // y of the third
    patchDouble(shp, points + 16 * 4 + 16 + 8 * 3, 1e308);    // z of the fourth: far, but a number
    Shape shape;
    ASSERT_TRUE(shape.importShapefile(shp, -1));
    ASSERT_EQ(shape.size(), 2);
    expectKnots(*shape.at(0), {{0, 0, 1}, {3, 3, 1e308}});

    // Heights from the text field: "nan" is none, its record is skipped
    // (and under rules the set is refused whole).
    Shape heights;
    ASSERT_TRUE(heights.importShapefile(shp, 1));
    ASSERT_EQ(heights.size(), 1);
    expectKnots(*heights.at(0), {{5, 5, 2.5}, {6, 6, 2.5}});
    Shape ruled;
    ShapefileTrouble trouble;
    EXPECT_FALSE(ruled.importShapefile(shp, 1, ShapefileRules(), &trouble));
    EXPECT_TRUE(ruled.isEmpty());
    EXPECT_FALSE(trouble.reason.isEmpty());
}

TEST(ShapefileExportFailure, NonFiniteCoordinatesAreRefused)
{
    QTemporaryDir tmp;
    const QDir dir(tmp.path());
    const char* const names[] = {"a_p.shp", "a_p.shx", "a_p.dbf", "a_l.shp", "a_l.shx", "a_l.dbf"};
    const double nan = std::nan(""), inf = HUGE_VAL;
    struct Case {
        Point3d bad;
        bool withZ;
        bool written;  // a height the files do not hold does not count
    };
    for (const Case& c : {Case{{nan, 0, 0}, false, false}, Case{{0, -inf, 0}, true, false},
                          Case{{0, 1, inf}, true, false}, Case{{0, 1, nan}, false, true}}) {
        SCOPED_TRACE(c.withZ);
        for (const char* name : names)
            ASSERT_TRUE(writeBytes(dir.filePath(QString::fromLatin1(name)), QByteArray("old ") + name));
        Shape shape;
        shape.append(makeSpline({{0, 0, 0}, {1, 1, 0}}, true, true));
        shape.append(makeSpline({{0, 0, 0}, c.bad, {2, 0, 0}}, false, false));
        EXPECT_EQ(shape.exportShapefiles(dir.filePath(QStringLiteral("a.shp")), c.withZ), c.written);
        for (const char* name : names)
            EXPECT_EQ(readBytes(dir.filePath(QString::fromLatin1(name))) == QByteArray("old ") + name, !c.written)
                << name;
        EXPECT_EQ(dir.entryList(QDir::Files | QDir::Hidden).size(), 6);
    }

    // Far but finite coordinates are written and read back as they are.
    Shape far;
    far.append(makeSpline({{1e308, -1.7976931348623157e308, 5}, {0, 1, -1e200}}, false, false));
    ASSERT_TRUE(far.exportShapefiles(dir.filePath(QStringLiteral("far.shp")), true));
    Shape back;
    ASSERT_TRUE(back.importShapefile(dir.filePath(QStringLiteral("far_l.shp")), -1));
    ASSERT_EQ(back.size(), 1);
    expectKnots(*back.at(0), {{1e308, -1.7976931348623157e308, 5}, {0, 1, -1e200}});
}

TEST_F(ShapefileImport, FileConstructorChoosesByExactSuffix)
{
    REQUIRE_TOOLS();
    fixture(QStringLiteral("ctor"), "WKT,id\n\"LINESTRING (0 0,1 1,2 0)\",1\n", QStringLiteral("LINESTRING"));
    const Shape fromShp(dir.filePath(QStringLiteral("ctor.shp")));
    EXPECT_EQ(fromShp.size(), 1);
    EXPECT_TRUE(fromShp.name.isEmpty());

    // "XML" in capitals is no XML file: shapelib finds ctor.shp beside it.
    const Shape fromUpper(dir.filePath(QStringLiteral("ctor.XML")));
    EXPECT_EQ(fromUpper.size(), 1);

    const Shape missing(dir.filePath(QStringLiteral("missing.shp")));
    EXPECT_TRUE(missing.isEmpty());
    EXPECT_TRUE(missing.name.isEmpty());

    // A shape file written by the XML writer reads back through "xml".
    Shape saved;
    saved.name = QStringLiteral("Roads");
    saved.addSpline(makeSpline({{0, 0, 0}, {3, 4, 0}}, false, false));
    ASSERT_EQ(saved.size(), 1);
    ASSERT_TRUE(saved.save(dir.filePath(QStringLiteral("roads.xml"))));
    const Shape fromXml(dir.filePath(QStringLiteral("roads.xml")));
    EXPECT_EQ(fromXml.name, QStringLiteral("Roads"));
    ASSERT_EQ(fromXml.size(), 1);
    expectKnots(*fromXml.at(0), {{0, 0, 0}, {3, 4, 0}});
}

}  // namespace
