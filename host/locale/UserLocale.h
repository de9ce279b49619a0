#pragma once
// The user's regional settings that the toolkit reads from the platform.
// On this platform they come from the C library's current numeric locale
// (LC_NUMERIC, as set by setlocale); tests may pin or withdraw the value.

namespace wq {
namespace host {

// Stores the user's decimal separator in *separator and returns true; returns
// false (leaving *separator alone) when the platform gives none, e.g. when the
// locale's separator is empty or is not a valid character of LC_CTYPE.
bool userDecimalSeparator(wchar_t* separator);

// Test hooks: pin the separator, make the query fail, or go back to the C
// library's locale.
void setUserDecimalSeparator(wchar_t separator);
void setUserDecimalSeparatorUnavailable();
void resetUserDecimalSeparator();

}  // namespace host
}  // namespace wq
