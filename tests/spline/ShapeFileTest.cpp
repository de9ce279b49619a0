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

#include <csignal>
#include <functional>
#include <sys/resource.h>
#include <sys/stat.h>
#include <vector>

namespace {

bool haveTools()
{
    for (const char* tool : {"ogr2ogr", "ogrinfo", "shpdump", "dbfdump"})
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
            return false;
    return true;
}

#define REQUIRE_TOOLS()                                                 \
    do {                                                                \
        if (!haveTools())                                               \
            GTEST_SKIP() << "ogr2ogr/ogrinfo/shpdump/dbfdump not installed"; \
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
    const QRegularExpression geom(QStringLiteral("^  ((MULTI)?(LINESTRING|POLYGON)[^(]*\\(.*)$"));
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

QByteArray fileBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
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
         [](const QString& p) { mkfifo(QFile::encodeName(p).constData(), 0600); }, false},
        {"a link where a geometry file goes", "a.shp", "a_p.shp",
         [](const QString& p) { QFile::link(p + QStringLiteral(".elsewhere"), p); }, false},
        {"a size limit", "a.shp", nullptr, nullptr, true},
        {"a folder name", "a/", nullptr, nullptr, false},
        {"no name", "", nullptr, nullptr, false},
    };
    for (const Case& c : cases) {
        QTemporaryDir tmp;
        ASSERT_TRUE(tmp.isValid());
        const QDir dir(tmp.path());
        ASSERT_TRUE(dir.mkdir(QStringLiteral("a")));
        for (const char* name : names) {
            QFile f(dir.filePath(QString::fromLatin1(name)));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(QByteArray("old ") + name);
        }
        if (c.special) {
            const QString p = dir.filePath(QString::fromLatin1(c.special));
            ASSERT_TRUE(QFile::remove(p));
            c.make(p);
        }
        const QStringList before = dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);

        bool ok;
        const QString target = *c.path ? dir.filePath(QString::fromLatin1(c.path)) : QString();
        if (c.sizeLimit) {
            struct rlimit saved;
            ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
            auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
            struct rlimit small = saved;
            small.rlim_cur = 100000;
            ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
            ok = many.exportShapefiles(target, true);
            setrlimit(RLIMIT_FSIZE, &saved);
            std::signal(SIGXFSZ, oldHandler);
        } else {
            ok = many.exportShapefiles(target, true);
        }
        EXPECT_FALSE(ok) << c.what;
        EXPECT_EQ(dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot), before) << c.what;
        for (const char* name : names) {
            const QFileInfo fi(dir.filePath(QString::fromLatin1(name)));
            if (fi.isFile() && !fi.isSymLink()) {
                EXPECT_EQ(fileBytes(fi.filePath()), QByteArray("old ") + name) << c.what << " " << name;
            }
        }
    }
}

TEST(ShapefileExportFailure, ExportReplacesTheOldFilesWhole)
{
    QTemporaryDir tmp;
    const QDir dir(tmp.path());
    for (const char* name : {"a_p.shp", "a_l.dbf", "a_l.cpg"}) {
        QFile f(dir.filePath(QString::fromLatin1(name)));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("old");
    }
    Shape shape;
    shape.append(makeSpline({{0, 0, 0}, {1, 1, 0}}, false, false));
    ASSERT_TRUE(shape.exportShapefiles(dir.filePath(QStringLiteral("a.shp")), false));
    const QStringList expected = {"a_l.dbf", "a_l.shp", "a_l.shx", "a_p.dbf", "a_p.shp", "a_p.shx"};
    EXPECT_EQ(dir.entryList(QDir::Files | QDir::Hidden), expected);
    // A code page file of an earlier table would contradict the one the new
    // table declares: it goes, as when shapelib creates the table in place.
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
        QFile f(src);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(csv);
        f.close();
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

TEST_F(ShapefileImport, MultipartLineWithTextHeightField)
{
    REQUIRE_TOOLS();
    const QString shp = fixture(QStringLiteral("lines"),
                                "WKT,height,label\n"
                                "\"MULTILINESTRING ((0 0,1.5 1),(2 2,3 3,4 5.25))\",12.5,a\n"
                                "\"LINESTRING (10 10,11 12)\",  -3e1,b\n",
                                QStringLiteral("MULTILINESTRING"));
    const Dump d = shpdump(shp);
    ASSERT_EQ(d.shapes.size(), 2u);
    ASSERT_EQ(d.shapes[0].parts, 2);

    // Heights from the text field (column 1), parts joined into one spline.
    Shape shape;
    shape.name = QStringLiteral("kept");
    ASSERT_TRUE(shape.importShapefile(shp, 1));
    ASSERT_EQ(shape.size(), 2);
    EXPECT_EQ(shape.name, QStringLiteral("kept"));
    const double heights[2] = {12.5, -30.0};
    for (int i = 0; i < 2; ++i) {
        const Spline& s = *shape.at(i);
        EXPECT_FALSE(s.closed);
        EXPECT_EQ(s.name, QStringLiteral("Spline"));
        EXPECT_EQ(s.thickness, -1.0);
        EXPECT_EQ(s.shape(), nullptr);  // appended directly
        std::vector<Point3d> want = d.shapes[i].points;
        for (Point3d& p : want)
            p.z = heights[i];
        expectKnots(s, want);
    }

    // Without a height field the vertices' own (here 0); a text field that
    // holds no number gives 0; a field index past the table gives 0.
    for (int zField : {-1, 0, 2, 7}) {
        Shape other;
        ASSERT_TRUE(other.importShapefile(shp, zField));
        ASSERT_EQ(other.size(), 2);
        expectKnots(*other.at(0), flat(d.shapes[0].points));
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

    // No table at all: not an error, heights from the vertices.
    ASSERT_TRUE(QFile::remove(twoDbf));
    EXPECT_TRUE(shape.importShapefile(two, 1));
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
