#pragma once
// A runway of the airport: a strip of given length and width placed in the
// airport's local frame by its own frame, with its two ends, its markings,
// its longitudinal profile, an optional marking shape and its own lights.
//
// Everything inside a runway lives in the runway frame: origin at the first
// end ("TCH_0"), x along the centre line towards the second end, y across
// and positive to the left looking along x, z up.
#include <QList>
#include <QString>

#include "airport/Light.h"
#include "airport/Profile.h"
#include "airport/RunwayEnd.h"
#include "airport/RunwayProp.h"
#include "spline/Flags.h"
#include "spline/Spline.h"
#include "spline/Transform.h"

class Airport;
namespace wq {
namespace airport {
struct ReadLog;
}
}  // namespace wq
class QDomDocument;
class QDomNode;
class QPainter;
class Shape;

class Runway {
 public:
  // Bit 4: not written; 4 or 32: not drawn; 64: updateEnds keeps the ends'
  // geographic positions; 0x8000: the name label is drawn (and handed to
  // the profile shape).
  Flags flags;
  Transform m_frame;  // the runway frame in the airport's local frame
  QString name;
  RunwayEnd end0;  // "TCH_0", origin of the runway frame
  RunwayEnd end1;  // "TCH_1"
  double width = 40.0;
  double safeWidth = 20.0;  // full width of the safety area, centred on the axis
  double length = 3000.0;   // along x from the first end to the second
  Profile profile;
  Shape* strip = nullptr;   // the marking shape, owned, in runway coordinates
  RunwayProp runwayProp;
  QList<Light*> lights;     // owned, in runway coordinates
  LightGroupNode lightGroups;
  // The sizes of the runway element that the reader refused: the runway
  // holds 0 in their place, and while it still does, a save writes the
  // file's text back, so that a save does not lose the user's value.
  struct RefusedSize {
    QString attribute;  // "Width", "safe_width" or "Length"
    QString text;       // as the file gave it
    QString reason;     // names the runway and the value, for the open's log
  };
  QList<RefusedSize> refusedSizes;

  // The glyph folder that drawing builds the designations from: a folder of
  // the embedding application's Qt resources.
  static const QString kGlyphFolder;  // ":/images"
  // The largest length and width (and safe width) the reader takes: far
  // beyond any runway (the longest are under 6 km, the widest some hundred
  // metres).  Larger ones, negative ones and text that is no number are
  // refused and read as 0.
  static constexpr double kMaxLength = 50000.0;
  static constexpr double kMaxWidth = 1000.0;

  Runway();
  // dir: the folder that side files are named relative to, with its
  // trailing separator; log, when given, notes the side files that could
  // not be read.
  Runway(const QDomNode& node, const QString& dir, wq::airport::ReadLog* log = nullptr);
  // A deep copy that starts with flags 0.
  Runway(const Runway& other);
  Runway& operator=(const Runway&) = delete;
  ~Runway();

  // Length 3000, width 40, safe width 20, end names "01" and "02", name
  // "Runway", no marking shape (dropped, not deleted).
  void setDefaults();

  // The "Runway" element; nothing with flag 4.  In separate mode with a
  // prefix that is not null the marking shape and the lights go to the side
  // files dir + prefix + base + "_Strip.xml" / "_Lights.xml", where base is
  // fileBase or, when that is empty, the name.  False when a side file
  // could not be written (the element still names it).
  bool write(QDomDocument& doc, QDomNode& parent, bool separate, const QString& prefix, const QString& dir,
             const QString& fileBase = QString()) const;
  // Reads the element after the defaults; never fails: a size that is no
  // number from 0 to kMaxLength or kMaxWidth is refused with a warning,
  // reads as 0 and is kept in refusedSizes (the airport's open lists it).
  // Side files are read only from inside dir (see wq::airport::sideFilePath),
  // and only when they are regular files within the size limit.
  void read(const QDomNode& node, const QString& dir, wq::airport::ReadLog* log = nullptr);

  Transform& frame() { return m_frame; }
  const Transform& frame() const { return m_frame; }
  // Sets the frame and derives both ends' directions and local positions.
  void setFrame(const Transform& frame);
  // Re-derives the ends from the frame and, unless flag 64, their geographic
  // positions; nothing without a loaded airport.
  void updateEnds(const Airport* airport);
  // The frame that the ends' local positions give: x towards the second end,
  // horizontal; origin at the first end.
  Transform frameOfEnds() const;
  // Length and frame from the ends' local positions.
  void frameFromEnds();

  // Extends the caller's box by the runway (its profile, marking shape,
  // lights and ends), in the airport's local frame.
  void bounds(Point3d& min, Point3d& max) const;
  // The runway rectangle (or, with safeArea, that of the safety area) and
  // the axis; in the airport's frame with world, else the runway frame.
  Spline outline(bool safeArea, bool world) const;
  Spline axisLine(bool withSafeLengths, bool world) const;
  // p in the airport's frame, its z the ground height: true when p lies in
  // the safety area, p.z then the height the runway imposes.
  bool heightAt(Point3d& p) const;
  // Replaces the pickets by ones taken from the shape (one spline: a picket
  // per knot; several: a picket per spline, as its cross-section).
  void setProfileFromShape(const Shape& shape);

  // Replaces the marking shape by the marks, the safety outline and the
  // designations read from the folder, all flagged 64.
  void rebuildShapes(const QString& folder);
  // Draws the runway, building and keeping the marking shape when it has none.
  void draw(QPainter* painter);
  // The marking shape that drawing builds (both outlines, the marks and
  // the designations, named name + "_shape"): a new shape, the caller's.
  Shape* buildMarkingShape() const;

  void addLightToGroups(Light* light);
  // Removes the light without deleting it and places it in the airport's
  // frame; false when the runway does not hold it.
  bool takeLight(Light* light);
  bool deleteLight(Light* light);
  void clearLights();
  // Deletes the marking shape and every light.
  void clear();

 private:
  // Unit vector of the sloped axis (L, 0, dz); the x axis when the runway
  // has neither length nor slope to give it a direction.
  Point3d slopedAxis() const;
};
