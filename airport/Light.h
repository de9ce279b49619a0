#pragma once
// Point lights of an airport or a runway, the light types they share and the
// tree that groups lights by switching group and then by type.
#include <QColor>
#include <QList>
#include <QMap>
#include <QString>

#include "spline/Flags.h"
#include "spline/Point3d.h"
#include "spline/Transform.h"

class QDomDocument;
class QDomNode;
class QPainter;
class QTextStream;
#include "spline/XmlFwd.h"

// The three numbers of a colour line as the light-type file gave them.
struct ColourNumbers {
  bool given = false;
  double rgb[3] = {0.0, 0.0, 0.0};
};

// One record of the light-type file, shared by every light of that type.
// Only the front colour means anything to the toolkit (lights are drawn in
// it); the other properties are kept, copied, read and written for the
// consumers of the scenery.
class LightType {
 public:
  QString name;
  QColor front;
  QColor back;   // transparent: none
  QColor round;  // transparent: none
  double angle = 0.0;
  bool runway = false;
  double ill_dist = 0.0;
  double ill_base = 0.0;
  bool spot = false;
  bool flare = false;
  double flare_size = 0.0;
  bool taxiway = false;
  int group = -1;  // -1: no group
  bool rotation = false;
  bool nightonly = true;
  bool blink = false;
  double blinkPeriod = 0.0;
  // The numbers each colour line gave (none for a colour set otherwise):
  // while the colour is still what they read as, they are written back as
  // they stood, so that numbers finer than the colour's 16 bits and
  // components outside 0 to 1 (an invalid colour) survive a save.
  ColourNumbers frontNumbers, backNumbers, roundNumbers;

  explicit LightType(const QString& name = QString());
  LightType(const LightType& other) = default;
  LightType& operator=(const LightType& other) = default;  // the name included

  // Every field but the name back to its default.
  void reset();
  // One block of the light-type file.  Every number reads back as it
  // stands (the fewest digits that do), a colour's components as the
  // colour; a value away from its default is written even where the
  // flag it goes with is off (a flare size without a flare, a blink
  // period without blinking, a negative distance or group).
  void write(QTextStream& stream) const;

  // The key words of the file's key lines, in the order a line is tested
  // for them: a line belongs to the first one it contains anywhere
  // ("flare_size" before "flare").
  enum Key { Front, Back, Round, Angle, IllDist, IllBase, FlareSize, Runway, Taxiway, Spot, Flare, Rotation,
             NightOnly, Blink, Group, KeyCount };
  static const char* keyWord(Key key);
  // The key line of the type's value of the key, without its line end, as
  // the writer writes it; a flag that the writer leaves out when it is
  // off reads "no" ("runway = no"), and the group -1 is written as such.
  QString keyLine(Key key) const;

  // The colour of a colour line's numbers: the transparent colour for -1
  // -1 -1, an invalid colour when a component lies outside 0 to 1.
  static QColor colourOf(const double rgb[3]);
};

// Flag bits: 4 not saved and not drawn; 8 drawn highlighted; 16 cleared by
// every read; 32 not drawn; 64 drawn dark grey; 0x8000 name label drawn.
class Light {
 public:
  Flags flags;
  Point3d position;  // in the frame of its owner (the airport or a runway)
  Point3d heading;   // the direction the light faces
  QString name;
  QString type;          // name of its LightType
  QString on_off_group;  // switching group
  LightType* lightType = nullptr;  // shared, not owned; none until bound
  // Radius in metres; a negative size is that many device units.
  double size = 0.0;

  explicit Light(const QDomNode& node);
  explicit Light(const wq::xml::PlainNode& node);
  // Stands at the corner of the three points whose edges are nearest to a
  // right angle, facing the farther of the other two.
  Light(const Point3d& p1, const Point3d& p2, const Point3d& p3, const QString& typeName,
        const QString& onOffGroup, double size);
  // Shares the light type; carries the flags.
  Light(const Light& other) = default;
  Light& operator=(const Light& other) = default;

  // The "Light" element; nothing with flag 4.
  void write(QDomDocument& doc, QDomNode& parent) const;
  void write(wq::xml::StreamDoc& doc, wq::xml::StreamElement& parent) const;
  // Missing parts read as empty text, 0 and (0, 0, 0); flag bits read are
  // set on the present flags, then bit 16 is cleared; the type is unbound.
  void read(const QDomNode& node);
  void read(const wq::xml::PlainNode& node);

  // Row0 the unit heading, Row1 across it, Row2 up, Row3 the position.
  Transform transform() const;
  // Position from the translation, heading from Row0 as it stands.
  void setTransform(const Transform& frame);
  // Front colour of its type; black without one.
  QColor typeColor() const;
  void draw(QPainter* painter, bool keepPainterTransform = false) const;
};

// A node of the light-group tree.  The tree of an airport or a runway has
// two levels below its root: switching groups, then type names with the type
// bound.  Nodes own their children, never the lights or the types.
class LightGroupNode {
 public:
  QMap<QString, LightGroupNode*> children;
  LightType* lightType = nullptr;
  QList<Light*> lights;

  LightGroupNode() = default;
  LightGroupNode(const LightGroupNode&) = delete;
  LightGroupNode& operator=(const LightGroupNode&) = delete;
  ~LightGroupNode();

  // Deletes every child node.
  void clearChildren();
  // Binds the type to this node and to every light in its list.
  void setType(LightType* type);
  // On every node of the subtree: the child keyed by the type's name, when
  // there is one, gets setType(type).
  void bindType(LightType* type);
  // Resets every light type bound in the subtree (the shared records).
  void resetTypes();
  // Every bound light type of the subtree under its name (later ones win).
  void collectTypes(QMap<QString, LightType*>& types) const;
  // Removes the light's first occurrence from every list of the subtree.
  void removeLight(const Light* light);
  // Front colour of the node's type; an invalid colour without one.
  QColor typeColor() const;

  // Files a light under its switching group and, below that, its type name,
  // creating the nodes that are missing (a new type node takes the light's
  // present type); the light is appended to both nodes' lists.
  void addToGroups(Light* light);
};
