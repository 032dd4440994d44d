#include "media/SourceWebm.h"

#include "toolkit/base/Platform.h"
#include "toolkit/core/Failure.h"
#include "toolkit/core/Localize.h"
#include "toolkit/media/StatedLength.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <opus.h>
#include <vpx/vp8dx.h>
#include <vpx/vpx_decoder.h>
#include <webm/callback.h>
#include <webm/file_reader.h>
#include <webm/webm_parser.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <string>

namespace zwebm {
namespace {

using ztool::L;

// One video frame of the index.
struct VideoEntry {
  uint64_t filePosition = 0;  // byte offset of the frame data
  uint64_t length = 0;        // bytes
  double blockTime = 0;       // seconds on the file's time line
  bool keyFrame = false;
  uint64_t alphaPosition = 0;  // byte offset of this picture's alpha-stream frame
  uint64_t alphaLength = 0;    // its length; 0 when the picture has none
};

// One audio frame of the index.
struct AudioEntry {
  uint64_t filePosition = 0;
  uint64_t length = 0;
  double blockTime = 0;        // seconds
  int64_t discardPadding = 0;  // nanoseconds of decoded audio to drop at the end; 0 none
};

// The standard frame rates a measured rate snaps to, in order of preference.
struct StandardRate {
  double rate;
  int num;
  int den;
};
const StandardRate kStandardRates[] = {
    {24000.0 / 1001.0, 24000, 1001},
    {24.0, 24, 1},
    {25.0, 25, 1},
    {30000.0 / 1001.0, 30000, 1001},
    {30.0, 30, 1},
    {48.0, 48, 1},
    {50.0, 50, 1},
    {60000.0 / 1001.0, 60000, 1001},
    {60.0, 60, 1},
    {100.0, 100, 1},
    {120000.0 / 1001.0, 120000, 1001},
    {120.0, 120, 1},
};

// A frame larger than this is not read: a corrupt size must not turn into a
// huge allocation. Real VP9 and Opus frames are far smaller.
constexpr uint64_t kMaxPacketBytes = uint64_t(256) << 20;
// Measured frame rates are bounded so that the rate ratio stays in int range.
constexpr double kMaxRate = 1e6;

// Seconds as the verdict's time (StatedLength.h), held inside its range.
long long verdictTime(double seconds) {
  if (std::isnan(seconds)) return 0;
  constexpr double kLimit = 9.0e18;
  return std::llround(std::clamp(seconds * double(ztool::kVerdictSecond), -kLimit, kLimit));
}
// The longest Opus frame: 120 ms at 48 kHz.
constexpr int kMaxOpusSamples = 5760;
// Status with which the index stops the parse at an element that claims more
// bytes than the file holds (positive codes are the caller's own).
constexpr int32_t kElementPastEnd = 1;

// True when [position, position + length) lies within a file of `size` bytes.
bool fitsIn(uint64_t position, uint64_t length, uint64_t size) {
  return length <= size && position <= size - length;
}

std::FILE* openRead(const QString& path) {
  return std::fopen(QFile::encodeName(QDir::toNativeSeparators(path)).constData(), "rb");
}

// Reads `length` bytes at `position` into `buffer` (resized). False on a
// failed seek, a short read, a missing file or an oversized length.
bool readAt(std::FILE* file, uint64_t position, uint64_t length, std::vector<uint8_t>& buffer) {
  if (!file || length > kMaxPacketBytes || position > uint64_t(std::numeric_limits<long>::max()))
    return false;
  buffer.resize(size_t(length));
  if (std::fseek(file, long(position), SEEK_SET) != 0) return false;
  return length == 0 || std::fread(buffer.data(), 1, buffer.size(), file) == buffer.size();
}

// Copies the displayed picture of `image` into `out`. With `alphaPlane` its
// luma becomes out.a (w*h bytes; a high-bit-depth plane is scaled to 8 bits)
// and nothing else changes. Otherwise out becomes a 4:2:0 frame of the image's
// size without alpha; 4:2:2, 4:4:0 and 4:4:4 chroma is point-sampled (even
// rows and columns). The colour image must have 8-bit samples.
void copyImage(const vpx_image_t* image, ztool::Frame& out, bool alphaPlane) {
  const int w = int(image->d_w);
  const int h = int(image->d_h);
  const uint8_t* luma = image->planes[VPX_PLANE_Y];
  const ptrdiff_t lumaStride = image->stride[VPX_PLANE_Y];
  if (alphaPlane) {
    out.a.resize(size_t(w) * size_t(h));
    if (image->fmt & VPX_IMG_FMT_HIGHBITDEPTH) {
      const unsigned depth = std::clamp(image->bit_depth, 8u, 16u);
      const uint32_t top = (uint32_t(1) << depth) - 1;
      for (int row = 0; row < h; ++row) {
        const auto* src = reinterpret_cast<const uint16_t*>(luma + row * lumaStride);
        uint8_t* dst = out.a.data() + size_t(row) * size_t(w);
        for (int x = 0; x < w; ++x) dst[x] = uint8_t((std::min<uint32_t>(src[x], top) * 255 + top / 2) / top);
      }
    } else {
      for (int row = 0; row < h; ++row)
        std::memcpy(out.a.data() + size_t(row) * size_t(w), luma + row * lumaStride, size_t(w));
    }
    return;
  }
  out.alloc(w, h, false);
  for (int row = 0; row < h; ++row)
    std::memcpy(out.y.data() + size_t(row) * size_t(w), luma + row * lumaStride, size_t(w));
  if (h == 0) return;
  const int cw = (w + 1) / 2;
  const int ch = (h + 1) / 2;
  for (int plane = VPX_PLANE_U; plane <= VPX_PLANE_V; ++plane) {
    uint8_t* dstPlane = plane == VPX_PLANE_U ? out.u.data() : out.v.data();
    for (int k = 0; k < ch; ++k) {
      const int srcRow = image->y_chroma_shift == 1 ? k : std::min(2 * k, h - 1);
      const uint8_t* src = image->planes[plane] + srcRow * ptrdiff_t(image->stride[plane]);
      uint8_t* dst = dstPlane + size_t(k) * size_t(cw);
      if (image->x_chroma_shift == 1) {
        std::memcpy(dst, src, size_t(cw));
      } else {
        for (int l = 0; l < cw; ++l) dst[l] = src[std::min(2 * l, w - 1)];
      }
    }
  }
}

}  // namespace

DecoderThreads decoderThreads(unsigned reported, bool alpha) {
  const unsigned budget = std::clamp(reported, 1u, 8u);
  if (!alpha) return {budget, 0};
  // The alpha stream is a luma plane over constant chroma: about a third of
  // the colour stream's work, so it gets a third of the budget.
  const unsigned alphaThreads = std::max(1u, budget / 3);
  return {std::max(1u, budget - alphaThreads), alphaThreads};
}

namespace {

// A started VP9 decoder with `threads` worker threads, or null.
std::unique_ptr<vpx_codec_ctx_t> startVp9(unsigned threads) {
  auto ctx = std::make_unique<vpx_codec_ctx_t>();  // zeroed
  vpx_codec_dec_cfg_t config{};
  config.threads = threads;
  config.w = 0;
  config.h = 0;
  if (vpx_codec_dec_init(ctx.get(), vpx_codec_vp9_dx(), &config, 0) != VPX_CODEC_OK) return nullptr;
  return ctx;
}

// The frame rate as a ratio: a standard rate within 0.4 % of `rate`, else
// thousandths.
void snapRate(double rate, int& num, int& den) {
  double bound = 0.004;
  const StandardRate* chosen = nullptr;
  for (const StandardRate& row : kStandardRates) {
    const double e = std::fabs(rate - row.rate) / row.rate;
    if (e < bound) {
      bound = e;
      chosen = &row;
    }
  }
  if (chosen) {
    num = chosen->num;
    den = chosen->den;
    return;
  }
  num = int(std::max(std::lround(rate * 1000.0), 1L));
  den = 1000;
}

}  // namespace

// The parse callback: records the first video and the first audio track and
// indexes their frames. Frame payloads are skipped; so is every alpha
// payload, whose place in the file is indexed instead.
struct WebmSource::IndexCb : webm::Callback {
  uint64_t timecodeScale = 1000000;  // nanoseconds per timestamp tick
  double durationSeconds = 0;        // segment duration; 0 when not stated
  uint64_t videoTrackNumber = 0;     // 0: no video track
  uint64_t audioTrackNumber = 0;     // 0: no audio track
  std::string videoCodecId;
  std::string audioCodecId;
  uint64_t alphaMode = 0;
  uint64_t defaultDuration = 0;  // nanoseconds; 0 when absent
  double frameRate = 0;          // 0 when absent
  int trackMatrix = 0;           // 709, 601, or 0 when not stated
  int trackRange = 0;            // 0 not stated, 1 limited, 2 full, 3 derived
  int trackChannels = 0;
  std::vector<uint8_t> codecPrivate;    // the audio track's (OpusHead)
  uint64_t codecDelay = 0;              // nanoseconds
  std::vector<VideoEntry> videoFrames;  // in file order
  std::vector<AudioEntry> audioFrames;  // in file order
  uint64_t fileSize = 0;                // every element must end within it
  uint64_t segmentEnd = 0;              // where the first Segment says it ends; 0 when it does not say
  bool mediaCut = false;                // a Cluster or block runs past the end of the file
  uint64_t coveredTo = 0;               // the latest end of an element that fits in the file
  // What came out of every track, by track number, for the verdict; a
  // track's DefaultDuration is its stated frame.
  std::map<uint64_t, ztool::TrackFacts> tracks;

  // Parse state.
  uint64_t clusterTimecode = 0;
  int64_t blockTimecode = 0;
  uint64_t blockTrack = 0;
  bool blockKey = false;
  uint64_t blockFirstFrame = 0;
  // The BlockAdditional payloads of the BlockMore elements of the block group
  // being parsed, in the order of the group's BlockMore elements.
  struct Addition {
    uint64_t position = 0;
    uint64_t length = 0;
    bool present = false;
  };
  std::vector<Addition> additions;

  webm::Status OnElementBegin(const webm::ElementMetadata& m, webm::Action* action) override {
    *action = webm::Action::kRead;
    const bool sized = m.size != webm::kUnknownElementSize && m.position != webm::kUnknownElementPosition;
    const uint64_t body = sized && m.position <= fileSize ? m.position + m.header_size : 0;
    // The segment and its clusters are read piece by piece, so a file cut
    // short keeps what it holds; any other element must fit in the file, or a
    // corrupt size would make the parser allocate it.
    const bool pastEnd = sized && (m.position > fileSize || !fitsIn(body, m.size, fileSize));
    if (pastEnd && (m.id == webm::Id::kCluster || m.id == webm::Id::kSimpleBlock ||
                    m.id == webm::Id::kBlockGroup || m.id == webm::Id::kBlock))
      mediaCut = true;
    if (pastEnd && m.id != webm::Id::kSegment && m.id != webm::Id::kCluster)
      return webm::Status(kElementPastEnd);
    if (sized && !pastEnd && m.id != webm::Id::kSegment) coveredTo = std::max(coveredTo, body + m.size);
    switch (m.id) {
      case webm::Id::kSegment:
        if (sized && segmentEnd == 0 && body != 0 && m.size <= ~uint64_t(0) - body)
          segmentEnd = body + m.size;
        break;
      case webm::Id::kBlockGroup:
      case webm::Id::kBlockAdditions:
        additions.clear();
        break;
      case webm::Id::kBlockMore:
        additions.emplace_back();
        break;
      case webm::Id::kBlockAdditional:
        if (sized && !additions.empty()) additions.back() = {body, m.size, true};
        *action = webm::Action::kSkip;
        break;
      default:
        break;
    }
    return webm::Status(webm::Status::kOkCompleted);
  }

  webm::Status OnTrackEntry(const webm::ElementMetadata&, const webm::TrackEntry& entry) override {
    if (entry.default_duration.is_present())
      tracks[entry.track_number.value()].statedFrame = verdictTime(entry.default_duration.value() / 1e9);
    if (entry.video.is_present() && videoTrackNumber == 0) {
      const webm::Video& video = entry.video.value();
      videoTrackNumber = entry.track_number.value();
      videoCodecId = entry.codec_id.value();
      alphaMode = video.alpha_mode.value();
      defaultDuration = entry.default_duration.is_present() ? entry.default_duration.value() : 0;
      if (video.frame_rate.is_present()) frameRate = video.frame_rate.value();
      if (video.colour.is_present()) {
        const webm::Colour& colour = video.colour.value();
        if (colour.matrix_coefficients.is_present()) {
          const auto m = uint64_t(colour.matrix_coefficients.value());
          trackMatrix = m == 1 ? 709 : (m == 5 || m == 6) ? 601 : 0;
        }
        if (colour.range.is_present()) {
          const auto r = uint64_t(colour.range.value());
          trackRange = r <= 3 ? int(r) : 0;
        }
      }
    } else if (entry.audio.is_present() && audioTrackNumber == 0) {
      audioTrackNumber = entry.track_number.value();
      audioCodecId = entry.codec_id.value();
      trackChannels = int(std::min<uint64_t>(entry.audio.value().channels.value(), 255));
      if (entry.codec_private.is_present()) codecPrivate = entry.codec_private.value();
      codecDelay = entry.codec_delay.value();
    }
    return webm::Status(webm::Status::kOkCompleted);
  }

  webm::Status OnInfo(const webm::ElementMetadata&, const webm::Info& info) override {
    timecodeScale = info.timecode_scale.value();
    if (info.duration.is_present()) durationSeconds = double(timecodeScale) * info.duration.value() / 1e9;
    return webm::Status(webm::Status::kOkCompleted);
  }

  webm::Status OnClusterBegin(const webm::ElementMetadata&, const webm::Cluster& cluster,
                              webm::Action* action) override {
    clusterTimecode = cluster.timecode.value();
    *action = webm::Action::kRead;
    return webm::Status(webm::Status::kOkCompleted);
  }

  webm::Status OnSimpleBlockBegin(const webm::ElementMetadata&, const webm::SimpleBlock& block,
                                  webm::Action* action) override {
    beginBlock(block, block.is_key_frame);
    *action = webm::Action::kRead;
    return webm::Status(webm::Status::kOkCompleted);
  }

  webm::Status OnBlockBegin(const webm::ElementMetadata&, const webm::Block& block,
                            webm::Action* action) override {
    beginBlock(block, false);  // the group's end decides
    *action = webm::Action::kRead;
    return webm::Status(webm::Status::kOkCompleted);
  }

  webm::Status OnFrame(const webm::FrameMetadata& m, webm::Reader* reader,
                       uint64_t* bytesRemaining) override {
    // Cluster time plus the signed block offset, as a 64-bit two's-complement sum.
    const auto ticks = int64_t(clusterTimecode + uint64_t(blockTimecode));
    const double t = double(ticks) * double(timecodeScale) / 1e9;
    noteFrame(blockTrack, t);
    if (videoTrackNumber != 0 && blockTrack == videoTrackNumber) {
      VideoEntry entry;
      entry.filePosition = m.position;
      entry.length = m.size;
      entry.blockTime = t;
      entry.keyFrame = blockKey;
      videoFrames.push_back(entry);
    } else if (audioTrackNumber != 0 && blockTrack == audioTrackNumber) {
      AudioEntry entry;
      entry.filePosition = m.position;
      entry.length = m.size;
      entry.blockTime = t;
      audioFrames.push_back(entry);
    }
    return Skip(reader, bytesRemaining);
  }

  webm::Status OnBlockGroupEnd(const webm::ElementMetadata&, const webm::BlockGroup& group) override {
    if (group.duration.is_present()) {
      ztool::TrackFacts& track = tracks[blockTrack];
      const double length = double(group.duration.value()) * double(timecodeScale) / 1e9;
      track.lastEnd = std::max(track.lastEnd, ztool::addTimes(blockStart, verdictTime(length)));
    }
    if (videoTrackNumber != 0 && blockTrack == videoTrackNumber) {
      if (blockFirstFrame >= videoFrames.size()) return webm::Status(webm::Status::kOkCompleted);
      const bool key = group.references.empty();
      for (uint64_t i = blockFirstFrame; i < videoFrames.size(); ++i) videoFrames[i].keyFrame = key;
      if (group.additions.is_present()) {
        const auto& mores = group.additions.value().block_mores;
        for (size_t i = 0; i < mores.size() && i < additions.size(); ++i) {
          if (mores[i].value().id.value() != 1 || !additions[i].present) continue;
          videoFrames[blockFirstFrame].alphaPosition = additions[i].position;
          videoFrames[blockFirstFrame].alphaLength = additions[i].length;
          break;
        }
      }
    } else if (audioTrackNumber != 0 && blockTrack == audioTrackNumber) {
      if (!audioFrames.empty() && group.discard_padding.is_present())
        audioFrames.back().discardPadding = group.discard_padding.value();
    }
    return webm::Status(webm::Status::kOkCompleted);
  }

  // After the parse: drops every frame whose bytes (or whose alpha frame's
  // bytes) run past the end of the file. The parser skips payloads by seeking,
  // which does not notice a file that was cut short. True when it dropped any.
  bool dropPastEnd() {
    const uint64_t size = fileSize;
    const size_t before = videoFrames.size() + audioFrames.size();
    videoFrames.erase(std::remove_if(videoFrames.begin(), videoFrames.end(),
                                     [size](const VideoEntry& e) {
                                       return !fitsIn(e.filePosition, e.length, size) ||
                                              !fitsIn(e.alphaPosition, e.alphaLength, size);
                                     }),
                      videoFrames.end());
    audioFrames.erase(
        std::remove_if(audioFrames.begin(), audioFrames.end(),
                       [size](const AudioEntry& e) { return !fitsIn(e.filePosition, e.length, size); }),
        audioFrames.end());
    return videoFrames.size() + audioFrames.size() != before;
  }

  // How the parse of a whole file ended.
  struct ParseEnd {
    bool parsed = false;        // the parser completed without a fault
    bool dropped = false;       // frames past the end of the file were dropped
    bool stoppedEarly = false;  // the segment stops before the end it states
  };
  // Parses the whole of `file` (fileSize set; the file is taken over and
  // closed) into the index. What was indexed before a fault stays, as for a
  // file that was cut short; frames past the end of the file are dropped.
  ParseEnd parseFile(std::FILE* file) {
    ParseEnd end;
    uint64_t stoppedAt = 0;
    try {
      webm::FileReader reader(file);  // owns and closes the file
      webm::WebmParser parser;
      end.parsed = parser.Feed(this, &reader).completed_ok();
      stoppedAt = reader.Position();
    } catch (...) {
      // A malformed file must not escape as an exception; what was indexed
      // before the fault stays, as for a file that was cut short.
      end.parsed = false;
    }
    additions.clear();
    additions.shrink_to_fit();
    end.dropped = dropPastEnd();
    const bool sized = segmentEnd != 0;
    end.stoppedEarly = sized && (segmentEnd > fileSize || (!end.parsed && stoppedAt < segmentEnd));
    return end;
  }

  // Frames per second (videoFrames not empty): the track's DefaultDuration,
  // else its FrameRate, else measured over the index; 30 when none of them
  // is a usable rate; at most kMaxRate.
  double videoRate() const {
    double rate = 30;
    const double first = videoFrames.front().blockTime;
    const double last = videoFrames.back().blockTime;
    if (defaultDuration > 0)
      rate = 1e9 / double(defaultDuration);
    else if (frameRate > 0)
      rate = frameRate;
    else if (videoFrames.size() > 1 && last > first)
      rate = double(videoFrames.size() - 1) / (last - first);
    if (!(rate > 0) || !std::isfinite(rate)) rate = 30;
    return std::min(rate, kMaxRate);
  }

  // Seconds from the first video frame (at `startTime` on the file's time
  // line; videoFrames not empty): the stated duration from the first frame
  // on, but where the pictures and the sound end when another track (a
  // subtitle) makes it longer than a stale header explains; when it is
  // missing or comes out zero or negative (a late first frame), the span of
  // the index plus one frame at `fps`.
  double videoDuration(double startTime, double fps) const {
    double duration = 0;
    if (durationSeconds > 0 && std::isfinite(durationSeconds)) {
      const double content = picturesAndSoundEnd();
      const double stale = double(ztool::kStaleHeader) / double(ztool::kVerdictSecond);
      duration = (durationSeconds - content > stale ? content : durationSeconds) - startTime;
    }
    if (!(duration > 0) || !std::isfinite(duration))
      duration = std::max(videoFrames.back().blockTime - startTime, 0.0) + 1.0 / fps;
    return duration;
  }

  // Whether the frames of all tracks together end clearly before the stated
  // duration (the verdict of StatedLength.h, handed what the file states and
  // what came out of every track).
  bool framesShort() const {
    ztool::FileFacts file;
    file.statedEnd = verdictTime(durationSeconds);
    for (const auto& [number, track] : tracks) file.tracks.push_back(track);
    return ztool::endsEarly(file, file.tracks.size());
  }

  // Where the pictures and the sound end, seconds (videoFrames not empty).
  double picturesAndSoundEnd() const {
    long long end = ztool::kNoTime;
    for (const uint64_t number : {videoTrackNumber, audioTrackNumber}) {
      const auto track = tracks.find(number);
      if (number != 0 && track != tracks.end()) end = std::max(end, ztool::deliveredEnd(track->second));
    }
    return double(end) / double(ztool::kVerdictSecond);
  }

  // Fills the audio facts of `info` from the first audio track, if any: its
  // codec label, and for Opus in one or two channels with indexed frames the
  // 48 kHz stream the source reads; any other track is named as not read.
  void describeAudio(ztool::MediaInfo& info) const {
    if (audioTrackNumber == 0) return;
    const std::string& id = audioCodecId;
    const QString label = id == "A_OPUS"     ? QStringLiteral("Opus")
                          : id == "A_VORBIS" ? QStringLiteral("Vorbis")
                                             : QString::fromUtf8(id.data(), int(id.size()));
    info.audioCodec = label;
    if (id == "A_OPUS" && !audioFrames.empty() && (trackChannels == 1 || trackChannels == 2)) {
      info.audio = true;
      info.audioRate = 48000;
      info.audioChannels = trackChannels;
    } else {
      info.audioCodec = L("%1 (not read)").arg(label);
    }
  }

 private:
  long long blockStart = 0;  // the verdict's time of the block being parsed

  // Notes a frame of any track at `t` seconds, in the order stored.
  void noteFrame(uint64_t track, double t) {
    ztool::TrackFacts& facts = tracks[track];
    blockStart = verdictTime(t);
    if (facts.lastStart != ztool::kNoTime && blockStart > lastStored[track])
      facts.step = std::max(facts.step, ztool::addTimes(blockStart, -lastStored[track]));
    lastStored[track] = blockStart;
    facts.lastStart = std::max(facts.lastStart, blockStart);
  }
  std::map<uint64_t, long long> lastStored;

  void beginBlock(const webm::Block& block, bool key) {
    blockTrack = block.track_number;
    blockTimecode = block.timecode;
    blockKey = key;
    blockFirstFrame = videoFrames.size();
  }
};

void WebmSource::FileClose::operator()(std::FILE* file) const {
  if (file) std::fclose(file);
}

void WebmSource::VpxDestroy::operator()(vpx_codec_ctx* decoder) const {
  if (!decoder) return;
  vpx_codec_destroy(decoder);
  std::default_delete<vpx_codec_ctx>()(decoder);
}

void WebmSource::OpusDestroy::operator()(OpusDecoder* decoder) const {
  if (decoder) opus_decoder_destroy(decoder);
}

WebmSource::WebmSource() : index(std::make_unique<IndexCb>()) {}

WebmSource::~WebmSource() = default;

bool WebmSource::open(const QString& path, QString* errorText) {
  const auto fail = [errorText](const QString& text) {
    if (errorText) *errorText = text;
    return false;
  };
  if (!QFileInfo(path).isFile()) return fail(L("File not readable"));  // a FIFO would block the read
  IndexCb& ix = *index;
  const qint64 fileBytes = QFileInfo(path).size();
  ix.fileSize = uint64_t(std::max<qint64>(fileBytes, 0));

  std::FILE* parseFile = openRead(path);
  if (!parseFile) return fail(L("File not readable"));
  const IndexCb::ParseEnd parse = ix.parseFile(parseFile);
  if (!parse.parsed && ix.videoFrames.empty()) return fail(L("Not a valid .webm file."));
  if (ix.videoTrackNumber == 0 || ix.videoFrames.empty()) return fail(L("The .webm file contains no video."));
  if (ix.videoCodecId != "V_VP9")
    return fail(L("Video codec %1 is not supported in .webm/.mkv.")
                    .arg(QString::fromUtf8(ix.videoCodecId.data(), int(ix.videoCodecId.size()))));

  videoFile.reset(openRead(path));
  if (!videoFile) return fail(L("File not readable"));

  hasAlpha = ix.alphaMode == 1;
  const DecoderThreads threads = decoderThreads(unsigned(zorvane::platform::usableCpuCount()), hasAlpha);
  decoder.reset(startVp9(threads.colour).release());
  if (!decoder) return fail(L("VP9 decoder cannot be started"));
  if (hasAlpha) {
    alphaDecoder.reset(startVp9(threads.alpha).release());
    if (!alphaDecoder) return fail(L("VP9 decoder cannot be started"));
  }

  const std::vector<VideoEntry>& frames = ix.videoFrames;
  startTime = frames.front().blockTime;
  info.kind = ztool::kKindWebm;
  info.path = path;
  info.codec = QStringLiteral("VP9");
  info.alpha = hasAlpha;
  info.frames = static_cast<long long>(frames.size());
  snapRate(ix.videoRate(), info.fpsNum, info.fpsDen);
  info.fps = double(info.fpsNum) / double(info.fpsDen);
  info.duration = ix.videoDuration(startTime, info.fps);

  // A file cut short or damaged keeps what was indexed, and its streams end
  // in a read error where the index ends, by the rule for a source that
  // delivers clearly less than its container states (StatedLength.h): when
  // frames were cut, or, in a segment of stated size, when its frames end
  // clearly before the stated duration, whatever stopped the parse (a cut
  // that took only the cues after the frames loses nothing); without a
  // stated duration, when the segment stops early. Bytes after a complete
  // segment do not count; a segment of unknown size (a live recording) ends
  // wherever its file ends, so there only frames that run past the end tell
  // a cut.
  const bool durationStated = ix.durationSeconds > 0 && std::isfinite(ix.durationSeconds);
  // A parse that stopped inside the segment where a Cluster begins after the
  // last whole element: that Cluster's header or size runs past the end of
  // the file (or of its segment).
  std::vector<uint8_t> id;
  const bool clusterCut =
      ix.segmentEnd != 0 && !parse.parsed && ix.coveredTo < std::min(ix.fileSize, ix.segmentEnd) &&
      readAt(videoFile.get(), ix.coveredTo, 4, id) && id == std::vector<uint8_t>{0x1F, 0x43, 0xB6, 0x75};
  endsEarly = parse.dropped || ix.mediaCut || clusterCut ||
              (ix.segmentEnd != 0 && (durationStated ? ix.framesShort() : parse.stoppedEarly));
  info.bytes = double(std::max<qint64>(fileBytes, 0));

  ztool::Frame firstPicture;
  if (nextVideo(firstPicture) != 1) {
    const QString reason = error;
    error.clear();
    return fail(L("The first frame cannot be decoded: %1").arg(reason));
  }
  info.width = firstPicture.width;
  info.height = firstPicture.height;
  seekVideo(0);

  ix.describeAudio(info);
  return true;
}

bool WebmSource::seekVideo(double seconds) {
  const double quarter = info.fps > 1 ? 0.25 / info.fps : 0.25;
  const double limit = seconds + startTime + quarter;
  const std::vector<VideoEntry>& frames = index->videoFrames;
  uint64_t target = 0;
  for (uint64_t i = 0; i < frames.size() && frames[i].blockTime <= limit; ++i)
    if (frames[i].keyFrame) target = i;
  nextFrame = target;
  return true;
}

bool WebmSource::readAlpha(uint64_t entry) {
  const VideoEntry& e = index->videoFrames[entry];
  return alphaDecoder && e.alphaLength != 0 &&
         readAt(videoFile.get(), e.alphaPosition, e.alphaLength, alphaPacket);
}

const vpx_image* WebmSource::decodeAlpha() {
  if (vpx_codec_decode(alphaDecoder.get(), alphaPacket.data(), unsigned(alphaPacket.size()), nullptr, 0) !=
      VPX_CODEC_OK)
    return nullptr;
  vpx_codec_iter_t iter = nullptr;
  return vpx_codec_get_frame(alphaDecoder.get(), &iter);
}

int WebmSource::nextVideo(ztool::Frame& out) {
  const std::vector<VideoEntry>& frames = index->videoFrames;
  while (nextFrame < frames.size()) {
    const uint64_t at = nextFrame++;
    const VideoEntry& e = frames[at];
    // The alpha stream gets every alpha frame in file order, whatever becomes
    // of the colour frame, so that it stays in step with the colour stream.
    // Both frames are read here; the alpha frame is decoded on the alpha
    // thread while this one decodes the colour frame.
    const vpx_image_t* alphaImage = nullptr;
    const bool alphaStarted = hasAlpha && readAlpha(at);
    if (alphaStarted) alphaThread.start([this, &alphaImage] { alphaImage = decodeAlpha(); });
    const bool read = readAt(videoFile.get(), e.filePosition, e.length, packet);
    const bool decoded = read && vpx_codec_decode(decoder.get(), packet.empty() ? nullptr : packet.data(),
                                                  unsigned(packet.size()), nullptr, 0) == VPX_CODEC_OK;
    QString fault;
    if (alphaStarted && !alphaThread.wait(&fault)) {
      error = ztool::withReason(L("Read error"), fault);
      return -1;
    }
    if (!read) {
      error = L("Read error");
      return -1;
    }
    if (!decoded) {
      error = QStringLiteral("VP9: %1").arg(QString::fromUtf8(vpx_codec_error(decoder.get())));
      return -1;
    }
    vpx_codec_iter_t iter = nullptr;
    const vpx_image_t* image = vpx_codec_get_frame(decoder.get(), &iter);
    if (!image) continue;
    if (image->fmt & VPX_IMG_FMT_HIGHBITDEPTH) {
      error = L("VP9 with more than 8 bits is not read");
      return -1;
    }
    copyImage(image, out, false);

    const int trackMatrix = index->trackMatrix;
    if (trackMatrix != 0)
      out.matrix = trackMatrix;
    else if (image->cs == VPX_CS_BT_601 || image->cs == VPX_CS_SMPTE_170)
      out.matrix = 601;
    else if (image->cs == VPX_CS_BT_709)
      out.matrix = 709;
    else
      out.matrix = out.height < 720 ? 601 : 709;
    const int trackRange = index->trackRange;
    out.fullRange = trackRange != 0 ? trackRange == 2 : image->range == VPX_CR_FULL_RANGE;
    out.time = e.blockTime - startTime;
    out.duration = 0;  // block durations are not read

    if (!hasAlpha) return 1;
    if (alphaImage && alphaImage->d_w == unsigned(out.width) && alphaImage->d_h == unsigned(out.height))
      copyImage(alphaImage, out, true);
    else
      out.a.assign(size_t(out.width) * size_t(out.height), 255);
    return 1;
  }
  if (endsEarly) {
    error = L("Read error");
    return -1;
  }
  return 0;
}

int WebmSource::nextAudio(std::vector<float>& samples, double& startSeconds) {
  samples.clear();
  if (!info.audio) return 0;
  const IndexCb& ix = *index;
  const int channels = ix.trackChannels;
  if (!opus) {
    int code = 0;
    opus.reset(opus_decoder_create(48000, channels, &code));
    if (code != OPUS_OK || !opus) {
      opus.reset();
      error = L("Opus decoder cannot be started");
      return -1;
    }
    audioFile.reset(openRead(info.path));
    if (!audioFile) {
      error = L("Read error");
      return -1;
    }
    // Pre-skip: the OpusHead's, else the track's CodecDelay in samples.
    uint64_t preSkip = 0;
    if (ix.codecPrivate.size() >= 12) {
      preSkip = uint64_t(ix.codecPrivate[10]) | (uint64_t(ix.codecPrivate[11]) << 8);
    } else {
      const uint64_t delay = ix.codecDelay;
      preSkip = delay / 1000000000u * 48000u + delay % 1000000000u * 48000u / 1000000000u;
    }
    preSkipLeft = int(std::min<uint64_t>(preSkip, uint64_t(std::numeric_limits<int>::max())));
    nextPacket = 0;
    audioClock = ix.audioFrames.front().blockTime - double(ix.codecDelay) / 1e9 +
                 double(preSkipLeft) / 48000.0 - startTime;
  } else if (!audioFile) {
    error = L("Read error");
    return -1;
  }

  std::vector<float> buffer(size_t(kMaxOpusSamples) * size_t(channels));
  while (nextPacket < ix.audioFrames.size()) {
    const AudioEntry& e = ix.audioFrames[nextPacket++];
    if (!readAt(audioFile.get(), e.filePosition, e.length, packet)) {
      error = L("Read error");
      return -1;
    }
    if (packet.empty()) continue;  // an empty frame would decode as a lost one
    int n = opus_decode_float(opus.get(), packet.data(), opus_int32(packet.size()), buffer.data(),
                              kMaxOpusSamples, 0);
    if (n < 0) {
      error = L("Opus error");
      return -1;
    }
    int skip = 0;
    if (preSkipLeft > 0) {
      skip = std::min(n, preSkipLeft);
      preSkipLeft -= skip;
    }
    if (e.discardPadding > 0) {
      // Nanoseconds to the nearest sample; anything beyond 10 s drops the whole frame anyway.
      const int64_t padding = std::min<int64_t>(e.discardPadding, 10000000000LL);
      n -= int((padding * 48000 + 500000000) / 1000000000);
      n = std::max(n, skip);
    }
    if (n - skip > 0) {
      samples.assign(buffer.begin() + ptrdiff_t(skip) * channels, buffer.begin() + ptrdiff_t(n) * channels);
      startSeconds = audioClock;
      audioClock += double(n - skip) / 48000.0;
      return 1;
    }
  }
  if (endsEarly) {
    error = L("Read error");
    return -1;
  }
  return 0;
}

std::unique_ptr<ztool::MediaSource> openWebmSource(const QString& path, QString* error) {
  auto source = std::make_unique<WebmSource>();
  if (!source->open(path, error)) return nullptr;
  return source;
}

}  // namespace zwebm
