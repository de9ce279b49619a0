// SGI images and Imagine rasters beside the reference libraries on the same
// files: a 4096 x 4096 run-length SGI picture read by the codec and by
// ImageMagick's MagickCore, written verbatim by both; a 10000 x 10000
// three-band Imagine raster drawn into a 2000 x 2000 view beside GDAL's
// translate to that size (gdal_translate -outsize).
#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>

#include <gdal.h>
#include <gdal_utils.h>
#include <magick/MagickCore.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "airport/Airport.h"
#include "scenery/GeoRaster.h"
#include "scenery/SgiImage.h"

namespace {

constexpr int kSgiSize = 4096;
constexpr int kRasterSize = 10000;
constexpr int kView = 2000;

// One temporary directory holds every generated file; it is made on first use and kept until the
// program exits.
QTemporaryDir& scratch() {
  static QTemporaryDir dir;
  return dir;
}

// A picture with flat areas (long runs) and noisy ones (literal packets).
std::vector<unsigned char> sgiPixels() {
  // Three bytes a pixel, row by row: 4096 × 4096 × 3 = 50 331 648 bytes.
  std::vector<unsigned char> px(std::size_t(kSgiSize) * kSgiSize * 3);
  unsigned seed = 7;
  for (int y = 0; y < kSgiSize; ++y)
    for (int x = 0; x < kSgiSize; ++x)
      for (int k = 0; k < 3; ++k) {
        // The generator advances for every byte, flat or not, so each channel of a noisy pixel
        // gets its own top byte.
        seed = seed * 1103515245u + 12345u;
        // Squares of 256 pixels alternate like a chessboard: x = 300, y = 10 gives 1 + 0, which is
        // odd, so that pixel is noisy.
        const bool flat = ((x / 256) + (y / 256)) % 2 == 0;
        // Flat squares hold one value per column of squares and channel, taken modulo 256: column
        // 15, channel 2 gives 240 + 80 = 320, stored as 64.
        px[(std::size_t(y) * kSgiSize + x) * 3 + k] =
            flat ? static_cast<unsigned char>((x / 256) * 16 + k * 40) : static_cast<unsigned char>(seed >> 24);
      }
  return px;
}

// The run-length file, written by ImageMagick from a PPM of the pixels.
QString sgiFile() {
  static const QString path = [] {
    const QString ppm = scratch().filePath("pic.ppm"), rgb = scratch().filePath("pic.rgb");
    QFile f(ppm);
    f.open(QIODevice::WriteOnly);
    f.write("P6\n" + QByteArray::number(kSgiSize) + " " + QByteArray::number(kSgiSize) + "\n255\n");
    const std::vector<unsigned char> px = sgiPixels();
    f.write(reinterpret_cast<const char*>(px.data()), qint64(px.size()));
    f.close();
    // The sgi: prefix picks ImageMagick's SGI writer with run-length compression. The PPM is only
    // its input and is removed next.
    QProcess::execute("convert", {ppm, "-depth", "8", "-compress", "RLE", "sgi:" + rgb});
    QFile::remove(ppm);
    return rgb;
  }();
  return path;
}

void magickInit() {
  static const bool done = [] {
    MagickCoreGenesis(nullptr, MagickFalse);
    // One thread, as the codec uses.
    SetMagickResourceLimit(ThreadResource, 1);
    return true;
  }();
  (void)done;
}

// Loading and freeing are both inside the measure, just as acquiring and destroying the
// ImageMagick objects are in the next benchmark.
void BM_SgiReadRunLength(benchmark::State& state) {
  const QByteArray path = sgiFile().toLocal8Bit();
  for (auto _ : state) {
    SgiImage* img = sgi_load(path.constData());
    if (!img) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(img);
    sgi_free(img);
  }
}

void BM_SgiReadRunLength_ImageMagick(benchmark::State& state) {
  magickInit();
  const QByteArray path = "sgi:" + sgiFile().toLocal8Bit();
  for (auto _ : state) {
    ExceptionInfo* e = AcquireExceptionInfo();
    ImageInfo* info = AcquireImageInfo();
    CopyMagickString(info->filename, path.constData(), MaxTextExtent);
    Image* img = ReadImage(info, e);
    if (!img) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(img);
    if (img) DestroyImage(img);
    DestroyImageInfo(info);
    DestroyExceptionInfo(e);
  }
}

void BM_SgiWriteVerbatim(benchmark::State& state) {
  // The image is loaded once outside the measure. Each iteration writes the same image over
  // codec.rgb, and a non-zero result counts as a failure.
  SgiImage* img = sgi_load(sgiFile().toLocal8Bit().constData());
  const QByteArray out = scratch().filePath("codec.rgb").toLocal8Bit();
  for (auto _ : state)
    if (sgi_write(out.constData(), img) != 0) state.SkipWithError("write failed");
  sgi_free(img);
}

void BM_SgiWriteVerbatim_ImageMagick(benchmark::State& state) {
  magickInit();
  ExceptionInfo* e = AcquireExceptionInfo();
  ImageInfo* info = AcquireImageInfo();
  CopyMagickString(info->filename, ("sgi:" + sgiFile().toLocal8Bit()).constData(), MaxTextExtent);
  Image* img = ReadImage(info, e);
  const QByteArray out = "sgi:" + scratch().filePath("magick.rgb").toLocal8Bit();
  // No compression is set on both the options and the image, so each write stores the samples
  // uncompressed.
  info->compression = NoCompression;
  img->compression = NoCompression;
  for (auto _ : state) {
    CopyMagickString(img->filename, out.constData(), MaxTextExtent);
    if (!WriteImage(info, img)) state.SkipWithError("write failed");
  }
  DestroyImage(img);
  DestroyImageInfo(info);
  DestroyExceptionInfo(e);
}

// 10000 x 10000 pixels, three 8-bit bands in 64 x 64 blocks, geographic,
// south-east of (30 E, 60 N), written block by block through GDAL.
QString rasterFile() {
  static const QString path = [] {
    GDALAllRegister();
    const QString p = scratch().filePath("big.img");
    GDALDatasetH ds = GDALCreate(GDALGetDriverByName("HFA"), p.toLocal8Bit().constData(), kRasterSize, kRasterSize,
                                 3, GDT_Byte, nullptr);
    // Pixels are 1e-5 degree wide and 5e-6 high from (30 E, 60 N), so 10000 pixels span 0.1 degree
    // east and 0.05 degree south, about 5.57 km each way at 60 degrees north.
    double gt[6] = {30.0, 1e-5, 0, 60.0, 0, -5e-6};
    GDALSetGeoTransform(ds, gt);
    std::vector<unsigned char> block(64 * 64);
    bool written = ds != nullptr;
    for (int b = 1; written && b <= 3; ++b) {
      GDALRasterBandH band = GDALGetRasterBand(ds, b);
      // (10000 + 63) / 64 = 157 blocks a side; the last row and column of blocks reach past the
      // raster's 10000 pixels.
      const int n = (kRasterSize + 63) / 64;
      for (int r = 0; r < n; ++r)
        for (int c = 0; c < n; ++c) {
          for (int i = 0; i < 64 * 64; ++i) block[i] = static_cast<unsigned char>(c * 3 + r * b + (i & 7));
          // After the first failed block, the remaining writes are skipped and an empty path is
          // returned.
          written = written && GDALWriteBlock(band, c, r, block.data()) == CE_None;
        }
    }
    if (ds) GDALClose(ds);
    // Benchmarks that find no raster report it instead of timing nothing.
    return written ? p : QString();
  }();
  return path;
}

void BM_RasterDraw(benchmark::State& state) {
  GeoRaster raster;
  if (!raster.open(rasterFile())) state.SkipWithError("open failed");
  Airport airport;
  // The reference point is the raster's north-west corner, (30 E, 60 N).
  airport.setReferencePoint(GeoPoint(30.0, 60.0, 0.0));
  QImage view(kView, kView, QImage::Format_RGB32);
  // The raster spans about 5.57 km east and 5.57 km south of the origin.
  const double scale = kView / 5570.0;
  const int map[4] = {2, 1, 0, -1};
  for (auto _ : state) {
    view.fill(Qt::white);
    // The painter is made and ended within each iteration, so finishing the painting is part of
    // the measure.
    QPainter p(&view);
    // y is scaled by -scale, so a local y of -5570 lands on row 2000 and a local y of -1000 on row
    // 359 or so.
    p.setTransform(QTransform(scale, 0, 0, -scale, 0, 0));
    raster.draw(&p, map, airport);
  }
}

void BM_RasterDraw_GdalTranslate(benchmark::State& state) {
  const QByteArray src = rasterFile().toLocal8Bit();
  // An empty path means the raster could not be written.
  GDALDatasetH in = src.isEmpty() ? nullptr : GDALOpen(src.constData(), GA_ReadOnly);
  if (!in) {
    state.SkipWithError("open failed");
    return;
  }
  char* argv[] = {const_cast<char*>("-of"), const_cast<char*>("MEM"), const_cast<char*>("-outsize"),
                  const_cast<char*>("2000"), const_cast<char*>("2000"), nullptr};
  GDALTranslateOptions* options = GDALTranslateOptionsNew(argv, nullptr);
  for (auto _ : state) {
    // Each iteration makes a new 2000 × 2000 in-memory dataset and closes it inside the measure.
    GDALDatasetH out = GDALTranslate("", in, options, nullptr);
    if (!out) state.SkipWithError("translate failed");
    GDALClose(out);
  }
  GDALTranslateOptionsFree(options);
  GDALClose(in);
}

}  // namespace

BENCHMARK(BM_SgiReadRunLength)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SgiReadRunLength_ImageMagick)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SgiWriteVerbatim)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SgiWriteVerbatim_ImageMagick)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RasterDraw)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RasterDraw_GdalTranslate)->Unit(benchmark::kMillisecond);
