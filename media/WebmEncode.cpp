#include "media/WebmEncode.h"

#include "media/JobThread.h"
#include "media/Media.h"
#include "media/WebmAudio.h"
#include "toolkit/base/FileWrite.h"
#include "toolkit/base/Platform.h"
#include "toolkit/base/SystemError.h"
#include "toolkit/core/Localize.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <vpx/vp8cx.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>
#include <numeric>
#include <optional>

namespace zwebm {

// ---------------------------------------------------------------------------
// Quality and speed rules

int cqLevel(int quality) {
  static constexpr int kLevels[3] = {32, 36, 40};
  return kLevels[std::clamp(quality, 0, 2)];
}

int cpuUsed(int width, int height) { return int64_t(width) * int64_t(height) <= 2073600 ? 3 : 4; }

int vp9Threads(unsigned reported, VpxStream stream) {
  const int all = int(std::clamp(reported, 1u, 16u));
  return std::max(stream == VpxStream::Alpha ? all / 2 : all, 2);
}

int vp9TileColumns(int width) { return width < 512 ? 0 : width < 1024 ? 1 : 2; }

// ---------------------------------------------------------------------------
// VpxEnc

VpxEnc::~VpxEnc() {
  if (opened) vpx_codec_destroy(&ctx);
}

bool VpxEnc::open(int width, int height, int timebaseNum, int timebaseDen, int cq, int matrix, bool fullRange,
                  QString* error) {
  vpx_codec_enc_cfg_t cfg;
  if (vpx_codec_enc_config_default(vpx_codec_vp9_cx(), &cfg, 0) != VPX_CODEC_OK) {
    *error = ztool::L("VP9: default values missing");
    return false;
  }
  cfg.g_w = unsigned(std::max(width, 0));
  cfg.g_h = unsigned(std::max(height, 0));
  cfg.g_timebase.num = timebaseNum;
  cfg.g_timebase.den = timebaseDen;
  cfg.g_threads = unsigned(vp9Threads(unsigned(zorvane::platform::usableCpuCount()), stream));
  cfg.g_lag_in_frames = 25;
  cfg.g_error_resilient = 0;
  cfg.g_pass = VPX_RC_ONE_PASS;
  cfg.rc_end_usage = VPX_Q;
  cfg.rc_min_quantizer = 0;
  cfg.rc_max_quantizer = 63;
  cfg.kf_mode = VPX_KF_DISABLED;

  if (vpx_codec_enc_init(&ctx, vpx_codec_vp9_cx(), &cfg, 0) != VPX_CODEC_OK) {
    *error = QStringLiteral("VP9: %1").arg(QString::fromUtf8(vpx_codec_error(&ctx)));
    // A failed init leaves nothing to destroy but may have set a private part.
    ctx = vpx_codec_ctx_t{};
    return false;
  }
  opened = true;
  vpx_codec_control(&ctx, VP8E_SET_CPUUSED, cpuUsed(width, height));
  vpx_codec_control(&ctx, VP8E_SET_CQ_LEVEL, unsigned(cq));
  vpx_codec_control(&ctx, VP9E_SET_ROW_MT, 1u);
  vpx_codec_control(&ctx, VP9E_SET_TILE_COLUMNS, vp9TileColumns(width));
  vpx_codec_control(&ctx, VP8E_SET_ENABLEAUTOALTREF, 1u);
  vpx_codec_control(&ctx, VP9E_SET_COLOR_SPACE, int(matrix == 601 ? VPX_CS_BT_601 : VPX_CS_BT_709));
  vpx_codec_control(&ctx, VP9E_SET_COLOR_RANGE, int(fullRange ? VPX_CR_FULL_RANGE : VPX_CR_STUDIO_RANGE));
  return true;
}

bool VpxEnc::encode(vpx_image_t* image, int64_t pts, bool forceKey, QString* error) {
  if (!opened) {
    *error = QStringLiteral("VP9: %1").arg(QString::fromUtf8(vpx_codec_err_to_string(VPX_CODEC_ERROR)));
    return false;
  }
  if (vpx_codec_encode(&ctx, image, pts, 1, forceKey ? VPX_EFLAG_FORCE_KF : 0, VPX_DL_GOOD_QUALITY) !=
      VPX_CODEC_OK) {
    const char* detail = vpx_codec_error_detail(&ctx);
    *error = QStringLiteral("VP9: %1").arg(QString::fromUtf8(detail ? detail : vpx_codec_error(&ctx)));
    return false;
  }
  vpx_codec_iter_t iter = nullptr;
  while (const vpx_codec_cx_pkt_t* p = vpx_codec_get_cx_data(&ctx, &iter)) {
    if (p->kind != VPX_CODEC_CX_FRAME_PKT) continue;
    Pkt out;
    out.pts = p->data.frame.pts;
    out.key = (p->data.frame.flags & VPX_FRAME_IS_KEY) != 0;
    const auto* bytes = static_cast<const uint8_t*>(p->data.frame.buf);
    out.data.assign(bytes, bytes + p->data.frame.sz);
    packets.push_back(std::move(out));
  }
  return true;
}

// ---------------------------------------------------------------------------
// FileWriter

FileWriter::~FileWriter() {
  if (file) std::fclose(file);
}

mkvmuxer::int32 FileWriter::Write(const void* buffer, mkvmuxer::uint32 length) {
  if (!file) return -1;
  errno = 0;
  if (length == 0 || std::fwrite(buffer, 1, length, file) == length) return 0;
  failed = true;
  noteError();
  return -1;
}

void FileWriter::noteError() {
  if (errorCode == 0) errorCode = errno != 0 ? errno : EIO;
}

// On the 64-bit systems this program is built for, long holds every file
// position, so the standard calls suffice.
static_assert(sizeof(long) >= 8, "file positions need a 64-bit long");

mkvmuxer::int64 FileWriter::Position() const { return file ? std::ftell(file) : 0; }

mkvmuxer::int32 FileWriter::Position(mkvmuxer::int64 position) {
  if (!file || position < 0) return -1;
  errno = 0;
  if (std::fseek(file, long(position), SEEK_SET) == 0) return 0;
  noteError();
  return -1;
}

bool FileWriter::Seekable() const { return true; }

void FileWriter::ElementStartNotify(mkvmuxer::uint64, mkvmuxer::int64) {}

bool FileWriter::close() {
  if (!file) return false;
  errno = 0;
  const int r = std::fclose(file);
  file = nullptr;
  if (r != 0) noteError();
  return r == 0;
}

// ---------------------------------------------------------------------------
// The conversion

namespace {

constexpr int kTrackVideo = 1;
constexpr size_t kOutputBuffer = 1048576;  // stdio buffer of the output
constexpr qint64 kProgressMs = 100;
// The longest output a conversion writes. Pictures are paced onto a constant
// rate, so a source whose times jump far ahead (a damaged file, or one that
// claims a picture lasts for days) would otherwise be written for days. A
// real time-lapse with long still stretches stays well inside.
constexpr double kMaxOutputSeconds = 24 * 3600;

// Describes three packed planes (rows `cols` and `(cols+1)/2` bytes apart)
// as an I420 encoder picture, without copying: the planes must stay
// unchanged while the encoder reads them.
void wrapPlanes(vpx_image_t* img, int cols, int rows, const uint8_t* y, const uint8_t* u, const uint8_t* v) {
  vpx_img_wrap(img, VPX_IMG_FMT_I420, unsigned(cols), unsigned(rows), 1, const_cast<uint8_t*>(y));
  img->planes[VPX_PLANE_Y] = const_cast<uint8_t*>(y);
  img->planes[VPX_PLANE_U] = const_cast<uint8_t*>(u);
  img->planes[VPX_PLANE_V] = const_cast<uint8_t*>(v);
  img->stride[VPX_PLANE_Y] = cols;
  img->stride[VPX_PLANE_U] = img->stride[VPX_PLANE_V] = (cols + 1) / 2;
}

// Whether the frame's planes hold a width x height picture.
bool planesFit(const ztool::Frame& f, int w, int h) {
  const size_t luma = size_t(w) * size_t(h);
  const size_t chroma = size_t((w + 1) / 2) * size_t((h + 1) / 2);
  return f.width == w && f.height == h && f.y.size() >= luma && f.u.size() >= chroma && f.v.size() >= chroma;
}

// The output file: written under a temporary name beside the target and
// renamed over it only once it is complete.
class OutputFile {
 public:
  ~OutputFile() { discard(); }

  // Checks the target and creates the temporary file. False with "Output
  // file not writable" in `error` and the module's reason in `reason`.
  bool create(const QString& output, QString* error, QString* reason) {
    shown = output;
    // The one link rule of every writer: a link to a file stays a link and
    // its file gets the result; anything else but a regular file, and a file
    // the user may not write, is refused.
    if (!part.open(output, reason, zorvane::platform::PartFile::Kind::Conversion)) {
      *error = notWritable(output);
      return false;
    }
    std::FILE* f = part.stream();
    if (!f) {
      *reason = zorvane::platform::errorText(errno);
      part.discard();
      *error = notWritable(output);
      return false;
    }
    writer.file = f;
    std::setvbuf(f, nullptr, _IOFBF, kOutputBuffer);
    return true;
  }

  // Closes the temporary file and renames it over the target. On failure
  // the temporary file is removed and `reason` says why; `closeFailed`
  // tells whether the close (the last write) failed rather than the rename,
  // which sets `error` to "Output file not writable" (or, when the flush to
  // the disk failed, "Writing to the disk failed").
  bool commit(bool* closeFailed, QString* error, QString* reason) {
    *closeFailed = false;
    if (!writer.close() || writer.failed) {
      *closeFailed = true;
      *reason = writeReason();
      discard();
      return false;
    }
    if (!part.commit(reason)) {
      // A flush the disk refused (an I/O error) is no question of rights.
      *error = part.flushFailed()
                   ? ztool::L("Writing to the disk failed:\n%1").arg(QDir::toNativeSeparators(shown))
                   : notWritable(shown);
      discard();
      return false;
    }
    return true;
  }

  // Why a write, seek or close of the file failed; empty when none did.
  QString writeReason() const { return zorvane::platform::errorText(writer.errorCode); }

  // Closes and removes the temporary file, if any.
  void discard() {
    if (writer.file) writer.close();
    part.discard();
  }

  FileWriter writer;
  QString shown;  // the output path as given, for messages
  // The file being written, beside the target; removed unless renamed.
  zorvane::platform::PartFile part;
};

enum class Outcome { Done, Failed, Cancelled };

// One run of the conversion: set-up, main loop, end of stream.
class Conversion {
 public:
  Conversion(const ConvertOptions& o, const ConvertProgress& p, const std::atomic<bool>& c,
             const WriterFilter& f)
      : options(o), progress(p), cancel(c), filter(f) {}

  ConvertResult run(std::unique_ptr<ztool::MediaSource> opened, const QString& output,
                    const QElapsedTimer& timer);

 private:
  // Set-up: false with the failure noted.
  bool setUp(const QString& output);
  void chooseRate();
  bool setUpContainer();
  bool setUpEncoders();
  Outcome mainLoop();
  Outcome endOfStream();
  bool readNext();
  // Whether the pacing will drop the source's next picture without encoding
  // it, judged from the times of it and the one after, where the source
  // knows them in advance (so that it is stepped over unconverted).
  bool dropsUnseen();
  // Whether the pictures read so far keep the output within kMaxOutputSeconds;
  // false with the failure noted.
  bool withinLimit();
  // The expected count of output frames, from the pictures' own times as far
  // as they are known and the source's frame count for the rest.
  long long expectedFrames() const;
  // Where the held picture ends when none follows: its own end where the
  // source gives its length (a long last picture), at least one period.
  double heldEnd() const;
  // Describes a picture's planes as the encoder pictures (the alpha plane,
  // or 255 throughout when the frame has none, as the alpha picture's luma
  // over constant chroma); the frame is in flight until finishEncode.
  bool wrapPicture(const ztool::Frame& frame);
  // Starts encoding (or, with null pictures, flushing) the colour and, with
  // alpha, the alpha stream at `pts` on the encoders' threads; finishEncode
  // waits.
  void startEncode(vpx_image_t* colourImage, vpx_image_t* alphaImage, int64_t pts, bool key);
  // Waits for the encode in flight, if any. False with the failure noted.
  bool finishEncode();
  bool muxPackets();
  // Notes a failure; the first one noted is the run's error. A failure of
  // the output file's writes (a full disk, met by the muxer) is its reason
  // unless another is given.
  bool fail(const QString& text, const QString& why = QString()) {
    if (error.isEmpty()) {
      error = text;
      reason = why.isEmpty() ? out.writeReason() : why;
    }
    return false;
  }
  Outcome failed(const QString& text) {
    fail(text);
    return Outcome::Failed;
  }

  const ConvertOptions& options;
  const ConvertProgress& progress;
  const std::atomic<bool>& cancel;
  const WriterFilter& filter;
  ConvertResult result;
  QString error;   // the first failure noted; empty while all goes well
  QString reason;  // the reason behind `error` (ConvertResult::reason)

  // Released in reverse order: the audio state before the source it reads
  // from, the segment before the output it writes to.
  OutputFile out;
  std::unique_ptr<ztool::MediaSource> source;
  ztool::MediaInfo info;
  bool alpha = false;
  bool audio = false;
  int64_t num = 30, den = 1;  // output frame rate, reduced
  double frameDurationNs = 0;
  long keyInterval = 1;
  long long expectedTotal = 0;
  int width = 0, height = 0;
  // Exchanged, never copied. The encoder reads the picture in flight from
  // its frame's planes, so a read never goes into that frame: `spare` takes
  // its place (readNext).
  ztool::Frame held, next, spare;
  const uint8_t* inFlight = nullptr;  // luma plane of the frame being encoded
  bool hasNext = false;
  double srcDuration = 0, outDuration = 0;
  int64_t n = 0;                             // output frames encoded
  int64_t picturesRead = 0;                  // pictures the source has delivered
  mkvmuxer::IMkvWriter* filtered = nullptr;  // the caller's writer in front of the file, if any
  std::optional<mkvmuxer::Segment> segment;
  VpxEnc colour;
  VpxEnc alphaEnc{VpxStream::Alpha};
  // The encoder pictures: descriptions of the frame planes in flight.
  vpx_image_t colourImage{}, alphaImage{};
  std::vector<uint8_t> neutralChroma;  // the alpha picture's chroma, 128
  std::vector<uint8_t> opaque;         // alpha of frames without an alpha plane, 255
  std::unique_ptr<WebmAudio> sound;
  // The encode in flight: one thread per encoder for the whole run. Declared
  // last, so that the threads (whose destructors wait) go before the
  // encoders and pictures their jobs use.
  bool encoding = false;  // a job was started and not yet waited for
  bool colourJobOk = true, alphaJobOk = true;
  QString colourJobError, alphaJobError;
  JobThread colourThread, alphaThread;
};

bool Conversion::setUp(const QString& output) {
  info = source->info;
  alpha = info.alpha;
  result.alphaNotRead = info.alphaNotRead;
  audio = options.audio && info.audio && info.audioRate > 0 && info.audioChannels > 0;
  chooseRate();

  if (ztool::isSourceFile(info, output)) {
    result.overSource = true;
    return fail(sourceFileRefusal());
  }
  QString notWritableText, why;
  if (!out.create(output, &notWritableText, &why)) return fail(notWritableText, why);

  // The first picture fixes size and colour settings of the whole file.
  held = ztool::Frame();
  const int first = source->nextVideo(held);
  if (first == 0) return fail(ztool::L("The source contains no frames."));
  if (first < 0) return fail(source->error);
  if (!std::isfinite(held.time)) held.time = 0;
  picturesRead = 1;
  width = held.width;
  height = held.height;
  result.width = width;
  result.height = height;
  if (!planesFit(held, width, height) || width <= 0 || height <= 0)
    return fail(ztool::L("Conversion failed"));

  if (!setUpContainer()) return false;
  if (audio) {
    sound = std::make_unique<WebmAudio>(source.get(), info.audioRate, info.audioChannels);
    if (!sound->addTrack(*segment, &error)) return false;
  }
  if (!setUpEncoders()) return false;

  // The second picture; a failure here is noted and ends the run at the
  // start of the main loop, before anything is encoded.
  readNext();
  return true;
}

// The output rate: the source's (30/1 when it has none), halved for 60 fps
// on request, reduced; the frame duration, key-frame interval and totals.
void Conversion::chooseRate() {
  int64_t sNum = info.fpsNum, sDen = info.fpsDen;
  if (sNum <= 0 || sDen <= 0) sNum = 30, sDen = 1;
  num = sNum;
  den = sDen;
  const double fps = double(sNum) / double(sDen);
  const bool halve = options.to30 && std::fabs(fps - 60.0) < 0.01;
  if (halve) den *= 2;
  const int64_t g = std::gcd(num, den);
  num /= g;
  den /= g;
  if (num > INT_MAX || den > INT_MAX) num = 30, den = 1;
  frameDurationNs = double(den) * 1e9 / double(num);
  keyInterval = std::max(1L, std::lround(2.0 * double(num) / double(den)));
  srcDuration = double(sDen) / double(std::max<int64_t>(1, sNum));
  outDuration = frameDurationNs / 1e9;
  // The output frames the source's duration holds, known from the start, so
  // that a time gap later on does not raise the total (and turn the
  // percentage back); the picture count where the duration says less.
  expectedTotal = halve ? (info.frames + 1) / 2 : info.frames;
  if (std::isfinite(info.duration) && info.duration > 0)
    expectedTotal = std::max<long long>(
        expectedTotal, std::llround(std::min(info.duration, kMaxOutputSeconds) / outDuration));
}

// The muxer and the video track, described by the first picture.
bool Conversion::setUpContainer() {
  if (filter) filtered = filter(out.writer);
  segment.emplace();
  if (!segment->Init(filtered ? filtered : &out.writer)) return fail(ztool::L("Container: Init"));
  segment->set_mode(mkvmuxer::Segment::kFile);
  segment->OutputCues(true);
  const QByteArray app = options.writingApp.isEmpty() ? QByteArray("ZWebm") : options.writingApp.toUtf8();
  segment->GetSegmentInfo()->set_writing_app(app.constData());

  const uint64_t videoNumber = segment->AddVideoTrack(width, height, kTrackVideo);
  auto* video =
      videoNumber ? static_cast<mkvmuxer::VideoTrack*>(segment->GetTrackByNumber(videoNumber)) : nullptr;
  if (!video) return fail(ztool::L("Container: video track"));
  video->set_codec_id(mkvmuxer::Tracks::kVp9CodecId);
  video->set_frame_rate(double(num) / double(den));
  video->set_default_duration(uint64_t(std::llround(frameDurationNs)));
  if (alpha) {
    video->SetAlphaMode(mkvmuxer::VideoTrack::kAlpha);
    video->set_max_block_additional_id(1);
  }
  mkvmuxer::Colour colourInfo;
  const uint64_t code = held.matrix == 601 ? 6 : 1;
  colourInfo.set_matrix_coefficients(code);
  colourInfo.set_transfer_characteristics(code);
  colourInfo.set_primaries(code);
  colourInfo.set_range(held.fullRange ? 2 : 1);
  video->SetColour(colourInfo);
  segment->CuesTrack(videoNumber);
  return true;
}

// The encoders (the time base is one output frame) and their pictures; the
// alpha picture's chroma is a constant 128.
bool Conversion::setUpEncoders() {
  const int cq = cqLevel(options.quality);
  if (!colour.open(width, height, int(den), int(num), cq, held.matrix, held.fullRange, &error)) return false;
  if (alpha && !alphaEnc.open(width, height, int(den), int(num), cq, 709, false, &error)) return false;

  if (alpha) {
    try {
      neutralChroma.assign(size_t((width + 1) / 2) * size_t((height + 1) / 2), 128);
    } catch (const std::bad_alloc&) {
      return fail(ztool::L("Memory"));
    }
  }
  return true;
}

// Reads the source's following picture into `next`. False with the failure
// noted; at the end of the video `hasNext` turns false and the result is true.
bool Conversion::readNext() {
  if (inFlight && next.y.data() == inFlight) std::swap(next, spare);
  while (dropsUnseen()) {
    const int skipped = source->skipVideo();
    if (skipped < 0) {
      hasNext = false;
      return fail(source->error.isEmpty() ? ztool::L("Conversion failed") : source->error);
    }
    if (skipped == 0) break;
    ++picturesRead;
  }
  const int r = source->nextVideo(next);
  if (r < 0) {
    hasNext = false;
    return fail(source->error.isEmpty() ? ztool::L("Conversion failed") : source->error);
  }
  hasNext = r > 0;
  if (!hasNext) return withinLimit();
  ++picturesRead;
  if (next.width != width || next.height != height) {
    hasNext = false;
    return fail(ztool::L("The frame size changes within the video."));
  }
  if (!planesFit(next, width, height)) {
    hasNext = false;
    return fail(ztool::L("Conversion failed"));
  }
  if (!std::isfinite(next.time)) next.time = held.time + srcDuration;
  return withinLimit();
}

bool Conversion::withinLimit() {
  // With a following picture the output reaches at least its time; without
  // one, the held picture is repeated until its own end.
  const double end = hasNext ? next.time : heldEnd() - outDuration / 2;
  if (end <= kMaxOutputSeconds) return true;
  return fail(ztool::L("The source's times would make the video longer than 24 hours."));
}

double Conversion::heldEnd() const {
  return held.time + std::max(srcDuration, std::isfinite(held.duration) ? held.duration : 0.0);
}

long long Conversion::expectedFrames() const {
  double end = heldEnd();
  if (hasNext) end = next.time + double(std::max<int64_t>(1, info.frames - picturesRead + 1)) * srcDuration;
  const double fromTimes = std::min(end, kMaxOutputSeconds) / outDuration;
  return std::max<long long>(expectedTotal, std::llround(fromTimes));
}

bool Conversion::wrapPicture(const ztool::Frame& f) {
  wrapPlanes(&colourImage, width, height, f.y.data(), f.u.data(), f.v.data());
  inFlight = f.y.data();
  if (!alpha) return true;
  const uint8_t* a = f.a.data();
  if (f.a.size() < size_t(width) * size_t(height)) {
    try {
      opaque.resize(size_t(width) * size_t(height), 255);
    } catch (const std::bad_alloc&) {
      return fail(ztool::L("Memory"));
    }
    a = opaque.data();
  }
  wrapPlanes(&alphaImage, width, height, a, neutralChroma.data(), neutralChroma.data());
  return true;
}

bool Conversion::dropsUnseen() {
  // The picture P about to be read becomes the held one at the first output
  // time t >= tp, and is replaced at once when the picture Q after it is due
  // by then too (tq <= t), or passed over for Q when Q is nearer to t and
  // less than half a frame ahead (then also at every later t until Q is
  // due). Before t, P may still be chosen as the nearer picture, at an
  // output time less than half a frame before tp.
  double tp = 0, tq = 0;
  if (!source->upcomingTime(0, tp) || !source->upcomingTime(1, tq) || !std::isfinite(tp) || !(tq >= tp) ||
      !std::isfinite(held.time))
    return false;
  const double first = std::floor(tp / outDuration) - 2;
  for (int64_t j = std::max<int64_t>(n, first > double(n) ? int64_t(first) : n);; ++j) {
    const double t = double(j) * outDuration;
    if (t >= tp) return tq <= t || std::min(outDuration / 2, t - tp) > tq - t;
    if (std::min(outDuration / 2, t - held.time) > tp - t) return false;
  }
}

void Conversion::startEncode(vpx_image_t* colourImage, vpx_image_t* alphaImage, int64_t pts, bool key) {
  // Much of VP9's work per picture is serial inside the encoder, so the two
  // streams are encoded side by side, and both while this thread reads and
  // converts the next picture and the audio. Each encoder is used by one
  // thread at a time: finishEncode joins before anything else touches it.
  encoding = true;
  colourThread.start(
      [this, colourImage, pts, key] { colourJobOk = colour.encode(colourImage, pts, key, &colourJobError); });
  if (alpha) {
    alphaThread.start(
        [this, alphaImage, pts, key] { alphaJobOk = alphaEnc.encode(alphaImage, pts, key, &alphaJobError); });
  }
}

bool Conversion::finishEncode() {
  if (!encoding) return true;
  QString colourFault, alphaFault;
  const bool colourRan = colourThread.wait(&colourFault);
  const bool alphaRan = alphaThread.wait(&alphaFault);
  encoding = false;
  bool ok = true;
  if (!colourRan)
    ok = fail(ztool::L("Conversion failed"), colourFault);
  else if (!colourJobOk)
    ok = fail(colourJobError);
  if (!alphaRan)
    ok = fail(ztool::L("Conversion failed"), alphaFault);
  else if (alpha && !alphaJobOk)
    ok = fail(alphaJobError);
  return ok;
}

bool Conversion::muxPackets() {
  QString why;
  if (muxVideoPackets(*segment, colour.packets, alpha ? &alphaEnc.packets : nullptr, sound.get(),
                      frameDurationNs, result.frames, &why))
    return true;
  return fail(why);
}

Outcome Conversion::mainLoop() {
  QElapsedTimer clock;
  clock.start();
  bool reported = false;
  for (;;) {
    if (cancel.load()) return Outcome::Cancelled;
    if (!error.isEmpty()) return Outcome::Failed;
    const double t = double(n) * outDuration;

    // Choose the picture for time t: take every picture that is due, then
    // prefer the following one when it is nearer to t and less than half an
    // output frame ahead; after the source's end, repeat the last picture
    // until its own end (heldEnd, less half an output frame).
    while (hasNext && t >= next.time) {
      std::swap(held, next);
      if (!readNext()) return Outcome::Failed;
    }
    const ztool::Frame* pick = &held;
    if (hasNext) {
      if (std::min(outDuration / 2, t - held.time) > next.time - t) pick = &next;
    } else if (!(heldEnd() - outDuration / 2 + 0.000001 > t)) {
      return finishEncode() && muxPackets() ? Outcome::Done : Outcome::Failed;
    }

    // Wait for the previous picture's encode, mux what it released and hand
    // this picture's planes over.
    if (!finishEncode() || !muxPackets() || !wrapPicture(*pick)) return Outcome::Failed;
    startEncode(&colourImage, &alphaImage, n, n % keyInterval == 0);
    ++n;
    if (sound) {
      const int64_t target = std::llround(double(n) * frameDurationNs * 48000 / 1e9);
      QString why;
      if (!sound->advance(target, &cancel, &why))
        return cancel.load() && why.isEmpty() ? Outcome::Cancelled : failed(why);
    }
    if (progress && (!reported || clock.elapsed() >= kProgressMs)) {
      progress(n, std::max<long long>(n, expectedFrames()));
      reported = true;
      clock.restart();
    }
  }
}

Outcome Conversion::endOfStream() {
  const double duration = double(n) * outDuration;
  if (sound) {
    QString why;
    if (!sound->finish(std::llround(48000 * duration), &why, &cancel))
      return cancel.load() && why.isEmpty() ? Outcome::Cancelled : failed(why);
  }

  // Drain both encoders until a pass adds no packet.
  for (;;) {
    if (cancel.load()) return Outcome::Cancelled;
    const size_t before = colour.packets.size() + alphaEnc.packets.size();
    startEncode(nullptr, nullptr, -1, false);
    if (!finishEncode()) return Outcome::Failed;
    const size_t after = colour.packets.size() + alphaEnc.packets.size();
    if (!muxPackets()) return Outcome::Failed;
    if (after == before) break;
  }
  if (sound) {
    if (!sound->writeAudioPackets(*segment, INT64_MAX)) return failed(ztool::L("Container: audio"));
    result.audio = true;
  }
  if (cancel.load()) return Outcome::Cancelled;

  segment->set_duration(duration * 1000);
  const bool finalized = segment->Finalize();
  bool closeFailed = false;
  if (!finalized || out.writer.failed) {
    out.discard();
    return failed(ztool::L("Container: finalization (disk full?)"));
  }
  QString renameError, why;
  if (!out.commit(&closeFailed, &renameError, &why)) {
    fail(closeFailed ? ztool::L("Container: finalization (disk full?)") : renameError, why);
    return Outcome::Failed;
  }
  return Outcome::Done;
}

ConvertResult Conversion::run(std::unique_ptr<ztool::MediaSource> opened, const QString& output,
                              const QElapsedTimer& timer) {
  source = std::move(opened);
  if (!source) {
    result.error = ztool::L("Conversion failed");
    return result;
  }
  if (!setUp(output)) {
    result.error = error.isEmpty() ? ztool::L("Conversion failed") : error;
    result.reason = reason;
    out.discard();
    result.frames = 0;
    return result;
  }

  Outcome outcome = mainLoop();
  if (outcome == Outcome::Done) {
    outcome = endOfStream();
  } else {
    finishEncode();  // a cancel or failure still waits for the picture in flight
  }

  result.duration = double(n) * outDuration;
  result.alpha = alpha;
  if (outcome == Outcome::Done) {
    result.ok = true;
    result.bytes = out.part.committedSize();  // the folder may have been renamed meanwhile
  } else {
    out.discard();
    result.ok = false;
    result.bytes = 0;
    result.audio = false;
    result.cancelled = outcome == Outcome::Cancelled;
    result.error = result.cancelled ? QString() : error.isEmpty() ? ztool::L("Conversion failed") : error;
    if (!result.cancelled) result.reason = reason;
  }
  result.elapsed = double(timer.elapsed()) / 1000.0;
  if (result.ok && progress) progress(n, n);
  return result;
}

}  // namespace

QString notWritable(const QString& path) {
  return ztool::L("Output file not writable:\n%1").arg(QDir::toNativeSeparators(path));
}

bool muxVideoPackets(mkvmuxer::Segment& segment, std::deque<Pkt>& colour, std::deque<Pkt>* alpha,
                     WebmAudio* audio, double frameDurationNs, long long& frames, QString* error) {
  while (!colour.empty() && (!alpha || !alpha->empty())) {
    const Pkt& c = colour.front();
    const uint64_t time = uint64_t(std::llround(double(c.pts) * frameDurationNs));
    if (audio && !audio->writeAudioPackets(segment, int64_t(time))) {
      *error = ztool::L("Container: audio");
      return false;
    }
    bool ok;
    if (alpha) {
      const Pkt& a = alpha->front();
      if (a.pts != c.pts) {
        *error = ztool::L("Alpha stream out of sync");
        return false;
      }
      ok = segment.AddFrameWithAdditional(c.data.data(), c.data.size(), a.data.data(), a.data.size(), 1,
                                          kTrackVideo, time, c.key && a.key);
      alpha->pop_front();
    } else {
      ok = segment.AddFrame(c.data.data(), c.data.size(), kTrackVideo, time, c.key);
    }
    colour.pop_front();
    if (!ok) {
      *error = ztool::L("Container: frame");
      return false;
    }
    ++frames;
  }
  return true;
}

ConvertResult convertSource(std::unique_ptr<ztool::MediaSource> source, const QString& output,
                            const ConvertOptions& options, const ConvertProgress& progress,
                            const std::atomic<bool>& cancel, const WriterFilter& filter) {
  QElapsedTimer timer;
  timer.start();
  ztool::MfThread guard;
  return Conversion(options, progress, cancel, filter).run(std::move(source), output, timer);
}

ConvertResult convertToWebm(const QString& input, const QString& output, const ConvertOptions& options,
                            const ConvertProgress& progress, const std::atomic<bool>& cancel) {
  QElapsedTimer timer;
  timer.start();
  ztool::MfThread guard;
  QString error;
  std::unique_ptr<ztool::MediaSource> source = openSource(input, options.fps, options.wav, &error, nullptr);
  if (!source) {
    ConvertResult result;
    result.error = error.isEmpty() ? ztool::L("Conversion failed") : error;
    return result;
  }
  // The temporary Conversion, and with it the source, is destroyed here, in
  // this thread, before the call returns.
  return Conversion(options, progress, cancel, {}).run(std::move(source), output, timer);
}

}  // namespace zwebm
