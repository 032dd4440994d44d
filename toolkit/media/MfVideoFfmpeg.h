#pragma once
// Video decoding in the FFmpeg reader (MfReaderFfmpeg): what a video stream
// is before decoding (the codec's FourCC, colour facts), how its decoder is
// set up, the time of each decoded picture, and the picture's conversion to
// the output type asked for. The names beginning with Mf stand for the reader
// layer over FFmpeg.
//
//   videoSubtype(p)       the FourCC the platform reader reports for the stream;
//                         0 for a codec FFmpeg does not know that has no tag.
//   yuvMatrixOf(p)        0 unknown (also a number FFmpeg does not name), 1 BT.709,
//                         2 BT.601, 3 SMPTE 240M, 4 BT.2020.
//   withoutJpegRange(f)   the same layout in limited-range naming; *full says
//                         whether `f` was one of FFmpeg's full-range ("J") formats.
//   rgbNative(f)          RGB, palette or Bayer samples: delivered as RGB32.
//   planar420(f)          8-bit planar 4:2:0 in either range: what I420 hands
//                         over as decoded.
//   prepareVideoDecoder   frame and slice threads, one per processor the
//                         process may use (usableCpuCount; at most four
//                         above 1920 x 1080); the environment variable
//                         ZWEBM_DECODER_THREADS (1 to 64) sets the count.
//   displayTurnOf(st)     how the stream's pictures are turned to be shown:
//                         the quarter turns and mirrorings of its display
//                         matrix (MP4/MOV); none for a matrix that is none
//                         of these (a free angle) or for no matrix.
//
// MfVideoOut belongs to one stream and is used by the reader's thread only.
// It keeps the one conversion buffer (reused while the size and format stay)
// and, for I420, a reference to the decoder's picture handed out last; both
// stay valid until the next deliver or release.

#include "toolkit/media/MfFfmpeg.h"
#include "toolkit/media/MfReader.h"

#include <cstdint>

namespace ztool::mfav {

inline constexpr char kDecoderThreadsVariable[] = "ZWEBM_DECODER_THREADS";

uint32_t videoSubtype(const AVCodecParameters* p);
int yuvMatrixOf(const AVCodecParameters* p);
AVPixelFormat withoutJpegRange(AVPixelFormat f, bool* full);
bool rgbNative(int format);
bool planar420(int format);
void prepareVideoDecoder(AVCodecContext* ctx, const AVCodecParameters* p);

// A quarter turn or mirroring, as the display matrix maps a decoded pixel
// (p, q) to the shown one: (a p + c q, b p + d q), moved so that the shown
// picture starts at (0, 0). Each of a, b, c, d is -1, 0 or 1.
struct MfTurn {
  int a = 1, b = 0, c = 0, d = 1;
  bool none() const { return a == 1 && b == 0 && c == 0 && d == 1; }
  // The shown picture's width is the decoded one's height.
  bool sideways() const { return a == 0; }
};
MfTurn displayTurnOf(const AVStream* st);
// Where a turned plane of w x h elements of `bytes` bytes, rows `pitch`
// apart, is read: the byte offset of the element shown at (0, 0), and the
// steps in bytes across and down the shown picture, whose size it gives too.
struct MfTurnSteps {
  int shownW = 0, shownH = 0;
  long long origin = 0, across = 0, down = 0;
};
MfTurnSteps turnSteps(const MfTurn& t, long long pitch, int w, int h, int bytes);
// Copies a plane of w x h elements of `bytes` (1, 2 or 4) bytes each, rows
// `srcPitch` apart, turned by `t`, to `dst` in the shown size, rows
// `dstPitch` apart. Works through the picture in cache-sized squares.
void turnPlane(const uint8_t* src, long long srcPitch, int w, int h, int bytes, const MfTurn& t, uint8_t* dst,
               long long dstPitch);

struct MfVideoOut {
  MfOutput output = MfOutput::NV12;
  MfTurn turn;       // applied to every picture before it is handed out
  int curWidth = 0;  // shown size of the pictures delivered last (the current type)
  int curHeight = 0;
  long long lastTime = AV_NOPTS_VALUE;  // of the last decoded picture, 100 ns

  // The time of a decoded picture in 100 ns; called once per picture, in
  // decoding order. A picture without a time stamp comes one frame after the
  // last one; AV_NOPTS_VALUE when there is no last one either (the first
  // picture after a seek), and lastTime then stays unset.
  long long timeOf(const AVStream* st, const AVFrame* f);
  // Hands `f` out as `out` at `time` in the output type, turned as shown: 1
  // delivered, 0 an empty picture (nothing delivered), -1 failure. For I420
  // of a planar 4:2:0 picture `f` is taken over (left empty); otherwise it is
  // converted and left as it was. Sets out.typeChanged when the shown size
  // differs from the last.
  int deliver(AVFrame* f, long long time, MfSample& out);
  // The picture handed out last is done with.
  void release();
  // Forgets the conversion (a new output type was chosen).
  void resetConversion() {
    sws.reset();
    copyFormat = AV_PIX_FMT_NONE;
  }

 private:
  // deliver's two ways, for a picture of positive size: hands the decoder's
  // planes of `f` over (taking `f` over), or converts `f` into the buffer.
  // 1 delivered, -1 failure.
  int handOver(AVFrame* f, long long time, MfSample& out);
  int convert(const AVFrame* f, long long time, MfSample& out);
  // Makes the conversion and the buffer for pictures of the size and format
  // of `f` into the output type, unless they are made already. False when
  // either cannot be made.
  bool prepareConversion(const AVFrame* f);
  // Replaces the picture of `out` (decoded size w x h, in the output type)
  // by its turned copy in `turned`. 1 delivered, -1 failure.
  int turnPicture(int w, int h, MfSample& out);

  std::unique_ptr<SwsContext, SwsFreer> sws;
  // Pictures already in the output's layout are copied, not converted: that
  // layout, else AV_PIX_FMT_NONE.
  AVPixelFormat copyFormat = AV_PIX_FMT_NONE;
  int swsWidth = 0, swsHeight = 0, swsFormat = AV_PIX_FMT_NONE;
  std::unique_ptr<uint8_t, AvFreer> buffer;  // the one picture buffer, reused
  std::unique_ptr<uint8_t, AvFreer> turned;  // the turned picture, reused
  long long turnedSize = 0;
  std::unique_ptr<AVFrame, FrameFreer> shown;  // I420: the decoder's picture handed out last
  long long bufferSize = 0;
  int pitch = 0;
};

}  // namespace ztool::mfav
