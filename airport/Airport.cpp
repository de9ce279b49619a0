// The airport document: what it owns, its copy, clearing, removals and
// look-ups.
#include "airport/Airport.h"

#include <cmath>
#include <utility>

#include "airport/Airfield.h"
#include "airport/Label.h"
#include "airport/Parking.h"
#include "airport/PortPoint.h"
#include "airport/Runway.h"
#include "airport/Track.h"
#include "scenery/BPW.h"
#include "spline/Shape.h"
#include "spline/Spline.h"
#include "spline/Text8.h"

namespace {

// Deletes every entry in list order, then empties the list.
template <class T>
void deleteAll(QList<T*>& list) {
  // Each entry is nulled before its delete, so while an object is destroyed the list holds no
  // pointer to it.
  for (T*& item : list) {
    T* doomed = item;
    item = nullptr;
    delete doomed;
  }
  list.clear();
}

// Removes only the first occurrence; an item not in the list, null included, is neither removed
// nor deleted.
template <class T>
bool removeAndDelete(QList<T*>& list, T* item) {
  const int i = list.indexOf(item);
  if (i < 0) return false;
  list.removeAt(i);
  delete item;
  return true;
}

}  // namespace

// ---- lifecycle -----------------------------------------------------------------

Airport::Airport() = default;

// Overrides the "newAirport" default, so the name comes only from the file.
Airport::Airport(const QString& path) {
  name.clear();
  open(path);
}

// The light-group tree is not copied: addLight below refiles every airport light into the copy's
// own tree.
Airport::Airport(const Airport& o)
    : name(o.name),
      aip(o.aip),
      country(o.country),
      category(o.category),
      filePath(o.filePath),
      loaded(o.loaded),
      refPoint(o.refPoint),
      kta(o.kta),
      ktaLocal(o.ktaLocal),
      lightTypeFileRead(o.lightTypeFileRead),
      unreadableFiles(o.unreadableFiles) {
  // The type records first, so that every light copied below, the
  // runways' included, is bound to the copy's own records.
  for (const LightType* t : o.lightTypes) lightTypes.insert(t->name, new LightType(*t));
  // The copied runways' lights still point to the other airport's type records until the two
  // rebinding steps below.
  for (const Runway* r : o.runways) runways.append(new Runway(*r));
  bindLightsToTypes();
  for (Runway* r : runways) bindTreeToTypes(r->lightGroups);

  for (const Airfield* a : o.airfields) airfields.append(new Airfield(*a));
  // addLight binds each copy to the new type map by name, appends it and files it in lightGroups.
  for (const Light* l : o.lights) addLight(new Light(*l));
  for (const Parking* p : o.parkings) parkings.append(new Parking(*p));
  for (const Track* t : o.tracks) tracks.append(new Track(*t));
  for (const PortPoint* p : o.portPoints) portPoints.append(new PortPoint(*p));
  for (const Label* l : o.labels) labels.append(new Label(*l));
  // Null entries of the source's objects are skipped, so the copy's list can be shorter.
  for (const Shape* s : o.objects)
    if (s) objects.append(new Shape(*s));
  for (const BPW* b : o.images) images.append(new BPW(*b));
  if (o.airplaneRoute) airplaneRoute = new Shape(*o.airplaneRoute);
  if (o.carRoute) carRoute = new Shape(*o.carRoute);
  // A runway's references go with the copy of that runway.
  keptFolder = o.keptFolder;
  // Runway references are remapped by index (o.runways[2] becomes runways[2]); a reference to a
  // runway the source no longer holds is dropped.
  for (KeptReference k : o.keptReferences) {
    if (k.runway) {
      const int i = o.runways.indexOf(const_cast<Runway*>(k.runway));
      if (i < 0) continue;
      k.runway = runways[i];
    }
    keptReferences.append(k);
  }
}

Airport::~Airport() { clear(); }

// The tree's fields move together with lightTypes, so each side keeps the records its nodes were
// bound to.
void Airport::swapContent(Airport& o) {
  std::swap(loaded, o.loaded);
  std::swap(refPoint, o.refPoint);
  std::swap(kta, o.kta);
  std::swap(name, o.name);
  std::swap(aip, o.aip);
  std::swap(country, o.country);
  std::swap(category, o.category);
  std::swap(filePath, o.filePath);
  std::swap(runways, o.runways);
  std::swap(airfields, o.airfields);
  std::swap(lights, o.lights);
  std::swap(parkings, o.parkings);
  std::swap(tracks, o.tracks);
  std::swap(portPoints, o.portPoints);
  std::swap(labels, o.labels);
  std::swap(airplaneRoute, o.airplaneRoute);
  std::swap(carRoute, o.carRoute);
  std::swap(objects, o.objects);
  std::swap(images, o.images);
  std::swap(lightGroups.children, o.lightGroups.children);
  std::swap(lightGroups.lights, o.lightGroups.lights);
  std::swap(lightGroups.lightType, o.lightGroups.lightType);
  std::swap(lightTypes, o.lightTypes);
  std::swap(lightTypeFileRead, o.lightTypeFileRead);
  std::swap(unreadableFiles, o.unreadableFiles);
  std::swap(keptReferences, o.keptReferences);
  std::swap(keptFolder, o.keptFolder);
}

// ---- clearing ------------------------------------------------------------------

void Airport::clear() {
  name.clear();
  aip.clear();
  country.clear();
  category.clear();
  filePath.clear();
  // The KTA is reset to (0, 0, 0) and locked; refPoint is not touched.
  kta = GeoPoint(0.0, 0.0, 0.0);
  kta.setLocked(true);
  clearRunways();
  clearLights();
  clearParkings();
  clearTracks();
  clearObjects();
  clearPortPoints();
  clearLabels();
  clearAirfields();
  clearBPWs();
  delete airplaneRoute;
  airplaneRoute = nullptr;
  delete carRoute;
  carRoute = nullptr;
  // clearLights empties only the tree's children; the root's own light list is emptied on the next
  // line.
  lightGroups.clearChildren();
  lightGroups.lights.clear();
  // Only the kept references and their folder go; unreadableFiles stays listed.
  leaveOutUnreadableFiles();
  loaded = false;
}

void Airport::leaveOutUnreadableFiles() {
  keptReferences.clear();
  keptFolder.clear();
}

void Airport::clearRunways() {
  // References are dropped before their runways are deleted, so none points to a freed runway;
  // section references without a runway stay.
  forgetRunwayReferences(nullptr);
  deleteAll(runways);
}
void Airport::clearAirfields() { deleteAll(airfields); }
void Airport::clearParkings() { deleteAll(parkings); }
void Airport::clearTracks() { deleteAll(tracks); }
void Airport::clearPortPoints() { deleteAll(portPoints); }
void Airport::clearLabels() { deleteAll(labels); }
void Airport::clearObjects() { deleteAll(objects); }
void Airport::clearBPWs() { deleteAll(images); }

// The trees are cleared and the runway lights unbound first, because both point to the type
// records deleted below.
void Airport::clearLights() {
  lightGroups.clearChildren();
  for (Runway* r : runways) {
    r->lightGroups.clearChildren();
    // The runway keeps its lights: they must not point to the records
    // deleted below.
    for (Light* l : r->lights) l->lightType = nullptr;
  }
  deleteAll(lights);
  qDeleteAll(lightTypes);
  lightTypes.clear();
  // clear() makes the byte array null, which reads as no light-type file read.
  lightTypeFileRead.clear();
}

// ---- removals ------------------------------------------------------------------

bool Airport::removeRunway(Runway* runway) {
  if (!runways.contains(runway)) return false;
  forgetRunwayReferences(runway);
  return removeAndDelete(runways, runway);
}

// A runway's side files leave the airport with the runway; nullptr: those
// of every runway.
void Airport::forgetRunwayReferences(const Runway* runway) {
  // Walks backwards so that removeAt does not shift entries not yet visited.
  for (int i = keptReferences.size() - 1; i >= 0; --i) {
    const Runway* r = keptReferences[i].runway;
    if (r && (!runway || r == runway)) keptReferences.removeAt(i);
  }
}
bool Airport::removeParking(Parking* parking) { return removeAndDelete(parkings, parking); }
bool Airport::removeTrack(Track* track) { return removeAndDelete(tracks, track); }

// Search order: routes, runway strips, stand regions, then the objects list; the first owner found
// has its pointer nulled.
bool Airport::removeShape(Shape* shape) {
  if (!shape) return true;
  // Pointers to the members, so the matching one can be set to null.
  for (Shape** route : {&airplaneRoute, &carRoute}) {
    if (*route == shape) {
      delete shape;
      *route = nullptr;
      return true;
    }
  }
  for (Runway* r : runways) {
    if (r->strip == shape) {
      delete shape;
      r->strip = nullptr;
      return true;
    }
  }
  for (Parking* p : parkings) {
    if (p->Region == shape) {
      delete shape;
      p->Region = nullptr;
      return true;
    }
  }
  return removeAndDelete(objects, shape);
}

// A track is itself a spline and is compared by pointer, taken out and deleted; the other owners
// remove it through Shape::removeSpline.
bool Airport::removeSpline(Spline* spline) {
  if (!spline) return false;
  for (Shape* route : {airplaneRoute, carRoute})
    if (route && route->removeSpline(spline)) return true;
  for (Runway* r : runways)
    if (r->strip && r->strip->removeSpline(spline)) return true;
  for (Parking* p : parkings)
    if (p->Region && p->Region->removeSpline(spline)) return true;
  for (int i = 0; i < tracks.size(); ++i) {
    if (static_cast<Spline*>(tracks[i]) == spline) {
      delete tracks.takeAt(i);
      return true;
    }
  }
  for (Shape* s : objects)
    if (s && s->removeSpline(spline)) return true;
  return false;
}

// The light leaves the airport tree even when it turns out to belong to a runway.
bool Airport::takeLight(Light* light) {
  lightGroups.removeLight(light);
  const int i = lights.indexOf(light);
  if (i >= 0) {
    lights.removeAt(i);
    return true;
  }
  for (Runway* r : runways)
    if (r->takeLight(light)) return true;
  return false;
}

bool Airport::deleteLight(Light* light) {
  // Nothing is deleted unless some list held the light.
  if (!takeLight(light)) return false;
  delete light;
  return true;
}

// ---- look-ups and derived values -----------------------------------------------

Parking* Airport::findParking(const QString& stand) const {
  for (Parking* p : parkings)
    if (p->Name == stand) return p;
  return nullptr;
}

Shape* Airport::createShape(const Shape* shape) { return shape ? new Shape(*shape) : new Shape; }

// QString comparison goes by UTF-16 code units, not locale order.
bool parkingLessByName(const Parking* a, const Parking* b) { return a->Name < b->Name; }

// Airfields, tracks, objects, port points, labels and images do not extend the box.
void Airport::boundingBox(Point3d& min, Point3d& max) const {
  for (const Shape* route : {airplaneRoute, carRoute})
    if (route) route->bounds(min, max, true);
  for (const Runway* r : runways) r->bounds(min, max);
  for (const Parking* p : parkings) extendBounds(p->Position, min, max);
  for (const Light* l : lights) extendBounds(l->position, min, max);
}

int Airport::categoryNumber() const {
  // The six categories are the windows-1251 capitals А to Е.
  for (int i = 0; i < 6; ++i)
    if (category == wq::fromKmlEncoding(QByteArray(1, static_cast<char>(0xC0 + i)))) return i + 1;
  return 0;
}

bool Airport::setOpacityPercent(int percent) {
  // Worked example: 50 stores 0.5; 0 and 101 are refused.
  if (percent < 1 || percent > 100) return false;
  opacity = percent / 100.0;
  return true;
}

// Rounds half up instead of truncating, because a product such as 0.37 * 100 may land just under
// 37.
int Airport::opacityPercent() const { return static_cast<int>(std::floor(opacity * 100.0 + 0.5)); }
