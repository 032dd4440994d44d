#include "media/PngPicture.h"

#include "toolkit/core/LibraryLog.h"

#include <QByteArray>
#include <QFile>
#include <QSysInfo>

#include <png.h>

#include <cstdio>
#include <vector>

namespace zwebm {

namespace {

// libpng's messages, in its own words, only when asked for (LibraryLog.h).
// An error ends the libpng call that met it: back to its setjmp.
[[noreturn]] void pngError(png_structp png, png_const_charp message) {
  if (ztool::libraryLog()) std::fprintf(stderr, "libpng error: %s\n", message ? message : "");
  png_longjmp(png, 1);
}

void pngWarning(png_structp, png_const_charp message) {
  if (ztool::libraryLog()) std::fprintf(stderr, "libpng warning: %s\n", message ? message : "");
}

// The functions below call libpng under a setjmp of their own and hold
// nothing that a jump back would have to release.

bool readHeader(png_structp png, png_infop info, FILE* f) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_init_io(png, f);
  png_read_info(png, info);
  return true;
}

// Every picture to four samples per pixel: palettes, transparent colours and
// fewer than 8 bits expanded, grey to RGB, an opaque alpha added where there
// is none; 16-bit samples in the machine's byte order; interlacing undone.
bool setUpRows(png_structp png, png_infop info, bool deep) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_expand(png);
  png_set_gray_to_rgb(png);
  png_set_add_alpha(png, deep ? 0xFFFF : 0xFF, PNG_FILLER_AFTER);
  if (deep && QSysInfo::ByteOrder == QSysInfo::LittleEndian) png_set_swap(png);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  return true;
}

bool readRows(png_structp png, png_bytepp rows) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_read_image(png, rows);
  png_read_end(png, nullptr);
  return true;
}

struct FileClose {
  void operator()(FILE* f) const { std::fclose(f); }
};

}  // namespace

bool isPng(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return false;
  const QByteArray head = f.read(8);
  return head.size() == 8 && png_sig_cmp(reinterpret_cast<png_const_bytep>(head.constData()), 0, 8) == 0;
}

struct PngPicture::Open {
  std::unique_ptr<FILE, FileClose> f;  // released after libpng's state
  png_structp png = nullptr;
  png_infop info = nullptr;
  ~Open() {
    if (png) png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
  }
};

PngPicture::PngPicture() = default;
PngPicture::~PngPicture() = default;

bool PngPicture::open(const QString& path) {
  file.reset();
  auto opened = std::make_unique<Open>();
  opened->f.reset(std::fopen(QFile::encodeName(path).constData(), "rbe"));
  if (!opened->f) return false;
  opened->png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, pngError, pngWarning);
  if (!opened->png) return false;
  opened->info = png_create_info_struct(opened->png);
  if (!opened->info || !readHeader(opened->png, opened->info, opened->f.get())) return false;
  file = std::move(opened);
  return true;
}

qint64 PngPicture::width() const { return file ? qint64(png_get_image_width(file->png, file->info)) : 0; }

qint64 PngPicture::height() const { return file ? qint64(png_get_image_height(file->png, file->info)) : 0; }

bool PngPicture::hasAlpha() const {
  if (!file) return false;
  const png_byte type = png_get_color_type(file->png, file->info);
  if (type & PNG_COLOR_MASK_ALPHA) return true;
  if (!png_get_valid(file->png, file->info, PNG_INFO_tRNS)) return false;
  if (type != PNG_COLOR_TYPE_PALETTE) return true;  // one colour is transparent
  png_bytep entries = nullptr;
  int count = 0;
  png_get_tRNS(file->png, file->info, &entries, &count, nullptr);
  for (int i = 0; entries && i < count; ++i)
    if (entries[i] != 0xFF) return true;
  return false;
}

bool PngPicture::read(QImage& out) {
  if (!file) return false;
  const std::unique_ptr<Open> opened = std::move(file);  // closed when done
  png_structp png = opened->png;
  png_infop info = opened->info;
  const bool deep = png_get_bit_depth(png, info) == 16;
  const png_uint_32 width = png_get_image_width(png, info);
  const png_uint_32 height = png_get_image_height(png, info);
  if (!setUpRows(png, info, deep) || png_get_channels(png, info) != 4 ||
      png_get_rowbytes(png, info) != size_t(width) * (deep ? 8 : 4))
    return false;
  QImage image(int(width), int(height), deep ? QImage::Format_RGBA64 : QImage::Format_RGBA8888);
  if (image.isNull()) return false;
  std::vector<png_bytep> rows(height);
  for (png_uint_32 y = 0; y < height; ++y) rows[y] = image.scanLine(int(y));
  if (!readRows(png, rows.data())) return false;
  out = std::move(image);
  return true;
}

}  // namespace zwebm
