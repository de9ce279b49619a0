#pragma once
// One end of a runway: its geographic position (the stored state), the
// safety area beyond it and the parameters of its painted designation.  Its
// local position and direction are derived from the runway frame.
#include <QString>

#include "geomath/GeoPoint.h"
#include "spline/Flags.h"
#include "spline/Point3d.h"
#include "spline/Transform.h"

class Airport;
class QDomDocument;
class QDomNode;
class Shape;

class RunwayEnd {
 public:
  Flags flags;
  QString name;           // the designation, one glyph per character
  GeoPoint geoPosition;   // its altitude is the end's height
  Point3d localPosition;  // in the airport's local frame
  Point3d direction;      // unit, horizontal, towards the other end
  double safeLength = 100.0;  // safety area beyond this end, metres
  double size = 1.0;          // scale of the designation glyphs
  double offset = 16.0;       // from this end to its designation, metres

  RunwayEnd();
  explicit RunwayEnd(const QDomNode& node);
  // A copy starts with flags 0; an assignment copies them too.
  RunwayEnd(const RunwayEnd& other);
  RunwayEnd& operator=(const RunwayEnd& other) = default;

  // Name "20R", safe length 100, size 1, offset 16; nothing else.
  void setDefaults();
  // An element named tag, appended to the parent.
  void write(QDomDocument& doc, QDomNode& parent, const QString& tag) const;
  // Missing attributes read as empty text or 0; a size below 0.001 reads 1.
  void read(const QDomNode& node);

  // The end's frame: Row0 the direction as stored, Row1 across it, Row2 up,
  // Row3 the local position.  With an airport the local position is first
  // refreshed from the geographic one.
  Transform frame(const Airport* airport = nullptr);
  Transform frame() const;

  // Adds the designation glyphs (read from folder + "/dig" + c + ".XML") to
  // target, in the runway coordinates of runwayFrame.  A glyph file that
  // cannot be read leaves its character out; a runway frame that cannot be
  // inverted places nothing.
  void buildDesignation(Shape& target, const Transform& runwayFrame, const QString& folder) const;
};
