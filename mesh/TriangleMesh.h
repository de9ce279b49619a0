#pragma once
// The driver between the mesh and the Triangle library: hands a point set
// with heights (and optionally constraining segments) to Triangle, merging
// coincident points first, and turns the result back into points, edges and
// triangle polygons.  It can write its input to a dump file and replay one.
//
// Dump layout (n points, k attributes per point, m triangles, s segments):
// n, the n x, y pairs, k, the n * k attributes, m, the 3m triangle corners,
// s, the 2s segment ends.  Counts are big-endian int32, the arrays
// little-endian float64 (points, attributes) and int32 (indices).
#include <QList>
#include <QString>

#include "mesh/BstPredicates.h"
#include "mesh/MeshBuilder.h"
#include "spline/Polyline.h"
#include "spline/SystemMemory.h"

namespace tri {
struct triangulateio;
}

class TriangleMesh {
 public:
  Polyline points;                 // x, y in the plane, z the height (Triangle's point attribute)
  QList<MeshPolygon*> triangles;   // owned: closed three-index polygons
  QList<MeshPolygon*> edges;       // owned: open two-index polygons, when asked for

  TriangleMesh() = default;
  ~TriangleMesh();
  TriangleMesh(const TriangleMesh&) = delete;
  TriangleMesh& operator=(const TriangleMesh&) = delete;

  // True when Triangle produced at least one triangle and one point; the
  // points, triangles and edges are then replaced.  With a segment list
  // (even an empty one) the whole vertex set is triangulated with the
  // segments kept ("pczQ"); without one a quality mesh with an edge list
  // is made ("zq27eQ").
  //
  // Points within the tolerance of one another in x and y (and copies at
  // one x, y) merge first; the points keep the caller's order otherwise:
  // point i stays point i where nothing merged, and the points added
  // (where segments cross, and the quality mesh's) follow the input ones.
  // A merged group becomes one point, at the place of its first (lowest)
  // index, with the x, y and height of its first point in x-then-y order;
  // every later point moves down by the number of points merged away
  // before it, and segment ends follow.  A
  // segment is split at every point lying exactly inside it; segments of
  // zero length are dropped and one given twice (in either direction, or
  // overlapping another along one line) is handed over once.
  //
  // Triangle is handed the points in the caller's coordinates, scaled by
  // the power of two bst::ExactRange finds when the set lies far from 1
  // (exact both ways).  With segments it adds no point: their crossings
  // are split beforehand.  The quality mesh's points Triangle adds in
  // plain floating point in those coordinates: its mesh is that of
  // Triangle's program (triangle -zq27eQ) on the same coordinates, and at
  // map coordinates it is not that of the set moved to the origin.  An x
  // or y that is not finite, coordinates spanning more than 2^400, fewer
  // than three points or all of them on one line after the merge (decided
  // exactly), or, for the quality mesh, points so near one line that its
  // refinement would never end: false, Triangle is not called, nothing
  // changes.  An input Triangle gives up on (an internal error, or its
  // memory running out, here or in the helper program) is a failed run:
  // false, nothing changes.  message() tells why.  Triangle's run in this
  // process (with segments) leaves the caller's floating-point environment
  // as it found it, whichever way it ends.  Memory running out in this
  // process, while Triangle's input is built or its result taken over,
  // throws std::bad_alloc with the points, triangles and edges as they
  // were: the new ones are made beside the old and put in place whole.
  bool triangulate(const Polyline& input, const QList<MeshPolygon*>* segments, double tolerance);
  // Triangle's result for a dumped input, run with the switches of the
  // triangulation that wrote it ("pczVV" when it holds segments, else
  // "zq27eQ"), placed, merged and with its segments cleaned as that run
  // was; false for a dump that cannot be read, holds points spanning too
  // far or no three points that are not collinear, that Triangle gives up
  // on, or whose replay gives no triangle.
  bool replayDump(const QString& path);
  // Why the last call failed or was refused; empty after a success.
  const QString& message() const { return m_message; }
  void addPoint(const Point3d& p) { points.append(p); }

  // Every triangulation first writes its input here; empty: no dump.
  void setDumpPath(const QString& path) { m_dumpPath = path; }
  // The switches of the last call to Triangle (empty when it was not called).
  const QString& lastSwitches() const { return m_switches; }

  // The limits of a quality mesh, whose Triangle runs apart in a helper
  // program: Triangle's memory there, in MB; the helper's processor time,
  // in s; and how long it may go without any processor time at all
  // (stopped, or waiting on something), in s.  A run stopped by one is
  // refused with a message naming it.  0 in place of each: see limits().
  // The helper also takes over the limits the system sets on this process
  // (ulimit -v, -d): where one of those stopped it, the message names that
  // one.
  struct Limits {
    quint64 megabytes = 0;
    quint64 seconds = 0;
    quint64 idleSeconds = 0;
  };
  void setLimits(const Limits& limits) { m_limits = limits; }
  // The limits the next quality mesh runs within: those set, and for each
  // left at 0: half the memory the system reports available, and at least
  // a quarter of the machine's; 300 s of processor time and a quarter of a
  // second more for each MB of that memory; 120 s.  The machine's load
  // decides nothing: a run that goes on using the processor is stopped by
  // its processor time alone, however long it takes by the clock.
  Limits limits() const;
  // The limits for those set on a machine reporting the memory given
  // (limits() gives them for what the system reports at the call).
  static Limits limitsFor(const Limits& set, const wq::SystemMemory& machine);
  // Where the library finds its helper program: fixed when it was built.
  static QString helperPath();

 private:
  QString m_dumpPath;
  QString m_switches;
  QString m_message;
  Limits m_limits;
  // Whether the record's points (finite, merged) can be handed to Triangle
  // (for a quality mesh when asked), and the power of two that brings them
  // into the exact range; false, with the message, when they span too far
  // or hold no triangle, or their segments cannot be split into pieces that
  // do not cross.  Splits the segments, adding their crossings.
  bool prepare(tri::triangulateio& in, bool quality, int& power);
  // Runs Triangle on the points times 2^power (a quality mesh apart, in a
  // child process) and takes its output, brought back; false, with the
  // message, when Triangle gives up, crashes or is stopped, or its output
  // holds a flat or inverted triangle or a doubled point (nothing changes),
  // or when it gives no triangle.
  bool run(const char* switches, tri::triangulateio& in, int power, bool quality);
  // Replaces the points, edges and triangles by Triangle's output, giving
  // back each of its arrays once taken.
  void takeOutput(tri::triangulateio& out, const tri::triangulateio& in);
  void clearPolygons();
};

// Writes the input record as a dump, atomically (the old file stays when
// the write fails); false when it cannot be written.
bool writeTriangleDump(const QString& path, const tri::triangulateio& in);
// Reads a dump into a zeroed record whose arrays it allocates with malloc
// (release them with releaseTriangleInput); false, with the record zeroed,
// for a file that cannot be opened, is shorter or longer than its counts
// say, or holds a negative count or a coordinate or attribute that is not
// finite.
bool readTriangleDump(const QString& path, tri::triangulateio& io);
bool readTriangleDump(const QByteArray& bytes, tri::triangulateio& io);
// Why the program at the path may not run as the driver's helper (empty
// when it may): it must be a regular file (not a link), executable, owned
// by root or this process's user and writable by no one else (nor by a
// group other than root's or this process's), in a folder of the same
// kind, so that no one else can put another program in its place.
QString triangleHelperFault(const QString& path);
// Frees the four input arrays (malloc'ed) and zeroes their pointers and counts.
void releaseTriangleInput(tri::triangulateio& io);
// Merges the input points that lie within the tolerance of the last kept
// point in x and y (sorted x, then y), and points at one x, y whatever the
// tolerance; the kept points stay in the caller's order (a merged group at
// the place of its first point), and segment ends follow their points.
void weldTriangleInput(tri::triangulateio& in, double tolerance);
