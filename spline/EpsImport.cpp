#include "spline/EpsImport.h"

#include "host/locale/UserLocale.h"
#include "spline/Knot.h"
#include "spline/Shape.h"
#include "spline/Spline.h"

#include <QFile>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <locale.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace wq {

namespace {

char g_decimalSeparator = '.';

// Numbers in files never follow the process locale (a Qt application adopts
// the system's), so conversions run under a C locale of their own.
locale_t cLocale()
{
    static locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return c;
}

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

FileHandle::FileHandle(const char* path, const char* mode)
{
    if (!path || !mode)
        return;
    if (mode[0] != 'r' || std::strchr(mode, '+')) {
        m_file = std::fopen(path, mode);
        return;
    }
    const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return;
    struct stat st;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) == 0)
        m_file = ::fdopen(fd, mode);
    if (!m_file)
        ::close(fd);
}

FileHandle::~FileHandle()
{
    if (m_file)
        std::fclose(m_file);
}

int readLine(FILE* file, char* buffer, int size, bool skipSpaces)
{
    int count = 0;
    bool quoted = false;
    for (;;) {
        const int c = std::fgetc(file);
        if (c == EOF)
            return 0;
        if (c == '\n') {
            buffer[count] = '\0';
            return 1;
        }
        if (c == ' ' && skipSpaces && !quoted)
            continue;
        if (c == '"')
            quoted = !quoted;
        if (++count > size) {
            buffer[size - 1 >= 0 ? size - 1 : 0] = '\0';
            return -1;
        }
        if (c == '\r') {
            buffer[count - 1] = '\0';
            return 1;
        }
        buffer[count - 1] = static_cast<char>(c);
    }
}

int readZeroTerminated(char* buffer, FILE* file, int length)
{
    for (int i = 0; i < length; ++i) {
        const int c = std::fgetc(file);
        if (c == EOF)
            return 0;
        buffer[i] = static_cast<char>(c);
        if (c == 0)
            return 1;
    }
    return 0;
}

char decimalSeparator() { return g_decimalSeparator; }

void loadDecimalSeparator()
{
    wchar_t separator = 0;
    if (!host::userDecimalSeparator(&separator))
        return;
    // The reader works on the bytes of the file: a separator outside ASCII
    // has no one-byte form there, and its low byte would be some unrelated
    // character that breaks every number.
    if (separator <= 0 || separator >= 0x80)
        return;
    g_decimalSeparator = static_cast<char>(separator);
}

char* localizeDecimalPoint(char* text)
{
    for (char* p = text; *p; ++p)
        if (*p == '.')
            *p = g_decimalSeparator;
    return text;
}

int scanFloats(const char* text, float* values, int count)
{
    // The C locale's decimal point is '.', so the separator is swapped for it
    // in a copy; where the separator is '.' the copy is the text itself.
    std::string copy(text);
    if (g_decimalSeparator != '.') {
        for (char& c : copy) {
            if (c == g_decimalSeparator)
                c = '.';
            else if (c == '.')
                c = '#';  // no decimal point under this separator: ends a number
        }
    }
    const char* p = copy.c_str();
    int scanned = 0;
    while (scanned < count) {
        while (isBlank(*p))
            ++p;
        char* end = nullptr;
        const float value = strtof_l(p, &end, cLocale());
        if (end == p || !std::isfinite(value))
            break;
        values[scanned++] = value;
        p = end;
    }
    return scanned;
}


namespace {

enum class EpsState { Setup, Waiting, Paths };

// Knot type from the handles as they stand: corner when both lie on the
// point, smooth when they point in opposite directions along one line, else a
// Bezier corner.
int epsKnotType(const Knot& k)
{
    const bool inOnPoint = k.inVec == k.point;
    const bool outOnPoint = k.outVec == k.point;
    if (inOnPoint && outOnPoint)
        return 0;
    if (inOnPoint || outOnPoint)
        return 2;
    const Point3d a = k.inVec - k.point;
    const Point3d b = k.outVec - k.point;
    if (a.cross(b).length() < 0.001 && a.dot(b) < 0.0)
        return 1;
    return 2;
}

Point3d epsPoint(float x, float y)
{
    const float scale = 1.0f;
    return Point3d(static_cast<double>(x * scale), static_cast<double>(y * scale), 0.0);
}

bool startsWithEndSetup(const char* line)
{
    static const char kEndSetup[] = "%%endsetup";
    for (int i = 0; i < 10; ++i) {
        const char c = line[i];
        if (c == '\0')
            return false;
        const char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        if (lower != kEndSetup[i])
            return false;
    }
    return true;
}

}  // namespace
}  // namespace wq

bool Shape::finishEpsSpline(Spline* s)
{
    if (!s)
        return true;
    if (s->count() < 2) {
        delete s;
        return true;
    }
    Knot* first = s->knots.first();
    Knot* last = s->knots.last();
    if (first->isEqual(*last)) {
        first->inVec = last->inVec;
        s->removeKnot(s->count() - 1, false);
        if (s->count() < 2) {
            delete s;
            return true;
        }
        s->setClosed(true);
        // Closing merges a last knot that still lies on the first; a path
        // left with one knot is refused by addSpline and would be lost.
        if (s->count() < 2) {
            delete s;
            return true;
        }
    }
    for (Knot* k : s->knots)
        k->type = wq::epsKnotType(*k);
    s->updateLength();
    for (Spline* other : *this) {
        if (other && other->isEqual(*s, 0.001)) {
            delete s;
            return true;
        }
    }
    addSpline(s);
    return true;
}

bool Shape::importEps(const QString& fileName)
{
    wq::FileHandle handle(QFile::encodeName(fileName).constData(), "rb");
    FILE* file = handle.file();
    if (!file)
        return false;
    wq::loadDecimalSeparator();

    wq::EpsState state = wq::EpsState::Setup;
    Spline* current = nullptr;
    char line[256];
    for (;;) {
        const int read = wq::readLine(file, line, 255, false);
        if (read <= 0) {
            finishEpsSpline(current);
            // A file that never ends its setup (an empty one among them) is
            // no Illustrator drawing: nothing of it was understood.
            return read == 0 && state != wq::EpsState::Setup;
        }
        if (state == wq::EpsState::Setup) {
            if (wq::startsWithEndSetup(line))
                state = wq::EpsState::Waiting;
            continue;
        }
        const size_t len = std::strlen(line);
        if (len < 2 || line[len - 2] != ' ')
            continue;
        const char op = line[len - 1];
        if (state == wq::EpsState::Waiting) {
            if (op != 'm')
                continue;
            state = wq::EpsState::Paths;
        }

        int needed = 0;
        switch (op) {
        case 'm': case 'l': case 'L':
            needed = 2;
            break;
        case 'c': case 'C':
            needed = 6;
            break;
        case 'v': case 'V': case 'y': case 'Y': case 'k': case 'K':
            needed = 4;
            break;
        default:
            continue;
        }
        wq::localizeDecimalPoint(line);
        float v[6] = {};
        if (wq::scanFloats(line, v, needed) < needed) {
            finishEpsSpline(current);
            return false;
        }

        if (op == 'm') {
            finishEpsSpline(current);
            current = new Spline(QStringLiteral("Spline"), false, -1.0, QColor(Qt::black), false,
                                 QColor(Qt::gray));
            current->appendPoint(wq::epsPoint(v[0], v[1]), 0);
            continue;
        }
        if (op == 'k' || op == 'K')
            continue;
        // Paths begin with an 'm' line, so a current spline with a knot exists.
        if (!current || current->count() == 0)
            continue;
        Knot* lastKnot = current->knots.last();
        switch (op) {
        case 'l': case 'L':
            current->appendPoint(wq::epsPoint(v[0], v[1]), 0);
            break;
        case 'c': case 'C': {
            lastKnot->outVec = wq::epsPoint(v[0], v[1]);
            const Point3d p = wq::epsPoint(v[4], v[5]);
            current->appendKnot(Knot(p, wq::epsPoint(v[2], v[3]), p, 0.0, 1), -1);
            break;
        }
        case 'v': case 'V': {
            const Point3d p = wq::epsPoint(v[2], v[3]);
            current->appendKnot(Knot(p, wq::epsPoint(v[0], v[1]), p, 0.0, 1), -1);
            break;
        }
        case 'y': case 'Y': {
            lastKnot->outVec = wq::epsPoint(v[0], v[1]);
            const Point3d p = wq::epsPoint(v[2], v[3]);
            current->appendKnot(Knot(p, p, p, 0.0, 1), -1);
            break;
        }
        default:
            break;
        }
    }
}
