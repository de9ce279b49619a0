#pragma once
// The longitudinal profile of a runway: pickets (height marks at distances
// along the axis), each optionally with a cross-section spline.  Runway
// coordinates: x along the axis from the first end, y to the left of it, z
// the height.  A cross-section lies in its own plane: x across the runway,
// positive to the right of the axis, y 0, z the height.
#include <QList>
#include <QString>

#include "spline/Flags.h"
#include "spline/Point3d.h"

class Knot;
class QDomDocument;
class QDomNode;
class Shape;
class Spline;

class Picket {
 public:
  Flags flags;                // bit 4: not written
  Spline* section = nullptr;  // owned; knots sorted by x after reading
  Point3d position;  // x the distance "d", z the height "h"; y only from shapes, not stored
  QString name;

  explicit Picket(const Point3d& point);
  // A copy of the spline as the section; the position is its frame's origin,
  // and the frame is moved down to z 0 with the knots kept where they are,
  // so that their z is the height.
  explicit Picket(const Spline& spline);
  explicit Picket(const QDomNode& node);
  Picket(const Picket& other);  // flags 0
  Picket& operator=(const Picket&) = delete;
  ~Picket();

  void read(const QDomNode& node);
  void write(QDomDocument& doc, QDomNode& parent) const;

  // Appends the knot (d, 0, h), creating the section when there is none.
  void addPoint(double d, double h);
  // Knot i's x and z; false (nothing written) without such a knot.
  bool point(int i, double& d, double& h) const;
  Knot* knot(int i) const;
  void clearSection();

  // Extends the box by the position and the section turned across the axis.
  void bounds(Point3d& min, Point3d& max) const;
  // height: in, the ground height; out, the surface height at the given
  // distance across the axis (positive to the right), blending into the
  // ground between hw and hs.
  void heightAt(double& height, double across, double hw, double hs) const;
};

// Height inside the edge is h0; between edge and far it blends linearly into
// the incoming height; beyond far the incoming height stays.
void rampHeight(double h0, double& height, double dist, double edge, double far);
bool picketLessThan(const Picket* a, const Picket* b);

class Profile {
 public:
  Flags flags;              // bit 4: not written
  Shape* shape = nullptr;   // owned; built by buildShape
  double step = -1.0;       // spacing of a generated profile; not stored
  QList<Picket*> pickets;   // owned; ascending distance after reading

  Profile();
  explicit Profile(const QDomNode& node);
  // A generated profile: pickets every step along the slope from z0 to z1.
  Profile(double step, double width, double length, double z0, double z1);
  Profile(const Profile& other);
  // Copies everything but the flags.
  Profile& operator=(const Profile& other);
  ~Profile();

  void assign(const Profile& other);
  void clear();
  // A null node leaves the profile as it is; otherwise the pickets are
  // replaced by the element's and sorted by distance.
  void read(const QDomNode& node);
  void write(QDomDocument& doc, QDomNode& parent) const;
  void addPicket(const Picket& picket);

  // The profile shape "Profile|<n>pickets": one section per picket stood
  // across the runway, then the height line; none when nothing is drawn.
  void buildShape(double width);
  Spline* heightLine() const;
  Spline* contour(double width) const;
  int bounds(Point3d& min, Point3d& max) const;
  // q in runway coordinates, its z the ground height; false outside the
  // span of the pickets.
  bool heightAt(Point3d& q, double hw, double hs) const;
};
