// The reference for the program's jumps: FFmpeg's own seek, in process.
// Opens the file once with libavformat and libavcodec (FFmpeg's automatic
// thread count, as the ffmpeg command uses; libavcodec alone would decode on
// one thread), then for each given time seeks backwards to the key frame at or
// before it (av_seek_frame with AVSEEK_FLAG_BACKWARD), flushes the decoder
// and decodes on to the last picture at or before the time. Containers
// searched by time (MPEG-TS) may land inside a group of pictures: packets
// before the first key frame are passed over, and when that key frame lies
// after the time, the seek is made again half a second earlier, twice as far
// back on each further try, and at last from the file's first byte, as a
// player must to show the right picture. Prints the milliseconds of each
// jump (seeks and decoding, nothing of the opening) and the picture's time.
//
// usage: ffmpeg_seek_bench [--threads N] FILE SECONDS...
//   Times count from the video stream's first time stamp, as the program's do.
//   N: decoder threads (default 0, FFmpeg's automatic count).

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Decodes from the current position to the last picture at or before `target`
// (stream time base) into `shown`; false when no picture came, or (with
// `exact`) when the first picture came after the target.
bool decodeTo(AVFormatContext* fmt, AVCodecContext* dec, int index, long long target, AVPacket* pkt,
              AVFrame* frame, AVFrame* shown, bool exact) {
  bool have = false;
  bool draining = false;
  bool keySeen = false;
  for (;;) {
    int r = avcodec_receive_frame(dec, frame);
    if (r == 0) {
      const long long pts = frame->best_effort_timestamp;
      if (pts != AV_NOPTS_VALUE && pts > target && (have || exact)) {
        av_frame_unref(frame);
        return have;
      }
      av_frame_unref(shown);
      av_frame_move_ref(shown, frame);
      have = true;
      if (pts != AV_NOPTS_VALUE && pts == target) return true;
      continue;
    }
    if (r == AVERROR_EOF) return have;
    if (r != AVERROR(EAGAIN)) continue;
    if (draining) return have;
    r = av_read_frame(fmt, pkt);
    if (r < 0) {
      avcodec_send_packet(dec, nullptr);
      draining = true;
      continue;
    }
    if (pkt->stream_index == index && !keySeen && (pkt->flags & AV_PKT_FLAG_KEY)) {
      keySeen = true;
      const long long pts = pkt->pts != AV_NOPTS_VALUE ? pkt->pts : pkt->dts;
      if (exact && pts != AV_NOPTS_VALUE && pts > target) {
        av_packet_unref(pkt);
        return false;
      }
    }
    if (pkt->stream_index == index && keySeen) avcodec_send_packet(dec, pkt);
    av_packet_unref(pkt);
  }
}

}  // namespace

int main(int argc, char** argv) {
  int threads = 0;
  if (argc >= 3 && std::strcmp(argv[1], "--threads") == 0) {
    threads = std::atoi(argv[2]);
    argc -= 2;
    argv += 2;
  }
  if (argc < 3) {
    std::fprintf(stderr, "usage: ffmpeg_seek_bench [--threads N] FILE SECONDS...\n");
    return 2;
  }
  av_log_set_level(AV_LOG_ERROR);
  AVFormatContext* fmt = nullptr;
  if (avformat_open_input(&fmt, argv[1], nullptr, nullptr) < 0 ||
      avformat_find_stream_info(fmt, nullptr) < 0) {
    std::fprintf(stderr, "ERROR cannot open %s\n", argv[1]);
    return 1;
  }
  const AVCodec* codec = nullptr;
  const int index = av_find_best_stream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
  if (index < 0 || !codec) {
    std::fprintf(stderr, "ERROR no video\n");
    return 1;
  }
  AVStream* st = fmt->streams[index];
  for (unsigned i = 0; i < fmt->nb_streams; ++i)
    fmt->streams[i]->discard = int(i) == index ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
  AVCodecContext* dec = avcodec_alloc_context3(codec);
  avcodec_parameters_to_context(dec, st->codecpar);
  dec->pkt_timebase = st->time_base;
  dec->thread_count = threads;
  if (avcodec_open2(dec, codec, nullptr) < 0) {
    std::fprintf(stderr, "ERROR no decoder\n");
    return 1;
  }
  AVPacket* pkt = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  AVFrame* shown = av_frame_alloc();
  // The first picture, as the program shows it on opening.
  decodeTo(fmt, dec, index, 0, pkt, frame, shown, false);
  const long long start = st->start_time != AV_NOPTS_VALUE ? st->start_time : shown->best_effort_timestamp;

  double total = 0;
  for (int i = 2; i < argc; ++i) {
    const double t = std::atof(argv[i]);
    const long long target =
        start + av_rescale_q(std::llround(t * 1e6), AVRational{1, 1000000}, st->time_base);
    const auto t0 = std::chrono::steady_clock::now();
    bool ok = false;
    for (double back = 0; !ok; back = back == 0 ? 0.5 : back * 2) {
      const long long to =
          target - av_rescale_q(std::llround(back * 1e6), AVRational{1, 1000000}, st->time_base);
      const bool first = to <= start;
      const int r = first ? av_seek_frame(fmt, -1, 0, AVSEEK_FLAG_BYTE)
                          : av_seek_frame(fmt, index, to, AVSEEK_FLAG_BACKWARD);
      if (r < 0) break;
      avcodec_flush_buffers(dec);
      ok = decodeTo(fmt, dec, index, target, pkt, frame, shown, !first);
      if (first) break;
    }
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    if (!ok) {
      std::fprintf(stderr, "ERROR no picture for %.3f s\n", t);
      return 1;
    }
    total += ms;
    const double at = double(shown->best_effort_timestamp - start) * av_q2d(st->time_base);
    std::printf("jump %s s  %.1f ms  picture %.3f s\n", argv[i], ms, at);
  }
  std::printf("total %.1f ms\n", total);
  av_frame_free(&shown);
  av_frame_free(&frame);
  av_packet_free(&pkt);
  avcodec_free_context(&dec);
  avformat_close_input(&fmt);
  return 0;
}
