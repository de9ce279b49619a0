#pragma once
// Loading a shape file: a streaming road for the plain documents that the
// toolkit writes, the DOM road for everything else.  Both give the same
// shape, with the same limits (nesting, non-finite and huge numbers).
#include <QByteArray>

class QIODevice;
class Shape;

namespace wq {
namespace xml {

enum class LoadRoad {
  Any,  // the streaming road where it takes the document on, else the DOM
  Dom   // the DOM road only: the reference the streaming road is held to
};

// Merges the first "Shape" element of the document into shape, as
// Shape::load does; false, shape unchanged, when the document is not
// well-formed, nests deeper than kMaxXmlDepth or holds no "Shape" element.
bool loadShapeDocument(Shape& shape, const QByteArray& bytes, LoadRoad road = LoadRoad::Any);

enum class StreamResult {
  Loaded,   // shape holds what the DOM road gives
  NoShape,  // shape untouched: a well-formed document without a "Shape" element
  Declined  // shape untouched: the document is for the DOM road to judge
};

// The streaming road alone.  It declines anything outside the plain form
// (another encoding, a document type with declarations, processing
// instructions, CDATA, names outside ASCII or with a colon, control
// characters or line breaks inside attribute values, ...) and every
// document that is not well-formed or nests too deep.
StreamResult streamShapeDocument(Shape& shape, const QByteArray& bytes);
// The same over a device read from its current position in chunks, so that
// the document is never held whole.
StreamResult streamShapeDocument(Shape& shape, QIODevice& device);

}  // namespace xml
}  // namespace wq
