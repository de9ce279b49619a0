#include "airport/AirportPath.h"

#include <QDir>
#include <QFileInfo>

#include "spline/SplineXml.h"

namespace wq {
namespace airport {

QString sideFilePath(const QString& folder, const QString& relative, const QStringList& suffixes) {
  QString rel = relative;
  rel.replace(QLatin1Char('\\'), QLatin1Char('/'));
  // Absolute paths, drive letters and UNC names are refused before any
  // cleaning could turn them into something harmless-looking.
  if (rel.isEmpty() || rel.startsWith(QLatin1Char('/')) || QDir::isAbsolutePath(rel) ||
      (rel.size() >= 2 && rel.at(1) == QLatin1Char(':')) || rel.contains(QChar(0)))
    return QString();
  rel = QDir::cleanPath(rel);
  if (rel == QLatin1String(".") || rel == QLatin1String("..") || rel.startsWith(QLatin1String("../")))
    return QString();
  const QFileInfo info(rel);
  bool known = false;
  for (const QString& s : suffixes) known = known || info.suffix().compare(s, Qt::CaseInsensitive) == 0;
  if (!known) return QString();

  QString base = folder.isEmpty() ? QStringLiteral(".") : folder;
  while (base.size() > 1 && (base.endsWith(QLatin1Char('/')) || base.endsWith(QLatin1Char('\\')))) base.chop(1);
  const QString path = base + QLatin1Char('/') + rel;
  // A link inside the folder must not lead out of it either.
  const QFileInfo target(path);
  if (target.exists()) {
    const QString root = QFileInfo(base).canonicalFilePath();
    const QString real = target.canonicalFilePath();
    if (root.isEmpty() || !real.startsWith(root + QLatin1Char('/'))) return QString();
  }
  return path;
}

QString safeFileName(const QString& name) {
  QString out;
  out.reserve(name.size());
  for (const QChar c : name) {
    const bool keep = c.isLetterOrNumber() || c == QLatin1Char('-') || c == QLatin1Char('_') || c == QLatin1Char('.');
    out.append(keep ? c : QLatin1Char('_'));
  }
  while (out.startsWith(QLatin1Char('.'))) out[0] = QLatin1Char('_');
  if (out.isEmpty()) out = QStringLiteral("_");
  return out.left(80);
}

bool writeFileSafely(const QString& path, const QByteArray& bytes) {
  const QFileInfo info(path);
  if (info.exists() && !info.isFile()) return false;
  return wq::xml::writeFileAtomically(path, bytes);
}

}  // namespace airport
}  // namespace wq
