#include "airport/Airport.h"

Airport::Airport() = default;

Airport::~Airport() {
  // The tree only points to lights and types: empty it before they go.
  lightGroups.clearChildren();
  qDeleteAll(lights);
  lights.clear();
  qDeleteAll(lightTypes);
  lightTypes.clear();
}
