// The decoders' own reasons for refusing a header.  Both libraries leave
// their errors by a long jump: nothing between the jump's mark and an
// error may need a destructor.
#include "scenery/PictureDecoders.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <string>

#include <jpeglib.h>
#include <png.h>

namespace {

QString sizeText(unsigned long long w, unsigned long long h) {
  return QStringLiteral("%1 x %2 pixels").arg(w).arg(h);
}

// ---- PNG ------------------------------------------------------------------------------

struct PngRead {
  const QByteArray* head = nullptr;
  int at = 0;
  std::string said;  // warnings and the error, in order
};

void pngSays(png_structp png, png_const_charp message) {
  auto* r = static_cast<PngRead*>(png_get_error_ptr(png));
  if (!r->said.empty()) r->said += "; ";
  r->said += message;
}

void pngFails(png_structp png, png_const_charp message) {
  pngSays(png, message);
  png_longjmp(png, 1);
}

void pngReads(png_structp png, png_bytep out, png_size_t n) {
  auto* r = static_cast<PngRead*>(png_get_io_ptr(png));
  if (n > png_size_t(r->head->size() - r->at)) png_error(png, "the file ends within its header");
  std::memcpy(out, r->head->constData() + r->at, n);
  r->at += int(n);
}

// Whether libpng reads the header; its messages go to r.
bool pngTakes(png_structp png, png_infop info, PngRead* r) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_read_fn(png, r, pngReads);
  png_read_info(png, info);
  return true;
}

QString pngRefusal(const QByteArray& head) {
  PngRead r;
  r.head = &head;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &r, pngFails, pngSays);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!info) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    return QString();
  }
  // The limits this decoder keeps, as Qt's reader keeps them.
  const unsigned long long widest = png_get_user_width_max(png), tallest = png_get_user_height_max(png);
  const bool refused = !pngTakes(png, info, &r);
  png_destroy_read_struct(&png, &info, nullptr);
  if (!refused) return QString();
  QString why = QStringLiteral("the PNG decoder refuses its header");
  if (head.size() >= 24 && head.mid(12, 4) == "IHDR") {
    const auto word = [&head](int at) {
      unsigned long long v = 0;
      for (int i = 0; i < 4; ++i) v = v << 8 | quint8(head[at + i]);
      return v;
    };
    const unsigned long long w = word(16), h = word(20), format = PNG_UINT_31_MAX;
    why += QStringLiteral(" of ") + sizeText(w, h) + QStringLiteral(": ") + QString::fromStdString(r.said);
    if (w > format || h > format)
      why += QStringLiteral(" (the format holds at most %1 pixels a side)").arg(format);
    else if (w > widest)
      why += QStringLiteral(" (it takes at most %1 pixels a row)").arg(widest);
    else if (h > tallest)
      why += QStringLiteral(" (it takes at most %1 rows)").arg(tallest);
    return why;
  }
  return why + QStringLiteral(": ") + QString::fromStdString(r.said);
}

// ---- JPEG -----------------------------------------------------------------------------

struct JpegError {
  jpeg_error_mgr manager;  // first: libjpeg hands this record back as its own
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

void jpegFails(j_common_ptr c) {
  auto* e = reinterpret_cast<JpegError*>(c->err);
  (*c->err->format_message)(c, e->message);
  std::longjmp(e->jump, 1);
}

// Warnings stay the decoder's: nothing on the standard error stream.
void jpegQuiet(j_common_ptr) {}

// Whether libjpeg reads the header; its message goes to e.
bool jpegTakes(jpeg_decompress_struct* d, JpegError* e, const QByteArray& head) {
  if (setjmp(e->jump)) return false;
  jpeg_mem_src(d, reinterpret_cast<const unsigned char*>(head.constData()), static_cast<unsigned long>(head.size()));
  jpeg_read_header(d, TRUE);
  return true;
}

QString jpegRefusal(const QByteArray& head) {
  jpeg_decompress_struct d;
  JpegError e;
  std::memset(e.message, 0, sizeof e.message);
  d.err = jpeg_std_error(&e.manager);
  e.manager.error_exit = jpegFails;
  e.manager.output_message = jpegQuiet;
  jpeg_create_decompress(&d);
  const bool refused = !jpegTakes(&d, &e, head);
  // The frame's size, when the decoder had read it.
  const unsigned long long w = d.image_width, h = d.image_height;
  jpeg_destroy_decompress(&d);
  if (!refused) return QString();
  const QString said = QString::fromLocal8Bit(e.message);
  return w > 0 && h > 0 ? QStringLiteral("the JPEG decoder refuses its header of %1: %2").arg(sizeText(w, h), said)
                        : QStringLiteral("the JPEG decoder refuses its header: %1").arg(said);
}

}  // namespace

QString decoderRefusal(const QByteArray& head, const QString& readerError) {
  QString why;
  if (head.startsWith("\x89PNG\r\n\x1a\n")) why = pngRefusal(head);
  else if (head.startsWith("\xFF\xD8")) why = jpegRefusal(head);
  return why.isEmpty() ? QStringLiteral("its header tells no picture size (%1)").arg(readerError) : why;
}
