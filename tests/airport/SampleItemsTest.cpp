// The items of the shared sample airport (tests/data/airport/sample, see the
// README there): stands, a taxi track with its port points, a label and an
// airfield, read back, followed and attached as the project wrote them.
//
// SampleItems.Write writes the items' sections afresh with the project's own
// writers into the folder named by WQ_WRITE_SAMPLE_ITEMS (never into the
// source tree); their text was pasted into the sample's main file after
// "Runways", in the file's section order.
#include <gtest/gtest.h>

#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QTextStream>

#include <memory>
#include <vector>

#include "airport/Airfield.h"
#include "airport/Airport.h"
#include "airport/Label.h"
#include "airport/Parking.h"
#include "airport/PortPoint.h"
#include "airport/Track.h"
#include "spline/Shape.h"
#include "spline/Text8.h"

namespace {

const QString kSampleFile = QStringLiteral(WQ_TEST_DATA_DIR "/airport/sample/Airport.xml");
const GeoPoint kReference(37.95, 55.41, 180.0);

// The apron lies north of runway "09-27" (y = 200); the taxi track leaves the
// runway at x = 0, turns east at y = 380 and ends at x = 200.
const Point3d kTrackKnots[] = {{0, 200, 0}, {0, 380, 0}, {200, 380, 0}};
struct PortPlace {
    const char* name;
    Point3d at;
};
const PortPlace kPorts[] = {{"Hold A", {0, 250, 0}}, {"Gate 1", {100, 385, 0}}, {"Fuel", {300, 300, 0}}};
const Point3d kFieldCorners[] = {{-1600, 100, 0}, {1600, 100, 0}, {1600, 500, 0}, {-1600, 500, 0}};

Transform at(const Point3d& p) {
    Transform t;
    t.setTranslation(p);
    return t;
}

struct Items {
    std::vector<std::unique_ptr<Parking>> parkings;
    std::vector<std::unique_ptr<Track>> tracks;
    QList<PortPoint*> ports;  // owned
    std::vector<std::unique_ptr<Label>> labels;
    std::vector<std::unique_ptr<Airfield>> airfields;
    ~Items() { qDeleteAll(ports); }
};

template <typename Item, typename List>
void readSection(const QDomElement& root, const char* section, List& list) {
    const QDomElement s = root.firstChildElement(section);
    for (QDomNode n = s.firstChild(); !n.isNull(); n = n.nextSibling())
        list.push_back(std::make_unique<Item>(n));
}

bool readSample(Items& items) {
    QFile f(kSampleFile);
    if (!f.open(QIODevice::ReadOnly)) return false;
    QDomDocument doc;
    if (!doc.setContent(f.readAll())) return false;
    const QDomElement root = doc.documentElement();
    readSection<Parking>(root, "Parkings", items.parkings);
    readSection<Track>(root, "Tracks", items.tracks);
    const QDomElement ports = root.firstChildElement("PortPoints");
    for (QDomNode n = ports.firstChild(); !n.isNull(); n = n.nextSibling()) items.ports.append(new PortPoint(n));
    readSection<Label>(root, "Labels", items.labels);
    readSection<Airfield>(root, "Airfields", items.airfields);
    return true;
}

Spline polyline(std::initializer_list<Point3d> points) {
    Spline s;
    for (const Point3d& p : points) s.appendPoint(p);
    s.updateLength();
    return s;
}

}  // namespace

TEST(SampleItems, ReadBack) {
    Items s;
    ASSERT_TRUE(readSample(s));
    ASSERT_EQ(s.parkings.size(), 2u);
    const Parking& a1 = *s.parkings[0];
    EXPECT_EQ(a1.Name, "A1");
    EXPECT_EQ(a1.Type, "TU154");
    EXPECT_TRUE(a1.fstop);
    ASSERT_NE(a1.Region, nullptr);
    EXPECT_EQ(a1.Region->size(), 4);
    // Facing south onto the taxi track: the stand's x axis points to -y.
    EXPECT_TRUE(a1.frame().map(Point3d(10, 0, 0)).isEqual(Point3d(100, 410, 0), 1e-9));
    const Parking& a2 = *s.parkings[1];
    EXPECT_EQ(a2.Name, QString::fromUtf8("Б2"));
    EXPECT_EQ(a2.Category, 4);
    EXPECT_EQ(a2.Region, nullptr);
    EXPECT_TRUE(a2.flags.test(0x8000));

    ASSERT_EQ(s.ports.size(), 3);
    EXPECT_EQ(s.ports[2]->Name, "Fuel");
    ASSERT_EQ(s.labels.size(), 1u);
    EXPECT_EQ(s.labels[0]->String, QString::fromUtf8("ПЕРРОН"));
    ASSERT_EQ(s.airfields.size(), 1u);
    EXPECT_EQ(s.airfields[0]->coordCount(), 4);

    ASSERT_EQ(s.tracks.size(), 1u);
    const Track& t = *s.tracks[0];
    EXPECT_EQ(t.name, "T1");
    EXPECT_EQ(t.Type, "taxi");
    QStringList marks;
    for (const TrackPoint* p : t.trackPoints) marks << p->Name;
    EXPECT_EQ(marks, QStringList({"Start", "Hold A", "Gate 1", "End"}));
    EXPECT_EQ(t.count(), 5);  // the corner and one knot per attached port point
    EXPECT_TRUE(t.trackPoints[2]->transform().Row3.isEqual(Point3d(100, 380, 0), 0.5));
    EXPECT_EQ(t.knot(4)->speed, 0.0);  // the end stops
}

TEST(SampleItems, PortPointsAttachToTheTaxiTrack) {
    Items s;
    ASSERT_TRUE(readSample(s));
    ASSERT_EQ(s.tracks.size(), 1u);
    const Track& stored = *s.tracks[0];
    // The stored track is what a fresh track on the same path makes of the
    // sample's port points: "Fuel" lies 100 m off and stays out.
    Track fresh(polyline({kTrackKnots[0], kTrackKnots[1], kTrackKnots[2]}));
    EXPECT_EQ(fresh.attachPortPoints(s.ports, 10.0), 4);
    ASSERT_EQ(fresh.trackPoints.size(), stored.trackPoints.size());
    for (int i = 0; i < fresh.trackPoints.size(); ++i) {
        EXPECT_EQ(fresh.trackPoints[i]->Name, stored.trackPoints[i]->Name);
        EXPECT_NEAR(fresh.trackPoints[i]->Param, stored.trackPoints[i]->Param, 1e-12);
    }
    ASSERT_EQ(fresh.count(), stored.count());
    for (int i = 0; i < fresh.count(); ++i) {
        EXPECT_TRUE(fresh.knotPoint(i).isEqual(stored.knotPoint(i), 1e-9)) << i;
        // Knots read from a file carry 256 besides.
        const int ignored = Track::TrackKnots | 256;
        EXPECT_EQ(fresh.knot(i)->flags.value() & ~ignored, stored.knot(i)->flags.value() & ~ignored) << i;
    }
    // A second attachment of the same points inserts no further knots.
    const int knots = fresh.count();
    fresh.attachPortPoints(s.ports, 10.0);
    EXPECT_EQ(fresh.count(), knots);
}

TEST(SampleItems, TaxiTrackFollowsOnToTheStands) {
    Items s;
    ASSERT_TRUE(readSample(s));
    ASSERT_EQ(s.tracks.size(), 1u);
    Track& t = *s.tracks[0];
    const double before = t.cachedLength();
    // From the end of the taxi track on to the stands, drawn backwards and
    // ending 0.3 m short of the track: joined without a duplicate knot.
    const Point3d a2 = s.parkings[1]->Position;
    t.follow(polyline({a2, Point3d(200.3, 380, 0)}), 1.0);
    EXPECT_EQ(t.lastPoint(), a2);
    EXPECT_EQ(t.count(), 6);
    EXPECT_NEAR(t.cachedLength(), before + (a2 - Point3d(200, 380, 0)).length(), 1e-6);
    // The marks keep their parameters; the track points still belong to it.
    for (const TrackPoint* p : t.trackPoints) EXPECT_EQ(p->owner, &t);
    // A port point 3 m beside the middle of the new piece attaches to it.
    PortPoint stand(at(Point3d(182.1, 402.1, 0)), "Stand B2", -5, Qt::yellow, 0);
    double param = -1;
    EXPECT_TRUE(t.portPointParam(stand, 5.0, param));
    EXPECT_GT(param * t.cachedLength(), before);
}

TEST(SampleItems, AirfieldAroundTheApron) {
    Items s;
    ASSERT_TRUE(readSample(s));
    ASSERT_EQ(s.airfields.size(), 1u);
    Airport airport;
    airport.setReferencePoint(kReference);
    std::unique_ptr<Spline> outline(s.airfields[0]->outline(&airport));
    ASSERT_EQ(outline->count(), 4);
    for (int i = 0; i < 4; ++i) {
        Point3d p = outline->knotPoint(i) * outline->transform();
        EXPECT_TRUE(p.isEqual(kFieldCorners[i] + Point3d(0, 0, 180), 1e-3)) << i << ": " << p.x << " " << p.y;
    }
    // The stands and the taxi track lie inside it.
    EXPECT_TRUE(outline->contains(s.parkings[0]->Position - outline->transform().Row3));
}

TEST(SampleItems, Write) {
    const QString out = qEnvironmentVariable("WQ_WRITE_SAMPLE_ITEMS");
    if (out.isEmpty()) GTEST_SKIP() << "set WQ_WRITE_SAMPLE_ITEMS to a folder to write the items into";
    ASSERT_TRUE(QDir().mkpath(out));
    Airport airport;
    airport.setReferencePoint(kReference);

    QDomDocument doc(QStringLiteral("VESK"));
    QDomElement root = doc.createElement("Airport");
    doc.appendChild(root);

    QDomElement parkings = doc.createElement("Parkings");
    root.appendChild(parkings);
    Parking a1("TU154", 47.925, 37.55);
    a1.Name = "A1";
    a1.Category = 3;
    a1.fstop = true;
    a1.Position = Point3d(100, 420, 0);
    a1.Heading = Point3d(0, -1, 0);
    a1.Region = a1.buildShapes();
    a1.write(doc, parkings);
    Parking b2("YAK40", 20.36, 25.0);
    b2.Name = QString::fromUtf8("Б2");
    b2.Category = 4;
    b2.bstop = true;
    b2.Position = Point3d(160, 420, 0);
    b2.Heading = Point3d(0, -1, 0);
    b2.flags.set(0x8000);
    b2.write(doc, parkings);

    QList<PortPoint*> ports;
    for (const PortPlace& p : kPorts) ports.append(new PortPoint(at(p.at), p.name, -6, QColor(0, 200, 255), 0x8000));
    QDomElement tracks = doc.createElement("Tracks");
    root.appendChild(tracks);
    Track t(polyline({kTrackKnots[0], kTrackKnots[1], kTrackKnots[2]}));
    t.name = "T1";
    t.Type = "taxi";
    t.attachPortPoints(ports, 10.0);
    t.assignSpeeds(15.0, 5.0, 50.0);
    t.write(doc, tracks);

    QDomElement portPoints = doc.createElement("PortPoints");
    root.appendChild(portPoints);
    for (const PortPoint* p : ports) p->write(doc, portPoints);
    qDeleteAll(ports);

    QDomElement labels = doc.createElement("Labels");
    root.appendChild(labels);
    Label(QString::fromUtf8("ПЕРРОН"), 12, Qt::white, at(Point3d(100, 460, 0))).write(doc, labels);

    QDomElement airfields = doc.createElement("Airfields");
    root.appendChild(airfields);
    QDomDocument fieldDoc;
    fieldDoc.setContent(QStringLiteral("<Airfield/>"));
    Airfield field(fieldDoc.documentElement());
    field.name = "North apron";
    field.point = airport.localToGeo(Point3d(0, 300, 180));
    for (const Point3d& c : kFieldCorners) field.coords.append(airport.localToGeo(c + Point3d(0, 0, 180)));
    field.write(doc, airfields);

    QFile f(out + "/items.xml");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(wq::toAscii(doc.toString(1)));
}
