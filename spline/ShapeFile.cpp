// Shapefile import and export of a Shape, through shapelib.
#include "spline/Knot.h"
#include "spline/Shape.h"
#include "spline/Spline.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <shapefil.h>

#include <cstdio>
#include <locale.h>
#include <string>
#include <sys/stat.h>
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

// shapelib's file hooks for an export.  shapelib reports a short write only
// on stderr and carries on: the hooks remember every short write, failed
// seek, flush or close, and every error shapelib reports, so that the export
// can tell whether its files are whole.  The hooks take no context of their
// own; the export in progress on this thread is it.
struct ExportState {
    bool failed = false;
};
thread_local ExportState* currentExport = nullptr;

struct HookFile {
    FILE* file;
    ExportState* state;
};

HookFile* hookFile(SAFile f) { return reinterpret_cast<HookFile*>(f); }

void fail(HookFile* f)
{
    if (f->state)
        f->state->failed = true;
}

SAFile hookOpen(const char* name, const char* access)
{
    // Files are only ever created under fresh names: "x" refuses to open
    // one that exists, so that nothing but the export's own file is written.
    std::string mode = access;
    if (mode.find('w') != std::string::npos)
        mode += 'x';
    FILE* file = std::fopen(name, mode.c_str());
    if (!file) {
        if (currentExport)
            currentExport->failed = true;
        return nullptr;
    }
    return reinterpret_cast<SAFile>(new HookFile{file, currentExport});
}

SAOffset hookRead(void* p, SAOffset size, SAOffset n, SAFile f)
{
    if (size == 0 || n == 0)
        return 0;
    return std::fread(p, size, n, hookFile(f)->file);
}

SAOffset hookWrite(void* p, SAOffset size, SAOffset n, SAFile f)
{
    // An empty table writes its field descriptors as nothing from nowhere.
    if (size == 0 || n == 0)
        return 0;
    const SAOffset written = std::fwrite(p, size, n, hookFile(f)->file);
    if (written != n)
        fail(hookFile(f));
    return written;
}

SAOffset hookSeek(SAFile f, SAOffset offset, int whence)
{
    const int r = fseeko(hookFile(f)->file, static_cast<off_t>(offset), whence);
    if (r != 0)
        fail(hookFile(f));
    return static_cast<SAOffset>(r);
}

SAOffset hookTell(SAFile f)
{
    return static_cast<SAOffset>(ftello(hookFile(f)->file));
}

int hookFlush(SAFile f)
{
    const int r = std::fflush(hookFile(f)->file);
    if (r != 0)
        fail(hookFile(f));
    return r;
}

int hookClose(SAFile f)
{
    HookFile* h = hookFile(f);
    // The buffered rest reaches the disk here: a full disk or a size limit
    // shows first at this point.
    const int r = std::fclose(h->file);
    if (r != 0)
        fail(h);
    delete h;
    return r;
}

int hookRemove(const char* name)
{
    return std::remove(name);
}

void hookError(const char*)
{
    if (currentExport)
        currentExport->failed = true;
}

double hookAtof(const char* text)
{
    return textToNumber(text);
}

SAHooks exportHooks()
{
    SAHooks h;
    SASetupDefaultHooks(&h);
    h.FOpen = hookOpen;
    h.FRead = hookRead;
    h.FWrite = hookWrite;
    h.FSeek = hookSeek;
    h.FTell = hookTell;
    h.FFlush = hookFlush;
    h.FClose = hookClose;
    h.Remove = hookRemove;
    h.Error = hookError;
    h.Atof = hookAtof;
    return h;
}

// One geometry file with its attribute table, created for writing under a
// temporary name in the target folder.
struct OutputFiles {
    SHPHandle shp = nullptr;
    DBFHandle dbf = nullptr;
    int type = SHPT_NULL;
    bool hasField = false;
    QString temporary;  // path without the suffix
    QString target;     // path without the suffix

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

const char* const kSuffixes[] = {".shp", ".shx", ".dbf"};

// True when nothing but a regular file (or nothing) stands at path: a rename
// would replace a device, a folder or a link with the written file.
bool isReplaceable(const QString& path)
{
    struct stat st;
    if (lstat(QFile::encodeName(path).constData(), &st) != 0)
        return true;
    return S_ISREG(st.st_mode);
}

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
    // "dir/" names a folder, not a set of files.
    if (path.isEmpty() || path.endsWith(QLatin1Char('/')) || f.baseName().isEmpty())
        return false;
    const QDir dir(f.path());
    const QString token = QStringLiteral("%1").arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0'));

    OutputFiles polygons;
    OutputFiles lines;
    polygons.type = withZ ? SHPT_POLYGONZ : SHPT_POLYGON;
    lines.type = withZ ? SHPT_ARCZ : SHPT_ARC;
    polygons.target = dir.filePath(f.baseName() + QLatin1String("_p"));
    lines.target = dir.filePath(f.baseName() + QLatin1String("_l"));
    for (OutputFiles* o : {&polygons, &lines}) {
        // The temporary stem ends in a dot-free token: shapelib cuts the
        // name at its last dot before it adds each suffix.
        o->temporary = dir.filePath(QLatin1Char('.') + QFileInfo(o->target).fileName() + QLatin1String(".part") + token);
        for (const char* suffix : kSuffixes)
            if (!isReplaceable(o->target + QLatin1String(suffix)))
                return false;
    }

    // Every file is written under its temporary name first; the set replaces
    // the targets only when all of it was written.
    ExportState state;
    currentExport = &state;
    SAHooks hooks = exportHooks();
    auto removeTemporaries = [&] {
        for (const OutputFiles* o : {&polygons, &lines})
            for (const char* suffix : kSuffixes)
                QFile::remove(o->temporary + QLatin1String(suffix));
    };

    for (OutputFiles* o : {&polygons, &lines}) {
        o->shp = SHPCreateLL(QFile::encodeName(o->temporary + QLatin1String(".shp")).constData(), o->type, &hooks);
        if (o->shp)
            o->dbf = DBFCreateLL(QFile::encodeName(o->temporary + QLatin1String(".dbf")).constData(), "LDID/87",
                                 &hooks);
        if (!o->dbf)
            state.failed = true;
    }

    for (Spline* s : *this) {
        if (!s || state.failed)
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
        const int r = o ? SHPWriteObject(out.shp, -1, o) : -1;
        if (o)
            SHPDestroyObject(o);
        // shapelib adds a column for every DBFAddField: one "Z" per table,
        // before its first record.
        if (!out.hasField) {
            if (DBFAddField(out.dbf, "Z", FTDouble, 7, 3) < 0)
                state.failed = true;
            out.hasField = true;
        }
        if (r < 0 || !DBFWriteDoubleAttribute(out.dbf, r, 0, 0.0))
            state.failed = true;
    }

    polygons.close();
    lines.close();
    currentExport = nullptr;

    if (state.failed) {
        removeTemporaries();
        return false;
    }
    for (const OutputFiles* o : {&polygons, &lines}) {
        for (const char* suffix : kSuffixes) {
            const QByteArray from = QFile::encodeName(o->temporary + QLatin1String(suffix));
            const QByteArray to = QFile::encodeName(o->target + QLatin1String(suffix));
            if (std::rename(from.constData(), to.constData()) != 0) {
                removeTemporaries();
                return false;
            }
        }
        // The table declares its code page itself; a code page file of an
        // earlier table would contradict it (shapelib creating the table in
        // place removes it too).
        const QString cpg = o->target + QLatin1String(".cpg");
        if (QFileInfo(cpg).isFile() && !QFileInfo(cpg).isSymLink())
            QFile::remove(cpg);
    }
    return true;
}
