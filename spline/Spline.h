#pragma once
// Spline: an owned list of cubic Bezier knots in a local frame, with the
// attributes needed to store, draw and route it.
//
// Data members are public (readers, writers and the route code fill them
// directly).  Members whose name is also an accessor carry an "m_" prefix:
// m_transform (transform()), m_shape (shape()), m_firstJunction,
// m_lastJunction and m_id (id()).
//
// Other areas of the library add their member declarations in the marked
// blocks below; their definitions live in their own source files.
#include <QColor>
#include <QList>
#include <QMap>
#include <QPainterPath>
#include <QString>
#include <QVector>

#include <memory>

#include "spline/Flags.h"
#include "spline/Knot.h"
#include "spline/Point3d.h"
#include "spline/Transform.h"

class Arc;
class BezierSegment;
class QDomDocument;
class QDomElement;
class QDomNode;
class QPainter;
class Polyline;
class Shape;
class IntersectionList;  // spline/Intersection.h
struct SegmentBoxIndex;   // spline/SplineMeasure.cpp
#include "spline/XmlFwd.h"

class Spline {
public:
    // ---- record ----------------------------------------------------------
    QList<Knot*> knots;       // owned, in curve order
    Flags flags;
    bool lengthValid = false; // length and every knot's param are current
    double length = 0.0;      // cached total length (local frame)
    Transform m_transform;    // knot coordinates are local to this frame
    Shape* m_shape = nullptr;          // owner, never owned
    Shape* m_firstJunction = nullptr;  // junction at the first end, not owned
    Shape* m_lastJunction = nullptr;   // junction at the last end, not owned
    int m_id = -1;            // registry id, -1 when unregistered
    QPainterPath path;        // last path built for drawing
#if WQ_NEWER_BUILD
    Transform auxTransform;   // carried by the newer record; unused here
#endif
    bool closed = false;
    QColor lineColor;
    QColor fillColor;
    bool filled = false;
    double thickness = -1.0;  // negative: width in device pixels
    QString name;
#if WQ_NEWER_BUILD
    double auxScaleA = 1.0;   // carried by the newer record; unused here
    double auxScaleB = 1.0;
#endif
    double zView = 0.0;

    // Segment lengths of the last updateLength, keyed by their control
    // points: segments whose points did not change are not measured again.
    struct SegmentLengthMemo {
        Point3d p0, p1, p2, p3;
        double length = 0.0;
        bool valid = false;
    };
    QVector<SegmentLengthMemo> lengthMemo;
    // The knot list as segmentAt last searched it, sharing the list's data
    // (any change to the list detaches the two), and whether its knot
    // parameters ran in order then; updateLength empties it.
    QList<Knot*> paramSearch;
    bool paramsInOrder = false;
    // The remembered segments' boxes in a grid, for closestPoint; built on
    // first use, dropped by updateLength (SplineMeasure.cpp).
    std::shared_ptr<const SegmentBoxIndex> boxIndex;

    // Process-wide id -> spline map; does not own.  Destroyed splines keep
    // their key with a null value.
    static QMap<int, Spline*> idRegistry;

    // ---- lifecycle ---------------------------------------------------------
    // The defaults are those of splines the library makes from scratch.
    explicit Spline(const QString& name = QStringLiteral("Spline"), bool closed = false,
                    double thickness = -1.0, const QColor& lineColor = QColor(Qt::black),
                    bool filled = false, const QColor& fillColor = QColor(Qt::gray));
    // Copy: knots through appendKnot (flag-4 knots dropped, coinciding knots
    // merged), attributes copied, length updated.  The copy is detached: no
    // owner, no junctions, id -1.
    Spline(const Spline& other);
    explicit Spline(const Polyline& polyline);
    explicit Spline(const Arc& arc);
    // Virtual: airport tracks are splines, and owners that hold them as
    // splines delete them as such.
    virtual ~Spline();

    void clear();
    void reset();
    void copyAttributes(const Spline& other);
    Spline& setStyle(const QColor& lineColor, double thickness, const QColor& fillColor, bool filled);

    void assign(const Spline& other);
    Spline& operator=(const Spline& other);
    Spline copy() const;
    void flattenInPlace(double angleStep);

    // ---- id registry ---------------------------------------------------------
    int id();
    static Spline* byId(int id);
    // Used by readers: take a stored id.  The registry entry is taken only
    // when no live spline holds it.
    void registerId(int id);
    // Gives up the id; the registry entry becomes null when it is this spline's.
    void releaseId();

    // ---- accessors -------------------------------------------------------------
    int count() const { return knots.size(); }
    Knot* knot(int i) const;
    Point3d& knotPoint(int i);
    const Point3d& knotPoint(int i) const;
    const Point3d& firstPoint() const;
    const Point3d& lastPoint() const;
    int indexOf(const Knot* knot) const;
    Transform& transform() { return m_transform; }
    const Transform& transform() const { return m_transform; }
    void assignTransform(const Transform& m) { m_transform = m; }
    Shape* shape() const { return m_shape; }
    void setShape(Shape* s) { m_shape = s; }
    Shape* firstJunction() const { return m_firstJunction; }
    Shape* lastJunction() const { return m_lastJunction; }
    void setFirstJunction(Shape* j) { m_firstJunction = j; }
    void setLastJunction(Shape* j) { m_lastJunction = j; }
    double& cachedLength() { return length; }
    bool isLengthValid() const { return lengthValid; }
    bool isClosed() const { return closed; }
    // Number of segments: n-1 open, n closed, 0 without knots.
    int segmentCount() const;

    // ---- measuring and evaluation ---------------------------------------------
    double updateLength();
    double lengthAt(double t);
    double paramAt(double length, double tolerance = 1e-10);
    Point3d pointAt(double t);
    Point3d pointAtLength(double length);
    Point3d outHandleAt(double t);
    Knot knotAt(double t);
    // knotAt's knot at the local parameter u of segment (i, j), given the
    // segment's split there: a copy of a knot it lies on, else a new smooth
    // knot with the split's point and handles.
    Knot knotOfSplit(int i, int j, double u, double t, const BezierSegment& left, const BezierSegment& right) const;
    double segmentAt(double t, int& i, int& j);
    int locateSegment(double t, int& i, int& j);
    // segmentAt's look-up: the first k in 0..n-1 whose knot (k + 1) mod n has
    // a parameter above t; -1 for none, -2 when it takes a scan.
    int firstKnotAbove(double t);
    BezierSegment segment(int i, int j, bool local = true) const;
    BezierSegment segmentFrom(int i, bool local = true) const;
    BezierSegment segmentAtParam(double t, bool local = true);
    Knot* knotAfter(double t);
    Knot* knotBefore(double t);
    Knot* nextFlaggedKnot(int bits, int from) const;
    Knot* previousFlaggedKnot(int bits, int from) const;
    bool frameAt(double t, Transform& frame, double tolerance = 0.001);
    Transform headingFrameAt(double t, double distance, double blend, const Transform* reference = nullptr);
    double closestPoint(const Point3d& p, double* distance = nullptr, int* segmentIndex = nullptr,
                        double* u = nullptr, bool flat = false, Transform* frame = nullptr);
    bool blendHeight(Point3d& p, double inner, double outer, bool left, bool right, bool ends);
    // closestPoint's two roads: through the grid of remembered boxes (false
    // when it cannot answer) and a pass over every knot; knot is set when a
    // knot within reach answers.
    struct ClosestSearch;
    bool closestByBoxIndex(ClosestSearch& search, int& knot);
    void closestByPass(ClosestSearch& search, int& knot);
    int bounds(Point3d& min, Point3d& max, bool withHandles = false, bool local = true) const;
    Point3d centre() const;
    double area(bool closedOnly) const;
    bool contains(const Point3d& p) const;
    bool arcRadius(double t0, double t1, double& radius);
    double meanSpeed() const;
    bool isEqual(const Spline& other, double tol);
    bool operator==(const Spline& other);
    double flatten(Polyline& out, double angleStep, bool local = true) const;
    Point3d pointAhead(double t, double distance);

    // ---- editing -------------------------------------------------------------
    void appendKnot(const Knot& knot, int index = -1);
    void appendKnots(const Spline& source, int from);
    void appendPoint(const Point3d& p, int flags = 0);
    void appendPoint(double x, double y, double z, int flags = 0);
    void appendPoint(int x, int y, int z, int flags = 0);
    void insertKnot(Knot* knot, int index = -1);  // takes ownership
    int insertKnotAt(double t, double minimum);
    int addKnotAt(double t, double minDistance) { return insertKnotAt(t, minDistance); }
    int removeShortSegments(double minimum, int bits = 0);
    void removeKnot(int i, bool keepShape);
    void removeFlaggedKnots(int bits, bool keepShape);
    int setKnotFlags(int bits, bool on = true);
    int removeKnotFlags(int bits);
    int clearKnotFlags();
    int setSpeed(double speed);
    int translateKnots(const Point3d& v);
    int transformKnots(const Transform& m);
    int setFlaggedKnotsType(int bits, int type);
    void updateKnotVectors(int i);
    void setKnotType(int i, int type);
    double updateMarkedKnotVectors();
    double updateAllKnotVectors();
    Spline& setClosed(bool closed);
    void reverse();
    void rotateToStart(int i);
    bool alignForJoin(Spline& other, bool reorient, double tol, bool flat);
    Spline subSpline(int first, int last, bool forward) const;
    Spline subSplineAt(double t0, double t1);
    void insertKnotsEvery(double step, bool skipShort);
    int subdivideSegment(int i, int pieces);
    void subdivide(int pieces);
    Spline& setTransform(const Transform& m);
    void recentre(bool fromCurve, bool upright);

    // ---- knot clean-up and handle shaping ----------------------------------------
    void removeStraightKnots(bool remove, int bits);
    double cornerLineKnots();
    int trimInHandles(int bits);
    int trimOutHandles(int bits);
    int fillMissingHandles(bool flat, double tol);
    int alignTangentsToChords(int bits);

    // ---- arcs ----------------------------------------------------------------------
    double appendArc(const Arc& arc, int pieces, bool reset);
    double appendArc(double sweep, double radius, int pieces, bool reset);
    double appendArcThrough(const Point3d& start, const Point3d& via, const Point3d& end, int pieces,
                            bool reset);
    bool fitArcs(int pieces, double tolerance, bool flaggedOnly, bool checkFit, bool acrossCorners,
                 bool limitRadius, double maxRadius, bool limitSweep, double maxSweep);
    int filletSegments(int flagMask);

    // ---- further areas add their declarations below, one block each ----------------

    // ---- XML storage, drawing and KML (SplineXml.cpp, SplineDraw.cpp, Kml.cpp) ----
    // An empty spline, then readXml of the "Spline" element.
    explicit Spline(const QDomNode& node);
    // Appends a "Spline" element; nothing without knots or with flag 4.
    void writeXml(QDomDocument& doc, QDomNode& parent) const;
    void writeXml(wq::xml::StreamDoc& doc, wq::xml::StreamElement& parent) const;
    // Merges the element into this spline: attributes replaced, knots appended
    // (z forced to 0; knots holding non-finite numbers skipped), flag 8 cleared.
    void readXml(const QDomNode& node);
    void readXml(const wq::xml::PlainNode& node);
    // Rebuilds path (local coordinates); the result is mapped by the frame
    // unless local.  Empty for flags 4 or 32.
    QPainterPath toPainterPath(bool local = true);
    void addToPath(QPainterPath& target);
    // knotSize 0 draws no knot markers; negative sizes are device pixels.
    void draw(QPainter* painter, double knotSize, bool keepPainterTransform);
    void draw(QPainter* painter, bool keepPainterTransform, double knotSize) {
        draw(painter, knotSize, keepPainterTransform);
    }
    void draw(QPainter* painter, bool keepPainterTransform = false) { draw(painter, 0.0, keepPainterTransform); }
    // The knot points to qDebug, one line each.
    void dump() const;
    // The KML "Placemark" of the stored knot points (longitude, latitude,
    // altitude), not attached to any node.
    QDomElement writeKmlPlacemark(QDomDocument& doc) const;

    // ---- crossings, splitting, fillets, offsets and area operations
    //      (SplineIntersect.cpp, SplineSplit.cpp, SplineCrossing.cpp) ----
    // Crossings with other (which may be this spline), decided in XY in this
    // spline's frame; other is never moved, only given the inserted knots.
    // A frame that cannot be inverted gives no crossings.
    IntersectionList intersect(Spline& other, bool insertKnots, double tolerance);
    // Position in list of the first record at a knot after / before index
    // (cyclic, index itself excluded); -1 when none.
    int nextIntersection(int index, const IntersectionList& list, bool second) const;
    int previousIntersection(int index, const IntersectionList& list, bool second) const;
    // Cuts an open spline at t; tail receives the knots from the cut on.
    bool splitAt(double t, Spline& tail);
    // Opens a closed spline at its first flagged knot (null), or cuts an open
    // one there and returns the tail (owned by the owner shape when it took
    // it, else by the caller).
    Spline* splitAtFlaggedKnot(int bits, bool addToShape);
    bool filletCorner(double radius, int index, int pieces);
    int filletFlaggedCorners(double radius, int bits, int pieces);
    // Parallel curve at a signed distance (left of travel for positive ones).
    bool offset(double distance, Spline& other, bool flat, double tolerance);
    // The outline of the common area (keepOutside false) or of the union,
    // written into this spline; other gains the crossings' knots.  False,
    // both splines as they were, when the result is not one outline.
    bool combineArea(Spline& other, bool keepOutside, double tolerance);
    bool intersectArea(Spline& other, double tolerance);
    bool uniteArea(Spline& other, double tolerance);
    bool spliceClosed(Spline& other, double tolerance);
    bool filletWith(Spline& other, Spline& fillet, double radius, double tA, double tB);
    bool maxFilletRadius(Spline& other, double tA, double tB, double& radius);

    // ---- conversions and stock shapes (SplineConvert.cpp) ----
    // A new Shape (the caller's) of two-knot splines, one per segment.
    Shape* toSegmentShape() const;
    // A new spline (the caller's) of corner knots along the flattened curve;
    // with world the points are taken through the frame and the frame is the
    // identity.  Null without a valid length or with fewer than two knots.
    Spline* toPolylineSpline(bool world) const;
    // Reset to a closed rectangle "Rectangle"; the new length.
    double makeRectangle(double width, double height);
    double makeRectangle(const Point3d& a, const Point3d& b);
    // Reset to a closed circle of four arc knots around the origin, the first
    // at (0, -radius, 0); the new length.
    double makeCircle(double radius);

    // ---- route network links (ShapeRoute.cpp) ----
    // Makes owner this spline's owner and records its end junctions (listing
    // touching splines there); a closed spline only gets flag 16.  Returns
    // the owner's spline count (a closed spline: its flag word).
    int attachToShape(Shape* owner, double tol, bool flat);
    // On a route spline: appends the spline listed in from that links from to
    // to (a reversed copy when it runs from to to from).  False when none does.
    bool appendJunctionEdge(Shape* from, Shape* to);
    // The end junction to continue from toward p; it gets flag 16.  Needs
    // both junctions.
    Shape* chooseEndJunction(const Point3d& p, bool flat);
};

// Clamps t to [0, 1]; with wrap, whole turns are removed first.
double& clampParam(double& t, bool wrap);

// Blends the height of point toward the origin of frame: full within inner,
// none beyond outer (XY distance in the frame).  left / right allow the sides
// y >= 0 / y <= 0.  False, point unchanged, when out of reach.
bool blendPointHeight(Point3d& point, double inner, double outer, const Transform& frame, bool left, bool right);

// Knot order by one coordinate.
bool lessByX(const Knot* a, const Knot* b);
bool lessByY(const Knot* a, const Knot* b);
bool lessByZ(const Knot* a, const Knot* b);
// Sorts the knots by x (0), y (1) or z (2); other axes do nothing.
void sortKnots(Spline& spline, int axis);
