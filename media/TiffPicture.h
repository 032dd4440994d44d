#pragma once
// The TIFF reader for the layouts Qt does not read faithfully: any alpha
// channel (Qt premultiplies 8-bit alpha and drops grey alpha), CMYK (which Qt
// reads as if it had alpha), 16-bit separate planes (of which Qt reads the
// first plane only) and every tiled picture (Qt fails on many tiled layouts).
// Every other TIFF is left to QImageReader.
//
//   isTiff(path)           the file begins with a TIFF signature: classic or
//                          BigTIFF, either byte order. Nothing else is read.
//   TiffPicture::open      opens a TIFF and reads the layout of its first
//                          picture (later pages are never looked at). A
//                          tiled picture whose tile sides are not multiples
//                          of 16 (as the format requires), or are longer than
//                          its own sides need (beyond 1024), is refused here,
//                          for every reader: its work would follow the file's
//                          claims rather than its pixels.
//   TiffPicture::takes     whether read() takes that layout: any tiled
//                          picture, and a picture in strips of 8 or 16 bits
//                          per unsigned sample, contiguous or separate planes,
//                          grey (either polarity), RGB or CMYK ink, with up to
//                          four extra samples, that is one of the unfaithful
//                          cases above. Tiles may also hold floating-point
//                          samples of 16 or 32 bits in those layouts (Qt reads
//                          them in strips).
//   TiffPicture::read      the first picture as straight 8-bit RGBA. Tiled
//                          layouts other than the ones just listed (palette,
//                          fewer than 8 bits, YCbCr and the like) are read
//                          through libtiff's RGBA reader, which refuses what it
//                          cannot convert (64-bit floating-point samples, for
//                          one).
//
// The rules read() applies:
// - The first extra sample is the alpha. Associated (premultiplied) alpha is
//   divided out; an unspecified extra sample counts as straight alpha, as
//   image editors write it. Without an extra sample the picture is opaque.
// - 16-bit values are rounded to 8 bits: (v x 255 + 32767) / 65535.
//   Floating-point values run from 0 (none) to 1 (full): clamped to that,
//   NaN as 0, and rounded to 16 bits first.
// - Grey with white at zero is inverted; CMYK becomes RGB through its black:
//   r = (65535 - c) x (65535 - k) / 65535, rounded, likewise g and b.
// - Rows come in the order they are stored; the Orientation tag is not
//   applied.
// - Memory: besides the picture it holds one band of strips or tiles of at
//   most 256 MiB, sizes computed in 64 bits and checked before anything is
//   allocated. A contiguous image with larger strips is read row by row; any
//   other layout beyond the bound, and tiles over kMaxPictureSide on a side,
//   are refused. libtiff's own single allocations are bounded at 1 GiB.
// - The file is read without memory mapping; libtiff's messages are kept off
//   standard error unless asked for (toolkit/core/LibraryLog.h).
// The picture's size is not limited here: callers check width() and height()
// before read().
//
// A TiffPicture is used by one thread at a time; separate objects share
// nothing and may be used on different threads at once.

#include <QImage>
#include <QString>

#include <memory>

namespace zwebm {

// The largest picture side the image readers accept. VP9's levels end at
// 16384, and the bound keeps a corrupt header from asking for more than
// 1 GiB of pixels.
constexpr int kMaxPictureSide = 16384;

// Whether the file at `path` begins with a TIFF signature. False when it
// cannot be read.
bool isTiff(const QString& path);

// Sets libtiff's process-wide message handlers, which Qt's TIFF plug-in
// reads through too: its warnings and errors are dropped unless the
// libraries' messages are asked for (ztool::libraryLog). Call before the
// first TIFF is read; calling it again changes nothing.
void quietTiffLibrary();

class TiffPicture {
 public:
  TiffPicture();
  ~TiffPicture();
  TiffPicture(const TiffPicture&) = delete;
  TiffPicture& operator=(const TiffPicture&) = delete;

  // Opens `path` and reads the layout of its first picture. False when libtiff
  // cannot open it, the picture lacks its width, height or photometric
  // interpretation, or its tiles do not fit it (see above); the object then
  // stays closed.
  bool open(const QString& path);
  // The first picture's size in pixels, as its header states it; 0 when closed.
  qint64 width() const;
  qint64 height() const;
  // Whether the picture carries a sample beyond its colours (taken as alpha).
  bool hasAlpha() const;
  // Whether read() takes this layout (see above); false when closed.
  bool takes() const;
  // Reads the first picture into `out` as Format_RGBA8888 (straight alpha).
  // False, leaving `out` as it was, when the layout is not taken, a bound is
  // exceeded or the data cannot be decoded. May throw std::bad_alloc.
  bool read(QImage& out);

 private:
  struct Open;  // the open file and its layout
  std::unique_ptr<Open> file;
};

}  // namespace zwebm
