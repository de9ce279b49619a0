/*
 * Reads and writes the GPS tags of a JPEG's EXIF block with exiv2, keeping a parsed copy of the
 * EXIF entries behind the d pointer. loadFromJpeg reads the whole file into memory, rejects
 * anything that is not a JPEG and copies its EXIF entries. The getters look a tag up in the
 * GPSInfo group and give an empty value or -1 when it is absent, of another type, or exiv2 throws.
 * The setters remove every entry of the tag before adding one, so a set tag appears once.
 * saveToJpeg re-reads the file, puts the held entries into that in-memory image and lets the
 * optional accept check a fresh parse of the result before the file is replaced.
 */
#include "host/exif/ExifHeader.h"

#include <QFile>
#include <QFileInfo>

// exiv2 0.27 still hands out std::auto_ptr.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>
#pragma GCC diagnostic pop

#include <limits>
#include <string>

#include "spline/SaveFile.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace wq {
namespace exif {

// The EXIF entries plus whether the last load succeeded; held through d, so exiv2 types appear
// only in this file.
struct ExifHeader::Data {
  Exiv2::ExifData exif;
  bool loaded = false;
};

namespace {

// Every accessor goes through this key, so only the GPSInfo group is ever addressed; GpsLatitude
// becomes tag 2 of that group.
Exiv2::ExifKey keyOf(GpsTag tag) { return Exiv2::ExifKey(tag, "GPSInfo"); }

// Photos come from outside: exiv2's warnings about damaged headers would only
// be noise on stderr, the callers get false.
void quietLibrary() {
  // A function-local static runs its initialiser once per process, on the first constructed
  // header; the muting is process-wide.
  static const bool once = [] {
    Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
    return true;
  }();
  (void)once;
}

bool readFile(const QString& fileName, QByteArray& bytes) {
  // A photo is a regular file: a pipe or a device would be read without end.
  if (!QFileInfo(fileName).isFile()) return false;
  QFile file(fileName);
  if (!file.open(QIODevice::ReadOnly)) return false;
  bytes = file.readAll();
  // readAll alone would turn a read error part-way into a short array; the error check reports it
  // as failure.
  return file.error() == QFileDevice::NoError;
}

// Opens an image held in memory; null unless it is a JPEG whose metadata reads.
Exiv2::Image::AutoPtr openJpeg(const QByteArray& bytes) {
  // An empty file is refused before exiv2 is asked to guess its type.
  if (bytes.isEmpty()) return Exiv2::Image::AutoPtr();
  const auto* data = reinterpret_cast<const Exiv2::byte*>(bytes.constData());
  const long size = static_cast<long>(bytes.size());
  // Checking the type first keeps out images exiv2 could open but that are not JPEGs.
  if (Exiv2::ImageFactory::getType(data, size) != Exiv2::ImageType::jpeg) return Exiv2::Image::AutoPtr();
  Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(data, size);
  // readMetadata can throw on a damaged header; each caller wraps this in try/catch.
  if (image.get()) image->readMetadata();
  return image;
}

}  // namespace

ExifHeader::ExifHeader() : d(new Data) { quietLibrary(); }

ExifHeader::ExifHeader(const QString& fileName) : ExifHeader() { loadFromJpeg(fileName); }

ExifHeader::~ExifHeader() = default;

bool ExifHeader::loadFromJpeg(const QString& fileName) {
  // Cleared first, so any failure below leaves an empty, unloaded header.
  d->exif.clear();
  d->loaded = false;
  try {
    QByteArray bytes;
    if (!readFile(fileName, bytes)) return false;
    Exiv2::Image::AutoPtr image = openJpeg(bytes);
    if (!image.get()) return false;
    d->exif = image->exifData();
    d->loaded = true;
  } catch (...) {
    // Only the copy can throw after loaded is cleared, so loaded is still false here.
    d->exif.clear();
  }
  return d->loaded;
}

bool ExifHeader::isLoaded() const { return d->loaded; }

bool ExifHeader::contains(GpsTag tag) const {
  try {
    return d->exif.findKey(keyOf(tag)) != d->exif.end();
  } catch (...) {
    return false;
  }
}

QVector<URational> ExifHeader::rationals(GpsTag tag) const {
  QVector<URational> out;
  try {
    auto pos = d->exif.findKey(keyOf(tag));
    if (pos == d->exif.end()) return out;
    // A tag stored with another value type fails the cast and gives an empty result.
    const auto* value = dynamic_cast<const Exiv2::URationalValue*>(&pos->value());
    if (!value) return out;
    for (const auto& r : value->value_) out.append(URational{r.first, r.second});
  } catch (...) {
    out.clear();
  }
  return out;
}

QByteArray ExifHeader::text(GpsTag tag) const {
  try {
    auto pos = d->exif.findKey(keyOf(tag));
    if (pos == d->exif.end() || pos->typeId() != Exiv2::asciiString) return QByteArray();
    std::string s = pos->value().toString();
    // EXIF counts the terminating zero, and text may carry zeros after it: "N\0" gives "N".
    const auto zero = s.find('\0');
    if (zero != std::string::npos) s.resize(zero);
    return QByteArray(s.data(), static_cast<int>(s.size()));
  } catch (...) {
    return QByteArray();
  }
}

int ExifHeader::byteValue(GpsTag tag) const {
  try {
    auto pos = d->exif.findKey(keyOf(tag));
    if (pos == d->exif.end() || pos->typeId() != Exiv2::unsignedByte || pos->count() < 1) return -1;
    // Masking keeps the result in 0..255, so -1 always means absent or of another type.
    return static_cast<int>(pos->toLong(0) & 0xFF);
  } catch (...) {
    return -1;
  }
}

void ExifHeader::remove(GpsTag tag) {
  try {
    const Exiv2::ExifKey key = keyOf(tag);
    // Searches again from the start after each erase, so every duplicate entry of the tag goes,
    // not only the first.
    for (auto pos = d->exif.findKey(key); pos != d->exif.end(); pos = d->exif.findKey(key)) d->exif.erase(pos);
  } catch (...) {
  }
}

void ExifHeader::setRationals(GpsTag tag, const QVector<URational>& values) {
  Exiv2::URationalValue value;
  for (const URational& r : values) value.value_.push_back(Exiv2::URational(r.numerator, r.denominator));
  // add appends without replacing, so without the removal the tag would appear twice.
  remove(tag);
  d->exif.add(keyOf(tag), &value);
}

void ExifHeader::setText(GpsTag tag, const QByteArray& text) {
  // read() adds the terminating zero that EXIF counts as part of the text.
  Exiv2::AsciiValue value;
  value.read(text.toStdString());
  remove(tag);
  d->exif.add(keyOf(tag), &value);
}

void ExifHeader::setByte(GpsTag tag, std::uint8_t byte) {
  Exiv2::DataValue value(&byte, 1, Exiv2::invalidByteOrder, Exiv2::unsignedByte);
  remove(tag);
  d->exif.add(keyOf(tag), &value);
}

bool ExifHeader::saveToJpeg(const QString& fileName) const { return saveToJpeg(fileName, nullptr); }

bool ExifHeader::saveToJpeg(const QString& fileName,
                            const std::function<bool(const ExifHeader& written)>& accept) const {
  try {
    // The file is rewritten in memory from its current content, so that only
    // the EXIF block changes, and then replaced as a whole.
    QByteArray bytes;
    if (!readFile(fileName, bytes)) return false;
    Exiv2::Image::AutoPtr image = openJpeg(bytes);
    if (!image.get()) return false;
    // The image was opened from memory, so writeMetadata rewrites those bytes, not the file.
    image->setExifData(d->exif);
    image->writeMetadata();

    Exiv2::BasicIo& io = image->io();
    if (io.open() != 0) return false;
    const long size = io.size();
    Exiv2::DataBuf buf = io.read(size);
    io.close();
    // An empty result or one beyond int, which the QByteArray constructor's size cannot hold, is
    // refused.
    if (size <= 0 || buf.size_ != size || size > std::numeric_limits<int>::max()) return false;
    const QByteArray written(reinterpret_cast<const char*>(buf.pData_), static_cast<int>(size));

    if (accept) {
      // accept sees a header parsed from the rewritten bytes, not this one, so it judges what
      // really reads back.
      Exiv2::Image::AutoPtr back = openJpeg(written);
      if (!back.get()) return false;
      ExifHeader header;
      header.d->exif = back->exifData();
      header.d->loaded = true;
      if (!accept(header)) return false;
    }

    wq::SaveFile out(fileName);
    // Unbuffered, so that a short write shows in the count written.
    if (!out.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) return false;
    // The whole new file goes out in one write; the result of commit is the result of the save.
    if (out.write(written) != written.size()) {
      out.cancelWriting();
      return false;
    }
    return out.commit();
  } catch (...) {
    return false;
  }
}

}  // namespace exif
}  // namespace wq

#pragma GCC diagnostic pop
