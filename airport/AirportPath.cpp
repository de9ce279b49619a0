#include "airport/AirportPath.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <exception>

#include "spline/RegularFile.h"
#include "spline/Shape.h"
#include "spline/ShapeXmlLoad.h"
#include "spline/SplineXml.h"

namespace wq {
namespace airport {

namespace {

QString withoutTrailingSeparators(const QString& folder) {
  QString base = folder.isEmpty() ? QStringLiteral(".") : folder;
  while (base.size() > 1 && (base.endsWith(QLatin1Char('/')) || base.endsWith(QLatin1Char('\\')))) base.chop(1);
  return base;
}

bool refuse(QString* why, const char* reason) {
  if (why) *why = QLatin1String(reason);
  return false;
}

// Names the file in the log while it is read; an exception that ends the
// read leaves it named for the message.
class ReadingFile {
 public:
  ReadingFile(ReadLog* log, const QString& path) : m_log(log), m_exceptions(std::uncaught_exceptions()) {
    if (!m_log) return;
    m_previous = m_log->current;
    m_log->current = path;
  }
  ~ReadingFile() {
    if (m_log && std::uncaught_exceptions() == m_exceptions) m_log->current = m_previous;
  }
  ReadingFile(const ReadingFile&) = delete;
  ReadingFile& operator=(const ReadingFile&) = delete;

 private:
  ReadLog* m_log;
  QString m_previous;
  int m_exceptions;
};

}  // namespace

QString sideFilePath(const QString& folder, const QString& relative, const QStringList& suffixes, QString* why) {
  QString rel = relative;
  rel.replace(QLatin1Char('\\'), QLatin1Char('/'));
  // Absolute paths, drive letters and UNC names are refused before any
  // cleaning could turn them into something harmless-looking.
  if (rel.isEmpty() || rel.startsWith(QLatin1Char('/')) || QDir::isAbsolutePath(rel) ||
      (rel.size() >= 2 && rel.at(1) == QLatin1Char(':')) || rel.contains(QChar(0))) {
    refuse(why, rel.isEmpty() ? "no file name" : "an absolute path");
    return QString();
  }
  rel = QDir::cleanPath(rel);
  if (rel == QLatin1String(".") || rel == QLatin1String("..") || rel.startsWith(QLatin1String("../"))) {
    refuse(why, "leads out of the airport's folder");
    return QString();
  }
  const QFileInfo info(rel);
  bool known = suffixes.isEmpty();
  for (const QString& s : suffixes) known = known || info.suffix().compare(s, Qt::CaseInsensitive) == 0;
  if (!known) {
    refuse(why, "not a file of the expected kind");
    return QString();
  }

  const QString base = withoutTrailingSeparators(folder);
  const QString path = base + QLatin1Char('/') + rel;
  // A link inside the folder must not lead out of it either.
  const QFileInfo target(path);
  if (target.exists() && !wq::isInsideFolder(QFileInfo(base).canonicalFilePath(), target.canonicalFilePath())) {
    refuse(why, "a link that leads out of the airport's folder");
    return QString();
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

// ---- reading ---------------------------------------------------------------------

void ReadLog::add(const QString& path, const QString& reason) { files.append(UnreadableFile{path, reason}); }

SideRead checkSideFile(const QString& folder, const QString& relative, const QStringList& suffixes, ReadLog* log,
                       QString* path) {
  QString why;
  const QString p = sideFilePath(folder, relative, suffixes, &why);
  if (path) *path = p;
  const auto unreadable = [&](const QString& where, const QString& reason) {
    if (log) log->add(where, reason);
    return SideRead::Unreadable;
  };
  if (p.isNull()) {
    // A relative name is noted in the folder, so that a later save there
    // knows the name is taken; an absolute one as it stands.
    QString rel = relative;
    rel.replace(QLatin1Char('\\'), QLatin1Char('/'));
    const bool absolute = rel.isEmpty() || rel.startsWith(QLatin1Char('/')) || QDir::isAbsolutePath(rel) ||
                          (rel.size() >= 2 && rel.at(1) == QLatin1Char(':'));
    return unreadable(absolute ? relative : withoutTrailingSeparators(folder) + QLatin1Char('/') + rel, why);
  }
  const QFileInfo info(p);
  // A later save could not write there either.
  if (info.isSymLink() && !info.exists()) return unreadable(p, QStringLiteral("a link to nothing"));
  // The airport names the file: without it the airport is not whole.
  if (!info.exists()) {
    if (log) log->add(p, QStringLiteral("missing"));
    return SideRead::Missing;
  }
  if (!info.isFile()) return unreadable(p, wq::fileReadText(wq::FileRead::NotRegular));
  if (info.size() > wq::kMaxInputFileBytes) return unreadable(p, wq::fileReadText(wq::FileRead::TooLarge));
  return SideRead::Read;
}

SideRead readSideFile(const QString& folder, const QString& relative, const QStringList& suffixes, ReadLog* log,
                      const std::function<bool(const QByteArray&)>& take) {
  QString path;
  const SideRead checked = checkSideFile(folder, relative, suffixes, log, &path);
  if (checked != SideRead::Read) return checked;
  const ReadingFile reading(log, path);
  QByteArray bytes;
  const wq::FileRead r = wq::readRegularFile(path, bytes);
  QString reason = wq::fileReadText(r);
  if (r == wq::FileRead::Ok) {
    if (take(bytes)) return SideRead::Read;
    reason = QStringLiteral("not well-formed");
  }
  if (log) log->add(path, reason);
  return SideRead::Unreadable;
}

// A shapefile is read through shapelib's own opening of every file of its
// set (the index, the table and its code page file, in whichever spelling
// shapelib tries): each must be a regular file inside the folder within the
// size limit.  A set that is there but refused or damaged is read not at
// all and noted in the log under the name the airport gives; the reason
// names the file of the set at fault.
static void readShapefileSet(Shape& shape, const QString& folder, const QString& path, ReadLog* log) {
  const ReadingFile reading(log, path);
  ShapefileRules rules;
  rules.root = QFileInfo(withoutTrailingSeparators(folder)).absoluteFilePath();
  rules.maxBytes = wq::kMaxInputFileBytes;
  rules.anyCase = true;
  ShapefileTrouble trouble;
  if (shape.importShapefile(QFileInfo(path).absoluteFilePath(), -1, rules, &trouble) || trouble.reason.isEmpty())
    return;
  QString reason = trouble.reason;
  const QFileInfo at(trouble.file);
  if (at.absoluteFilePath() != QFileInfo(path).absoluteFilePath())
    reason = at.fileName() + QStringLiteral(": ") + reason;
  if (log) log->add(path, reason);
}

// The relative name of a shapefile set's geometry file as it lies on disk:
// relative itself, or, when nothing has that exact name, the one file of
// its folder whose name differs from it in case alone (sets copied from
// other systems often come in capitals).
static QString shapefileOnDisk(const QString& folder, const QString& relative) {
  const QString path = sideFilePath(folder, relative, {QStringLiteral("shp")});
  const QFileInfo info(path);
  if (path.isNull() || info.exists() || info.isSymLink()) return relative;
  QStringList same;
  for (const QString& entry : info.dir().entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot))
    if (entry.compare(info.fileName(), Qt::CaseInsensitive) == 0) same << entry;
  if (same.size() != 1) return relative;
  QString rel = relative;
  rel.replace(QLatin1Char('\\'), QLatin1Char('/'));
  const int slash = rel.lastIndexOf(QLatin1Char('/'));
  return rel.left(slash + 1) + same.first();
}

void readShapeFile(Shape& shape, const QString& folder, const QString& relative, ReadLog* log) {
  static const QStringList suffixes{QStringLiteral("xml"), QStringLiteral("shp")};
  const bool set = QFileInfo(relative).suffix().compare(QLatin1String("shp"), Qt::CaseInsensitive) == 0;
  const QString onDisk = set ? shapefileOnDisk(folder, relative) : relative;
  QString path;
  if (checkSideFile(folder, onDisk, suffixes, log, &path) != SideRead::Read) return;
  if (set) {
    readShapefileSet(shape, folder, path, log);
  } else {
    readSideFile(folder, relative, suffixes, log,
                 [&](const QByteArray& bytes) { return wq::xml::loadShapeDocument(shape, bytes); });
  }
}

// ---- writing ---------------------------------------------------------------------

QString writeTarget(const QString& root, const QString& path, QString* why) {
  const QString rootReal = QFileInfo(withoutTrailingSeparators(root)).canonicalFilePath();
  if (rootReal.isEmpty()) {
    refuse(why, "the folder does not exist");
    return QString();
  }
  const QFileInfo info(path);
  // The nearest folder above the target that exists (those missing are
  // made inside it) must lie inside the root.
  QFileInfo dir(info.absolutePath());
  while (!dir.exists()) {
    if (dir.isSymLink()) {
      refuse(why, "a link to nothing on the way");
      return QString();
    }
    const QFileInfo up(dir.absolutePath());
    if (up.absoluteFilePath() == dir.absoluteFilePath()) break;
    dir = up;
  }
  if (!dir.isDir()) {
    refuse(why, "lies in something that is not a folder");
    return QString();
  }
  if (!wq::isInsideFolder(rootReal, dir.canonicalFilePath())) {
    refuse(why, "leads out of the folder");
    return QString();
  }
  if (info.isSymLink()) {
    const QString real = info.canonicalFilePath();
    if (real.isEmpty()) {
      refuse(why, "a link to nothing");
      return QString();
    }
    if (!wq::isInsideFolder(rootReal, real)) {
      refuse(why, "a link that leads out of the folder");
      return QString();
    }
    if (!QFileInfo(real).isFile()) {
      refuse(why, "not a regular file");
      return QString();
    }
    return real;
  }
  if (info.exists() && !info.isFile()) {
    refuse(why, "not a regular file");
    return QString();
  }
  return path;
}

bool writeContained(const QString& root, const QString& path, const QByteArray& bytes, QString* why) {
  const QString target = writeTarget(root, path, why);
  if (target.isNull()) return false;
  if (!wq::xml::writeFileAtomically(target, bytes)) return refuse(why, "cannot be written");
  return true;
}

}  // namespace airport
}  // namespace wq
