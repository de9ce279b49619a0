// Coordinate text readers on arbitrary bytes: the formatter's point, latitude,
// longitude, stream and fixed-form readers, and the free-text readers of
// GeoPoint. Byte 0 chooses the formatter's flags, byte 1 its precision.
#include "geomath/CoordinateFormat.h"
#include "geomath/GeoPoint.h"
#include "geomath/GeoPointText.h"
#include "spline/Text8.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  CoordinateFormat format;
  format.setFlags(data[0] & 0x7F);
  format.setPrecision(data[1] % 20);
  const std::string text(reinterpret_cast<const char*>(data + 2), size - 2);

  const GeoMath::CGeoPoint point = format.parse(text);
  const double lat = format.parseLatitude(text);
  const double lon = format.parseLongitude(text);
  (void)format.format(point);
  (void)format.formatLatitude(lat);
  (void)format.formatLongitude(lon);

  // A valid point the default format writes reads back to within the
  // rounding of its seconds.
  if (point.isValid()) {
    const CoordinateFormat standard;
    const GeoMath::CGeoPoint back = standard.parse(standard.format(point));
    if (!(std::fabs(back.lat() - point.lat()) < 1e-7) || !(std::fabs(back.lon() - point.lon()) < 1e-7))
      __builtin_trap();
  }

  // The fuzzed format reads its own text of a valid point back, except in the
  // layout whose fields run together unsplit (no marks, no fixed widths,
  // minutes or seconds), which reads as undefined. Longitudes beyond half a
  // turn, which the point accepts, are clamped by the radian and degree modes.
  if (point.isValid() && std::fabs(point.lon()) <= M_PI) {
    const GeoMath::CGeoPoint again = format.parse(format.format(point));
    const int mode = format.flags() & CoordinateModeMask;
    const bool unsplittable =
        (format.flags() & NoMarks) && !(format.flags() & FixedWidth) && mode >= CoordinateModeDegMin;
    if (unsplittable) {
      if (again.lat() != UNDEFINED || again.lon() != UNDEFINED) __builtin_trap();
    } else {
      const double unitRad[] = {1.0, 0.017453292519943295, 0.017453292519943295 / 60, 0.017453292519943295 / 3600};
      const double tol = 0.5 * std::pow(10.0, -static_cast<double>(format.precision())) * unitRad[mode] + 1e-12;
      if (!(std::fabs(again.lat() - point.lat()) <= tol) ||
          !(std::fabs(std::remainder(again.lon() - point.lon(), 2 * M_PI)) <= tol))
        __builtin_trap();
    }
  }

  const GeoMath::CGeoPoint fixed = CoordinateFormat::parseFixed(text);
  if (fixed.lat() != UNDEFINED && !(std::fabs(fixed.lat()) <= GeoMath::HALF_PI + 1e-8)) __builtin_trap();

  std::istringstream in(text);
  GeoMath::CGeoPoint streamed;
  in >> streamed;

  const QString qtext = wq::fromAscii(text.data(), static_cast<int>(text.size()));
  GeoPoint g;
  g.parseText(qtext);
  (void)parseDms(qtext);
  (void)formatDms(g.Longitude);
  g.setFromText(qtext, qtext);
  QString a, b;
  g.toText(a, b);
  return 0;
}
