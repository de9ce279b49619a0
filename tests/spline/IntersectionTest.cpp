/*
 * Tests the intersection record and the list that holds records. Each test builds records through
 * one helper that sets the two knot indices. It then checks lookup by index on either side, cyclic
 * walks over a knot count in both directions, adding with a position tolerance, sorting by either
 * parameter, and deep copying.
 */
#include "spline/Intersection.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// The constructor takes parameters, point and two lengths but no indices, so the indices (-1 by
// default) are set afterwards; the lengths stay 0 since no test reads them.
Intersection rec(int a, int b, double tA, double tB, Point3d p = {}) {
  Intersection i(tA, tB, p, 0, 0);
  i.indexA = a;
  i.indexB = b;
  return i;
}

TEST(Intersection, RecordBasics) {
  const Intersection d;
  EXPECT_EQ(d.indexA, -1);
  EXPECT_EQ(d.indexB, -1);
  const Intersection i(0.25, 1.0, {1, 2, 3}, 4, 5);
  EXPECT_EQ(i.lengthB, 5);
  // Both parameters lie in [0, 1]; the end 1.0 still counts as inside, while 1.0001 on the next
  // line does not.
  EXPECT_TRUE(i.isInside());
  EXPECT_FALSE(Intersection(0.5, 1.0001, {}, 0, 0).isInside());
  EXPECT_EQ(rec(3, 7, 0, 0).index(true), 7);
}

TEST(IntersectionList, FindsAndWalksCyclically) {
  IntersectionList l;
  l.addUnique(rec(4, 1, 0.1, 0.9, {0, 0, 0}), 1e-6);
  l.addUnique(rec(1, 5, 0.2, 0.8, {1, 0, 0}), 1e-6);
  l.addUnique(rec(6, 2, 0.3, 0.7, {2, 0, 0}), 1e-6);
  // find(1, false) matches indexA 1 and find(5, true) matches indexB 5, both in record 1; no
  // record has indexA 2, though one has indexB 2, so the third lookup gives -1.
  EXPECT_EQ(l.find(1, false), 1);
  EXPECT_EQ(l.find(5, true), 1);
  EXPECT_EQ(l.find(2, false), -1);
  EXPECT_EQ(l.indexAt(2, true), 2);
  // From index 4, forward over 8 knots: 5, then 6.
  EXPECT_EQ(l.findNext(0, false, 8, true), 2);
  EXPECT_EQ(l.findNext(2, false, 8, true), 1);  // 7, 0, 1
  EXPECT_EQ(l.findNext(0, false, 8, false), 1);  // 3, 2, 1
  IntersectionList one;
  one.addUnique(rec(3, 0, 0, 0, {0, 0, 0}), 1e-6);
  // Same knot index 3 but 5 apart in position, so both records are kept and position 1 exists for
  // the walk below.
  one.addUnique(rec(3, 0, 0, 0, {5, 0, 0}), 1e-6);
  EXPECT_EQ(one.findNext(1, false, 5, true), 0);  // back at 3: the first record there
  // Bad positions, counts and indices outside the count end the walk.
  EXPECT_EQ(one.findNext(9, false, 5, true), -1);
  EXPECT_EQ(one.findNext(0, false, 0, true), -1);
  IntersectionList far;
  far.addUnique(rec(40, 0, 0, 0), 1e-6);
  EXPECT_EQ(far.findNext(0, false, 5, true), 0);
}

TEST(IntersectionList, AddsUniquePointsAndSorts) {
  IntersectionList l;
  EXPECT_EQ(l.addUnique(rec(0, 0, 0.7, 0.1, {1, 1, 0}), 0.01), 0);
  EXPECT_EQ(l.addUnique(rec(0, 0, 0.2, 0.5, {2, 1, 0}), 0.01), 1);
  EXPECT_EQ(l.addUnique(rec(9, 9, 0.9, 0.9, {1.005, 1, 7}), 0.01), 0);  // equal in x and y
  // The third point lay within 0.01 of the first in x and y, so addUnique returned the first one's
  // position 0 and added nothing.
  EXPECT_EQ(l.size(), 2);
  // false orders by tA (0.2 before 0.7), true by tB (0.1 first).
  l.sort(false);
  EXPECT_EQ(l[0]->tA, 0.2);
  l.sort(true);
  EXPECT_EQ(l[0]->tB, 0.1);
  l.append(new Intersection(std::nan(""), std::nan(""), {}, 0, 0));
  l.sort(false);  // no crash on keys without order
  IntersectionList empty;
  empty.sort(true);
  EXPECT_TRUE(empty.isEmpty());
}

TEST(IntersectionList, CopiesAreDeep) {
  IntersectionList l;
  l.addUnique(rec(1, 2, 0.5, 0.5, {1, 1, 1}), 1e-6);
  IntersectionList c(l);
  ASSERT_EQ(c.size(), 1);
  EXPECT_NE(c[0], l[0]);
  c[0]->tA = 0.9;
  EXPECT_EQ(l[0]->tA, 0.5);
  IntersectionList d;
  d.addUnique(rec(0, 0, 0, 0, {9, 9, 9}), 1e-6);
  d = l;
  EXPECT_EQ(d[0]->indexB, 2);
  // Self-assignment keeps the one record instead of emptying the list.
  d = d;
  EXPECT_EQ(d.size(), 1);
  l.clear();
  EXPECT_TRUE(l.isEmpty());
}

}  // namespace
