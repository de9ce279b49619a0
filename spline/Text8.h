#pragma once
// The one place where the toolkit turns Unicode text into the bytes of its
// files and byte interfaces ("8-bit" text) and back.  On this platform the
// 8-bit code page is UTF-8; KML files are written in the windows-1251 code
// page they declare.
#include <QByteArray>
#include <QString>

namespace wq {

// Unicode -> 8-bit text of files, file names and C interfaces.
QByteArray toAscii(const QString& text);
// 8-bit text -> Unicode.
QString fromAscii(const QByteArray& bytes);
QString fromAscii(const char* bytes, int size = -1);
// Text that passes the 8-bit conversion on its way in or out: characters
// the 8-bit form cannot hold do not survive.
inline QString through8Bit(const QString& text) { return fromAscii(toAscii(text)); }

// 8-bit text -> Unicode keeping every byte, for text that must go back
// to its file as it came (notes and names written in other code pages):
// a byte that begins no character of the 8-bit form stands as the lone
// surrogate U+DC00 plus its value (U+DC80 to U+DCFF).  A byte-order mark
// is a character like any other here.
QString fromAsciiKeepingBytes(const char* bytes, int size);
// The bytes that fromAsciiKeepingBytes reads as the text; false when no
// bytes do (a surrogate that stands for no byte, or stand-ins of bytes
// that would read as a character).
bool toAsciiKeepingBytes(const QString& text, QByteArray& bytes);

// The code page that KML files declare in their XML header.
extern const char* const kKmlEncoding;  // "windows-1251"
QByteArray toKmlEncoding(const QString& text);
QString fromKmlEncoding(const QByteArray& bytes);

}  // namespace wq
