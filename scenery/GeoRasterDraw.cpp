// Drawing an Imagine raster block by block in an airport's local frame.
#include <QPainter>

#include <gdal.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "airport/Airport.h"
#include "scenery/GeoRaster.h"
#include "spline/Spline.h"

void GeoRaster::draw(QPainter* painter, const int map[4], const Airport& airport) const {
  if (!m_handle || !painter || !byteBands(map)) return;
  GDALDatasetH ds = static_cast<GDALDatasetH>(m_handle);
  const BPW g = georeference();
  if (!g.isGeoreferenced()) return;
  const int bands = bandCount();

  struct Mapped {
    int byte;
    GDALRasterBandH band;
    int bw, bh, perRow, perColumn;
    std::vector<unsigned char> buffer;  // one block of this band
  };
  std::vector<Mapped> mapped;
  for (int k = 0; k < 4; ++k) {
    if (map[k] < 0 || map[k] >= bands) continue;
    GDALRasterBandH band = GDALGetRasterBand(ds, map[k] + 1);
    Blocks b;
    if (!blocksOf(map[k] + 1, b) || !heldByItsFiles(&b, map[k] + 1)) return;
    Mapped m{k, band, b.bw, b.bh, b.perRow, b.perColumn, std::vector<unsigned char>(b.bytes)};
    mapped.push_back(std::move(m));
  }
  if (mapped.empty()) return;
  // The blocks of every mapped band must cover the same pixels.
  const Mapped& first = mapped.front();
  for (const Mapped& m : mapped)
    if (m.bw != first.bw || m.bh != first.bh || m.perRow != first.perRow || m.perColumn != first.perColumn) return;

  painter->setPen(QColor(Qt::blue));
  const int bw = first.bw, bh = first.bh;
  QImage block(bw, bh, QImage::Format_RGB32);
  if (block.isNull()) return;
  for (int r = 0; r < first.perColumn; ++r) {
    for (int c = 0; c < first.perRow; ++c) {
      unsigned char* bits = block.bits();
      std::memset(bits, 0, std::size_t(block.sizeInBytes()));
      for (Mapped& m : mapped) {
        std::fill(m.buffer.begin(), m.buffer.end(), 0);
        if (GDALReadBlock(m.band, c, r, m.buffer.data()) != CE_None) continue;
        for (int y = 0; y < bh; ++y)
          for (int x = 0; x < bw; ++x)
            bits[m.byte + 4 * (x + std::size_t(bh - 1 - y) * bw)] = m.buffer[std::size_t(y) * bw + x];
      }
      // The block's own pixels: its first pixel centre is pixel
      // (c*bw, r*bh) of the raster, and its full outline runs along the
      // outer edges of its pixels.
      BPW t(g);
      t.px = bw;
      t.py = bh;
      t.overlap = 0;
      t.Longitude = g.Longitude + g.dx * double(bw) * c;
      t.Latitude = g.Latitude + g.dy * double(bh) * r;
      Spline s = t.fullOutline();
      airport.splineGeoToLocal(s);
      Point3d min = s.centre(), max = min;
      s.bounds(min, max, false, true);
      painter->drawImage(QRectF(min.x, min.y, std::fabs(max.x - min.x), std::fabs(max.y - min.y)), block);
    }
  }
}
