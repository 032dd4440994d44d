#pragma once
// The audio half of the WebM conversion: the source's audio blocks become
// one 48 kHz Opus track (mono or stereo) that follows the video's time line
// and ends exactly where the video ends.
//
// Per block: reduce to at most two channels, place it on the time line
// (gaps become silence, overlaps are cut), convert the rate to 48 kHz with a
// windowed-sinc resampler, encode 20 ms Opus packets and hand them to the
// muxer in time order. At the end the audio is cut or padded to the video's
// length; the encoder's delay (CodecDelay) and the padding of the last packet
// (DiscardPadding) are declared so that players drop them.

#include "toolkit/media/Media.h"

#include <QString>

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

struct OpusEncoder;

namespace mkvmuxer {
class Segment;
}

namespace zwebm {

// One Opus packet waiting for the muxer.
struct APkt {
  int64_t timestamp = 0;       // block time in ns: packet index x 20,000,000
  int64_t discardPadding = 0;  // ns of decoded audio to drop at the end (only the last packet)
  std::vector<uint8_t> data;   // the Opus packet
};

// Converts interleaved float audio to 48 kHz with a 32-tap windowed sinc
// (Blackman window, cutoff at 0.97 of the lower Nyquist frequency). Output
// frame k is taken at input position k x ratio, so the resampler adds no
// delay. It keeps 16 frames of past plus the unread input.
class Resampler {
 public:
  // `sourceRate` > 0; `channels` >= 1.
  Resampler(int sourceRate, int channels);

  // Appends `frames` interleaved input frames and appends to `out` every
  // output frame that the input now allows. Returns the output frame count.
  int64_t push(const float* input, int64_t frames, std::vector<float>& out);
  // Appends 32 frames of zeros so that the last real input frames come out;
  // call once at the end of the input. Returns the output frame count.
  int64_t flush(std::vector<float>& out);

  double ratio = 1;  // source rate / 48000: input frames per output frame
  int channels = 1;

 private:
  int64_t run(std::vector<float>& out);

  std::vector<float> history;  // interleaved input not yet consumed, 16 frames of past first
  double pos = 16.0;           // read position in `history`, in frames
};

// The audio state of one conversion. All calls come from the converting
// thread, in this order: addTrack once; after each output frame pullAudio
// and encodeOpus; writeAudioPackets before each video block; finish after
// the last output frame; writeAudioPackets with no limit after the video was
// drained. Failure texts are translated.
class WebmAudio {
 public:
  // Reads audio from `source` (not owned; it must outlive this object),
  // which delivers `rate` Hz with `sourceChannels` interleaved channels (both
  // > 0). The output has min(sourceChannels, 2) channels; a rate other than
  // 48000 gets a resampler.
  WebmAudio(ztool::MediaSource* source, int rate, int sourceChannels);
  ~WebmAudio();
  WebmAudio(const WebmAudio&) = delete;
  WebmAudio& operator=(const WebmAudio&) = delete;

  // Starts the Opus encoder (128 kbit/s stereo, 64 kbit/s mono) and adds
  // track 2 to `segment` with the Opus header, CodecDelay and SeekPreRoll.
  // False with "Opus encoder cannot be started" or "Container: audio track"
  // in `error` (never null).
  bool addTrack(mkvmuxer::Segment& segment, QString* error);

  // Reads, reduces, places and resamples source audio until `target` 48 kHz
  // frames have been produced. Once the source's audio has ended (or when it
  // delivers none) silence is produced up to `target`, so audio always keeps
  // up with the video. Silence before a block that starts later than expected
  // is produced only as far as `target` asks, never beyond. False with
  // "Audio: <source text>" in `error` (never null) when a read fails.
  bool pullAudio(int64_t target, QString* error);

  // Encodes 960-frame (20 ms) packets while encoded + 960 <= `limit` and
  // enough frames are pending. With `final`, the packet that empties the
  // pending frames carries the discard padding beyond `realEnd` (48 kHz
  // frames, the pre-skip counted). False with "Opus error" in `error`.
  bool encodeOpus(int64_t limit, bool final, int64_t realEnd, QString* error);

  // Writes every queued packet whose timestamp is at most `limitNs` to
  // `segment`, in order. False when the muxer refuses one.
  bool writeAudioPackets(mkvmuxer::Segment& segment, int64_t limitNs);

  // pullAudio and encodeOpus up to `target`, in steps of one second of
  // audio, so that the pending samples stay small however far the target
  // lies (a source may claim a picture lasts hours). Between steps `cancel`
  // (may be null) is read: once it is set the work stops and the result is
  // false with nothing in `error`. Otherwise false with the failure text of
  // pullAudio or encodeOpus.
  bool advance(int64_t target, const std::atomic<bool>* cancel, QString* error);

  // The tail: audio up to `end` 48 kHz frames (the video's duration), audio
  // beyond it dropped, silence up to a whole packet past end + pre-skip, all
  // of it encoded with the discard padding on the last packet. False with the
  // failure text of pullAudio or encodeOpus in `error`, or, with nothing in
  // `error`, when `cancel` (may be null) was set during the work.
  bool finish(int64_t end, QString* error, const std::atomic<bool>* cancel = nullptr);

  // State, readable for checks.
  int channels() const { return outChannels; }
  int preSkip() const { return lookahead; }
  int64_t produced() const { return producedFrames; }
  int64_t encoded() const { return encodedFrames; }
  // Interleaved 48 kHz samples produced but not yet encoded.
  const std::vector<float>& pendingSamples() const { return pending; }
  const std::deque<APkt>& queuedPackets() const { return queue; }
  const Resampler* resampler() const { return resample ? &*resample : nullptr; }

 private:
  struct OpusClose {
    void operator()(OpusEncoder* encoder) const;
  };

  // Appends `frames` frames of `channels`-channel audio (null: silence) at
  // the source rate, through the resampler when there is one.
  void push(const float* samples, int64_t frames);
  // Reduces block_ (sourceChannels) into mix (outChannels); returns frames.
  int64_t downmix();
  // The source's audio has ended: let the resampler's tail out.
  void endOfAudio();

  ztool::MediaSource* source;
  int rate;
  int sourceChannels;
  int outChannels;
  std::optional<Resampler> resample;
  std::unique_ptr<OpusEncoder, OpusClose> encoder;
  int lookahead = 0;  // pre-skip in 48 kHz frames
  uint64_t trackNumber = 0;

  std::vector<float> pending;  // interleaved 48 kHz samples not yet encoded
  int64_t producedFrames = 0;  // 48 kHz frames appended to pending since the start
  int64_t encodedFrames = 0;   // 48 kHz frames handed to the encoder; a multiple of 960
  int64_t packetIndex = 0;
  int64_t expected = 0;  // source-rate frame at which the next block should start
  bool firstBlock = true;
  bool audioEnded = false;

  std::vector<float> block;  // the source's last block
  std::vector<float> mix;    // that block reduced to outChannels
  int64_t mixFrames = 0;
  bool held = false;           // mix waits behind `gap` frames of silence
  int64_t gap = 0;             // source-rate frames of silence still due before mix
  std::vector<float> silence;  // zeros for pushing silence in pieces

  std::deque<APkt> queue;  // encoded packets waiting for the muxer
  std::vector<uint8_t> packetBuffer;
};

}  // namespace zwebm
