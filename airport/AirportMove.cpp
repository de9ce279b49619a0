// Moving the reference point: the items stay where they are on the ground.
#include "airport/Airport.h"
#include "airport/Label.h"
#include "airport/Parking.h"
#include "airport/PortPoint.h"
#include "airport/Runway.h"
#include "airport/Track.h"
#include "spline/Shape.h"

void Airport::moveReferencePoint(const GeoPoint& point) {
  Airport next;
  next.setReferencePoint(point);
  const auto move = [&](const Point3d& p) { return next.geoToLocal(localToGeo(p)); };
  const auto moveShape = [&](Shape* s) {
    if (!s) return;
    shapeLocalToGeo(*s);
    next.shapeGeoToLocal(*s);
  };

  ktaLocal = next.geoToLocal(kta);
  for (Runway* r : runways) {
    Transform frame = r->frame();
    frame.Row3 = next.geoToLocal(r->end0.geoPosition);
    r->setFrame(frame);
  }
  for (Light* l : lights) l->position = move(l->position);
  for (Parking* p : parkings) p->Position = move(p->Position);
  for (Track* t : tracks) {
    splineLocalToGeo(*t);
    next.splineGeoToLocal(*t);
    // The points sit on the track at their parameters: they follow it.
    for (TrackPoint* tp : t->trackPoints) {
      Transform frame = tp->transform();
      tp->placeOnTrack(frame);
    }
  }
  for (PortPoint* p : portPoints) p->transform().Row3 = move(p->transform().Row3);
  for (Label* l : labels) l->transform().Row3 = move(l->transform().Row3);
  moveShape(airplaneRoute);
  moveShape(carRoute);
  for (Shape* s : objects) moveShape(s);
  setReferencePoint(point);
}
