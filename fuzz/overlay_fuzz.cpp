// Feeds arbitrary bytes to the image overlay readers.  Byte 0 chooses:
//   even: the rest is a world file beside a small picture "o.png", read
//         through the picture's path (probing the size when the file holds
//         none): the overlays' own "o.pgw" for 0 modulo 4, GDAL's "o.wld"
//         (found only when there is no "o.pgw") for 2;
//   3 modulo 4: byte 1 chooses a picture format (png, jpg, bmp, rgb, gif)
//         and the rest is the overlay's picture, shown and copied as JPEG
//         within a budget of 64 MiB;
//   1 modulo 4: the rest is an XML document whose "BPW" elements are read,
//         then outlined, walked as a region and asked for texture
//         coordinates.
#include "scenery/BPW.h"
#include "spline/Spline.h"
#include "spline/SplineXml.h"

#include <QDomDocument>
#include <QImage>
#include <QString>

#include <cstdint>
#include <cstdio>

#include "FuzzScratch.h"

namespace {

const char* const kName = "overlay_fuzz";

// The folder with a small picture "o.png" beside the world file.
QString scratchDir() {
  static const bool picture = [] {
    QImage img(3, 2, QImage::Format_RGB32);
    img.fill(Qt::red);
    return img.save(QString::fromStdString(fuzzscratch::path(kName, "o.png")));
  }();
  (void)picture;
  return QString::fromLatin1(fuzzscratch::folder(kName));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const QByteArray bytes(reinterpret_cast<const char*>(data) + 1, int(size - 1));
  if (data[0] % 2 == 0) {
    const QString dir = scratchDir();
    const bool own = data[0] % 4 == 0;
    std::remove(fuzzscratch::path(kName, own ? "o.wld" : "o.pgw").c_str());
    if (!fuzzscratch::writeFile(fuzzscratch::path(kName, own ? "o.pgw" : "o.wld"), data + 1, size - 1)) return 0;
    BPW b(dir + QStringLiteral("/o.png"), 0);
    if (b.georeferenced) (void)b.textureCoords(GeoPoint(1, 2, 0));
    return 0;
  }
  if (data[0] % 4 == 3) {
    if (size < 2) return 0;
    static const char* const formats[] = {"p.png", "p.jpg", "p.bmp", "p.rgb", "p.gif"};
    const std::string file = fuzzscratch::path(kName, formats[data[1] % 5]);
    if (!fuzzscratch::writeFile(file, data + 2, size - 2)) return 0;
    BPW b;
    b.fileName = QString::fromStdString(file);
    QString why;
    (void)b.image(64LL << 20, &why);
    (void)b.jpegCopy(64LL << 20);
    std::remove(file.c_str());
    return 0;
  }
  QDomDocument doc;
  if (!wq::xml::parseDocument(doc, bytes)) return 0;
  for (QDomElement e = doc.documentElement().firstChildElement(QStringLiteral("BPW")); !e.isNull();
       e = e.nextSiblingElement(QStringLiteral("BPW"))) {
    BPW b;
    b.read(e);
    (void)b.fullOutline();
    (void)b.region(3, 2);
    (void)b.textureCoords(GeoPoint(b.Longitude, b.Latitude, 0));
    (void)b.containsInner(GeoPoint(0, 0, 0));
    (void)b.tile(1, 1, 64, b.overlap);
  }
  return 0;
}
