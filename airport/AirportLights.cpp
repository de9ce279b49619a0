// The airport side of the light-group tree.
#include "airport/Airport.h"

void Airport::addLightToGroups(Light* light) {
  if (light) lightGroups.addToGroups(light);
}

void Airport::rebuildLightGroups() {
  lightGroups.clearChildren();
  for (Light* l : lights) addLightToGroups(l);
}
