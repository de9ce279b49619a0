// Drawing the whole airport, layer by layer, in the painter's frame taken
// as the airport's local frame.
#include <QPainter>

#include <memory>

#include "airport/Airfield.h"
#include "airport/Airport.h"
#include "airport/Label.h"
#include "airport/Parking.h"
#include "airport/PortPoint.h"
#include "airport/Runway.h"
#include "airport/Track.h"
#include "spline/Shape.h"
#include "spline/Spline.h"

// Paints the layers in a fixed order, so each later layer covers the earlier ones: routes,
// runways, lights, tracks, points, objects, parkings, airfields, then labels on top.
void Airport::draw(QPainter* painter) {
  if (flags.test(32)) return;
  // The saved state is restored at the end, so the opacity set here does not leak to the caller's
  // later drawing.
  painter->save();
  painter->setOpacity(opacity);
  if (airplaneRoute) airplaneRoute->draw(painter);
  if (carRoute) carRoute->draw(painter);
  for (Runway* r : runways) r->draw(painter);
  for (const Light* l : lights) l->draw(painter);
  for (Track* t : tracks) t->draw(painter, 0.0, false);
  for (const PortPoint* p : portPoints) p->draw(painter);
  for (Shape* s : objects)
    if (s) s->draw(painter);
  for (const Parking* p : parkings) p->draw(painter, false);
  for (Airfield* a : airfields) {
    if (a->flags.test(32)) continue;
    // The outline is built anew on each draw and freed after the iteration; a null one draws
    // nothing.
    const std::unique_ptr<Spline> outline(a->outline(this));
    if (outline) outline->draw(painter, 0.0, false);
  }
  for (const Label* l : labels) l->draw(painter);
  painter->restore();
}
