/*
 * Turns a DOM document or a single node into text by walking it recursively with DomWriter, which
 * appends everything to its one QString member. The layout mirrors QDom's own, but each element's
 * attributes are written sorted by attributeBefore and the document type's notations and entities
 * sorted by name, so the order never depends on a hash table. documentText takes the code page
 * from the XML declaration through codecOf, while nodeText and escapedAttribute use UTF-8. The
 * code page only decides which characters encoded writes as hexadecimal references. Depth is
 * passed down as an argument, and an indent of -1 drops the line end written after each element.
 */
#include "spline/XmlWrite.h"

#include <QDomDocument>
#include <QDomNamedNodeMap>
#include <QRegularExpression>
#include <QTextCodec>

#include <algorithm>
#include <vector>

namespace wq {
namespace xml {

namespace {

// Looked up once and shared by every writer; codecOf falls back to it when the declaration names
// no known code page.
QTextCodec* utf8() {
  static QTextCodec* const codec = QTextCodec::codecForName("UTF-8");
  return codec;
}

// Writes nodes as the DOM's own save does, each kind as QDom lays it out.
class DomWriter {
 public:
  DomWriter(int indent, QTextCodec* codec) : m_indent(indent), m_codec(codec) {
    // The table is filled per writer so that canEncode asks the codec only for code points of 128
    // and above.
    for (int c = 0; c < 128; ++c) m_ascii[c] = !m_codec || m_codec->canEncode(QChar(c));
  }

  // The output; callers read it once document or node has returned.
  QString text;

  void document(const QDomDocument& doc) {
    // Set at the first child that is not the XML declaration, so the DOCTYPE follows a leading
    // declaration or comes first without one; a document with no children writes no DOCTYPE.
    bool typeWritten = false;
    for (QDomNode n = doc.firstChild(); !n.isNull(); n = n.nextSibling()) {
      // The document type follows the XML declaration.
      if (!typeWritten && !isDeclaration(n)) {
        documentType(doc.doctype());
        typeWritten = true;
      }
      node(n, 0);
    }
  }

  void node(const QDomNode& n, int depth) {
    switch (n.nodeType()) {
      case QDomNode::ElementNode: element(n.toElement(), depth); break;
      case QDomNode::TextNode:
        // Quotes are escaped only in text whose parent is not an element, such as text directly
        // under a fragment; a carriage return in text always becomes a reference.
        text += encoded(n.nodeValue(), !n.parentNode().isElement(), false, true);
        break;
      case QDomNode::CDATASectionNode:
        text += QLatin1String("<![CDATA[") + n.nodeValue() + QLatin1String("]]>");
        break;
      case QDomNode::CommentNode: {
        // No blank that would become part of a text beside it.
        if (!isText(n.previousSibling())) indentTo(depth);
        const QString value = n.nodeValue();
        text += QLatin1String("<!--") + value;
        // A comment may not end in "--->".
        if (value.endsWith(QLatin1Char('-'))) text += QLatin1Char(' ');
        text += QLatin1String("-->");
        // Like the indent, the line end is left out when text follows, so the comment does not add
        // a line break to that text.
        if (!isText(n.nextSibling())) text += QLatin1Char('\n');
        break;
      }
      case QDomNode::ProcessingInstructionNode:
        // Target and data are joined by one blank, and the line always ends, the XML declaration
        // included.
        text += QLatin1String("<?") + n.nodeName() + QLatin1Char(' ') + n.nodeValue() + QLatin1String("?>\n");
        break;
      case QDomNode::EntityReferenceNode: text += QLatin1Char('&') + n.nodeName() + QLatin1Char(';'); break;
      // An attribute written on its own gets no namespace declaration, since no declared list is
      // passed.
      case QDomNode::AttributeNode: attribute(n.toAttr(), nullptr); break;
      case QDomNode::DocumentNode: document(n.toDocument()); break;
      case QDomNode::DocumentTypeNode: documentType(n.toDocumentType()); break;
      case QDomNode::EntityNode: entity(n.toEntity()); break;
      case QDomNode::NotationNode: notation(n.toNotation()); break;
      default:
        // A document fragment: its children in its place.
        for (QDomNode c = n.firstChild(); !c.isNull(); c = c.nextSibling()) node(c, depth);
        break;
    }
  }

 private:
  static bool isText(const QDomNode& n) { return !n.isNull() && n.isText(); }
  static bool isDeclaration(const QDomNode& n) {
    return n.isProcessingInstruction() && n.nodeName() == QLatin1String("xml");
  }

  // With an indent of 2 at depth 3 this writes six blanks; an indent of 0 or -1, or depth 0,
  // writes none.
  void indentTo(int depth) {
    if (m_indent >= 1 && depth > 0) text += QString(depth * m_indent, QLatin1Char(' '));
  }

  // ASCII is answered from the table built in the constructor; any other code point asks the
  // codec.
  bool canEncode(QChar c) const { return c.unicode() < 128 ? m_ascii[c.unicode()] : m_codec->canEncode(c); }

  // Lower-case hexadecimal without leading zeros: a tab (9) becomes "&#x9;", a line feed (10)
  // "&#xa;".
  static QString reference(ushort u) { return QLatin1String("&#x") + QString::number(u, 16) + QLatin1Char(';'); }

 public:

  // The DOM's escapes: "<" and "&" always, quotes where asked, ">" after
  // "]]"; in attribute values line breaks and tabs as references (they
  // would read back as blanks), in texts a CR (it would read back as a line
  // end); characters the code page cannot hold as references.
  QString encoded(const QString& s, bool quotes, bool attributeValue, bool carriageReturns) const {
    QString out;
    out.reserve(s.size() + 8);
    // The order of the tests matters: in an attribute value a CR takes the attribute branch before
    // the carriage-return one. The ">" check looks at out, and since "]" is never escaped, "]]>"
    // in the input gives "]]&gt;".
    for (const QChar c : s) {
      const ushort u = c.unicode();
      if (u == '<')
        out += QLatin1String("&lt;");
      else if (quotes && u == '"')
        out += QLatin1String("&quot;");
      else if (u == '&')
        out += QLatin1String("&amp;");
      else if (u == '>' && out.endsWith(QLatin1String("]]")))
        out += QLatin1String("&gt;");
      else if (attributeValue && (u == 0xA || u == 0xD || u == 0x9))
        out += reference(u);
      else if (carriageReturns && u == 0xD)
        out += QLatin1String("&#xd;");
      else if (canEncode(c))
        out += c;
      else
        out += reference(u);
    }
    return out;
  }

 private:
  // A name as the DOM writes it: a namespaced attribute always with its
  // prefix and a colon, whatever the prefix.
  static QString writtenName(const QDomAttr& a) {
    // A namespaced attribute with an empty prefix is written with a leading colon.
    return a.namespaceURI().isNull() ? a.name() : a.prefix() + QLatin1Char(':') + a.localName();
  }

  // The attribute; in an element, its namespace declared as the DOM does,
  // once per prefix that is not the element's own.
  void attribute(const QDomAttr& a, QStringList* declared) {
    text += writtenName(a) + QLatin1String("=\"") + encoded(a.value(), true, true, false) + QLatin1Char('"');
    // Attributes without a namespace, or written outside an element, need no declaration and stop
    // here.
    if (a.namespaceURI().isNull() || !declared) return;
    const QDomElement owner = a.ownerElement();
    // declared holds the prefixes this element has already declared, so two attributes with one
    // prefix declare it once; the element's own prefix is skipped because element writes its xmlns
    // itself.
    if ((owner.isNull() || owner.prefix() != a.prefix()) && !declared->contains(a.prefix())) {
      text += QLatin1String(" xmlns:") + a.prefix() + QLatin1String("=\"") +
              encoded(a.namespaceURI(), true, true, false) + QLatin1Char('"');
      declared->append(a.prefix());
    }
  }

  void element(const QDomElement& e, int depth) {
    if (!isText(e.previousSibling())) indentTo(depth);
    const QString name = e.nodeName();
    text += QLatin1Char('<') + name;
    if (!e.namespaceURI().isNull()) {
      // An element with a namespace always declares it, as the default "xmlns" when it has no
      // prefix.
      text += e.prefix().isEmpty() ? QStringLiteral(" xmlns") : QStringLiteral(" xmlns:") + e.prefix();
      text += QLatin1String("=\"") + encoded(e.namespaceURI(), true, false, false) + QLatin1Char('"');
    }
    const QDomNamedNodeMap map = e.attributes();
    // Written names are computed before sorting, so the comparator sees prefixes and colons
    // exactly as they will appear.
    std::vector<std::pair<QString, QDomAttr>> attributes;
    attributes.reserve(std::size_t(map.count()));
    for (int i = 0; i < map.count(); ++i) {
      const QDomAttr a = map.item(i).toAttr();
      attributes.emplace_back(writtenName(a), a);
    }
    std::sort(attributes.begin(), attributes.end(),
              [](const auto& x, const auto& y) { return attributeBefore(x.first, y.first); });
    // The list is fresh for each element, so every element repeats the declarations its own
    // attributes need.
    QStringList declared;
    for (const auto& a : attributes) {
      text += QLatin1Char(' ');
      attribute(a.second, &declared);
    }
    if (e.hasChildNodes()) {
      text += QLatin1Char('>');
      // No line break after the start tag when the first child is text, so mixed content stays
      // against the tag; the closing tag is likewise indented only after a child that is not text.
      if (!e.firstChild().isText() && m_indent != -1) text += QLatin1Char('\n');
      for (QDomNode c = e.firstChild(); !c.isNull(); c = c.nextSibling()) node(c, depth + 1);
      if (!e.lastChild().isText()) indentTo(depth);
      text += QLatin1String("</") + name + QLatin1Char('>');
    } else {
      text += QLatin1String("/>");
    }
    if (!isText(e.nextSibling()) && m_indent != -1) text += QLatin1Char('\n');
  }

  // A public or system identifier in the quotes it does not hold.
  static QString quoted(const QString& s) {
    // Single quotes by default, double ones when the identifier holds an apostrophe.
    const QChar quote = s.contains(QLatin1Char('\'')) ? QLatin1Char('"') : QLatin1Char('\'');
    return quote + s + quote;
  }

  // The declarations of a map of the document type (a hash table too),
  // by name.
  static std::vector<QDomNode> byName(const QDomNamedNodeMap& map) {
    std::vector<QDomNode> nodes;
    for (int i = 0; i < map.count(); ++i) nodes.push_back(map.item(i));
    // Sorting by node name makes the declarations come out in the same order whatever order the
    // map gives.
    std::sort(nodes.begin(), nodes.end(),
              [](const QDomNode& a, const QDomNode& b) { return a.nodeName() < b.nodeName(); });
    return nodes;
  }

  void documentType(const QDomDocumentType& t) {
    // A null document type, or one with an empty name, writes nothing.
    if (t.isNull() || t.name().isEmpty()) return;
    text += QLatin1String("<!DOCTYPE ") + t.name();
    if (!t.publicId().isNull()) {
      text += QLatin1String(" PUBLIC ") + quoted(t.publicId());
      if (!t.systemId().isNull()) text += QLatin1Char(' ') + quoted(t.systemId());
    } else if (!t.systemId().isNull()) {
      text += QLatin1String(" SYSTEM ") + quoted(t.systemId());
    }
    const QDomNamedNodeMap entities = t.entities(), notations = t.notations();
    if (entities.count() > 0 || notations.count() > 0) {
      text += QLatin1String(" [\n");
      // Notations are written before entities, each group sorted by name.
      for (const QDomNode& n : byName(notations)) notation(n.toNotation());
      for (const QDomNode& e : byName(entities)) entity(e.toEntity());
      text += QLatin1Char(']');
    }
    text += QLatin1String(">\n");
  }

  void notation(const QDomNotation& n) {
    text += QLatin1String("<!NOTATION ") + n.nodeName() + QLatin1Char(' ');
    // A notation is always written with either PUBLIC or SYSTEM.
    if (!n.publicId().isNull()) {
      text += QLatin1String("PUBLIC ") + quoted(n.publicId());
      if (!n.systemId().isNull()) text += QLatin1Char(' ') + quoted(n.systemId());
    } else {
      text += QLatin1String("SYSTEM ") + quoted(n.systemId());
    }
    text += QLatin1String(">\n");
  }

  void entity(const QDomEntity& e) {
    QString name = e.nodeName();
    // A name starting with "%" gets a blank after the percent sign, so "%pe" is written as "% pe".
    if (name.startsWith(QLatin1Char('%'))) name = QLatin1String("% ") + name.mid(1);
    // With neither identifier the entity is internal and its value goes in double quotes;
    // otherwise it is written with its identifiers.
    if (e.systemId().isNull() && e.publicId().isNull()) {
      // The DOM's escapes of an entity's value.
      QString value;
      const QString raw = e.nodeValue();
      for (int i = 0; i < raw.size(); ++i) {
        const QChar c = raw[i];
        if (c == QLatin1Char('%'))
          value += QLatin1String("&#60;");
        else if (c == QLatin1Char('"'))
          value += QLatin1String("&#34;");
        else if (c == QLatin1Char('&') && i + 1 < raw.size() && raw[i + 1] == QLatin1Char('#'))
          value += QLatin1String("&#38;");
        else
          value += c;
      }
      text += QLatin1String("<!ENTITY ") + name + QLatin1String(" \"") + value + QLatin1String("\">\n");
      return;
    }
    text += QLatin1String("<!ENTITY ") + name + QLatin1Char(' ');
    if (e.publicId().isNull())
      text += QLatin1String("SYSTEM ") + quoted(e.systemId());
    else
      text += QLatin1String("PUBLIC ") + quoted(e.publicId()) + QLatin1Char(' ') + quoted(e.systemId());
    // NDATA is added only when a notation name is set.
    if (!e.notationName().isNull()) text += QLatin1String(" NDATA ") + e.notationName();
    text += QLatin1String(">\n");
  }

  int m_indent;
  QTextCodec* m_codec;
  bool m_ascii[128];
};

// The code page the document's XML declaration names, else UTF-8.
QTextCodec* codecOf(const QDomDocument& doc) {
  // Only a first child that is the XML declaration is consulted.
  const QDomNode first = doc.firstChild();
  if (first.isProcessingInstruction() && first.nodeName() == QLatin1String("xml")) {
    // Captures 3 and 5 hold a double-quoted and a single-quoted name; for encoding='UTF-16'
    // capture 3 is empty, so 5 is taken. An empty name or one QTextCodec does not know falls back
    // to UTF-8.
    static const QRegularExpression encoding(QStringLiteral("encoding\\s*=\\s*((\"([^\"]*)\")|('([^']*)'))"));
    const QRegularExpressionMatch match = encoding.match(first.nodeValue());
    QString name = match.captured(3);
    if (name.isEmpty()) name = match.captured(5);
    if (!name.isEmpty())
      if (QTextCodec* codec = QTextCodec::codecForName(name.toLatin1())) return codec;
  }
  return utf8();
}

}  // namespace

// QString's operator< compares UTF-16 code units, so upper-case names come before lower-case ones:
// "Z" (0x5A) sorts before "a" (0x61).
bool attributeBefore(const QString& a, const QString& b) { return a < b; }

QString documentText(const QDomDocument& doc, int indent) {
  DomWriter w(indent, codecOf(doc));
  w.document(doc);
  return w.text;
}

QString nodeText(const QDomNode& node, int indent) {
  if (node.isDocument()) return documentText(node.toDocument(), indent);
  DomWriter w(indent, utf8());
  // Written at depth 1 as a child of a document, so with an indent of 2 the node starts with two
  // blanks unless text precedes it.
  w.node(node, 1);
  return w.text;
}

// The indent plays no part, since encoded never indents; with UTF-8 the replaced characters are
// mainly the markup characters, quotes, line breaks and tabs.
QString escapedAttribute(const QString& value) { return DomWriter(0, utf8()).encoded(value, true, true, false); }

}  // namespace xml
}  // namespace wq
