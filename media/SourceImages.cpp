#include "media/SourceImages.h"

#include "media/Media.h"
#include "toolkit/core/Localize.h"
#include "toolkit/media/SourceMf.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QRegularExpression>

#include <tiffio.h>

#include <algorithm>
#include <condition_variable>
#include <cstdarg>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <utility>

namespace zwebm {

using ztool::L;

namespace {

// The largest picture side that is read. VP9's levels end at 16384, and the
// bound keeps a corrupt header from asking for more than 1 GiB of pixels.
constexpr int kMaxSide = 16384;
// The most the TIFF reader holds besides the picture: one band of strips or
// tiles. Sizes are computed in 64 bits and checked against it before anything
// is allocated; a contiguous image with larger strips is read row by row, any
// other layout beyond it is refused.
constexpr uint64_t kMaxBandBytes = uint64_t(256) << 20;

using Numbered = std::vector<std::pair<long long, QString>>;

// Splits a base name into a prefix (as short as possible) and its final run
// of ASCII digits.
const QRegularExpression& numberPattern() {
  static const QRegularExpression re(QStringLiteral("^(.*?)(\\d+)$"));
  return re;
}

// A run of decimal digits as a number; digits that do not fit give 0.
long long toNumber(const QString& digits) {
  bool ok = false;
  const long long n = digits.toLongLong(&ok, 10);
  return ok ? n : 0;
}

void sortNumbered(Numbered& numbered) {
  std::sort(numbered.begin(), numbered.end(), [](const auto& a, const auto& b) {
    return a.first != b.first ? a.first < b.first : a.second < b.second;
  });
}

// One path per number from the first to the last of `numbered` (sorted by
// number) when some numbers are missing but at least half are present: a
// missing number repeats the path before it, counted in `missing`. Otherwise
// the paths as they are.
QStringList withGapsHeld(const Numbered& numbered, long long* missing) {
  *missing = 0;
  QStringList out;
  if (numbered.empty()) return out;
  // Numbers are 0 .. 2^63-1, so the span and the range fit unsigned 64 bits.
  const unsigned long long n = numbered.size();
  const unsigned long long range = static_cast<unsigned long long>(numbered.back().first) -
                                   static_cast<unsigned long long>(numbered.front().first) + 1;
  const bool fill = n < range && 2 * n >= range;
  out.reserve(qsizetype(fill ? range : n));
  for (size_t i = 0; i < numbered.size(); ++i) {
    if (fill && i > 0) {
      const unsigned long long gap = static_cast<unsigned long long>(numbered[i].first) -
                                     static_cast<unsigned long long>(numbered[i - 1].first);
      for (unsigned long long k = 1; k < gap; ++k) {
        out.append(numbered[i - 1].second);
        ++*missing;
      }
    }
    out.append(numbered[i].second);
  }
  return out;
}

// The ordered frame list for a folder or for one chosen image.
QStringList findSequence(const QString& path, long long* missing) {
  *missing = 0;
  const QFileInfo chosen(path);
  Numbered numbered;
  if (chosen.isDir()) {
    // Folder: every numbered image with the most common suffix, prefixes ignored.
    const QFileInfoList files = QDir(path).entryInfoList(ztool::imagePatterns(), QDir::Files, QDir::NoSort);
    if (files.isEmpty()) return {};
    std::map<QString, int> counts;
    for (const QFileInfo& f : files) ++counts[f.suffix().toLower()];
    QString suffix;
    int best = 0;
    for (const auto& [s, count] : counts) {
      if (count > best) {
        best = count;
        suffix = s;
      }
    }
    bool allNumbered = true;
    for (const QFileInfo& f : files) {
      if (f.suffix().toLower() != suffix) continue;
      const QRegularExpressionMatch m = numberPattern().match(f.completeBaseName());
      if (!m.hasMatch()) allNumbered = false;
      numbered.emplace_back(m.hasMatch() ? toNumber(m.captured(2)) : 0, f.absoluteFilePath());
    }
    sortNumbered(numbered);
    if (allNumbered) return withGapsHeld(numbered, missing);
    QStringList out;
    out.reserve(qsizetype(numbered.size()));
    for (const auto& entry : numbered) out.append(entry.second);
    return out;
  }

  // File: the chosen file's prefix and suffix (any case) with any digits.
  const QRegularExpressionMatch m = numberPattern().match(chosen.completeBaseName());
  if (!m.hasMatch()) return {chosen.absoluteFilePath()};
  const QRegularExpression same(QStringLiteral("^") + QRegularExpression::escape(m.captured(1)) +
                                    QStringLiteral("(\\d+)\\.") +
                                    QRegularExpression::escape(chosen.suffix()) + QStringLiteral("$"),
                                QRegularExpression::CaseInsensitiveOption);
  const QDir dir = chosen.absoluteDir();
  for (const QString& name : dir.entryList(QDir::Files, QDir::NoSort)) {
    const QRegularExpressionMatch mm = same.match(name);
    if (mm.hasMatch()) numbered.emplace_back(toNumber(mm.captured(1)), dir.absoluteFilePath(name));
  }
  sortNumbered(numbered);
  QStringList out = withGapsHeld(numbered, missing);
  if (out.isEmpty()) out.append(chosen.absoluteFilePath());
  return out;
}

// Whether pictures can be read at all. Lifts Qt's limit on decoded picture
// sizes (128 MiB) once per process, so that large frames load.
bool imagingReady() {
  static const bool ready = [] {
    QImageReader::setAllocationLimit(0);
    return QImageReader::supportedImageFormats().contains("png");
  }();
  return ready;
}

bool sizeAllowed(qint64 width, qint64 height) {
  return width >= 1 && height >= 1 && width <= kMaxSide && height <= kMaxSide;
}

// ---- TIFF through libtiff ----

bool isTiff(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return false;
  const QByteArray h = f.read(4);
  return h == QByteArray("II*\0", 4) || h == QByteArray("MM\0*", 4) || h == QByteArray("II+\0", 4) ||
         h == QByteArray("MM\0+", 4);
}

int quietTiff(TIFF*, void*, const char*, const char*, va_list) { return 1; }

struct TiffClose {
  void operator()(TIFF* tif) const { TIFFClose(tif); }
};
struct TiffOptionsFree {
  void operator()(TIFFOpenOptions* opts) const { TIFFOpenOptionsFree(opts); }
};
using Tiff = std::unique_ptr<TIFF, TiffClose>;

// Opens a TIFF for reading without memory mapping, with libtiff's messages
// kept off standard error and its single allocations bounded.
Tiff openTiff(const QString& path) {
  std::unique_ptr<TIFFOpenOptions, TiffOptionsFree> opts(TIFFOpenOptionsAlloc());
  if (!opts) return {};
  TIFFOpenOptionsSetErrorHandlerExtR(opts.get(), quietTiff, nullptr);
  TIFFOpenOptionsSetWarningHandlerExtR(opts.get(), quietTiff, nullptr);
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
  bool own = false;  // read by readTiff rather than by Qt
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

  const bool layoutKnown =
      (t.sampleFormat == SAMPLEFORMAT_UINT || t.sampleFormat == SAMPLEFORMAT_VOID) &&
      (t.bits == 8 || t.bits == 16) &&
      (t.planar == PLANARCONFIG_CONTIG || t.planar == PLANARCONFIG_SEPARATE) && t.samples >= t.colours &&
      t.samples <= t.colours + 4 &&
      (photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE ||
       photometric == PHOTOMETRIC_RGB || (photometric == PHOTOMETRIC_SEPARATED && inkSet == INKSET_CMYK));
  // Qt premultiplies 8-bit alpha and drops grey alpha, reads CMYK as if it
  // had alpha, and reads only the first plane of 16-bit separate planes.
  const bool qtUnfaithful = t.alpha || photometric == PHOTOMETRIC_SEPARATED ||
                            (t.bits == 16 && t.planar == PLANARCONFIG_SEPARATE && t.samples > 1);
  t.own = layoutKnown && qtUnfaithful;
  return true;
}

// Sample values scaled to 16 bits (0..65535) to 8 bits, rounded.
inline uint8_t to8(uint32_t v) { return uint8_t((v * 255u + 32767u) / 65535u); }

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

// Reads the first picture of an open TIFF whose layout `own` accepts into a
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
        tileWidth > uint32_t(kMaxSide) || tileLength > uint32_t(kMaxSide))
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

// ---- Pictures ----

// Pictures are recognised by their content and read as stored, unrotated.
void prepare(QImageReader& reader) {
  reader.setDecideFormatFromContent(true);
  reader.setAutoTransform(false);
}

// Decodes the first picture of `path` into a straight RGBA8888 image.
// `hasAlpha` (may be null) receives whether its format carries transparency:
// an alpha channel, or transparent colours in a palette. False with a
// translated reason in `why`.
bool decodeOrThrow(const QString& path, QImage& out, bool* hasAlpha, QString* why) {
  if (!QFileInfo(path).isFile()) {  // a FIFO would block the read
    *why = L("Image not readable");
    return false;
  }
  bool alpha = false;
  bool alphaKnown = false;
  if (isTiff(path)) {
    Tiff tif = openTiff(path);
    TiffLayout t;
    if (!tif || !inspectTiff(tif.get(), t)) {
      *why = L("Format not readable");
      return false;
    }
    if (!sizeAllowed(t.width, t.height)) {
      *why = L("Image not readable");
      return false;
    }
    if (t.own) {
      QImage image;
      if (!readTiff(tif.get(), t, image)) {
        *why = L("Image not readable");
        return false;
      }
      if (hasAlpha) *hasAlpha = t.alpha;
      out = std::move(image);
      return true;
    }
    alpha = t.alpha;
    alphaKnown = true;
  }

  QImageReader reader(path);
  prepare(reader);
  if (!reader.canRead()) {
    *why = L("Format not readable");
    return false;
  }
  const QSize size = reader.size();
  QImage image;
  if (!sizeAllowed(size.width(), size.height()) || !reader.read(&image) || image.isNull()) {
    *why = L("Image not readable");
    return false;
  }
  if (!alphaKnown) alpha = image.hasAlphaChannel();  // palettes: any transparent colour
  if (image.format() != QImage::Format_RGBA8888) image.convertTo(QImage::Format_RGBA8888);
  if (image.isNull() || image.format() != QImage::Format_RGBA8888) {
    *why = L("Image cannot be converted");
    return false;
  }
  if (hasAlpha) *hasAlpha = alpha;
  out = std::move(image);
  return true;
}

// The size of the picture at `path` from its header. False with a
// translated reason in `why`.
bool pictureSize(const QString& path, QSize* size, QString* why) {
  if (isTiff(path)) {
    Tiff tif = openTiff(path);
    TiffLayout t;
    if (!tif || !inspectTiff(tif.get(), t)) {
      *why = L("Format not readable");
      return false;
    }
    *size = QSize(int(t.width), int(t.height));
    return true;
  }
  QImageReader reader(path);
  prepare(reader);
  if (!reader.canRead()) {
    *why = L("Format not readable");
    return false;
  }
  *size = reader.size();
  if (!size->isValid()) {
    *why = L("Image not readable");
    return false;
  }
  return true;
}

// decodeOrThrow, with an allocation that fails (a picture within the size
// limits that still does not fit in memory) reported as "Image not readable".
bool decodePicture(const QString& path, QImage& out, bool* hasAlpha, QString* why) {
  try {
    return decodeOrThrow(path, out, hasAlpha, why);
  } catch (const std::bad_alloc&) {
    out = QImage();
    *why = L("Image not readable");
    return false;
  }
}

// Whether the picture at `path` carries transparency, from its header where
// the format tells it; palette images are decoded for their colours.
bool pictureHasAlpha(const QString& path) {
  if (!QFileInfo(path).isFile()) return false;
  if (isTiff(path)) {
    Tiff tif = openTiff(path);
    TiffLayout t;
    return tif && inspectTiff(tif.get(), t) && t.alpha;
  }
  QImageReader reader(path);
  prepare(reader);
  if (!reader.canRead()) return false;
  const QImage::Format format = reader.imageFormat();
  if (format == QImage::Format_Invalid || format == QImage::Format_Indexed8 ||
      format == QImage::Format_Mono || format == QImage::Format_MonoLSB) {
    const QSize size = reader.size();
    QImage image;
    return sizeAllowed(size.width(), size.height()) && reader.read(&image) && image.hasAlphaChannel();
  }
  return QImage::toPixelFormat(format).alphaUsage() == QPixelFormat::UsesAlpha;
}

}  // namespace

// Decodes the images a forward read will want next on a few threads of its
// own, so that decoding (the bulk of the work) runs side by side with the
// conversion of the picture before. Pictures are asked for by the index of
// the frame where their file starts; at most `want`'s window (a few
// pictures) is kept or in progress, besides decodes that a seek abandoned.
class Readahead {
 public:
  static constexpr int kPictures = 4;

  Readahead() {
    const int threads = std::clamp(int(std::thread::hardware_concurrency()), 1, kPictures);
    try {
      for (int i = 0; i < threads; ++i) workers.emplace_back([this] { work(); });
    } catch (const std::system_error&) {
      // Fewer threads than hoped (none at all: take decodes itself).
    }
  }

  ~Readahead() {
    {
      std::lock_guard<std::mutex> lock(mutex);
      stopping = true;
    }
    wake.notify_all();
    for (std::thread& t : workers) t.join();
  }

  Readahead(const Readahead&) = delete;
  Readahead& operator=(const Readahead&) = delete;

  // Makes `window` (frame index and file, in reading order) the pictures to
  // have: those not yet queued are queued, others are dropped.
  void want(const std::vector<std::pair<long long, QString>>& window) {
    std::lock_guard<std::mutex> lock(mutex);
    for (auto it = jobs.begin(); it != jobs.end();) {
      const bool kept = std::any_of(window.begin(), window.end(), [&](const auto& w) {
        return w.first == it->first && w.second == it->second.path;
      });
      if (kept) {
        ++it;
      } else if (it->second.started && !it->second.done) {
        it->second.dropped = true;  // its worker removes it
        ++it;
      } else {
        it = jobs.erase(it);
      }
    }
    for (const auto& w : window) {
      auto it = jobs.find(w.first);
      if (it != jobs.end() && !it->second.dropped) continue;
      Job job;
      job.path = w.second;
      jobs[w.first] = std::move(job);
    }
    wake.notify_all();
  }

  // Waits for the picture of frame `index` (queued by want) and hands it
  // over. False with a translated reason in `why`.
  bool take(long long index, QImage& out, QString* why) {
    std::unique_lock<std::mutex> lock(mutex);
    auto it = jobs.find(index);
    if (it == jobs.end()) {
      *why = L("Image not readable");
      return false;
    }
    if (workers.empty() && !it->second.started) {
      it->second.started = true;
      lock.unlock();
      it->second.ok = decodePicture(it->second.path, it->second.image, nullptr, &it->second.why);
      lock.lock();
      it->second.done = true;
    }
    done.wait(lock, [&] { return it->second.done; });
    const bool ok = it->second.ok;
    out = std::move(it->second.image);
    *why = it->second.why;
    jobs.erase(it);
    return ok;
  }

 private:
  struct Job {
    QString path;
    bool started = false;
    bool done = false;
    bool dropped = false;  // abandoned while being decoded
    bool ok = false;
    QImage image;
    QString why;
  };

  void work() {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
      auto next = jobs.end();
      wake.wait(lock, [&] {
        next = std::find_if(jobs.begin(), jobs.end(), [](const auto& j) { return !j.second.started; });
        return stopping || next != jobs.end();
      });
      if (stopping) return;
      const long long key = next->first;
      next->second.started = true;
      const QString path = next->second.path;
      lock.unlock();
      QImage image;
      QString why;
      const bool ok = decodePicture(path, image, nullptr, &why);
      lock.lock();
      auto it = jobs.find(key);
      if (it == jobs.end() || it->second.path != path || !it->second.started || it->second.done) continue;
      if (it->second.dropped) {
        jobs.erase(it);
        continue;
      }
      it->second.done = true;
      it->second.ok = ok;
      it->second.image = std::move(image);
      it->second.why = why;
      done.notify_all();
    }
  }

  std::mutex mutex;
  std::condition_variable wake;  // a job was queued, or stop
  std::condition_variable done;  // a job was finished
  std::map<long long, Job> jobs;
  bool stopping = false;
  std::vector<std::thread> workers;
};

ImageSource::ImageSource() = default;

ImageSource::~ImageSource() {
  ahead.reset();
  heldPath.clear();
  rgba = QImage();
  audioReader.reset();
}

bool ImageSource::open(const QString& path, int fps, const QString& wav, QString* error) {
  auto fail = [error](const QString& text) {
    if (error) *error = text;
    return false;
  };
  if (!imagingReady()) return fail(L("Windows imaging library (WIC) not available"));

  long long missing = 0;
  info.files = findSequence(path, &missing);
  if (info.files.isEmpty()) return fail(L("No PNG/TIFF images found."));
  info.kind = ztool::kKindImages;
  info.path = info.files.first();

  const int f = fps < 1 ? kDefaultFps : std::min(fps, 240);
  info.fpsNum = f;
  info.fpsDen = 1;
  info.fps = f;
  info.frames = info.files.size();
  info.duration = double(info.frames) / f;

  info.codec = sequenceLabel(info);

  const QString* previous = nullptr;
  for (const QString& file : std::as_const(info.files)) {
    if (previous && *previous == file) continue;
    previous = &file;
    info.bytes += double(QFileInfo(file).size());
  }

  bool alpha = false;
  if (!load(0, &alpha))
    return fail(
        L("Image not readable:\n%1\n%2").arg(QDir::toNativeSeparators(info.files.first()), this->error));
  heldPath = info.files.first();
  // The first, the middle and the last image decide whether the sequence has alpha.
  if (info.frames > 1 && !alpha) alpha = formatHasAlpha(info.frames / 2);
  if (info.frames > 1 && !alpha) alpha = formatHasAlpha(info.frames - 1);
  info.alpha = alpha;
  info.width = imageWidth;
  info.height = imageHeight;

  QString sound = wav;
  if (sound == QLatin1String("auto")) {
    const QDir dir = QFileInfo(info.path).absoluteDir();
    const QStringList wavs = dir.entryList({QStringLiteral("*.wav")}, QDir::Files, QDir::NoSort);
    sound = wavs.size() == 1 ? dir.absoluteFilePath(wavs.first()) : QString();
  }
  if (!sound.isEmpty()) {
    ztool::MfAudio probe;
    if (probe.open(sound, nullptr, 0)) {
      info.audioPath = sound;
      info.audio = true;
      info.audioRate = probe.rate;
      info.audioChannels = probe.channels;
      info.audioCodec = QStringLiteral("WAV");
    }
  }
  return true;
}

bool ImageSource::load(long long index, bool* hasAlpha) {
  if (index < 0 || index >= info.files.size()) {
    error = L("Image not readable");
    return false;
  }
  QImage image;
  QString why;
  if (!decodePicture(info.files.at(qsizetype(index)), image, hasAlpha, &why)) {
    error = why;
    return false;
  }
  rgba = std::move(image);
  imageWidth = rgba.width();
  imageHeight = rgba.height();
  return true;
}

bool ImageSource::formatHasAlpha(long long index) {
  if (index < 0 || index >= info.files.size()) return false;
  return pictureHasAlpha(info.files.at(qsizetype(index)));
}

bool ImageSource::seekVideo(double seconds) {
  // Limited as a double first: NaN and huge times never reach the integer.
  const double at = seconds * info.fps + 0.000001;
  if (!(at > 0))
    nextImage = 0;
  else if (at >= double(info.frames))
    nextImage = info.frames;
  else
    nextImage = static_cast<long long>(at);
  return true;
}

int ImageSource::nextVideo(ztool::Frame& out) {
  const long long i = nextImage;
  if (i < 0 || i >= info.frames) return 0;
  const QString& path = info.files.at(qsizetype(i));
  // Reading forward, the next few images are decoded ahead, at the steps
  // the reader has been taking (every second frame when the conversion
  // halves the rate); after a seek only the picture asked for.
  const long long gap = i - lastDelivered;
  if (gap == step) {
    ++streak;
  } else {
    streak = 0;
    step = std::clamp(gap, 1LL, 4LL);
  }
  const int window = streak >= 2 ? Readahead::kPictures : 1;
  std::vector<std::pair<long long, QString>> wanted;
  const QString* previous = &heldPath;
  for (long long j = i; j < info.frames && int(wanted.size()) < window; j += streak >= 2 ? step : 1) {
    const QString& file = info.files.at(qsizetype(j));
    if (file == *previous) continue;
    wanted.emplace_back(j, file);
    previous = &file;
  }
  if (!wanted.empty() || ahead) {
    if (!ahead) ahead = std::make_unique<Readahead>();
    ahead->want(wanted);
  }
  if (path != heldPath) {
    heldPath.clear();
    QImage image;
    QString why;
    if (!ahead->take(i, image, &why)) {
      error = L("Image not readable:\n%1\n%2").arg(QDir::toNativeSeparators(path), why);
      return -1;
    }
    rgba = std::move(image);
    imageWidth = rgba.width();
    imageHeight = rgba.height();
    heldPath = path;
  }
  if (imageWidth != info.width || imageHeight != info.height) {
    error = L("Image %1 has a different size (%2x%3 instead of %4x%5)")
                .arg(QFileInfo(path).fileName(), QString::number(imageWidth), QString::number(imageHeight),
                     QString::number(info.width), QString::number(info.height));
    return -1;
  }
  try {
    ztool::rgbaToFrame(rgba.constBits(), int(rgba.bytesPerLine()), imageWidth, imageHeight, info.alpha, out);
  } catch (const std::bad_alloc&) {
    error = L("Image not readable:\n%1\n%2").arg(QDir::toNativeSeparators(path), L("Image not readable"));
    return -1;
  }
  out.time = double(i) / info.fps;
  nextImage = i + 1;
  lastDelivered = i;
  return 1;
}

bool ImageSource::upcomingTime(int ahead, double& seconds) {
  const long long i = nextImage + ahead;
  if (ahead < 0 || i < 0 || i >= info.frames) return false;
  seconds = double(i) / info.fps;
  return true;
}

int ImageSource::skipVideo() {
  const long long i = nextImage;
  if (i < 0 || i >= info.frames) return 0;
  const QString& path = info.files.at(qsizetype(i));
  if (path != heldPath) {
    QSize size;
    QString why;
    if (!pictureSize(path, &size, &why)) {
      error = L("Image not readable:\n%1\n%2").arg(QDir::toNativeSeparators(path), why);
      return -1;
    }
    if (size != QSize(info.width, info.height)) {
      error =
          L("Image %1 has a different size (%2x%3 instead of %4x%5)")
              .arg(QFileInfo(path).fileName(), QString::number(size.width()), QString::number(size.height()),
                   QString::number(info.width), QString::number(info.height));
      return -1;
    }
  }
  nextImage = i + 1;
  return 1;
}

int ImageSource::nextAudio(std::vector<float>& samples, double& startSeconds) {
  if (!info.audio) return 0;
  if (!audioReader) {
    audioReader = std::make_unique<ztool::MfAudio>();
    QString why;
    if (!audioReader->open(info.audioPath, &why, 0)) {
      error = why;
      return -1;
    }
  }
  long long time = 0;
  const int result = audioReader->read(samples, time);
  if (result == 1) startSeconds = double(time) / 10000000.0;
  if (result < 0) error = L("Audio: read error");  // the reader keeps no text of its own
  return result;
}

std::unique_ptr<ztool::MediaSource> openImageSource(const QString& path, int fps, const QString& wav,
                                                    QString* error) {
  auto source = std::make_unique<ImageSource>();
  if (!source->open(path, fps, wav, error)) return nullptr;
  return source;
}

QString sequenceLabel(const ztool::MediaInfo& info) {
  // A held image repeats the path before it.
  long long missing = 0;
  for (qsizetype i = 1; i < info.files.size(); ++i) missing += info.files.at(i) == info.files.at(i - 1);
  QString format = QFileInfo(info.path).suffix().toUpper();
  if (format == QLatin1String("TIF")) format = QStringLiteral("TIFF");
  const long long images = info.files.size();
  return missing == 0 ? L("%1 sequence (%2 images)").arg(format, QString::number(images))
                      : L("%1 sequence (%2 images, %3 missing - previous image held)")
                            .arg(format, QString::number(images - missing), QString::number(missing));
}

}  // namespace zwebm
