#include "media/WebmAudio.h"

#include "toolkit/core/Localize.h"

#include <mkvmuxer/mkvmuxer.h>
#include <opus/opus.h>

#include <algorithm>
#include <cmath>

namespace zwebm {

namespace {

constexpr int kOutRate = 48000;
constexpr int kPacketFrames = 960;  // 20 ms at 48 kHz
constexpr int kMaxPacketBytes = 4000;
constexpr int64_t kPacketNs = 20000000;  // 20 ms
constexpr uint64_t kSeekPreRollNs = 80000000;
constexpr int kPast = 16;       // resampler frames kept before the read position
constexpr int kTailZeros = 32;  // zeros that let the last input frames out
constexpr double kPi = 3.14159265358979323846;
constexpr int64_t kSilenceChunk = 4800;  // source frames of silence pushed per piece
// advance works in steps of this many 48 kHz frames (one second), so that the
// pending audio stays small however far ahead a target lies.
constexpr int64_t kStepFrames = 48000;
// Block starts are clamped to this many frames either way, so corrupt times
// cannot overflow the arithmetic that places them.
constexpr double kFarFrames = 1e15;

}  // namespace

// ---------------------------------------------------------------------------
// Resampler

Resampler::Resampler(int sourceRate, int channelCount)
    : ratio(double(sourceRate) / kOutRate),
      channels(std::max(1, channelCount)),
      history(size_t(kPast) * size_t(std::max(1, channelCount)), 0.0f) {}

int64_t Resampler::push(const float* input, int64_t frames, std::vector<float>& out) {
  if (frames > 0) history.insert(history.end(), input, input + frames * channels);
  return run(out);
}

int64_t Resampler::flush(std::vector<float>& out) {
  history.resize(history.size() + size_t(kTailZeros) * size_t(channels), 0.0f);
  return run(out);
}

int64_t Resampler::run(std::vector<float>& out) {
  const double fc = 0.97 * std::min(1.0, 1.0 / ratio);
  const int64_t frames = int64_t(history.size()) / channels;
  const float* h = history.data();
  double weights[32];
  int64_t made = 0;
  while (double(frames) > kPast + pos) {
    const double f = std::floor(pos);
    const double frac = pos - f;
    const int64_t base = int64_t(f);
    // The 32 weights depend only on the position, so every channel shares them.
    double wsum = 0;
    for (int j = -15; j <= 16; ++j) {
      const double x = j - frac;
      const double arg = kPi * fc * x;
      const double sinc = std::fabs(fc * x) < 1e-9 ? 1.0 : std::sin(arg) / arg;
      const double w = (0.42 + 0.5 * std::cos(kPi * x / 16) + 0.08 * std::cos(2 * kPi * x / 16)) * sinc;
      weights[j + 15] = w;
      wsum += w;
    }
    for (int c = 0; c < channels; ++c) {
      double acc = 0;
      const float* p = h + (base - 15) * channels + c;
      for (int k = 0; k < 32; ++k, p += channels) acc += *p * weights[k];
      out.push_back(wsum != 0 ? float(acc / wsum) : 0.0f);
    }
    pos += ratio;
    ++made;
  }
  const int64_t drop = int64_t(std::floor(pos)) - kPast;
  if (drop > 0) {
    history.erase(history.begin(), history.begin() + drop * channels);
    pos -= double(drop);
  }
  return made;
}

// ---------------------------------------------------------------------------
// WebmAudio

void WebmAudio::OpusClose::operator()(OpusEncoder* e) const { opus_encoder_destroy(e); }

WebmAudio::WebmAudio(ztool::MediaSource* src, int sourceRate, int channelCount)
    : source(src),
      rate(std::max(1, sourceRate)),
      sourceChannels(std::max(1, channelCount)),
      outChannels(std::min(sourceChannels, 2)) {
  if (rate != kOutRate) resample.emplace(rate, outChannels);
}

WebmAudio::~WebmAudio() = default;

bool WebmAudio::addTrack(mkvmuxer::Segment& segment, QString* error) {
  int err = OPUS_OK;
  encoder.reset(opus_encoder_create(kOutRate, outChannels, OPUS_APPLICATION_AUDIO, &err));
  if (err != OPUS_OK || !encoder) {
    encoder.reset();
    *error = ztool::L("Opus encoder cannot be started");
    return false;
  }
  opus_encoder_ctl(encoder.get(), OPUS_SET_BITRATE(outChannels == 2 ? 128000 : 64000));
  opus_int32 look = 0;
  opus_encoder_ctl(encoder.get(), OPUS_GET_LOOKAHEAD(&look));
  lookahead = std::max<opus_int32>(0, look);

  const uint64_t number = segment.AddAudioTrack(kOutRate, outChannels, 2);
  auto* track = number ? static_cast<mkvmuxer::AudioTrack*>(segment.GetTrackByNumber(number)) : nullptr;
  if (!track) {
    encoder.reset();
    *error = ztool::L("Container: audio track");
    return false;
  }
  trackNumber = number;
  track->set_codec_id(mkvmuxer::Tracks::kOpusCodecId);
  // The Opus identification header, little-endian fields.
  // clang-format off
  const uint16_t skip = uint16_t(std::min(lookahead, 65535));
  const uint8_t head[19] = {'O', 'p', 'u', 's', 'H', 'e', 'a', 'd',
                            1,                                   // version
                            uint8_t(outChannels),                // channel count
                            uint8_t(skip & 0xff), uint8_t(skip >> 8),
                            uint8_t(kOutRate & 0xff), uint8_t((kOutRate >> 8) & 0xff),
                            uint8_t((kOutRate >> 16) & 0xff), uint8_t(kOutRate >> 24),
                            0, 0,                                // output gain
                            0};                                  // mapping family
  // clang-format on
  if (!track->SetCodecPrivate(head, sizeof head)) {
    encoder.reset();
    *error = ztool::L("Container: audio track");
    return false;
  }
  track->set_seek_pre_roll(kSeekPreRollNs);
  track->set_bit_depth(32);
  track->set_codec_delay(uint64_t(lookahead) * 1000000000ull / kOutRate);
  return true;
}

void WebmAudio::push(const float* samples, int64_t frames) {
  if (frames <= 0) return;
  if (!samples) {
    // Silence, in pieces, so that even a long gap needs only one small buffer.
    silence.assign(size_t(std::min(frames, kSilenceChunk)) * size_t(outChannels), 0.0f);
    while (frames > 0) {
      const int64_t n = std::min(frames, kSilenceChunk);
      push(silence.data(), n);
      frames -= n;
    }
    return;
  }
  if (resample) {
    producedFrames += resample->push(samples, frames, pending);
  } else {
    pending.insert(pending.end(), samples, samples + frames * outChannels);
    producedFrames += frames;
  }
}

int64_t WebmAudio::downmix() {
  const int64_t frames = int64_t(block.size()) / sourceChannels;
  if (sourceChannels <= 2) return frames;  // used as it is
  mix.resize(size_t(frames) * 2);
  const float* s = block.data();
  float* d = mix.data();
  for (int64_t i = 0; i < frames; ++i, s += sourceChannels, d += 2) ztool::foldToStereo(s, sourceChannels, d);
  return frames;
}

void WebmAudio::endOfAudio() {
  audioEnded = true;
  if (resample) producedFrames += resample->flush(pending);
}

bool WebmAudio::pullAudio(int64_t target, QString* error) {
  while (producedFrames < target) {
    if (audioEnded) {
      // The source's audio is over: silence keeps the audio level with the
      // video, so the muxer only ever sees rising times.
      pending.resize(pending.size() + size_t(target - producedFrames) * size_t(outChannels), 0.0f);
      producedFrames = target;
      return true;
    }
    const float* mixed = sourceChannels <= 2 ? block.data() : mix.data();
    if (held) {
      if (gap > 0) {
        // Silence before a late block, only as far as the target asks.
        int64_t want = target - producedFrames;
        if (resample) want = int64_t(std::ceil(double(want) * resample->ratio)) + 2 * kPast;
        const int64_t n = std::min(gap, std::max<int64_t>(want, 1));
        push(nullptr, n);
        gap -= n;
        expected += n;
        continue;
      }
      push(mixed, mixFrames);
      expected += mixFrames;
      held = false;
      continue;
    }

    double startSeconds = 0;
    const int r = source->nextAudio(block, startSeconds);
    if (r < 0) {
      // Sources may already say that the text is about the audio ("Audio: read error").
      const QString wrapper = ztool::L("Audio: %1");
      const QString prefix = wrapper.left(wrapper.indexOf(QLatin1String("%1")));
      *error =
          !prefix.isEmpty() && source->error.startsWith(prefix) ? source->error : wrapper.arg(source->error);
      return false;
    }
    if (r == 0) {
      endOfAudio();
      continue;
    }
    mixFrames = downmix();
    mixed = sourceChannels <= 2 ? block.data() : mix.data();

    const double at = double(rate) * startSeconds;
    const int64_t start =
        std::isfinite(at) ? std::llround(std::clamp(at, -kFarFrames, kFarFrames)) : expected;
    const int64_t tolerance = firstBlock ? 0 : rate / 100;
    firstBlock = false;
    if (start > expected + tolerance) {
      gap = start - expected;  // silence first; the block waits until it is due
      held = true;
    } else if (start < expected - tolerance) {
      const int64_t skip = std::min(mixFrames, expected - start);
      push(mixed + skip * outChannels, mixFrames - skip);
      expected += mixFrames - skip;
    } else {
      push(mixed, mixFrames);
      expected += mixFrames;
    }
  }
  return true;
}

bool WebmAudio::encodeOpus(int64_t limit, bool final, int64_t realEnd, QString* error) {
  const size_t packetSamples = size_t(kPacketFrames) * size_t(outChannels);
  // Packets are taken by an offset; the rest moves to the front once, at the end.
  size_t from = 0;
  struct Compact {
    std::vector<float>& samples;
    size_t& used;
    ~Compact() { samples.erase(samples.begin(), samples.begin() + ptrdiff_t(used)); }
  } compact{pending, from};
  while (encodedFrames + kPacketFrames <= limit && pending.size() - from >= packetSamples) {
    if (!encoder) {
      *error = ztool::L("Opus error");
      return false;
    }
    packetBuffer.resize(kMaxPacketBytes);
    const opus_int32 bytes = opus_encode_float(encoder.get(), pending.data() + from, kPacketFrames,
                                               packetBuffer.data(), kMaxPacketBytes);
    if (bytes < 0) {
      *error = ztool::L("Opus error");
      return false;
    }
    from += packetSamples;
    encodedFrames += kPacketFrames;
    APkt packet;
    packet.timestamp = packetIndex * kPacketNs;
    ++packetIndex;
    if (final && pending.size() == from) {
      const int64_t extra = std::max<int64_t>(0, encodedFrames - lookahead - realEnd);
      packet.discardPadding = extra * 1000000000 / kOutRate;
    }
    packet.data.assign(packetBuffer.begin(), packetBuffer.begin() + bytes);
    queue.push_back(std::move(packet));
  }
  return true;
}

bool WebmAudio::writeAudioPackets(mkvmuxer::Segment& segment, int64_t limitNs) {
  while (!queue.empty() && queue.front().timestamp <= limitNs) {
    const APkt& p = queue.front();
    mkvmuxer::Frame frame;
    if (!frame.Init(p.data.data(), p.data.size())) return false;
    frame.set_track_number(trackNumber);
    frame.set_timestamp(uint64_t(p.timestamp));
    frame.set_is_key(true);
    if (p.discardPadding > 0) frame.set_discard_padding(p.discardPadding);
    if (!segment.AddGenericFrame(&frame)) return false;
    queue.pop_front();
  }
  return true;
}

bool WebmAudio::advance(int64_t target, const std::atomic<bool>* cancel, QString* error) {
  for (;;) {
    const int64_t step = std::min(target, std::max(producedFrames, encodedFrames) + kStepFrames);
    if (!pullAudio(step, error) || !encodeOpus(step, false, 0, error)) return false;
    if (step >= target) return true;
    if (cancel && cancel->load()) return false;
  }
}

bool WebmAudio::finish(int64_t end, QString* error, const std::atomic<bool>* cancel) {
  end = std::max<int64_t>(0, end);
  // Whole packets up to the end in steps; they never carry discard padding,
  // because the last packet reaches past end + pre-skip.
  if (!advance(end, cancel, error)) return false;
  const size_t ch = size_t(outChannels);
  if (producedFrames > end) {
    // Audio beyond the video's end is dropped.
    const int64_t keep = std::max<int64_t>(0, end - encodedFrames);
    if (pending.size() > size_t(keep) * ch) pending.resize(size_t(keep) * ch);
    producedFrames = encodedFrames + keep;
  }
  // Silence up to a whole packet past end + pre-skip, so that the encoder
  // releases the last real samples; the padding is declared on the last packet.
  const int64_t padEnd = (end + lookahead + kPacketFrames - 1) / kPacketFrames * kPacketFrames;
  const int64_t have = encodedFrames + int64_t(pending.size() / ch);
  if (padEnd > have) pending.resize(pending.size() + size_t(padEnd - have) * ch, 0.0f);
  return encodeOpus(padEnd, true, end, error);
}

}  // namespace zwebm
