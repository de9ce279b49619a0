// Shapefile import and export of a Shape, through shapelib.
#include "spline/Knot.h"
#include "spline/Shape.h"
#include "spline/Spline.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <shapefil.h>

#include <locale.h>
#include <vector>

namespace {

// Text fields are read as numbers the way atof reads them (leading blanks
// skipped, 0 when no number starts the text) but always with '.' as the
// decimal point: the process locale of a Qt application is the user's.
double textToNumber(const char* text)
{
    static locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    if (!text)
        return 0.0;
    return strtod_l(text, nullptr, c);
}

bool isPolygonType(int type)
{
    return type == SHPT_POLYGON || type == SHPT_POLYGONZ || type == SHPT_POLYGONM;
}

// One geometry file with its attribute table, created for writing.
struct OutputFiles {
    SHPHandle shp = nullptr;
    DBFHandle dbf = nullptr;
    int type = SHPT_NULL;
    bool hasField = false;

    void close()
    {
        if (shp)
            SHPClose(shp);
        if (dbf)
            DBFClose(dbf);
        shp = nullptr;
        dbf = nullptr;
    }
};

}  // namespace

Shape::Shape(const QString& fileName) : Shape()
{
    name.clear();
    if (QFileInfo(fileName).suffix() == QLatin1String("xml"))
        load(fileName);
    else
        importShapefile(fileName, -1);
}

bool Shape::importShapefile(const QString& fileName, int zField)
{
    const QByteArray path = QFile::encodeName(fileName);
    // Files from outside are only read: open them read-only.
    SHPHandle h = SHPOpen(path.constData(), "rb");
    DBFHandle d = DBFOpen(path.constData(), "rb");
    if (!h) {
        if (d)
            DBFClose(d);
        return false;
    }
    int n = 0;
    int shapeType = 0;
    SHPGetInfo(h, &n, &shapeType, nullptr, nullptr);
    if (n <= 0 || (d && DBFGetRecordCount(d) != n)) {
        SHPClose(h);
        if (d)
            DBFClose(d);
        return false;
    }

    const bool heightFromTable = d && zField >= 0;
    const DBFFieldType zType =
        heightFromTable ? DBFGetFieldInfo(d, zField, nullptr, nullptr, nullptr) : FTInvalid;

    for (int i = 0; i < n; ++i) {
        SHPObject* o = SHPReadObject(h, i);
        // A record shapelib cannot read comes back null: skip it.
        if (!o)
            continue;

        double z = 0.0;
        if (heightFromTable) {
            if (zType == FTInteger || zType == FTDouble)
                z = DBFReadDoubleAttribute(d, i, zField);
            else if (zType == FTString)
                z = textToNumber(DBFReadStringAttribute(d, i, zField));
        }

        Spline* s = new Spline(QStringLiteral("Spline"), false, -1.0, QColor(Qt::black), false,
                               QColor(Qt::gray));
        for (int j = 0; j < o->nVertices; ++j) {
            const double vz = heightFromTable ? z : (o->padfZ ? o->padfZ[j] : 0.0);
            s->appendPoint(Point3d(o->padfX[j], o->padfY[j], vz), 0);
        }
        if (isPolygonType(o->nSHPType) && s->count() > 0) {
            s->removeKnot(s->count() - 1, false);
            s->closed = true;
        }
        if (s->count() > 0)
            append(s);  // directly: single-knot splines stay, owner link unset
        else
            delete s;
        SHPDestroyObject(o);
    }
    SHPClose(h);
    if (d)
        DBFClose(d);
    return true;
}

bool Shape::exportShapefiles(const QString& path, bool withZ)
{
    const QFileInfo f(path);
    const QString base = QDir(f.path()).filePath(f.baseName());

    OutputFiles polygons;
    OutputFiles lines;
    polygons.type = withZ ? SHPT_POLYGONZ : SHPT_POLYGON;
    lines.type = withZ ? SHPT_ARCZ : SHPT_ARC;

    polygons.shp = SHPCreate(QFile::encodeName(base + QLatin1String("_p.shp")).constData(), polygons.type);
    if (polygons.shp)
        polygons.dbf = DBFCreate(QFile::encodeName(base + QLatin1String("_p.dbf")).constData());
    if (polygons.dbf)
        lines.shp = SHPCreate(QFile::encodeName(base + QLatin1String("_l.shp")).constData(), lines.type);
    if (lines.shp)
        lines.dbf = DBFCreate(QFile::encodeName(base + QLatin1String("_l.dbf")).constData());
    if (!lines.dbf) {
        polygons.close();
        lines.close();
        return false;
    }

    for (Spline* s : *this) {
        if (!s)
            continue;
        const int n = s->count();
        // A closed spline repeats its first point; an empty one has none to repeat.
        const int m = n + (s->closed && n > 0 ? 1 : 0);
        std::vector<double> x(m, 0.0), y(m, 0.0), z(m, 0.0);
        for (int j = 0; j < m; ++j) {
            const Point3d& p = s->knots.at(j < n ? j : 0)->point;
            x[j] = p.x;
            y[j] = p.y;
            z[j] = p.z;
        }
        OutputFiles& out = (s->closed && s->filled) ? polygons : lines;
        SHPObject* o = SHPCreateSimpleObject(out.type, m, x.data(), y.data(), z.data());
        const int r = SHPWriteObject(out.shp, -1, o);
        SHPDestroyObject(o);
        // shapelib adds a column for every DBFAddField: one "Z" per table,
        // before its first record.
        if (!out.hasField) {
            DBFAddField(out.dbf, "Z", FTDouble, 7, 3);
            out.hasField = true;
        }
        DBFWriteDoubleAttribute(out.dbf, r, 0, 0.0);
    }

    polygons.close();
    lines.close();
    return true;
}
