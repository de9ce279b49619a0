#pragma once
// Numbers that outside text files write: read whole or not at all, in the C
// locale whatever the process's locale.
#include <QByteArray>

namespace wq {

// A decimal number as C's strtod reads it in the C locale: an optional
// sign, digits with at most one decimal point (or, where commaDecimal, one
// decimal comma instead, as GDAL reads the numbers of world files and grid
// headers) and an optional exponent.  False, with value untouched, for
// anything else (spaces, a word after the number, hexadecimal, "inf",
// "nan") and for a number beyond the double range.
bool parseWholeNumber(const QByteArray& text, double& value, bool commaDecimal);
// A decimal integer: an optional sign and digits, within the int range.
bool parseWholeInt(const QByteArray& text, int& value);

}  // namespace wq
