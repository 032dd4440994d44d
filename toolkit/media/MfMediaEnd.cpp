// Where the pictures and sound of a file end; see MfMediaEnd.h.

#include "toolkit/media/MfMediaEnd.h"

#include "toolkit/media/MfOpen.h"

#include <algorithm>
#include <memory>

namespace ztool::mfav {

namespace {

// Whether stream `st` holds pictures or sound of the source (cover art is
// neither).
bool pictureOrSound(const AVStream* st) {
  const AVMediaType type = st->codecpar->codec_type;
  return (type == AVMEDIA_TYPE_VIDEO || type == AVMEDIA_TYPE_AUDIO) &&
         !(st->disposition & AV_DISPOSITION_ATTACHED_PIC);
}

using FormatPtr = std::unique_ptr<AVFormatContext, FormatCloser>;

}  // namespace

// Each early return leaves the end at kNoTime, so any failure here falls back to the stated
// length. Packets are read from a demuxer of their own, which leaves the read position of `ctx`
// alone.
PictureSoundEnd pictureSoundEnd(const QString& path, const QByteArray& url, const AVInputFormat* format,
                                long long mediaEnd, const AVFormatContext* ctx, long long statedHns,
                                int video, AVRational rate) {
  PictureSoundEnd out;
  if (statedHns <= 0) return out;
  // Attachments carry no packets; any other track may outlast the pictures.
  bool others = false;
  // The first video stream is preferred for seeking; without one, the first stream of pictures or
  // sound serves.
  int seekStream = video;
  for (unsigned i = 0; i < ctx->nb_streams; ++i) {
    const AVStream* st = ctx->streams[i];
    if (pictureOrSound(st))
      seekStream = seekStream < 0 ? int(i) : seekStream;
    else
      others = others || st->codecpar->codec_type != AVMEDIA_TYPE_ATTACHMENT;
  }
  if (!others || seekStream < 0) return out;

  // Declared before `second`, which is handed the bare pointer, so that the view is destroyed
  // after the demuxer using it.
  const std::unique_ptr<FileView> view = mediaEnd >= 0 ? FileView::open(path, mediaEnd) : nullptr;
  if (mediaEnd >= 0 && !view) return out;
  auto openSecond = [&] {
    AVFormatContext* raw = nullptr;
    FormatPtr second(openFormat(url, format, view.get(), &raw) < 0 ? nullptr : raw);
    // Streams of the two demuxers are matched by index alone below, so their counts have to agree.
    if (!second || second->nb_streams != ctx->nb_streams) return FormatPtr();
    for (unsigned i = 0; i < ctx->nb_streams; ++i)
      second->streams[i]->discard = pictureOrSound(ctx->streams[i]) ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
    return second;
  };
  FormatPtr second = openSecond();
  if (!second) return out;
  // From the last key frame before the stated end; where the demuxer cannot
  // seek, from the start.
  const AVRational seekBase = second->streams[seekStream]->time_base;
  if (av_seek_frame(second.get(), seekStream, av_rescale_q(statedHns, kHnsBase, seekBase),
                    AVSEEK_FLAG_BACKWARD) < 0) {
    // A failed seek may leave the demuxer at an unknown position; a fresh one is sure to begin
    // with the first packet.
    second = openSecond();
    if (!second) return out;
  }

  PacketPtr packet(av_packet_alloc());
  if (!packet) return out;
  long long end = kNoTime;
  long long videoEnd = kNoTime;
  for (;;) {
    const int r = av_read_frame(second.get(), packet.get());
    if (r == AVERROR(EAGAIN)) continue;
    // The end of the file and a read error both stop the loop, and the ends found up to then still
    // count.
    if (r < 0) break;
    const int i = packet->stream_index;
    const long long t = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
    if (i >= 0 && unsigned(i) < ctx->nb_streams && pictureOrSound(ctx->streams[i]) && t != AV_NOPTS_VALUE) {
      const AVRational base = second->streams[i]->time_base;
      long long length = packet->duration > 0 ? av_rescale_q(packet->duration, base, kHnsBase) : 0;
      // A video packet without a duration lasts one picture period, 400000 units at 25 pictures a
      // second. A sound packet without one counts only up to its start.
      if (i == video && length <= 0 && positive(rate)) length = av_rescale(kHns, rate.den, rate.num);
      const long long e = addTimes(av_rescale_q(t, base, kHnsBase), std::max(0LL, length));
      // Packets come in decoding order, so the last one read need not be the one that ends last.
      end = std::max(end, e);
      if (i == video) videoEnd = std::max(videoEnd, e);
    }
    av_packet_unref(packet.get());
  }
  // kNoTime marks that no timed packet was found and is tested before it could enter the
  // subtraction.
  if (end == kNoTime || addTimes(statedHns, -end) <= kStaleHeader) return out;
  out.end = end;
  if (video >= 0 && videoEnd != kNoTime && positive(rate)) {
    const AVStream* st = ctx->streams[video];
    const long long start =
        st->start_time != AV_NOPTS_VALUE ? av_rescale_q(st->start_time, st->time_base, kHnsBase) : 0;
    // The end counts from the time line's zero, so the first picture's time is taken off: from
    // 0.08 s to 10.08 s at 25 pictures a second makes 250. When no video packet was read, the
    // count stays 0 though the end is set.
    out.pictures = av_rescale(std::max(0LL, addTimes(videoEnd, -start)), rate.num, kHns * rate.den);
  }
  return out;
}

}  // namespace ztool::mfav
