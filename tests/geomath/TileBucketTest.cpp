// The scenery tile index: the examples of the tiling scheme as a table.
#include "geomath/TileBucket.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

// Each row gives a position in degrees, the bucket's expected lon, lat, column x and row y, and
// optionally the packed index and the two names; setTileBucket is expected to return the row y.
TEST(TileBucket, Examples) {
  struct Case {
    double lon, lat;
    int bLon, bLat, x, y;
    int index;  // -1: not checked
    const char *folder, *tile;  // nullptr: not checked
  };
  // Worked index for the first row: -1*16384 + 55*64 + 2*8 + 2 + 2954880 = 2942034. The 88.5 and
  // 89.5 rows pin the polar bands, where lon snaps to a multiple of 8 or to 0.
  const Case cases[] = {
      {-0.5, 55.3, -1, 55, 2, 2, 2942034, "w010n50", "w001n55"},
      {37.6, 55.75, 37, 55, 2, 6, 3564658, "e030n50", "e037n55"},
      {13.2, 88.5, 8, 88, 0, 4, -1, "e000n80", "e008n88"},
      {-13.2, 88.5, -16, 88, 0, 4, -1, "w020n80", "w016n88"},
      {-179.5, 88.5, -180, 88, 0, 4, -1, "w180n80", "w180n88"},
      {123.4, 89.5, 0, 89, 0, 4, -1, nullptr, nullptr},  // polar cap
      {-123.4, 89.5, 0, 89, 0, 4, -1, nullptr, nullptr},
      {-3.00000001, 10.0, -3, 10, 0, 0, -1, nullptr, nullptr},
      {-3.0, 86.5, 0, 86, 0, 4, -1, nullptr, nullptr},  // whole negative longitude snaps toward zero
      {-3.5, 86.5, -4, 86, 0, 4, -1, nullptr, nullptr},
      {151.2, -33.9, 151, -34, 0, 0, -1, "e150s40", "e151s34"},
      {151.3, -33.9, 151, -34, 1, 0, -1, nullptr, nullptr},
      {-70.0, -89.5, 0, -90, 0, 4, -1, "e000s90", "e000s90"},
      {0.0, 0.0, 0, 0, 0, 0, 2954880, "e000n00", "e000n00"},
      {179.99, 0.1, 179, 0, 7, 0, -1, "e170n00", "e179n00"},
      {-180.0, -0.1, -180, -1, 0, 7, -1, "w180s10", "w180s01"},
  };
  for (const Case& c : cases) {
    TileBucket b;
    // The return value doubles as the row, so a caller can test it without reading the struct.
    EXPECT_EQ(setTileBucket(c.lon, c.lat, b), c.y) << c.lon << " " << c.lat;
    EXPECT_EQ(b.lon, c.bLon) << c.lon << " " << c.lat;
    EXPECT_EQ(b.lat, c.bLat) << c.lon << " " << c.lat;
    EXPECT_EQ(b.x, c.x) << c.lon << " " << c.lat;
    EXPECT_EQ(b.y, c.y) << c.lon << " " << c.lat;
    // 2954880 is (180 << 14) + (90 << 6), so this check and the next describe the same packing
    // with lon and lat shifted to be non-negative; the shift of 3 leaves three bits for x, and
    // every x and y in the table is within 0..7.
    EXPECT_EQ(b.index(), b.lon * 16384 + b.lat * 64 + b.y * 8 + b.x + 2954880);
    EXPECT_EQ(b.index(), ((b.lon + 180) << 14) + ((b.lat + 90) << 6) + (b.y << 3) + b.x);
    if (c.index >= 0) {
      EXPECT_EQ(b.index(), c.index);
    }
    if (c.folder) {
      char folder[8], tile[8];
      // Both names are seven characters, e.g. "w010n50", so eight bytes hold each with its
      // terminator; the return is that length.
      EXPECT_EQ(b.paths(folder, tile), 7);
      EXPECT_STREQ(folder, c.folder);
      EXPECT_STREQ(tile, c.tile);
    }
  }
  // Same bucket as the first row, with the latitude part written before the longitude part.
  TileBucket b;
  setTileBucket(-0.5, 55.3, b);
  char folder[8], tile[8];
  EXPECT_EQ(b.pathsLatFirst(folder, tile), 7);
  EXPECT_STREQ(folder, "n50w010");
  EXPECT_STREQ(tile, "n55w001");

  // The value-returning overload and the std::string form of paths give the same results as the
  // out-parameter forms.
  const TileBucket v = setTileBucket(37.6, 55.75);
  EXPECT_EQ(v.index(), 3564658);
  std::string f, t;
  EXPECT_TRUE(v.paths(f, t));
  EXPECT_EQ(f, "e030n50");
  EXPECT_EQ(t, "e037n55");
  // A NaN longitude in the value form yields the bucket whose fields are all zero: lon 0, lat 0, y
  // 0, x 0 gives exactly the 2954880 offset.
  EXPECT_EQ(setTileBucket(std::nan(""), 1.0).index(), 2954880);
  // lon 999 has no name, so paths returns false and leaves the output strings empty rather than
  // stale.
  const TileBucket outside{999, 0, 0, 0};
  EXPECT_FALSE(outside.paths(f, t));
  EXPECT_EQ(f, "");
}

// Each pair pins a band edge from both sides, e.g. 22 gets 0.25 but 21.99 gets 0.125, and -22 gets
// 0.125 but -22.01 gets 0.25; the bands are not mirror images at the poles (89 gives 0, -89 gives
// 8).
TEST(TileBucket, Spans) {
  const struct {
    double lat, span;
  } table[] = {{90, 0},    {89, 0},   {88.9, 8}, {88, 8},    {87, 4},      {86, 4},       {85, 2},
               {83, 2},    {80, 1},   {76, 1},   {70, 0.5},  {62, 0.5},    {61.9, 0.25},  {22, 0.25},
               {21.99, 0.125}, {0, 0.125}, {-22, 0.125}, {-22.01, 0.25}, {-62, 0.25}, {-62.1, 0.5}, {-76, 0.5},
               {-80, 1},   {-83, 1},  {-85, 2},  {-86, 2},   {-87, 4},     {-88, 4},      {-88.5, 8},
               {-89, 8},   {-89.5, 0}, {-90, 0}};
  for (const auto& t : table) EXPECT_EQ(tileSpan(t.lat), t.span) << t.lat;
  EXPECT_EQ(tileSpan(std::nan("")), 0.0);
}

// Non-finite and huge inputs must be refused without touching the bucket, which is preset to lon
// 5, lat 6 to show that.
TEST(TileBucket, RefusesWhatCannotBeNamed) {
  TileBucket b;
  b.lon = 5;
  b.lat = 6;
  // 1e300 and -5e9 are finite but too large for the integer fields, so they are refused like NaN
  // and the infinities.
  for (double bad : {std::nan(""), std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                     1e300, -5e9}) {
    EXPECT_EQ(setTileBucket(bad, 10.0, b), -1);
    EXPECT_EQ(setTileBucket(10.0, bad, b), -1);
    EXPECT_EQ(b.lon, 5);
    EXPECT_EQ(b.lat, 6);
  }
  // Positions somewhat outside the globe still fill the fields.
  EXPECT_EQ(setTileBucket(400.0, 10.0, b), 0);
  EXPECT_EQ(b.lon, 400);

  // Names are refused for fields outside the globe and never overrun.
  char folder[8], tile[8];
  // Filling with 'x' first proves that a refused call still writes the terminator at the start of
  // each buffer.
  std::memset(folder, 'x', sizeof folder);
  std::memset(tile, 'x', sizeof tile);
  EXPECT_EQ(b.paths(folder, tile), 0);
  EXPECT_STREQ(folder, "");
  EXPECT_STREQ(tile, "");
  // Refused buckets include lat 91, lon 181 and the most negative int, for both naming orders.
  for (const TileBucket& t : {TileBucket{-2000000000, 0, 0, 0}, TileBucket{0, 91, 0, 0}, TileBucket{181, 0, 0, 0},
                              TileBucket{0, -2147483647 - 1, 0, 0}}) {
    EXPECT_EQ(t.paths(folder, tile), 0);
    EXPECT_EQ(t.pathsLatFirst(folder, tile), 0);
    EXPECT_STREQ(folder, "");
  }
  // The exact corners 180/90 and -180/-90 are still inside the globe and named.
  const TileBucket east{180, 90, 0, 0}, west{-180, -90, 0, 0};
  EXPECT_EQ(east.paths(folder, tile), 7);
  EXPECT_STREQ(tile, "e180n90");
  EXPECT_EQ(west.pathsLatFirst(folder, tile), 7);
  EXPECT_STREQ(tile, "s90w180");
}
