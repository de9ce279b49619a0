#pragma once
// Element functions of the library's XML storage form, shared by the shape
// file, the airport documents and their side files.
#include <QDomDocument>
#include <QDomElement>
#include <QDomNode>
#include <QString>

#include <cstdint>

#include "spline/Point3d.h"

class Shape;

namespace wq {
namespace xml {
class StreamDoc;
class StreamElement;
}  // namespace xml
}  // namespace wq

// A new element named tag with the attributes "x", "y" and "z" of p, not yet
// attached; the caller appends it.
QDomElement createPointElement(QDomDocument& doc, const Point3d& p, QString tag);
wq::xml::StreamElement createPointElement(wq::xml::StreamDoc& doc, const Point3d& p, QString tag);
// The point of the attributes "x", "y" and "z"; (0, 0, 0) unless all three
// are present and finite.
Point3d readPointElement(const QDomNode& node);

namespace wq {
namespace xml {

// Attribute readers of the storage form.  Absent or unparsable text reads as
// 0; so does a non-finite number ("nan", "inf", or one that overflows).
double readDouble(const QDomElement& e, const QString& name);
int readInt(const QDomElement& e, const QString& name);
bool readBool(const QDomElement& e, const QString& name);
// Unsigned 32-bit decimal; anything else reads as 0.
std::uint32_t readFlags(const QDomElement& e, const QString& name);
void writeFlags(QDomElement& e, const QString& name, std::uint32_t bits);
void writeFlags(StreamElement& e, const QString& name, std::uint32_t bits);
// The shortest text that reads back as the same double ("0.1", not
// "0.10000000000000001"): plain digits for magnitudes from 1e-4 to below
// 1e17, the exponent form beyond.
QString numberText(double v);
void writeDouble(QDomElement& e, const QString& name, double v);
void writeDouble(StreamElement& e, const QString& name, double v);

// text with every character that XML 1.0 does not allow (control
// characters, unpaired surrogates, U+FFFE, U+FFFF) replaced by U+FFFD, so
// that what the writers put out is well-formed.
QString xmlText(const QString& text);

// Whether every number that Shape::writeXml writes of the shape is finite:
// the text of a NaN or an infinity reads back as no number, so a file
// holding one would not give back what was saved.
bool writesFiniteNumbers(const Shape& shape);

// False when the element carries an attribute "x", "y" or "z" that holds a
// non-finite number.  Absent or unparsable coordinates do not count.
bool hasFiniteCoordinates(const QDomElement& e);

// Parses bytes into doc as QDomDocument::setContent does, but refuses text
// nested deeper than kMaxXmlDepth elements first: the DOM builds and frees
// its tree recursively, and a deep enough file would exhaust the stack.
constexpr int kMaxXmlDepth = 1024;
bool parseDocument(QDomDocument& doc, const QByteArray& bytes, bool namespaceProcessing = false);

// Replaces the file with bytes as one step (wq::SaveFile): the old file
// stays as it was unless every byte was written and reached the disk.
// False on any failure, a failed sync of the file or of its folder
// included, and for a path that names something other than a regular file
// (or a link to one) or a write-protected file (wq::isWriteProtected).  A
// failed write leaves the system's reason in errno.
bool writeFileAtomically(const QString& fileName, const QByteArray& bytes);
// The system's reason (an errno value) for the first writeFileAtomically on
// this thread that failed to write since the last call, or 0; clears it.
// Writers of several files give it across the calls between (errno does
// not keep).
int takeWriteFailure();

}  // namespace xml
}  // namespace wq
