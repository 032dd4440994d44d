#include "toolkit/media/MfAudioFfmpeg.h"

#include "toolkit/media/Media.h"

#include <algorithm>

extern "C" {
#include <libavutil/channel_layout.h>
}

namespace ztool::mfav {

namespace {

// A decoded audio frame is resampled in pieces of at most this many output
// frames (about 1.4 s at 48 kHz), so one long frame never makes a huge buffer.
constexpr int kMaxAudioPiece = 65536;

}  // namespace

AVCodecID audioDecoderId(const AVCodecParameters* p) {
  // FFmpeg takes a PCM format with fewer valid bits than its words (24 in
  // 32, as recorders keep 24-bit audio) for a float codec; the format tag
  // (WAVE_FORMAT_PCM, or the extensible format's PCM sub-format) says
  // integer samples, whole words, the valid bits left-justified.
  const bool floatCodec = p->codec_id == AV_CODEC_ID_PCM_F16LE || p->codec_id == AV_CODEC_ID_PCM_F24LE ||
                          p->codec_id == AV_CODEC_ID_PCM_F32LE || p->codec_id == AV_CODEC_ID_PCM_F64LE;
  if (!floatCodec || p->codec_tag != 1) return p->codec_id;
  const int channels = p->ch_layout.nb_channels;
  const int word = channels > 0 && p->block_align > 0 && p->block_align % channels == 0
                       ? p->block_align / channels
                       : (p->bits_per_coded_sample + 7) / 8;
  switch (word) {
    case 1:
      return AV_CODEC_ID_PCM_U8;
    case 2:
      return AV_CODEC_ID_PCM_S16LE;
    case 3:
      return AV_CODEC_ID_PCM_S24LE;
    case 4:
      return AV_CODEC_ID_PCM_S32LE;
    case 8:
      return AV_CODEC_ID_PCM_S64LE;
    default:
      return p->codec_id;
  }
}

// The WAVE format tag the platform reader reports for an audio stream.
uint32_t audioSubtype(const AVCodecParameters* p) {
  const AVCodecID id = audioDecoderId(p);
  switch (id) {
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
  const unsigned tag = av_codec_get_tag(tables, id);
  if (tag) return tag;
  if (id >= AV_CODEC_ID_PCM_S16LE && id < AV_CODEC_ID_ADPCM_IMA_QT) return 1;
  return 0;
}

int MfAudioOut::deliver(AVFrame* f, AVRational tb, MfSample& out) {
  if (f->nb_samples <= 0 || f->sample_rate <= 0 || f->ch_layout.nb_channels <= 0) return 0;
  if (f->sample_rate < kMinAudioRate || f->sample_rate > kMaxAudioRate) return -1;
  AVChannelLayout in{};
  if (f->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
    av_channel_layout_default(&in, f->ch_layout.nb_channels);
  else if (av_channel_layout_copy(&in, &f->ch_layout) < 0) {
    return -1;
  }
  if (!swr || swrFormat != f->format || swrRate != f->sample_rate ||
      av_channel_layout_compare(&swrLayout, &in) != 0) {
    // Surround asked for as stereo is resampled in its own channels and then
    // folded by the program's one fold, never by the resampler's own matrix
    // (which lifts a mix over full scale).
    const bool fold = outChannels == 2 && in.nb_channels >= 3;
    AVChannelLayout outLayout{};
    if (fold) {
      if (av_channel_layout_copy(&outLayout, &in) < 0) {
        av_channel_layout_uninit(&in);
        return -1;
      }
    } else {
      av_channel_layout_default(&outLayout, outChannels);
    }
    const int channels = outLayout.nb_channels;
    SwrContext* raw = nullptr;
    int r = swr_alloc_set_opts2(&raw, &outLayout, AV_SAMPLE_FMT_FLT, outRate, &in, AVSampleFormat(f->format),
                                f->sample_rate, 0, nullptr);
    av_channel_layout_uninit(&outLayout);
    std::unique_ptr<SwrContext, SwrFreer> fresh(raw);
    if (r >= 0) r = swr_init(fresh.get());
    if (r < 0) {
      av_channel_layout_uninit(&in);
      return -1;
    }
    swr = std::move(fresh);
    swrChannels = channels;
    swrFormat = f->format;
    swrRate = f->sample_rate;
    av_channel_layout_uninit(&swrLayout);
    swrLayout = in;  // takes over the copy
    in = AVChannelLayout{};
  }
  av_channel_layout_uninit(&in);

  long long t = f->best_effort_timestamp;
  if (t != AV_NOPTS_VALUE)
    t = av_rescale_q(t, tb, kHnsBase);
  else
    t = nextTime == AV_NOPTS_VALUE ? 0 : nextTime;
  if (int64_t(f->nb_samples) * outRate > int64_t(kMaxAudioPiece) * f->sample_rate && rest) {
    // Too long for one piece: keep the frame and hand it out piece by piece.
    av_frame_unref(rest.get());
    av_frame_move_ref(rest.get(), f);
    restAt = 0;
    restTime = t;
    return deliverRest(out);
  }
  return resample(f->extended_data, f->nb_samples, f->sample_rate, t, out);
}

int MfAudioOut::deliverRest(MfSample& out) {
  AVFrame* f = rest.get();
  const int perPiece = int(std::max<int64_t>(1, int64_t(kMaxAudioPiece) * f->sample_rate / outRate));
  const int count = std::min(perPiece, f->nb_samples - restAt);
  const auto format = AVSampleFormat(f->format);
  const bool planar = av_sample_fmt_is_planar(format) != 0;
  const int channels = f->ch_layout.nb_channels;
  const size_t skip =
      size_t(restAt) * size_t(av_get_bytes_per_sample(format)) * size_t(planar ? 1 : channels);
  std::vector<const uint8_t*> in(size_t(planar ? channels : 1));
  for (size_t i = 0; i < in.size(); ++i) in[i] = f->extended_data[i] + skip;
  const long long t = restTime + av_rescale(restAt, kHns, f->sample_rate);
  const int r = resample(in.data(), count, f->sample_rate, t, out);
  restAt += count;
  if (r < 0 || restAt >= f->nb_samples) av_frame_unref(f);
  return r;
}

int MfAudioOut::resample(const uint8_t* const* in, int count, int inRate, long long t, MfSample& out) {
  // The resampler still holds audio from before this frame: the output starts that much earlier.
  const long long delay = swr_get_delay(swr.get(), kHns);
  const int room = swr_get_out_samples(swr.get(), count);
  if (room < 0) return -1;
  pcm.resize(size_t(room) * size_t(swrChannels));
  uint8_t* dst = reinterpret_cast<uint8_t*>(pcm.data());
  const int n = swr_convert(swr.get(), &dst, room, const_cast<const uint8_t**>(in), count);
  if (n < 0) return -1;
  nextTime = t + av_rescale(count, kHns, inRate);
  if (n == 0) return 0;
  out.present = true;
  out.time = t - delay;
  handOut(n, out);
  return 1;
}

// The resampler's tail after the decoder's last frame.
bool MfAudioOut::flush(MfSample& out) {
  if (!swr || flushed) return false;
  flushed = true;
  const long long delay = swr_get_delay(swr.get(), kHns);
  const int room = swr_get_out_samples(swr.get(), 0);
  if (room <= 0) return false;
  pcm.resize(size_t(room) * size_t(swrChannels));
  uint8_t* dst = reinterpret_cast<uint8_t*>(pcm.data());
  const int n = swr_convert(swr.get(), &dst, room, nullptr, 0);
  if (n <= 0) return false;
  out.present = true;
  out.time = (nextTime == AV_NOPTS_VALUE ? 0 : nextTime) - delay;
  handOut(n, out);
  return true;
}

void MfAudioOut::handOut(int frames, MfSample& out) {
  if (swrChannels != outChannels) {
    // Surround to stereo, in place: each frame's two samples land at or
    // before the frame's own.
    const float* from = pcm.data();
    float* to = pcm.data();
    for (int i = 0; i < frames; ++i, from += swrChannels, to += 2) foldToStereo(from, swrChannels, to);
  }
  out.buffer.data = reinterpret_cast<const uint8_t*>(pcm.data());
  out.buffer.length = static_cast<long long>(frames) * outChannels * static_cast<long long>(sizeof(float));
}

void MfAudioOut::reset() {
  swr.reset();  // drops audio of the old position
  if (rest) av_frame_unref(rest.get());
  nextTime = AV_NOPTS_VALUE;
  flushed = false;
}

}  // namespace ztool::mfav
