#pragma once
// Starts writing a TIFF of a chosen layout with libtiff, for tests that make
// their own TIFF files (the caller writes the strips or tiles and closes it).

#include <QFile>
#include <QString>

#include <tiffio.h>

#include <vector>

namespace ztest {

// Opens `path` for writing and sets the size and sample layout; samples
// beyond the colours (1 grey, 3 RGB, 4 CMYK) are declared as extra samples
// of the kind `extra` (an EXTRASAMPLE_* value). Null when it cannot be opened.
inline TIFF* startTiff(const QString& path, quint32 width, quint32 height, quint16 bits, quint16 samples,
                       quint16 photometric, quint16 planar, quint16 extra = EXTRASAMPLE_UNSPECIFIED) {
  TIFF* tif = TIFFOpen(QFile::encodeName(path).constData(), "w");
  if (!tif) return nullptr;
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, bits);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, samples);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, photometric);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, planar);
  const int colours = photometric == PHOTOMETRIC_SEPARATED ? 4 : photometric == PHOTOMETRIC_RGB ? 3 : 1;
  if (samples > colours) {
    std::vector<quint16> kinds(size_t(samples - colours), extra);
    TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, quint16(kinds.size()), kinds.data());
  }
  return tif;
}

}  // namespace ztest
