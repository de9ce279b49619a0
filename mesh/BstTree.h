#pragma once
// Containers of the bst geometry package: the ring node, a randomized search
// tree (treap) whose nodes are also braided into a ring in key order, and a
// simple ring list.  None of them owns the values it holds: callers create and
// delete the pointed-to objects.
#include <algorithm>
#include <new>
#include <random>
#include <vector>

#include "mesh/BstTrace.h"

// A node of a circular doubly linked ring; a new node is a ring of one.
class bstNode {
 public:
  bstNode* next;
  bstNode* prev;

  bstNode() : next(this), prev(this) {}
  virtual ~bstNode() = default;
  bstNode(const bstNode&) = delete;
  bstNode& operator=(const bstNode&) = delete;

  // Links b right after this node; returns b.
  bstNode* insert(bstNode* b) {
    bstNode* c = next;
    b->next = c;
    b->prev = this;
    next = b;
    c->prev = b;
    return b;
  }
  // Unlinks this node, which becomes a ring of one.
  bstNode* remove() {
    prev->next = next;
    next->prev = prev;
    next = prev = this;
    return this;
  }
  // Exchanges the next links of this node and b: cuts one ring in two, or
  // joins two rings.  Returns b's former successor.
  bstNode* splice(bstNode* b) {
    bstNode* a = next;
    bstNode* c = b->next;
    next = c;
    b->next = a;
    a->prev = b;
    c->prev = this;
    return c;
  }
};

// A binary tree node; destroying it destroys both subtrees.
template <class T>
class TreeNode {
 public:
  TreeNode* left = nullptr;
  TreeNode* right = nullptr;
  T value;

  explicit TreeNode(T v) : value(v) {}
  virtual ~TreeNode() {
    delete left;
    delete right;
  }
  TreeNode(const TreeNode&) = delete;
  TreeNode& operator=(const TreeNode&) = delete;
};

template <class T>
class BraidedNode : public bstNode, public TreeNode<T> {
 public:
  explicit BraidedNode(T v) : TreeNode<T>(v) {}
};

template <class T>
class RandomizedNode : public BraidedNode<T> {
 public:
  RandomizedNode* parent = nullptr;
  double priority;

  RandomizedNode(T v, double priority_) : BraidedNode<T>(v), priority(priority_) {}

  RandomizedNode* leftChild() const { return static_cast<RandomizedNode*>(this->left); }
  RandomizedNode* rightChild() const { return static_cast<RandomizedNode*>(this->right); }
  RandomizedNode* nextNode() const { return static_cast<RandomizedNode*>(static_cast<BraidedNode<T>*>(this->next)); }
  RandomizedNode* prevNode() const { return static_cast<RandomizedNode*>(static_cast<BraidedNode<T>*>(this->prev)); }
};

// The print operation of each value type the trees hold (defined with the type).
class bstEdge;
class bstPoint;
class EventPoint;
void printValue(bstEdge* e);
void printValue(bstPoint* p);
void printValue(EventPoint* e);

template <class T>
class RandomizedSearchTree {
 public:
  using Node = RandomizedNode<T>;
  using Compare = int (*)(T, T);

  // The priorities come from the tree's own generator, started from the
  // seed (1 for -1): the C library's rand() sequence stays the caller's, and
  // a tree's shape depends on nothing but its seed and what it is given.
  explicit RandomizedSearchTree(Compare cmp, int seed = -1)
      : header(new Node(T(), -1.0)), window(header), compare(cmp), random(seed == -1 ? 1u : unsigned(seed)) {}
  ~RandomizedSearchTree() { delete header; }
  RandomizedSearchTree(const RandomizedSearchTree&) = delete;
  RandomizedSearchTree& operator=(const RandomizedSearchTree&) = delete;

  // The value, or null when a value with an equal key is present.
  T insert(T value) {
    int c = 0;
    Node* p = header;
    Node* n = root();
    while (n) {
      c = compare(value, n->value);
      if (c == 0) return T();
      p = n;
      n = c < 0 ? n->leftChild() : n->rightChild();
    }
    n = new Node(value, double(random()) / double(std::minstd_rand::max()));
    n->parent = p;
    window = n;
    if (c < 0) {
      p->left = n;
      p->prev->insert(n);
    } else {
      p->right = n;
      p->insert(n);
    }
    while (n->priority < n->parent->priority) {
      if (n->parent->left == n)
        rotateRight(n->parent);
      else
        rotateLeft(n->parent);
    }
    return value;
  }

  // The stored value with a key equal to value's (it becomes the window), or null.
  T find(T value) {
    Node* n = findNode(value);
    if (!n) return T();
    window = n;
    return n->value;
  }

  // Removes the node with a key equal to value's; its value, or null when
  // there is none (the tree then stays as it is).
  T removeValue(T value) {
    if (!find(value)) return T();
    const T v = window->value;
    removeNode(window);
    return v;
  }

  T removeMin() {
    Node* n = header->nextNode();
    if (n == header) return T();
    const T v = n->value;
    removeNode(n);
    return v;
  }

  bool isEmpty() const { return header->next == header; }

  T first() {
    window = header->nextNode();
    return window->value;
  }
  // Steps the window round the ring, skipping the header.
  T next() {
    window = window->nextNode();
    if (window == header) window = window->nextNode();
    return window->value;
  }
  // The window's value (null on the header).
  T value() const { return window->value; }

  void print() {
    for (Node* n = header->nextNode(); n != header; n = n->nextNode()) printValue(n->value);
    bst::trace("\n");
  }

  // Re-sorts a value whose key changed, keeping the window where it was (or
  // on the value's new node when the window was on its old one).  The value's
  // node is located by identity along the ring, so a key changed in place
  // does not hide it.
  void reposition(T value) {
    Node* w = window;
    Node* n = findNode(value);
    if (!n || n->value != value) n = nodeOf(value);
    if (!n) return;
    removeNode(n);
    const bool back = insert(value) != T();
    if (back && w != n) window = w;
  }

  // Test support: the tree is ordered by compare, a heap by priority, and its
  // in-order walk equals the ring order.
  bool checkInvariants() const {
    Node* ring = header->nextNode();
    bool ok = true;
    checkNode(root(), header, ring, ok);
    return ok && ring == header;
  }

  // Every value in key order, appended to out.  The ring would give them
  // one dependent load after another; this in-order walk of the tree asks
  // for each right subtree as it passes it, so that the loads of a large
  // tree, whose nodes lie all over memory, overlap.  The window stays.
  template <class Out>
  void collect(Out& out) const {
    std::vector<Node*> stack;
    Node* n = root();
    while (n || !stack.empty()) {
      for (; n; n = n->leftChild()) {
        if (n->right) __builtin_prefetch(n->right);
        stack.push_back(n);
      }
      n = stack.back();
      stack.pop_back();
      out.push_back(n->value);
      n = n->rightChild();
    }
  }

  // Number of values held (walks the ring).
  int size() const {
    int k = 0;
    for (Node* n = header->nextNode(); n != header; n = n->nextNode()) ++k;
    return k;
  }

 private:
  Node* header;
  Node* window;
  Compare compare;
  std::minstd_rand random;

  Node* root() const { return header->rightChild(); }

  Node* findNode(T value) const {
    Node* n = root();
    while (n) {
      const int c = compare(value, n->value);
      if (c == 0) return n;
      n = c < 0 ? n->leftChild() : n->rightChild();
    }
    return nullptr;
  }

  Node* nodeOf(T value) const {
    for (Node* n = header->nextNode(); n != header; n = n->nextNode())
      if (n->value == value) return n;
    return nullptr;
  }

  void replaceChild(Node* parent, Node* oldChild, Node* newChild) {
    if (parent->left == oldChild)
      parent->left = newChild;
    else
      parent->right = newChild;
  }

  // Lifts n's right child above n.
  void rotateLeft(Node* n) {
    Node* c = n->rightChild();
    n->right = c->left;
    if (c->left) c->leftChild()->parent = n;
    Node* p = n->parent;
    replaceChild(p, n, c);
    c->parent = p;
    c->left = n;
    n->parent = c;
  }
  // Lifts n's left child above n.
  void rotateRight(Node* n) {
    Node* c = n->leftChild();
    n->left = c->right;
    if (c->right) c->rightChild()->parent = n;
    Node* p = n->parent;
    replaceChild(p, n, c);
    c->parent = p;
    c->right = n;
    n->parent = c;
  }

  void removeNode(Node* n) {
    n->priority = 1.5;
    for (;;) {
      const float lp = n->left ? float(n->leftChild()->priority) : 2.0f;
      const float rp = n->right ? float(n->rightChild()->priority) : 2.0f;
      if (!((lp < rp ? lp : rp) < n->priority)) break;
      if (rp > lp)
        rotateRight(n);
      else
        rotateLeft(n);
    }
    replaceChild(n->parent, n, nullptr);
    if (window == n) window = n->prevNode();
    n->bstNode::remove();
    n->left = n->right = nullptr;
    delete n;
  }

  void checkNode(Node* n, Node* parent, Node*& ring, bool& ok) const {
    if (!n || !ok) return;
    if (n->parent != parent || n->priority < parent->priority) ok = false;
    if (n->left && compare(n->leftChild()->value, n->value) >= 0) ok = false;
    if (n->right && compare(n->rightChild()->value, n->value) <= 0) ok = false;
    checkNode(n->leftChild(), n, ring, ok);
    if (ring != n) ok = false;
    ring = ring->nextNode();
    checkNode(n->rightChild(), n, ring, ok);
  }
};

template <class T>
class ListNode : public bstNode {
 public:
  T value;
  explicit ListNode(T v) : value(v) {}
};

// A ring list with a header and a window; inserting links after the window.
// Its nodes lie side by side in blocks the list owns (up to two thousand
// nodes a block), so that a list of a million triangles does not cost a
// million allocations; the list has no removal, so a node lives as long as
// the list.
template <class T>
class NodeList {
 public:
  NodeList() { header = window = newNode(T()); }
  ~NodeList() {
    for (Block* b = m_blocks; b;) {
      Block* older = b->older;
      for (int i = 0; i < b->used; ++i) b->node(i)->~ListNode<T>();
      ::operator delete(static_cast<void*>(b));
      b = older;
    }
  }
  NodeList(const NodeList&) = delete;
  NodeList& operator=(const NodeList&) = delete;

  // Links the value right after the window (which stays), so values inserted
  // one after another read back in the reverse order.
  T insert(T value) {
    window->insert(newNode(value));
    ++m_length;
    return value;
  }
  T first() {
    window = static_cast<ListNode<T>*>(header->next);
    return window->value;
  }
  // Null once the walk has passed the last node (the header is not skipped).
  T next() {
    window = static_cast<ListNode<T>*>(window->next);
    return window->value;
  }
  int length() const { return m_length; }
  T value() const { return window->value; }

 private:
  // A block: its header, then room for capacity nodes, used of them made.
  struct alignas(alignof(ListNode<T>)) Block {
    Block* older;
    int used;
    int capacity;
    ListNode<T>* node(int i) {
      return reinterpret_cast<ListNode<T>*>(reinterpret_cast<char*>(this) + sizeof(Block)) + i;
    }
  };
  // Blocks double from a few nodes (most lists are short) to 64 KiB.
  static constexpr int kFirstBlock = 8;
  static constexpr int kLargestBlock = int((65536 - sizeof(Block)) / sizeof(ListNode<T>));

  ListNode<T>* newNode(T value) {
    if (!m_blocks || m_blocks->used == m_blocks->capacity) {
      const int capacity = m_blocks ? std::min(2 * m_blocks->capacity, kLargestBlock) : kFirstBlock;
      void* raw = ::operator new(sizeof(Block) + sizeof(ListNode<T>) * size_t(capacity));
      m_blocks = ::new (raw) Block{m_blocks, 0, capacity};
    }
    return ::new (static_cast<void*>(m_blocks->node(m_blocks->used++))) ListNode<T>(value);
  }

  ListNode<T>* header = nullptr;
  ListNode<T>* window = nullptr;
  int m_length = 0;
  Block* m_blocks = nullptr;  // the newest block; each links the one before
};
