// EPS path import: the line reader, the decimal separator and Shape::importEps
// on small Illustrator-style files written by the tests.
#include "host/locale/UserLocale.h"
#include "spline/EpsImport.h"
#include "spline/Knot.h"
#include "spline/Shape.h"
#include "spline/Spline.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "tests/common/HeldPipe.h"
#include "tests/common/Files.h"

#include <algorithm>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// Restores the platform's separator after a test that pins it.
struct SeparatorGuard {
    ~SeparatorGuard()
    {
        wq::host::setUserDecimalSeparator(L'.');
        wq::loadDecimalSeparator();
        wq::host::resetUserDecimalSeparator();
    }
};

class EpsFile {
public:
    EpsFile() { EXPECT_TRUE(dir.isValid()); }
    QString write(const QByteArray& bytes, const QString& name = QStringLiteral("t.eps"))
    {
        const QString path = dir.filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return path;
    }
    QTemporaryDir dir;
};

// Files start with a prolog that defines the path operators, so ghostscript
// can draw the same file; the reader skips everything up to %%EndSetup.
const char kProlog[] =
    "%!PS-Adobe-3.0 EPSF-3.0\n"
    "%%BoundingBox: 0 0 400 400\n"
    "%%BeginProlog\n"
    "/m {moveto} bind def /l {lineto} bind def /L /l load def\n"
    "/c {curveto} bind def /C /c load def\n"
    "/v {currentpoint 6 2 roll curveto} bind def /V /v load def\n"
    "/y {2 copy curveto} bind def /Y /y load def\n"
    "/k {setcmykcolor} bind def /K /k load def\n"
    "/f {closepath fill} bind def /s {closepath stroke} bind def /h {closepath} bind def\n"
    "%%EndProlog\n"
    "%%BeginSetup\n"
    "%%EndSetup\n";

QByteArray eps(const char* body) { return QByteArray(kProlog) + body; }

FILE* openBytes(EpsFile& f, const QByteArray& bytes)
{
    return std::fopen(QFile::encodeName(f.write(bytes, QStringLiteral("lines.txt"))).constData(), "rb");
}

void expectPoint(const Point3d& p, double x, double y, double z = 0.0)
{
    EXPECT_DOUBLE_EQ(p.x, x);
    EXPECT_DOUBLE_EQ(p.y, y);
    EXPECT_DOUBLE_EQ(p.z, z);
}

// ---- line reader ------------------------------------------------------------------

TEST(EpsLineReader, LineEndsEndOfFileAndOverlongLines)
{
    EpsFile f;
    FILE* file = openBytes(f, QByteArray("ab c\r\nlast\nno end"));
    ASSERT_TRUE(file);
    char buf[256];
    EXPECT_EQ(wq::readLine(file, buf, 255, false), 1);
    EXPECT_STREQ(buf, "ab c");
    EXPECT_EQ(wq::readLine(file, buf, 255, false), 1);  // the '\n' after '\r'
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(wq::readLine(file, buf, 255, false), 1);
    EXPECT_STREQ(buf, "last");
    EXPECT_EQ(wq::readLine(file, buf, 255, false), 0);  // unterminated rest
    std::fclose(file);

    // Exactly size characters fit before '\n'; before '\r' they do not, since
    // the carriage return counts.
    const int size = 8;
    for (const auto& c : std::vector<std::pair<std::string, int>>{
             {"12345678\n", 1}, {"12345678\r", -1}, {"1234567\r", 1}, {"123456789\n", -1}}) {
        FILE* g = openBytes(f, QByteArray::fromStdString(c.first));
        ASSERT_TRUE(g);
        char small[size + 1];
        std::fill(small, small + size + 1, 'x');
        EXPECT_EQ(wq::readLine(g, small, size, false), c.second) << c.first;
        if (c.second == -1) {
            EXPECT_EQ(std::string(small), "1234567") << c.first;  // last stored byte overwritten
        }
        std::fclose(g);
    }
}

TEST(EpsLineReader, SkipSpacesKeepsQuotedSpaces)
{
    EpsFile f;
    FILE* file = openBytes(f, QByteArray("a b \"c d\" e\n"));
    ASSERT_TRUE(file);
    char buf[256];
    EXPECT_EQ(wq::readLine(file, buf, 255, true), 1);
    EXPECT_STREQ(buf, "ab\"c d\"e");
    std::fclose(file);
    // Skipped spaces do not count toward the size.
    file = openBytes(f, QByteArray("a    b\n"));
    char small[3];
    EXPECT_EQ(wq::readLine(file, small, 2, true), 1);
    EXPECT_STREQ(small, "ab");
    std::fclose(file);
}

TEST(EpsLineReader, ZeroTerminatedStrings)
{
    EpsFile f;
    FILE* file = openBytes(f, QByteArray("abc\0defgh", 9));
    ASSERT_TRUE(file);
    char buf[16];
    EXPECT_EQ(wq::readZeroTerminated(buf, file, 16), 1);
    EXPECT_STREQ(buf, "abc");
    EXPECT_EQ(wq::readZeroTerminated(buf, file, 3), 0);  // "def" without a zero
    EXPECT_EQ(wq::readZeroTerminated(buf, file, 16), 0);  // "gh" then end of file
    std::fclose(file);
}

// ---- decimal separator -----------------------------------------------------------

TEST(EpsDecimalSeparator, FromThePlatformAndKeptWhenUnusable)
{
    SeparatorGuard guard;
    wq::host::setUserDecimalSeparator(L',');
    wq::loadDecimalSeparator();
    EXPECT_EQ(wq::decimalSeparator(), ',');
    char text[] = "12.5 7.25 m";
    EXPECT_STREQ(wq::localizeDecimalPoint(text), "12,5 7,25 m");
    float v[3] = {};
    EXPECT_EQ(wq::scanFloats(text, v, 3), 2);
    EXPECT_FLOAT_EQ(v[0], 12.5f);
    EXPECT_FLOAT_EQ(v[1], 7.25f);
    // Under ',' a '.' is no decimal point: the scan stops there.
    EXPECT_EQ(wq::scanFloats("1.5 2", v, 2), 1);

    wq::host::setUserDecimalSeparatorUnavailable();
    wq::loadDecimalSeparator();
    EXPECT_EQ(wq::decimalSeparator(), ',');  // a failed query keeps it
    wq::host::setUserDecimalSeparator(L'\x066B');  // Arabic decimal separator
    wq::loadDecimalSeparator();
    EXPECT_EQ(wq::decimalSeparator(), ',');  // no one-byte form: kept, not its low byte
    wq::host::setUserDecimalSeparator(L'.');
    wq::loadDecimalSeparator();
    EXPECT_EQ(wq::decimalSeparator(), '.');
}

TEST(EpsDecimalSeparator, PlatformValueIsTheCLibraryNumericLocale)
{
    wq::host::resetUserDecimalSeparator();
    wchar_t sep = 0;
    ASSERT_TRUE(wq::host::userDecimalSeparator(&sep));
    EXPECT_EQ(sep, static_cast<wchar_t>(std::localeconv()->decimal_point[0]));
}

TEST(EpsDecimalSeparator, ScanLikeScanfFloats)
{
    SeparatorGuard guard;
    wq::host::setUserDecimalSeparator(L'.');
    wq::loadDecimalSeparator();
    struct Case {
        const char* text;
        int count;
        std::vector<float> values;
    };
    for (const Case& c : std::vector<Case>{{"1 2 m", 2, {1, 2}},
                                           {"  -1.5e2\t+.25 l", 2, {-150.0f, 0.25f}},
                                           {"0.1 0.2", 2, {0.1f, 0.2f}},
                                           {"3 x 4", 2, {3}},
                                           {"", 2, {}},
                                           {"1,5 2", 2, {1}},
                                           {"nan 1", 2, {}},
                                           {"1 -inf", 2, {1}},
                                           {"2 1e39", 2, {2}}}) {
        float v[6] = {};
        EXPECT_EQ(wq::scanFloats(c.text, v, c.count), static_cast<int>(c.values.size())) << c.text;
        for (size_t i = 0; i < c.values.size(); ++i)
            EXPECT_EQ(v[i], c.values[i]) << c.text;
    }
}

// ---- import -------------------------------------------------------------------

class EpsImport : public ::testing::Test {
protected:
    void SetUp() override
    {
        wq::host::setUserDecimalSeparator(L'.');
    }
    void TearDown() override { wq::host::resetUserDecimalSeparator(); }
    bool import(const QByteArray& bytes)
    {
        return shape.importEps(file.write(bytes));
    }
    EpsFile file;
    Shape shape;
};

TEST_F(EpsImport, ClosedSquareOfCornerKnots)
{
    ASSERT_TRUE(import(eps("0 0 0 1 k\n10 10 m\n110 10 l\n110 110 L\n10 110 l\n10 10 l\nf\n")));
    ASSERT_EQ(shape.size(), 1);
    Spline* s = shape.at(0);
    EXPECT_TRUE(s->closed);
    EXPECT_EQ(s->name, QStringLiteral("Spline"));
    EXPECT_EQ(s->shape(), &shape);
    ASSERT_EQ(s->count(), 4);
    const double xy[4][2] = {{10, 10}, {110, 10}, {110, 110}, {10, 110}};
    for (int i = 0; i < 4; ++i) {
        expectPoint(s->knots[i]->point, xy[i][0], xy[i][1]);
        EXPECT_EQ(s->knots[i]->type, KnotType::Corner);
        EXPECT_TRUE(s->knots[i]->inVec == s->knots[i]->point);
        EXPECT_TRUE(s->knots[i]->outVec == s->knots[i]->point);
    }
    EXPECT_NEAR(s->length, 400.0, 1e-9);
}

TEST_F(EpsImport, CurvetoVariantsSetHandlesAndTypes)
{
    // c: both handles; v: the first handle on the current point; y: the
    // second handle on the end point.
    ASSERT_TRUE(import(eps("100 100 m\n"
                           "200 50 250 150 200 200 c\n"
                           "150 250 100 250 v\n"
                           "50 250 50 150 y\n"
                           "50 100 l\n")));
    ASSERT_EQ(shape.size(), 1);
    Spline* s = shape.at(0);
    EXPECT_FALSE(s->closed);
    ASSERT_EQ(s->count(), 5);
    const Knot& k0 = *s->knots[0];
    const Knot& k1 = *s->knots[1];
    const Knot& k2 = *s->knots[2];
    const Knot& k3 = *s->knots[3];
    const Knot& k4 = *s->knots[4];
    expectPoint(k0.point, 100, 100);
    expectPoint(k0.outVec, 200, 50);
    EXPECT_EQ(k0.type, KnotType::BezierCorner);  // only the out handle is off the point
    expectPoint(k1.point, 200, 200);
    expectPoint(k1.inVec, 250, 150);
    expectPoint(k1.outVec, 200, 200);  // v keeps the previous out handle on the point
    EXPECT_EQ(k1.type, KnotType::BezierCorner);
    expectPoint(k2.point, 100, 250);
    expectPoint(k2.inVec, 150, 250);
    expectPoint(k2.outVec, 50, 250);  // from the y line
    EXPECT_EQ(k2.type, KnotType::Smooth);  // handles opposite on one line
    expectPoint(k3.point, 50, 150);
    expectPoint(k3.inVec, 50, 150);
    expectPoint(k3.outVec, 50, 150);
    EXPECT_EQ(k3.type, KnotType::Corner);
    expectPoint(k4.point, 50, 100);
    EXPECT_EQ(k4.type, KnotType::Corner);
}

TEST_F(EpsImport, PathBackToStartWithCurves)
{
    // Returning with a different handle: the end knot is not equal to the
    // first, so the path stays open with its last knot on its first.
    ASSERT_TRUE(import(eps("0 0 m\n50 0 l\n50 50 l\n25 60 0 10 0 0 c\n")));
    ASSERT_EQ(shape.size(), 1);
    EXPECT_FALSE(shape.at(0)->closed);
    ASSERT_EQ(shape.at(0)->count(), 4);
    expectPoint(shape.at(0)->knots[3]->point, 0, 0);

    // Returning with handles equal to the first knot's: closed, the first knot
    // takes the last one's in handle.
    Shape other;
    ASSERT_TRUE(other.importEps(file.write(eps("0 0 m\n50 0 l\n0 50 l\n0 0 l\n"), "b.eps")));
    ASSERT_EQ(other.size(), 1);
    EXPECT_TRUE(other.at(0)->closed);
    EXPECT_EQ(other.at(0)->count(), 3);
}

TEST_F(EpsImport, SkippedLinesAndDegeneratePaths)
{
    // A single-knot path and a path ending in its start after one line are
    // dropped; 'M', 'h' and other letters are not path operators; k lines
    // with four numbers are read and dropped.
    ASSERT_TRUE(import(eps("5 5 m\n"
                           "1 2 M\n"
                           "0 0 0 1 K\n"
                           "7 7 m\n"
                           "7 7 l\n"
                           "8 8 m\n"
                           "8 8 l\n"
                           "8 8 l\n"  // closing merges the rest into one knot
                           "10 10 m\n"
                           "20 10 l\n"
                           "h\n"
                           "0 0 0 0 k\n"
                           "30 30 S\n"
                           "20 20 l\n")));
    ASSERT_EQ(shape.size(), 1);
    ASSERT_EQ(shape.at(0)->count(), 3);
    expectPoint(shape.at(0)->knots[2]->point, 20, 20);
}

TEST_F(EpsImport, SetupEndsOnlyAtEndSetup)
{
    // No %%EndSetup: nothing is read, and the file is no drawing.
    EXPECT_FALSE(import("%!PS-Adobe-3.0 EPSF-3.0\n0 0 m\n10 0 l\n"));
    EXPECT_TRUE(shape.isEmpty());
    // Capitals with further characters on the line end the setup; lines
    // before the first 'm' are skipped.
    ASSERT_TRUE(import("%!PS\n%%ENDSETUP and more\n1 2 l\n0 0 m\n10 0 l\n"));
    ASSERT_EQ(shape.size(), 1);
    EXPECT_EQ(shape.at(0)->count(), 2);
    // Short line "%%EndSetu" does not end it.
    Shape other;
    EXPECT_FALSE(other.importEps(file.write("%%EndSetu\n0 0 m\n10 0 l\n", "c.eps")));
    EXPECT_TRUE(other.isEmpty());
    // A drawing without paths is read, and holds nothing.
    Shape blank;
    EXPECT_TRUE(blank.importEps(file.write(eps(""), "blank.eps")));
    EXPECT_TRUE(blank.isEmpty());
}

// Only a regular file is read: a pipe whose writer holds it open is
// refused at once instead of waited on (a watchdog fails the case and lets
// the pipe go otherwise), and a folder, a device or an empty file is no
// drawing.
TEST_F(EpsImport, OnlyRegularFilesWithASetupAreDrawings)
{
    const QString pipe = file.dir.filePath(QStringLiteral("pipe.eps"));
    wqtest::HeldPipe held(pipe);
    ASSERT_TRUE(held.held());
    const QString folder = file.dir.filePath(QStringLiteral("folder.eps"));
    ASSERT_TRUE(QDir().mkdir(folder));
    const QString link = file.dir.filePath(QStringLiteral("link.eps"));
    ASSERT_TRUE(QFile::link(file.write(eps("0 0 m\n10 0 l\n"), QStringLiteral("real.eps")), link));
    for (const QString& path : {pipe, folder, QStringLiteral("/dev/null"), file.write("", "empty.eps"),
                                file.write("\n\n", "blank-lines.eps")}) {
        Shape s;
        const wqtest::HeldRead read = wqtest::readWhileHeld({&held}, [&] { return s.importEps(path); });
        EXPECT_TRUE(read.returned) << path.toStdString() << ": the import waited on it";
        EXPECT_FALSE(read.result) << path.toStdString();
        EXPECT_TRUE(s.isEmpty()) << path.toStdString();
    }
    // A link to a regular file is read through.
    ASSERT_TRUE(shape.importEps(link));
    EXPECT_EQ(shape.size(), 1);
}

// "nan", "inf" and numbers beyond a float are no coordinates: the line
// lacks its numbers, and the import fails keeping what was read before.
TEST_F(EpsImport, NonFiniteNumbersFailTheLine)
{
    for (const char* line : {"nan 5 l\n", "5 inf l\n", "1e39 0 l\n", "0 0 -INFINITY 0 3 3 c\n", "nan 0 0 1 k\n"}) {
        SCOPED_TRACE(line);
        Shape s;
        EXPECT_FALSE(s.importEps(file.write(eps((std::string("0 0 m\n10 0 l\n") + line + "20 0 l\n").c_str()))));
        ASSERT_EQ(s.size(), 1);
        ASSERT_EQ(s.at(0)->count(), 2);
        for (const Knot* k : s.at(0)->knots)
            EXPECT_TRUE(std::isfinite(k->point.x) && std::isfinite(k->outVec.x) && std::isfinite(k->inVec.y));
    }
    // The largest float is a number.
    ASSERT_TRUE(import(eps("0 0 m\n3.4e38 0 l\n")));
    ASSERT_EQ(shape.size(), 1);
    expectPoint(shape.at(0)->knots[1]->point, 3.4e38f, 0);
}

TEST_F(EpsImport, DuplicatePathsOnceButDistinctPathsKept)
{
    ASSERT_TRUE(import(eps("0 0 m\n10 0 l\n10 10 l\n"
                           "0 0 m\n10 0 l\n10 10 l\n"
                           // Same knots reversed: the point differences cancel
                           // and the lengths agree, yet it is another path.
                           "10 10 m\n10 0 l\n0 0 l\n"
                           "0 0 m\n10 0 l\n10 10.01 l\n")));
    ASSERT_EQ(shape.size(), 3);
    expectPoint(shape.at(1)->knots[0]->point, 10, 10);
    expectPoint(shape.at(2)->knots[2]->point, 10, 10.010000228881836);  // single precision
    // A path equal to one the Shape held before the import is dropped too.
    ASSERT_TRUE(shape.importEps(file.write(eps("0 0 m\n10 0 l\n10 10 l\n"), "again.eps")));
    EXPECT_EQ(shape.size(), 3);
}

TEST_F(EpsImport, LineEndsAndTheLastUnterminatedLine)
{
    ASSERT_TRUE(import(eps("0 0 m\n10 0 l\n10 10 l\n").replace("\n", "\r\n")));
    ASSERT_EQ(shape.size(), 1);
    EXPECT_EQ(shape.at(0)->count(), 3);

    Shape cr;
    QByteArray crOnly = eps("0 0 m\n10 0 l\n10 10 l\n");
    crOnly.replace('\n', '\r');
    ASSERT_TRUE(cr.importEps(file.write(crOnly, "cr.eps")));
    ASSERT_EQ(cr.size(), 1);
    EXPECT_EQ(cr.at(0)->count(), 3);

    Shape last;
    ASSERT_TRUE(last.importEps(file.write(eps("0 0 m\n10 0 l\n10 10 l"), "last.eps")));
    ASSERT_EQ(last.size(), 1);
    EXPECT_EQ(last.at(0)->count(), 2);
}

TEST_F(EpsImport, FailuresKeepWhatWasRead)
{
    // A 300-character line: false; the path before it and the current one stay.
    const QByteArray longLine = "%" + QByteArray(299, 'x') + "\n";
    ASSERT_FALSE(import(eps("0 0 m\n10 0 l\n20 0 m\n30 0 l\n") + longLine + "40 0 l\n"));
    ASSERT_EQ(shape.size(), 2);
    EXPECT_EQ(shape.at(1)->count(), 2);

    // A line too long already in the prolog.
    Shape prolog;
    EXPECT_FALSE(prolog.importEps(file.write(longLine + kProlog, "p.eps")));
    EXPECT_TRUE(prolog.isEmpty());

    // An operator line without its numbers.
    for (const char* body : {"0 0 m\n10 0 l\n0 0 1 k\n", "0 0 m\n10 0 l\n1 2 3 c\n", "0 0 m\n10 0 l\n1 y\n",
                             "0 0 m\n10 0 l\nx l\n", "0 0 m\n10 0 l\n3 v\n"}) {
        Shape s;
        EXPECT_FALSE(s.importEps(file.write(eps(body), "n.eps"))) << body;
        ASSERT_EQ(s.size(), 1) << body;
        EXPECT_EQ(s.at(0)->count(), 2) << body;
    }
    // Numbers written with another separator than the user's.
    Shape comma;
    EXPECT_FALSE(comma.importEps(file.write(eps("0,5 0 m\n10 0 l\n"), "comma.eps")));
    EXPECT_TRUE(comma.isEmpty());

    Shape none;
    EXPECT_FALSE(none.importEps(file.dir.filePath("missing.eps")));
}

TEST_F(EpsImport, UserDecimalSeparator)
{
    wq::host::setUserDecimalSeparator(L',');
    ASSERT_TRUE(import(eps("12.5 7.25 m\n1,5 2,75 l\n")));
    ASSERT_EQ(shape.size(), 1);
    expectPoint(shape.at(0)->knots[0]->point, 12.5, 7.25);
    expectPoint(shape.at(0)->knots[1]->point, 1.5, 2.75);
    wq::host::setUserDecimalSeparator(L'.');
    wq::loadDecimalSeparator();
}

// ---- against ghostscript -----------------------------------------------------------

// Bounds of the cubic Bezier segments of a spline (its drawn extent).
void bezierBounds(const Spline& s, double& x0, double& y0, double& x1, double& y1)
{
    x0 = y0 = 1e300;
    x1 = y1 = -1e300;
    const int n = s.count();
    const int segments = s.closed ? n : n - 1;
    auto extend = [&](double x, double y) {
        x0 = std::min(x0, x);
        y0 = std::min(y0, y);
        x1 = std::max(x1, x);
        y1 = std::max(y1, y);
    };
    for (int i = 0; i < segments; ++i) {
        const Knot& a = *s.knots[i];
        const Knot& b = *s.knots[(i + 1) % n];
        const Point3d p[4] = {a.point, a.outVec, b.inVec, b.point};
        auto at = [&](double t) {
            const double u = 1 - t;
            return p[0] * (u * u * u) + p[1] * (3 * u * u * t) + p[2] * (3 * u * t * t) + p[3] * (t * t * t);
        };
        extend(p[0].x, p[0].y);
        extend(p[3].x, p[3].y);
        for (int axis = 0; axis < 2; ++axis) {
            // Roots of the derivative: a t^2 + b t + c = 0.
            const double q0 = p[0][axis], q1 = p[1][axis], q2 = p[2][axis], q3 = p[3][axis];
            const double qa = -q0 + 3 * q1 - 3 * q2 + q3;
            const double qb = 2 * (q0 - 2 * q1 + q2);
            const double qc = q1 - q0;
            std::vector<double> roots;
            if (std::fabs(qa) < 1e-12) {
                if (std::fabs(qb) > 1e-12)
                    roots.push_back(-qc / qb);
            } else {
                const double d = qb * qb - 4 * qa * qc;
                if (d >= 0) {
                    roots.push_back((-qb + std::sqrt(d)) / (2 * qa));
                    roots.push_back((-qb - std::sqrt(d)) / (2 * qa));
                }
            }
            for (double t : roots)
                if (t > 0 && t < 1) {
                    const Point3d q = at(t);
                    extend(q.x, q.y);
                }
        }
    }
}

TEST_F(EpsImport, BezierBoundsAgreeWithGhostscript)
{
    const QString gs = QStandardPaths::findExecutable(QStringLiteral("gs"));
    if (gs.isEmpty())
        GTEST_SKIP() << "ghostscript not installed";
    const QByteArray body = "0 0 0 1 k\n"
                            "100 100 m\n"
                            "200 50 250 150 200 200 c\n"
                            "150 250 100 250 v\n"
                            "50 250 50 150 y\n"
                            "f\n"
                            "300 300 m\n"
                            "380 290 L\n"
                            "395 330 350 390 310 340 C\n"
                            "f\n";
    const QString path = file.write(eps(body.constData()), "gs.eps");
    ASSERT_TRUE(shape.importEps(path));
    ASSERT_EQ(shape.size(), 2);

    double x0 = 1e300, y0 = 1e300, x1 = -1e300, y1 = -1e300;
    for (Spline* s : shape) {
        double a, b, c, d;
        bezierBounds(*s, a, b, c, d);
        x0 = std::min(x0, a);
        y0 = std::min(y0, b);
        x1 = std::max(x1, c);
        y1 = std::max(y1, d);
    }

    QProcess p;
    p.start(gs, {"-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=bbox", path});
    ASSERT_TRUE(p.waitForFinished(60000));
    const QString out = QString::fromLatin1(p.readAllStandardError() + p.readAllStandardOutput());
    const QRegularExpression re(QStringLiteral("%%HiResBoundingBox: ([-0-9.]+) ([-0-9.]+) ([-0-9.]+) ([-0-9.]+)"));
    const QRegularExpressionMatch m = re.match(out);
    ASSERT_TRUE(m.hasMatch()) << out.toStdString();
    // The bbox device rasterises at 4000 dpi: agreement to a few hundredths.
    EXPECT_NEAR(m.captured(1).toDouble(), x0, 0.05);
    EXPECT_NEAR(m.captured(2).toDouble(), y0, 0.05);
    EXPECT_NEAR(m.captured(3).toDouble(), x1, 0.05);
    EXPECT_NEAR(m.captured(4).toDouble(), y1, 0.05);
}

}  // namespace
