// Shapefile import and export of a Shape, through shapelib.
#include "spline/Knot.h"
#include "spline/RegularFile.h"
#include "spline/ReplaceFiles.h"
#include "spline/Shape.h"
#include "spline/Spline.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <shapefil.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <limits>
#include <locale.h>
#include <memory>
#include <string>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

// The C locale: numbers of the tables are read and written with '.' as
// the decimal point, while the process locale of a Qt application is the
// user's.
locale_t cLocale()
{
    static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return c;
}

// Text fields are read as numbers the way atof reads them (leading blanks
// skipped, 0 when no number starts the text).
double textToNumber(const char* text)
{
    if (!text)
        return 0.0;
    return strtod_l(text, nullptr, cLocale());
}

// Writes a number into a numeric field as dBASE holds it, right-aligned in
// the field's width with its decimals after a point, as
// DBFWriteDoubleAttribute writes it in the C locale (it formats in the
// caller's, "0,000" in a German one).  The thread's locale is the caller's
// again afterwards.  False, as there, when the number does not fit.
bool writeNumber(DBFHandle dbf, int record, int field, double value)
{
    int width = 0;
    int decimals = 0;
    DBFGetFieldInfo(dbf, field, nullptr, &width, &decimals);
    char text[400];
    const locale_t caller = uselocale(cLocale());
    const int n = std::snprintf(text, sizeof text, "%*.*f", width, decimals, value);
    uselocale(caller);
    return n > 0 && n <= width && DBFWriteAttributeDirectly(dbf, record, field, text);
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
    // The first file that failed, and the system's reason.
    std::string failedFile;
    int error = 0;

    void fail(const char* file, int system)
    {
        if (failedFile.empty() && file) {
            failedFile = file;
            error = system;
        }
        failed = true;
    }
};
thread_local ExportState* currentExport = nullptr;
thread_local wq::WriteFailure lastWriteFailure;

struct HookFile {
    FILE* file;
    ExportState* state;
    std::string name;
};

HookFile* hookFile(SAFile f) { return reinterpret_cast<HookFile*>(f); }

// Called right after the failed call, while errno still holds its reason.
void fail(HookFile* f)
{
    const int error = errno;
    if (f->state)
        f->state->fail(f->name.c_str(), error);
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
        const int error = errno;
        if (currentExport)
            currentExport->fail(name, error);
        return nullptr;
    }
    return reinterpret_cast<SAFile>(new HookFile{file, currentExport, name});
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
    errno = 0;
    const SAOffset written = std::fwrite(p, size, n, hookFile(f)->file);
    if (written != n) {
        // A short write that the system gave no reason for.
        if (errno == 0)
            errno = EIO;
        fail(hookFile(f));
    }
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
    // The buffered rest reaches the system here: a full disk or a size
    // limit shows first at this point.  The data reaches the disk through
    // the descriptor that wrote it: a later sync through another need not
    // report an error the system reported once.
    const bool flushed = std::fflush(h->file) == 0;
    if (!flushed)
        fail(h);
    else if (::fdatasync(fileno(h->file)) != 0 && errno != EINVAL && errno != EROFS)
        fail(h);
    const int r = std::fclose(h->file);
    if (r != 0 && flushed)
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
        currentExport->fail(nullptr, 0);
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

// True when nothing or a regular file that may be written stands at path: a
// rename would replace a device, a folder or a link with the written file,
// and a write-protected file would lose its protection.
bool isReplaceable(const QString& path)
{
    // Judged on the bytes the files are written under; a check that cannot
    // decide refuses.
    const QByteArray name = QFile::encodeName(path);
    struct stat st;
    if (lstat(name.constData(), &st) != 0)
        return errno == ENOENT;
    return S_ISREG(st.st_mode) && !wq::isWriteProtected(name);
}


// ---- import ---------------------------------------------------------------------

// shapelib's file hooks for an import.  shapelib opens more files than the
// one it is given (the index and the table, the table's code page file, each
// in a second spelling when the first is not there): every one of them is
// opened here, under the rules of the import in progress on this thread.
struct ImportState {
    const ShapefileRules* rules = nullptr;
    QString rootReal;       // the rules' folder, links followed; empty: no folder rule
    QString refusedFile;    // the first file refused, and why
    QString refusedReason;
    bool geometryOpened = false;
    bool tableOpened = false;
    QString error;          // the first error shapelib reported
};
thread_local ImportState* currentImport = nullptr;

// Sets and clears the import in progress, also when the import ends by an
// exception.
class ImportScope {
public:
    explicit ImportScope(ImportState* state) : m_previous(currentImport) { currentImport = state; }
    ~ImportScope() { currentImport = m_previous; }
    ImportScope(const ImportScope&) = delete;
    ImportScope& operator=(const ImportScope&) = delete;

private:
    ImportState* m_previous;
};

bool hasSuffix(const char* name, const char* suffix)
{
    const size_t n = std::strlen(name), m = std::strlen(suffix);
    return n >= m && strcasecmp(name + n - m, suffix) == 0;
}

// The one entry of the name's folder whose name equals the name's last
// part but for (ASCII) case; empty when there is none, or more than one to
// choose from.
std::string otherCase(const char* name)
{
    const std::string path(name);
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string(".") : path.substr(0, slash + 1);
    const std::string last = slash == std::string::npos ? path : path.substr(slash + 1);
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return std::string();
    std::string found;
    int count = 0;
    while (const dirent* entry = ::readdir(dir)) {
        if (strcasecmp(entry->d_name, last.c_str()) == 0) {
            found = entry->d_name;
            ++count;
        }
    }
    ::closedir(dir);
    if (count != 1)
        return std::string();
    return (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + found;
}

// A file of the set being read, through a buffer of its own: shapelib
// seeks before every record of the geometry file and of the table, and a
// stdio stream turns each of those seeks into a system call (and often a
// read of the block it already held).  Seeks here only move the position;
// bytes come from the buffer, refilled by pread at the position.
struct ReadFile {
    static constexpr size_t kBuffer = 1 << 16;
    int fd = -1;
    quint64 pos = 0;
    quint64 bufferStart = 0;
    size_t buffered = 0;
    unsigned char buffer[kBuffer];
};

ReadFile* readFile(SAFile f) { return reinterpret_cast<ReadFile*>(f); }

// pread of up to n bytes at offset, interrupted calls repeated: the bytes
// read, 0 at the end of the file or on an error.
size_t readAt(int fd, void* p, size_t n, quint64 offset)
{
    if (offset > static_cast<quint64>(std::numeric_limits<off_t>::max()))
        return 0;
    for (;;) {
        const ssize_t r = ::pread(fd, p, n, static_cast<off_t>(offset));
        if (r >= 0)
            return static_cast<size_t>(r);
        if (errno != EINTR)
            return 0;
    }
}

SAOffset importRead(void* p, SAOffset size, SAOffset n, SAFile f)
{
    ReadFile* r = readFile(f);
    if (size == 0 || n == 0)
        return 0;
    // Whole items only, as fread counts them; a count beyond any file is cut
    // to what a file could hold.
    const SAOffset items = std::min<SAOffset>(n, std::numeric_limits<SAOffset>::max() / size);
    const SAOffset want = items * size;
    unsigned char* out = static_cast<unsigned char*>(p);
    SAOffset got = 0;
    while (got < want) {
        if (r->pos >= r->bufferStart && r->pos < r->bufferStart + r->buffered) {
            const size_t at = static_cast<size_t>(r->pos - r->bufferStart);
            const size_t take = static_cast<size_t>(std::min<SAOffset>(want - got, r->buffered - at));
            std::memcpy(out + got, r->buffer + at, take);
            got += take;
            r->pos += take;
            continue;
        }
        // A long read (the whole index) goes straight to its place.
        if (want - got >= ReadFile::kBuffer) {
            const size_t take = readAt(r->fd, out + got, static_cast<size_t>(std::min<SAOffset>(want - got, 1u << 30)), r->pos);
            if (take == 0)
                break;
            got += take;
            r->pos += take;
            continue;
        }
        r->bufferStart = r->pos;
        r->buffered = readAt(r->fd, r->buffer, ReadFile::kBuffer, r->pos);
        if (r->buffered == 0)
            break;
    }
    return got / size;
}

SAOffset importSeek(SAFile f, SAOffset offset, int whence)
{
    ReadFile* r = readFile(f);
    // The offset is signed for SEEK_CUR and SEEK_END, as fseeko reads it.
    const qint64 by = static_cast<qint64>(offset);
    qint64 base = 0;
    if (whence == SEEK_CUR) {
        base = static_cast<qint64>(r->pos);
    } else if (whence == SEEK_END) {
        struct stat st;
        if (::fstat(r->fd, &st) != 0)
            return static_cast<SAOffset>(-1);
        base = static_cast<qint64>(st.st_size);
    } else if (whence != SEEK_SET) {
        return static_cast<SAOffset>(-1);
    }
    if ((by > 0 && base > std::numeric_limits<qint64>::max() - by) || base + by < 0)
        return static_cast<SAOffset>(-1);
    r->pos = static_cast<quint64>(base + by);
    return 0;
}

SAOffset importTell(SAFile f)
{
    return static_cast<SAOffset>(readFile(f)->pos);
}

int importClose(SAFile f)
{
    ReadFile* r = readFile(f);
    const int result = ::close(r->fd);
    delete r;
    return result;
}

SAFile importOpen(const char* asked, const char* access)
{
    ImportState* state = currentImport;
    if (!state)
        return nullptr;
    const char* name = asked;
    const auto refuse = [&](const QString& reason) -> SAFile {
        if (state->refusedFile.isEmpty()) {
            state->refusedFile = QFile::decodeName(name);
            state->refusedReason = reason;
        }
        return nullptr;
    };
    // An import only reads.
    if (std::strpbrk(access, "wa+"))
        return refuse(QStringLiteral("not to be written"));
    // Without blocking, so that a pipe is refused instead of waited on; the
    // checks are made on the opened file itself.
    int fd = ::open(name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    std::string otherName;
    if (fd < 0 && errno == ENOENT && state->rules->anyCase) {
        otherName = otherCase(asked);
        if (!otherName.empty()) {
            name = otherName.c_str();
            fd = ::open(name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        }
    }
    if (fd < 0) {
        // Not there: shapelib goes on to its next spelling, or without the file.
        if (errno == ENOENT || errno == ENOTDIR)
            return nullptr;
        return refuse(wq::fileReadText(wq::FileRead::Failed));
    }
    const auto refuseOpen = [&](const QString& reason) {
        ::close(fd);
        return refuse(reason);
    };
    struct stat st;
    if (::fstat(fd, &st) != 0)
        return refuseOpen(wq::fileReadText(wq::FileRead::Failed));
    if (!S_ISREG(st.st_mode))
        return refuseOpen(wq::fileReadText(wq::FileRead::NotRegular));
    if (st.st_size > state->rules->maxBytes)
        return refuseOpen(wq::fileReadText(wq::FileRead::TooLarge, state->rules->maxBytes));
    if (!state->rootReal.isEmpty()) {
        // The file opened must be the one that lies inside the folder once
        // links are followed, not one that a link put there since.
        const QString real = QFileInfo(QFile::decodeName(name)).canonicalFilePath();
        struct stat there;
        if (!wq::isInsideFolder(state->rootReal, real) || ::stat(QFile::encodeName(real).constData(), &there) != 0 ||
            there.st_dev != st.st_dev || there.st_ino != st.st_ino)
            return refuseOpen(QStringLiteral("a link that leads out of the folder"));
    }
    // shapelib sizes its record index by the header's file length before it
    // reads a byte of the index: a header that claims more than the file
    // holds would cost memory out of all proportion to the file.
    if (hasSuffix(name, ".shp") || hasSuffix(name, ".shx")) {
        unsigned char header[28];
        if (::pread(fd, header, sizeof header, 0) == static_cast<ssize_t>(sizeof header)) {
            const quint64 words = (quint64(header[24]) << 24) | (quint64(header[25]) << 16) |
                                  (quint64(header[26]) << 8) | quint64(header[27]);
            if (2 * words > static_cast<quint64>(st.st_size))
                return refuseOpen(QStringLiteral("its header claims %1 bytes, the file holds %2")
                                      .arg(2 * words)
                                      .arg(static_cast<qint64>(st.st_size)));
        }
    }
    if (::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0)
        return refuseOpen(wq::fileReadText(wq::FileRead::Failed));
    if (hasSuffix(name, ".shp"))
        state->geometryOpened = true;
    else if (hasSuffix(name, ".dbf"))
        state->tableOpened = true;
    ReadFile* file = new ReadFile;
    file->fd = fd;
    return reinterpret_cast<SAFile>(file);
}

void importError(const char* message)
{
    if (currentImport && currentImport->error.isEmpty())
        currentImport->error = QString::fromLocal8Bit(message);
}

SAHooks importHooks()
{
    SAHooks h = exportHooks();
    h.FOpen = importOpen;
    h.FRead = importRead;
    // An import writes nothing.
    h.FWrite = [](void*, SAOffset, SAOffset, SAFile) -> SAOffset { return 0; };
    h.FSeek = importSeek;
    h.FTell = importTell;
    h.FFlush = [](SAFile) { return 0; };
    h.FClose = importClose;
    h.Remove = [](const char*) { return -1; };
    h.Error = importError;
    return h;
}

struct OpenSet {
    SHPHandle shp = nullptr;
    DBFHandle dbf = nullptr;
    ~OpenSet()
    {
        if (shp)
            SHPClose(shp);
        if (dbf)
            DBFClose(dbf);
    }
};

bool isMultiPointType(int type)
{
    return type == SHPT_MULTIPOINT || type == SHPT_MULTIPOINTZ || type == SHPT_MULTIPOINTM;
}

// The vertex ranges [from, to) of the record's parts: each point of a
// multipoint on its own, each part of the other kinds; vertices ahead of the
// first part start go with the first part.  False when the part starts are
// out of order or out of range.
bool partRanges(const SHPObject* o, std::vector<std::pair<int, int>>& parts)
{
    parts.clear();
    const int n = std::max(o->nVertices, 0);
    if (isMultiPointType(o->nSHPType)) {
        for (int j = 0; j < n; ++j)
            parts.emplace_back(j, j + 1);
        return true;
    }
    if (o->nParts <= 1 || !o->panPartStart) {
        parts.emplace_back(0, n);
        return true;
    }
    for (int p = 0; p < o->nParts; ++p) {
        const int from = p == 0 ? 0 : o->panPartStart[p];
        const int to = p + 1 < o->nParts ? o->panPartStart[p + 1] : n;
        if (from < 0 || from > to || to > n)
            return false;
        parts.emplace_back(from, to);
    }
    return true;
}

// The import of one set; strict: whole or nothing, with the trouble named.
bool importSet(Shape& shape, const QString& fileName, int zField, const ShapefileRules& rules, bool strict,
               ShapefileTrouble* trouble)
{
    const auto fail = [&](const QString& file, const QString& reason) {
        if (trouble && !reason.isEmpty()) {
            trouble->file = file;
            trouble->reason = reason;
        }
        return false;
    };
    if (trouble)
        *trouble = ShapefileTrouble();
    ImportState state;
    state.rules = &rules;
    if (!rules.root.isEmpty()) {
        state.rootReal = QFileInfo(rules.root).canonicalFilePath();
        if (state.rootReal.isEmpty())
            return fail(rules.root, QStringLiteral("the folder does not exist"));
    }
    const ImportScope scope(&state);
    SAHooks hooks = importHooks();
    const QByteArray path = QFile::encodeName(fileName);
    OpenSet set;
    // Files from outside are only read: open them read-only.
    set.shp = SHPOpenLL(path.constData(), "rb", &hooks);
    set.dbf = DBFOpenLL(path.constData(), "rb", &hooks);
    // A file of the set that is there but refused: the set is not read,
    // not even through another spelling of the name.
    if (!state.refusedFile.isEmpty())
        return fail(state.refusedFile, state.refusedReason);
    const auto damaged = [&](const QString& what) {
        return fail(fileName, state.error.isEmpty() ? what : what + QStringLiteral(" (") + state.error + QLatin1Char(')'));
    };
    if (!set.shp)
        return state.geometryOpened ? damaged(QStringLiteral("not a readable shapefile")) : false;
    if (strict && !set.dbf && state.tableOpened)
        return damaged(QStringLiteral("its attribute table cannot be read"));

    int n = 0;
    int shapeType = 0;
    SHPGetInfo(set.shp, &n, &shapeType, nullptr, nullptr);
    if (n <= 0)
        return strict && !state.error.isEmpty() ? damaged(QStringLiteral("not a readable shapefile")) : false;
    if (set.dbf && DBFGetRecordCount(set.dbf) != n)
        return damaged(QStringLiteral("its attribute table holds %1 records for %2 shapes")
                           .arg(DBFGetRecordCount(set.dbf))
                           .arg(n));

    // A height field asked of a set without a table is no height of any
    // kind, as a field the table does not have.
    if (zField >= 0 && !set.dbf)
        return fail(fileName, QStringLiteral("it has no attribute table for the height field %1").arg(zField));
    const bool heightFromTable = set.dbf && zField >= 0;
    // A field the table does not have is no height of any kind.
    if (heightFromTable && zField >= DBFGetFieldCount(set.dbf))
        return fail(fileName, QStringLiteral("its attribute table has no field %1").arg(zField));
    const DBFFieldType zType =
        heightFromTable ? DBFGetFieldInfo(set.dbf, zField, nullptr, nullptr, nullptr) : FTInvalid;

    // Kept aside until every record is read: a failed import adds nothing.
    std::vector<std::unique_ptr<Spline>> read;
    std::vector<std::pair<int, int>> parts;
    for (int i = 0; i < n; ++i) {
        // A record the table marks deleted is no shape (as OGR reads it),
        // whatever the geometry file still holds for it.
        if (set.dbf && DBFIsRecordDeleted(set.dbf, i))
            continue;
        std::unique_ptr<SHPObject, void (*)(SHPObject*)> o(SHPReadObject(set.shp, i), SHPDestroyObject);
        // A record that cannot be read is skipped, unless the set is to be
        // read whole.
        if (!o || !partRanges(o.get(), parts)) {
            if (strict)
                return damaged(QStringLiteral("shape %1 cannot be read").arg(i));
            continue;
        }

        double z = 0.0;
        if (heightFromTable) {
            if (zType == FTInteger || zType == FTDouble)
                z = DBFReadDoubleAttribute(set.dbf, i, zField);
            else if (zType == FTString)
                z = textToNumber(DBFReadStringAttribute(set.dbf, i, zField));
        }
        // "nan" or "inf" in the table is no height: the record cannot be read.
        if (!std::isfinite(z)) {
            if (strict)
                return damaged(QStringLiteral("the height of shape %1 is not a number").arg(i));
            continue;
        }

        // Each part its own spline: the rings of a polygon with holes, the
        // lines of a multi-line, the points of a multipoint.
        const bool ring = isPolygonType(o->nSHPType);
        for (const auto& part : parts) {
            auto s = std::make_unique<Spline>(QStringLiteral("Spline"), false, -1.0, QColor(Qt::black), false,
                                              QColor(Qt::gray));
            s->knots.reserve(part.second - part.first);
            for (int j = part.first; j < part.second; ++j) {
                const double vz = heightFromTable ? z : (o->padfZ ? o->padfZ[j] : 0.0);
                // A vertex holding a NaN or an infinity is no point: it is
                // left out, the part's other vertices kept.
                if (!std::isfinite(o->padfX[j]) || !std::isfinite(o->padfY[j]) || !std::isfinite(vz))
                    continue;
                s->appendPoint(Point3d(o->padfX[j], o->padfY[j], vz), 0);
            }
            // A ring repeats its first vertex at its end, as a rule: some
            // writers leave the repeat out, and the last vertex is then a
            // corner of its own.
            if (ring && s->count() > 0) {
                const Point3d& first = s->knots.first()->point;
                const Point3d& last = s->knots.last()->point;
                if (s->count() > 1 && first.x == last.x && first.y == last.y)
                    s->removeKnot(s->count() - 1, false);
                s->closed = true;
            }
            if (s->count() > 0)
                read.push_back(std::move(s));
        }
    }
    if (strict && !state.error.isEmpty())
        return damaged(QStringLiteral("not a readable shapefile"));
    for (auto& s : read)
        shape.append(s.release());  // directly: single-knot splines stay, owner link unset
    return true;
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
    return importSet(*this, fileName, zField, ShapefileRules(), false, nullptr);
}

bool Shape::importShapefile(const QString& fileName, int zField, const ShapefileRules& rules,
                            ShapefileTrouble* trouble)
{
    return importSet(*this, fileName, zField, rules, true, trouble);
}

bool Shape::exportShapefiles(const QString& path, bool withZ)
{
    return exportShapefiles(path, withZ, [](const QList<QPair<QString, QString>>& files) {
        return wq::replaceTogether(files);
    });
}

namespace wq {

WriteFailure takeShapefileWriteFailure() { return std::exchange(lastWriteFailure, WriteFailure()); }

}  // namespace wq

bool Shape::exportShapefiles(const QString& path, bool withZ, const PlaceFiles& place)
{
    lastWriteFailure = wq::WriteFailure();
    const QFileInfo f(path);
    // "dir/" names a folder, not a set of files.
    if (path.isEmpty() || path.endsWith(QLatin1Char('/')) || f.baseName().isEmpty())
        return false;
    // A NaN or an infinity is no coordinate to any reader of the files.
    for (const Spline* s : *this) {
        if (!s)
            continue;
        for (const Knot* k : s->knots) {
            const Point3d& p = k->point;
            if (!std::isfinite(p.x) || !std::isfinite(p.y) || (withZ && !std::isfinite(p.z)))
                return false;
        }
    }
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
        if (r < 0 || !writeNumber(out.dbf, r, 0, 0.0))
            state.failed = true;
    }

    polygons.close();
    lines.close();
    currentExport = nullptr;
    // The file that failed is named as the target it was to replace.
    for (const OutputFiles* o : {&polygons, &lines})
        for (const char* suffix : kSuffixes)
            if (!state.failedFile.empty() &&
                QFile::encodeName(o->temporary + QLatin1String(suffix)).toStdString() == state.failedFile)
                lastWriteFailure = wq::WriteFailure{o->target + QLatin1String(suffix), state.error};

    // A new geometry file beside an old index reads as garbage: the six files
    // take their places together.  A code page file beside them is not the
    // export's: it stays (the table holds numbers only).
    QList<QPair<QString, QString>> files;
    for (const OutputFiles* o : {&polygons, &lines})
        for (const char* suffix : kSuffixes)
            files.append({o->temporary + QLatin1String(suffix), o->target + QLatin1String(suffix)});
    const bool placed = !state.failed && place(files);
    removeTemporaries();
    return placed;
}
