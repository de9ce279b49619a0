#pragma once
// Shape: a named group of splines that it owns, with a frame, junctions and a
// route network.  A junction is itself a Shape that lists (without owning)
// the splines ending at its position.
//
// Data members are public; the frame is m_transform because transform() is
// its accessor.  Other areas of the library add their member declarations in
// the marked blocks below; their definitions live in their own source files.
#include <QList>
#include <QString>
#include <QVector>

#include "spline/Flags.h"
#include "spline/Point3d.h"
#include "spline/Transform.h"

class Spline;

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

    // ---- EPS import and shapefile import and export (EpsImport.cpp, ShapeFile.cpp) ----
    // Reads an XML shape file (suffix "xml") or imports any other file as a
    // shapefile; the name starts empty and failures leave the Shape empty.
    explicit Shape(const QString& fileName);
    // Adds one spline per path of an Adobe Illustrator EPS file.
    bool importEps(const QString& fileName);
    // Closes, types and adds a finished EPS path (or deletes it); always true.
    bool finishEpsSpline(Spline* s);
    // Adds one spline per entity; zField is the attribute column of the
    // heights, -1 to take the vertices' own.
    bool importShapefile(const QString& fileName, int zField);
    // Writes <dir>/<base>_p.shp/.dbf (polygons) and <base>_l.shp/.dbf (lines).
    bool exportShapefiles(const QString& path, bool withZ);
};
