#include "media/SourceImages.h"

#include "media/Media.h"
#include "media/PngPicture.h"
#include "media/Readahead.h"
#include "media/TiffPicture.h"
#include "toolkit/core/Localize.h"
#include "toolkit/media/SourceMf.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QRegularExpression>
#include <QSysInfo>

#include <algorithm>
#include <climits>
#include <map>
#include <new>
#include <optional>
#include <utility>

namespace zwebm {

using ztool::L;

namespace {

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
    quietTiffLibrary();
    return QImageReader::supportedImageFormats().contains("png");
  }();
  return ready;
}

bool sizeAllowed(qint64 width, qint64 height) {
  return width >= 1 && height >= 1 && width <= kMaxPictureSide && height <= kMaxPictureSide;
}

// ---- Pictures ----

// Pictures are recognised by their content and read as stored, unrotated.
void prepare(QImageReader& reader) {
  reader.setDecideFormatFromContent(true);
  reader.setAutoTransform(false);
}

// The byte order of an image whose pixels rgbaToFrame reads as they are:
// straight RGBA8888, or ARGB32 and RGB32 (0xAARRGGBB words, so B, G, R, A in
// memory on a little-endian machine); nothing for other formats.
std::optional<ztool::PixelOrder> pixelOrder(const QImage& image) {
  switch (image.format()) {
    case QImage::Format_RGBA8888:
      return ztool::PixelOrder::Rgba;
    case QImage::Format_ARGB32:
    case QImage::Format_RGB32:
      if (QSysInfo::ByteOrder == QSysInfo::LittleEndian) return ztool::PixelOrder::Bgra;
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

// Decodes the first picture of `path` into an image of straight four-byte
// pixels: RGBA8888, or ARGB32 / RGB32 as Qt's readers give them (pixelOrder
// tells the byte order), which spares a pass over every picture.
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
    TiffPicture tiff;
    if (!tiff.open(path)) {
      *why = L("Format not readable");
      return false;
    }
    if (!sizeAllowed(tiff.width(), tiff.height())) {
      *why = L("Image not readable");
      return false;
    }
    if (tiff.takes()) {
      QImage image;
      if (!tiff.read(image)) {
        *why = L("Image not readable");
        return false;
      }
      if (hasAlpha) *hasAlpha = tiff.hasAlpha();
      out = std::move(image);
      return true;
    }
    alpha = tiff.hasAlpha();
    alphaKnown = true;
  }

  QImage image;
  if (isPng(path)) {
    PngPicture png;
    alpha = png.open(path) && png.hasAlpha();
    alphaKnown = true;
    if (!sizeAllowed(png.width(), png.height()) || !png.read(image)) {
      *why = L("Image not readable");
      return false;
    }
  } else {
    QImageReader reader(path);
    prepare(reader);
    if (!reader.canRead()) {
      *why = L("Format not readable");
      return false;
    }
    const QSize size = reader.size();
    if (!sizeAllowed(size.width(), size.height()) || !reader.read(&image) || image.isNull()) {
      *why = L("Image not readable");
      return false;
    }
  }
  if (!alphaKnown) alpha = image.hasAlphaChannel();  // palettes: any transparent colour
  if (!pixelOrder(image)) image.convertTo(QImage::Format_RGBA8888);
  if (image.isNull() || !pixelOrder(image)) {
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
    TiffPicture tiff;
    if (!tiff.open(path)) {
      *why = L("Format not readable");
      return false;
    }
    *size = QSize(int(tiff.width()), int(tiff.height()));
    return true;
  }
  if (isPng(path)) {
    PngPicture png;
    if (!png.open(path)) {
      *why = L("Image not readable");
      return false;
    }
    *size = QSize(int(std::min<qint64>(png.width(), INT_MAX)), int(std::min<qint64>(png.height(), INT_MAX)));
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
    TiffPicture tiff;
    return tiff.open(path) && tiff.hasAlpha();
  }
  if (isPng(path)) {
    PngPicture png;
    return png.open(path) && png.hasAlpha();
  }
  QImageReader reader(path);
  prepare(reader);
  if (!reader.canRead()) return false;
  // A reader knows the format only once it has read the header, which a
  // valid size shows; some leave the format unset when the header is bad.
  const QSize size = reader.size();
  if (!sizeAllowed(size.width(), size.height())) return false;
  const int format = reader.imageFormat();
  if (format <= QImage::Format_Invalid || format >= QImage::NImageFormats ||
      format == QImage::Format_Indexed8 || format == QImage::Format_Mono ||
      format == QImage::Format_MonoLSB) {
    QImage image;
    return reader.read(&image) && image.hasAlphaChannel();
  }
  return QImage::toPixelFormat(QImage::Format(format)).alphaUsage() == QPixelFormat::UsesAlpha;
}

}  // namespace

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
    if (!ahead) {
      // Every picture of the sequence has the first one's size (or fails).
      auto decode = [](const QString& file, QImage& image, QString* why) {
        return decodePicture(file, image, nullptr, why);
      };
      ahead = std::make_unique<Readahead>(decode, qint64(info.width) * qint64(info.height) * 4);
    }
    ahead->want(wanted);
  }
  if (path != heldPath) {
    // The held picture goes first, so that it and the new one are never in
    // memory together.
    heldPath.clear();
    rgba = QImage();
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
    ztool::rgbaToFrame(rgba.constBits(), int(rgba.bytesPerLine()), imageWidth, imageHeight, info.alpha, out,
                       pixelOrder(rgba).value_or(ztool::PixelOrder::Rgba));
  } catch (const std::bad_alloc&) {
    error = L("Image not readable:\n%1\n%2").arg(QDir::toNativeSeparators(path), L("Image not readable"));
    return -1;
  }
  out.time = double(i) / info.fps;
  out.duration = 0;  // each picture lasts one period of the rate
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
      // Not a quiet end on the next call either: that one tries again.
      audioReader.reset();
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
