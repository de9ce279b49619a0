#pragma once
// Scenery tile index: the tile of a position, its numeric index, and the names
// of its 10-degree folder and 1-degree square.
#include <string>

struct TileBucket {
  int lon = 0;  // west edge of the tile's column group, whole degrees
  int lat = 0;  // south edge of the 1-degree square
  int x = 0;    // column inside the degree
  int y = 0;    // row inside the degree, 1/8 degree each

  // lon*16384 + lat*64 + y*8 + x + 2954880
  int index() const;
  // Folder name ("w010n50") and tile name ("w001n55") into two buffers of at
  // least 8 characters; returns the length of the tile name. A tile whose lon
  // or lat lies outside [-180, 180] x [-90, 90] is refused: both names are
  // left empty and the result is 0.
  int paths(char* folder, char* tile) const;
  // The same with the latitude first ("n50w010", "n55w001").
  int pathsLatFirst(char* folder, char* tile) const;
  // The two names as strings; false (and empty names) when refused.
  bool paths(std::string& folder, std::string& tile) const;
};

// Longitude width of the tiles at a latitude, degrees; 0 for the polar caps.
double tileSpan(double latitude);

// Fills the bucket from a position in degrees and returns its row y. A position
// that is not finite, or lies beyond +-1000 degrees, is refused: the bucket is
// left as it was and the result is -1.
int setTileBucket(double longitude, double latitude, TileBucket& bucket);
// The same, returning the bucket; a refused position gives the all-zero bucket.
TileBucket setTileBucket(double longitude, double latitude);
