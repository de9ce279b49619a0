// Spline record: construction, copying, the id registry, accessors, and the
// editing operations.
#include <gtest/gtest.h>

#include <QDomDocument>

#include <climits>
#include <memory>

#include "spline/Polyline.h"
#include "spline/Shape.h"
#include "spline/Spline.h"

namespace {

// A spline through the given points, all corners.
Spline polyline(std::initializer_list<Point3d> pts, bool closed = false) {
    // appendPoint adds each point as a corner knot, so every segment of the result is a straight
    // line between consecutive points.
    Spline s;
    for (const Point3d& p : pts) s.appendPoint(p);
    // closed is set before updateLength so that the closing segment back to the first point counts
    // towards the length and the knot parameters.
    s.closed = closed;
    // Tests read length and per-knot parameters straight after building, so they must be computed
    // here and not left invalid.
    s.updateLength();
    return s;
}

// The registry is process-wide: each test that counts ids starts from a
// clean one and leaves a clean one.
class SplineIdTest : public ::testing::Test {
protected:
    // The registry is cleared before each test so the expected ids start at 0. It is cleared again
    // afterwards so later tests that count ids start clean.
    void SetUp() override { Spline::idRegistry.clear(); }
    void TearDown() override { Spline::idRegistry.clear(); }
};

}  // namespace

TEST(SplineRecord, ConstructedFromNameAndColours) {
    // Arguments are name, closed, thickness, line colour, filled and fill colour, in that order,
    // as the assertions below pair them.
    const Spline s(QStringLiteral("Road"), true, 2.5, QColor(1, 2, 3, 4), true, QColor(5, 6, 7, 8));
    EXPECT_EQ(s.count(), 0);
    // An id of -1 means no registry entry has been taken yet; one is given out only when id() or
    // registerId is called.
    EXPECT_EQ(s.m_id, -1);
    EXPECT_FALSE(s.isLengthValid());
    // A new spline's length reads 0 but is marked invalid, so callers must check isLengthValid
    // rather than trust the number.
    EXPECT_EQ(s.length, 0.0);
    EXPECT_EQ(s.name, QStringLiteral("Road"));
    EXPECT_TRUE(s.closed);
    EXPECT_TRUE(s.filled);
    EXPECT_EQ(s.thickness, 2.5);
    EXPECT_EQ(s.lineColor, QColor(1, 2, 3, 4));
    EXPECT_EQ(s.fillColor, QColor(5, 6, 7, 8));
    EXPECT_EQ(s.flags.value(), 0);
    EXPECT_EQ(s.shape(), nullptr);
    // Only the first row is checked: a fresh transform starts with the unit x axis.
    EXPECT_TRUE(s.transform().Row0 == Point3d(1, 0, 0));

    // The default constructor gives name "Spline", an open curve, thickness -1, black line and
    // gray fill, which differ from the Polyline constructor below.
    const Spline plain;
    EXPECT_EQ(plain.name, QStringLiteral("Spline"));
    EXPECT_FALSE(plain.closed);
    EXPECT_EQ(plain.thickness, -1.0);
    EXPECT_EQ(plain.lineColor, QColor(Qt::black));
    EXPECT_EQ(plain.fillColor, QColor(Qt::gray));
}

TEST(SplineRecord, ClearKeepsAttributesAndMarksResetUnmarks) {
    Spline s(QStringLiteral("A"), false, 3.0, Qt::red, false, Qt::blue);
    // The flags start at 64|8 so the test can show that clear adds mask 4 and reset removes only
    // that mask.
    s.flags.assign(64 | 8);
    s.appendPoint(Point3d(0, 0, 0));
    s.appendPoint(Point3d(3, 0, 0));
    s.updateLength();
    Shape owner;
    s.setShape(&owner);
    // clear empties the knots and detaches the owner, but keeps name, colours and the old length
    // value.
    s.clear();
    EXPECT_EQ(s.count(), 0);
    EXPECT_TRUE(s.flags.test(4));
    EXPECT_FALSE(s.isLengthValid());
    // The stale value 3.0, from (0,0,0) to (3,0,0), survives the clear; only the validity mark
    // changes.
    EXPECT_EQ(s.length, 3.0);
    EXPECT_EQ(s.shape(), nullptr);
    EXPECT_EQ(s.name, QStringLiteral("A"));
    EXPECT_EQ(s.lineColor, QColor(Qt::red));
    s.reset();
    // reset strips the mask 4 added by clear and gives back exactly 64|8.
    EXPECT_EQ(s.flags.value(), 64 | 8);
}

TEST(SplineRecord, KnotIndexWrapsOnlyWhenClosed) {
    // The spline has five knots, so closed indices wrap modulo 5.
    Spline s = polyline({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}, {4, 0, 0}});
    // On an open spline, indices outside 0..4 give null instead of wrapping.
    EXPECT_EQ(s.knot(-1), nullptr);
    EXPECT_EQ(s.knot(5), nullptr);
    EXPECT_EQ(s.knot(2), s.knots[2]);
    s.closed = true;
    // Wrapping maps -1 to 4 and 7 to 2. For -12, -12 % 5 is -2 in C++, and adding 5 gives 3.
    EXPECT_EQ(s.knot(-1), s.knots[4]);
    EXPECT_EQ(s.knot(7), s.knots[2]);
    EXPECT_EQ(s.knot(-12), s.knots[3]);
    // Large negative indices are taken by remainder, not by stepping.
    EXPECT_EQ(s.knot(-2000000001), s.knots[4]);
    // The expected index is built from a remainder, not from INT_MIN plus multiples of 5, which
    // would overflow. -2147483648 % 5 is -3, and adding 5 gives knot 2.
    EXPECT_EQ(s.knot(INT_MIN), s.knots[(INT_MIN % 5 + 5) % 5]);
    // An empty spline gives null even at index 0, so the modulo never divides by a zero count.
    EXPECT_EQ(Spline().knot(0), nullptr);
    EXPECT_EQ(s.indexOf(s.knots[3]), 3);
    EXPECT_EQ(s.indexOf(nullptr), -1);
}

TEST_F(SplineIdTest, IdsAreHandedOutAboveTheLargestKey) {
    Spline a, b, c;
    // Ids are taken lazily in the order id() is first called: a, b and c get 0, 1 and 2.
    EXPECT_EQ(a.id(), 0);
    EXPECT_EQ(b.id(), 1);
    EXPECT_EQ(c.id(), 2);
    // A repeated call returns the stored id rather than taking a new key.
    EXPECT_EQ(a.id(), 0);
    // A look-up never inserts.
    EXPECT_EQ(Spline::byId(10), nullptr);
    EXPECT_FALSE(Spline::idRegistry.contains(10));
    auto d = std::make_unique<Spline>();
    EXPECT_EQ(d->id(), 3);
    EXPECT_EQ(Spline::byId(3), d.get());
    // Destroying d removes its entry, so byId(3) turns null.
    d.reset();
    EXPECT_EQ(Spline::byId(3), nullptr);
    // The key of a destroyed spline is not handed out again.
    Spline e;
    EXPECT_EQ(e.id(), 4);
}

TEST_F(SplineIdTest, IdsReadFromFilesNeverTakeOverLiveSplines) {
    Spline fromFile;
    // The id read from a file goes straight into the registry. Later fresh ids must start above
    // it.
    fromFile.registerId(1);
    EXPECT_EQ(Spline::byId(1), &fromFile);
    Spline a, b;
    // Fresh ids go above the file's key 1, so a and b get 2 and 3, and the file's entry is left
    // untouched.
    EXPECT_EQ(a.id(), 2);
    EXPECT_EQ(b.id(), 3);
    EXPECT_EQ(Spline::byId(1), &fromFile);

    // A second spline read with the same id keeps it but not the entry.
    {
        Spline duplicate;
        // The duplicate keeps the number 1 in m_id, but the registry still maps 1 to fromFile.
        duplicate.registerId(1);
        EXPECT_EQ(duplicate.m_id, 1);
        EXPECT_EQ(Spline::byId(1), &fromFile);
    }
    // Its destruction leaves the live spline's entry alone.
    EXPECT_EQ(Spline::byId(1), &fromFile);

    // A freed entry may be taken by a spline read later.
    auto gone = std::make_unique<Spline>();
    // Key 7 is taken and then freed when gone is destroyed.
    gone->registerId(7);
    gone.reset();
    Spline later;
    // A freed key can be claimed again by registerId, unlike the fresh-id path shown above.
    later.registerId(7);
    EXPECT_EQ(Spline::byId(7), &later);
    Spline fresh;
    // The next fresh id is 8, one above the reclaimed key 7.
    EXPECT_EQ(fresh.id(), 8);
}

// The largest int may come from a file: fresh ids then take an unused key
// instead of one above it, never overflowing. Ids an int cannot hold, or
// that are no number, are read as absent.
TEST_F(SplineIdTest, NoIdOverflows) {
    // The lambda builds a two-knot Spline element whose id attribute is the given text, and
    // constructs a spline from that element.
    auto read = [](const QString& id) {
        QDomDocument doc;
        EXPECT_TRUE(doc.setContent(QStringLiteral("<Spline id=\"%1\"><Knot><Point x=\"0\" y=\"0\" z=\"0\"/></Knot>"
                                                  "<Knot><Point x=\"1\" y=\"0\" z=\"0\"/></Knot></Spline>")
                                       .arg(id)));
        return std::make_unique<Spline>(doc.documentElement());
    };
    // 2147483647 is INT_MAX, the largest value an int can hold.
    auto top = read(QStringLiteral("2147483647"));
    EXPECT_EQ(top->m_id, INT_MAX);
    EXPECT_EQ(Spline::byId(INT_MAX), top.get());
    Spline a, b, c;
    for (Spline* s : {&a, &b, &c}) {
        // Each fresh id must be non-negative, different from INT_MAX and registered to its own
        // spline, even though no key above INT_MAX exists.
        EXPECT_GE(s->id(), 0);
        EXPECT_NE(s->id(), INT_MAX);
        EXPECT_EQ(Spline::byId(s->id()), s);
    }
    EXPECT_NE(a.id(), b.id());
    EXPECT_NE(b.id(), c.id());
    EXPECT_NE(a.id(), c.id());
    EXPECT_EQ(Spline::byId(INT_MAX), top.get());

    // The registry size is recorded so that each rejected id can be shown to add no entry.
    const int keys = Spline::idRegistry.size();
    // The texts cover values just above INT_MAX and just below INT_MIN, a much larger value, a
    // negative one, exponent notation, trailing junk and no digits.
    for (const char* text : {"2147483648", "99999999999", "-2147483649", "-1", "1e3", "12x", ""}) {
        SCOPED_TRACE(text);
        auto s = read(QString::fromLatin1(text));
        EXPECT_EQ(s->m_id, -1);
        EXPECT_EQ(Spline::idRegistry.size(), keys);
    }
}

TEST_F(SplineIdTest, AssignedOrCopiedSplinesGiveUpTheirEntry) {
    Spline src = polyline({{0, 0, 0}, {1, 0, 0}});
    auto target = std::make_unique<Spline>();
    // target takes a registry entry before the assignment, so the test can check what happens to
    // it.
    const int id = target->id();
    *target = src;
    // Assignment leaves the target without an id, and its former key is no longer mapped to it.
    EXPECT_EQ(target->m_id, -1);
    target.reset();
    EXPECT_EQ(Spline::byId(id), nullptr);
    const int srcId = src.id();
    // A copy never inherits the source's id. The source keeps its own entry.
    Spline copy(src);
    EXPECT_EQ(copy.m_id, -1);
    EXPECT_EQ(Spline::byId(srcId), &src);
}

// ---- copying -------------------------------------------------------------------

TEST(SplineCopy, CopyMergesCoincidingKnotsDropsMarkedOnesAndIsDetached) {
    // Knots 1 and 2 coincide at (1,0,0). Knot 4 is then given mask 4. Copying should merge the
    // pair and drop the marked knot, leaving 3 of 5.
    Spline s = polyline({{0, 0, 0}, {1, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 1, 0}});
    s.knots[2]->outVec = Point3d(1.5, 0.2, 0);
    s.knots[4]->flags.set(4);
    s.name = QStringLiteral("Copied");
    s.flags.assign(0x8000);
    Shape owner, first, last;
    s.setShape(&owner);
    s.setFirstJunction(&first);
    s.setLastJunction(&last);
    const Spline c(s);
    ASSERT_EQ(c.count(), 3);
    // The merged knot keeps the out-handle of the second knot of the pair, (1.5, 0.2, 0).
    EXPECT_TRUE(c.knots[1]->outVec == Point3d(1.5, 0.2, 0));
    EXPECT_EQ(c.name, QStringLiteral("Copied"));
    EXPECT_EQ(c.flags.value(), 0x8000);
    // Owner shape, both junctions and the id are not carried into the copy, while name and flags
    // are.
    EXPECT_EQ(c.shape(), nullptr);
    EXPECT_EQ(c.firstJunction(), nullptr);
    EXPECT_EQ(c.lastJunction(), nullptr);
    EXPECT_EQ(c.m_id, -1);
    // The copy recomputes its length, so it is valid straight away.
    EXPECT_TRUE(c.isLengthValid());
    EXPECT_GT(c.length, 2.0);
    // copy() gives the same three knots as the copy constructor.
    const Spline viaCopy = s.copy();
    EXPECT_EQ(viaCopy.count(), 3);
}

TEST(SplineCopy, AssignKeepsKnotsAsTheyAreAndTheOwner) {
    // A closed 4 by 4 square. Its knots are then made smooth, given handles and one mask-4 mark,
    // to show that assignment keeps all of these.
    Spline s = polyline({{0, 0, 0}, {4, 0, 0}, {4, 4, 0}, {0, 4, 0}}, true);
    for (Knot* k : s.knots) k->type = KnotType::Smooth;
    s.knots[0]->inVec = Point3d(-1, 1, 0);
    s.knots[0]->outVec = Point3d(1, -1, 0);
    s.knots[2]->flags.set(4);
    s.updateLength();
    Shape owner, junction;
    s.setShape(&owner);
    s.setFirstJunction(&junction);
    Spline t;
    // The target's old knot at (9,9,9) must be replaced, not kept alongside the new ones.
    t.appendPoint(Point3d(9, 9, 9));
    t = s;
    ASSERT_EQ(t.count(), 4);  // knots after the first are taken as they are
    EXPECT_TRUE(t.closed);
    EXPECT_TRUE(t.knots[0]->inVec == Point3d(-1, 1, 0));
    EXPECT_TRUE(t.knots[0]->outVec == Point3d(1, -1, 0));
    // Unlike the copy constructor, assignment keeps knots marked with mask 4.
    EXPECT_TRUE(t.knots[2]->flags.test(4));
    // Assignment keeps the source's owner shape but not its first junction.
    EXPECT_EQ(t.shape(), &owner);
    EXPECT_EQ(t.firstJunction(), nullptr);
    EXPECT_EQ(t.length, s.length);
    t = t;  // self-assignment keeps everything
    EXPECT_EQ(t.count(), 4);
}

TEST(SplineCopy, FromPolyline) {
    Polyline line;
    line.append(Point3d(0, 0, 0));
    line.append(Point3d(3, 4, 0));
    line.append(Point3d(3, 4, 12));
    const Spline s(line);
    // Each polyline point becomes one corner knot.
    EXPECT_EQ(s.count(), 3);
    EXPECT_EQ(s.name, QStringLiteral("Spline"));
    // The Polyline constructor uses thickness 1 and a black fill, not the default -1 and gray.
    EXPECT_EQ(s.thickness, 1.0);
    EXPECT_EQ(s.fillColor, QColor(Qt::black));
    // The length is 5 from (0,0,0) to (3,4,0), plus 12 up to z 12, giving 17.
    EXPECT_NEAR(s.length, 17.0, 1e-12);
    for (const Knot* k : s.knots) EXPECT_EQ(k->type, KnotType::Corner);
}

// ---- adding and removing knots --------------------------------------------------

TEST(SplineEdit, AppendKnotMergesOrSkips) {
    Spline s = polyline({{0, 0, 0}, {1, 0, 0}});
    Knot same(Point3d(1, 0, 0), Point3d(0.5, 0, 0), Point3d(1.5, 0.5, 0), KnotType::BezierCorner);
    // same lies on the existing last knot (1,0,0), so no knot is added and knots[1] takes its
    // out-handle.
    s.appendKnot(same, 0);
    ASSERT_EQ(s.count(), 2);
    EXPECT_TRUE(s.knots[1]->outVec == Point3d(1.5, 0.5, 0));
    Knot marked(Point3d(5, 0, 0), 0.0, 4);
    // appendKnot skips a knot carrying mask 4.
    s.appendKnot(marked);
    EXPECT_EQ(s.count(), 2);
    // insertKnot at -1 adds the marked knot anyway, giving 3.
    s.insertKnot(new Knot(marked), -1);
    EXPECT_EQ(s.count(), 3);
    Knot front(Point3d(-1, 0, 0), 0.0, 0);
    // front ends up as the first knot, making 4.
    s.appendKnot(front, 0);
    EXPECT_TRUE(s.knotPoint(0) == Point3d(-1, 0, 0));
    // Inserting a null knot is ignored and the count stays 4.
    s.insertKnot(nullptr, 0);
    EXPECT_EQ(s.count(), 4);
}

TEST(SplineEdit, AppendKnotsJoinsCornersAtTheSeam) {
    Spline s = polyline({{0, 0, 0}, {5, 0, 0}});
    const Spline src = polyline({{5, 0, 0}, {5, 5, 0}, {9, 5, 0}});
    // The second argument is the first source index to read. Starting at 1 skips src's (5,0,0),
    // which would repeat s's end, so 2 + 2 = 4 knots result.
    s.appendKnots(src, 1);
    ASSERT_EQ(s.count(), 4);
    EXPECT_EQ(s.knots[1]->type, KnotType::Corner);
    // The seam knot stays a corner with its out-handle on its own point, so the joined segment is
    // straight.
    EXPECT_TRUE(s.knots[1]->outVec == Point3d(5, 0, 0));
    EXPECT_TRUE(s.knotPoint(2) == Point3d(5, 5, 0));
    // The length is 5 along x, then 5 up, then 4 across, giving 14.
    EXPECT_NEAR(s.length, 14.0, 1e-12);
    // A negative start index appends nothing.
    s.appendKnots(src, -1);
    EXPECT_EQ(s.count(), 4);
    // Appending a spline to itself reads only the knots it had.
    s.appendKnots(s, 2);
    // From index 2 of the 4 original knots, two are added, giving 6.
    EXPECT_EQ(s.count(), 6);
}

TEST(SplineEdit, InsertKnotAtSplitsTheSegment) {
    Spline s = polyline({{0, 0, 0}, {10, 0, 0}});
    // With 6.0 as the second argument nothing is inserted and the call returns 0.
    EXPECT_EQ(s.insertKnotAt(0.5, 6.0), 0);
    EXPECT_EQ(s.count(), 2);
    // The new knot goes in between the two ends, so its index 1 is returned.
    EXPECT_EQ(s.insertKnotAt(0.5, 0.0), 1);
    ASSERT_EQ(s.count(), 3);
    EXPECT_TRUE(s.knotPoint(1).isEqual(Point3d(5, 0, 0), 1e-12));
    // The inserted knot is smooth and carries mask 8. Splitting a straight segment keeps the
    // length at 10.
    EXPECT_TRUE(s.knots[1]->flags.test(8));
    EXPECT_EQ(s.knots[1]->type, KnotType::Smooth);
    EXPECT_NEAR(s.length, 10.0, 1e-12);
    Spline empty;
    // With no segment to split, both the empty and the one-knot spline return -1 and stay
    // unchanged.
    EXPECT_EQ(empty.insertKnotAt(0.5, 0.0), -1);
    Spline single = polyline({{1, 1, 1}});
    EXPECT_EQ(single.insertKnotAt(0.5, 0.0), -1);
    EXPECT_EQ(single.count(), 1);
}

TEST(SplineEdit, RemoveShortSegmentsMergesAndStopsAtOneKnot) {
    // Only the segment from 2 to 2.0005 is shorter than the 0.001 tolerance, so one merge is
    // expected.
    Spline s = polyline({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {2.0005, 0, 0}, {3, 0, 0}});
    s.knots[2]->speed = 5;
    s.knots[3]->speed = 2;
    s.knots[3]->outVec = Point3d(2.5, 0.1, 0);
    EXPECT_EQ(s.removeShortSegments(0.001, 0), 1);
    ASSERT_EQ(s.count(), 4);
    EXPECT_TRUE(s.knots[2]->outVec == Point3d(2.5, 0.1, 0));
    // The merged knot takes the later knot's out-handle and speed 2, not the earlier knot's 5.
    EXPECT_EQ(s.knots[2]->speed, 2);

    Spline cluster = polyline({{0, 0, 0}, {0.0003, 0, 0}, {0.0006, 0, 0}, {5, 0, 0}});
    // The knots at 0.0003 and 0.0006 both fold into the first knot, which keeps its position
    // (0,0,0).
    EXPECT_EQ(cluster.removeShortSegments(0.001, 0), 2);
    EXPECT_TRUE(cluster.knotPoint(0) == Point3d(0, 0, 0));

    // With bits, only pairs that both carry one merge.
    Spline flagged = polyline({{0, 0, 0}, {0.0003, 0, 0}, {0.0006, 0, 0}});
    flagged.knots[1]->flags.set(16);
    flagged.knots[2]->flags.set(16);
    // Only knots 1 and 2 carry mask 16, so just they merge. The unflagged first knot stays,
    // leaving 2.
    EXPECT_EQ(flagged.removeShortSegments(0.001, 16), 1);
    EXPECT_EQ(flagged.count(), 2);

    // A closed spline collapsing onto one point keeps that knot.
    Spline dot = polyline({{0, 0, 0}, {0.0001, 0, 0}, {0, 0.0001, 0}}, true);
    // Closed, all three knots lie within 0.001 of each other, so two are removed and one remains.
    EXPECT_EQ(dot.removeShortSegments(0.001, 0), 2);
    EXPECT_EQ(dot.count(), 1);
    Spline none;
    EXPECT_EQ(none.removeShortSegments(1.0, 0), 0);
}

TEST(SplineEdit, RemoveKnotRefitsNeighbours) {
    Spline s = polyline({{0, 0, 0}, {5, 5, 0}, {10, 0, 0}});
    // Index 5 is out of range for three knots, so nothing is removed.
    s.removeKnot(5, true);
    EXPECT_EQ(s.count(), 3);
    s.removeKnot(1, true);
    ASSERT_EQ(s.count(), 2);
    // After removing (5,5,0) with refitting, the remaining handles point upward (positive y)
    // towards where it was.
    EXPECT_GT(s.knots[0]->outVec.y, 0.0);
    EXPECT_GT(s.knots[1]->inVec.y, 0.0);
    s.knots[0]->flags.set(32);
    // Only knot 0 carries mask 32, so one knot is left.
    s.removeFlaggedKnots(32, false);
    EXPECT_EQ(s.count(), 1);
}

TEST(SplineEdit, BulkKnotChanges) {
    Spline s = polyline({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}});
    // Both calls return the number of knots changed: all 3. After the removal only mask 16
    // remains.
    EXPECT_EQ(s.setKnotFlags(8 | 16), 3);
    EXPECT_EQ(s.removeKnotFlags(8), 3);
    EXPECT_EQ(s.knots[1]->flags.value(), 16);
    s.clearKnotFlags();
    EXPECT_EQ(s.knots[1]->flags.value(), 0);
    s.setSpeed(7);
    EXPECT_EQ(s.meanSpeed(), 7);
    // Translation moves each handle with its point. A corner's in-handle sits on its point, so
    // both end at (2,1,0).
    s.translateKnots(Point3d(0, 1, 0));
    EXPECT_TRUE(s.knotPoint(2) == Point3d(2, 1, 0));
    EXPECT_TRUE(s.knots[2]->inVec == Point3d(2, 1, 0));
}

TEST(SplineEdit, SetClosedDropsRepeatedLastKnot) {
    Spline s = polyline({{0, 0, 0}, {4, 0, 0}, {4, 4, 0}, {0, 0, 0}});
    // The last knot repeats the first point. setClosed drops it and hands its in-handle to knot 0.
    s.knots[3]->inVec = Point3d(1, 1, 0);
    s.setClosed(true);
    EXPECT_TRUE(s.closed);
    ASSERT_EQ(s.count(), 3);
    EXPECT_TRUE(s.knots[0]->inVec == Point3d(1, 1, 0));
    Spline one = polyline({{1, 1, 1}});
    // A single knot can still be marked closed without losing the knot.
    one.setClosed(true);
    EXPECT_TRUE(one.closed);
    EXPECT_EQ(one.count(), 1);
}

TEST(SplineEdit, ReverseTwiceRestoresAndRenamesJunctions) {
    Spline s = polyline({{0, 0, 0}, {1, 0, 0}, {3, 2, 0}});
    s.knots[1]->outVec = Point3d(1.5, 0.5, 0);
    Shape a, b;
    s.setFirstJunction(&a);
    s.setLastJunction(&b);
    // Reversing swaps each knot's handles, so knot 1's out-handle becomes its in-handle, and it
    // swaps the two junctions.
    s.reverse();
    EXPECT_TRUE(s.knotPoint(0) == Point3d(3, 2, 0));
    EXPECT_TRUE(s.knots[1]->inVec == Point3d(1.5, 0.5, 0));
    EXPECT_EQ(s.firstJunction(), &b);
    s.reverse();
    EXPECT_TRUE(s.knotPoint(0) == Point3d(0, 0, 0));
    EXPECT_TRUE(s.knots[1]->outVec == Point3d(1.5, 0.5, 0));
    // After two reversals each junction is back at its first end and named after that end.
    EXPECT_EQ(a.name, QStringLiteral("First Junction"));
    EXPECT_EQ(b.name, QStringLiteral("Last Junction"));
}

TEST(SplineEdit, RotateToStartOnlyOnClosed) {
    Spline s = polyline({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}});
    // On an open spline, rotateToStart leaves the order alone.
    s.rotateToStart(2);
    EXPECT_TRUE(s.knotPoint(0) == Point3d(0, 0, 0));
    s.closed = true;
    s.rotateToStart(2);
    // Closed, starting at index 2 gives the order 2,3,0,1, so the last knot is (1,0,0).
    EXPECT_TRUE(s.knotPoint(0) == Point3d(2, 0, 0));
    EXPECT_TRUE(s.knotPoint(3) == Point3d(1, 0, 0));
}

TEST(SplineEdit, AlignForJoin) {
    Spline a = polyline({{0, 0, 0}, {5, 0, 0}});
    Spline b = polyline({{0, 0, 0}, {0, 5, 0}});
    // a ends at (5,0,0) and b starts at (0,0,0). Alignment turns a so its last point meets b's
    // first, and returns true.
    EXPECT_TRUE(a.alignForJoin(b, true, 0.001, false));
    EXPECT_TRUE(a.lastPoint() == Point3d(0, 0, 0));
    EXPECT_TRUE(b.firstPoint() == Point3d(0, 0, 0));
    Spline far = polyline({{50, 0, 0}, {60, 0, 0}});
    // No end of far lies within 0.001 of an end of a, so the join is refused.
    EXPECT_FALSE(a.alignForJoin(far, true, 0.001, false));
    Spline empty;
    EXPECT_FALSE(a.alignForJoin(empty, true, 0.001, false));
    // Flat ignores heights.
    Spline high = polyline({{0, 0, 9}, {0, -5, 9}});
    // The ends differ only in z (0 against 9), which the last argument, flat, disregards.
    EXPECT_TRUE(a.alignForJoin(high, true, 0.001, true));
}

TEST(SplineEdit, SubSplineByIndex) {
    Spline s = polyline({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}, {4, 0, 0}});
    Shape owner;
    s.setShape(&owner);
    // Knots 1 to 3 are copied with the cut ends made BezierCorner, and without the owner shape.
    Spline fwd = s.subSpline(1, 3, true);
    ASSERT_EQ(fwd.count(), 3);
    EXPECT_TRUE(fwd.knotPoint(0) == Point3d(1, 0, 0));
    EXPECT_EQ(fwd.knots[0]->type, KnotType::BezierCorner);
    EXPECT_EQ(fwd.shape(), nullptr);
    Spline back = s.subSpline(1, 3, false);  // 1, 0, 4, 3 over the ends
    ASSERT_EQ(back.count(), 4);
    EXPECT_TRUE(back.knotPoint(2) == Point3d(4, 0, 0));
    // On an open spline a forward range that runs backwards, an empty range or indices out of
    // range all give an empty result.
    EXPECT_EQ(s.subSpline(3, 1, true).count(), 0);
    EXPECT_EQ(s.subSpline(2, 2, true).count(), 0);
    EXPECT_EQ(s.subSpline(-1, 9, true).count(), 0);
    s.closed = true;
    // Closed, the forward range 3 to 1 wraps as 3,4,0,1, giving four knots.
    EXPECT_EQ(s.subSpline(3, 1, true).count(), 4);
}

TEST(SplineEdit, SubSplineByParameter) {
    Spline s = polyline({{0, 0, 0}, {8, 0, 0}});
    // Parameters scale the 8-long line, so 0.25 and 0.75 fall at x 2 and x 6.
    Spline mid = s.subSplineAt(0.25, 0.75);
    ASSERT_EQ(mid.count(), 2);
    EXPECT_TRUE(mid.knotPoint(0).isEqual(Point3d(2, 0, 0), 1e-12));
    EXPECT_TRUE(mid.knotPoint(1).isEqual(Point3d(6, 0, 0), 1e-12));
    EXPECT_EQ(mid.knots[0]->type, KnotType::BezierCorner);
    EXPECT_EQ(mid.knots[1]->type, KnotType::BezierCorner);
    // A start after the end on an open spline gives nothing.
    Spline none = s.subSplineAt(0.8, 0.2);
    EXPECT_EQ(none.count(), 0);

    Spline square = polyline({{0, 0, 0}, {4, 0, 0}, {4, 4, 0}, {0, 4, 0}}, true);
    // The perimeter is 16. 0.8 is 12.8 along, 0.8 down the left edge at (0,3.2). 0.2 is 3.2 along,
    // at (3.2,0). The piece passes through the seam knot and is open.
    Spline seam = square.subSplineAt(0.8, 0.2);
    ASSERT_EQ(seam.count(), 3);
    EXPECT_TRUE(seam.knotPoint(0).isEqual(Point3d(0, 3.2, 0), 1e-9));
    EXPECT_TRUE(seam.knotPoint(1).isEqual(Point3d(0, 0, 0), 1e-9));
    EXPECT_TRUE(seam.lastPoint().isEqual(Point3d(3.2, 0, 0), 1e-9));
    EXPECT_FALSE(seam.closed);

    // A range that reaches past the last knot of a closed spline ends; it
    // does not run round again.
    Spline tail = square.subSplineAt(0.1, 0.95);
    // From (1.6,0), 1.6 along, it passes knots (4,0), (4,4) and (0,4) and ends at 15.2 along,
    // (0,0.8), for five knots.
    EXPECT_EQ(tail.count(), 5);
    EXPECT_TRUE(tail.lastPoint().isEqual(Point3d(0, 0.8, 0), 1e-9));

    EXPECT_EQ(Spline().subSplineAt(0.1, 0.5).count(), 0);
    EXPECT_EQ(polyline({{1, 1, 1}}).subSplineAt(0.1, 0.5).count(), 0);
}

TEST(SplineEdit, SortKnots) {
    Spline s = polyline({{3, 0, 1}, {1, 2, 0}, {2, 1, 2}});
    // The second argument selects the axis: 0 sorts by x, so (1,2,0) comes first.
    sortKnots(s, 0);
    EXPECT_EQ(s.knotPoint(0).x, 1);
    sortKnots(s, 1);
    EXPECT_EQ(s.knotPoint(0).y, 0);
    sortKnots(s, 2);
    EXPECT_EQ(s.knotPoint(0).z, 0);
    // Axis 7 is not 0, 1 or 2. The first point still has z 0 afterwards.
    sortKnots(s, 7);
    EXPECT_EQ(s.knotPoint(0).z, 0);
}

TEST(SplineEdit, InsertKnotsEveryAndSubdivide) {
    Spline s = polyline({{0, 0, 0}, {10, 0, 0}});
    s.insertKnotsEvery(2.5, false);  // at 2.5 and 5; 7.5 is within a step of the end
    ASSERT_EQ(s.count(), 4);
    EXPECT_TRUE(s.knotPoint(1).isEqual(Point3d(2.5, 0, 0), 1e-12));
    EXPECT_TRUE(s.knotPoint(2).isEqual(Point3d(5, 0, 0), 1e-12));
    // Steps too small to make progress leave the spline alone.
    const int before = s.count();
    s.insertKnotsEvery(0.0, false);
    s.insertKnotsEvery(-1.0, false);
    // 0.0009 is below the 0.001 length used elsewhere in these tests, and is refused like zero and
    // negative steps.
    s.insertKnotsEvery(0.0009, true);
    EXPECT_EQ(s.count(), before);

    Spline skip = polyline({{0, 0, 0}, {1, 0, 0}, {11, 0, 0}});
    // Steps are measured from the start: 2, 4, 6 and 8 get knots, and 10 is within a step of the
    // end at 11.
    skip.insertKnotsEvery(2.0, true);
    // Nothing inside the short first segment, then every 2 units.
    ASSERT_EQ(skip.count(), 7);
    EXPECT_TRUE(skip.knotPoint(1) == Point3d(1, 0, 0));
    for (int i = 2; i < 6; ++i) EXPECT_TRUE(skip.knotPoint(i).isEqual(Point3d(2 * (i - 1), 0, 0), 1e-9)) << i;
    // A step landing in a short segment goes on from the segment's end.
    Spline shortMid = polyline({{0, 0, 0}, {9.5, 0, 0}, {10.5, 0, 0}, {20.5, 0, 0}});
    // Steps at 2 to 8 fall in the first segment. The step at 10 lands in the 1-long segment from
    // 9.5 to 10.5, so the next knot is placed at 10.5 + 2 = 12.5.
    shortMid.insertKnotsEvery(2.0, true);
    // 10.6 / 20.5 is the parameter just past 10.5 along the 20.5-long spline, so knotAfter finds
    // the knot at 12.5.
    const int k = shortMid.indexOf(shortMid.knotAfter(10.6 / 20.5));
    ASSERT_GT(k, 0);
    EXPECT_TRUE(shortMid.knotPoint(k - 1) == Point3d(10.5, 0, 0));
    EXPECT_TRUE(shortMid.knotPoint(k).isEqual(Point3d(12.5, 0, 0), 1e-9));
    EXPECT_TRUE(shortMid.knotPoint(k - 2) == Point3d(9.5, 0, 0));
    // A short closing segment does not send the steps back to the start.
    Spline ring = polyline({{0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {0.5, 0, 0}}, true);
    ring.insertKnotsEvery(3.0, true);
    EXPECT_GT(ring.count(), 4);

    Spline open3 = polyline({{0, 0, 0}, {4, 0, 0}, {4, 4, 0}});
    // subdivide(2) halves each segment: two open segments give 5 knots, and three closed segments
    // give 6.
    open3.subdivide(2);
    EXPECT_EQ(open3.count(), 5);
    Spline closed3 = polyline({{0, 0, 0}, {4, 0, 0}, {4, 4, 0}}, true);
    closed3.subdivide(2);
    EXPECT_EQ(closed3.count(), 6);
    Spline empty;
    empty.subdivide(3);
    empty.insertKnotsEvery(1.0, false);
    EXPECT_EQ(empty.count(), 0);
}

TEST(SplineEdit, SetTransformKeepsWorldPositions) {
    Spline s = polyline({{1, 2, 3}, {4, 5, 6}});
    Transform m;
    m.rotateZ(0.7);
    m.translate(Point3d(10, -3, 2));
    // setTransform re-expresses the knots in the new frame, so mapping them back gives the
    // original world points.
    s.setTransform(m);
    EXPECT_TRUE(s.transform().map(s.knotPoint(0)).isEqual(Point3d(1, 2, 3), 1e-12));
    EXPECT_TRUE(s.transform().map(s.knotPoint(1)).isEqual(Point3d(4, 5, 6), 1e-12));
    Transform m2;
    m2.scale(2, 2, 2);
    // Replacing the transform again leaves the world positions unchanged.
    s.setTransform(m2);
    EXPECT_TRUE(s.transform().map(s.knotPoint(1)).isEqual(Point3d(4, 5, 6), 1e-12));
}

TEST(SplineEdit, RecentreFromCurve) {
    Spline s = polyline({{0, 0, 0}, {10, 0, 0}});
    // With the first argument true, the origin moves to the curve's centre (5,0,0) while the axes
    // stay as they were, so local points become ±5.
    s.recentre(true, false);
    EXPECT_TRUE(s.transform().Row3.isEqual(Point3d(5, 0, 0), 1e-12));
    EXPECT_TRUE(s.transform().Row0.isEqual(Point3d(1, 0, 0), 1e-12));
    EXPECT_TRUE(s.knotPoint(0).isEqual(Point3d(-5, 0, 0), 1e-12));
    EXPECT_TRUE(s.knotPoint(1).isEqual(Point3d(5, 0, 0), 1e-12));

    Spline box = polyline({{2, 2, 1}, {6, 2, 1}, {6, 4, 1}});
    // With false, the centre is the bounding box's: x 2..6, y 2..4, z 1, giving (4,3,1).
    box.recentre(false, false);
    EXPECT_TRUE(box.transform().Row3.isEqual(Point3d(4, 3, 1), 1e-12));
    EXPECT_TRUE(box.transform().map(box.knotPoint(2)).isEqual(Point3d(6, 4, 1), 1e-12));

    Spline tri = polyline({{0, 0, 0}, {4, 0, 0}, {4, 3, 0}, {0, 3, 0}}, true);
    // The second argument also reorients the frame: its third axis lies along z, up to sign, and
    // the world z of every knot stays 0.
    tri.recentre(true, true);
    EXPECT_NEAR(std::fabs(tri.transform().Row2.z), 1.0, 1e-9);
    for (int i = 0; i < tri.count(); ++i) EXPECT_NEAR(tri.transform().map(tri.knotPoint(i)).z, 0.0, 1e-9);
}

TEST(SplineEdit, FlattenInPlaceMakesCorners) {
    Spline s;
    s.appendArc(3.14159265358979 / 2, 10.0, 1, true);
    s.name = QStringLiteral("Bend");
    // Flattening replaces the arc by more than five corner knots and keeps the spline's name.
    s.flattenInPlace(0.1);
    EXPECT_GT(s.count(), 5);
    EXPECT_EQ(s.name, QStringLiteral("Bend"));
    for (const Knot* k : s.knots) EXPECT_EQ(k->type, KnotType::Corner);
}
