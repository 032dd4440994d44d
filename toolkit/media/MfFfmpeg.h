#pragma once
// What every part of the FFmpeg reader shares: the 100 ns time unit of the
// reader layer, owners that free FFmpeg's objects, and FFmpeg's error text.
// The names beginning with Mf stand for the reader layer over FFmpeg (named
// after the platform reader it stands in for); only this layer includes
// libav* headers.
//
// Header-only; nothing here keeps state.

#include <QString>

#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

namespace ztool::mfav {

constexpr long long kHns = 10000000;  // 100 ns units per second
constexpr AVRational kHnsBase{1, 10000000};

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
inline QString avText(int code) {
  char buf[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, buf, sizeof buf);
  return QString::fromUtf8(buf);
}

inline bool positive(AVRational r) { return r.num > 0 && r.den > 0; }

}  // namespace ztool::mfav
