#pragma once
// The child elements of a node, for every reader of the storage form and of
// the airport items.  Only elements are items: comments, processing
// instructions and text between elements are none, whatever their name (a
// processing instruction's node name is its target, "<?Knot?>" reads as
// "Knot").  Works on QDomNode and on the plain tree's PlainNode alike.
namespace wq {
namespace xml {

template <class Node, class F>
void forEachChildElement(const Node& parent, F f) {
  for (auto c = parent.firstChildElement(); !c.isNull(); c = c.nextSiblingElement()) f(c);
}

}  // namespace xml
}  // namespace wq
