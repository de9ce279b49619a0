// Moving the reference point, then a save and a reopen: every item is read
// back where it lay on the ground.
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "AirportTestUtil.h"
#include "airport/Airfield.h"
#include "airport/Airport.h"
#include "airport/Label.h"
#include "airport/Light.h"
#include "airport/Parking.h"
#include "airport/PortPoint.h"
#include "airport/Runway.h"
#include "airport/Track.h"
#include "scenery/BPW.h"
#include "spline/Knot.h"
#include "spline/Shape.h"
#include "spline/Spline.h"

using namespace airporttest;

namespace {

struct Place {
  std::string what;
  GeoPoint at;
};

void addSpline(std::vector<Place>& out, const Airport& a, const std::string& what, const Spline& s) {
  for (int i = 0; i < s.count(); ++i)
    out.push_back({what + " knot " + std::to_string(i), a.localToGeo(s.knots[i]->point)});
}

void addShape(std::vector<Place>& out, const Airport& a, const std::string& what, const Shape* shape) {
  if (!shape) return;
  int n = 0;
  for (const Spline* s : *shape) addSpline(out, a, what + " spline " + std::to_string(n++), *s);
}

// Every place of every item kind that has one, on the ground.  A stand, a
// port point and a label also have a direction: the point a metre ahead of
// each stays where it is too, while the frame's scale (its local metre is
// a metre on the ground to 4e-4 within 300 km of its reference point) does
// not tell apart a turn and a stretch; farther, only the places count.
std::vector<Place> places(const Airport& a, bool directions = true) {
  const Point3d ahead(1, 0, 0);
  std::vector<Place> out{{"KTA", a.localToGeo(a.ktaLocal)}};
  for (const Runway* r : a.runways) {
    const std::string name = "runway " + r->name.toStdString();
    out.push_back({name + " first end", a.localToGeo(r->end0.localPosition)});
    out.push_back({name + " second end", a.localToGeo(r->end1.localPosition)});
    for (const Light* l : r->lights) out.push_back({name + " light", a.localToGeo(r->frame().map(l->position))});
  }
  for (const Light* l : a.lights) out.push_back({"light " + l->name.toStdString(), a.localToGeo(l->position)});
  for (const Parking* p : a.parkings) {
    const std::string name = "stand " + p->Name.toStdString();
    out.push_back({name, a.localToGeo(p->Position)});
    if (directions) out.push_back({name + " ahead", a.localToGeo(p->frame().map(ahead))});
  }
  int n = 0;
  for (const Track* t : a.tracks) {
    const std::string name = "track " + std::to_string(n++);
    addSpline(out, a, name, *t);
    for (const TrackPoint* p : t->trackPoints)
      out.push_back({name + " point " + p->Name.toStdString(), a.localToGeo(p->transform().Row3)});
  }
  for (const PortPoint* p : a.portPoints) {
    out.push_back({"port point " + p->Name.toStdString(), a.localToGeo(p->transform().Row3)});
    if (directions)
      out.push_back({"port point " + p->Name.toStdString() + " ahead", a.localToGeo(p->transform().map(ahead))});
  }
  for (const Label* l : a.labels) {
    out.push_back({"label", a.localToGeo(l->transform().Row3)});
    if (directions) out.push_back({"label ahead", a.localToGeo(l->transform().map(ahead))});
  }
  addShape(out, a, "airplane route", a.airplaneRoute);
  addShape(out, a, "car route", a.carRoute);
  for (const Shape* s : a.objects) addShape(out, a, "object", s);
  for (const Airfield* f : a.airfields) {
    out.push_back({"airfield", f->point});
    for (const GeoPoint& c : f->coords) out.push_back({"airfield corner", c});
  }
  for (const BPW* b : a.images) {
    out.push_back({"overlay first pixel", b->pixelToGeo(0, 0, 0, 0)});
    out.push_back({"overlay last pixel", b->pixelToGeo(b->px - 1, b->py - 1, 0, 0)});
  }
  return out;
}

// How far each place lies from where it lay, in metres, measured in a
// frame at the first reference point; the heights too.
void expectSamePlaces(const std::vector<Place>& was, const std::vector<Place>& is, const Airport& fixed,
                      const std::string& what, double* worst = nullptr) {
  ASSERT_EQ(is.size(), was.size()) << what;
  for (size_t i = 0; i < is.size(); ++i) {
    ASSERT_EQ(is[i].what, was[i].what) << what;
    const double d = (fixed.geoToLocal(is[i].at) - fixed.geoToLocal(was[i].at)).length();
    EXPECT_LT(d, 1e-3) << what << ": " << is[i].what;
    if (worst && d > *worst) *worst = d;
  }
}

const struct Move {
  const char* what;
  Point3d offset;  // the new reference point, in the current frame
} kMoves[] = {
    {"10 km east", {10000, 0, 0}},
    {"3.7 km north-west", {-2616.3, 2616.3, 0}},
    {"25 km south-south-east", {9567, -23097, 0}},
    {"120 km north", {0, 120000, 0}},
    {"300 km west", {-300000, 0, 0}},
    // The items then lie at map coordinates in the new frame.
    {"map-size offset (-5e5, -5e6)", {-500000, -5000000, 0}},
    {"map-size offset (4.5e5, -3e6)", {450000, -3000000, 0}},
};

}  // namespace

// The sample as it is and with a track grown since its points were placed:
// after each move, a save in one file or with side files and a reopen read
// every place back within a millimetre of where it lay before the move.
TEST(AirportMoveSave, EveryItemStaysThroughASaveAndAReopen) {
  QTemporaryDir dir;
  const QString sample = copySample(dir.filePath("in"));
  Airport first;
  ASSERT_TRUE(first.open(sample));
  Airport fixed;
  fixed.setReferencePoint(first.referencePoint());

  int round = 0;
  double worst = 0.0;
  for (const Move& m : kMoves)
    for (const bool separate : {false, true}) {
      const std::string what = std::string(m.what) + (separate ? ", side files" : ", one file");
      const bool directions = m.offset.length() <= 300000;
      Airport a;
      ASSERT_TRUE(a.open(sample));
      const std::vector<Place> before = places(a, directions);
      a.moveReferencePoint(a.localToGeo(m.offset));
      // In memory nothing has moved.
      expectSamePlaces(before, places(a, directions), fixed, what + ", in memory");
      const QString saved = dir.filePath(QString("out%1/Airport.xml").arg(round++));
      QDir().mkpath(QFileInfo(saved).path());
      ASSERT_TRUE(a.save(saved, separate)) << a.fileError.toStdString();
      Airport b;
      ASSERT_TRUE(b.open(saved)) << b.fileError.toStdString();
      EXPECT_EQ(b.referencePoint().toPoint(), a.referencePoint().toPoint()) << what;
      expectSamePlaces(before, places(b, directions), fixed, what + ", reopened", &worst);
      // And moved back after the reopen, saved and reopened again.
      b.moveReferencePoint(first.referencePoint());
      ASSERT_TRUE(b.save(saved, separate)) << b.fileError.toStdString();
      Airport c;
      ASSERT_TRUE(c.open(saved));
      expectSamePlaces(before, places(c, directions), fixed, what + ", moved back and reopened", &worst);
    }
  std::printf("worst place after a move, a save and a reopen: %.6f mm\n", worst * 1e3);
}

// Track points on the knots of tracks of their own, open and closed, on
// both sides of each knot (as the frame sets a point whose fraction lies
// on a knot), through moves and a reopen; after the map-size moves the
// tracks lie at map coordinates.
TEST(AirportMoveSave, TrackPointsOnKnotsKeepTheirSide) {
  QTemporaryDir dir;
  const QString sample = copySample(dir.filePath("in"));
  for (const Point3d origin : {Point3d(0, 0, 0), Point3d(-1200, 800, 0)}) {
    Airport a;
    ASSERT_TRUE(a.open(sample));
    a.clearTracks();
    // A zigzag of straight and curved segments of unequal lengths.
    Spline path;
    const Point3d corners[] = {{0, 0, 0}, {310, 40, 0}, {520, 400, 0}, {530, 1300, 0}, {90, 1500, 0}};
    for (const Point3d& c : corners) path.appendPoint(origin + c);
    path.knots[2]->type = KnotType::Smooth;
    path.knots[2]->inVec = path.knots[2]->point - Point3d(60, 80, 0);
    path.knots[2]->outVec = path.knots[2]->point + Point3d(60, 80, 0);
    path.updateLength();
    for (const bool closed : {false, true}) {
      Spline shape(path);
      shape.setClosed(closed);
      shape.updateLength();
      auto* t = new Track(shape);
      for (int i = 1; i < t->count() - (closed ? 0 : 1); ++i) {
        const double at = t->knots[i]->param;
        // Exactly on the knot (set after it) and a hair before it (set before).
        t->addTrackPoint(new TrackPoint(QString("on %1").arg(i), t, at, -6, QColor(Qt::cyan), 0));
        t->addTrackPoint(
            new TrackPoint(QString("before %1").arg(i), t, std::nextafter(at, 0.0), -6, QColor(Qt::cyan), 0));
      }
      a.tracks.append(t);
    }
    // Saved and reopened first: the places the file gives.
    const QString start = dir.filePath("start/Airport.xml");
    QDir().mkpath(QFileInfo(start).path());
    ASSERT_TRUE(a.save(start, false));
    Airport fixed;
    fixed.setReferencePoint(a.referencePoint());

    int round = 0;
    for (const Move& m : kMoves) {
      Airport b;
      ASSERT_TRUE(b.open(start));
      const std::vector<Place> before = places(b, false);
      b.moveReferencePoint(b.localToGeo(m.offset));
      const QString saved = dir.filePath(QString("moved%1/Airport.xml").arg(round++));
      QDir().mkpath(QFileInfo(saved).path());
      ASSERT_TRUE(b.save(saved, false));
      Airport c;
      ASSERT_TRUE(c.open(saved));
      expectSamePlaces(before, places(c, false), fixed, m.what);
    }
  }
}

// Carried by a shift (every knot, handle and place alike), the points of a
// track whose end segments are curved keep their places, and "Start" and
// "End" their fractions 0 and 1, which still place them there.  A straight
// track whose middle knot's handles the shift's rounding turns is bent by
// it: its ends take the fractions that place them where they stood (a
// straight segment sets a point along its chord, a bent one along its
// curve, 0.1 % of a segment apart near its ends).
TEST(AirportMoveSave, EndsKeepTheirFractionsWhereTheyStillPlaceThem) {
  for (const bool curved : {true, false}) {
    Spline path;
    for (const Point3d& c : {Point3d(0, 0, 0), Point3d(300, 50, 0), Point3d(600, 100, 0)}) path.appendPoint(c);
    Knot* middle = path.knots[1];
    middle->type = KnotType::Smooth;
    middle->inVec = middle->point - Point3d(60, 10, 0);
    middle->outVec = middle->point + Point3d(60, 10, 0);
    if (curved)
      for (Knot* k : {path.knots[0], path.knots[2]}) {
        k->type = KnotType::Smooth;
        k->inVec = k->point + Point3d(-40, 25, 0);
        k->outVec = k->point + Point3d(40, -25, 0);
      }
    path.updateLength();
    Track t(path);
    t.addTrackPoint(new TrackPoint(QString("on 1"), &t, t.knots[1]->param, -6, QColor(Qt::cyan), 0));
    ASSERT_EQ(t.trackPoints.size(), 3);
    QVector<Track::PointPlace> places = t.pointPlaces();
    const Point3d shift(512345.678901, 6123456.789012, 0);
    for (Track::PointPlace& p : places) p.at = p.at + shift;
    for (Knot* k : t.knots) {
      k->point = k->point + shift;
      k->inVec = k->inVec + shift;
      k->outVec = k->outVec + shift;
    }
    // The middle knot's handles turned by a microradian, as a move's
    // rounding turns them.
    Knot* m = t.knots[1];
    const Point3d h = m->outVec - m->point, turned(h.x - 1e-6 * h.y, h.y + 1e-6 * h.x, 0);
    m->inVec = m->point - turned;
    m->outVec = m->point + turned;
    t.updateLength();
    t.keepPointPlaces(places);
    for (int k = 0; k < t.trackPoints.size(); ++k) {
      TrackPoint* p = t.trackPoints[k];
      Transform f;
      ASSERT_TRUE(t.frameAt(p->Param, f));
      EXPECT_LT((f.Row3 - places[k].at).length(), 1e-6) << p->Name.toStdString() << (curved ? " curved" : " straight");
    }
    if (curved) {
      EXPECT_EQ(t.trackPoints.first()->Param, 0.0);
      EXPECT_EQ(t.trackPoints.last()->Param, 1.0);
    } else {
      EXPECT_GT(t.trackPoints.first()->Param, 0.0);
      EXPECT_LT(t.trackPoints.last()->Param, 1.0);
    }
  }
}
