// The text of a DOM as the toolkit writes it: QDom's own text, node for
// node, but with every element's attributes in one order, by name, so
// that any process writes the same bytes.  Checked against QDom itself on
// random documents of fixed seeds: where an element has one attribute at
// most the texts are the same; with more, QDom's text with each start
// tag's attributes sorted is the toolkit's.
#include <gtest/gtest.h>

#include <QDomDocument>
#include <QTextCodec>
#include <QTextStream>

#include <random>

#include "spline/StreamDoc.h"
#include "spline/XmlWrite.h"

namespace {

const char* const kValues[] = {"plain", "a<b", "x\"y", "]]>", "a]]>b", "tab\there", "two\nlines", "cr\r",
                               "amp &amp; & ;", "\xc3\xa9t\xc3\xa9", "\xe4\xb8\xad", "\xf0\x9f\x92\xa1", "'", ">",
                               ""};
const char* const kNames[] = {"Name", "AIP", "a", "b", "locked", "x", "Z", "z_view", "id", "filename", "_k", "m-n"};

struct Random {
  std::mt19937 gen;
  explicit Random(unsigned seed) : gen(seed) {}
  int below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(gen); }
  QString value() { return QString::fromUtf8(kValues[below(int(std::size(kValues)))]); }
  QString name() { return QLatin1String(kNames[below(int(std::size(kNames)))]); }
};

// A random tree below parent: elements with up to maxAttributes
// attributes, texts, CDATA sections, comments (some ending in "-"),
// processing instructions and entity references; namespaced elements and
// attributes where asked.  No "<" outside texts and values.
void grow(QDomDocument& doc, QDomNode parent, Random& r, int depth, int maxAttributes, bool namespaces) {
  const int children = depth > 3 ? 0 : r.below(5);
  for (int i = 0; i < children; ++i) {
    const int kind = r.below(10);
    if (kind < 5 || parent.isDocument()) {
      QDomElement e;
      if (namespaces && r.below(3) == 0)
        e = doc.createElementNS(QStringLiteral("urn:%1").arg(r.below(2)),
                                r.below(2) ? QStringLiteral("p:e%1").arg(r.below(3)) : QStringLiteral("d"));
      else
        e = doc.createElement(r.below(2) ? QStringLiteral("Item") : QStringLiteral("Spline"));
      const int attributes = r.below(maxAttributes + 1);
      for (int a = 0; a < attributes; ++a) {
        if (namespaces && r.below(3) == 0)
          e.setAttributeNS(QStringLiteral("urn:%1").arg(r.below(3)), QStringLiteral("q%1:n").arg(r.below(2)), r.value());
        else
          e.setAttribute(r.name(), r.value());
      }
      parent.appendChild(e);
      grow(doc, e, r, depth + 1, maxAttributes, namespaces);
      if (parent.isDocument()) return;
    } else if (kind == 5) {
      parent.appendChild(doc.createTextNode(r.value()));
    } else if (kind == 6) {
      parent.appendChild(doc.createCDATASection(QStringLiteral("data ") + QString::number(r.below(9))));
    } else if (kind == 7) {
      parent.appendChild(doc.createComment(r.below(2) ? QStringLiteral("note-") : QStringLiteral(" note ")));
    } else if (kind == 8) {
      parent.appendChild(doc.createProcessingInstruction(QStringLiteral("pi"), QStringLiteral("x=1")));
    } else {
      parent.appendChild(doc.createEntityReference(QStringLiteral("amp")));
    }
  }
}

QDomDocument randomDocument(unsigned seed, int maxAttributes, bool namespaces) {
  Random r(seed);
  QDomDocument doc(r.below(3) ? QStringLiteral("VESK") : QString());
  // Some with a declaration of a code page that cannot hold every value:
  // those characters become references.
  if (r.below(3) == 0)
    doc.appendChild(doc.createProcessingInstruction(QStringLiteral("xml"),
                                                    QStringLiteral("version=\"1.0\" encoding=\"ISO-8859-1\"")));
  if (r.below(4) == 0) doc.appendChild(doc.createComment(QStringLiteral("head")));
  QDomElement root = doc.createElement(QStringLiteral("Airport"));
  for (int a = r.below(maxAttributes + 1); a > 0; --a) root.setAttribute(r.name(), r.value());
  doc.appendChild(root);
  grow(doc, root, r, 1, maxAttributes, namespaces);
  if (r.below(4) == 0) doc.appendChild(doc.createComment(QStringLiteral("tail-")));
  return doc;
}

// The text with the attributes of each start tag sorted by name.  Start
// tags are the "<" followed by a name: "<" stands escaped in texts and
// values, and the random documents hold none elsewhere.
QString sortedStartTags(const QString& text) {
  QString out;
  int at = 0;
  while (at < text.size()) {
    const int open = text.indexOf(QLatin1Char('<'), at);
    if (open < 0 || open + 1 >= text.size()) {
      out += text.mid(at);
      break;
    }
    const QChar first = text[open + 1];
    if (first == QLatin1Char('!') || first == QLatin1Char('?') || first == QLatin1Char('/')) {
      out += text.mid(at, open + 1 - at);
      at = open + 1;
      continue;
    }
    int i = open + 1;
    while (i < text.size() && text[i] != QLatin1Char(' ') && text[i] != QLatin1Char('>') && text[i] != QLatin1Char('/'))
      ++i;
    out += text.mid(at, i - at);
    QStringList attributes;
    while (text[i] == QLatin1Char(' ')) {
      const int quote = text.indexOf(QLatin1Char('"'), i);
      const int end = text.indexOf(QLatin1Char('"'), quote + 1);
      attributes << text.mid(i, end + 1 - i);
      i = end + 1;
    }
    std::sort(attributes.begin(), attributes.end(), [](const QString& a, const QString& b) {
      return wq::xml::attributeBefore(a.mid(1, a.indexOf(QLatin1Char('=')) - 1),
                                      b.mid(1, b.indexOf(QLatin1Char('=')) - 1));
    });
    out += attributes.join(QString());
    at = i;
  }
  return out;
}

QString domNodeText(const QDomNode& n, int indent) {
  QString text;
  QTextStream stream(&text);
  stream.setCodec("UTF-8");
  n.save(stream, indent);
  stream.flush();
  return text;
}

}  // namespace

// One attribute at most: QDom's text exactly, for every kind of node,
// namespaces and declarations of code pages included, at every indent.
TEST(XmlWrite, TextIsQDomsWhereTheOrderIsOne) {
  for (unsigned seed = 1; seed <= 300; ++seed) {
    const QDomDocument doc = randomDocument(seed, 1, true);
    for (const int indent : {-1, 0, 1, 4}) {
      ASSERT_EQ(wq::xml::documentText(doc, indent).toStdString(), doc.toString(indent).toStdString())
          << "seed " << seed << ", indent " << indent;
      const QDomNode root = doc.documentElement();
      for (QDomNode n = root.firstChild(); !n.isNull(); n = n.nextSibling())
        ASSERT_EQ(wq::xml::nodeText(n, indent).toStdString(), domNodeText(n, indent).toStdString())
            << "seed " << seed << ", indent " << indent;
    }
  }
}

// A document type with identifiers, notations and entities (read from a
// file: the DOM makes them no other way), and a document of no nodes.
TEST(XmlWrite, DocumentTypesAsQDomWritesThem) {
  for (const char* text :
       {"<!DOCTYPE r PUBLIC \"p\" \"s\" [<!NOTATION n SYSTEM \"s'\"><!ENTITY c SYSTEM \"f\" NDATA n>]><r>x</r>",
        "<!DOCTYPE r SYSTEM \"s'q\"><r a=\"1\"/>", "<!DOCTYPE r PUBLIC \"p\" \"\"><r/>",
        "<?xml version='1.0' encoding='windows-1251'?><!DOCTYPE VESK><r a=\"\xd0\xaf\xe4\xb8\xad\"/>"}) {
    QDomDocument doc;
    ASSERT_TRUE(doc.setContent(QByteArray(text))) << text;
    for (const int indent : {1, 4})
      EXPECT_EQ(wq::xml::documentText(doc, indent).toStdString(), doc.toString(indent).toStdString()) << text;
  }
  const QDomDocument empty(QStringLiteral("VESK"));
  EXPECT_EQ(wq::xml::documentText(empty, 4).toStdString(), empty.toString(4).toStdString());
}

// Several attributes: QDom's text with each start tag's attributes sorted,
// so in one order whatever the process; the text is well-formed.
TEST(XmlWrite, AttributesInOneOrder) {
  for (unsigned seed = 1; seed <= 300; ++seed) {
    const QDomDocument doc = randomDocument(seed, 6, false);
    for (const int indent : {-1, 1, 4}) {
      const QString text = wq::xml::documentText(doc, indent);
      ASSERT_EQ(text.toStdString(), sortedStartTags(doc.toString(indent)).toStdString())
          << "seed " << seed << ", indent " << indent;
    }
    QDomDocument back;
    EXPECT_TRUE(back.setContent(wq::xml::documentText(doc, 4))) << seed;
  }
  QDomDocument doc(QStringLiteral("VESK"));
  QDomElement e = doc.createElement(QStringLiteral("Airport"));
  for (const char* name : {"Country", "Category", "Name", "AIP", "Longitude", "Latitude", "Altitude", "locked"})
    e.setAttribute(QLatin1String(name), 1);
  doc.appendChild(e);
  EXPECT_EQ(wq::xml::documentText(doc, 1).toStdString(),
            "<!DOCTYPE VESK>\n<Airport AIP=\"1\" Altitude=\"1\" Category=\"1\" Country=\"1\" Latitude=\"1\" "
            "Longitude=\"1\" Name=\"1\" locked=\"1\"/>\n");
}

// The streaming document writes what the DOM's text is for the same calls.
TEST(XmlWrite, StreamingDocumentWritesTheSameText) {
  for (unsigned seed = 1; seed <= 200; ++seed) {
    Random r(seed);
    const int indent = r.below(2) ? 1 : 4;
    QDomDocument dom(QStringLiteral("VESK"));
    wq::xml::StreamDoc stream(QStringLiteral("VESK"), indent);
    QDomElement domRoot = dom.createElement(QStringLiteral("Airport"));
    wq::xml::StreamElement streamRoot = stream.createElement(QStringLiteral("Airport"));
    dom.appendChild(domRoot);
    stream.appendChild(streamRoot);
    for (int i = r.below(6); i > 0; --i) {
      QDomElement d = dom.createElement(QStringLiteral("Item"));
      wq::xml::StreamElement s = stream.createElement(QStringLiteral("Item"));
      for (int a = r.below(7); a > 0; --a) {
        const QString name = r.name(), value = r.value();
        d.setAttribute(name, value);
        s.setAttribute(name, value);
      }
      domRoot.appendChild(d);
      streamRoot.appendChild(s);
      if (r.below(2)) stream.flush(streamRoot);
    }
    stream.finish();
    EXPECT_EQ(stream.bytes().toStdString(), wq::xml::documentText(dom, indent).toUtf8().toStdString()) << seed;
  }
}
