// Every reader of the spline library opens only regular files (the EPS
// import's case stands with its tests): a named pipe
// whose writer holds it open, without writing, is refused at once.  (A
// pipe without a writer reads as empty, and the readers fail on that even
// without the check; with the writer there, a reader without it waits for
// good, and the watchdog fails the case.)
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <functional>

#include "spline/CheckedFolder.h"
#include "spline/RegularFile.h"
#include "spline/Shape.h"
#include "spline/Spline.h"
#include "tests/common/Files.h"
#include "tests/common/HeldPipe.h"

namespace {

// A shapefile set of one line, "a_l.shp" and its index and table, with a
// code page file beside them.
void writeLineSet(const QDir& dir) {
    Spline line;
    line.appendPoint(1.0, 2.0, 0.0, 0);
    line.appendPoint(3.0, 5.0, 0.0, 0);
    Shape shape;
    shape.addSplineCopy(&line);
    ASSERT_TRUE(shape.exportShapefiles(dir.filePath(QStringLiteral("a.shp")), false));
    ASSERT_TRUE(wqtest::writeBytes(dir.filePath(QStringLiteral("a_l.cpg")), "UTF-8"));
}

bool importsNothing(const QString& file)
{
    Shape s;
    const bool ok = s.importShapefile(file, -1);
    return !ok && s.isEmpty();
}

}  // namespace

// Each reader, with a held pipe where it looks for its file (the rest of
// its files regular): it returns at once, refusing.  The same readers read
// the files when they are regular.
TEST(ReadersHeldPipe, EachReaderRefusesAPipeAtOnce)
{
    struct Case {
        const char* what;
        const char* pipe;                            // the name the pipe takes
        std::function<bool(const QDir&)> refuses;    // the read, true when it refused
    };
    const auto shapes = [](bool (Shape::*read)(const QString&), const char* name) {
        return [read, name](const QDir& d) {
            Shape s;
            return !(s.*read)(d.filePath(QString::fromLatin1(name))) && s.isEmpty();
        };
    };
    const Case cases[] = {
        {"KML import", "p.kml", shapes(&Shape::importKml, "p.kml")},
        {"shape file", "p.xml", shapes(&Shape::load, "p.xml")},
        {"shapefile geometry", "a_l.shp", [](const QDir& d) { return importsNothing(d.filePath("a_l.shp")); }},
        {"shapefile index", "a_l.shx", [](const QDir& d) { return importsNothing(d.filePath("a_l.shp")); }},
        {"shapefile table", "a_l.dbf", [](const QDir& d) { return importsNothing(d.filePath("a_l.shp")); }},
        {"shapefile code page", "a_l.cpg", [](const QDir& d) { return importsNothing(d.filePath("a_l.shp")); }},
        {"shapefile index under rules", "a_l.shx",
         [](const QDir& d) {
             ShapefileRules rules;
             rules.root = d.path();
             ShapefileTrouble trouble;
             Shape s;
             return !s.importShapefile(d.filePath("a_l.shp"), -1, rules, &trouble) &&
                    trouble.file == d.filePath("a_l.shx");
         }},
        {"whole file", "p.bin",
         [](const QDir& d) {
             QByteArray bytes;
             return wq::readRegularFile(d.filePath("p.bin"), bytes) == wq::FileRead::NotRegular;
         }},
        {"open file", "p.bin",
         [](const QDir& d) {
             QFile f;
             return wq::openRegularFile(f, d.filePath("p.bin")) == wq::FileRead::NotRegular && !f.isOpen();
         }},
        {"checked folder's read", "p.bin",
         [](const QDir& d) {
             QByteArray bytes;
             const wq::CheckedFolder folder = wq::CheckedFolder::open(d.path());
             return folder.read("p.bin", bytes) == wq::FileRead::NotRegular &&
                    folder.read("p.bin", bytes, wq::kMaxInputFileBytes, true) == wq::FileRead::NotRegular;
         }},
        {"checked folder's head", "p.bin",
         [](const QDir& d) { return wq::CheckedFolder::open(d.path()).head("p.bin", 16, true).isEmpty(); }},
        {"checked folder's measure", "p.bin",
         [](const QDir& d) {
             qint64 size = 0;
             QByteArray hash;
             return !wq::CheckedFolder::open(d.path()).measure("p.bin", size, hash, true);
         }},
    };
    for (const Case& c : cases)
        EXPECT_EQ(wqtest::refusesAtOnce(writeLineSet, QString::fromLatin1(c.pipe), c.refuses), "") << c.what;
    // The control: a plain read of the pipe, which does not check, waits on
    // it until the watchdog lets the pipe go.
    {
        QTemporaryDir tmp;
        const QString path = QDir(tmp.path()).filePath("p.bin");
        wqtest::HeldPipe pipe(path);
        ASSERT_TRUE(pipe.held());
        const wqtest::HeldRead read = wqtest::readWhileHeld(
            {&pipe}, [&] { QFile f(path); return f.open(QIODevice::ReadOnly) && f.readAll().isEmpty(); }, 2);
        EXPECT_FALSE(read.returned);
        EXPECT_TRUE(read.result);  // the end, once the writer went
    }
    // The set as written is read.
    QTemporaryDir tmp;
    const QDir dir(tmp.path());
    writeLineSet(dir);
    Shape s;
    EXPECT_TRUE(s.importShapefile(dir.filePath("a_l.shp"), -1));
    EXPECT_EQ(s.size(), 1);
}
