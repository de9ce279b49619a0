#pragma once
// The airport document: one aerodrome, its reference point and the items it
// owns.  Every item keeps its geometry in the airport's local metric frame:
// origin at the reference point, x east and y north in metres (the geodesic
// distance d and forward azimuth az from the reference point give
// x = d sin az, y = d cos az), z the point's own altitude in metres.
//
// Data members are public (the file reader and writer, the export and the
// items fill and read them directly).  Each area of the document keeps its
// members and operations in its own block below; their definitions live in
// their own source files.
#include <QDomDocument>
#include <QList>
#include <QMap>
#include <QString>

#include <functional>

#include "airport/AirportPath.h"
#include "airport/Light.h"
#include "geomath/GeoPoint.h"
#include "spline/Flags.h"
#include "spline/Point3d.h"
#include "spline/Transform.h"

namespace wq {
class CheckedFolder;
}

class Airfield;
class BPW;
class Label;
class Parking;
class PortPoint;
class QPainter;
class Runway;
class Shape;
class Spline;
class Track;

class Airport {
 public:
  // ---- document (Airport.cpp) -----------------------------------------------
  // Bit 32: the airport is not drawn.
  Flags flags;
  // The identification texts: attributes "Name", "AIP", "Country" and
  // "Category" (one of six letters, see categoryNumber).
  QString name = QStringLiteral("newAirport");
  QString aip;
  QString country;
  QString category;
  // The airport file last loaded or saved.
  QString filePath;
  // The owned items, each list in its file section's order.  Airfields and
  // image overlays stay geographic; everything else is in the local frame.
  QList<Runway*> runways;
  QList<Airfield*> airfields;
  QList<Parking*> parkings;
  QList<Track*> tracks;
  QList<PortPoint*> portPoints;
  QList<Label*> labels;
  Shape* airplaneRoute = nullptr;  // owned, or none
  Shape* carRoute = nullptr;       // owned, or none
  QList<Shape*> objects;           // owned
  QList<BPW*> images;              // owned
  // Painter opacity of the whole airport, 0 to 1.
  double opacity = 1.0;

  // ---- georeference (AirportFrame.cpp) ------------------------------------
  // Set by setReferencePoint (and by the file reader with the point).
  bool loaded = false;
  // Origin of the local frame; the "Longitude", "Latitude" and "Altitude"
  // attributes of the "Airport" element.
  GeoPoint refPoint;
  // The aerodrome point of the "KTA" element, kept geographic, and its place
  // in the local frame.
  GeoPoint kta;
  Point3d ktaLocal;

  // ---- lights (AirportLights.cpp) -------------------------------------------
  QList<Light*> lights;  // owned, in the local frame
  // Groups the lights by switching group, then type; not stored.
  LightGroupNode lightGroups;
  // One owned record per light-type name, ordered by name.
  QMap<QString, LightType*> lightTypes;
  // The light-type file as the last read found it (null when none was; an
  // empty file is empty and not null), also when the read could not take
  // it: the writer keeps its bytes where the types still say the same.
  QByteArray lightTypeFileRead;

  // ---- lifecycle (Airport.cpp) ----------------------------------------------
  Airport();
  // An airport opened from the file; the name stays empty unless the file
  // gives one.  A failure is not reported: the airport is as far as the
  // opening got.
  explicit Airport(const QString& path);
  // A deep copy of every item, the labels and the light-type records
  // included; the copy's lights (its runways' too) point to its own types.
  // The flags start at 0 and the opacity at 1.
  Airport(const Airport& other);
  Airport& operator=(const Airport&) = delete;
  ~Airport();

  // Empties the texts and every list, the routes, the light types and the
  // tree; the KTA point becomes (0, 0, 0), valid and locked.  The reference
  // point, the KTA's local position, the flags and the opacity stay.
  void clear();
  void clearRunways();
  void clearAirfields();
  void clearParkings();
  void clearTracks();
  void clearPortPoints();
  void clearLabels();
  void clearObjects();
  void clearBPWs();
  // Empties the airport's and the runways' light-group trees, deletes the
  // light types (every runway light is then left without one until the
  // types are read again) and the airport's lights.
  void clearLights();

  // Remove and delete the item; false, nothing changed, when not held.
  bool removeRunway(Runway* runway);
  bool removeParking(Parking* parking);
  bool removeTrack(Track* track);
  // A route, a runway's marking shape, a stand's region or an object shape;
  // true with no shape given.
  bool removeShape(Shape* shape);
  // The first route, marking shape, region, track or object holding it.
  bool removeSpline(Spline* spline);
  // Takes the light out of the airport or of the runway holding it (then
  // placed in the airport's frame) without deleting it.
  bool takeLight(Light* light);
  bool deleteLight(Light* light);
  // The first stand of that exact name, or none.
  Parking* findParking(const QString& name) const;
  // A new shape, the caller's: a copy of the given one or an empty one.
  static Shape* createShape(const Shape* shape);

  // Extends the caller's box (not reset) by the routes, the runways, the
  // stands' and the airport lights' positions.
  void boundingBox(Point3d& min, Point3d& max) const;
  // 1 to 6 for the categories "А" to "Е" (windows-1251 0xC0 to 0xC5), else 0.
  int categoryNumber() const;
  // 1 to 100; anything else changes nothing and gives false.
  bool setOpacityPercent(int percent);
  int opacityPercent() const;

  // ---- airport file (AirportFile.cpp) -----------------------------------------
  // The side files (and the light-type file) that the last load or open
  // found but could not read: missing files the main file names, refused
  // names, links out of the folder, files that are no regular files, too
  // large, unreadable or not well-formed, and light-type files that do not
  // read whole.  Their sections read as the main file gives them.  A save
  // into the same folder writes none of them over and keeps naming them
  // (keptReferences): a file written anew (an object's, a runway's) takes
  // a fresh side-file name, and a light-type file listed here stays as it
  // stands (see lightTypeFileOfSave).  Listed under the main file's own path: each runway size the
  // reader refused (Runway::refusedSizes, written back as the file gave it).
  QList<wq::airport::UnreadableFile> unreadableFiles;
  // Why the last save, load, open or export failed, naming the file; empty
  // when it succeeded (or failed only for want of an "Airport" element),
  // except after a save that kept the old side files because a file of the
  // folder that may name them could not be read through (that file, why),
  // or that kept or copied a light-type file the open could not take as it
  // stands (that file, why; first, when both).
  QString fileError;

  // The main file's references to the side files listed in
  // unreadableFiles: each element as the file on disk gives it (a section,
  // a route, an object's "Shape", a runway's "Strip" or "Lights"), so that
  // a save keeps naming the damaged file and repairing it brings its items
  // back (an element that also holds items of its own, as a hand-made
  // file may, is kept with them).  A save refuses, naming the file, to go
  // into another folder or to write items in the place of such a
  // reference other than those the element held; a runway's strip (which
  // drawing builds) yields to its kept "Strip".  Set by load and open.
  struct KeptReference {
    QString file;                    // the unreadable file, for messages
    QString section;                 // the root's child: "Parkings", ..., "Objects", "Runways"
    const Runway* runway = nullptr;  // the runway of a "Strip" or "Lights"
    QDomDocument element;            // holds the element as its document element
    QString held;                    // the document's own items in its place when opened, as text
  };
  QList<KeptReference> keptReferences;
  // The real path of the folder the kept references are relative to.
  QString keptFolder;
  // Lets the next saves leave the unreadable side files out of the airport:
  // their references are no longer written.  The files themselves stay
  // listed, and no save writes over them.
  void leaveOutUnreadableFiles();

  // Writes the main file and, in the separate-files mode, the sections'
  // side files into "AirData" beside it, then the light-type file "lights".
  // Overlays name their pictures so that the file names the same pictures
  // from its folder (BPW::fileNameIn): as they stand when saved in place.
  // All or nothing: every file is written under a temporary name first,
  // synced, and put in place only when all are written.  Side files take
  // names that nothing in "AirData" has yet (a section's own name, else
  // with "_2", "_3", ...), so that a save stopped at any point leaves the
  // old airport or the new one (see wq::airport::SaveFolder); the side
  // files the replaced main file named go once the new one is in place,
  // unless another file of the folder names them or may, and so
  // does what earlier stopped saves left, as their journals prove it.  A
  // save holds a lock on the folder to its end: a second save waits for
  // it.  False, with fileError naming the file and why (the system's
  // reason included), the folder and filePath as they were, when any of
  // them could not be written, is write-protected, or its place lies
  // outside the main file's folder (through a link); after a failure
  // that the old main file cannot be put back from (a file system
  // without hard links), the folder holds the new airport, whole; when
  // the main file would be named
  // like a file the save writes beside it ("lights", "AirData"); and when
  // a kept reference cannot be kept (see keptReferences), or a light type
  // cannot be written (see lightTypeFileOfSave).
  bool save(const QString& path, bool separateFiles);
  // Reads the file into a new document and takes its content only when the
  // file holds an "Airport" element with a reference point whose longitude
  // and latitude are numbers within +-180 and +-90; otherwise false and
  // this document is left as it was.  Only regular files are read, none
  // beyond wq::kMaxInputFileBytes.
  bool load(const QString& path);
  // The two roads of the files, which give the same bytes and documents:
  // the streaming road for the plain documents the toolkit writes (the DOM
  // road for what it does not take on), and the DOM road alone, the
  // reference the other is held to.
  enum class FileRoad { Any, Dom };
  bool save(const QString& path, bool separateFiles, FileRoad road);
  bool load(const QString& path, FileRoad road);
  // load, then the local positions, runway frames, the airplane route
  // flattened to the ground and the light types read from "lights" (or
  // from the one a save stopped right after putting this main file in
  // place had yet to put beside it).
  bool open(const QString& path);
  // Asks for the file (title "Open Airport file", filter "Airport file
  // (*.xml)"), then clear and open.  False when no file was chosen.
  bool openWithDialog(const QString& startFolder);
  // The chooser openWithDialog asks: (title, start folder, filter) -> the
  // chosen path, empty when cancelled.  The default shows the file dialog;
  // tests set their own.
  using FileChooser = std::function<QString(const QString&, const QString&, const QString&)>;
  static void setFileChooser(FileChooser chooser);

  // ---- light-type file (LightTypeFile.cpp) ------------------------------------
  // Writes the light types; nothing when there is none.  After a read of a
  // file, its bytes stay where they still read as the types: an unchanged
  // map writes the file byte for byte (in its form: byte-order mark, line
  // ends, notes in any code page); in the last block of a changed type's
  // name, the line each changed key's value came from is written anew
  // (its indent kept) and a key without one gains a line before the
  // block's end; the blocks of a type no longer in the map go, and a type
  // the file does not hold follows at the end unless it is the default
  // record of a name the lights give (which a read makes anyway).  Without
  // such a file every type is written, in name order.  A type whose name
  // cannot stand as a block's head (empty, "no_name", white space, a
  // brace, a leading byte-order mark, not text) is left out when it is a
  // default record.  A file the read could not take is written as it
  // stands while every type is a default record.  False, with the reason
  // in why, when the file could not be written, when it is a link that
  // leads out of its folder, or when a type could not be read back as it
  // stands (such a name with other values, a number that is not finite,
  // a changed type and a file the read could not take).
  bool writeLightTypes(const QString& path, QString* why = nullptr) const;
  // The text writeLightTypes writes (empty with nothing to write and no
  // file read); false, with the reason in why, when a type could not be
  // read back as it stands.
  bool lightTypeFileText(QByteArray& bytes, QString* why = nullptr) const;
  // What a save into the folder writes as its light-type file: bytes, when
  // write.  A light-type file the open could not read or take (listed in
  // unreadableFiles) stays as it stands where it lies and is copied as it
  // stands into another folder, note naming it; false, with why naming the
  // file and the reason, when a type says more than the defaults the open
  // fell back on, or when there is nothing read to copy and the unreadable
  // files are not left out; else false as lightTypeFileText, why naming
  // the file.
  bool lightTypeFileOfSave(const QString& folder, QByteArray& bytes, bool& write, QString& why,
                           QString& note) const;
  // Replaces (merge false) or updates the light-type map from the file and
  // binds every light of the airport and its runways, and every node of
  // their trees, to the type it names.  Lines end in LF, CR LF or CR; a
  // byte-order mark of UTF-8, UTF-16 or UTF-32 names the file's text form;
  // without one the 8-bit text, unless the file holds zero bytes and only
  // UTF-16 or UTF-32 reads it as text.  A byte-order mark within the file
  // begins a line (a file joined on there) and is no text.  Text outside
  // blocks and lines in a block without a key word are passed over
  // whatever their bytes (and kept by the writer); a head's name in bytes
  // that are no character of the 8-bit text is kept by its bytes (see
  // wq::fromAsciiKeepingBytes).  A head is the name's first word before
  // "{" (after a "}" before it), or a brace alone below a line that holds
  // the name alone.  A missing file reads as one without blocks; so does
  // one that is no regular file within the size limit, a link that leads
  // out of its folder, or one that the writer could not stand for (a head
  // that names no type, or names it with control characters or units of
  // no character), which is also added to unreadableFiles and gives none
  // of its blocks.  A file read is kept in lightTypeFileRead, taken or
  // not; a replacing read of none clears it.
  void readLightTypes(const QString& path, bool merge);

  // ---- moving the reference point (AirportMove.cpp) ----------------------------
  // Re-expresses every local item in the frame of the new point so that
  // nothing moves on the ground, then stores the point.
  void moveReferencePoint(const GeoPoint& point);

  // ---- export (AirportExport.cpp) ------------------------------------------------
  // The whole airport as one shape of polylines in the local frame, each
  // spline flagged with its KML style bit (runway 0x10000000, airplane
  // route 0x20000000, object 0x40000000, parking 0x80000000).  The bits
  // also stay on the airport's own route, objects and stand regions.
  Shape toShape();
  // The exports write a file only where nothing is, or where the file is
  // one they wrote (wq::airport::WrittenFiles: recorded with its size and
  // hash beside it); every file of an export takes its place together with
  // the others, or none does.
  // The KML file of toShape and the runway-end circles and, with image
  // overlays, the images file beside it (base name + "_images.kml") and
  // the pictures' JPEG copies.
  bool exportKml(const QString& path);
  // The shapefiles <dir>/<base>_p and _l, with heights.
  bool exportShapefiles(const QString& path);
  // The same into a folder the caller opened and checked, name being the
  // file's name there: every file goes through the folder's descriptor,
  // wherever its path leads meanwhile; the images file names the JPEG
  // copies by the path the folder was reached by.
  bool exportKml(const wq::CheckedFolder& folder, const QString& name);
  bool exportShapefiles(const wq::CheckedFolder& folder, const QString& name);

  // ---- drawing (AirportDraw.cpp) ---------------------------------------------------
  // Draws every layer in the painter's present frame, taken as the local
  // frame; nothing with flag 32.
  void draw(QPainter* painter);

  // ---- local frame and georeference (AirportFrame.cpp) ----------------------
  // None of these fails; the validity flags of the points passed in are not
  // consulted.  A reference point never set is (0, 0).
  GeoPoint& referencePoint() { return refPoint; }
  const GeoPoint& referencePoint() const { return refPoint; }
  // Stores the point and sets the loaded flag.  Local item geometry stays as
  // it is, so the items move on the ground.
  void setReferencePoint(const GeoPoint& point);
  bool isLoaded() const { return loaded; }

  // Geographic (degrees, metres) <-> local frame.  The local point of the
  // reference point is (0, 0, its altitude); a local point within 1e-8 m of
  // the origin maps to the reference point's longitude and latitude exactly.
  Point3d geoToLocal(const GeoPoint& point) const;
  GeoPoint localToGeo(const Point3d& point) const;

  // Earth-centred Cartesian coordinates in metres on the model's ellipsoid.
  // They read no member: every airport gives the same result.
  static Point3d geoToCartesian(const GeoPoint& point);
  static GeoPoint cartesianToGeo(const Point3d& point);
  Point3d localToCartesian(const Point3d& point) const;
  Point3d cartesianToLocal(const Point3d& point) const;

  // The gnomonic map plane on the ellipsoid "WGS84" (x east, y north in
  // metres, the altitude carried as z), centred on the reference point both
  // ways so that the two invert each other.
  Point3d geoToProjected(const GeoPoint& point) const;
  GeoPoint projectedToGeo(const Point3d& point) const;
  Point3d projectedToLocal(const Point3d& point) const;
  Point3d localToProjected(const Point3d& point) const;

  // Datum modes: 0 WGS-84, 1 PZ-90, 2 PZ-90.02, 3 SK-42 (through PZ-90.02);
  // any other mode returns a copy.  They read no member.
  static GeoPoint wgs84ToDatum(const GeoPoint& point, int mode);
  static GeoPoint datumToWgs84(const GeoPoint& point, int mode);

  // Knots converted in place as they stand (the spline's and the shape's own
  // transforms are neither applied nor changed).  A corner knot gets both
  // handles on its converted point; other knots keep converted handles.
  // Geographic knots hold (longitude, latitude, altitude).
  void splineGeoToLocal(Spline& spline) const;
  void splineLocalToGeo(Spline& spline) const;
  void shapeGeoToLocal(Shape& shape) const;
  void shapeLocalToGeo(Shape& shape) const;

  // A point or a frame given in other's local frame, re-expressed in this
  // airport's frame (in place, the point also returned).  The frame keeps
  // the lengths of its three axes.
  Point3d transferPoint(const Airport& other, Point3d& point) const;
  void transferFrame(const Airport& other, Transform& frame) const;

  // ---- light groups (AirportLights.cpp) ---------------------------------------
  // Files the light under its switching group and its type name, creating
  // the nodes that are missing; the light list itself is not touched.
  void addLightToGroups(Light* light);
  // Rebuilds the tree from the light list, in list order.
  void rebuildLightGroups();
  // Adds an airport light as the reader does: bound to the type of its
  // name (a default type is made when the map has none), appended, filed.
  void addLight(Light* light);
  // The map's type of that name, made with defaults when missing.
  LightType* lightTypeNamed(const QString& typeName);

 private:
  // Every light of the airport and of its runways bound to the map's type
  // of its name (made with defaults when missing).
  void bindLightsToTypes();
  // Every type node of the tree bound to the map's type of its key, or to
  // none when the map has no such type.
  void bindTreeToTypes(LightGroupNode& root) const;
  void forgetRunwayReferences(const Runway* runway);
  // Exchanges the file content (everything but the flags, the opacity and
  // the KTA's local position) with another document.
  void swapContent(Airport& other);
};

// Stands ordered by name (character codes).
bool parkingLessByName(const Parking* a, const Parking* b);
