#pragma once
// Audio decoding in the FFmpeg reader (MfReaderFfmpeg): the WAVE format tag
// of an audio stream, and the resampling of decoded frames into interleaved
// 32-bit float at the rate and channel count asked for. The names beginning
// with Mf stand for the reader layer over FFmpeg.
//
// Times: each delivered block carries the time of its first sample in 100 ns
// on the file's time line: the frame's own time stamp, less what the
// resampler still holds from before it; a frame without a time stamp follows
// the previous one. A frame longer than about 1.4 s of output is handed out
// in pieces, so that no block grows without bound. After the decoder's last
// frame, flush hands out the resampler's tail once.
//
// Three or more channels asked for as stereo are folded by
// ztool::foldToStereo (Media.h), as every source's surround is.
//
// Rates outside kMinAudioRate..kMaxAudioRate are refused as damage.
//
// MfAudioOut belongs to one stream and is used by the reader's thread only;
// the block it delivers stays valid until its next call.

#include "toolkit/media/MfFfmpeg.h"
#include "toolkit/media/MfReader.h"

#include <cstdint>
#include <vector>

namespace ztool::mfav {

// Audio rates a stream may declare. A rate far outside what recordings use
// is damage (or a trap): converting 1 Hz to 48 kHz multiplies every block
// 48,000 times, and a resampler for hundreds of MHz takes seconds to set up.
constexpr int kMinAudioRate = 1000;
constexpr int kMaxAudioRate = 768000;

// The codec that decodes an audio stream: FFmpeg's, except for PCM that the
// file's own format tag names integer where FFmpeg names a float codec (a
// WAV with 24 valid bits in 32-bit words): integer PCM of the word's size.
AVCodecID audioDecoderId(const AVCodecParameters* p);

// The WAVE format tag the platform reader reports for an audio stream
// (1 PCM, 3 float, 0x1610 AAC ...; 0 when there is none).
uint32_t audioSubtype(const AVCodecParameters* p);

struct MfAudioOut {
  int outRate = 0;  // the output asked for
  int outChannels = 0;

  MfAudioOut() = default;
  MfAudioOut(const MfAudioOut&) = delete;
  MfAudioOut& operator=(const MfAudioOut&) = delete;
  ~MfAudioOut() { av_channel_layout_uninit(&swrLayout); }

  // Resamples decoded frame `f` of a stream with time base `tb` into `out`:
  // 1 a block, 0 nothing yet, -1 failure. A long frame is taken over
  // (left empty) and handed out piece by piece through deliverRest.
  int deliver(AVFrame* f, AVRational tb, MfSample& out);
  // Whether a long frame still has pieces to hand out.
  bool hasRest() const { return rest && rest->nb_samples > 0; }
  // The next piece of the long frame: as deliver.
  int deliverRest(MfSample& out);
  // The resampler's tail after the decoder's last frame; false when there
  // is none (or it was handed out already).
  bool flush(MfSample& out);
  // Forgets everything of the old position (after a seek).
  void reset();

 private:
  // Resamples `count` input frames at `in` (one pointer per plane) that start
  // at time `t` (100 ns units) into `out`: 1 output, 0 none yet, -1 failure.
  int resample(const uint8_t* const* in, int count, int inRate, long long t, MfSample& out);
  // Hands the resampler's `frames` in pcm out as `out`'s block, folded to
  // stereo when the resampler keeps surround channels.
  void handOut(int frames, MfSample& out);

  std::unique_ptr<SwrContext, SwrFreer> swr;
  int swrFormat = AV_SAMPLE_FMT_NONE, swrRate = 0;
  int swrChannels = 0;  // of the resampler's output: outChannels, or the surround it keeps
  AVChannelLayout swrLayout{};
  std::vector<float> pcm;
  long long nextTime = AV_NOPTS_VALUE;  // end of the audio given to the resampler
  bool flushed = false;
  // A decoded frame too long for one piece: the samples from restAt on are
  // still to be resampled; restTime is the frame's start.
  std::unique_ptr<AVFrame, FrameFreer> rest{av_frame_alloc()};
  int restAt = 0;
  long long restTime = 0;
};

}  // namespace ztool::mfav
