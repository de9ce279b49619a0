// Moving the reference point: the items stay where they are on the ground.
#include "airport/Airport.h"
#include "airport/Label.h"
#include "airport/Parking.h"
#include "airport/PortPoint.h"
#include "airport/Runway.h"
#include "airport/Track.h"
#include "spline/Shape.h"

#include <vector>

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
  // The local frames of the two points turn against each other by the
  // convergence of their meridians (some 0.13 degrees for 10 km east at
  // 55 degrees north), and their scales and bearings differ across the
  // plane: axes kept as they were would turn each runway about its first
  // end, its far end metres away from where it lies.  A runway's two ends
  // are carried across as the ground points they are, and its frame and
  // length are taken from them again: a frame carried by its axis tips
  // would set the far end out along the direction of the first metre, some
  // centimetres astray at the end of a long runway on a move of tens of
  // kilometres.  Its lights go across each as its own point and back into
  // the new runway frame.  A runway without length keeps its frame
  // carried across whole, axes and origin alike; so is the frame of every
  // other item with a direction: a stand (whose outline lies in its frame),
  // a track point, a port point and a label.
  for (Runway* r : runways) {
    std::vector<Point3d> lightsAt;
    lightsAt.reserve(static_cast<size_t>(r->lights.size()));
    for (const Light* l : r->lights) lightsAt.push_back(move(r->frame().map(l->position)));
    if (r->length > 0.0) {
      r->end0.localPosition = move(r->end0.localPosition);
      r->end1.localPosition = move(r->end1.localPosition);
      r->frameFromEnds();
    } else {
      Transform frame = r->frame();
      next.transferFrame(*this, frame);
      r->setFrame(frame);
    }
    bool invertible = false;
    const Transform toRunway = r->frame().inverse(&invertible);
    if (!invertible) continue;
    for (int i = 0; i < r->lights.size(); ++i) r->lights[i]->position = toRunway.map(lightsAt[static_cast<size_t>(i)]);
  }
  for (Light* l : lights) l->position = move(l->position);
  for (Parking* p : parkings) {
    Transform frame = p->frame();
    next.transferFrame(*this, frame);
    p->setFrame(frame);
  }
  for (Track* t : tracks) {
    // Where the file places each point: the same ground place after the
    // move (its fraction of the track's length follows the knots).
    QVector<Track::PointPlace> places = t->pointPlaces();
    for (Track::PointPlace& p : places) p.at = move(p.at);
    splineLocalToGeo(*t);
    next.splineGeoToLocal(*t);
    t->keepPointPlaces(places);
    // Carried across where they stand: placed again at their parameters
    // they would move wherever the track has grown or been edited since
    // they were placed ("Start" is never placed at all).
    for (TrackPoint* tp : t->trackPoints) next.transferFrame(*this, tp->transform());
  }
  for (PortPoint* p : portPoints) next.transferFrame(*this, p->transform());
  for (Label* l : labels) next.transferFrame(*this, l->transform());
  moveShape(airplaneRoute);
  moveShape(carRoute);
  for (Shape* s : objects) moveShape(s);
  setReferencePoint(point);
}
