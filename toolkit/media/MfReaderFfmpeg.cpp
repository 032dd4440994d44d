// The reader layer over FFmpeg: libavformat demuxes, libavcodec decodes with
// frame and slice threads, libswscale turns pictures into NV12 (or 32-bit RGB
// for RGB-native streams) in one reused buffer, libswresample turns audio
// into interleaved float. Times are the container's own presentation times:
// MP4/MOV edit lists are not applied here (the source applies the audio
// shift of edit lists itself).

#include "toolkit/media/FfmpegRuntime.h"
#include "toolkit/media/MfReader.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cstring>
#include <deque>
#include <limits>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/cpu.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
#include <libavutil/pixdesc.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

namespace ztool {

namespace {

constexpr long long kHns = 10000000;  // 100 ns units per second
constexpr AVRational kHnsBase{1, 10000000};
constexpr size_t kMaxQueuedPackets = 4096;  // per stream, when several streams are selected
constexpr int kMaxDecodeErrors = 1000;      // damaged frames skipped within one read
// Audio rates a stream may declare. A rate far outside what recordings use
// is damage (or a trap): converting 1 Hz to 48 kHz multiplies every block
// 48,000 times, and a resampler for hundreds of MHz takes seconds to set up.
constexpr int kMinAudioRate = 1000;
constexpr int kMaxAudioRate = 768000;
// A decoded audio frame is resampled in pieces of at most this many output
// frames (about 1.4 s at 48 kHz), so one long frame never makes a huge buffer.
constexpr int kMaxAudioPiece = 65536;
// A seek that lands after its target is retried this far before it; the
// margin doubles with every retry, and after this many tries the seek goes
// to the start of the file.
constexpr long long kSeekMarginHns = kHns * 3 / 20;
constexpr int kMaxSeekTries = 24;
constexpr long long kStartLeadHns = 3600 * kHns;
constexpr long long kSameTimeHns = 10;
// While a seek decodes on to its target, pictures that no other picture
// refers to are not decoded at all, up to this long before the target.
constexpr long long kFullDecodeHns = kHns / 2;
// Packets a seek looks through for its first key frame before it decodes.
constexpr int kMaxPeekPackets = 4096;

struct FormatCloser {
  void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};
struct CodecFreer {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameFreer {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketFreer {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct SwsFreer {
  void operator()(SwsContext* s) const { sws_freeContext(s); }
};
struct SwrFreer {
  void operator()(SwrContext* s) const { swr_free(&s); }
};
struct AvFreer {
  void operator()(uint8_t* p) const { av_free(p); }
};

using PacketPtr = std::unique_ptr<AVPacket, PacketFreer>;
using FramePtr = std::unique_ptr<AVFrame, FrameFreer>;

// The one place where FFmpeg's error codes become text.
QString avText(int code) {
  char buf[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, buf, sizeof buf);
  return QString::fromUtf8(buf);
}

// Demuxers that would turn files that are no videos into videos: text
// renderers, single images, raw pipes, and playlists that open other files.
// A demuxer may carry several names ("mov,mp4,m4a,..."): any one refused counts.
bool refusedDemuxer(const char* names) {
  static const char* const kRefused[] = {"tty", "image2", "image2pipe", "lavfi", "concat", "hls"};
  const std::string all(names ? names : "");
  size_t start = 0;
  while (start <= all.size()) {
    const size_t end = std::min(all.find(',', start), all.size());
    const std::string name = all.substr(start, end - start);
    for (const char* r : kRefused)
      if (name == r) return true;
    if (name.size() >= 5 && name.compare(name.size() - 5, 5, "_pipe") == 0) return true;
    start = end + 1;
  }
  return false;
}

struct IoCloser {
  void operator()(AVIOContext* io) const { avio_closep(&io); }
};

// Probes the file's format the way avformat_open_input would, so that a
// refused demuxer is turned away before it reads anything.
int probeFormat(const char* url, const AVInputFormat** out) {
  AVDictionary* raw = nullptr;
  av_dict_set(&raw, "protocol_whitelist", "file", 0);
  AVIOContext* io = nullptr;
  const int r = avio_open2(&io, url, AVIO_FLAG_READ, nullptr, &raw);
  av_dict_free(&raw);
  if (r < 0) return r;
  std::unique_ptr<AVIOContext, IoCloser> guard(io);
  return av_probe_input_buffer2(io, out, url, nullptr, 0, 0);
}

AVPixelFormat withoutJpegRange(AVPixelFormat f, bool* full) {
  *full = true;
  switch (f) {
    case AV_PIX_FMT_YUVJ420P:
      return AV_PIX_FMT_YUV420P;
    case AV_PIX_FMT_YUVJ422P:
      return AV_PIX_FMT_YUV422P;
    case AV_PIX_FMT_YUVJ444P:
      return AV_PIX_FMT_YUV444P;
    case AV_PIX_FMT_YUVJ440P:
      return AV_PIX_FMT_YUV440P;
    case AV_PIX_FMT_YUVJ411P:
      return AV_PIX_FMT_YUV411P;
    default:
      *full = false;
      return f;
  }
}

// Pictures whose samples are RGB (or palette indices into RGB) are delivered
// as 32-bit RGB, so that the toolkit's own converter makes their YUV.
bool rgbNative(int format) {
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(AVPixelFormat(format));
  return d && (d->flags & (AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_BAYER));
}

// 8-bit planar 4:2:0 in either range: what I420 output hands over as it is.
bool planar420(int format) { return format == AV_PIX_FMT_YUV420P || format == AV_PIX_FMT_YUVJ420P; }

bool sameTag(uint32_t tag, const char* code) {
  const uint32_t a = mfFourCC(code[0], code[1], code[2], code[3]);
  const uint32_t b = mfFourCC(code[3], code[2], code[1], code[0]);
  return tag == a || tag == b;
}

// The codec FourCC the platform reader reports for a video stream.
uint32_t videoSubtype(const AVCodecParameters* p) {
  const uint32_t tag = p->codec_tag;
  switch (p->codec_id) {
    case AV_CODEC_ID_H264:
      return mfFourCC('H', '2', '6', '4');
    case AV_CODEC_ID_HEVC:
      return mfFourCC('H', 'E', 'V', 'C');
    case AV_CODEC_ID_VP9:
      return mfFourCC('V', 'P', '9', '0');
    case AV_CODEC_ID_VP8:
      return mfFourCC('V', 'P', '8', '0');
    case AV_CODEC_ID_AV1:
      return mfFourCC('A', 'V', '0', '1');
    case AV_CODEC_ID_MPEG4:
      return mfFourCC('M', 'P', '4', 'V');
    case AV_CODEC_ID_MPEG2VIDEO:
      return mfFourCC('M', 'P', 'G', '2');
    case AV_CODEC_ID_MPEG1VIDEO:
      return mfFourCC('M', 'P', 'G', '1');
    case AV_CODEC_ID_WMV3:
      return mfFourCC('W', 'M', 'V', '3');
    case AV_CODEC_ID_VC1:
      return mfFourCC('W', 'V', 'C', '1');
    case AV_CODEC_ID_MJPEG:
      return mfFourCC('M', 'J', 'P', 'G');
    case AV_CODEC_ID_PRORES:
      for (const char* c : {"apch", "apcs", "ap4h", "ap4x", "apcn", "apco"})
        if (sameTag(tag, c)) return tag;
      return mfFourCC('a', 'p', 'c', 'n');
    case AV_CODEC_ID_CFHD:
      return mfFourCC('C', 'F', 'H', 'D');
    case AV_CODEC_ID_DNXHD:
      if (sameTag(tag, "AVdn") || sameTag(tag, "AVdh")) return tag;
      return mfFourCC('A', 'V', 'd', 'n');
    case AV_CODEC_ID_QTRLE:
      return mfFourCC('r', 'l', 'e', ' ');
    case AV_CODEC_ID_RAWVIDEO:
      switch (p->format) {
        case AV_PIX_FMT_NV12:
          return mfFourCC('N', 'V', '1', '2');
        case AV_PIX_FMT_YUYV422:
          return mfFourCC('Y', 'U', 'Y', '2');
        case AV_PIX_FMT_UYVY422:
          return mfFourCC('U', 'Y', 'V', 'Y');
        case AV_PIX_FMT_YUV420P:
          return mfFourCC('I', '4', '2', '0');
        case AV_PIX_FMT_BGRA:
        case AV_PIX_FMT_BGR0:
          return kMfSubtypeRgb32;
        default:
          break;
      }
      break;
    default:
      break;
  }
  if (tag) return tag;
  // No container tag: the first four letters of FFmpeg's codec name.
  const char* name = avcodec_get_name(p->codec_id);
  char c[4] = {0, 0, 0, 0};
  for (int i = 0; i < 4 && name && name[i]; ++i) c[i] = name[i];
  return mfFourCC(c[0], c[1], c[2], c[3]);
}

// The WAVE format tag the platform reader reports for an audio stream.
uint32_t audioSubtype(const AVCodecParameters* p) {
  switch (p->codec_id) {
    case AV_CODEC_ID_AAC:
    case AV_CODEC_ID_AAC_LATM:
      return 0x1610;
    case AV_CODEC_ID_MP3:
      return 0x55;
    case AV_CODEC_ID_AC3:
      return 0x2000;
    case AV_CODEC_ID_OPUS:
      return 0x704F;
    case AV_CODEC_ID_FLAC:
      return 0xF1AC;
    case AV_CODEC_ID_ALAC:
      return 0x6C61;
    case AV_CODEC_ID_PCM_F16LE:
    case AV_CODEC_ID_PCM_F24LE:
    case AV_CODEC_ID_PCM_F32BE:
    case AV_CODEC_ID_PCM_F32LE:
    case AV_CODEC_ID_PCM_F64BE:
    case AV_CODEC_ID_PCM_F64LE:
      return 3;
    default:
      break;
  }
  const AVCodecTag* const tables[] = {avformat_get_riff_audio_tags(), nullptr};
  const unsigned tag = av_codec_get_tag(tables, p->codec_id);
  if (tag) return tag;
  if (p->codec_id >= AV_CODEC_ID_PCM_S16LE && p->codec_id < AV_CODEC_ID_ADPCM_IMA_QT) return 1;
  return 0;
}

int yuvMatrixOf(AVColorSpace c) {
  switch (c) {
    case AVCOL_SPC_BT709:
      return 1;
    case AVCOL_SPC_BT470BG:
    case AVCOL_SPC_SMPTE170M:
      return 2;
    case AVCOL_SPC_SMPTE240M:
      return 3;
    case AVCOL_SPC_BT2020_NCL:
    case AVCOL_SPC_BT2020_CL:
      return 4;
    default:
      return 0;
  }
}

bool positive(AVRational r) { return r.num > 0 && r.den > 0; }

class FfmpegReader final : public MfReader {
 public:
  bool open(const QString& path, QString* detail);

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
    MfOutput output = MfOutput::NV12;
    bool draining = false;        // the decoder was told that no packets follow
    bool finished = false;        // everything was delivered
    std::deque<PacketPtr> queue;  // demuxed for this stream while another was read
    PacketPtr pending;            // refused by the decoder until a frame is taken out
    // Pictures decoded while seeking, with their times (100 ns), delivered first.
    std::deque<std::pair<FramePtr, long long>> held;
    // Packets before this time (stream time base) skip their picture when no
    // other picture refers to it; AV_NOPTS_VALUE: every picture is decoded.
    long long skipBefore = AV_NOPTS_VALUE;
    // Video output.
    int curWidth = 0;
    int curHeight = 0;
    std::unique_ptr<SwsContext, SwsFreer> sws;
    int swsWidth = 0, swsHeight = 0, swsFormat = AV_PIX_FMT_NONE;
    std::unique_ptr<uint8_t, AvFreer> buffer;    // the one picture buffer, reused
    std::unique_ptr<AVFrame, FrameFreer> shown;  // I420: the decoder's picture handed out last
    long long bufferSize = 0;
    int pitch = 0;
    long long lastTime = AV_NOPTS_VALUE;  // of the last decoded picture, 100 ns
    // Audio output.
    int outRate = 0;
    int outChannels = 0;
    std::unique_ptr<SwrContext, SwrFreer> swr;
    int swrFormat = AV_SAMPLE_FMT_NONE, swrRate = 0;
    AVChannelLayout swrLayout{};
    std::vector<float> pcm;
    long long nextTime = AV_NOPTS_VALUE;  // end of the audio given to the resampler
    bool flushed = false;
    // A decoded frame too long for one piece: the samples from restAt on are
    // still to be resampled; restTime is the frame's start.
    std::unique_ptr<AVFrame, FrameFreer> rest{av_frame_alloc()};
    int restAt = 0;
    long long restTime = 0;

    Stream() = default;
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;
    ~Stream() { av_channel_layout_uninit(&swrLayout); }
  };

  int resolve(uint32_t stream) const;
  bool openDecoder(Stream& s);
  AVPacket* nextPacket(int index);
  void skipOrDecode(Stream& s, const AVPacket* p);
  bool keyFrameUpTo(Stream& s, long long limit);
  int decode(Stream& s, AVFrame* frame);
  bool seekTo(int index, long long ts);
  bool seekVideo(Stream& s, long long time);
  long long videoTime(Stream& s, const AVFrame* f);
  int deliverVideo(Stream& s, long long time, MfSample& out);
  int deliverAudio(Stream& s, MfSample& out);
  // Resamples the next piece of the held long frame (s.rest) into `out`.
  int deliverRest(Stream& s, MfSample& out);
  // Resamples `count` input frames at `in` (one pointer per plane) that start
  // at time `t` (100 ns units) into `out`: 1 output, 0 none yet, -1 failure.
  int resample(Stream& s, const uint8_t* const* in, int count, int inRate, long long t, MfSample& out);
  bool flushAudio(Stream& s, MfSample& out);
  void resetStream(Stream& s);

  std::unique_ptr<AVFormatContext, FormatCloser> fmt_;
  std::vector<std::unique_ptr<Stream>> streams_;
  PacketPtr packet_;
  FramePtr frame_;
  bool demuxEnded_ = false;
};

bool FfmpegReader::open(const QString& path, QString* detail) {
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

  AVDictionary* raw = nullptr;
  av_dict_set(&raw, "protocol_whitelist", "file", 0);
  av_dict_set(&raw, "ignore_editlist", "1", 0);
  AVFormatContext* ctx = nullptr;
  r = avformat_open_input(&ctx, url.constData(), format, &raw);
  av_dict_free(&raw);
  if (r < 0) return refuse(avText(r));
  fmt_.reset(ctx);
  r = avformat_find_stream_info(ctx, nullptr);
  if (r < 0) return refuse(avText(r));

  for (unsigned i = 0; i < ctx->nb_streams; ++i) {
    streams_.push_back(std::make_unique<Stream>());
    streams_.back()->st = ctx->streams[i];
    ctx->streams[i]->discard = AVDISCARD_ALL;
  }
  return true;
}

int FfmpegReader::resolve(uint32_t stream) const {
  if (stream == kMfFirstVideoStream || stream == kMfFirstAudioStream) {
    const AVMediaType want = stream == kMfFirstVideoStream ? AVMEDIA_TYPE_VIDEO : AVMEDIA_TYPE_AUDIO;
    for (size_t i = 0; i < streams_.size(); ++i) {
      const AVStream* st = streams_[i]->st;
      if (st->codecpar->codec_type != want) continue;
      if (st->disposition & AV_DISPOSITION_ATTACHED_PIC) continue;  // cover art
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
    s.st->discard = selected ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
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
  if (p->codec_type == AVMEDIA_TYPE_VIDEO) {
    out.major = MfMajor::Video;
    out.subtype = videoSubtype(p);
    out.width = std::max(0, p->width);
    out.height = std::max(0, p->height);
    AVRational rate = positive(st->avg_frame_rate) ? st->avg_frame_rate : st->r_frame_rate;
    if (positive(rate)) {
      out.fpsNum = rate.num;
      out.fpsDen = rate.den;
    }
    out.yuvMatrix = yuvMatrixOf(p->color_space);
    bool jpeg = false;
    withoutJpegRange(AVPixelFormat(p->format), &jpeg);
    if (jpeg || p->color_range == AVCOL_RANGE_JPEG)
      out.nominalRange = 1;
    else if (p->color_range == AVCOL_RANGE_MPEG)
      out.nominalRange = 2;
    out.frames = std::max<int64_t>(0, st->nb_frames);
  } else if (p->codec_type == AVMEDIA_TYPE_AUDIO) {
    out.major = MfMajor::Audio;
    out.subtype = audioSubtype(p);
    out.sampleRate = std::max(0, p->sample_rate);
    out.channels = std::max(0, p->ch_layout.nb_channels);
  }
  return MfStatus::Ok;
}

bool FfmpegReader::openDecoder(Stream& s) {
  if (s.codec) return true;
  const AVCodecParameters* p = s.st->codecpar;
  const AVCodec* decoder = avcodec_find_decoder(p->codec_id);
  if (!decoder) return false;
  std::unique_ptr<AVCodecContext, CodecFreer> ctx(avcodec_alloc_context3(decoder));
  if (!ctx) return false;
  int r = avcodec_parameters_to_context(ctx.get(), p);
  if (r < 0) return false;
  ctx->pkt_timebase = s.st->time_base;
  if (p->codec_type == AVMEDIA_TYPE_VIDEO) {
    // One frame thread per core (FFmpeg's automatic count adds one more),
    // and at most four for pictures above 1920 x 1080: every frame thread
    // holds a picture of its own (12 MB at 3840 x 2160), while in a
    // conversion the far slower encoder sets the pace.
    const int cores = std::max(1, av_cpu_count());
    const bool large = int64_t(p->width) * int64_t(p->height) > 1920 * 1080;
    ctx->thread_count = large ? std::min(cores, 4) : cores;
    ctx->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
  }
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
    s.output = format;
    s.sws.reset();
    if (s.curWidth <= 0 || s.curHeight <= 0) {
      s.curWidth = s.codec->width > 0 ? s.codec->width : p->width;
      s.curHeight = s.codec->height > 0 ? s.codec->height : p->height;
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
    s.output = format;
    s.outRate = outRate;
    s.outChannels = outChannels;
    s.swr.reset();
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
    out.width = s.curWidth;
    out.height = s.curHeight;
  } else {
    out.sampleRate = s.outRate;
    out.channels = s.outChannels;
  }
  return true;
}

bool FfmpegReader::duration(long long& out) {
  if (fmt_->duration != AV_NOPTS_VALUE && fmt_->duration > 0) {
    out = av_rescale(fmt_->duration, kHns, AV_TIME_BASE);
    return true;
  }
  long long best = 0;
  for (const auto& s : streams_)
    if (s->st->duration != AV_NOPTS_VALUE && s->st->duration > 0)
      best = std::max<long long>(best, av_rescale_q(s->st->duration, s->st->time_base, kHnsBase));
  if (best <= 0) return false;
  out = best;
  return true;
}

void FfmpegReader::resetStream(Stream& s) {
  if (s.codec) avcodec_flush_buffers(s.codec.get());
  s.queue.clear();
  s.pending.reset();
  s.held.clear();
  s.skipBefore = AV_NOPTS_VALUE;
  s.draining = false;
  s.finished = false;
  s.lastTime = AV_NOPTS_VALUE;
  s.swr.reset();  // drops audio of the old position
  if (s.rest) av_frame_unref(s.rest.get());
  s.nextTime = AV_NOPTS_VALUE;
  s.flushed = false;
}

// The key frame at or before `ts` (in the time base of stream `index`, or in
// AV_TIME_BASE without a stream); before the first one, the nearest.
bool FfmpegReader::seekTo(int index, long long ts) {
  int r = avformat_seek_file(fmt_.get(), index, std::numeric_limits<int64_t>::min(), ts, ts, 0);
  if (r < 0)
    r = avformat_seek_file(fmt_.get(), index, std::numeric_limits<int64_t>::min(), ts,
                           std::numeric_limits<int64_t>::max(), 0);
  if (r < 0) return false;
  demuxEnded_ = false;
  for (auto& s : streams_) resetStream(*s);
  return true;
}

// Seeks a video stream so that its first picture is the last one at or
// before `time` (100 ns), or the file's first picture when none is. Indexes
// of decoding times (MP4, MOV, AVI) put a key frame whose picture comes later
// than the target at or before it, and containers searched by time (MPEG-TS,
// MPEG-PS) land inside a group of pictures, so that decoding resumes at the
// next key frame: such a landing is retried further back, down to the start.
// On the way to the target, pictures are decoded but not converted, and those
// that nothing refers to are skipped until shortly before it.
bool FfmpegReader::seekVideo(Stream& s, long long time) {
  const AVRational tb = s.st->time_base;
  auto toStream = [&](long long hns) { return av_rescale_q(hns, kHnsBase, tb); };
  long long start = s.st->start_time != AV_NOPTS_VALUE ? av_rescale_q(s.st->start_time, tb, kHnsBase)
                    : fmt_->start_time != AV_NOPTS_VALUE
                        ? av_rescale_q(fmt_->start_time, AV_TIME_BASE_Q, kHnsBase)
                        : 0;
  // Seeks aim between the start and the end, so that retries for a time far
  // behind the end do not start out in empty space.
  long long aim = std::max(time, start);
  long long length = 0;
  if (duration(length) && aim - start > length) aim = start + length;
  // Times are rounded on their way here (to the container's clock, then to
  // 100 ns): a picture within half a tick after the target counts as at it.
  const long long limit = time + kSameTimeHns + av_rescale_q(1, tb, kHnsBase) / 2;

  FramePtr first(av_frame_alloc());
  FramePtr next(av_frame_alloc());
  if (!first || !next) return false;
  long long firstTime = 0;
  long long margin = 0;
  for (int attempt = 0;; ++attempt) {
    // The start is sought well before the first time stamp: containers
    // searched by time would land inside the first group of pictures, and
    // indexed ones go to their first key frame.
    const bool atStart = attempt == kMaxSeekTries || aim - start <= margin;
    if (!seekTo(s.st->index, toStream(atStart ? start - kStartLeadHns : aim - margin))) return false;
    const int r = atStart || keyFrameUpTo(s, toStream(limit)) ? decode(s, first.get()) : 0;
    if (r > 0) {
      firstTime = videoTime(s, first.get());
      if (atStart || firstTime <= limit) break;
    } else if (atStart) {
      return true;  // nothing decodable from the start: the reads tell
    }
    margin = margin == 0 ? kSeekMarginHns : margin * 2;
  }
  // On to the last picture at or before the target.
  s.skipBefore = toStream(time - kFullDecodeHns);
  while (firstTime <= limit && decode(s, next.get()) > 0) {
    const long long nextTime = videoTime(s, next.get());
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
  if (index < 0) return seekTo(-1, av_rescale_q(time, kHnsBase, AV_TIME_BASE_Q));
  Stream& s = *streams_[size_t(index)];
  if (s.st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && s.codec) return seekVideo(s, time);
  return seekTo(index, av_rescale_q(time, kHnsBase, s.st->time_base));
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
      // The end of the file, or damage that stops the demuxer: what was read counts.
      demuxEnded_ = true;
      break;
    }
    if (packet_->stream_index == index) return packet_.get();
    if (packet_->stream_index < 0 || size_t(packet_->stream_index) >= streams_.size()) continue;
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

// The time of a decoded picture in 100 ns; called once per picture, in
// decoding order. A picture without a time stamp comes one frame after the
// last one.
long long FfmpegReader::videoTime(Stream& s, const AVFrame* f) {
  long long t = f->best_effort_timestamp;
  if (t != AV_NOPTS_VALUE) {
    t = av_rescale_q(t, s.st->time_base, kHnsBase);
  } else {
    AVRational rate = positive(s.st->avg_frame_rate) ? s.st->avg_frame_rate : AVRational{25, 1};
    t = s.lastTime == AV_NOPTS_VALUE ? 0 : s.lastTime + av_rescale(kHns, rate.den, rate.num);
  }
  s.lastTime = t;
  return t;
}

int FfmpegReader::deliverVideo(Stream& s, long long time, MfSample& out) {
  const AVFrame* f = frame_.get();
  const int w = f->width, h = f->height;
  if (w <= 0 || h <= 0 || f->format < 0) return 0;
  if (w != s.curWidth || h != s.curHeight) {
    s.curWidth = w;
    s.curHeight = h;
    out.typeChanged = true;
  }
  const long long chromaRows = (h + 1) / 2;
  if (s.output == MfOutput::I420 && planar420(f->format) && f->linesize[0] > 0 && f->linesize[1] > 0 &&
      f->linesize[2] > 0) {
    // The decoder's own planes, kept referenced until the next read.
    if (!s.shown) s.shown.reset(av_frame_alloc());
    if (!s.shown) return -1;
    av_frame_unref(s.shown.get());
    av_frame_move_ref(s.shown.get(), frame_.get());
    const AVFrame* pic = s.shown.get();
    for (int i = 0; i < 3; ++i) {
      out.buffer.planes[i] = pic->data[i];
      out.buffer.planePitches[i] = pic->linesize[i];
      out.buffer.planeBytes[i] = static_cast<long long>(pic->linesize[i]) * (i == 0 ? h : chromaRows);
    }
    out.present = true;
    out.time = time;
    return 1;
  }
  // Other pictures are converted: NV12 and I420 (another format within the
  // stream) into the one buffer, RGB32 too.
  const bool i420 = s.output == MfOutput::I420;
  const bool nv12 = s.output != MfOutput::RGB32;
  if (!s.sws || s.swsWidth != w || s.swsHeight != h || s.swsFormat != f->format) {
    bool jpeg = false;
    const AVPixelFormat src = withoutJpegRange(AVPixelFormat(f->format), &jpeg);
    const AVPixelFormat dst = i420 ? AV_PIX_FMT_YUV420P : nv12 ? AV_PIX_FMT_NV12 : AV_PIX_FMT_BGRA;
    s.sws.reset(sws_getContext(w, h, src, w, h, dst, SWS_BILINEAR, nullptr, nullptr, nullptr));
    if (!s.sws) {
      return -1;
    }
    if (jpeg && nv12) {
      // Keep the full range: the picture's range travels with the type, not in the samples.
      const int* coeffs = sws_getCoefficients(SWS_CS_DEFAULT);
      sws_setColorspaceDetails(s.sws.get(), coeffs, 1, coeffs, 1, 0, 1 << 16, 1 << 16);
    }
    s.swsWidth = w;
    s.swsHeight = h;
    s.swsFormat = f->format;
    const long long rowBytes = nv12 ? w : 4LL * w;
    const long long pitch = (rowBytes + 63) / 64 * 64;
    // The chroma rows follow the luma: NV12 at the full pitch, I420 Cb then Cr at half of it.
    const long long rows = nv12 ? h + chromaRows : h;
    if (pitch > std::numeric_limits<int>::max()) {
      return -1;
    }
    s.buffer.reset(static_cast<uint8_t*>(av_malloc(size_t(pitch * rows + 64))));
    if (!s.buffer) {
      return -1;
    }
    s.pitch = int(pitch);
    s.bufferSize = pitch * rows;
  }
  uint8_t* dst[4] = {s.buffer.get(), nullptr, nullptr, nullptr};
  int dstStride[4] = {s.pitch, 0, 0, 0};
  if (i420) {
    dst[1] = s.buffer.get() + static_cast<ptrdiff_t>(s.pitch) * h;
    dst[2] = dst[1] + static_cast<ptrdiff_t>(s.pitch / 2) * chromaRows;
    dstStride[1] = dstStride[2] = s.pitch / 2;
  } else if (nv12) {
    dst[1] = s.buffer.get() + static_cast<ptrdiff_t>(s.pitch) * h;
    dstStride[1] = s.pitch;
  }
  const int r = sws_scale(s.sws.get(), f->data, f->linesize, 0, h, dst, dstStride);
  if (r <= 0) {
    return -1;
  }
  out.present = true;
  out.time = time;
  if (i420) {
    for (int i = 0; i < 3; ++i) {
      out.buffer.planes[i] = dst[i];
      out.buffer.planePitches[i] = dstStride[i];
      out.buffer.planeBytes[i] = s.bufferSize - (dst[i] - s.buffer.get());
    }
    return 1;
  }
  out.buffer.data = s.buffer.get();
  out.buffer.length = s.bufferSize;
  out.buffer.pitch = s.pitch;
  out.buffer.firstRow = 0;
  return 1;
}

int FfmpegReader::deliverAudio(Stream& s, MfSample& out) {
  AVFrame* f = frame_.get();
  if (f->nb_samples <= 0 || f->sample_rate <= 0 || f->ch_layout.nb_channels <= 0) return 0;
  if (f->sample_rate < kMinAudioRate || f->sample_rate > kMaxAudioRate) return -1;
  AVChannelLayout in{};
  if (f->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
    av_channel_layout_default(&in, f->ch_layout.nb_channels);
  else if (av_channel_layout_copy(&in, &f->ch_layout) < 0) {
    return -1;
  }
  if (!s.swr || s.swrFormat != f->format || s.swrRate != f->sample_rate ||
      av_channel_layout_compare(&s.swrLayout, &in) != 0) {
    AVChannelLayout outLayout{};
    av_channel_layout_default(&outLayout, s.outChannels);
    SwrContext* raw = nullptr;
    int r = swr_alloc_set_opts2(&raw, &outLayout, AV_SAMPLE_FMT_FLT, s.outRate, &in,
                                AVSampleFormat(f->format), f->sample_rate, 0, nullptr);
    av_channel_layout_uninit(&outLayout);
    std::unique_ptr<SwrContext, SwrFreer> swr(raw);
    if (r >= 0) r = swr_init(swr.get());
    if (r < 0) {
      av_channel_layout_uninit(&in);
      return -1;
    }
    s.swr = std::move(swr);
    s.swrFormat = f->format;
    s.swrRate = f->sample_rate;
    av_channel_layout_uninit(&s.swrLayout);
    s.swrLayout = in;  // takes over the copy
    in = AVChannelLayout{};
  }
  av_channel_layout_uninit(&in);

  long long t = f->best_effort_timestamp;
  if (t != AV_NOPTS_VALUE)
    t = av_rescale_q(t, s.st->time_base, kHnsBase);
  else
    t = s.nextTime == AV_NOPTS_VALUE ? 0 : s.nextTime;
  if (int64_t(f->nb_samples) * s.outRate > int64_t(kMaxAudioPiece) * f->sample_rate && s.rest) {
    // Too long for one piece: keep the frame and hand it out piece by piece.
    av_frame_unref(s.rest.get());
    av_frame_move_ref(s.rest.get(), f);
    s.restAt = 0;
    s.restTime = t;
    return deliverRest(s, out);
  }
  return resample(s, f->extended_data, f->nb_samples, f->sample_rate, t, out);
}

int FfmpegReader::deliverRest(Stream& s, MfSample& out) {
  AVFrame* f = s.rest.get();
  const int perPiece = int(std::max<int64_t>(1, int64_t(kMaxAudioPiece) * f->sample_rate / s.outRate));
  const int count = std::min(perPiece, f->nb_samples - s.restAt);
  const auto format = AVSampleFormat(f->format);
  const bool planar = av_sample_fmt_is_planar(format) != 0;
  const int channels = f->ch_layout.nb_channels;
  const size_t skip =
      size_t(s.restAt) * size_t(av_get_bytes_per_sample(format)) * size_t(planar ? 1 : channels);
  std::vector<const uint8_t*> in(size_t(planar ? channels : 1));
  for (size_t i = 0; i < in.size(); ++i) in[i] = f->extended_data[i] + skip;
  const long long t = s.restTime + av_rescale(s.restAt, kHns, f->sample_rate);
  const int r = resample(s, in.data(), count, f->sample_rate, t, out);
  s.restAt += count;
  if (r < 0 || s.restAt >= f->nb_samples) av_frame_unref(f);
  return r;
}

int FfmpegReader::resample(Stream& s, const uint8_t* const* in, int count, int inRate, long long t,
                           MfSample& out) {
  // The resampler still holds audio from before this frame: the output starts that much earlier.
  const long long delay = swr_get_delay(s.swr.get(), kHns);
  const int room = swr_get_out_samples(s.swr.get(), count);
  if (room < 0) return -1;
  s.pcm.resize(size_t(room) * size_t(s.outChannels));
  uint8_t* dst = reinterpret_cast<uint8_t*>(s.pcm.data());
  const int n = swr_convert(s.swr.get(), &dst, room, const_cast<const uint8_t**>(in), count);
  if (n < 0) return -1;
  s.nextTime = t + av_rescale(count, kHns, inRate);
  if (n == 0) return 0;
  out.present = true;
  out.time = t - delay;
  out.buffer.data = reinterpret_cast<const uint8_t*>(s.pcm.data());
  out.buffer.length = static_cast<long long>(n) * s.outChannels * static_cast<long long>(sizeof(float));
  return 1;
}

// The resampler's tail after the decoder's last frame.
bool FfmpegReader::flushAudio(Stream& s, MfSample& out) {
  if (!s.swr || s.flushed) return false;
  s.flushed = true;
  const long long delay = swr_get_delay(s.swr.get(), kHns);
  const int room = swr_get_out_samples(s.swr.get(), 0);
  if (room <= 0) return false;
  s.pcm.resize(size_t(room) * size_t(s.outChannels));
  uint8_t* dst = reinterpret_cast<uint8_t*>(s.pcm.data());
  const int n = swr_convert(s.swr.get(), &dst, room, nullptr, 0);
  if (n <= 0) return false;
  out.present = true;
  out.time = (s.nextTime == AV_NOPTS_VALUE ? 0 : s.nextTime) - delay;
  out.buffer.data = reinterpret_cast<const uint8_t*>(s.pcm.data());
  out.buffer.length = static_cast<long long>(n) * s.outChannels * static_cast<long long>(sizeof(float));
  return true;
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

// Decodes the next frame of a stream: 1 a frame, 0 the end, -1 failure.
int FfmpegReader::decode(Stream& s, AVFrame* frame) {
  if (s.finished) return 0;
  AVCodecContext* codec = s.codec.get();
  int errors = 0;
  for (;;) {
    int r = avcodec_receive_frame(codec, frame);
    if (r == 0) return 1;
    if (r == AVERROR_EOF || (r == AVERROR(EAGAIN) && s.draining)) {
      s.finished = true;
      return 0;
    }
    if (r != AVERROR(EAGAIN)) {
      // A damaged frame is skipped, as players do.
      if (r == AVERROR(ENOMEM) || ++errors > kMaxDecodeErrors) return -1;
      continue;
    }
    if (s.pending) {
      skipOrDecode(s, s.pending.get());
      r = avcodec_send_packet(codec, s.pending.get());
      if (r != AVERROR(EAGAIN)) s.pending.reset();
    } else if (AVPacket* p = nextPacket(s.st->index)) {
      skipOrDecode(s, p);
      r = avcodec_send_packet(codec, p);
      if (r == AVERROR(EAGAIN)) {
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
  if (s.shown) av_frame_unref(s.shown.get());
  const bool video = s.st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO;
  for (;;) {
    if (!video && s.rest && s.rest->nb_samples > 0) {
      const int d = deliverRest(s, out);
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
        if (!video && flushAudio(s, out)) return true;
        out.endOfStream = true;
        return true;
      }
      if (video) time = videoTime(s, frame_.get());
    }
    const int d = video ? deliverVideo(s, time, out) : deliverAudio(s, out);
    av_frame_unref(frame_.get());
    if (d < 0) return false;
    if (d > 0) return true;
  }
}

}  // namespace

std::unique_ptr<MfReader> openFfmpegReader(const QString& path, QString* detail) {
  ffmpeg::prepare();
  auto reader = std::make_unique<FfmpegReader>();
  if (!reader->open(path, detail)) return nullptr;
  return reader;
}

}  // namespace ztool
