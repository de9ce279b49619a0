/*
 * Answers the decimal-separator query from one of three sources held in file-level state: the C
 * library's current numeric locale (the default), a value pinned by setUserDecimalSeparator, or a
 * forced failure. The state is plain globals without locking, so a test that pins or withdraws the
 * separator restores the default with resetUserDecimalSeparator.
 */
#include "host/locale/UserLocale.h"

#include <clocale>
#include <cstring>
#include <cwchar>

namespace wq {
namespace host {

namespace {

enum class Source { CLibrary, Pinned, Unavailable };

Source g_source = Source::CLibrary;
wchar_t g_pinned = L'.';

bool fromCLibrary(wchar_t* separator)
{
    const lconv* conv = std::localeconv();
    if (!conv || !conv->decimal_point || !*conv->decimal_point)
        return false;
    // The separator is a multibyte string in the locale's character set.
    std::mbstate_t state{};
    wchar_t wc = 0;
    const std::size_t len = std::strlen(conv->decimal_point);
    // Only the first multibyte character is converted; -1 is an invalid sequence and -2 an
    // incomplete one under LC_CTYPE.
    const std::size_t used = std::mbrtowc(&wc, conv->decimal_point, len, &state);
    if (used == 0 || used == static_cast<std::size_t>(-1) || used == static_cast<std::size_t>(-2))
        return false;
    *separator = wc;
    return true;
}

}  // namespace

bool userDecimalSeparator(wchar_t* separator)
{
    if (!separator)
        return false;
    switch (g_source) {
    case Source::Pinned:
        *separator = g_pinned;
        return true;
    case Source::Unavailable:
        return false;
    case Source::CLibrary:
        break;
    }
    return fromCLibrary(separator);
}

void setUserDecimalSeparator(wchar_t separator)
{
    g_source = Source::Pinned;
    g_pinned = separator;
}

void setUserDecimalSeparatorUnavailable() { g_source = Source::Unavailable; }

void resetUserDecimalSeparator() { g_source = Source::CLibrary; }

}  // namespace host
}  // namespace wq
