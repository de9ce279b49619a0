#pragma once
// The EXIF header of a JPEG file, as far as the GPS position of a photo needs
// it: load, test a GPS tag, read and write its values, remove it, save.
//
// Only the GPS directory is addressed; everything else the file carries (the
// rest of the EXIF, XMP, IPTC, comments, ICC profile, image data) is kept as
// it is when the header is saved back.
#include <QByteArray>
#include <QString>
#include <QVector>

#include <cstdint>
#include <functional>
#include <memory>

namespace wq {
namespace exif {

// Tag numbers of the GPS directory.
enum GpsTag : std::uint16_t {
  GpsLatitudeRef = 1,   // ASCII "N" or "S"
  GpsLatitude = 2,      // three unsigned rationals
  GpsLongitudeRef = 3,  // ASCII "E" or "W"
  GpsLongitude = 4,     // three unsigned rationals
  GpsAltitudeRef = 5,   // BYTE 0 above, 1 below sea level
  GpsAltitude = 6,      // one unsigned rational
};

// An unsigned EXIF rational: 32-bit numerator and denominator.
struct URational {
  std::uint32_t numerator = 0;
  std::uint32_t denominator = 0;
  bool operator==(const URational& o) const {
    return numerator == o.numerator && denominator == o.denominator;
  }
};

class ExifHeader {
 public:
  ExifHeader();
  // Loads the header of the file; see isLoaded().
  explicit ExifHeader(const QString& fileName);
  ~ExifHeader();
  ExifHeader(const ExifHeader&) = delete;
  ExifHeader& operator=(const ExifHeader&) = delete;

  // Replaces this header with the one of a JPEG file. False (and an empty
  // header) when the file cannot be read or is not a JPEG.
  bool loadFromJpeg(const QString& fileName);
  // True after a successful load.
  bool isLoaded() const;

  bool contains(GpsTag tag) const;
  // The rationals of an unsigned-rational tag; empty when the tag is absent
  // or of another type.
  QVector<URational> rationals(GpsTag tag) const;
  // The text of an ASCII tag (without the terminating zero); empty when the
  // tag is absent or of another type.
  QByteArray text(GpsTag tag) const;
  // The first byte of a BYTE tag; -1 when absent or of another type.
  int byteValue(GpsTag tag) const;

  void remove(GpsTag tag);
  void setRationals(GpsTag tag, const QVector<URational>& values);
  void setText(GpsTag tag, const QByteArray& value);
  void setByte(GpsTag tag, std::uint8_t value);

  // Writes this header into the JPEG file, keeping all its other data, by
  // replacing the file as a whole (never a partly written file). False when
  // the file cannot be read, is not a JPEG, or cannot be replaced.
  bool saveToJpeg(const QString& fileName) const;
  // As saveToJpeg, but the rewritten file is first read back in memory and
  // handed to accept: a damaged file can take a header that does not read
  // back as written.  False, the file untouched, when it does not read back
  // or accept refuses it.
  bool saveToJpeg(const QString& fileName, const std::function<bool(const ExifHeader& written)>& accept) const;

 private:
  struct Data;
  std::unique_ptr<Data> d;
};

}  // namespace exif
}  // namespace wq
