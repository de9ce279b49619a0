// The treap with its braided ring, and the ring list.
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <vector>

#include "mesh/BstGeometry.h"

namespace {

// Three-way comparison of the pointed-to ints, giving -1, 0 or 1. The tree orders its int* values
// by this result and treats 0 as an equal key, so two different pointers can clash.
int compareInts(int* a, int* b) { return *a < *b ? -1 : (*a > *b ? 1 : 0); }

// Reads the values by moving the tree's own window: first(), then next() until the window comes
// back to the first value. Calling it leaves the window on the first value again.
std::vector<int> ringOrder(RandomizedSearchTree<int*>& t) {
  std::vector<int> out;
  int* first = t.first();
  // An empty tree gives null from first(), so an empty vector comes back without touching next().
  if (!first) return out;
  out.push_back(*first);
  // The loop ends on pointer equality with the first value, so it relies on next() wrapping past
  // the header and on each node appearing once per turn.
  for (int* v = t.next(); v != first; v = t.next()) out.push_back(*v);
  return out;
}

}  // namespace

TEST(RandomizedSearchTree, RefusesEqualKeysAndKeepsRingOrder) {
  int v[] = {5, 3, 8, 3};
  RandomizedSearchTree<int*> t(compareInts);
  EXPECT_EQ(t.insert(&v[0]), &v[0]);
  EXPECT_EQ(t.insert(&v[1]), &v[1]);
  EXPECT_EQ(t.insert(&v[2]), &v[2]);
  // &v[3] is a distinct pointer, but its value compares equal to 3. Insert refuses it and returns
  // null, so the tree keeps three values.
  EXPECT_EQ(t.insert(&v[3]), nullptr);
  EXPECT_EQ(ringOrder(t), (std::vector<int>{3, 5, 8}));
  // first, next, next, then round again past the header
  EXPECT_EQ(*t.first(), 3);
  EXPECT_EQ(*t.next(), 5);
  EXPECT_EQ(*t.next(), 8);
  EXPECT_EQ(*t.next(), 3);
  EXPECT_TRUE(t.checkInvariants());
}

// Every call on an empty tree gives null, removeMin included.
TEST(RandomizedSearchTree, EmptyTreeAndRemoveMin) {
  RandomizedSearchTree<int*> t(compareInts);
  EXPECT_TRUE(t.isEmpty());
  EXPECT_EQ(t.removeMin(), nullptr);
  EXPECT_EQ(t.first(), nullptr);
  EXPECT_EQ(t.next(), nullptr);
  int v[] = {5, 3, 8};
  for (int& x : v) t.insert(&x);
  // removeMin takes the smallest value by comparison. Of 5, 3 and 8 that is 3, which leaves 5 and
  // 8 in ring order.
  EXPECT_EQ(*t.removeMin(), 3);
  EXPECT_EQ(ringOrder(t), (std::vector<int>{5, 8}));
}

TEST(RandomizedSearchTree, RemovingTheWindowMovesItToThePredecessor) {
  int v[] = {3, 5, 8};
  RandomizedSearchTree<int*> t(compareInts);
  for (int& x : v) t.insert(&x);
  t.first();
  t.next();  // window on 5
  int five = 5;
  // The key is a separate local that only compares equal. The stored pointer &v[1] comes back, not
  // &five.
  EXPECT_EQ(t.removeValue(&five), &v[1]);
  // The window was on the removed node, so it steps back to that node's predecessor, 3.
  EXPECT_EQ(*t.value(), 3);
  int three = 3;
  t.removeValue(&three);       // window on 3 is removed: back to the header
  EXPECT_EQ(t.value(), nullptr);
  // From the header, next() goes to the smallest value left, and only 8 remains.
  EXPECT_EQ(*t.next(), 8);
}

TEST(RandomizedSearchTree, RemoveValueOfAnAbsentKeyLeavesTheTree) {
  // Removal used to take the window's node when the key was not found.
  int v[] = {3, 5, 8};
  RandomizedSearchTree<int*> t(compareInts);
  for (int& x : v) t.insert(&x);
  t.first();
  t.next();  // window on 5
  int absent = 6;
  // 6 falls between 5 and 8 but is not stored. Null comes back and the node under the window
  // stays.
  EXPECT_EQ(t.removeValue(&absent), nullptr);
  EXPECT_EQ(ringOrder(t), (std::vector<int>{3, 5, 8}));
}

TEST(RandomizedSearchTree, RandomOperationsMatchStdSet) {
  std::mt19937 rng(7);
  std::vector<int> pool(400);
  for (int i = 0; i < 400; ++i) pool[i] = i;
  RandomizedSearchTree<int*> t(compareInts);
  std::set<int> ref;
  for (int step = 0; step < 6000; ++step) {
    // Keys point into pool, so the stored pointers stay valid for the whole test while std::set
    // mirrors the same keys.
    const int k = int(rng() % 400);
    // Cases 0 and 1 both insert, so inserts come twice as often as either kind of removal and the
    // tree tends to grow.
    switch (rng() % 4) {
      case 0:
      case 1: {
        int* r = t.insert(&pool[k]);
        // The tree's insert must succeed exactly when the key is new to the set.
        EXPECT_EQ(r != nullptr, ref.insert(k).second);
        break;
      }
      case 2: {
        int key = k;
        int* r = t.removeValue(&key);
        EXPECT_EQ(r != nullptr, ref.erase(k) == 1);
        break;
      }
      default: {
        int* r = t.removeMin();
        if (ref.empty()) {
          EXPECT_EQ(r, nullptr);
        } else {
          ASSERT_NE(r, nullptr);
          EXPECT_EQ(*r, *ref.begin());
          ref.erase(ref.begin());
        }
      }
    }
    // Every 97th step, step 0 included, the invariants, the full ring order and a lookup of the
    // last key are checked against the set.
    if (step % 97 == 0) {
      ASSERT_TRUE(t.checkInvariants()) << "step " << step;
      ASSERT_EQ(ringOrder(t), std::vector<int>(ref.begin(), ref.end()));
      int key = k;
      EXPECT_EQ(t.find(&key) != nullptr, ref.count(k) == 1);
    }
  }
  EXPECT_TRUE(t.checkInvariants());
}

TEST(RandomizedSearchTree, RepositionResortsAChangedKey) {
  int v[] = {1, 4, 6, 9};
  RandomizedSearchTree<int*> t(compareInts);
  for (int& x : v) t.insert(&x);
  t.first();  // window on 1
  // Changing the value in place breaks the order until reposition is called. 4 becomes 7 and now
  // belongs between 6 and 9.
  v[1] = 7;   // key changed in place
  t.reposition(&v[1]);
  EXPECT_EQ(ringOrder(t), (std::vector<int>{1, 6, 7, 9}));
  EXPECT_TRUE(t.checkInvariants());
  // window on the repositioned value: it follows the value's new node
  t.first();
  t.next();
  t.next();  // on 7
  // This time 7 becomes 0, the smallest value, while the window sits on it.
  v[1] = 0;
  t.reposition(&v[1]);
  EXPECT_EQ(*t.value(), 0);
  // The window is on 0, now first, so its successor is 1.
  EXPECT_EQ(*t.next(), 1);
}

TEST(NodeList, InsertsAfterTheWindowSoValuesReadBackReversed) {
  int p = 1, q = 2, r = 3;
  NodeList<int*> list;
  list.insert(&p);
  list.insert(&q);
  list.insert(&r);
  EXPECT_EQ(list.length(), 3);
  // Each insert goes in after the window and becomes the window. Reading from first() therefore
  // gives r, q, p, and null at the end.
  EXPECT_EQ(list.first(), &r);
  EXPECT_EQ(list.next(), &q);
  EXPECT_EQ(list.next(), &p);
  EXPECT_EQ(list.next(), nullptr);
}

TEST(bstNode, SpliceCutsAndJoinsRings) {
  bstNode a, b, c, d;
  // insert returns the inserted node, so the chain builds the ring a b c d.
  a.insert(&b)->insert(&c)->insert(&d);  // a b c d
  // Splicing two nodes of the same ring cuts it in two.
  a.splice(&c);                          // a d | b c
  EXPECT_EQ(a.next, &d);
  EXPECT_EQ(d.next, &a);
  EXPECT_EQ(b.next, &c);
  EXPECT_EQ(c.next, &b);
  // Splicing nodes of two separate rings joins them, restoring a b c d.
  a.splice(&c);  // joined again
  EXPECT_EQ(a.next, &b);
  EXPECT_EQ(c.next, &d);
  // b, c and d are taken out of the ring before the stack nodes go out of scope.
  b.remove();
  c.remove();
  d.remove();
}
