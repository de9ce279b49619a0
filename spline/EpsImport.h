#pragma once
// Small routines of the EPS path reader (Shape::importEps): a byte-wise line
// reader, a reader of zero-terminated strings, the owner of an open stream and
// the user's decimal separator.
#include <cstdio>

namespace wq {

// Owns one open C stream; the destructor closes it, so every way out of a
// reader closes the file.
class FileHandle
{
public:
    // path is opened as it stands (bytes of the file name), with fopen's
    // modes.  A file opened for reading alone must be a regular file (a link
    // to one counts): a named pipe would block the reader for good, and a
    // folder or a device holds no text to read.  The check is made on the
    // opened file, which is opened without blocking.
    FileHandle(const char* path, const char* mode);
    ~FileHandle();
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;

    // The stream, null when the open failed.
    FILE* file() const { return m_file; }

private:
    FILE* m_file = nullptr;
};

// Reads one line byte by byte into buffer, which must hold size + 1 bytes.
// A line ends at '\n' or '\r' (the '\r' counts toward size, the '\n' does not);
// with skipSpaces, spaces outside double quotes are dropped and not counted.
// Returns 1 when a line was read (terminated), 0 at the end of the file (the
// unterminated rest is not a line) and -1 when the line holds more than size
// characters (the buffer then holds its first size - 1, terminated).
int readLine(FILE* file, char* buffer, int size, bool skipSpaces);

// Reads at most length bytes into buffer up to and including a zero byte.
// Returns 1 when the zero byte was read, 0 when length bytes passed without one
// or the file ended.
int readZeroTerminated(char* buffer, FILE* file, int length);

// The process-wide decimal separator of the EPS reader: '.' until the first
// import, then the user's separator as the platform reports it.
char decimalSeparator();
// Asks the platform for the user's decimal separator; keeps the current one
// when the platform gives none or one that a single byte of text cannot hold.
void loadDecimalSeparator();
// Replaces every '.' of the zero-terminated text by the decimal separator and
// returns the text.
char* localizeDecimalPoint(char* text);

// Scans up to count numbers, separated by white space, from the start of the
// text as single-precision floats in which the decimal separator is the
// decimal point (as sscanf "%f %f ..." does under a locale with that
// separator), independently of the process locale. Returns how many scanned.
// "nan", "inf" and numbers beyond a float's range are no numbers: the scan
// stops there.
int scanFloats(const char* text, float* values, int count);

}  // namespace wq
