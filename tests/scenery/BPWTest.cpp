// Image overlays: the "BPW" element, pixel geometry, outlines, region and
// tiling.  Pixel sizes are powers of two, so the walks' sums are exact.
#include <gtest/gtest.h>

#include <QDomDocument>

#include <atomic>
#include <cmath>
#include <limits>
#include <memory>

#include <unistd.h>

#include "scenery/BPW.h"
#include "spline/Knot.h"
#include "spline/Shape.h"
#include "spline/Spline.h"

namespace {

BPW overlay(int px, int py, double dx = 0.25, double dy = -0.5) {
  BPW b;
  b.name = "apron";
  b.Longitude = 30;
  b.Latitude = 60;
  b.dx = dx;
  b.dy = dy;
  b.px = px;
  b.py = py;
  b.overlap = 1;
  return b;
}

std::vector<Point3d> knots(const Spline& s) {
  std::vector<Point3d> v;
  for (int i = 0; i < s.count(); ++i) v.push_back(s.knotPoint(i));
  return v;
}

void expectKnots(const Spline& s, const std::vector<Point3d>& want) {
  const std::vector<Point3d> got = knots(s);
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_DOUBLE_EQ(got[i].x, want[i].x) << "knot " << i;
    EXPECT_DOUBLE_EQ(got[i].y, want[i].y) << "knot " << i;
  }
}

}  // namespace

TEST(BPW, ElementRoundTripAndMissingAttributes) {
  BPW b = overlay(1000, 600, 1.0 / 3, -0.1);
  b.name = "ramp \u00e9";
  b.fileName = "/maps/ramp.png";
  b.rx = 1e-9;
  b.ry = -2e-9;
  b.overlap = 3;
  b.flags.assign(int(0x80000004u));
  b.spline = std::make_shared<Spline>();
  b.spline->appendPoint(1.0, 2.0, 0.0);
  b.spline->appendPoint(3.0, 4.0, 0.0);

  QDomDocument doc;
  QDomElement root = doc.createElement("BPWs");
  doc.appendChild(root);
  b.write(doc, root);
  const QDomElement e = root.firstChildElement("BPW");
  ASSERT_FALSE(e.isNull());
  EXPECT_EQ(e.attribute("flags"), "2147483652");
  EXPECT_FALSE(e.firstChildElement("Spline").isNull());

  QDomDocument reread;
  ASSERT_TRUE(reread.setContent(doc.toString(4)));
  BPW r;
  r.flags.assign(16);
  r.read(reread.documentElement().firstChildElement("BPW"));
  EXPECT_EQ(r.name, b.name);
  EXPECT_EQ(r.fileName, b.fileName);
  for (auto m : {&BPW::Longitude, &BPW::Latitude, &BPW::dx, &BPW::dy, &BPW::rx, &BPW::ry})
    EXPECT_EQ(r.*m, b.*m);
  EXPECT_EQ(r.px, 1000);
  EXPECT_EQ(r.py, 600);
  EXPECT_EQ(r.overlap, 3);
  EXPECT_EQ(r.flags.word(), 0x80000014u);  // bits set on the current flags
  ASSERT_TRUE(r.spline);
  EXPECT_EQ(r.spline->count(), 2);
  EXPECT_FALSE(r.georeferenced);
  EXPECT_TRUE(r.worldFile.isEmpty());

  // Missing and unparsable attributes read as empty text or 0.
  QDomDocument bare;
  ASSERT_TRUE(bare.setContent(QString("<BPW name=\"x\" dx=\"nan\" Latitude=\"1e999\" flags=\"-3\" px=\"12a\"/>")));
  BPW m;
  m.read(bare.documentElement());
  EXPECT_EQ(m.px, 0);
  EXPECT_EQ(m.py, 0);
  EXPECT_EQ(m.dx, 0.0);
  EXPECT_EQ(m.Latitude, 0.0);
  EXPECT_EQ(m.flags.word(), 0u);
  EXPECT_TRUE(m.fileName.isEmpty());
  EXPECT_FALSE(m.spline);

  // Copies share the outline spline.
  const BPW copy = r;
  EXPECT_EQ(copy.spline.get(), r.spline.get());
}

TEST(BPW, PixelGeometryAndOutlines) {
  const BPW b = overlay(8, 4);
  const GeoPoint nw = b.pixelToGeo(0, 0, -1, -1);
  EXPECT_DOUBLE_EQ(nw.Longitude, 29.875);
  EXPECT_DOUBLE_EQ(nw.Latitude, 60.25);
  EXPECT_TRUE(nw.lonLatValid && nw.altValid);
  const GeoPoint e = b.extent(8, 4, -1);
  EXPECT_DOUBLE_EQ(e.Longitude, 2.0);
  EXPECT_DOUBLE_EQ(e.Latitude, -2.0);
  EXPECT_DOUBLE_EQ(e.Altitude, 1.0);

  // The outline with both margins 0 and the inner outline of overlap 1 run
  // through the outermost pixel centres.
  const std::vector<Point3d> centres = {{30, 60, 0}, {31.75, 60, 0}, {31.75, 58.5, 0}, {30, 58.5, 0}};
  expectKnots(b.outline(0, 0), centres);
  expectKnots(b.innerOutline(), centres);
  const Spline o = b.outline(0, 0);
  EXPECT_TRUE(o.closed);
  EXPECT_EQ(o.name, "apron");
  EXPECT_TRUE(o.knot(0)->flags.test(0x4000));

  const BPW one = overlay(1, 1);
  expectKnots(one.fullOutline(), {{29.875, 60.25, 0}, {30.125, 60.25, 0}, {30.125, 59.75, 0}, {29.875, 59.75, 0}});

  EXPECT_TRUE(b.contains(GeoPoint(31.75, 58.5, 0), 0, 0));
  EXPECT_FALSE(b.contains(GeoPoint(31.76, 59, 0), 0, 0));
  EXPECT_FALSE(b.contains(GeoPoint(std::nan(""), 59, 0), 0, 0));
  EXPECT_TRUE(b.contains(GeoPoint(31.8, 59, 0), -0.5, -0.5));
  EXPECT_FALSE(b.containsInner(GeoPoint(31.8, 59, 0)));

  // Texture coordinates: south-west outer corner (0, 0), north-east (1, 1).
  const Point3d sw = b.textureCoords(GeoPoint(29.875, 58.25, 0));
  const Point3d ne = b.textureCoords(GeoPoint(31.875, 60.25, 0));
  EXPECT_DOUBLE_EQ(sw.x, 0.0);
  EXPECT_DOUBLE_EQ(sw.y, 0.0);
  EXPECT_DOUBLE_EQ(ne.x, 1.0);
  EXPECT_DOUBLE_EQ(ne.y, 1.0);
  EXPECT_DOUBLE_EQ(ne.z, 0.5);
}

TEST(BPW, Region) {
  const BPW b = overlay(5, 4);  // extent (1.0, -1.5)
  const Spline corners = b.region(0, -3);
  EXPECT_EQ(corners.name, "apron_region");
  EXPECT_TRUE(corners.closed);
  expectKnots(corners, {{30, 60, 0}, {31, 60, 0}, {31, 58.5, 0}, {30, 58.5, 0}});
  expectKnots(b.region(1, 1), knots(corners));

  // Two steps across, three down: the south-west corner is merged and the
  // closing north-west knot dropped.
  expectKnots(b.region(2, 3), {{30, 60, 0},
                               {30.5, 60, 0},
                               {31, 60, 0},
                               {31, 59.5, 0},
                               {31, 59, 0},
                               {31, 58.5, 0},
                               {30.5, 58.5, 0},
                               {30, 58.5, 0},
                               {30, 59, 0},
                               {30, 59.5, 0}});

  // One-pixel sides and zero pixel sizes have zero steps: the walks end.
  expectKnots(overlay(1, 4).region(3, 3),
              {{30, 60, 0}, {30, 59.5, 0}, {30, 59, 0}, {30, 58.5, 0}, {30, 59, 0}, {30, 59.5, 0}});
  EXPECT_EQ(overlay(1, 1).region(2, 2).count(), 1);
  EXPECT_EQ(overlay(6, 6, 0.0, 0.0).region(4, 4).count(), 1);
}

TEST(BPW, Tiles) {
  BPW b = overlay(1000, 600, 0.25, -0.25);
  // Overlap 1: tile (1, 0) of size 256 starts at source column 255.
  const BPW t = b.tile(1, 0, 256, 1);
  EXPECT_DOUBLE_EQ(t.Longitude, 30 + 0.25 * 255);
  EXPECT_DOUBLE_EQ(t.Latitude, 60);
  EXPECT_EQ(t.px, 256);
  EXPECT_EQ(t.py, 256);
  EXPECT_EQ(t.name, b.name);
  // Overlap 0: tile (0, 0) starts half a pixel in; the source keeps its own.
  const BPW t0 = b.tile(0, 0, 256, 0);
  EXPECT_DOUBLE_EQ(t0.Longitude, 30.125);
  EXPECT_DOUBLE_EQ(t0.Latitude, 59.875);
  EXPECT_EQ(t0.overlap, 0);
  EXPECT_EQ(b.overlap, 1);
  // Overlap 3 starts one pixel before the first pixel.
  EXPECT_DOUBLE_EQ(b.tile(0, 0, 256, 3).Longitude, 29.75);

  QList<BPW*> all = b.tiles(256);  // nx 4, ny 3
  EXPECT_EQ(all.size(), 20);
  EXPECT_DOUBLE_EQ(all[1]->Latitude, 60 - 0.25 * 255);  // column by column
  qDeleteAll(all);

  const Shape outer = b.tileGrid(256, false);
  ASSERT_EQ(outer.size(), 4);
  const int counts[] = {4, 4, 5, 5};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(outer.at(i)->count(), counts[i]) << i;
  EXPECT_EQ(outer.at(0)->lineColor, QColor(Qt::blue));
  EXPECT_DOUBLE_EQ(outer.at(1)->knotPoint(0).x, 30 + 0.25 * 255 * 4);
  EXPECT_EQ(b.tileGrid(256, true).size(), 5 + 4);

  b.px = -1;
  all = b.tiles(256);
  EXPECT_EQ(all.size(), 2 * 4);  // nx 1
  qDeleteAll(all);

  // Tile sizes of zero or below, and sizes not above the overlap (tiles
  // that would not step), give nothing.
  const struct {
    int s, overlap;
    bool built;
  } sizes[] = {{0, 1, false}, {-256, 1, false}, {1, 1, false}, {1, 0, true}, {5, 5, false}, {3, 5, false}, {6, 5, true}};
  for (const auto& c : sizes) {
    SCOPED_TRACE(testing::Message() << c.s << " over " << c.overlap);
    b.overlap = c.overlap;
    b.px = b.py = 40;
    all = b.tiles(c.s);
    EXPECT_EQ(all.isEmpty(), !c.built);
    qDeleteAll(all);
    EXPECT_EQ(b.tileGrid(c.s, true).isEmpty(), !c.built);
  }
}

TEST(BPW, TileCountsBeyondMemoryAreRefused) {
  // Picture sizes as a world file may give them: the counts pass the int
  // range or memory, and nothing is built.
  const struct {
    int px, py, s;
    bool all;
  } refused[] = {
      {std::numeric_limits<int>::max(), 1, 1, false},  // px / s + 1 beyond int
      {std::numeric_limits<int>::max(), std::numeric_limits<int>::max(), 1, true},
      {1000000000, 1000000000, 256, true},  // 1.5e13 tiles
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(testing::Message() << c.px << " x " << c.py << " / " << c.s);
    BPW b = overlay(c.px, c.py, 0.25, -0.25);
    EXPECT_TRUE(b.tiles(c.s).isEmpty());
    EXPECT_TRUE(b.tileGrid(c.s, c.all).isEmpty());
  }
  // Near the int range, with tiles to match, the counts are small.
  BPW wide = overlay(std::numeric_limits<int>::max(), 600, 0.25, -0.25);
  QList<BPW*> all = wide.tiles(1 << 30);  // nx 2, ny 1
  EXPECT_EQ(all.size(), 3 * 2);
  EXPECT_DOUBLE_EQ(all.last()->Longitude, 30 + 0.25 * double((1 << 30) - 1) * 2);
  qDeleteAll(all);
  EXPECT_EQ(wide.tileGrid(1 << 30, true).size(), 3 + 2);
}

#if defined(__SANITIZE_ADDRESS__)
// The heap bytes asked for while a tiling is built, through the address
// sanitizer's allocation hooks.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void*, std::size_t),
                                                         void (*)(const volatile void*));
extern "C" std::size_t __sanitizer_get_allocated_size(const volatile void*);

namespace {

std::atomic<bool> counting{false};
std::atomic<long long> heldBytes{0}, peakBytes{0};

void onAllocate(const volatile void*, std::size_t n) {
  if (!counting) return;
  const long long held = heldBytes += (long long)n;
  if (held > peakBytes) peakBytes = held;
}

void onRelease(const volatile void* p) {
  if (counting && p) heldBytes -= (long long)__sanitizer_get_allocated_size(p);
}

// Installs the hooks once; the sanitizer calls each hook as often as it
// was installed.
bool hooksInstalled() {
  static const bool installed = __sanitizer_install_malloc_and_free_hooks(onAllocate, onRelease) != 0;
  return installed;
}

// The most heap bytes held at once while f runs, beyond those held before.
template <class F>
long long heapPeak(F f) {
  EXPECT_TRUE(hooksInstalled());
  heldBytes = peakBytes = 0;
  counting = true;
  f();
  counting = false;
  return peakBytes;
}

}  // namespace
#endif

TEST(BPW, TilingPastTheMemoryBudgetBuildsNothing) {
  // The smallest budget that builds a tiling covers what building it takes
  // on the heap at its peak, without asking much more; a budget below it
  // refuses the tiling before anything is built.
  const struct {
    int px, py, s;
    bool all;
  } cases[] = {{200, 150, 10, true}, {500, 300, 10, false}, {55, 300, 7, true}, {17, 21, 1, true}, {1, 1, 5, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.px << " x " << c.py << " / " << c.s);
    BPW b = overlay(c.px, c.py, 0.25, -0.25);
    b.overlap = 0;  // tiles of one pixel step apart
    const auto buildsTiles = [&](long long budget) {
      const QList<BPW*> built = b.tiles(c.s, budget);
      qDeleteAll(built);
      return !built.isEmpty();
    };
    const auto buildsGrid = [&](long long budget) { return !b.tileGrid(c.s, c.all, budget).isEmpty(); };
    // The smallest budget that builds, searched from outside.
    const auto threshold = [](auto builds) {
      long long refused = 0, built = 1LL << 40;
      while (built - refused > 1) {
        const long long mid = refused + (built - refused) / 2;
        (builds(mid) ? built : refused) = mid;
      }
      return built;
    };
    const long long tiles = threshold(buildsTiles), grid = threshold(buildsGrid);
#if defined(__SANITIZE_ADDRESS__)
    const long long tilesPeak = heapPeak([&] { buildsTiles(1LL << 40); });
    const long long gridPeak = heapPeak([&] { buildsGrid(1LL << 40); });
    EXPECT_LE(tilesPeak, tiles);
    EXPECT_LE(tiles, 2 * tilesPeak);
    EXPECT_LE(gridPeak, grid);
    EXPECT_LE(grid, 2 * gridPeak);
    EXPECT_LT(heapPeak([&] { buildsTiles(tiles - 1); }), 1024);
    EXPECT_LT(heapPeak([&] { buildsGrid(grid - 1); }), 1024);
#else
    (void)tiles;
    (void)grid;
#endif
  }

  // The machine's own budget is half its available memory at most: on a
  // machine of less than 53 GB, 196M tiles (26.7 GB) and 58M knots (43 GB)
  // are refused.  The memory that counted before took them.
  const long long physical = sysconf(_SC_PHYS_PAGES) * sysconf(_SC_PAGESIZE);
  EXPECT_GT(BPW::tilingBudget(), 0);
  EXPECT_LE(BPW::tilingBudget(), physical / 2);
  if (physical / 2 >= 14002LL * 14002 * BPW::kTileBytes) GTEST_SKIP() << "a machine of 53 GB or more";
  EXPECT_TRUE(overlay(14000, 14000, 0.25, -0.25).tiles(1).isEmpty());
  EXPECT_TRUE(overlay(5400, 5400, 0.25, -0.25).tileGrid(1, true).isEmpty());
}
