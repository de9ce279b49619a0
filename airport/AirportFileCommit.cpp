#include "airport/AirportFileCommit.h"

#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <new>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>

#include "airport/AirportPath.h"
#include "spline/PlainTree.h"
#include "spline/RegularFile.h"
#include "spline/SplineXml.h"
#include "spline/XmlChildren.h"

namespace wq {
namespace airport {

namespace {

const QString kSideFolder = QStringLiteral("AirData");
const QString kLights = QStringLiteral("lights");
const QString kSaving = QStringLiteral(".saving-");
const int kRandomPart = 6;
const QString kFiles = QStringLiteral("files");
const QString kJournal = QStringLiteral("save");
const QString kJournalNew = QStringLiteral("save.new");
// The journal's place beside its staging folder while the folder is made
// and removed: "<staging folder>.save".
const QString kBeside = QStringLiteral(".save");
const QString kBackup = QStringLiteral("old-");
const QByteArray kJournalHead = "wq airport save 2";
// The longest name of an entry that file systems take.
constexpr int kMaxName = 255;
// Some 100 bytes a side file: room for a hundred thousand of them.
constexpr qint64 kMaxJournalBytes = qint64(16) << 20;

// ---- the journal ------------------------------------------------------------------

QByteArray encoded(const QString& name) { return name.toUtf8().toPercentEncoding(); }

QByteArray fileText(const SaveJournal::File& f) { return QByteArray::number(f.size) + ' ' + f.hash; }

bool parseSize(const QByteArray& text, qint64& size) {
  // Written as the plain decimal: "07" is no size of a journal's.
  if (text.isEmpty() || text.size() > 18 || (text.size() > 1 && text.startsWith('0'))) return false;
  for (const char c : text)
    if (c < '0' || c > '9') return false;
  size = text.toLongLong();
  return true;
}

bool parseHash(const QByteArray& text) {
  return text.size() == 64 &&
         std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// A name as journalText encodes it, and only so.
bool parseName(const QByteArray& text, QString& name) {
  const QByteArray bytes = QByteArray::fromPercentEncoding(text);
  name = QString::fromUtf8(bytes);
  return !name.isEmpty() && !name.contains(QChar(0)) && name.toUtf8() == bytes && encoded(name) == text;
}

// "<size> <hash>" and, when named, " <name>".
bool parseFile(const QByteArray& value, SaveJournal::File& f, bool named) {
  const QList<QByteArray> parts = value.split(' ');
  if (parts.size() != (named ? 3 : 2) || !parseSize(parts[0], f.size) || !parseHash(parts[1])) return false;
  f.hash = parts[1];
  return !named || parseName(parts[2], f.path);
}

// ---- names ------------------------------------------------------------------------

int nameBytes(const QString& name) { return QFile::encodeName(name).size(); }

// The beginning of the names of the staging folders of saves of the main
// file of that name: "." + main + ".saving-", six random characters
// following.  A main file's name too long to leave room within a name's
// limit for that and the journal's ".save" beside the folder gives way to
// its beginning, "~" and the first 16 hexadecimal digits of the SHA-256 of
// the whole name.
QString stagingPrefix(const QString& main) {
  const QString plain = QLatin1Char('.') + main + kSaving;
  const int added = kRandomPart + kBeside.size();
  if (nameBytes(plain) + added <= kMaxName) return plain;
  const QString hash = QString::fromLatin1(sha256Hex(main.toUtf8()).left(16));
  const int room = kMaxName - added - kSaving.size() - hash.size() - 2;
  QString cut = main;
  while (!cut.isEmpty() && (nameBytes(cut) > room || QChar(cut.back()).isHighSurrogate())) cut.chop(1);
  return QLatin1Char('.') + cut + QLatin1Char('~') + hash + kSaving;
}

bool isRandomPart(const QString& text) {
  return text.size() == kRandomPart && std::all_of(text.begin(), text.end(), [](QChar c) {
           return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) ||
                  (c >= QLatin1Char('0') && c <= QLatin1Char('9'));
         });
}

// Whether the name is one of a staging folder of a save: "." and a name,
// ".saving-" and six letters or digits.
bool isStagingName(const QString& entry) {
  const int at = entry.size() - kRandomPart - kSaving.size();
  return entry.startsWith(QLatin1Char('.')) && at >= 2 && entry.mid(at, kSaving.size()) == kSaving &&
         isRandomPart(entry.right(kRandomPart));
}

// Whether it is one of a staging folder of saves of that main file.
bool isStagingOf(const QString& entry, const QString& main) {
  const QString prefix = stagingPrefix(main);
  return entry.size() == prefix.size() + kRandomPart && entry.startsWith(prefix) && isStagingName(entry);
}

const CheckedFolder::StagingKind& stagingKind() {
  static const CheckedFolder::StagingKind kind{isStagingName, kJournal, kBeside};
  return kind;
}

QString dirOf(const QString& relative) {
  const int slash = relative.lastIndexOf(QLatin1Char('/'));
  return slash < 0 ? QString() : relative.left(slash);
}
QString leafOf(const QString& relative) { return relative.mid(relative.lastIndexOf(QLatin1Char('/')) + 1); }

// A side file that a save writes, as relative names it: "AirData/<name>.xml"
// directly in the side folder and inside the folder; else null.
QString saveSideFile(const QString& folder, const QString& relative) {
  QString rel = relative;
  rel.replace(QLatin1Char('\\'), QLatin1Char('/'));
  rel = QDir::cleanPath(rel);
  if (!rel.startsWith(kSideFolder + QLatin1Char('/')) || rel.indexOf(QLatin1Char('/'), kSideFolder.size() + 1) >= 0)
    return QString();
  return sideFilePath(folder, rel, {QStringLiteral("xml")}).isNull() ? QString() : rel;
}

// ---- the side files main files name ---------------------------------------------------

const QString kFilename = QStringLiteral("filename");

// The "filename" texts that the reader follows from the root: sections
// and routes, objects, runways' strips and lights.
template <class Node>
void namedFiles(const Node& root, QStringList& out) {
  const auto take = [&](const Node& e) {
    if (!e.isNull() && e.hasAttribute(kFilename)) out << e.attribute(kFilename);
  };
  for (const char* tag : {"Parkings", "Airplane_rout", "Car_rout", "Lights", "Tracks", "PortPoints", "Labels",
                          "Airfields", "BPWs"})
    take(root.firstChildElement(QLatin1String(tag)));
  wq::xml::forEachChildElement(root.firstChildElement(QStringLiteral("Objects")), take);
  wq::xml::forEachChildElement(root.firstChildElement(QStringLiteral("Runways")), [&](const Node& runway) {
    take(runway.firstChildElement(QStringLiteral("Strip")));
    take(runway.firstChildElement(QStringLiteral("Lights")));
  });
}

// The side files that an airport document of these bytes names, as its
// "filename" texts, in out; false when the bytes do not parse as the open
// parses them, whatever their encoding (a character reference standing for
// its character).  Bytes that parse without an "Airport" element name none.
bool sideFilesNamedIn(const QByteArray& bytes, QStringList& out) {
  out.clear();
  wq::xml::PlainTree tree;
  if (tree.parse(bytes)) {
    const wq::xml::PlainNode root = tree.firstElementNamed(QStringLiteral("Airport"));
    if (!root.isNull()) namedFiles(root, out);
    return true;
  }
  QDomDocument doc;
  if (!wq::xml::parseDocument(doc, bytes)) return false;
  const QDomElement root = doc.elementsByTagName(QStringLiteral("Airport")).item(0).toElement();
  if (!root.isNull()) namedFiles(root, out);
  return true;
}

QStringList sideFilesNamedIn(const QByteArray& bytes) {
  QStringList out;
  sideFilesNamedIn(bytes, out);
  return out;
}

QString placeIn(const CheckedFolder& folder, const QString& relative) {
  QString rel = relative;
  rel.replace(QLatin1Char('\\'), QLatin1Char('/'));
  return placeOf(folder.path() + QLatin1Char('/') + rel);
}

// ---- what a file of the folder may name -------------------------------------------

// What the bytes of a file tell, piece by piece, of whether the open could
// take it for an airport document.  The open reads XML in an encoding that
// writes ASCII as its own bytes (UTF-8, Latin-1, the code pages) or in
// UTF-16 or UTF-32 of either byte order, known by a byte-order mark or a
// declaration.  Every such document begins, after a byte-order mark and
// white space of any length, with a "<"; and the airport the open takes is
// an element named "Airport", whose start tag stands in the text as it is
// (a tag's name holds no references), unless an entity the document
// declares gives it.  A file that begins otherwise is no document; one in
// which neither "<Airport" nor "<!ENTITY" stands, in any of these
// encodings, holds no airport, whole or damaged.
class DocumentMarks {
 public:
  enum class Start { Open, Xml, Other };

  void lookAtStart(const QByteArray& piece) {
    for (int i = 0; m_start == Start::Open && i < piece.size(); ++i, ++m_at) {
      const unsigned char c = static_cast<unsigned char>(piece[i]);
      // The zero bytes of the wider encodings pass with the white space.
      const bool blank = c == 0 || c == ' ' || c == '\t' || c == '\r' || c == '\n';
      const bool byteOrderMark = m_at < 4 && (c == 0xEF || c == 0xBB || c == 0xBF || c == 0xFE || c == 0xFF);
      if (!blank && !byteOrderMark) m_start = c == '<' ? Start::Xml : Start::Other;
    }
  }
  Start start() const { return m_start; }

  void lookForMarks(const QByteArray& piece) {
    if (m_marked) return;
    // A mark across the pieces' seam lies within the seam.
    m_marked = holdsMark(m_tail + piece.left(kLongest - 1)) || holdsMark(piece);
    // A copy: the piece's bytes may be the reader's buffer.
    const QByteArray joined = piece.size() >= kLongest - 1 ? piece : m_tail + piece;
    const int kept = std::min(kLongest - 1, joined.size());
    m_tail = QByteArray(joined.constData() + joined.size() - kept, kept);
  }
  bool mayHoldAnAirport() const { return m_marked; }

 private:
  static constexpr int kLongest = 8 * 4;  // "<Airport" in UTF-32
  struct Mark {
    QByteArray bytes;
    int at;  // where its "<" lies in it
  };
  static const std::vector<Mark>& marks() {
    static const std::vector<Mark> all = [] {
      std::vector<Mark> out;
      for (const char* text : {"<Airport", "<!ENTITY"})
        for (const int width : {1, 2, 4})
          for (const bool bigEndian : {false, true}) {
            if (width == 1 && bigEndian) continue;
            QByteArray mark;
            for (const char* c = text; *c; ++c) {
              QByteArray unit(width, '\0');
              unit[bigEndian ? width - 1 : 0] = *c;
              mark += unit;
            }
            out.push_back({mark, bigEndian ? width - 1 : 0});
          }
      return out;
    }();
    return all;
  }
  // Every mark holds a "<": only the places of those are compared.
  static bool holdsMark(const QByteArray& text) {
    const char* const begin = text.constData();
    const char* const end = begin + text.size();
    for (const char* p = begin; p < end; ++p) {
      p = static_cast<const char*>(std::memchr(p, '<', size_t(end - p)));
      if (!p) return false;
      for (const Mark& m : marks()) {
        const char* const from = p - m.at;
        if (from >= begin && end - from >= m.bytes.size() && std::memcmp(from, m.bytes.constData(), size_t(m.bytes.size())) == 0)
          return true;
      }
    }
    return false;
  }

  Start m_start = Start::Open;
  qint64 m_at = 0;
  QByteArray m_tail;
  bool m_marked = false;
};

// What a regular file of the folder names, read through as the open reads
// it: the side files of its airport (none for a file that is no airport
// document), or, in trouble, why it could not be read whole although it
// may be one.
struct DocumentRead {
  QStringList named;
  QString trouble;
};

DocumentRead readDocument(const CheckedFolder& folder, const QByteArray& name, bool follow, qint64 size) {
  DocumentRead out;
  DocumentMarks marks;
  QByteArray bytes;
  // The open reads no file beyond the limit; such a file may still hold an
  // airport that another reader takes.
  bool tooLarge = size > kMaxInputFileBytes;
  const FileRead read = folder.readThrough(
      name,
      [&](const QByteArray& piece) {
        marks.lookAtStart(piece);
        if (marks.start() == DocumentMarks::Start::Other) return false;
        if (!tooLarge && bytes.size() + qint64(piece.size()) > kMaxInputFileBytes) {
          // It grew meanwhile.
          tooLarge = true;
          marks.lookForMarks(bytes);
          bytes = QByteArray();
        }
        if (!tooLarge) {
          bytes.append(piece);
          return true;
        }
        marks.lookForMarks(piece);
        return !marks.mayHoldAnAirport();
      },
      follow);
  // Gone, or no regular file any more, since it was looked at: nothing.
  if (read == FileRead::Missing || read == FileRead::NotRegular) return out;
  if (read != FileRead::Ok) {
    out.trouble = withSystemReason(QStringLiteral("cannot be read"), errno);
    return out;
  }
  if (marks.start() != DocumentMarks::Start::Xml) return out;
  if (tooLarge) {
    if (marks.mayHoldAnAirport()) out.trouble = fileReadText(FileRead::TooLarge);
    return out;
  }
  try {
    if (sideFilesNamedIn(bytes, out.named)) return out;
  } catch (const std::bad_alloc&) {
    out.trouble = QStringLiteral("too large to read in the memory at hand");
    return out;
  }
  marks.lookForMarks(bytes);
  if (marks.mayHoldAnAirport()) out.trouble = QStringLiteral("not well-formed");
  return out;
}

// A name as the system gives it, for messages: bytes the local encoding
// cannot carry as "\xE9".
QString shownName(const QByteArray& name) {
  const QString decoded = QFile::decodeName(name);
  if (QFile::encodeName(decoded) == name) return decoded;
  QString out;
  for (const char c : name) {
    const unsigned char u = static_cast<unsigned char>(c);
    out += u >= 0x20 && u < 0x7F ? QString(QLatin1Char(c))
                                  : QStringLiteral("\\x") + QString::number(u, 16).toUpper().rightJustified(2, QLatin1Char('0'));
  }
  return out;
}

// The files that airport documents name: by their place (the real path of
// their folder and their name) and, for those that are there, by the file
// itself, so that another name of a named file or a link to it counts too.
class Named {
 public:
  void add(const CheckedFolder& folder, const QString& relative) {
    QString rel = relative;
    rel.replace(QLatin1Char('\\'), QLatin1Char('/'));
    m_places.insert(placeIn(folder, rel));
    struct stat st;
    const QByteArray r = QFile::encodeName(rel);
    if (!r.isEmpty() && !r.startsWith('/') && ::fstatat(folder.descriptor(), r.constData(), &st, 0) == 0)
      m_files.insert({quint64(st.st_dev), quint64(st.st_ino)});
  }
  void addPath(const QString& path) {
    m_places.insert(placeOf(path));
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) == 0) m_files.insert({quint64(st.st_dev), quint64(st.st_ino)});
  }
  void unite(const Named& other) {
    m_places.unite(other.m_places);
    m_files.unite(other.m_files);
    unread += other.unread;
  }
  bool contains(const CheckedFolder& folder, const QString& relative) const {
    if (m_places.contains(placeIn(folder, relative))) return true;
    struct stat st;
    return ::fstatat(folder.descriptor(), QFile::encodeName(relative).constData(), &st, 0) == 0 &&
           m_files.contains({quint64(st.st_dev), quint64(st.st_ino)});
  }
  // Files of the folder that may be airport documents and could not be
  // read through, each with why ("<path>: cannot be read: Permission
  // denied"): what they name is not known, and nothing is taken for
  // unnamed.
  QStringList unread;
  bool unknown() const { return !unread.isEmpty(); }

 private:
  QSet<QString> m_places;
  QSet<QPair<quint64, quint64>> m_files;
};

// What the files of the folder name, as the open of each would read it.
// Every entry is looked at, whatever its name and whether or not the local
// encoding carries that name (an archive made elsewhere unpacks such
// names), links to files kept elsewhere included (their open reads the
// side files of this folder).  Only what cannot name a side file of the
// folder is passed over: an entry that is no regular file and leads to
// none (the open reads none other), and a file that is no airport document
// as DocumentMarks tells.  A file that may be one and cannot be read
// through (unreadable, beyond the size limit, not well-formed, or the
// folder itself cannot be listed) makes what is named unknown.  The main
// file at except (a real path) is left out, and links that lead to it:
// they name what it names.
Named namedByDocuments(const CheckedFolder& folder, const QString& except) {
  Named named;
  QList<QByteArray> names;
  if (!folder.entryNames(names)) {
    named.unread << withSystemReason(folder.path() + QStringLiteral(": cannot be listed"), errno);
    return named;
  }
  const QByteArray exceptReal = QFile::encodeName(except);
  const QByteArray base = QFile::encodeName(folder.realPath()) + '/';
  QSet<QPair<quint64, quint64>> read;
  for (const QByteArray& name : names) {
    const QString shown = folder.path() + QLatin1Char('/') + shownName(name);
    struct stat st;
    if (!folder.entryNamed(name, st)) {
      if (errno != ENOENT) named.unread << withSystemReason(shown + QStringLiteral(": cannot be reached"), errno);
      continue;
    }
    const bool link = S_ISLNK(st.st_mode);
    // A link to nothing, or in a loop, leads to no file.
    if (link && !folder.entryNamed(name, st, true)) {
      if (errno != ENOENT && errno != ELOOP && errno != ENOTDIR)
        named.unread << withSystemReason(shown + QStringLiteral(": cannot be reached"), errno);
      continue;
    }
    if (!S_ISREG(st.st_mode)) continue;
    if (!exceptReal.isEmpty()) {
      bool isMain = !link && base + name == exceptReal;
      if (link) {
        char* real = ::realpath((base + name).constData(), nullptr);
        isMain = real && exceptReal == real;
        std::free(real);
      }
      if (isMain) continue;
    }
    // Second names and links of one file are read once.
    const QPair<quint64, quint64> file{quint64(st.st_dev), quint64(st.st_ino)};
    if (read.contains(file)) continue;
    read.insert(file);
    const DocumentRead d = readDocument(folder, name, link, st.st_size);
    if (!d.trouble.isEmpty()) named.unread << shown + QStringLiteral(": ") + d.trouble;
    for (const QString& rel : d.named) named.add(folder, rel);
  }
  return named;
}

// What a save tells when files that may name the old side files kept them.
QString keptByUnread(const QStringList& unread) {
  QStringList shown = unread.mid(0, 3);
  if (unread.size() > 3) shown << QStringLiteral("and %1 more files").arg(unread.size() - 3);
  return shown.join(QStringLiteral("; ")) +
         QStringLiteral("; the side files the old airport named stay, as what the folder's files name is not known");
}

// The size and SHA-256 of the main file of that name (through a link).
bool mainIdentity(const CheckedFolder& folder, const QString& name, SaveJournal::File& f) {
  return folder.measure(name, f.size, f.hash, true);
}

// The folders below the airport's folder that side files go into, each
// opened once.
class Folders {
 public:
  explicit Folders(const CheckedFolder& root) : m_root(root) {}
  const CheckedFolder& at(const QString& relative, bool make = false, QStringList* made = nullptr) {
    auto it = m_open.find(relative);
    if (it == m_open.end() || (!it->second.isOpen() && make))
      it = m_open.insert_or_assign(relative, m_root.folderInside(relative, nullptr, make, made)).first;
    return it->second;
  }

 private:
  const CheckedFolder& m_root;
  std::map<QString, CheckedFolder> m_open;
};

// Ends what a journal records of a side file: removes it while it holds
// the recorded bytes, is not write-protected and nothing named names it.
// While what is named is unknown, such a file stays, listed in pending, for
// a later save to remove.
void endRecordedSideFile(const CheckedFolder& folder, Folders& folders, const SaveJournal::File& f, const Named& named,
                         QList<SaveJournal::File>& pending) {
  const QString rel = saveSideFile(folder.path(), f.path);
  if (rel.isNull() || named.contains(folder, rel)) return;
  const CheckedFolder& parent = folders.at(dirOf(rel));
  if (parent.isWriteProtected(leafOf(rel))) return;
  if (!named.unknown()) {
    parent.removeRecorded(leafOf(rel), f.size, f.hash);
    return;
  }
  SaveJournal::File now;
  if (!parent.measure(leafOf(rel), now.size, now.hash) || !(now == f)) return;
  for (const SaveJournal::File& p : pending)
    if (p.path == rel) return;
  now.path = rel;
  pending << now;
}

// The staged tree below folder: its folders and files, relative.
void stagedTree(const CheckedFolder& folder, const QString& prefix, QStringList& folders, QStringList& files,
                int depth = 0) {
  for (const QString& entry : folder.entries()) {
    const QString rel = prefix.isEmpty() ? entry : prefix + QLatin1Char('/') + entry;
    struct stat st;
    if (!folder.entry(entry, st)) continue;
    if (S_ISDIR(st.st_mode) && depth < 8) {
      folders << rel;
      stagedTree(folder.folder(entry), rel, folders, files, depth + 1);
    } else {
      files << rel;
    }
  }
}

bool sameFolder(const CheckedFolder& a, const CheckedFolder& b) {
  struct stat sa, sb;
  return a.isOpen() && b.isOpen() && ::fstat(a.descriptor(), &sa) == 0 && ::fstat(b.descriptor(), &sb) == 0 &&
         sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace

// ---- the journal ------------------------------------------------------------------

QByteArray journalText(const SaveJournal& j) {
  QByteArray text = kJournalHead + '\n';
  text += "main " + encoded(j.main) + '\n';
  text += "old " + (j.hasOld ? fileText(j.old) : QByteArray("none")) + '\n';
  if (j.hasNew) text += "new " + fileText(j.fresh) + '\n';
  for (const SaveJournal::File& f : j.placed) text += "placed " + fileText(f) + ' ' + encoded(f.path) + '\n';
  for (const SaveJournal::File& f : j.removed) text += "removed " + fileText(f) + ' ' + encoded(f.path) + '\n';
  return text + "end\n";
}

bool parseJournal(const QByteArray& bytes, SaveJournal& j) {
  j = SaveJournal();
  const QList<QByteArray> lines = bytes.split('\n');
  // The head, "main", "old", the other lines, "end" and nothing after its
  // line end.
  const int n = lines.size();
  if (n < 5 || lines.first() != kJournalHead || lines.at(n - 2) != "end" || !lines.last().isEmpty()) return false;
  for (int i = 1; i + 2 < n; ++i) {
    const QByteArray& line = lines[i];
    const int space = line.indexOf(' ');
    if (space < 0) return false;
    const QByteArray key = line.left(space), value = line.mid(space + 1);
    if (i == 1) {
      if (key != "main" || !parseName(value, j.main) || j.main.contains(QLatin1Char('/')) ||
          j.main == QLatin1String(".") || j.main == QLatin1String(".."))
        return false;
    } else if (i == 2) {
      if (key != "old") return false;
      j.hasOld = value != "none";
      if (j.hasOld && !parseFile(value, j.old, false)) return false;
    } else if (i == 3 && key == "new") {
      if (!parseFile(value, j.fresh, false)) return false;
      j.hasNew = true;
    } else if (key == "placed" || key == "removed") {
      SaveJournal::File f;
      if (!parseFile(value, f, true)) return false;
      (key == "placed" ? j.placed : j.removed) << f;
    } else {
      return false;
    }
  }
  return true;
}

// ---- places -----------------------------------------------------------------------

QString placeOf(const QString& path) {
  const QFileInfo info(path);
  const QString real = QFileInfo(info.absolutePath()).canonicalFilePath();
  return (real.isEmpty() ? QDir::cleanPath(info.absolutePath()) : real) + QLatin1Char('/') + info.fileName();
}

// ---- a save -----------------------------------------------------------------------

SaveFolder::~SaveFolder() {
  if (!m_done && m_staging.isOpen()) removeOwnStaging();
}

void SaveFolder::keepJournalOnly() {
  m_files = CheckedFolder();
  m_staging.removeTree(kFiles);
  m_staging.sync();
  m_done = true;
}

void SaveFolder::removeOwnStaging() {
  m_files = CheckedFolder();
  m_folder.removeStaging(stagingKind(), m_stagingName, m_staging);
  m_staging = CheckedFolder();
}

QString SaveFolder::at(const QString& relative) const { return m_folder.path() + QLatin1Char('/') + relative; }

bool SaveFolder::begin(const QString& folder, const QString& mainName, QString& error) {
  m_mainName = mainName;
  m_folder = CheckedFolder::open(folder);
  const auto fail = [&](const char* why, int system) {
    error = withSystemReason(folder + QStringLiteral(": ") + QLatin1String(why), system);
    return false;
  };
  if (!m_folder.isOpen()) return fail("cannot write in the folder", errno);
  // Another save of the folder runs to its end first.
  if (!m_folder.lock(CheckedFolder::Lock::Exclusive, true)) return fail("cannot be locked for the save", errno);
  error = endStoppedSaves();
  if (!error.isEmpty()) return false;

  m_journal.main = mainName;
  m_journal.hasOld = mainIdentity(m_folder, mainName, m_journal.old);
  // What stopped saves could not remove yet is this save's to remove.
  m_journal.removed = m_pending;
  m_stagingName = m_folder.makeStaging(stagingKind(), stagingPrefix(mainName), journalText(m_journal), m_staging);
  if (m_stagingName.isEmpty()) return fail("cannot write in the folder", errno);
  m_files = m_staging.folder(kFiles, true);
  if (!m_files.isOpen()) return fail("cannot write in the folder", errno);
  return true;
}

// What saves stopped before their end left in the folder, under the proof
// of a whole journal in a staging folder whose lock is free (or beside the
// place of one: a save stopped while making or removing it).  When the
// main file is there as the journal names it (the one the save replaced or
// the one it committed), a light-type file left staged after the commit
// takes its place, as the stopped save would have put it, and the side
// files the journal lists go while each holds the recorded bytes and no
// airport document of the folder names it (while a file that may be one
// cannot be read through, they stay, and this save's journal takes them
// over).  The staging folder goes in any case: once this save has begun, no open is to read it, and a main file
// that the journal no longer matches could later come to hold those bytes
// again.  Why a staged light-type file could not be put in place, or
// empty.
QString SaveFolder::endStoppedSaves() {
  Folders sides(m_folder);
  Named named;
  bool namedKnown = false;
  QString trouble;
  m_folder.forEachStoppedStaging(
      stagingKind(), kMaxJournalBytes, [&](const QString& name, CheckedFolder& staging, const QByteArray& bytes) {
        SaveJournal j;
        if (!trouble.isEmpty() || !parseJournal(bytes, j) || !isStagingOf(name, j.main)) return;
        SaveJournal::File now;
        const bool mainThere = mainIdentity(m_folder, j.main, now);
        const bool isNew = j.hasNew && mainThere && now == j.fresh;
        const bool isOld = j.hasOld ? mainThere && now == j.old : !m_folder.exists(j.main);
        if (isNew || isOld) {
          const CheckedFolder files = staging.folder(kFiles);
          if (isNew && files.isOpen() && !files.exists(j.main) && files.isRegular(kLights)) {
            trouble = placeStagedLights(files);
            if (!trouble.isEmpty()) return;
          }
          if (!namedKnown) named = namedByDocuments(m_folder, QString());
          namedKnown = true;
          for (const SaveJournal::File& f : j.placed + j.removed)
            endRecordedSideFile(m_folder, sides, f, named, m_pending);
        }
        m_folder.removeStaging(stagingKind(), name, staging);
      });
  return trouble;
}

// Puts the light-type file that a save stopped after its commit left in
// files in place; why it cannot, or empty.
QString SaveFolder::placeStagedLights(const CheckedFolder& files) const {
  Target t;
  QString why;
  const QString stopped = QStringLiteral(" (the light-type file of a save that was stopped)");
  if (!place(kLights, t, why)) return at(kLights) + QStringLiteral(": ") + why + stopped;
  // A replaced file's permissions carry over.
  if (t.hadOld) ::fchmodat(files.descriptor(), QFile::encodeName(kLights).constData(), t.mode, 0);
  if (!files.renameOver(kLights, t.parent, t.leaf))
    return withSystemReason(at(kLights) + QStringLiteral(": cannot be replaced") + stopped, errno);
  if (!t.parent.sync())
    return withSystemReason(t.parent.path() + QStringLiteral(": cannot be written to the disk"), errno);
  return QString();
}

// Where the file of that name beside the main file is written: the file
// itself or the one a link inside the folder leads to, in its folder,
// checked; false with why when it may not be replaced.
bool SaveFolder::place(const QString& name, Target& t, QString& why) const {
  const QString real = writeTarget(m_folder.path(), at(name), &why);
  if (real.isNull()) return false;
  t.name = name;
  t.leaf = QFileInfo(real).fileName();
  const QString parentReal = QFileInfo(QFileInfo(real).absolutePath()).canonicalFilePath();
  const QString& root = m_folder.realPath();
  if (!isInsideFolder(root, parentReal)) {
    why = QStringLiteral("leads out of the folder");
    return false;
  }
  t.parent = m_folder.folder(parentReal == root ? QString() : parentReal.mid(root == QLatin1String("/") ? 1 : root.size() + 1));
  if (!t.parent.isOpen()) {
    why = QStringLiteral("cannot be reached");
    return false;
  }
  why = t.parent.refusalToReplace(t.leaf);
  if (!why.isEmpty()) return false;
  struct stat st;
  t.hadOld = t.parent.entry(t.leaf, st);
  t.mode = t.hadOld ? st.st_mode & 07777 : 0;
  return true;
}

QString SaveFolder::staged() const { return m_files.reach(); }

bool SaveFolder::commit(const QStringList& kept, QString& error) {
  const QString folderPath = m_folder.path();
  const auto refuse = [&](const QString& path, const QString& why, int system = 0) {
    error = withSystemReason(path + QStringLiteral(": ") + why, system);
    return false;
  };

  // What there is to put in place: folders, side files, the main file and
  // the light-type file.  In a fixed order, so that the same save always
  // names the same refusal.
  QStringList folders, sides;
  stagedTree(m_files, QString(), folders, sides);
  sides.removeAll(m_mainName);
  sides.removeAll(kLights);
  folders.sort();
  sides.sort();

  // Every place is checked before anything changes.
  QString why;
  for (const QString& f : folders)
    // A folder is checked as the place of a file in it.
    if (writeTarget(folderPath, at(f) + QStringLiteral("/x"), &why).isNull()) return refuse(at(f), why);
  Named named;
  for (const QString& s : sides) {
    if (writeTarget(folderPath, at(s), &why).isNull()) return refuse(at(s), why);
    const QFileInfo there(at(s));
    if (there.exists() || there.isSymLink()) return refuse(at(s), QStringLiteral("taken by another file since the save began"));
    named.add(m_folder, s);
  }
  std::vector<Target> targets;
  QSet<QString> places;
  for (const QString& name : {m_mainName, kLights}) {
    if (!m_files.exists(name)) continue;
    Target t;
    if (!place(name, t, why)) return refuse(at(name), why);
    // Two links to one file would have the later file win silently.
    const QString real = t.parent.realPath() + QLatin1Char('/') + t.leaf;
    if (places.contains(real)) return refuse(at(name), QStringLiteral("another file of the save leads to the same file"));
    places.insert(real);
    targets.push_back(std::move(t));
  }
  for (const QString& k : kept) named.addPath(k);
  // Another airport document of the folder (a copy of the main file, one
  // in another encoding, a link to one kept elsewhere) names side files of
  // its own; a link to the main file names what the new one names.
  const bool replacing = !targets.empty() && targets.front().name == m_mainName && targets.front().hadOld;
  named.unite(namedByDocuments(
      m_folder, replacing ? targets.front().parent.realPath() + QLatin1Char('/') + targets.front().leaf : QString()));

  // The old side files the replaced main file names, and those stopped
  // saves left to this one; read before anything changes.  While a file
  // that may name them could not be read through, they stay, recorded in
  // the journal, which stays for a later save to remove them.
  Folders targetFolders(m_folder);
  QByteArray old;
  if (replacing) targets.front().parent.read(targets.front().leaf, old);
  const bool unknown = named.unknown();
  QList<SaveJournal::File> removed;
  QSet<QString> removing;
  for (const QString& relative : sideFilesNamedIn(old)) {
    const QString rel = saveSideFile(folderPath, relative);
    if (rel.isNull() || named.contains(m_folder, rel) || removing.contains(rel)) continue;
    const CheckedFolder& parent = targetFolders.at(dirOf(rel));
    if (!parent.isRegular(leafOf(rel))) continue;
    SaveJournal::File f;
    f.path = rel;
    if (parent.isWriteProtected(leafOf(rel))) {
      if (unknown) continue;
      return refuse(at(rel), QStringLiteral("write-protected"));
    }
    if (!parent.measure(leafOf(rel), f.size, f.hash)) {
      if (unknown) continue;
      return refuse(at(rel), QStringLiteral("cannot be read"), errno);
    }
    removing.insert(rel);
    removed << f;
  }
  for (const SaveJournal::File& f : m_pending) {
    if (removing.contains(f.path) || named.contains(m_folder, f.path)) continue;
    removing.insert(f.path);
    removed << f;
  }
  m_journal.removed = removed;

  // The staged files and the journal reach the disk before anything names
  // them.
  Folders stagedFolders(m_files);
  m_journal.placed.clear();
  for (const QString& s : sides + QStringList{m_mainName, kLights}) {
    const CheckedFolder& parent = stagedFolders.at(dirOf(s));
    if (!parent.exists(leafOf(s))) continue;
    SaveJournal::File f;
    f.path = s;
    if (!parent.syncFile(leafOf(s)) || !parent.measure(leafOf(s), f.size, f.hash))
      return refuse(at(s), QStringLiteral("cannot be written to the disk"), errno);
    if (s == m_mainName)
      m_journal.fresh = f;
    else if (s != kLights)
      m_journal.placed << f;
  }
  m_journal.fresh.path.clear();
  m_journal.hasNew = true;
  m_staging.remove(kJournalNew);
  if (!m_staging.write(kJournalNew, journalText(m_journal)) || !m_staging.renameOver(kJournalNew, m_staging, kJournal) ||
      !m_staging.sync())
    return refuse(folderPath, QStringLiteral("cannot write in the folder"), errno);

  // The side files take their places, which nothing names yet.
  QStringList made, placed, used;
  const auto undo = [&] {
    bool left = false;
    for (const QString& p : placed) {
      const CheckedFolder& parent = targetFolders.at(dirOf(p));
      if (!parent.remove(leafOf(p)) && parent.exists(leafOf(p))) left = true;
    }
    for (int i = made.size() - 1; i >= 0; --i) m_folder.folder(dirOf(made[i])).removeFolder(leafOf(made[i]));
    // A side file that stays is this save's by the journal, which stays
    // for the next save to remove it; nothing staged is to be read.
    if (left) keepJournalOnly();
  };
  const auto undone = [&](const QString& path, const char* why, int system) {
    undo();
    return refuse(path, QLatin1String(why), system);
  };
  for (const QString& f : folders)
    if (!targetFolders.at(f, true, &made).isOpen()) return undone(at(f), "cannot be made", errno);
  for (const QString& s : sides) {
    if (!stagedFolders.at(dirOf(s)).renameNoReplace(leafOf(s), targetFolders.at(dirOf(s)), leafOf(s)))
      return undone(at(s), "cannot be put in place", errno);
    placed << s;
    if (!used.contains(dirOf(s))) used << dirOf(s);
  }
  // Their names reach the disk before the main file names them; the
  // folders they went into are still where the main file finds them.
  QStringList synced = used;
  for (const QString& m : made)
    if (!synced.contains(dirOf(m))) synced << dirOf(m);
  for (const QString& f : synced)
    if (!targetFolders.at(f).sync()) return undone(f.isEmpty() ? folderPath : at(f), "cannot be written to the disk", errno);
  for (const QString& f : used)
    if (!sameFolder(targetFolders.at(f), m_folder.folderInside(f))) return undone(at(f), "changed while the save ran", 0);

  // The commit: the main file, then the light-type file.  Each old one
  // keeps a second name in the staging folder, where the file system has
  // them, until the new ones stand, so that a failure can put it back.
  size_t done = 0;
  QString failed;
  int system = 0;
  for (; done < targets.size(); ++done) {
    Target& t = targets[done];
    const QString backup = kBackup + (t.name == kLights ? kLights : QStringLiteral("main"));
    if (t.hadOld && t.parent.link(t.leaf, m_staging, backup)) t.backup = backup;
    // A replaced file's permissions carry over.
    if (t.hadOld) ::fchmodat(m_files.descriptor(), QFile::encodeName(t.name).constData(), t.mode, 0);
    if (!m_files.renameOver(t.name, t.parent, t.leaf)) {
      system = errno;
      failed = at(t.name) + QStringLiteral(": cannot be replaced");
      break;
    }
  }
  for (size_t i = 0; failed.isEmpty() && i < targets.size(); ++i) {
    if (!targets[i].parent.sync()) {
      system = errno;
      failed = targets[i].parent.path() + QStringLiteral(": cannot be written to the disk");
    }
  }
  if (!failed.isEmpty()) {
    // The old airport again, or, when its main file cannot be put back, the
    // new one with every side file it names, its light-type file in place
    // or staged: the staging folder stays for the open and the next save.
    if (takeBack(targets, done))
      undo();
    else
      m_done = true;
    error = withSystemReason(failed, system);
    return false;
  }
  m_done = true;

  // The old side files are no longer named.  One that cannot be removed,
  // or may still be named by a file that could not be read through, keeps
  // the journal that proves it this save's, for the next save.
  bool left = false;
  if (unknown) {
    left = !m_journal.removed.isEmpty();
    if (left) m_note = keptByUnread(named.unread);
  } else {
    for (const SaveJournal::File& f : m_journal.removed) {
      const CheckedFolder& parent = targetFolders.at(dirOf(f.path));
      if (!parent.removeRecorded(leafOf(f.path), f.size, f.hash) && parent.exists(leafOf(f.path))) left = true;
    }
  }
  if (!left) removeOwnStaging();
  return true;
}

// Puts back the old main and light-type files of the first done targets,
// when each one replaced can be put back (without its second name it
// cannot).  The new light-type file goes back into the staging folder
// before the old one takes its place, and the main file goes back last, so
// that at every step the main file there finds its own light-type file,
// in place or staged.  False when a step cannot be made: the new main file
// then stands.
bool SaveFolder::takeBack(std::vector<Target>& targets, size_t done) {
  for (size_t i = 0; i < done; ++i)
    if (targets[i].hadOld && targets[i].backup.isEmpty()) return false;
  for (size_t i = done; i-- > 0;) {
    Target& t = targets[i];
    const bool main = t.name == m_mainName;
    if ((!main || !t.hadOld) && !t.parent.renameOver(t.leaf, m_files, t.name)) return false;
    if (t.hadOld && !m_staging.renameOver(t.backup, t.parent, t.leaf)) return false;
    t.backup.clear();
    t.parent.sync();
  }
  return true;
}

// ---- reading ----------------------------------------------------------------------

QString lightTypeFileFor(const QString& mainPath) {
  const QFileInfo info(mainPath);
  const QString beside = info.path() + QLatin1Char('/') + kLights;
  const CheckedFolder folder = CheckedFolder::open(info.path());
  SaveJournal::File main;
  bool measured = false;
  for (const QString& entry : folder.entries()) {
    if (!isStagingOf(entry, info.fileName())) continue;
    const CheckedFolder staging = folder.folder(entry);
    QByteArray bytes;
    SaveJournal j;
    if (staging.read(kJournal, bytes, kMaxJournalBytes) != FileRead::Ok || !parseJournal(bytes, j) ||
        j.main != info.fileName() || !j.hasNew)
      continue;
    // This save's main file is the one there, by its bytes, and its
    // light-type file is still staged.
    if (!measured && !mainIdentity(folder, info.fileName(), main)) return beside;
    measured = true;
    const CheckedFolder files = staging.folder(kFiles);
    if (main == j.fresh && !files.exists(info.fileName()) && files.isRegular(kLights))
      return folder.filePath(entry + QLatin1Char('/') + kFiles + QLatin1Char('/') + kLights);
  }
  return beside;
}

bool isStagedLightTypeFile(const QString& folder, const QString& path) {
  const QFileInfo info(path);
  const QFileInfo files(info.path());
  const QFileInfo staging(files.path());
  return info.fileName() == kLights && files.fileName() == kFiles && isStagingName(staging.fileName()) &&
         placeOf(staging.filePath()) == placeOf(folder + QLatin1Char('/') + staging.fileName());
}

QString halfReplaced(const CheckedFolder& folder, const QString& path) {
  const auto refused = [](const QString& at, int error) {
    if (error) return wq::withSystemReason(at + QStringLiteral(": cannot be looked at"), error);
    return at + QStringLiteral(": left half replaced by a run of wq_airport_run that was stopped (the next run into "
                               "its output folder fills it anew)");
  };
  const QString mark = QLatin1String(kHalfReplacedMark);
  struct stat st;
  // The folder itself through its descriptor, under the caller's lock.
  if (folder.isOpen()) {
    if (folder.entry(mark, st)) return refused(folder.path(), 0);
    if (errno != ENOENT) return refused(folder.path(), errno);
  }
  // The folders above it (and it, when it could not be opened) by its real
  // path; a folder that is not there is read as none on its own.
  QString at = folder.isOpen() && !folder.realPath().isEmpty() ? folder.realPath()
                                                               : QFileInfo(folder.isOpen() ? folder.path() : path)
                                                                     .canonicalFilePath();
  if (at.isEmpty()) return QString();
  for (bool itself = !folder.isOpen();; itself = false) {
    if (!itself) {
      const QString up = QFileInfo(at).path();
      if (up == at) return QString();
      at = up;
    }
    if (::lstat(QFile::encodeName(at + QLatin1Char('/') + mark).constData(), &st) == 0) return refused(at, 0);
    if (errno != ENOENT) return refused(at, errno);
  }
}

ReadLock::ReadLock(const QString& folder) : m_folder(CheckedFolder::open(folder)), m_path(folder) {
  m_folder.lock(CheckedFolder::Lock::Shared, true);
}

}  // namespace airport
}  // namespace wq
