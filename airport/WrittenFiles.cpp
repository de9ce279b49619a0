#include "airport/WrittenFiles.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <sys/stat.h>

#include "spline/RegularFile.h"
#include "spline/ReplaceFiles.h"
#include "spline/SplineXml.h"

namespace wq {
namespace airport {

namespace {

const QByteArray kFirstLine = "wq written files 1";
// A line is some 100 bytes: room for tens of thousands of files.
constexpr qint64 kMaxRecordBytes = qint64(4) << 20;

// A name of a file in the folder itself, not the record's.
bool plainName(const QString& name) {
  return !name.isEmpty() && !name.contains(QLatin1Char('/')) && name != QLatin1String(".") &&
         name != QLatin1String("..") && name != QLatin1String(".wq_written");
}

}  // namespace

const char* const WrittenFiles::kRecord = ".wq_written";

WrittenFiles::WrittenFiles(const QString& folder)
    : m_folder(QFileInfo(folder.isEmpty() ? QStringLiteral(".") : folder).absoluteFilePath()) {
  const QString record = path(QLatin1String(kRecord));
  const auto refuse = [&](const char* why) { m_refusal = record + QStringLiteral(": ") + QLatin1String(why); };
  struct stat st;
  if (::lstat(QFile::encodeName(record).constData(), &st) != 0) {
    if (errno != ENOENT && errno != ENOTDIR) refuse("cannot be reached");
    return;
  }
  QByteArray bytes;
  const wq::FileRead read = S_ISLNK(st.st_mode) ? wq::FileRead::NotRegular : wq::readRegularFile(record, bytes, kMaxRecordBytes);
  if (S_ISLNK(st.st_mode)) {
    refuse("a link, not the record of the files written here");
  } else if (read != wq::FileRead::Ok) {
    refuse(qPrintable(wq::fileReadText(read, kMaxRecordBytes)));
  } else if (wq::isWriteProtected(record)) {
    refuse("write-protected");
  }
  if (!m_refusal.isEmpty()) return;
  const QList<QByteArray> lines = bytes.split('\n');
  bool ok = !lines.isEmpty() && lines.first() == kFirstLine && lines.last().isEmpty();
  for (int i = 1; ok && i + 1 < lines.size(); ++i) {
    // "<size> <SHA-256 in hex> <percent-encoded file name>"
    const QList<QByteArray> fields = lines[i].split(' ');
    Entry e;
    bool number = false;
    if (fields.size() == 3) e.size = fields[0].toLongLong(&number);
    const QString name = fields.size() == 3 ? QUrl::fromPercentEncoding(fields[2]) : QString();
    ok = number && e.size >= 0 && fields[1].size() == 64 &&
         std::all_of(fields[1].begin(), fields[1].end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }) &&
         plainName(name);
    e.hash = fields.value(1);
    if (ok) m_entries[name].append(e);
  }
  if (!ok) {
    m_entries.clear();
    refuse("not the record of the files written here");
  }
}

WrittenFiles::~WrittenFiles() { removeStaged(); }

QString WrittenFiles::path(const QString& name) const { return m_folder + QLatin1Char('/') + name; }

namespace {

// The size and SHA-256 of a regular file, read in pieces.
bool measure(const QString& path, qint64& size, QByteArray& hash) {
  QFile file;
  if (wq::openRegularFile(file, path, std::numeric_limits<qint64>::max()) != wq::FileRead::Ok) return false;
  QCryptographicHash sha(QCryptographicHash::Sha256);
  char buffer[1 << 16];
  size = 0;
  for (;;) {
    const qint64 n = file.read(buffer, sizeof buffer);
    if (n < 0) return false;
    if (n == 0) break;
    sha.addData(buffer, static_cast<int>(n));
    size += n;
  }
  hash = sha.result().toHex();
  return true;
}

}  // namespace

QString WrittenFiles::refusalToWrite(const QString& name) {
  if (!m_refusal.isEmpty()) return m_refusal;
  const QString p = path(name);
  const auto refused = [&](const char* why) { return p + QStringLiteral(": ") + QLatin1String(why); };
  if (!plainName(name)) return refused("not a file these exports write");
  struct stat st;
  if (::lstat(QFile::encodeName(p).constData(), &st) != 0)
    return errno == ENOENT ? QString() : refused("cannot be reached");
  if (S_ISLNK(st.st_mode)) return refused("a link, not a file these exports wrote");
  if (!S_ISREG(st.st_mode)) return refused("not a regular file");
  if (wq::isWriteProtected(p)) return refused("write-protected");
  const QList<Entry> recorded = m_entries.value(name);
  Entry there;
  if (std::any_of(recorded.begin(), recorded.end(), [&](const Entry& e) { return e.size == st.st_size; }) &&
      measure(p, there.size, there.hash) && recorded.contains(there))
    return QString();
  return refused("a file these exports did not write");
}

bool WrittenFiles::stage(const QString& name, const QByteArray& bytes) {
  struct stat st;
  // A temporary beside a link would lie beside the file it leads to.
  if (::lstat(QFile::encodeName(path(name)).constData(), &st) == 0 && S_ISLNK(st.st_mode)) return false;
  const QString temporary = wq::createTemporaryBeside(path(name));
  if (temporary.isEmpty()) return false;
  Staged s{temporary, name, Entry()};
  m_staged.append(s);
  QFile file(temporary);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered) || file.write(bytes) != bytes.size()) return false;
  file.close();
  if (file.error() != QFileDevice::NoError) return false;
  m_staged.last().entry.size = bytes.size();
  m_staged.last().entry.hash = QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
  return true;
}

void WrittenFiles::stageFile(const QString& temporary, const QString& name) {
  m_staged.append(Staged{temporary, name, Entry()});
}

void WrittenFiles::removeStaged() {
  for (const Staged& s : m_staged) QFile::remove(s.temporary);
  m_staged.clear();
}

bool WrittenFiles::saveRecord() {
  QStringList names = m_entries.keys();
  names.sort();
  QByteArray text = kFirstLine + '\n';
  for (const QString& name : names)
    for (const Entry& e : m_entries.value(name))
      text += QByteArray::number(e.size) + ' ' + e.hash + ' ' + QUrl::toPercentEncoding(name) + '\n';
  return wq::xml::writeFileAtomically(path(QLatin1String(kRecord)), text);
}

bool WrittenFiles::commit(QString* error) {
  const auto fail = [&](const QString& why) {
    if (error) *error = why;
    removeStaged();
    return false;
  };
  if (m_staged.isEmpty()) return true;
  for (Staged& s : m_staged) {
    const QString why = refusalToWrite(s.name);
    if (!why.isEmpty()) return fail(why);
    if (s.entry.size < 0 && !measure(s.temporary, s.entry.size, s.entry.hash))
      return fail(path(s.name) + QStringLiteral(": cannot be written"));
  }
  // Entries of files gone or changed in size are of no use any more.
  for (auto it = m_entries.begin(); it != m_entries.end();) {
    struct stat st;
    if (::lstat(QFile::encodeName(path(it.key())).constData(), &st) == 0)
      it.value().erase(std::remove_if(it.value().begin(), it.value().end(),
                                      [&](const Entry& e) { return e.size != st.st_size; }),
                       it.value().end());
    else
      it.value().clear();
    if (it.value().isEmpty())
      it = m_entries.erase(it);
    else
      ++it;
  }
  // Old and new bytes alike while the files change.
  QList<QPair<QString, QString>> pairs;
  for (const Staged& s : m_staged) {
    if (!m_entries[s.name].contains(s.entry)) m_entries[s.name].append(s.entry);
    pairs.append({s.temporary, path(s.name)});
  }
  if (!saveRecord()) return fail(path(QLatin1String(kRecord)) + QStringLiteral(": cannot be written"));
  QString why;
  if (!wq::replaceTogether(pairs, {}, &why)) return fail(why);
  for (const Staged& s : m_staged) m_entries[s.name] = {s.entry};
  m_staged.clear();
  // The files stand; a record that keeps naming their old bytes as well
  // is still right.
  saveRecord();
  return true;
}

}  // namespace airport
}  // namespace wq
