// The airport side of the lights: binding to light types and the
// light-group tree.
#include "airport/Airport.h"

#include "airport/Runway.h"

namespace {

// Type nodes keep no pointer that a later deletion of the records could
// leave dangling.
void unbindNodes(LightGroupNode& node) {
  node.lightType = nullptr;
  for (LightGroupNode* child : node.children) unbindNodes(*child);
}

}  // namespace

void Airport::addLightToGroups(Light* light) {
  if (light) lightGroups.addToGroups(light);
}

void Airport::rebuildLightGroups() {
  lightGroups.clearChildren();
  lightGroups.lights.clear();
  for (Light* l : lights) addLightToGroups(l);
}

LightType* Airport::lightTypeNamed(const QString& typeName) {
  LightType*& t = lightTypes[typeName];
  if (!t) t = new LightType(typeName);
  return t;
}

void Airport::addLight(Light* light) {
  if (!light) return;
  light->lightType = lightTypeNamed(light->type);
  lights.append(light);
  addLightToGroups(light);
}

void Airport::bindLightsToTypes() {
  for (Light* l : lights) l->lightType = lightTypeNamed(l->type);
  for (Runway* r : runways)
    for (Light* l : r->lights) l->lightType = lightTypeNamed(l->type);
}

void Airport::bindTreeToTypes(LightGroupNode& root) const {
  unbindNodes(root);
  for (LightType* t : lightTypes) root.bindType(t);
}
