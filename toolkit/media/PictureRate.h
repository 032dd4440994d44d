#pragma once
// The one rule for a video stream's picture rate: the rate its pictures come
// at, judged from what the stream's own times show, not from the mean the
// demuxer works out of its picture count and length alone. A clip cut
// without re-encoding keeps pictures before its cut and may state a length
// that is not theirs, and a last picture may be held far longer than the
// others (phones and screen recorders end this way): their mean is no rate
// any picture came at, and pacing the output by it repeats or drops
// pictures. Where the times fit one rate, that rate counts; where they do
// not (truly variable pictures), the mean counts as before.
//
// Pure and stateless; any thread.

namespace ztool {

// A rate as a ratio; both positive, or not known.
struct PictureRatio {
  int num = 0;
  int den = 0;
  bool known() const { return num > 0 && den > 0; }
};

// What a stream's times say about its rate.
struct RateEvidence {
  // The mean rate: the pictures the demuxer counted over their length.
  PictureRatio mean;
  // The one rate all the stream's times fit (FFmpeg's r_frame_rate).
  PictureRatio base;
  // Steps between pictures that follow each other in the stream's index
  // (its every picture), and of them those one period of `base` long
  // within `tick` (the time base's unit), all in seconds.
  long long steps = 0;
  long long onBase = 0;
  // The pictures the container states and the length it states for them
  // (seconds); 0 when not stated.
  long long count = 0;
  double length = 0;
};

// True when a step of `step` seconds is one period of `rate`, within the
// `tick` the times are counted in (a 29.97 fps stream at a time scale of
// 600 steps 20 and 21 units).
bool stepOnRate(double step, PictureRatio rate, double tick);

// The stream's picture rate: `base` where the pictures come at it, that is
// where at least nine in ten steps are one period of it (a clip cut without
// re-encoding squeezes a few steps at its cut), or, without steps, where the
// stated count over the stated length is `base` within one picture; else
// `mean` (pictures at truly variable times), or `base` when there is no
// mean. Not known when neither is.
PictureRatio pictureRate(const RateEvidence& evidence);

}  // namespace ztool
