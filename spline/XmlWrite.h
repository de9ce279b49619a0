#pragma once
// The one way the toolkit turns a DOM into text.  QDomDocument::toString
// writes each element's attributes in the order of the hash table the DOM
// keeps them in, which changes with the process's hash seed: two processes
// saving the same document would write different lines.  These functions
// write the text QDom writes (its indentation, line ends, escapes and
// character references, node for node) with the attributes of every
// element in one order, ascending by name (attributeBefore), and the
// document type's notations and entities by name.
#include <QString>

class QDomDocument;
class QDomNode;

namespace wq {
namespace xml {

// The order attributes are written in: by their names as written, compared
// by UTF-16 code units.
bool attributeBefore(const QString& a, const QString& b);

// The document's text as QDomDocument::toString(indent) gives it: the code
// page its XML declaration names (UTF-8 without one) decides which
// characters become references.
QString documentText(const QDomDocument& doc, int indent);

// The node's text as QDomNode::save(stream, indent) writes a node that is
// not a document (as a child of one), with UTF-8 as the stream's code page.
QString nodeText(const QDomNode& node, int indent);

// An attribute value as the DOM escapes it in UTF-8 text: the markup
// characters, line breaks and tabs as references.
QString escapedAttribute(const QString& value);

}  // namespace xml
}  // namespace wq
