#pragma once
// The document kinds an item reads itself from and writes itself to, named
// for headers that only declare those calls.
class QDomDocument;
class QDomNode;
namespace wq {
namespace xml {
class PlainNode;
class StreamDoc;
class StreamElement;
}  // namespace xml
}  // namespace wq
