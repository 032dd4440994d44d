#pragma once
// The PNG reader of the image sequences, over libpng with the program's own
// message handlers: libpng's errors and warnings (a damaged chunk, a wrong
// checksum) stay off standard error unless the libraries' messages are asked
// for (toolkit/core/LibraryLog.h); what a caller needs of a failure is the
// false it returns. Qt's PNG reader would let libpng print its errors itself.
//
//   isPng(path)          the file begins with the PNG signature. Nothing else
//                        is read.
//   PngPicture::open     opens a PNG and reads its header chunks, up to the
//                        picture data.
//   PngPicture::read     the values the file stores, as straight RGBA: every
//                        colour type and bit depth, palettes and fewer than
//                        8 bits expanded, a transparent colour given alpha 0
//                        (its colour kept), interlacing undone; no gamma or
//                        colour-space conversion. Pictures of 16 bits per
//                        sample come as RGBA64 (for the caller to round), all
//                        others as RGBA8888.
//
// The picture's size is not limited here: callers check width() and height()
// before read(). A PngPicture is used by one thread at a time; separate
// objects share nothing and may be used on different threads at once.

#include <QImage>
#include <QString>

#include <memory>

namespace zwebm {

// Whether the file at `path` begins with the PNG signature. False when it
// cannot be read.
bool isPng(const QString& path);

class PngPicture {
 public:
  PngPicture();
  ~PngPicture();
  PngPicture(const PngPicture&) = delete;
  PngPicture& operator=(const PngPicture&) = delete;

  // Opens `path` and reads the header chunks. False when the file cannot be
  // opened or libpng refuses its header; the object then stays closed.
  bool open(const QString& path);
  // The picture's size in pixels as its header states it; 0 when closed.
  qint64 width() const;
  qint64 height() const;
  // Whether the picture carries transparency: an alpha channel, a
  // transparent colour, or a palette entry that is not opaque.
  bool hasAlpha() const;
  // Decodes the picture into `out` (see above) and closes the file. False,
  // leaving `out` as it was, when the file is closed or its data cannot be
  // decoded. May throw std::bad_alloc.
  bool read(QImage& out);

 private:
  struct Open;  // the open file and libpng's state
  std::unique_ptr<Open> file;
};

}  // namespace zwebm
