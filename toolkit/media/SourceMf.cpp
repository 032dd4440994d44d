/*
 * Serves a video file as decoded pictures and blocks of float sound, on top of the reader layer.
 * Opening settles the output type and decodes one picture as proof that the codec works; that
 * picture is kept for the first nextVideo. Later pictures are read, checked against their buffer's
 * layout and copied row by row into the caller's Frame. Sound comes from a second reader, opened
 * when it is first asked for. Both are timed from the first decoded picture, and the edit lists'
 * shift is added to the sound. Size, crop and stride are shared state, refreshed when the type
 * changes.
 */
#include "toolkit/media/SourceMf.h"

#include "toolkit/core/Localize.h"
#include "toolkit/media/MfReader.h"
#include "toolkit/media/Mp4Index.h"
#include "toolkit/media/StatedLength.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace ztool {

namespace {

// These texts go through L before they are shown. Where one holds %1, the caller fills in a codec
// label with arg, so the placeholder has to survive a rewording.
const char kUnknownFormat[] =
    "Windows cannot open this file (unknown format).\n\nPlease export videos with alpha (e.g. from "
    "DaVinci Resolve) as a PNG or TIFF image sequence.";
const char kIndexCut[] =
    "This file is cut short or damaged: the index that lists its pictures and sound is missing or "
    "incomplete.";
const char kNoVideo[] = "The file contains no video.";
const char kHevcNeeded[] =
    "This video is HEVC (H.265). For it, Windows needs Microsoft's extension \"HEVC Video Extensions\" "
    "from the Microsoft Store.";
const char kCannotDecode[] =
    "Windows cannot decode the video (%1).\n\nPlease export videos with alpha (e.g. from DaVinci "
    "Resolve) as a PNG or TIFF image sequence.";
const char kTypeUnreadable[] = "Image format not readable.";
const char kHevcFailed[] =
    "Windows could not decode the HEVC video. Please install or update Microsoft's \"HEVC Video "
    "Extensions\" from the Microsoft Store.";
const char kDecodeFailed[] = "Windows could not decode the video (%1).";
const char kReadError[] = "Read error (Windows decoder)";
const char kBufferError[] = "Buffer not readable";
const char kAudioReadError[] = "Audio: read error";
const char kAudioUnreadable[] = "Audio: file not readable";
const char kAudioUndecodable[] = "Windows cannot decode the audio (%1)";
const char kUnknownCodec[] = "unknown codec";

constexpr double kHnsPerSecond = 10000000.0;
// Picture dimensions, offsets and pitches beyond this are treated as damage;
// with them every offset computed below stays far inside 64 bits.
constexpr long long kMaxDimension = 1LL << 28;
constexpr long long kMaxPitch = 1LL << 30;

// Seconds (or any double) to 100 ns units, clamped in floating point first.
long long clampToHns(double hns) {
  // std::clamp lets a NaN through, because its comparisons are all false, and llround has no
  // defined result for one; hence the test before the clamp.
  if (std::isnan(hns)) return 0;
  constexpr double kLimit = 9.0e18;  // below the 64-bit limit with room to spare
  return std::llround(std::clamp(hns, -kLimit, kLimit));
}

// The audio streams of a file, probed over indices 0..63.
std::vector<uint32_t> audioStreams(MfReader* reader) {
  // A position in this list is the track number that MfAudio::open and setAudioTrack take: with
  // audio at stream indices 1 and 3, track 1 is stream 3. An index past the last stream ends the
  // probe, while one that fails in another way is only skipped.
  std::vector<uint32_t> out;
  for (uint32_t i = 0; i < 64; ++i) {
    MfNativeType t;
    const MfStatus s = reader->nativeType(i, t);
    if (s == MfStatus::InvalidStream) break;
    if (s != MfStatus::Ok) continue;
    if (t.major == MfMajor::Audio) out.push_back(i);
  }
  return out;
}

// A codec label for a message; a codec without one (the reader does not know
// it) is named as unknown.
QString shownCodec(const QString& label) { return label.isEmpty() ? L(kUnknownCodec) : label; }

// The stream's frame rate into `info`; 30 fps when the stream states none.
void takeFrameRate(const MfNativeType& native, MediaInfo& info) {
  // Both parts must be positive, which also keeps the division from a zero denominator. 30000/1001
  // gives 29.97; the ratio is kept beside the rounded double.
  if (native.fpsNum > 0 && native.fpsDen > 0) {
    info.fpsNum = native.fpsNum;
    info.fpsDen = native.fpsDen;
    info.fps = double(native.fpsNum) / native.fpsDen;
  } else {
    info.fpsNum = 30;
    info.fpsDen = 1;
    info.fps = 30.0;
  }
}

// The YUV matrix (601 or 709) of the stream's pictures: the stated one, else
// by the picture height (BT.601 below 720 rows).
int videoMatrixOf(const MfNativeType& native) {
  // Values other than 1 and 2 fall through to the height, even when they name another matrix. A
  // picture of 719 rows gets 601, one of 720 rows gets 709.
  if (native.yuvMatrix == 2) return 601;
  if (native.yuvMatrix == 1) return 709;
  return native.height <= 719 ? 601 : 709;
}

// The audio facts of `info` from the file's first audio stream, when a reader
// opens it; otherwise `info` stays without audio.
void describeAudio(const QString& path, const std::shared_ptr<const Mp4Index>& mp4, MediaInfo& info) {
  MfAudio probe;
  // The probe lives only for this call; nextAudio opens a reader of its own later. No error text
  // is asked for, since a file whose sound cannot be opened still counts as a video without sound.
  if (probe.open(path, nullptr, 0, mp4)) {
    info.audio = true;
    info.audioRate = probe.rate;
    info.audioChannels = probe.channels;
    info.audioCodec = probe.codecName;
  }
}

// With eitherOrder the reversed code matches as well, so "apch" also accepts "hcpa".
bool fourCCIs(uint32_t fourcc, const char* code, bool eitherOrder) {
  if (fourcc == mfFourCC(code[0], code[1], code[2], code[3])) return true;
  return eitherOrder && fourcc == mfFourCC(code[3], code[2], code[1], code[0]);
}

}  // namespace

// ---- labels ------------------------------------------------------------------

QString videoCodecName(uint32_t fourcc) {
  struct Row {
    const char* code;
    const char* label;
    bool eitherOrder;
  };
  // The label "HEVC" is also a key: MfSource::open compares info.codec with it to choose the HEVC
  // messages and to set hevcMissing. Changing it here alone would lose both.
  static const Row kRows[] = {
      {"AVC1", "H.264", false},
      {"H264", "H.264", false},
      {"HVC1", "HEVC", false},
      {"HEV1", "HEVC", false},
      {"HEVC", "HEVC", false},
      {"HEVS", "HEVC", false},
      {"VP90", "VP9", false},
      {"VP80", "VP8", false},
      {"AV01", "AV1", false},
      {"M4S2", "MPEG-4", false},
      {"MP4V", "MPEG-4", false},
      {"MPG2", "MPEG-2", false},
      {"WMV3", "WMV", false},
      {"WVC1", "VC-1", false},
      {"MJPG", "Motion JPEG", false},
      {"apch", "ProRes", true},
      {"apcs", "ProRes", true},
      {"ap4h", "ProRes", true},
      {"ap4x", "ProRes", true},
      {"apcn", "ProRes", true},
      {"apco", "ProRes", true},
      {"CFHD", "CineForm", true},
      {"AVdn", "DNxHD/DNxHR", true},
      {"AVdh", "DNxHD/DNxHR", true},
      {"rle ", "QuickTime Animation", true},
      {"NV12", "unkomprimiert", false},
      {"YUY2", "unkomprimiert", false},
      {"UYVY", "unkomprimiert", false},
      {"I420", "unkomprimiert", false},
  };
  if (fourcc == kMfSubtypeRgb32) return QStringLiteral("unkomprimiert");
  for (const Row& r : kRows)
    if (fourCCIs(fourcc, r.code, r.eitherOrder)) return QString::fromLatin1(r.label);
  // An unlisted code is spelled out from its lowest byte up, ending at the first zero byte, with
  // unprintable bytes as "?". 0x20637261 reads "arc" once its trailing space is trimmed. A code of
  // 0 gives an empty text, which shownCodec replaces in messages.
  QString text;
  for (int i = 0; i < 4; ++i) {
    const unsigned b = (fourcc >> (8 * i)) & 0xFF;
    if (b == 0) break;
    text += (b < 32 || b > 126) ? QChar(u'?') : QChar(char16_t(b));
  }
  return text.trimmed();
}

QString audioCodecName(unsigned long formatTag) {
  switch (formatTag) {
    case 1:
      return QStringLiteral("PCM");
    case 3:
      return QStringLiteral("PCM float");
    case 0x55:
      return QStringLiteral("MP3");
    case 0xFF:
    case 0x1610:
      return QStringLiteral("AAC");
    case 0x161:
    case 0x162:
      return QStringLiteral("WMA");
    case 0x2000:
      return QStringLiteral("AC-3");
    case 0x704F:
      return QStringLiteral("Opus");
    case 0xF1AC:
      return QStringLiteral("FLAC");
    default:
      return L("Audio 0x%1").arg(QString::number(qulonglong(formatTag), 16));
  }
}

// ---- MfAudio -------------------------------------------------------------------

MfAudio::MfAudio() = default;
MfAudio::~MfAudio() = default;

// Members are cleared first, and the reader is stored only after every step has succeeded. After a
// failure rate and channels are therefore 0 and read reports the end of the stream. Track 0 uses
// the reader's own "first audio" index, so only higher tracks need the probe over the streams.
bool MfAudio::open(const QString& path, QString* error, int track, std::shared_ptr<const Mp4Index> mp4) {
  reader.reset();
  rate = 0;
  channels = 0;
  auto failWith = [&](const QString& text) {
    if (error) *error = text;
    return false;
  };
  if (!mfAvailable()) return failWith(mfMissingText());
  std::unique_ptr<MfReader> r = openMfReader(path, nullptr, std::move(mp4));
  if (!r) return failWith(L(kAudioUnreadable));

  uint32_t s = kMfFirstAudioStream;
  if (track < 0) return failWith(L(kAudioUnreadable));
  if (track > 0) {
    const std::vector<uint32_t> list = audioStreams(r.get());
    if (size_t(track) >= list.size()) return failWith(L(kAudioUnreadable));
    s = list[size_t(track)];
  }
  // All streams are switched off before the wanted one is switched on, so that the reader does not
  // also deliver the video or other sound tracks.
  r->setStreamSelection(kMfAllStreams, false);
  MfNativeType native;
  if (!r->setStreamSelection(s, true) || r->nativeType(s, native) != MfStatus::Ok)
    return failWith(L(kAudioUnreadable));
  codecName = audioCodecName(native.subtype);

  // 48 kHz float, stereo unless the stream is mono (an unknown count asks for stereo).
  const int wanted = native.channels == 1 ? 1 : 2;
  // The second try no longer asks for 48 kHz or a channel count. What is in force is read back
  // from currentType, so callers must go by rate and channels and not assume 48000 and stereo.
  if (!r->setOutputType(s, MfOutput::Float, 48000, wanted) && !r->setOutputType(s, MfOutput::Float, 0, 0))
    return failWith(L(kAudioUndecodable).arg(codecName));
  MfCurrentType current;
  if (!r->currentType(s, current) || current.sampleRate <= 0 || current.channels <= 0)
    return failWith(L(kAudioUndecodable).arg(codecName));
  rate = current.sampleRate;
  channels = current.channels;
  reader = std::move(r);
  stream = s;
  return true;
}

// Returns 1 with samples, 0 at the end or without an open reader, and -1 on failure. The samples
// are cleared in every case, but time is written only along with a 1.
int MfAudio::read(std::vector<float>& samples, long long& time) {
  samples.clear();
  if (!reader) return 0;
  // Samples without data are passed over, but only up to 10000 in one call; after that the stream
  // counts as failed, so a reader that never delivers cannot hold the caller here.
  for (int attempt = 0; attempt < 10000; ++attempt) {
    MfSample s;
    if (!reader->readSample(stream, s) || s.error) return -1;
    if (s.endOfStream) return 0;
    if (!s.present) continue;
    const MfBuffer& b = s.buffer;
    if (!b.readable) return -1;
    // Whole floats only: 4096 bytes make 1024 values over all channels, and 10 bytes make 2 with
    // the rest left out.
    const long long count = b.length > 0 && b.data ? b.length / static_cast<long long>(sizeof(float)) : 0;
    if (count <= 0) continue;
    samples.resize(size_t(count));
    std::memcpy(samples.data(), b.data, size_t(count) * sizeof(float));
    time = s.time;
    return 1;
  }
  return -1;
}

// ---- MfSource ------------------------------------------------------------------

MfSource::MfSource() = default;
MfSource::~MfSource() = default;

std::unique_ptr<MfSource> openMfSource(const QString& path, QString* error, bool* hevcMissing) {
  if (!mfAvailable()) {
    if (error) *error = mfMissingText();
    return nullptr;
  }
  auto source = std::make_unique<MfSource>();
  if (!source->open(path, error, hevcMissing)) return nullptr;
  return source;
}

// The order of the steps matters: a stream is selected before its type is asked for, the output
// type is set before readType, and the first picture is decoded before its time can become the
// zero point. hevcMissing is only ever set to true here, so the caller has to start it at false.
bool MfSource::open(const QString& path, QString* error, bool* hevcMissing) {
  auto failWith = [&](const QString& text) {
    if (error) *error = text;
    return false;
  };
  sourcePath = path;
  // What a file with a cut index still shows is no guide to it (an unknown
  // format, a codec without a name, a missing track): it is named as cut.
  mp4Index = readMp4Index(path);
  if (mp4IndexCut(*mp4Index)) return failWith(L(kIndexCut));
  reader = openMfReader(path, nullptr, mp4Index);
  if (!reader) return failWith(L(kUnknownFormat));

  reader->setStreamSelection(kMfAllStreams, false);
  MfNativeType native;
  if (!reader->setStreamSelection(kMfFirstVideoStream, true) ||
      reader->nativeType(kMfFirstVideoStream, native) != MfStatus::Ok)
    return failWith(L(kNoVideo));

  info.kind = kKindVideoFile;
  info.path = path;
  info.codec = videoCodecName(native.subtype);
  const bool hevc = info.codec == QLatin1String("HEVC");
  takeFrameRate(native, info);
  videoMatrix = videoMatrixOf(native);
  videoFullRange = native.nominalRange == 1;
  // Pictures are delivered without alpha; the facts say when the file has it.
  info.alphaNotRead = native.alpha;

  // Planar 4:2:0 straight from the decoder where it makes such pictures
  // (nothing to convert), else NV12, else RGB32.
  planar = reader->setOutputType(kMfFirstVideoStream, MfOutput::I420);
  // The two flags choose how readFrame takes pictures apart: planar allows separate planes, rgb32
  // tells RGB32 from NV12 in a packed buffer. Both must match the type that was accepted last.
  if (planar || reader->setOutputType(kMfFirstVideoStream, MfOutput::NV12)) {
    rgb32 = false;
  } else if (reader->setOutputType(kMfFirstVideoStream, MfOutput::RGB32)) {
    rgb32 = true;
  } else if (hevc) {
    if (hevcMissing) *hevcMissing = true;
    return failWith(L(kHevcNeeded));
  } else {
    return failWith(L(kCannotDecode).arg(shownCodec(info.codec)));
  }

  // Needs rgb32 to be settled already, because the stride assumed for a type that states none
  // depends on it.
  if (!readType()) return failWith(L(kTypeUnreadable));

  long long duration = 0;
  if (reader->duration(duration) && duration > 0) info.duration = double(duration) / kHnsPerSecond;

  // With the zero point at 0, readFrame returns this picture's own stream time. A first picture at
  // 0.08 s makes firstSampleTime 800000, and its time is then set to 0 below.
  firstSampleTime = 0;
  if (readFrame(firstFrame) != 1) {
    // readFrame leaves its text in the member, which the parameter of the same name hides here. It
    // is cleared because this failure is reported through the parameter, with a message about the
    // codec.
    this->error.clear();
    if (hevc) {
      if (hevcMissing) *hevcMissing = true;
      return failWith(L(kHevcFailed));
    }
    return failWith(L(kDecodeFailed).arg(shownCodec(info.codec)));
  }
  firstSampleTime = clampToHns(kHnsPerSecond * firstFrame.time);
  readEditLists();

  info.audioTracks = int(audioStreams(reader.get()).size());
  pendingFirst = true;
  firstFrame.time = 0;

  if (native.frames > 0) {
    info.frames = native.frames;  // the container's own count
  } else {
    // 10.01 s at 30000/1001 fps gives 300 pictures. A duration of 0 still counts as one picture,
    // since one has been decoded, and the upper bound keeps the cast to an integer in range.
    const double estimate = std::clamp(std::round(info.duration * info.fps), 1.0, 1e15);
    info.frames = static_cast<long long>(estimate);
  }
  info.bytes = double(QFileInfo(path).size());
  describeAudio(path, mp4Index, info);
  return true;
}

// Takes where each stream's media begins on the movie's time line. Sound starting at 0.5 s against
// video at 0.2 s gives a shift of 0.3 s, so the sound is placed later. A stream whose type cannot
// be read still gets an entry of 0, which keeps positions in audioStarts equal to track numbers.
void MfSource::readEditLists() {
  MfNativeType native;
  videoStart = reader->nativeType(kMfFirstVideoStream, native) == MfStatus::Ok
                   ? double(native.editStart) / kHnsPerSecond
                   : 0.0;
  audioStarts.clear();
  for (uint32_t stream : audioStreams(reader.get()))
    audioStarts.push_back(
        reader->nativeType(stream, native) == MfStatus::Ok ? double(native.editStart) / kHnsPerSecond : 0.0);
  audioShift = info.avShift = (audioStarts.empty() ? 0.0 : audioStarts.front()) - videoStart;
}

bool MfSource::readType() {
  MfCurrentType t;
  if (!reader->currentType(kMfFirstVideoStream, t)) return false;
  codedWidth = t.width;
  codedHeight = t.height;
  cropX = 0;
  cropY = 0;
  int width = t.width;
  int height = t.height;
  // The aperture is the visible part of the coded picture. With 1920 x 1088 coded and 1920 x 1080
  // visible, info gets 1080 rows while codedHeight stays 1088, which locatePacked needs to find
  // the chroma rows.
  if (t.hasAperture && t.apertureWidth > 0 && t.apertureHeight > 0) {
    width = t.apertureWidth;
    height = t.apertureHeight;
    cropX = t.apertureX;
    cropY = t.apertureY;
  }
  info.width = width;
  info.height = height;
  if (t.hasStride) {
    stride = t.stride;
  } else {
    // Without a stated stride the rows are taken as packed tightly: 1920 pixels are 7680 bytes in
    // RGB32 and 1920 in NV12. The product is formed in 64 bits and then clamped to what an int
    // holds.
    const long long s = rgb32 ? 4LL * t.width : t.width;
    stride = int(std::clamp<long long>(s, 0, std::numeric_limits<int>::max()));
  }
  return width > 0 && height > 0;
}

bool MfSource::copyPlanes(const MfBuffer& b, Frame& out) {
  // Check every plane's layout against its bytes before a row is read.
  const long long w = info.width, h = info.height;
  // Chroma sizes round up, so a picture 5 pixels wide has 3 chroma columns and its last column
  // keeps its colour.
  const long long cw = (w + 1) / 2, ch = (h + 1) / 2;
  if (w <= 0 || h <= 0 || cropX < 0 || cropY < 0 || codedWidth > kMaxDimension ||
      codedHeight > kMaxDimension || cropX + w > codedWidth || cropY + h > codedHeight)
    return false;
  const long long cols[3] = {w, cw, cw}, rows[3] = {h, ch, ch};
  const long long firstRow[3] = {cropY, cropY / 2, cropY / 2}, firstCol[3] = {cropX, cropX / 2, cropX / 2};
  for (int i = 0; i < 3; ++i) {
    const long long pitch = b.planePitches[i];
    // The last row needs only its visible columns, not a full pitch: 1080 rows of 1920 bytes at a
    // pitch of 2048 need 1079 * 2048 + 1920 = 2211712 bytes. Asking for more would refuse buffers
    // that end right after the last pixel.
    if (!b.planes[i] || pitch < cols[i] || pitch > kMaxPitch ||
        (firstRow[i] + rows[i] - 1) * pitch + firstCol[i] + cols[i] > b.planeBytes[i])
      return false;
  }
  out.alloc(int(w), int(h), false);
  out.matrix = videoMatrix;
  out.fullRange = videoFullRange;
  uint8_t* dst[3] = {out.y.data(), out.u.data(), out.v.data()};
  for (int i = 0; i < 3; ++i) {
    // The source advances by its own pitch, the target by the visible width, so padding and
    // cropped columns are left behind.
    const uint8_t* src = b.planes[i] + firstRow[i] * b.planePitches[i] + firstCol[i];
    for (long long k = 0; k < rows[i]; ++k)
      std::memcpy(dst[i] + k * cols[i], src + k * b.planePitches[i], size_t(cols[i]));
  }
  return true;
}

// Where the visible picture lies in a packed buffer (NV12 or RGB32).
struct MfSource::PackedRows {
  long long pitch = 0;        // bytes from one row to the next; negative: bottom-up
  long long lumaFirst = 0;    // offset of the first visible luma (or RGB32) row
  long long chromaFirst = 0;  // NV12: offset of the first visible chroma row
};

int MfSource::readFrame(Frame& out) {
  MfSample s;
  const int read = readPicture(s);
  if (read != 1) return read;
  const MfBuffer& b = s.buffer;
  // A planar type alone is not enough: a buffer that carries no planes goes on to the packed path
  // and is read there as NV12.
  if (planar && b.readable && b.planes[0]) {
    if (!copyPlanes(b, out)) {
      error = L(kBufferError);
      return -1;
    }
    // Both times become doubles before the subtraction, so extreme time stamps cannot overflow a
    // 64-bit integer.
    out.time = (double(s.time) - double(firstSampleTime)) / kHnsPerSecond;
    out.duration = double(s.duration) / kHnsPerSecond;
    return 1;
  }
  PackedRows rows;
  if (!b.readable || !b.data || b.length <= 0 || !locatePacked(b, rows)) {
    error = L(kBufferError);
    return -1;
  }
  copyPacked(b, rows, out);
  out.time = (double(s.time) - double(firstSampleTime)) / kHnsPerSecond;
  out.duration = double(s.duration) / kHnsPerSecond;
  return 1;
}

// Returns 1 with a picture in the sample, 0 at the end and -1 on a read error. Samples without a
// picture are passed over.
int MfSource::readPicture(MfSample& s) {
  for (;;) {
    if (!reader->readSample(kMfFirstVideoStream, s) || s.error) {
      error = L(kReadError);
      return -1;
    }
    if (s.endOfStream) return 0;
    // Done before the sample is handed back, even when it holds no picture: the layout checks and
    // the copy use the size, crop and stride set here.
    if (s.typeChanged) readType();
    if (s.present) return 1;
  }
}

bool MfSource::locatePacked(const MfBuffer& b, PackedRows& rows) const {
  long long pitch = 0;
  long long first = 0;
  if (b.pitch != 0) {
    pitch = b.pitch;
    first = b.firstRow;
  } else {
    pitch = stride;
    // A negative stride means the rows are stored bottom-up, so the top row is the last one in
    // memory. For -7680 and 1080 coded rows it starts at 7680 * 1079 = 8286720.
    first = stride < 0 ? -static_cast<long long>(stride) * (static_cast<long long>(codedHeight) - 1) : 0;
  }

  // Check the whole layout against the buffer before a single row is read.
  // The bounds come first, so that no offset below can leave 64 bits.
  const long long w = info.width, h = info.height;
  const long long cw = (w + 1) / 2, ch = (h + 1) / 2;
  const long long rowBytes = rgb32 ? 4 * w : w;
  const long long apitch = std::llabs(pitch);
  // With dimensions up to 2^28 and pitches up to 2^30, each product of the two is at most 2^58,
  // and the sums below stay under 2^60. The offsets are computed only once these limits hold.
  bool fits = w > 0 && h > 0 && cropX >= 0 && cropY >= 0 && codedWidth <= kMaxDimension &&
              codedHeight <= kMaxDimension && cropX + w <= codedWidth && cropY + h <= codedHeight &&
              apitch <= kMaxPitch && apitch >= rowBytes && (rgb32 || apitch >= 2 * cw) && first >= 0 &&
              first <= kMaxPitch * kMaxDimension;
  auto inside = [&](long long offset, long long bytes) { return offset >= 0 && offset + bytes <= b.length; };
  rows.pitch = pitch;
  if (fits) {
    rows.lumaFirst = first + pitch * cropY + (rgb32 ? 4LL * cropX : cropX);
    // Testing the first and last rows is enough: the pitch is constant, so the others lie between
    // them, whichever way the rows run.
    fits = inside(rows.lumaFirst, rowBytes) && inside(rows.lumaFirst + pitch * (h - 1), rowBytes);
  }
  if (fits && !rgb32) {
    // Chroma begins after all coded luma rows, not after the visible ones: at 1088 coded rows it
    // is 1088 pitches on, even if 1080 are shown. A crop of 5 columns starts at byte 4, since U
    // and V lie in pairs that must not be split.
    rows.chromaFirst = first + pitch * codedHeight + pitch * (cropY / 2) + (cropX / 2) * 2;
    fits = inside(rows.chromaFirst, 2 * cw) && inside(rows.chromaFirst + pitch * (ch - 1), 2 * cw);
  }
  return fits;
}

// Makes no checks of its own: `rows` must come from a locatePacked call that returned true for
// this same buffer, with no readType in between.
void MfSource::copyPacked(const MfBuffer& b, const PackedRows& rows, Frame& out) {
  const long long w = info.width, h = info.height;
  const long long cw = (w + 1) / 2, ch = (h + 1) / 2;
  const long long pitch = rows.pitch;
  const int width = int(w), height = int(h);
  if (!rgb32) {
    out.alloc(width, height, false);
    out.matrix = videoMatrix;
    out.fullRange = videoFullRange;
    uint8_t* y = out.y.data();
    for (long long k = 0; k < h; ++k) std::memcpy(y + k * w, b.data + rows.lumaFirst + pitch * k, size_t(w));
    uint8_t* u = out.u.data();
    uint8_t* v = out.v.data();
    for (long long k = 0; k < ch; ++k)
      splitPairs(b.data + rows.chromaFirst + pitch * k, cw, u + k * cw, v + k * cw);
  } else {
    // B, G, R, X rows, the fourth byte unused (no alpha is read).
    rgbaToFrame(b.data + rows.lumaFirst, int(pitch), width, height, false, out, PixelOrder::Bgra);
  }
}

int MfSource::nextVideo(Frame& out) {
  if (pendingFirst) {
    // This picture was already taken from the reader while opening, so without the hand-over here
    // playback would begin with the second one.
    out = std::move(firstFrame);
    firstFrame = Frame();
    pendingFirst = false;
    return 1;
  }
  return readFrame(out);
}

bool MfSource::seekVideo(double seconds) {
  // NaN and negative times count as 0; huge ones are cut to ten thousand years.
  const double t = std::isnan(seconds) || seconds < 0 ? 0.0 : std::min(seconds, 3.2e11);
  // Callers count from the first picture, the reader from the stream's zero, so firstSampleTime is
  // added back. The longest accepted time is 3.2e18 units, below the limit of 9.0e18 in
  // clampToHns.
  const long long target = clampToHns(double(firstSampleTime) + t * kHnsPerSecond);
  // The kept opening picture has to go, or the next nextVideo would return it in place of one at
  // the new position.
  pendingFirst = false;
  firstFrame = Frame();
  return reader->setPosition(target);
}

int MfSource::nextAudio(std::vector<float>& samples, double& startSeconds) {
  if (!audioOpened) {
    // Set before the attempt, so a failed opening is not repeated on each call; setAudioTrack
    // clears it to allow a new one.
    audioOpened = true;
    auto audio = std::make_unique<MfAudio>();
    audioFailure.clear();
    if (audio->open(sourcePath, &audioFailure, audioTrack, mp4Index))
      audioReader = std::move(audio);
    else if (audioFailure.isEmpty())
      audioFailure = L(kAudioUnreadable);
  }
  if (!audioReader) {
    samples.clear();
    // The facts promised sound: a reader that no longer opens is a read error.
    if (!info.audio) return 0;
    error = audioFailure;
    return -1;
  }
  long long time = 0;
  const int r = audioReader->read(samples, time);
  // A block at 5000000 units with the first picture at 800000 and a shift of 0.3 s starts at 0.5 -
  // 0.08 + 0.3 = 0.72 s.
  if (r == 1)
    startSeconds = (double(time) - double(firstSampleTime)) / kHnsPerSecond + audioShift;
  else if (r < 0)
    error = L(kAudioReadError);
  return r;
}

bool MfSource::setAudioTrack(int track) {
  // Track 0 is accepted even when the file has no sound, so choosing the default track does not
  // fail there.
  if (track < 0 || track >= std::max(1, info.audioTracks)) return false;
  audioTrack = track;
  // Dropping the reader makes the next nextAudio open the new track from its beginning, not from
  // where the old one stood.
  audioReader.reset();
  audioOpened = false;
  if (size_t(track) < audioStarts.size())
    audioShift = audioStarts[size_t(track)] - videoStart;
  else if (track == 0)
    audioShift = info.avShift;
  MfAudio probe;
  // If the probe fails, info keeps the facts of the previous track and the choice still stands;
  // the failure then shows up in nextAudio.
  if (probe.open(sourcePath, nullptr, track, mp4Index)) {
    info.audioRate = probe.rate;
    info.audioChannels = probe.channels;
    info.audioCodec = probe.codecName;
  }
  return true;
}

}  // namespace ztool
