#pragma once
// Overlays that write their own picture and world file, for the tests.
#include <QImage>
#include <QString>

#include "scenery/BPW.h"

namespace overlayfiles {

// Writes the picture and the world file at path (whose suffix names the
// picture's format) of a north-up overlay of that name, its upper-left
// pixel centred on 30 degrees east, 60 north, pixels of a thousandth of a
// degree; whether both were written.
inline bool writeNorthUp(const QString& worldFile, const QString& name, const QImage& picture) {
  BPW made;
  made.name = name;
  made.Longitude = 30;
  made.Latitude = 60;
  made.dx = 0.001;
  made.dy = -0.001;
  made.px = picture.width();
  made.py = picture.height();
  made.overlap = 1;
  return made.writeWorldFile(worldFile, &picture);
}

}  // namespace overlayfiles
