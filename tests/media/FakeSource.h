#pragma once
// A generated ztool::MediaSource for the conversion tests: pictures whose
// index is written into them as a bar code, chosen frame times, an optional
// alpha plane, and audio blocks with chosen start times, rates and channel
// counts. Failures and size changes can be placed at any picture or block.

#include "toolkit/media/Media.h"

#include <QString>

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

namespace ztest {

// One audio block the source hands out.
struct FakeBlock {
  double start = 0;            // seconds on the video's time line
  std::vector<float> samples;  // interleaved
};

class FakeSource : public ztool::MediaSource {
 public:
  // `count` pictures of width x height at fpsNum/fpsDen; picture i at time
  // i * fpsDen / fpsNum unless `times` is filled.
  FakeSource(int width, int height, int fpsNum, int fpsDen, int count) {
    info.kind = 1;
    info.codec = QStringLiteral("fake");
    info.width = width;
    info.height = height;
    info.fpsNum = fpsNum;
    info.fpsDen = fpsDen;
    info.fps = fpsDen > 0 ? double(fpsNum) / fpsDen : 0;
    info.frames = count;
    info.duration = info.fps > 0 ? count / info.fps : 0;
    for (int i = 0; i < count; ++i) times.push_back(fpsNum > 0 ? double(i) * fpsDen / fpsNum : i / 30.0);
  }

  // Adds audio: `rate` Hz, `channels` channels, in the given blocks.
  void setAudio(int rate, int channels, std::vector<FakeBlock> list) {
    info.audio = true;
    info.audioRate = rate;
    info.audioChannels = channels;
    info.audioCodec = QStringLiteral("fake");
    blocks = std::move(list);
  }

  bool seekVideo(double) override { return true; }

  int nextVideo(ztool::Frame& out) override {
    if (next == failVideoAt) {
      error = QStringLiteral("fake picture %1 unreadable").arg(next);
      ++next;
      return -1;
    }
    if (next >= int(times.size())) return 0;
    const int w = next == sizeChangeAt ? info.width + 2 : info.width;
    const bool withAlpha = info.alpha && next != opaqueAt;
    out.alloc(w, info.height, withAlpha);
    out.matrix = matrix;
    out.fullRange = fullRange;
    out.time = times[size_t(next)];
    paint(next, out);
    ++painted;
    ++next;
    return 1;
  }

  // With `timesAhead`, the coming pictures' times are known and a skipped
  // picture is not painted.
  bool upcomingTime(int ahead, double& seconds) override {
    const size_t i = size_t(next) + size_t(ahead);
    if (!timesAhead || ahead < 0 || i >= times.size()) return false;
    seconds = times[i];
    return true;
  }
  int skipVideo() override {
    if (!timesAhead) return MediaSource::skipVideo();
    if (next >= int(times.size())) return 0;
    ++next;
    return 1;
  }

  int nextAudio(std::vector<float>& samples, double& startSeconds) override {
    if (nextBlock == failAudioAt) {
      error =
          audioError.isEmpty() ? QStringLiteral("fake audio block %1 unreadable").arg(nextBlock) : audioError;
      return -1;
    }
    if (nextBlock >= int(blocks.size())) return 0;
    samples = blocks[size_t(nextBlock)].samples;
    startSeconds = blocks[size_t(nextBlock)].start;
    ++nextBlock;
    return 1;
  }

  // The bar code of picture i: eight vertical stripes, bit 7 on the left,
  // luma 235 for a one and 16 for a zero; chroma neutral. With alpha the
  // alpha plane is a horizontal ramp 0..255.
  static void paintIndex(int index, ztool::Frame& f) {
    const int stripe = std::max(1, f.width / 8);
    for (int y = 0; y < f.height; ++y)
      for (int x = 0; x < f.width; ++x) {
        const int bit = 7 - std::min(7, x / stripe);
        f.y[size_t(y) * size_t(f.width) + size_t(x)] = ((index >> bit) & 1) ? 235 : 16;
      }
    std::fill(f.u.begin(), f.u.end(), uint8_t(128));
    std::fill(f.v.begin(), f.v.end(), uint8_t(128));
    if (!f.a.empty())
      for (int y = 0; y < f.height; ++y)
        for (int x = 0; x < f.width; ++x)
          f.a[size_t(y) * size_t(f.width) + size_t(x)] = uint8_t(x * 255 / std::max(1, f.width - 1));
  }

  std::vector<double> times;  // one per picture
  std::vector<FakeBlock> blocks;
  std::function<void(int, ztool::Frame&)> paint = paintIndex;
  int matrix = 709;
  bool fullRange = false;
  int failVideoAt = -1;     // picture index whose read fails
  int sizeChangeAt = -1;    // picture index that comes out 2 pixels wider
  int opaqueAt = -1;        // with alpha: picture index delivered without alpha plane
  int failAudioAt = -1;     // block index whose read fails
  QString audioError;       // the text of that failure (default: names the block)
  bool timesAhead = false;  // report the coming pictures' times (upcomingTime)
  int painted = 0;          // pictures delivered by nextVideo

 private:
  int next = 0;
  int nextBlock = 0;
};

// Interleaved blocks of a sine (frequency `hz`, amplitude 0.5, the same on
// every channel but with channel c shifted by c * 0.1 rad) covering `seconds`
// from `start`, in blocks of `blockFrames`.
inline std::vector<FakeBlock> sineBlocks(int rate, int channels, double start, double seconds,
                                         int blockFrames, double hz = 440) {
  std::vector<FakeBlock> list;
  const long long total = std::llround(seconds * rate);
  for (long long at = 0; at < total; at += blockFrames) {
    FakeBlock b;
    b.start = start + double(at) / rate;
    const long long n = std::min<long long>(blockFrames, total - at);
    b.samples.resize(size_t(n) * size_t(channels));
    for (long long i = 0; i < n; ++i)
      for (int c = 0; c < channels; ++c)
        b.samples[size_t(i) * size_t(channels) + size_t(c)] =
            float(0.5 * std::sin(2 * M_PI * hz * double(at + i) / rate + 0.1 * c));
    list.push_back(std::move(b));
  }
  return list;
}

}  // namespace ztest
