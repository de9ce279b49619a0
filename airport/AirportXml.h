#pragma once
// Attribute readers that the airport items share beyond those of the
// spline library's storage form.
#include <QDomElement>
#include <QString>

#include <cmath>

#include "spline/Text8.h"

namespace wq {
namespace xml {

// A real parsed at single precision and widened, as the runway's sizes are
// stored: "40.1" reads as 40.099998474121094.  Absent, unparsable or
// non-finite text reads as 0.
inline double readSingle(const QDomElement& e, const QString& name) {
  bool ok = false;
  const float v = e.attribute(name).toFloat(&ok);
  return ok && std::isfinite(v) ? static_cast<double>(v) : 0.0;
}

using wq::through8Bit;

}  // namespace xml
}  // namespace wq
