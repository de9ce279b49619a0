/*
 * Keeps the owning list of crossing records: the copy constructor and assignment duplicate each
 * record, while clear and the destructor delete them. Lookups go by the knot index on either curve
 * (second picks indexB), by the cyclic neighbour of that index, or by point within a tolerance;
 * sort orders the records by tA or tB.
 */
#include "spline/Intersection.h"

#include <algorithm>

IntersectionList::IntersectionList(const IntersectionList& other) : QList<Intersection*>() {
  for (const Intersection* i : other) append(new Intersection(*i));
}

IntersectionList& IntersectionList::operator=(const IntersectionList& other) {
  // Without this check, clear would delete the very records about to be copied.
  if (this == &other) return *this;
  clear();
  for (const Intersection* i : other) append(new Intersection(*i));
  return *this;
}

IntersectionList::~IntersectionList() { clear(); }

void IntersectionList::clear() {
  qDeleteAll(*this);
  QList<Intersection*>::clear();
}

int IntersectionList::find(int key, bool second) const {
  for (int i = 0; i < size(); ++i)
    if (at(i)->index(second) == key) return i;
  return -1;
}

// Finds the record holding the next knot index after the one at position, counting round modulo
// count. Keys [3, 0, 2], count 4, position 0, forward: f = 0, found at 1.
int IntersectionList::findNext(int position, bool second, int count, bool forward) const {
  if (position < 0 || position >= size() || count <= 0) return -1;
  const long long e = at(position)->index(second);
  long long f = e;
  // At most count steps: an index outside [0, count) never comes round again.
  for (int step = 0; step < count; ++step) {
    f = forward ? (f + 1) % count : (count + f - 1) % count;
    const int r = find(int(f), second);
    if (f == e || r != -1) return r;
  }
  return find(int(e), second);
}

int IntersectionList::indexAt(int position, bool second) const { return at(position)->index(second); }

void IntersectionList::sort(bool second) {
  // Merge sort: a NaN key cannot lead it outside the list.
  std::stable_sort(begin(), end(), [second](const Intersection* a, const Intersection* b) {
    return second ? a->tB < b->tB : a->tA < b->tA;
  });
}

int IntersectionList::findPoint(const Intersection& record, double eps) const {
  for (int i = 0; i < size(); ++i)
    if (at(i)->point.isEqual(record.point, eps, true)) return i;
  return -1;
}

int IntersectionList::addUnique(const Intersection& record, double eps) {
  const int i = findPoint(record, eps);
  if (i != -1) return i;
  append(new Intersection(record));
  return size() - 1;
}
