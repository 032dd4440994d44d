// Demuxing and seeking in the FFmpeg reader; see MfReaderFfmpeg.h. Video
// pictures and audio blocks are made by MfVideoFfmpeg and MfAudioFfmpeg.

#include "toolkit/media/MfReaderFfmpeg.h"

#include "toolkit/media/FfmpegRuntime.h"
#include "toolkit/media/MfAudioFfmpeg.h"
#include "toolkit/media/MfDamage.h"
#include "toolkit/media/MfEditSpans.h"
#include "toolkit/media/MfFfmpeg.h"
#include "toolkit/media/MfMediaEnd.h"
#include "toolkit/media/MfOpen.h"
#include "toolkit/media/MfVideoFfmpeg.h"
#include "toolkit/media/Mp4Index.h"
#include "toolkit/media/PictureRate.h"
#include "toolkit/media/StatedLength.h"

#include <QFile>
#include <QFileInfo>

extern "C" {
#include <libavutil/pixdesc.h>
}

#include <algorithm>
#include <deque>
#include <limits>
#include <string>
#include <vector>

namespace ztool {

using namespace mfav;

namespace {

constexpr size_t kMaxQueuedPackets = 4096;  // per stream, when several streams are selected
constexpr int kMaxDecodeErrors = 1000;      // damaged frames skipped within one read
// A seek that lands after its target is retried this far before it; the
// margin doubles with every retry, and after this many tries the seek goes
// to the start of the file.
constexpr long long kSeekMarginHns = kHns * 3 / 20;
constexpr int kMaxSeekTries = 24;
constexpr long long kStartLeadHns = 3600 * kHns;
// The most a container's rounding of a time may put a picture after it.
constexpr long long kMaxRoundingHns = kHns / 1000;
// While a seek decodes on to its target, pictures that no other picture
// refers to are not decoded at all, up to this long before the target.
constexpr long long kFullDecodeHns = kHns / 2;
// Packets a seek looks through for its first key frame before it decodes.
constexpr int kMaxPeekPackets = 4096;

// The rate a video stream's pictures come at (PictureRate.h), judged from
// the steps between its index's times where the index holds every picture,
// else from its stated count and length; {0, 1} when it states none.
AVRational pictureRateOf(AVStream* st) {
  RateEvidence e;
  e.mean = {st->avg_frame_rate.num, st->avg_frame_rate.den};
  e.base = {st->r_frame_rate.num, st->r_frame_rate.den};
  e.count = std::max<long long>(0, st->nb_frames);
  if (st->duration != AV_NOPTS_VALUE && st->duration > 0)
    e.length = double(st->duration) * av_q2d(st->time_base);
  const int entries = avformat_index_get_entries_count(st);
  if (entries > 1 && entries == e.count) {
    const double tick = av_q2d(st->time_base);
    const AVIndexEntry* before = avformat_index_get_entry(st, 0);
    for (int k = 1; k < entries && before; ++k) {
      const AVIndexEntry* entry = avformat_index_get_entry(st, k);
      if (!entry) break;
      ++e.steps;
      if (stepOnRate(double(entry->timestamp - before->timestamp) * tick, e.base, tick)) ++e.onBase;
      before = entry;
    }
  }
  const PictureRatio rate = pictureRate(e);
  return rate.known() ? AVRational{rate.num, rate.den} : AVRational{0, 1};
}

class FfmpegReader final : public MfReader {
 public:
  bool open(const QString& path, QString* detail, const std::shared_ptr<const Mp4Index>& mp4);

  bool setStreamSelection(uint32_t stream, bool selected) override;
  MfStatus nativeType(uint32_t stream, MfNativeType& out) override;
  bool setOutputType(uint32_t stream, MfOutput format, int rate, int channels) override;
  bool currentType(uint32_t stream, MfCurrentType& out) override;
  bool duration(long long& out) override;
  bool setPosition(long long time) override;
  bool readSample(uint32_t stream, MfSample& out) override;

 private:
  struct Stream {
    AVStream* st = nullptr;
    bool selected = false;
    std::unique_ptr<AVCodecContext, CodecFreer> codec;  // opened by setOutputType
    bool draining = false;                              // the decoder was told that no packets follow
    bool finished = false;                              // everything was delivered
    StreamDamage* damage = nullptr;                     // its notes in damage_
    std::deque<PacketPtr> queue;                        // demuxed for this stream while another was read
    PacketPtr pending;                                  // refused by the decoder until a frame is taken out
    // Pictures decoded while seeking, with their times (100 ns), delivered first.
    std::deque<std::pair<FramePtr, long long>> held;
    // Packets before this time (stream time base) skip their picture when no
    // other picture refers to it; AV_NOPTS_VALUE: every picture is decoded.
    long long skipBefore = AV_NOPTS_VALUE;
    // What the track's edit list shows of its media (MfEditSpans.h).
    EditSpans shown;
    bool pastShown = false;  // a picture after the last span was decoded
    AVRational rate{0, 1};   // a video stream's picture rate (pictureRateOf); {0, 1} unknown
    MfVideoOut video;
    MfAudioOut audio;

    Stream() = default;
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;
  };

  int resolve(uint32_t stream) const;
  bool openDecoder(Stream& s);
  AVPacket* nextPacket(int index);
  void skipOrDecode(Stream& s, const AVPacket* p);
  bool keyFrameUpTo(Stream& s, long long limit);
  int decode(Stream& s, AVFrame* frame);
  bool endsInDamage(const Stream& s) const;
  bool seekTo(int index, long long ts, bool toStart);
  bool rewind();
  bool seekVideo(Stream& s, long long time);
  long long startOf(const Stream& s) const;
  long long pictureTime(Stream& s, const AVFrame* f);
  long long countedPictures();
  void resetStream(Stream& s);

  std::unique_ptr<FileView> view_;  // the media's bytes, where more follow them; outlives fmt_
  std::unique_ptr<AVFormatContext, FormatCloser> fmt_;
  std::vector<std::unique_ptr<Stream>> streams_;
  PacketPtr packet_;
  FramePtr frame_;
  bool demuxEnded_ = false;
  MfDamage damage_;
  QByteArray url_;
  QString path_;
  const AVInputFormat* format_ = nullptr;
  long long counted_ = -1;     // pictures of the first video stream, counted once; -1: not yet
  PictureSoundEnd shortened_;  // where the pictures and sound end before a stated length (MfMediaEnd.h)
};

bool FfmpegReader::open(const QString& path, QString* detail, const std::shared_ptr<const Mp4Index>& mp4) {
  auto refuse = [&](const QString& text) {
    if (detail) *detail = text;
    return false;
  };
  // A FIFO or a device would block the open or never end.
  if (!QFileInfo(path).isFile()) return refuse(QStringLiteral("not a regular file"));
  packet_.reset(av_packet_alloc());
  frame_.reset(av_frame_alloc());
  if (!packet_ || !frame_) return refuse(avText(AVERROR(ENOMEM)));

  // The "file:" prefix keeps a colon in the name from being read as a protocol.
  const QByteArray url = "file:" + QFile::encodeName(path);
  const AVInputFormat* format = nullptr;
  int r = probeFormat(url.constData(), &format);
  if (r < 0) return refuse(avText(r));
  if (!format || refusedDemuxer(format->name))
    return refuse(
        QStringLiteral("not a media container (%1)").arg(QString::fromUtf8(format ? format->name : "?")));

  // What the container states about its bytes and length (MfDamage.h). An
  // MP4/MOV's own boxes, whatever the file's name: the index the caller read
  // serves, else it is read here, once for the statements and the edit lists.
  std::shared_ptr<const Mp4Index> index;
  if (std::string(format->name).compare(0, 3, "mov") == 0) index = mp4 ? mp4 : readMp4Index(path);
  const Statements stated = statementsOf(path, format->name, index.get());
  if (stated.mediaEnd >= 0) view_ = FileView::open(path, stated.mediaEnd);
  AVFormatContext* ctx = nullptr;
  r = openFormat(url, format, view_.get(), &ctx);
  if (r < 0) return refuse(avText(r));
  fmt_.reset(ctx);
  url_ = url;
  path_ = path;
  format_ = format;
  r = avformat_find_stream_info(ctx, nullptr);
  if (r < 0) return refuse(avText(r));

  // Where only the whole file's length is stated, every stream is demuxed,
  // so that the end of all of them together is known; the packets of
  // streams not selected are dropped.
  damage_.open(path, ctx, stated);
  for (unsigned i = 0; i < ctx->nb_streams; ++i) {
    streams_.push_back(std::make_unique<Stream>());
    Stream& s = *streams_.back();
    s.st = ctx->streams[i];
    if (s.st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) s.rate = pictureRateOf(s.st);
    s.st->discard = damage_.fileStated() ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
    s.damage = &damage_.stream(int(i));
  }
  const int video = resolve(kMfFirstVideoStream);
  if (index)
    for (auto& s : streams_) s->shown = followEditList(*index, s->st, video == s->st->index);
  if (damage_.fileStated())
    shortened_ = pictureSoundEnd(path, url, format, stated.mediaEnd, ctx,
                                 av_rescale(ctx->duration, kHns, AV_TIME_BASE), video,
                                 video < 0 ? AVRational{0, 1} : streams_[size_t(video)]->rate);
  return true;
}

int FfmpegReader::resolve(uint32_t stream) const {
  if (stream == kMfFirstVideoStream || stream == kMfFirstAudioStream) {
    const AVMediaType want = stream == kMfFirstVideoStream ? AVMEDIA_TYPE_VIDEO : AVMEDIA_TYPE_AUDIO;
    for (size_t i = 0; i < streams_.size(); ++i) {
      const AVStream* st = streams_[i]->st;
      if (st->codecpar->codec_type != want) continue;
      if (st->disposition & AV_DISPOSITION_ATTACHED_PIC) continue;  // cover art
      if (damage_.holdsNothing(int(i))) continue;                   // no samples: not damage, nothing to read
      return int(i);
    }
    return -1;
  }
  if (stream < streams_.size()) return int(stream);
  return -1;
}

bool FfmpegReader::setStreamSelection(uint32_t stream, bool selected) {
  auto apply = [&](Stream& s) {
    s.selected = selected;
    s.st->discard = selected || damage_.fileStated() ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
    if (!selected) {
      s.queue.clear();
      s.pending.reset();
      s.held.clear();
    }
  };
  if (stream == kMfAllStreams) {
    for (auto& s : streams_) apply(*s);
    return true;
  }
  const int i = resolve(stream);
  if (i < 0) return false;
  apply(*streams_[size_t(i)]);
  return true;
}

MfStatus FfmpegReader::nativeType(uint32_t stream, MfNativeType& out) {
  out = MfNativeType{};
  const int i = resolve(stream);
  if (i < 0) return MfStatus::InvalidStream;
  const AVStream* st = streams_[size_t(i)]->st;
  const AVCodecParameters* p = st->codecpar;
  if (damage_.holdsNothing(i)) return MfStatus::Ok;  // a track without samples is neither
  if (p->codec_type == AVMEDIA_TYPE_VIDEO) {
    out.major = MfMajor::Video;
    out.subtype = videoSubtype(p);
    out.width = std::max(0, p->width);
    out.height = std::max(0, p->height);
    const AVRational rate = streams_[size_t(i)]->rate;
    if (positive(rate)) {
      out.fpsNum = rate.num;
      out.fpsDen = rate.den;
    }
    out.yuvMatrix = yuvMatrixOf(p);
    bool jpeg = false;
    withoutJpegRange(AVPixelFormat(p->format), &jpeg);
    if (jpeg || p->color_range == AVCOL_RANGE_JPEG)
      out.nominalRange = 1;
    else if (p->color_range == AVCOL_RANGE_MPEG)
      out.nominalRange = 2;
    out.frames = i == resolve(kMfFirstVideoStream) && shortened_.pictures > 0
                     ? shortened_.pictures
                     : shownPictures(st, streams_[size_t(i)]->shown, streams_[size_t(i)]->rate);
    out.editStart = streams_[size_t(i)]->shown.start;
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(AVPixelFormat(p->format));
    out.alpha = d && (d->flags & AV_PIX_FMT_FLAG_ALPHA);
  } else if (p->codec_type == AVMEDIA_TYPE_AUDIO) {
    out.major = MfMajor::Audio;
    out.subtype = audioSubtype(p);
    out.sampleRate = std::max(0, p->sample_rate);
    out.channels = std::max(0, p->ch_layout.nb_channels);
    out.editStart = streams_[size_t(i)]->shown.start;
  }
  return MfStatus::Ok;
}

bool FfmpegReader::openDecoder(Stream& s) {
  if (s.codec) return true;
  const AVCodecParameters* p = s.st->codecpar;
  const AVCodecID id = p->codec_type == AVMEDIA_TYPE_AUDIO ? audioDecoderId(p) : p->codec_id;
  const AVCodec* decoder = avcodec_find_decoder(id);
  if (!decoder) return false;
  std::unique_ptr<AVCodecContext, CodecFreer> ctx(avcodec_alloc_context3(decoder));
  if (!ctx) return false;
  int r = avcodec_parameters_to_context(ctx.get(), p);
  if (r < 0) return false;
  ctx->codec_id = id;
  ctx->pkt_timebase = s.st->time_base;
  if (p->codec_type == AVMEDIA_TYPE_VIDEO) prepareVideoDecoder(ctx.get(), p);
  r = avcodec_open2(ctx.get(), decoder, nullptr);
  if (r < 0) return false;
  s.codec = std::move(ctx);
  return true;
}

bool FfmpegReader::setOutputType(uint32_t stream, MfOutput format, int rate, int channels) {
  const int i = resolve(stream);
  if (i < 0) return false;
  Stream& s = *streams_[size_t(i)];
  const AVCodecParameters* p = s.st->codecpar;
  if (p->codec_type == AVMEDIA_TYPE_VIDEO) {
    if (format == MfOutput::Float) return false;
    if (format == MfOutput::NV12 && rgbNative(p->format)) return false;
    if (format == MfOutput::I420 && !planar420(p->format)) return false;
    if (!openDecoder(s)) return false;
    s.video.output = format;
    s.video.turn = displayTurnOf(s.st);
    s.video.resetConversion();
    if (s.video.curWidth <= 0 || s.video.curHeight <= 0) {
      const int w = s.codec->width > 0 ? s.codec->width : p->width;
      const int h = s.codec->height > 0 ? s.codec->height : p->height;
      s.video.curWidth = s.video.turn.sideways() ? h : w;
      s.video.curHeight = s.video.turn.sideways() ? w : h;
    }
    return true;
  }
  if (p->codec_type == AVMEDIA_TYPE_AUDIO) {
    if (format != MfOutput::Float) return false;
    if (rate < 0 || rate > 768000 || channels < 0 || channels > 2) return false;
    const int outRate = rate ? rate : p->sample_rate;
    const int outChannels = channels ? channels : p->ch_layout.nb_channels;
    if (outRate <= 0 || outRate > 768000 || outChannels <= 0 || outChannels > 64) return false;
    if (p->sample_rate < kMinAudioRate || p->sample_rate > kMaxAudioRate) return false;
    if (!openDecoder(s)) return false;
    s.audio.outRate = outRate;
    s.audio.outChannels = outChannels;
    s.audio.reset();
    return true;
  }
  return false;
}

bool FfmpegReader::currentType(uint32_t stream, MfCurrentType& out) {
  out = MfCurrentType{};
  const int i = resolve(stream);
  if (i < 0) return false;
  const Stream& s = *streams_[size_t(i)];
  if (!s.codec) return false;
  if (s.st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
    out.width = s.video.curWidth;
    out.height = s.video.curHeight;
  } else {
    out.sampleRate = s.audio.outRate;
    out.channels = s.audio.outChannels;
  }
  return true;
}

bool FfmpegReader::duration(long long& out) {
  if (shortened_.end > 0) {
    out = shortened_.end;
    return true;
  }
  if (fmt_->duration != AV_NOPTS_VALUE && fmt_->duration > 0) {
    out = av_rescale(fmt_->duration, kHns, AV_TIME_BASE);
    if (out > 0) return true;  // not when it overflows
  }
  long long best = 0;
  for (const auto& s : streams_)
    if (s->st->duration != AV_NOPTS_VALUE && s->st->duration > 0)
      best = std::max<long long>(best, av_rescale_q(s->st->duration, s->st->time_base, kHnsBase));
  if (best > 0) {
    out = best;
    return true;
  }
  // Nothing in the container says: the pictures counted, one frame period each.
  const int video = resolve(kMfFirstVideoStream);
  if (video < 0) return false;
  const AVRational rate = streams_[size_t(video)]->rate;
  const long long pictures = countedPictures();
  if (pictures <= 0 || !positive(rate)) return false;
  out = av_rescale(pictures, kHns * rate.den, rate.num);
  return true;
}

// The pictures of the first video stream, counted once by reading its
// packets on a second demuxer (decoding would cost far more; demuxers that
// know no duration are raw streams, where one packet is one picture); 0 when
// they cannot be counted.
long long FfmpegReader::countedPictures() {
  if (counted_ >= 0) return counted_;
  counted_ = 0;
  const int video = resolve(kMfFirstVideoStream);
  const std::unique_ptr<FileView> view = view_ ? FileView::open(path_, view_->end()) : nullptr;
  AVFormatContext* raw = nullptr;
  if (video < 0 || openFormat(url_, format_, view.get(), &raw) < 0) return counted_;
  std::unique_ptr<AVFormatContext, FormatCloser> ctx(raw);
  if (unsigned(video) >= ctx->nb_streams) return counted_;
  for (unsigned i = 0; i < ctx->nb_streams; ++i)
    ctx->streams[i]->discard = int(i) == video ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
  PacketPtr packet(av_packet_alloc());
  if (!packet) return counted_;
  for (;;) {
    const int r = av_read_frame(ctx.get(), packet.get());
    if (r == AVERROR(EAGAIN)) continue;
    if (r < 0) break;
    if (packet->stream_index == video) ++counted_;
    av_packet_unref(packet.get());
  }
  return counted_;
}

void FfmpegReader::resetStream(Stream& s) {
  if (s.codec) avcodec_flush_buffers(s.codec.get());
  s.queue.clear();
  s.pending.reset();
  s.held.clear();
  s.skipBefore = AV_NOPTS_VALUE;
  s.draining = false;
  s.finished = false;
  s.pastShown = false;
  s.damage->restart();
  s.video.lastTime = AV_NOPTS_VALUE;
  s.audio.reset();
}

// The key frame at or before `ts` (in the time base of stream `index`, or in
// AV_TIME_BASE without a stream); before the first one, the nearest.
// `toStart`: `ts` lies at or before the first packet, so nothing is skipped.
bool FfmpegReader::seekTo(int index, long long ts, bool toStart) {
  int r = avformat_seek_file(fmt_.get(), index, std::numeric_limits<int64_t>::min(), ts, ts, 0);
  if (r < 0)
    r = avformat_seek_file(fmt_.get(), index, std::numeric_limits<int64_t>::min(), ts,
                           std::numeric_limits<int64_t>::max(), 0);
  if (r < 0) return false;
  demuxEnded_ = false;
  damage_.setDemuxFailed(false);
  damage_.sought(toStart);
  for (auto& s : streams_) resetStream(*s);
  return true;
}

// Back to the file's first byte, for demuxers that cannot seek by time (raw
// streams without time stamps); false when that fails too.
bool FfmpegReader::rewind() {
  if (av_seek_frame(fmt_.get(), -1, 0, AVSEEK_FLAG_BYTE) < 0) return false;
  demuxEnded_ = false;
  damage_.setDemuxFailed(false);
  damage_.sought(true);
  for (auto& s : streams_) resetStream(*s);
  return true;
}

// The time of a stream's first picture, 100 ns.
long long FfmpegReader::startOf(const Stream& s) const {
  const AVRational tb = s.st->time_base;
  const long long start = s.st->start_time != AV_NOPTS_VALUE ? av_rescale_q(s.st->start_time, tb, kHnsBase)
                          : fmt_->start_time != AV_NOPTS_VALUE
                              ? av_rescale_q(fmt_->start_time, AV_TIME_BASE_Q, kHnsBase)
                              : 0;
  return std::max(start, kNoTime + 1);  // an absurd start that overflows is held inside the range
}

// The time of a picture decoded on from the stream's start or from one with
// a time: a picture without a time stamp comes one frame after the last
// one, and the stream's first at its start.
long long FfmpegReader::pictureTime(Stream& s, const AVFrame* f) {
  const long long t = s.video.timeOf(s.st, f);
  if (t != AV_NOPTS_VALUE) return t;
  s.video.lastTime = startOf(s);
  return s.video.lastTime;
}

// Seeks a video stream so that its first picture is the last one at or
// before `time` (100 ns), or the file's first picture when none is. Indexes
// of decoding times (MP4, MOV, AVI) put a key frame whose picture comes later
// than the target at or before it, containers searched by time (MPEG-TS,
// MPEG-PS) land inside a group of pictures, so that decoding resumes at the
// next key frame, and a key frame may carry no time stamp at all: such a
// landing is retried further back, down to the start. Demuxers that cannot
// seek (raw streams) start again from the first byte. On the way to the
// target, pictures are decoded but not converted, and those that nothing
// refers to are skipped until shortly before it.
bool FfmpegReader::seekVideo(Stream& s, long long time) {
  const AVRational tb = s.st->time_base;
  auto toStream = [&](long long hns) { return av_rescale_q(hns, kHnsBase, tb); };
  // The stream starts and ends where its edit list does; a time on the
  // spans' time line is one of the media inside a span.
  const long long start =
      s.shown.spans.empty() ? startOf(s) : std::max(startOf(s), s.shown.spans.front().from);
  if (!s.shown.spans.empty()) time = s.shown.mediaTimeOf(time);
  // Seeks aim between the start and the end, so that retries for a time far
  // behind the end do not start out in empty space (spans end by themselves).
  long long aim = std::max(time, start);
  long long length = 0;
  if (s.shown.spans.size() <= 1 && duration(length) && addTimes(aim, -start) > length)
    aim = addTimes(start, length);
  // Times are rounded on their way here (to the container's clock, then to
  // 100 ns): a picture that late after the target counts as at it. The
  // rounding is at most half a tick; where a tick is a whole frame (AVI),
  // one millisecond, so that the next picture is never taken for this one.
  long long rounding = std::min<long long>(av_rescale_q(1, tb, kHnsBase) / 2, kMaxRoundingHns);
  const AVRational rate = s.rate;
  if (positive(rate)) rounding = std::min<long long>(rounding, av_rescale(kHns / 2, rate.den, rate.num) - 1);
  const long long limit = addTimes(time, kSameTimeHns + std::max(0LL, rounding));
  const bool timed = !(fmt_->iformat->flags & AVFMT_NOTIMESTAMPS);

  FramePtr first(av_frame_alloc());
  FramePtr next(av_frame_alloc());
  if (!first || !next) return false;
  long long firstTime = 0;
  long long margin = 0;
  for (int attempt = 0;; ++attempt) {
    // The start is sought well before the first time stamp: containers
    // searched by time would land inside the first group of pictures, and
    // indexed ones go to their first key frame.
    bool atStart = !timed || attempt == kMaxSeekTries || aim - start <= margin;
    if (!timed ||
        !seekTo(s.st->index, toStream(addTimes(atStart ? start : aim, atStart ? -kStartLeadHns : -margin)),
                atStart)) {
      if (!rewind()) return false;
      atStart = true;
    }
    const int r = atStart || keyFrameUpTo(s, toStream(limit)) ? decode(s, first.get()) : 0;
    if (r > 0) {
      firstTime = atStart ? pictureTime(s, first.get()) : s.video.timeOf(s.st, first.get());
      if (atStart || (firstTime != AV_NOPTS_VALUE && firstTime <= limit)) break;
    } else if (atStart) {
      return true;  // nothing decodable from the start: the reads tell
    }
    margin = margin == 0 ? kSeekMarginHns : margin * 2;
  }
  // On to the last picture at or before the target. Past the end, skipping
  // stops half a second before the end, not before the target: the last
  // picture may be one that nothing refers to.
  s.skipBefore = toStream(addTimes(std::min(time, aim), -kFullDecodeHns));
  while (firstTime <= limit && decode(s, next.get()) > 0) {
    const long long nextTime = pictureTime(s, next.get());
    if (nextTime > limit) {
      s.held.emplace_back(std::move(first), firstTime);
      s.held.emplace_back(std::move(next), nextTime);
      s.skipBefore = AV_NOPTS_VALUE;
      return true;
    }
    std::swap(first, next);
    av_frame_unref(next.get());
    firstTime = nextTime;
  }
  s.held.emplace_back(std::move(first), firstTime);
  s.skipBefore = AV_NOPTS_VALUE;
  return true;
}

bool FfmpegReader::setPosition(long long time) {
  // Seek on the selected video stream if there is one, else on a selected stream.
  int index = -1;
  for (size_t i = 0; i < streams_.size(); ++i) {
    if (!streams_[i]->selected) continue;
    if (index < 0 || (streams_[i]->st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO &&
                      streams_[size_t(index)]->st->codecpar->codec_type != AVMEDIA_TYPE_VIDEO))
      index = int(i);
  }
  if (index < 0) return seekTo(-1, av_rescale_q(time, kHnsBase, AV_TIME_BASE_Q), time <= 0);
  Stream& s = *streams_[size_t(index)];
  if (s.st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && s.codec) return seekVideo(s, time);
  return seekTo(index, av_rescale_q(time, kHnsBase, s.st->time_base), time <= 0);
}

AVPacket* FfmpegReader::nextPacket(int index) {
  Stream& s = *streams_[size_t(index)];
  if (!s.queue.empty()) {
    av_packet_unref(packet_.get());
    av_packet_move_ref(packet_.get(), s.queue.front().get());
    s.queue.pop_front();
    return packet_.get();
  }
  while (!demuxEnded_) {
    av_packet_unref(packet_.get());
    const int r = av_read_frame(fmt_.get(), packet_.get());
    if (r == AVERROR(EAGAIN)) continue;
    if (r < 0) {
      // The end of the file, or damage that stops the demuxer: what was read
      // is delivered, and damage then ends the streams in a read error.
      demuxEnded_ = true;
      damage_.setDemuxFailed(r != AVERROR_EOF);
      break;
    }
    if (packet_->stream_index < 0 || size_t(packet_->stream_index) >= streams_.size()) continue;
    Stream& demuxed = *streams_[size_t(packet_->stream_index)];
    demuxed.damage->demuxed(packet_.get(), demuxed.st->time_base);
    if (packet_->stream_index == index) return packet_.get();
    Stream& other = *streams_[size_t(packet_->stream_index)];
    if (!other.selected || !other.codec) continue;
    // A stream that is read far behind the others loses packets rather than memory.
    if (other.queue.size() >= kMaxQueuedPackets) continue;
    PacketPtr copy(av_packet_alloc());
    if (!copy) continue;
    av_packet_move_ref(copy.get(), packet_.get());
    other.queue.push_back(std::move(copy));
  }
  return nullptr;
}

// Looks at the packets after a seek before anything is decoded: false when
// the stream's first key frame from here comes after `limit` (stream time
// base), so that decoding cannot give a picture at or before it. The packets
// before that key frame cannot be decoded and are dropped; the rest wait in
// the stream's queue. True when in doubt (no time stamps, no key frame seen).
bool FfmpegReader::keyFrameUpTo(Stream& s, long long limit) {
  std::deque<PacketPtr> seen;
  bool reachable = true;
  for (int n = 0; n < kMaxPeekPackets; ++n) {
    AVPacket* p = nextPacket(s.st->index);
    if (!p) break;
    PacketPtr copy(av_packet_alloc());
    if (!copy) break;
    av_packet_move_ref(copy.get(), p);
    const long long time = copy->pts != AV_NOPTS_VALUE ? copy->pts : copy->dts;
    if (copy->flags & AV_PKT_FLAG_KEY) {
      if (time != AV_NOPTS_VALUE && time > limit) reachable = false;
      seen.clear();
      seen.push_back(std::move(copy));
      break;
    }
    // Decoding times only grow: every later key frame comes after the limit too.
    const bool past = copy->dts != AV_NOPTS_VALUE && copy->dts > limit;
    seen.push_back(std::move(copy));
    if (past) {
      reachable = false;
      break;
    }
  }
  while (!seen.empty()) {
    s.queue.push_front(std::move(seen.back()));
    seen.pop_back();
  }
  return reachable;
}

// Tells the decoder whether the picture of the packet about to be sent may be
// skipped (see Stream::skipBefore).
void FfmpegReader::skipOrDecode(Stream& s, const AVPacket* p) {
  const bool skip = s.skipBefore != AV_NOPTS_VALUE && p->pts != AV_NOPTS_VALUE && p->pts < s.skipBefore;
  s.codec->skip_frame = skip ? AVDISCARD_NONREF : AVDISCARD_DEFAULT;
}

// Whether a stream that has run out of packets ended early (MfDamage.h).
bool FfmpegReader::endsInDamage(const Stream& s) const { return damage_.endsEarly(s.st->index, startOf(s)); }

// Decodes the next frame of a stream: 1 a frame, 0 the end, -1 failure (also
// an end that damage made early).
int FfmpegReader::decode(Stream& s, AVFrame* frame) {
  if (s.finished) return endsInDamage(s) ? -1 : 0;
  AVCodecContext* codec = s.codec.get();
  int errors = 0;
  for (;;) {
    int r = avcodec_receive_frame(codec, frame);
    if (r == 0) {
      // A damaged frame is delivered (players show it).
      s.damage->decoded(frame);
      return 1;
    }
    if (r == AVERROR_EOF || (r == AVERROR(EAGAIN) && s.draining)) {
      s.finished = true;
      return endsInDamage(s) ? -1 : 0;
    }
    if (r != AVERROR(EAGAIN)) {
      // A damaged frame is skipped, as players do; a timed one stays unanswered.
      s.damage->receiveFailed();
      if (r == AVERROR(ENOMEM) || ++errors > kMaxDecodeErrors) return -1;
      continue;
    }
    // A decoder without frame threads decodes as the packet is sent, so its
    // damage shows here: a timed packet's picture then stays unanswered, as
    // with frame threads, where the damage shows as the picture is taken.
    bool awaited = false;  // the failed packet's picture is awaited by its time
    if (s.pending) {
      skipOrDecode(s, s.pending.get());
      r = avcodec_send_packet(codec, s.pending.get());
      if (r != AVERROR(EAGAIN)) {
        awaited = s.damage->sent(s.pending.get(), codec->skip_frame == AVDISCARD_DEFAULT);
        s.pending.reset();
      }
    } else if (AVPacket* p = nextPacket(s.st->index)) {
      skipOrDecode(s, p);
      r = avcodec_send_packet(codec, p);
      if (r != AVERROR(EAGAIN)) {
        awaited = s.damage->sent(p, codec->skip_frame == AVDISCARD_DEFAULT);
      } else {
        s.pending.reset(av_packet_alloc());
        if (s.pending) av_packet_move_ref(s.pending.get(), p);
      }
    } else {
      r = avcodec_send_packet(codec, nullptr);
      s.draining = true;
      if (r == AVERROR_EOF) r = 0;
    }
    if (r < 0) {
      // EAGAIN right after the decoder asked for input breaks its contract: count it too.
      s.damage->sendFailed(awaited);
      if (r == AVERROR(ENOMEM) || ++errors > kMaxDecodeErrors) return -1;
    }
  }
}

bool FfmpegReader::readSample(uint32_t stream, MfSample& out) {
  out = MfSample{};
  const int index = resolve(stream);
  if (index < 0) return false;
  Stream& s = *streams_[size_t(index)];
  if (!s.selected || !s.codec) return false;
  // The picture handed out last is done with: its buffer goes back to the
  // decoder before the decoder asks for a new one.
  s.video.release();
  const bool video = s.st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO;
  for (;;) {
    if (video && s.pastShown) {
      out.endOfStream = true;
      return true;
    }
    if (!video && s.audio.hasRest()) {
      const int d = s.audio.deliverRest(out);
      if (d < 0) return false;
      if (d > 0) return true;
      continue;
    }
    long long time = 0;
    if (!s.held.empty()) {
      av_frame_move_ref(frame_.get(), s.held.front().first.get());
      time = s.held.front().second;
      s.held.pop_front();
    } else {
      const int r = decode(s, frame_.get());
      if (r < 0) return false;
      if (r == 0) {
        if (!video && s.audio.flush(out)) return true;
        out.endOfStream = true;
        return true;
      }
      if (video) time = pictureTime(s, frame_.get());
    }
    // Pictures (sound) outside the edit list's spans are decoded, not
    // delivered; those inside come one span after the other.
    const ShownSpan* span = nullptr;
    if (!s.shown.spans.empty()) {
      AVFrame* f = frame_.get();
      if (!video)
        time = f->best_effort_timestamp == AV_NOPTS_VALUE
                   ? AV_NOPTS_VALUE
                   : av_rescale_q(f->best_effort_timestamp, s.st->time_base, kHnsBase);
      if (video && s.shown.past(time)) {
        av_frame_unref(frame_.get());
        s.pastShown = true;
        continue;
      }
      const ShownSpan* in = time == AV_NOPTS_VALUE ? nullptr : s.shown.at(time);
      if (!in) {
        av_frame_unref(frame_.get());
        continue;
      }
      if (!video) f->best_effort_timestamp += av_rescale_q(in->shift, kHnsBase, s.st->time_base);
      time += in->shift;
      span = in;
    }
    // A picture's own length: its packet's duration, up to its span's end.
    long long length = 0;
    if (video && frame_->pkt_duration > 0) {
      length = av_rescale_q(frame_->pkt_duration, s.st->time_base, kHnsBase);
      if (span && span->to != AV_NOPTS_VALUE)
        length = std::max(0LL, std::min(length, span->to + span->shift - time));
    }
    const int d = video ? s.video.deliver(frame_.get(), time, out)
                        : s.audio.deliver(frame_.get(), s.st->time_base, out);
    out.duration = length;
    av_frame_unref(frame_.get());
    if (d < 0) return false;
    if (d > 0) return true;
  }
}

}  // namespace

std::unique_ptr<MfReader> openFfmpegReader(const QString& path, QString* detail,
                                           std::shared_ptr<const Mp4Index> mp4) {
  ffmpeg::prepare();
  auto reader = std::make_unique<FfmpegReader>();
  if (!reader->open(path, detail, mp4)) return nullptr;
  return reader;
}

}  // namespace ztool
