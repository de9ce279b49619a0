// The airport document: defaults, clearing, the copy, removals, look-ups
// and the derived values.
#include <QDomDocument>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

#include "AirportTestUtil.h"
#include "airport/Airfield.h"
#include "airport/Airport.h"
#include "airport/Label.h"
#include "airport/Parking.h"
#include "airport/PortPoint.h"
#include "airport/Runway.h"
#include "airport/Track.h"
#include "scenery/BPW.h"
#include "spline/Shape.h"
#include "spline/Spline.h"
#include "spline/Text8.h"

using namespace airporttest;

namespace {

// The sample airport, opened from a copy in the folder.
std::unique_ptr<Airport> openSample(const QTemporaryDir& dir) {
  // Uses EXPECT rather than ASSERT because this helper returns a value. A failed open is recorded,
  // and the airport is still returned to the test.
  auto a = std::make_unique<Airport>();
  const QString path = copySample(dir.path());
  EXPECT_TRUE(a->open(path));
  return a;
}

// Builds a Light from an XML element carrying the type, group and position. The caller owns the
// returned pointer until something such as addLight takes it.
Light* lightAt(const Point3d& p, const QString& type, const QString& group) {
  QDomDocument doc;
  doc.setContent(QStringLiteral("<Light type=\"%1\" on_off_group=\"%2\"><position x=\"%3\" y=\"%4\" z=\"%5\"/></Light>")
                     .arg(type, group)
                     .arg(p.x)
                     .arg(p.y)
                     .arg(p.z));
  return new Light(doc.documentElement());
}

// Every type node of the tree points to a record of the map (or to none).
void expectTreeBoundTo(const LightGroupNode& node, const Airport& a) {
  // A node without a type is allowed. A typed node must hold the very pointer the map stores under
  // that name, not an equal copy.
  if (node.lightType) {
    EXPECT_EQ(a.lightTypes.value(node.lightType->name), node.lightType);
  }
  for (const LightGroupNode* child : node.children) expectTreeBoundTo(*child, a);
}

}  // namespace

TEST(AirportDocument, NewAndCleared) {
  Airport a;
  EXPECT_EQ(a.name, "newAirport");
  EXPECT_EQ(a.opacityPercent(), 100);
  EXPECT_FALSE(a.isLoaded());
  EXPECT_TRUE(a.runways.isEmpty() && a.lights.isEmpty() && a.lightTypes.isEmpty() && !a.airplaneRoute);

  QTemporaryDir dir;
  std::unique_ptr<Airport> s = openSample(dir);
  ASSERT_TRUE(s->isLoaded());
  // Set before clear() so that the check further down shows clear() keeps the opacity, just as it
  // keeps the reference point.
  s->opacity = 0.4;
  const GeoPoint ref = s->referencePoint();
  s->clear();
  EXPECT_TRUE(s->name.isEmpty() && s->aip.isEmpty() && s->country.isEmpty() && s->category.isEmpty() &&
              s->filePath.isEmpty());
  // After clearing, the reference point is at the origin and flagged as valid, with a valid
  // altitude, and locked.
  EXPECT_TRUE(s->kta.isValid() && s->kta.altValid && s->kta.locked);
  EXPECT_EQ(s->kta.toPoint(), Point3d(0, 0, 0));
  EXPECT_TRUE(s->runways.isEmpty() && s->airfields.isEmpty() && s->lights.isEmpty() && s->parkings.isEmpty() &&
              s->tracks.isEmpty() && s->portPoints.isEmpty() && s->labels.isEmpty() && s->objects.isEmpty() &&
              s->images.isEmpty() && s->lightTypes.isEmpty() && s->lightGroups.children.isEmpty());
  EXPECT_TRUE(!s->airplaneRoute && !s->carRoute);
  EXPECT_FALSE(s->isLoaded());
  EXPECT_EQ(s->referencePoint().toPoint(), ref.toPoint());
  EXPECT_DOUBLE_EQ(s->opacity, 0.4);

  // An airport made from a path that does not open keeps an empty name.
  Airport missing(dir.filePath("none.xml"));
  EXPECT_TRUE(missing.name.isEmpty());
  EXPECT_FALSE(missing.isLoaded());
}

TEST(AirportDocument, DerivedValues) {
  Airport a;
  const struct {
    int percent;
    bool ok;
    double opacity;
  } cases[] = {{0, false, 1.0}, {101, false, 1.0}, {-5, false, 1.0}, {1, true, 0.01}, {100, true, 1.0}, {37, true, 0.37}};
  for (const auto& c : cases) {
    // Reset before each case, so a rejected percent is shown to leave the opacity untouched.
    a.opacity = 1.0;
    EXPECT_EQ(a.setOpacityPercent(c.percent), c.ok) << c.percent;
    EXPECT_DOUBLE_EQ(a.opacity, c.opacity) << c.percent;
  }
  a.opacity = 0.125;
  // 0.125 gives 12.5, which rounds up to 13; 0.124 gives 12.4, which rounds down to 12.
  EXPECT_EQ(a.opacityPercent(), 13);
  a.opacity = 0.124;
  EXPECT_EQ(a.opacityPercent(), 12);

  // The Cyrillic letters А to Е map to 1 through 6. Latin look-alikes, the empty string, two
  // letters and Ж all give 0.
  const char* const cyrillic[] = {"А", "Б", "В", "Г", "Д", "Е"};
  for (int i = 0; i < 6; ++i) {
    a.category = QString::fromUtf8(cyrillic[i]);
    EXPECT_EQ(a.categoryNumber(), i + 1) << cyrillic[i];
  }
  for (const char* other : {"A", "B", "", "ВВ", "Ж"}) {
    a.category = QString::fromUtf8(other);
    EXPECT_EQ(a.categoryNumber(), 0) << other;
  }

  Point3d min, max;
  a.addLight(lightAt(Point3d(10, 20, 5), "X", "g"));
  // The only light is at (10, 20, 5), yet min stays at the origin, so here the box includes (0, 0,
  // 0).
  a.boundingBox(min, max);
  EXPECT_EQ(min, Point3d(0, 0, 0));
  EXPECT_EQ(max, Point3d(10, 20, 5));
}

// The copy owns copies of everything, the labels and the light-type
// records included, and nothing in it points into the source.
TEST(AirportDocument, CopyIsIndependentOfItsSource) {
  QTemporaryDir dir;
  std::unique_ptr<Airport> source = openSample(dir);
  ASSERT_FALSE(source->labels.isEmpty());
  // Changing a type record in the source shows whether the copy carries the source's values.
  source->lightTypes.value("EDGE_W")->front = QColor(Qt::red);
  // Unlike the type colour, the flags and opacity are not carried over: the copy shows 0 and 1.0.
  source->flags.set(32);
  source->opacity = 0.5;

  auto copy = std::make_unique<Airport>(*source);
  const int labelCount = source->labels.size();
  const QString labelText = source->labels.first()->String;
  const int runwayLights = source->runways[1]->lights.size();
  // Freeing the source makes any pointer the copy kept into it dangle, which the checks below
  // would then touch.
  source.reset();  // whatever the copy still pointed to is gone now

  EXPECT_EQ(copy->flags.value(), 0);
  EXPECT_DOUBLE_EQ(copy->opacity, 1.0);
  ASSERT_EQ(copy->labels.size(), labelCount);
  EXPECT_EQ(copy->labels.first()->String, labelText);
  ASSERT_EQ(copy->lightTypes.size(), 3);
  EXPECT_EQ(copy->lightTypes.value("EDGE_W")->front, QColor(Qt::red));
  EXPECT_EQ(copy->lightTypes.value("TWY_B")->front, QColor(Qt::blue));
  // Each airport light's type pointer must be the copy's own record for its type name.
  for (const Light* l : copy->lights) EXPECT_EQ(l->lightType, copy->lightTypes.value(l->type));
  ASSERT_EQ(copy->runways[1]->lights.size(), runwayLights);
  for (const Light* l : copy->runways[1]->lights) {
    EXPECT_EQ(l->lightType, copy->lightTypes.value(l->type));
    EXPECT_EQ(l->typeColor(), copy->lightTypes.value(l->type)->front);
  }
  expectTreeBoundTo(copy->lightGroups, *copy);
  for (const Runway* r : copy->runways) expectTreeBoundTo(r->lightGroups, *copy);
  EXPECT_EQ(copy->parkings.size(), 2);
  EXPECT_EQ(copy->tracks.size(), 1);
  EXPECT_EQ(copy->portPoints.size(), 3);
  EXPECT_EQ(copy->objects.size(), 1);
  EXPECT_EQ(copy->airfields.size(), 1);
  EXPECT_EQ(copy->images.size(), 1);
  EXPECT_TRUE(copy->airplaneRoute && copy->carRoute);
}

// Clearing the lights deletes the type records: the runway lights, which
// stay, are left without one instead of pointing to freed records, until
// the types are read again.
TEST(AirportDocument, ClearLightsLeavesNoDanglingType) {
  QTemporaryDir dir;
  std::unique_ptr<Airport> a = openSample(dir);
  Runway* r = a->runways[1];
  ASSERT_FALSE(r->lights.isEmpty());
  a->clearLights();
  EXPECT_TRUE(a->lights.isEmpty() && a->lightTypes.isEmpty() && a->lightGroups.children.isEmpty());
  // clearLights() empties the runway trees as well, but keeps the runway's own list of six lights.
  EXPECT_TRUE(r->lightGroups.children.isEmpty());
  ASSERT_EQ(r->lights.size(), 6);
  for (const Light* l : r->lights) {
    EXPECT_EQ(l->lightType, nullptr);
    // A light without a type record reports black as its type colour.
    EXPECT_EQ(l->typeColor(), QColor(Qt::black));
  }
  // Reading the types again rebinds the surviving runway lights to the new records.
  a->readLightTypes(dir.filePath("lights"), false);
  for (const Light* l : r->lights) ASSERT_EQ(l->lightType, a->lightTypes.value(l->type));
  EXPECT_EQ(r->lights.first()->typeColor(), QColor(Qt::white));
}

TEST(AirportDocument, RemovalsAndLookups) {
  QTemporaryDir dir;
  std::unique_ptr<Airport> a = openSample(dir);

  Shape foreign;
  // Removing nullptr counts as success. A shape the airport does not hold is refused.
  EXPECT_TRUE(a->removeShape(nullptr));
  EXPECT_FALSE(a->removeShape(&foreign));
  // Each successful removal also clears its holder's pointer or list entry: the route, the parking
  // region, the runway strip and the object list.
  EXPECT_TRUE(a->removeShape(a->carRoute));
  EXPECT_EQ(a->carRoute, nullptr);
  Shape* region = a->parkings[0]->Region;
  ASSERT_NE(region, nullptr);
  EXPECT_TRUE(a->removeShape(region));
  EXPECT_EQ(a->parkings[0]->Region, nullptr);
  EXPECT_TRUE(a->removeShape(a->runways[1]->strip));
  EXPECT_EQ(a->runways[1]->strip, nullptr);
  EXPECT_TRUE(a->removeShape(a->objects[0]));
  EXPECT_TRUE(a->objects.isEmpty());

  // A track is itself a spline.
  Spline* trackSpline = a->tracks[0];
  EXPECT_TRUE(a->removeSpline(trackSpline));
  EXPECT_TRUE(a->tracks.isEmpty());
  // Removing the route's first spline leaves the route empty, so the sample route holds exactly
  // one spline.
  Spline* routeSpline = a->airplaneRoute->first();
  EXPECT_TRUE(a->removeSpline(routeSpline));
  EXPECT_TRUE(a->airplaneRoute->isEmpty());
  Spline loose;
  EXPECT_FALSE(a->removeSpline(&loose));

  // A runway light leaves its runway's list and tree; one nobody holds is
  // not deleted.
  Runway* r = a->runways[1];
  Light* runwayLight = r->lights.first();
  // Deleting a runway light removes it from the runway's list and from its group tree, leaving 5
  // of 6 in both.
  EXPECT_TRUE(a->deleteLight(runwayLight));
  EXPECT_EQ(r->lights.size(), 5);
  int filed = 0;
  for (const LightGroupNode* g : r->lightGroups.children) filed += g->lights.size();
  EXPECT_EQ(filed, 5);
  Light* airportLight = a->lights.first();
  // takeLight() detaches without deleting. deleteLight() then refuses the same light because
  // nothing holds it any more, so the test frees it itself.
  EXPECT_TRUE(a->takeLight(airportLight));
  EXPECT_EQ(a->lights.size(), 2);
  for (const LightGroupNode* g : a->lightGroups.children) EXPECT_FALSE(g->lights.contains(airportLight));
  EXPECT_FALSE(a->deleteLight(airportLight));
  delete airportLight;

  // The twin has the same name, "A1". findParking() returns the first match in list order and
  // compares case-sensitively.
  auto* twin = new Parking(*a->parkings[0]);
  a->parkings.append(twin);
  EXPECT_EQ(a->findParking("A1"), a->parkings[0]);
  EXPECT_EQ(a->findParking("a1"), nullptr);
  EXPECT_TRUE(parkingLessByName(a->parkings[0], a->parkings[1]));
  EXPECT_TRUE(a->removeParking(twin));
  EXPECT_FALSE(a->removeParking(twin));
  EXPECT_TRUE(a->removeRunway(a->runways[0]));
  EXPECT_EQ(a->runways.size(), 1);

  // A shape made from nullptr is empty. One made from a source shape takes at least its name. The
  // caller owns either.
  std::unique_ptr<Shape> fresh(Airport::createShape(nullptr));
  EXPECT_TRUE(fresh->isEmpty());
  std::unique_ptr<Shape> copy(Airport::createShape(a->airplaneRoute));
  EXPECT_EQ(copy->name, a->airplaneRoute->name);
}
