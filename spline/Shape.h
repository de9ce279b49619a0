#pragma once
// Shape: a named group of splines that it owns, with a frame, junctions and a
// route network.  A junction is itself a Shape that lists (without owning)
// the splines ending at its position.
//
// Data members are public; the frame is m_transform because transform() is
// its accessor.  Other areas of the library add their member declarations in
// the marked blocks below; their definitions live in their own source files.
#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QVector>

#include <functional>
#include <limits>
#include <memory>
#include <vector>

#include "spline/Flags.h"
#include "spline/Point3d.h"
#include "spline/Transform.h"

class Spline;
class QDomDocument;
class QDomNode;
class QPainter;
class QPainterPath;

// One edge of the route network: an open spline between two junctions.
struct RouteEdge {
    int from = 0;             // junction index at the spline's first end
    int to = 0;               // junction index at the spline's last end
    double length = 0.0;
    double travelTime = 0.0;  // length / mean knot speed, 0 when that is below 0.001

    RouteEdge() = default;
    RouteEdge(int from, int to, double length, double travelTime)
        : from(from), to(to), length(length), travelTime(travelTime) {}
};

// Per-query state of one junction.
struct RouteNode {
    bool visited = false;
    double distance = 0.0;
    int previous = -1;
};

// How a shapefile import opens the files of a set: every file shapelib asks
// for (the geometry, its index, the table and the table's code page file, in
// each spelling it tries) must be a regular file of at most maxBytes and,
// with a root, lie inside that folder once links are followed.  With anyCase
// a file that is not there under the name shapelib asks for is the one file
// of its folder whose name differs from it in case alone.
struct ShapefileRules {
    QString root;
    qint64 maxBytes = std::numeric_limits<qint64>::max();
    bool anyCase = false;
};

// What kept a shapefile import from reading a set that is there: the file
// refused or found damaged, and why.
struct ShapefileTrouble {
    QString file;
    QString reason;
};

// Counts of and pointers into a route network; owns nothing.
struct RouteGraphData {
    int nodeCount = 0;
    int edgeCount = 0;
    RouteEdge* edges = nullptr;  // first element of the Shape's routeEdges
    RouteNode* nodes = nullptr;  // node table of a query
};

class Shape : public QList<Spline*> {
public:
    // ---- record ----------------------------------------------------------
    Flags flags;
    Transform m_transform;        // frame of all splines
    Point3d position;             // where the Shape sits when it is a junction
    QVector<Shape*> junctions;    // owned
    QVector<RouteEdge> routeEdges;
    RouteGraphData graph;
    double zView = 0.0;
    QString name;

    // ---- lifecycle ---------------------------------------------------------
    Shape();
    ~Shape();
    // Copy: a copy of every spline with more than one knot, the transform,
    // zView and name; flags, position and the route network start empty.
    // Defined with the record (Shape.cpp), as the deep assignment rests on it.
    Shape(const Shape& other);
    // Deep: the result equals a fresh copy of other.
    Shape& operator=(const Shape& other);

    // Deletes the splines, then the junctions and the route network.
    void clear();
    // Deletes the junctions (never their listed splines) and empties the
    // route edges and counts.  Splines of this Shape that pointed at a
    // deleted junction are pointed back at this Shape / at no junction.
    void clearJunctions();

    // Takes s when it has more than one knot and sets its owner link.
    void addSpline(Spline* s);
    Spline* splineAt(int i) const;
    int indexOf(const Spline* s) const;
    bool contains(const Spline* s) const { return indexOf(s) != -1; }
    Spline* findSpline(const QString& name) const;
    Transform& transform() { return m_transform; }
    const Transform& transform() const { return m_transform; }
    void assignTransform(const Transform& m) { m_transform = m; }
    void setPosition(const Point3d& p) { position = p; }

    // ---- further areas add their declarations below, one block each ----------------

    // ---- whole-shape operations (ShapeOps.cpp) ----
    // Appends a copy of s through addSpline; a refused copy is deleted.
    void addSplineCopy(const Spline* s);
    // Removes spline i and hands it to the caller, detached (no owner, no
    // junctions), its transform absorbing this Shape's so that it keeps its
    // world placement.  Null for i outside [0, count).
    std::unique_ptr<Spline> takeSpline(int i);
    bool deleteSpline(int i);
    bool removeSpline(Spline* s);
    // Moves every spline of other (with its own transform) into this Shape
    // through addSpline, then destroys other.  Nothing happens when other is
    // null or is this Shape; the caller then keeps it.
    void merge(std::unique_ptr<Shape>&& other);
    // Copies other into this Shape, keeping the world placement of its splines.
    void mergeCopy(const Shape& other);
    // Deletes later splines equal (Spline::isEqual, 0.001) to an earlier one;
    // returns the count left.
    int removeDuplicates();
    void sortByName();
    // New frame m; every spline keeps its world placement.  With bake the
    // splines end with the identity and their knots in the frame m.  Nothing
    // changes when m (with bake, also the present frame) cannot be inverted.
    void setTransform(bool bake, const Transform& m);
    int transformKnots(const Transform& m);
    int recentre(bool perSpline, bool fitPlane, bool upright);
    // Mean of the splines' centres, in this Shape's frame.  An empty Shape: (0, 0, 0).
    Point3d centre() const;
    // Widens [min, max] (not reset) by every knot point: in this Shape's
    // frame, or with world also through the Shape's transform.
    int bounds(Point3d& min, Point3d& max, bool world = false) const;
    double length();
    int insertKnotsEvery(double step, bool skipShort);
    int setFlags(int bits, bool on = true);
    int removeFlags(int bits);
    int clearFlags();

    // ---- XML storage (ShapeXml.cpp) ----
    // A Shape with an empty name, then readXml of the element.
    explicit Shape(const QDomNode& node);
    explicit Shape(const wq::xml::PlainNode& node);
    // Appends an element named tag; nothing with flag 4 or without splines.
    void writeXml(QDomDocument& doc, QDomNode& parent, QString tag = QStringLiteral("Shape")) const;
    void writeXml(wq::xml::StreamDoc& doc, wq::xml::StreamElement& parent, QString tag = QStringLiteral("Shape")) const;
    // Merges the element: name, flags, z_view, transform; splines appended.
    void readXml(const QDomNode& node);
    void readXml(const wq::xml::PlainNode& node);
    // Writes the shape file atomically; false when any step fails or a
    // number to be written is not finite, the old file then being left as
    // it was.
    bool save(const QString& fileName) const;
    // Reads the first "Shape" element of the file; false when the file does
    // not open, is no regular file within wq::kMaxInputFileBytes, does not
    // parse or holds none.
    bool load(const QString& fileName);

    // ---- drawing (SplineDraw.cpp) ----
    // Every spline's path mapped by its own transform (not the Shape's).
    QPainterPath toPainterPath() const;
    void draw(QPainter* painter, bool keepPainterTransform = false);

    // ---- KML (Kml.cpp) ----
    // One placemark per spline with knots and without flag 4; the knot points
    // are longitude, latitude and altitude.  Written atomically in windows-1251;
    // false, nothing written, when a point to be written is not finite.
    bool exportKml(const QString& fileName) const;
    // The bytes that exportKml writes; empty when a point to be written is
    // not finite.
    QByteArray toKml() const;
    // Adds an open spline of corner knots for every "coordinates" element:
    // one knot per tuple (two or three numbers joined by commas, the tuples
    // parted by white space); a tuple that cannot be read whole is skipped.
    bool importKml(const QString& fileName);
    void readKmlNode(const QDomNode& node);

    // ---- EPS import and shapefile import and export (EpsImport.cpp, ShapeFile.cpp) ----
    // Reads an XML shape file (suffix "xml") or imports any other file as a
    // shapefile; the name starts empty and failures leave the Shape empty.
    explicit Shape(const QString& fileName);
    // Adds one spline per path of an Adobe Illustrator EPS file.  False when
    // the file is not a regular file or does not open, holds no line
    // beginning with %%EndSetup, has a line beyond 255 characters or an
    // operator line without its (finite) numbers; the paths read before
    // a failure stay.
    bool importEps(const QString& fileName);
    // Closes, types and adds a finished EPS path (or deletes it); always true.
    bool finishEpsSpline(Spline* s);
    // Adds one spline per part of each entity (each ring of a polygon closed,
    // each point of a multipoint on its own); zField is the attribute
    // column of the heights, -1 to take the vertices' own.  False, nothing
    // added, when the geometry file does not open or holds no entity, the
    // table's record count differs, zField names no field of the table or
    // a file of the set is refused (not a regular file); records that
    // cannot be read are skipped, and so are records the table marks
    // deleted and vertices holding a NaN or an infinity.
    bool importShapefile(const QString& fileName, int zField);
    // The same under rules, whole or nothing: a set that is there but is
    // refused or cannot be read whole (index, table or any record) adds
    // nothing and gives false with the trouble named.  False with an empty
    // trouble: no geometry file, or one without entities.
    bool importShapefile(const QString& fileName, int zField, const ShapefileRules& rules,
                         ShapefileTrouble* trouble);
    // Writes <dir>/<base>_p.shp/.shx/.dbf (polygons) and <base>_l.shp/.shx/.dbf
    // (lines) under temporary names, synced, and puts them in place together
    // (wq::replaceTogether): all six or, on any failure, none.  A target
    // that is a link, not a regular file or write-protected fails the
    // export before anything is written; other files beside the targets
    // (a code page file among them) are left as they are.  A knot point
    // holding a NaN or an infinity (z only withZ) fails the export before
    // anything is written.
    bool exportShapefiles(const QString& path, bool withZ);
    // The same, with the written files, each (temporary, target), put in
    // place by place instead; its result is the export's, and temporaries it
    // leaves are removed.
    using PlaceFiles = std::function<bool(const QList<QPair<QString, QString>>&)>;
    bool exportShapefiles(const QString& path, bool withZ, const PlaceFiles& place);

    // ---- splitting (SplineSplit.cpp) ----
    // Splits every spline at each knot carrying any of bits; the tails are
    // added at the end.  Returns the spline count taken at the start.
    int splitAtFlaggedKnots(int bits);

    // ---- conversions (SplineConvert.cpp) ----
    // New Shapes, owned by the caller.
    Shape* segmented() const;
    Shape* toPolylineShape(bool world) const;

    // ---- route network (ShapeRoute.cpp) ----
    // The spline of each route edge (same index as routeEdges).
    QVector<Spline*> routeEdgeSplines;
    // Junctions list the splines ending at them without owning them, and do
    // not become their owners.
    int buildJunctions(double tolerance, bool flat);
    Shape* findOrAddJunction(Spline* s, Point3d p, bool flat, double tolerance);
    Point3d junctionPosition(int i) const;
    int junctionCount() const;
    void buildRouteGraph(bool flat, double tolerance);
    // The cheapest route as a new spline (the caller's), run from start to
    // target; null when there is none or start equals target.
    Spline* route(int start, int target, bool byTime);
    Spline* routeBetween(Point3d a, Point3d b, bool byTime, bool flat);
    Spline* closestSpline(Point3d p, double& t, bool flat);
    Spline* takeNearestEnd(Point3d p, bool flat);
    // This Shape is a chain that lists, without owning, splines of the Shape
    // whose junctions were built; its caller empties the list (QList::clear)
    // before destroying it.
    bool chainTo(Point3d p, Spline* target);

    // ---- outlines and splitting (ShapeOutline.cpp) ----
    void intersectSplines(float tolerance);
    Spline* splitAt(Spline* s, double t);
    bool extendEnd(Spline* s, double t);
    // A new Shape (the caller's), or null when no edge is left.
    Shape* buildOutline(double width, bool bothSides, bool joinSides, bool merge, bool flat, float tolerance);
};

// ---- route search (ShapeRoute.cpp) ----
// One route query: a copy of the Shape's graph with its own node table.
// Each node also keeps the edge it was last reached by, so that the route
// follows the edges the search chose.
class RouteGraph {
public:
    int target = -1;
    int start = -1;
    RouteGraphData data;
    int byTime = 0;

    RouteGraph() = default;
    explicit RouteGraph(const RouteGraphData& d) : data(d) { data.nodes = nullptr; }
    RouteGraph(const RouteGraph&) = delete;
    RouteGraph& operator=(const RouteGraph&) = delete;
    ~RouteGraph();

    // When set, expand walks every improvement, not only those that can
    // still lead to a least cost; both walks leave the same node table.
    bool unbounded = false;

    void init(int start, int target);
    void expand(int node, int target);
    // True when node to was improved through edge (and is to be expanded).
    bool relax(int edge, int from, int to);
    // Edge by which node was last reached; -1 for none.
    int viaEdge(int node) const;

private:
    // Per node, the dearest cost from which some walk onward still ends at a
    // least cost; false when the costs do not allow it (negative, not finite).
    bool computeBounds(int start, int target);

    bool m_fresh = false;     // node table as init left it
    std::vector<double> m_bound;
    QVector<int> m_via;
    std::vector<int> m_adjStart;  // per node, into m_adj; edges in edge order
    std::vector<int> m_adj;       // pairs (edge, other node)
    std::vector<double> m_weight; // per m_adj pair, its edge's weight
    bool m_weightTime = false;    // m_weight holds travel times (else lengths)
    bool m_weightsUsable = false; // all finite, none negative, sum below 1e300
};

// Spline order by name (QString less-than).
bool lessByName(const Spline* a, const Spline* b);
