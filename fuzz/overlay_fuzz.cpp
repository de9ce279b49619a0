// Feeds arbitrary bytes to the image overlay readers.  Byte 0 chooses:
//   even: the rest is a world file "o.pgw" beside a small picture "o.png",
//         read through the picture's path (probing the size when the file
//         holds none);
//   odd:  the rest is an XML document whose "BPW" elements are read, then
//         outlined, walked as a region and asked for texture coordinates.
#include "scenery/BPW.h"
#include "spline/Spline.h"
#include "spline/SplineXml.h"

#include <QDomDocument>
#include <QImage>
#include <QString>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace {

// Plain arrays, so the clean-up at exit never sees a destroyed object.
char g_dir[] = "/tmp/overlay_fuzz_XXXXXX";

const char* scratchDir() {
  static const bool made = [] {
    if (!mkdtemp(g_dir)) std::abort();
    QImage img(3, 2, QImage::Format_RGB32);
    img.fill(Qt::red);
    img.save(QString::fromLatin1(g_dir) + QStringLiteral("/o.png"));
    std::atexit([] {
      char file[sizeof(g_dir) + 8];
      for (const char* name : {"o.png", "o.pgw"}) {
        std::snprintf(file, sizeof(file), "%s/%s", g_dir, name);
        std::remove(file);
      }
      rmdir(g_dir);
    });
    return true;
  }();
  (void)made;
  return g_dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const QByteArray bytes(reinterpret_cast<const char*>(data) + 1, int(size - 1));
  if (data[0] % 2 == 0) {
    const QString dir = QString::fromLatin1(scratchDir());
    FILE* f = std::fopen((dir + QStringLiteral("/o.pgw")).toLocal8Bit().constData(), "wb");
    if (!f) return 0;
    if (!bytes.isEmpty()) std::fwrite(bytes.constData(), 1, size_t(bytes.size()), f);
    std::fclose(f);
    BPW b(dir + QStringLiteral("/o.png"), 0);
    if (b.georeferenced) (void)b.textureCoords(GeoPoint(1, 2, 0));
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
