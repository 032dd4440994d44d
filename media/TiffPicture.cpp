#include "media/TiffPicture.h"

#include "toolkit/core/LibraryLog.h"

#include <QByteArray>
#include <QFile>

#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstring>
#include <vector>

namespace zwebm {

namespace {

// The most the reader holds besides the picture: one band of strips or
// tiles. Sizes are computed in 64 bits and checked against it before anything
// is allocated; a contiguous image with larger strips is read row by row, any
// other layout beyond it is refused.
constexpr uint64_t kMaxBandBytes = uint64_t(256) << 20;

// libtiff's messages: passed on to its default handler (standard error, or
// Qt's when its TIFF plug-in set one) only when asked for (LibraryLog.h).
int tiffMessage(TIFF*, void*, const char*, const char*, va_list) { return ztool::libraryLog() ? 0 : 1; }

// Tiles are at most this many pixels on a side beyond the picture's own side
// (rounded up to the format's 16), so that the common 256 and 512 tiles of a
// small picture still read.
constexpr uint64_t kMaxSpareTileSide = 1024;

// Whether a tile side fits the format and the picture: a multiple of 16, as
// the format requires, and no longer than the picture's side needs. Then the
// tiles of a picture are at most one per 256 of its pixels, and together
// cover hardly more than the picture itself.
bool tileSideFits(uint32_t side, uint32_t pictureSide) {
  const uint64_t needed = (uint64_t(pictureSide) + 15) / 16 * 16;
  return side != 0 && side % 16 == 0 && side <= std::max(needed, kMaxSpareTileSide);
}

struct TiffClose {
  void operator()(TIFF* tif) const { TIFFClose(tif); }
};
struct TiffOptionsFree {
  void operator()(TIFFOpenOptions* opts) const { TIFFOpenOptionsFree(opts); }
};
using Tiff = std::unique_ptr<TIFF, TiffClose>;

void dropTiffMessage(const char*, const char*, va_list) {}

// Opens a TIFF for reading without memory mapping, with libtiff's messages
// kept off standard error unless asked for, and its single allocations bounded.
Tiff openTiff(const QString& path) {
  std::unique_ptr<TIFFOpenOptions, TiffOptionsFree> opts(TIFFOpenOptionsAlloc());
  if (!opts) return {};
  TIFFOpenOptionsSetErrorHandlerExtR(opts.get(), tiffMessage, nullptr);
  TIFFOpenOptionsSetWarningHandlerExtR(opts.get(), tiffMessage, nullptr);
  TIFFOpenOptionsSetMaxSingleMemAlloc(opts.get(), tmsize_t(1) << 30);
  return Tiff(TIFFOpenExt(QFile::encodeName(path).constData(), "rm", opts.get()));
}

// The layout of a TIFF's first picture, and whether our own reader takes it.
struct TiffLayout {
  uint32_t width = 0;
  uint32_t height = 0;
  uint16_t bits = 1;
  uint16_t samples = 1;
  uint16_t photometric = 0;
  uint16_t planar = PLANARCONFIG_CONTIG;
  uint16_t sampleFormat = SAMPLEFORMAT_UINT;
  int colours = 0;          // colour samples per pixel: 1 grey, 3 RGB, 4 CMYK
  bool alpha = false;       // a sample beyond the colours: the first is alpha
  bool associated = false;  // that alpha is premultiplied into the colours
  bool tiled = false;
  bool floating = false;  // samples are IEEE floating point, 0 to 1
  bool known = false;     // a layout readTiff converts itself
  bool own = false;       // read here rather than by Qt
};

bool inspectTiff(TIFF* tif, TiffLayout& t) {
  uint16_t photometric = 0;
  if (!TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &t.width) ||
      !TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &t.height) ||
      !TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric))
    return false;
  t.photometric = photometric;
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &t.bits);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &t.samples);
  TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &t.planar);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &t.sampleFormat);
  uint16_t inkSet = INKSET_CMYK;
  TIFFGetFieldDefaulted(tif, TIFFTAG_INKSET, &inkSet);
  uint16_t extraCount = 0;
  uint16_t* extra = nullptr;
  const bool hasExtra =
      TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &extraCount, &extra) && extraCount > 0 && extra;
  t.tiled = TIFFIsTiled(tif) != 0;
  if (t.tiled) {
    // A picture is read tile by tile: tiles of a few pixels would make its
    // work the file's claim (a 1-pixel tile reads hundreds of thousands of
    // times), not its pixels.
    uint32_t tileWidth = 0, tileLength = 0;
    if (!TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tileWidth) ||
        !TIFFGetField(tif, TIFFTAG_TILELENGTH, &tileLength) || !tileSideFits(tileWidth, t.width) ||
        !tileSideFits(tileLength, t.height))
      return false;
  }

  switch (photometric) {
    case PHOTOMETRIC_MINISBLACK:
    case PHOTOMETRIC_MINISWHITE:
    case PHOTOMETRIC_PALETTE:
    case PHOTOMETRIC_MASK:
      t.colours = 1;
      break;
    case PHOTOMETRIC_SEPARATED:
      t.colours = 4;
      break;
    default:
      t.colours = 3;
      break;
  }
  t.alpha = t.samples > t.colours;
  // An unspecified extra sample counts as straight alpha, as image editors write it.
  t.associated = t.alpha && hasExtra && extra[0] == EXTRASAMPLE_ASSOCALPHA;

  // Floating-point samples (16 or 32 bits, 0 to 1) are read here only in
  // tiles: Qt reads them in strips.
  const bool floating = t.sampleFormat == SAMPLEFORMAT_IEEEFP && (t.bits == 16 || t.bits == 32);
  t.floating = floating;
  const bool layoutKnown =
      (((t.sampleFormat == SAMPLEFORMAT_UINT || t.sampleFormat == SAMPLEFORMAT_VOID) &&
        (t.bits == 8 || t.bits == 16)) ||
       (floating && t.tiled)) &&
      (t.planar == PLANARCONFIG_CONTIG || t.planar == PLANARCONFIG_SEPARATE) && t.samples >= t.colours &&
      t.samples <= t.colours + 4 &&
      (photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE ||
       photometric == PHOTOMETRIC_RGB || (photometric == PHOTOMETRIC_SEPARATED && inkSet == INKSET_CMYK));
  // Qt premultiplies 8-bit alpha and drops grey alpha, reads CMYK as if it
  // had alpha, and reads only the first plane of 16-bit separate planes.
  const bool qtUnfaithful = t.alpha || photometric == PHOTOMETRIC_SEPARATED ||
                            (t.bits == 16 && t.planar == PLANARCONFIG_SEPARATE && t.samples > 1);
  t.known = layoutKnown;
  // Qt's TIFF reader fails on many tiled layouts (tiles larger than the
  // picture, grey, 8-bit RGB): every tiled picture is read here.
  t.own = (layoutKnown && qtUnfaithful) || t.tiled;
  return true;
}

// Sample values scaled to 16 bits (0..65535) to 8 bits, rounded.
inline uint8_t to8(uint32_t v) { return uint8_t((v * 255u + 32767u) / 65535u); }

// A half-precision float's value.
float halfValue(uint16_t h) {
  const int exponent = (h >> 10) & 0x1f;
  const float mantissa = float(h & 0x3ff);
  const float magnitude = exponent == 0    ? std::ldexp(mantissa, -24)
                          : exponent == 31 ? (mantissa == 0 ? INFINITY : NAN)
                                           : std::ldexp(mantissa + 1024.0f, exponent - 25);
  return (h & 0x8000) ? -magnitude : magnitude;
}

// A floating-point sample of `bytes` bytes (0 black, 1 full) scaled to 16
// bits, rounded; values outside 0..1 are clamped, NaN is 0.
uint32_t floatTo16(const uint8_t* p, size_t bytes) {
  float v;
  if (bytes == 2) {
    uint16_t h;
    std::memcpy(&h, p, sizeof h);
    v = halfValue(h);
  } else {
    std::memcpy(&v, p, sizeof v);
  }
  if (!(v > 0)) return 0;  // also NaN
  if (v >= 1) return 65535u;
  return uint32_t(v * 65535.0f + 0.5f);
}

// Converts one row of samples (one pointer per plane; a single one for
// contiguous samples) into straight 8-bit RGBA.
void convertTiffRow(const TiffLayout& t, const uint8_t* const* planes, uint8_t* out) {
  const bool contig = t.planar == PLANARCONFIG_CONTIG;
  const size_t bytes = t.bits / 8;
  const size_t step = contig ? size_t(t.samples) * bytes : bytes;
  for (uint32_t x = 0; x < t.width; ++x) {
    auto sample = [&](int s) -> uint32_t {
      const uint8_t* p =
          contig ? planes[0] + size_t(x) * step + size_t(s) * bytes : planes[s] + size_t(x) * step;
      if (t.floating) return floatTo16(p, bytes);
      if (bytes == 1) return uint32_t(p[0]) * 257u;
      uint16_t v;
      std::memcpy(&v, p, sizeof v);
      return v;
    };
    uint32_t c[4] = {0, 0, 0, 0};
    for (int s = 0; s < t.colours; ++s) c[s] = sample(s);
    const uint32_t a = t.alpha ? sample(t.colours) : 65535u;
    if (t.associated && a < 65535u) {
      for (int s = 0; s < t.colours; ++s)
        c[s] = a == 0 ? 0 : std::min<uint32_t>(65535u, (c[s] * 65535u + a / 2) / a);
    }
    uint32_t r, g, b;
    switch (t.photometric) {
      case PHOTOMETRIC_MINISWHITE:
        r = g = b = 65535u - c[0];
        break;
      case PHOTOMETRIC_MINISBLACK:
        r = g = b = c[0];
        break;
      case PHOTOMETRIC_SEPARATED: {
        const uint64_t k = 65535u - c[3];
        r = uint32_t(((65535u - c[0]) * k + 32767u) / 65535u);
        g = uint32_t(((65535u - c[1]) * k + 32767u) / 65535u);
        b = uint32_t(((65535u - c[2]) * k + 32767u) / 65535u);
        break;
      }
      default:
        r = c[0];
        g = c[1];
        b = c[2];
        break;
    }
    out[4 * size_t(x)] = to8(r);
    out[4 * size_t(x) + 1] = to8(g);
    out[4 * size_t(x) + 2] = to8(b);
    out[4 * size_t(x) + 3] = to8(a);
  }
}

// Reads the first picture of an open TIFF whose layout is `known` into a
// straight RGBA8888 image, one strip or one row of tiles at a time.
bool readTiff(TIFF* tif, const TiffLayout& t, QImage& out) {
  const bool contig = t.planar == PLANARCONFIG_CONTIG;
  const int planes = contig ? 1 : t.samples;
  const uint64_t bytes = t.bits / 8;
  const uint64_t rowBytes = uint64_t(t.width) * bytes * (contig ? t.samples : 1);  // one plane's row
  if (TIFFScanlineSize64(tif) != rowBytes) return false;

  uint32_t bandRows = 0, tileWidth = 0;
  uint64_t tileRowBytes = 0, tileBytes = 0;
  if (t.tiled) {
    uint32_t tileLength = 0;
    if (!TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tileWidth) ||
        !TIFFGetField(tif, TIFFTAG_TILELENGTH, &tileLength) || tileWidth == 0 || tileLength == 0 ||
        tileWidth > uint32_t(kMaxPictureSide) || tileLength > uint32_t(kMaxPictureSide))
      return false;
    tileRowBytes = uint64_t(tileWidth) * bytes * (contig ? t.samples : 1);
    tileBytes = tileRowBytes * tileLength;
    if (TIFFTileRowSize64(tif) != tileRowBytes || TIFFTileSize64(tif) != tileBytes) return false;
    bandRows = tileLength;
  } else {
    uint32_t rowsPerStrip = 0;
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
    bandRows = rowsPerStrip;
  }
  bandRows = std::clamp<uint32_t>(bandRows, 1, t.height);
  // Contiguous strips beyond the limit are decoded one row at a time.
  const bool byRows = !t.tiled && contig && rowBytes * bandRows > kMaxBandBytes;
  if (byRows) bandRows = 1;
  const uint64_t planeBytes = rowBytes * bandRows;
  if (planeBytes * uint64_t(planes) > kMaxBandBytes || tileBytes > kMaxBandBytes) return false;

  QImage image(int(t.width), int(t.height), QImage::Format_RGBA8888);
  if (image.isNull()) return false;
  // Buffers are left uninitialised: every byte used is decoded first.
  QByteArray band(qsizetype(planeBytes * uint64_t(planes)), Qt::Uninitialized);
  QByteArray tile(qsizetype(tileBytes), Qt::Uninitialized);
  if (uint64_t(band.size()) != planeBytes * uint64_t(planes) || uint64_t(tile.size()) != tileBytes)
    return false;
  auto plane = [&](int p) { return reinterpret_cast<uint8_t*>(band.data()) + size_t(p) * planeBytes; };

  std::vector<const uint8_t*> rowPlanes(static_cast<size_t>(planes));
  for (uint32_t y0 = 0; y0 < t.height; y0 += bandRows) {
    const uint32_t rows = std::min(bandRows, t.height - y0);
    for (int p = 0; p < planes; ++p) {
      if (byRows) {
        if (TIFFReadScanline(tif, plane(p), y0, 0) != 1) return false;
        continue;
      }
      if (!t.tiled) {
        const tmsize_t want = tmsize_t(rowBytes * rows);
        if (TIFFReadEncodedStrip(tif, TIFFComputeStrip(tif, y0, uint16_t(p)), plane(p), want) != want)
          return false;
        continue;
      }
      for (uint32_t x0 = 0; x0 < t.width; x0 += tileWidth) {
        if (TIFFReadEncodedTile(tif, TIFFComputeTile(tif, x0, y0, 0, uint16_t(p)), tile.data(),
                                tmsize_t(tileBytes)) != tmsize_t(tileBytes))
          return false;
        const size_t offset = size_t(x0) * bytes * (contig ? t.samples : 1);
        const size_t width = std::min(tileRowBytes, rowBytes - offset);
        for (uint32_t r = 0; r < rows; ++r)
          std::memcpy(plane(p) + r * rowBytes + offset, tile.constData() + r * tileRowBytes, width);
      }
    }
    for (uint32_t r = 0; r < rows; ++r) {
      for (int p = 0; p < planes; ++p) rowPlanes[size_t(p)] = plane(p) + r * rowBytes;
      convertTiffRow(t, rowPlanes.data(), image.scanLine(int(y0 + r)));
    }
  }
  out = std::move(image);
  return true;
}

// Reads the first picture of an open TIFF whose layout readTiff does not
// convert (palette, fewer than 8 bits, YCbCr, Lab and the like) through
// libtiff's RGBA reader, rows as stored, into a straight RGBA8888 image.
bool readTiffAsRgba(TIFF* tif, const TiffLayout& t, QImage& out) {
  char why[1024];
  if (!TIFFRGBAImageOK(tif, why)) return false;
  TIFFRGBAImage reader;
  if (!TIFFRGBAImageBegin(&reader, tif, 1, why)) return false;
  struct End {
    TIFFRGBAImage* reader;
    ~End() { TIFFRGBAImageEnd(reader); }
  } end{&reader};
  // Rows in the order they are stored, as the other readers give them.
  reader.req_orientation = reader.orientation;
  if (reader.width != t.width || reader.height != t.height) return false;
  // libtiff's packed pixels go into the picture's own rows and are unpacked
  // there, pixel by pixel.
  QImage image(int(t.width), int(t.height), QImage::Format_RGBA8888);
  if (image.isNull() || image.bytesPerLine() != qsizetype(t.width) * 4) return false;
  auto* raster = reinterpret_cast<uint32_t*>(image.bits());
  if (!TIFFRGBAImageGet(&reader, raster, t.width, t.height)) return false;
  // libtiff gives alpha premultiplied, whatever the file holds.
  const bool premultiplied = reader.alpha != 0;
  for (size_t i = 0, n = size_t(t.width) * t.height; i < n; ++i) {
    const uint32_t packed = raster[i];
    const uint32_t a = TIFFGetA(packed);
    uint32_t c[3] = {TIFFGetR(packed), TIFFGetG(packed), TIFFGetB(packed)};
    if (premultiplied && a < 255)
      for (uint32_t& v : c) v = a == 0 ? 0 : std::min<uint32_t>(255u, (v * 255u + a / 2) / a);
    uint8_t* p = reinterpret_cast<uint8_t*>(raster + i);
    p[0] = uint8_t(c[0]);
    p[1] = uint8_t(c[1]);
    p[2] = uint8_t(c[2]);
    p[3] = uint8_t(a);
  }
  out = std::move(image);
  return true;
}

}  // namespace

void quietTiffLibrary() {
  static const bool done = [] {
    if (!ztool::libraryLog()) {
      TIFFSetWarningHandler(dropTiffMessage);
      TIFFSetErrorHandler(dropTiffMessage);
    }
    return true;
  }();
  (void)done;
}

bool isTiff(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return false;
  const QByteArray h = f.read(4);
  return h == QByteArray("II*\0", 4) || h == QByteArray("MM\0*", 4) || h == QByteArray("II+\0", 4) ||
         h == QByteArray("MM\0+", 4);
}

struct TiffPicture::Open {
  Tiff tif;
  TiffLayout layout;
};

TiffPicture::TiffPicture() = default;
TiffPicture::~TiffPicture() = default;

bool TiffPicture::open(const QString& path) {
  file.reset();
  auto opened = std::make_unique<Open>();
  opened->tif = openTiff(path);
  if (!opened->tif || !inspectTiff(opened->tif.get(), opened->layout)) return false;
  file = std::move(opened);
  return true;
}

qint64 TiffPicture::width() const { return file ? qint64(file->layout.width) : 0; }

qint64 TiffPicture::height() const { return file ? qint64(file->layout.height) : 0; }

bool TiffPicture::hasAlpha() const { return file && file->layout.alpha; }

bool TiffPicture::takes() const { return file && file->layout.own; }

bool TiffPicture::read(QImage& out) {
  if (!takes()) return false;
  if (file->layout.known) return readTiff(file->tif.get(), file->layout, out);
  return readTiffAsRgba(file->tif.get(), file->layout, out);
}

}  // namespace zwebm
