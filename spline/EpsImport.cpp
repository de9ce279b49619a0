#include "spline/EpsImport.h"

#include "host/locale/UserLocale.h"

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <locale.h>
#include <string>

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
    : m_file(path && mode ? std::fopen(path, mode) : nullptr)
{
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
        if (end == p)
            break;
        values[scanned++] = value;
        p = end;
    }
    return scanned;
}

}  // namespace wq
