#pragma once
// The scenery model's ellipsoid as the tests give it to the outside tools
// (GeodSolve, GeodesicProj, CartConvert: "-e a f").
#include <QStringList>

namespace wqtest {

constexpr double kModelA = 6378138.12;  // semi-major axis, m

inline QStringList modelEllipsoidArgs() {
  return {QStringLiteral("-e"), QStringLiteral("6378138.12"), QStringLiteral("0.003352814")};
}

}  // namespace wqtest
