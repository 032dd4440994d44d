/*
 * Builds a track's spans in one forward pass over its edits. The movie position advances with each
 * entry, shown or empty, while the place of the first shown span is kept apart as the zero for
 * shownAt. An entry that breaks a rule returns the untouched empty time line, so a half-built one
 * never leaves.
 */
#include "toolkit/media/Mp4EditList.h"

#include <cmath>

namespace ztool {

namespace {

// Media and movie times at or beyond this are no time a track holds.
constexpr int64_t kMaxTime = int64_t(1) << 53;

// `ticks` of the time scale `from` in the time scale `to`, rounded, at most kMaxTime.
int64_t rescaled(uint64_t ticks, uint32_t from, uint32_t to) {
  const long double value = static_cast<long double>(ticks) * to / from;
  return value >= kMaxTime ? kMaxTime : int64_t(std::llround(value));
}

}  // namespace

TimeLine trackTimeLine(const Mp4Index& index, const Mp4Track& track) {
  TimeLine out;
  const TimeLine none;
  if (track.mediaScale == 0) return none;
  const uint32_t movieScale = index.movieScale;
  uint64_t movieAt = 0;  // movie time scale
  uint64_t firstAt = 0;
  for (size_t i = 0; i < track.edits.size(); ++i) {
    const Mp4Edit& e = track.edits[i];
    if (e.segmentDuration >= uint64_t(kMaxTime)) return none;
    if (movieAt + e.segmentDuration >= uint64_t(kMaxTime)) return none;
    if (e.mediaTime == -1) {
      movieAt += e.segmentDuration;
      continue;
    }
    if (!e.normalRate || e.mediaTime < 0 || e.mediaTime >= kMaxTime) return none;
    if (track.mediaLength > 0 && uint64_t(e.mediaTime) >= track.mediaLength) return none;
    if (!out.spans.empty()) {
      const EditSpan& before = out.spans.back();
      // A span without a length must be the last. Spans may touch but not overlap: after media 0
      // to 1000, a start of 1000 passes and 999 does not.
      if (before.mediaLength < 0 || e.mediaTime < before.mediaStart + before.mediaLength) return none;
    }
    EditSpan span;
    span.mediaStart = e.mediaTime;
    if (movieScale != 0 && e.segmentDuration != 0)
      span.mediaLength = rescaled(e.segmentDuration, movieScale, track.mediaScale);
    if (out.spans.empty()) firstAt = movieAt;
    span.shownAt = movieScale != 0 ? rescaled(movieAt - firstAt, movieScale, track.mediaScale) : 0;
    out.spans.push_back(span);
    movieAt += e.segmentDuration;
  }
  if (out.spans.empty()) return none;
  out.followed = true;
  out.mediaScale = track.mediaScale;
  // An empty edit of 500 at movie scale 1000, then media time 1024 at scale 48000, gives 0.5 -
  // 0.0213 = 0.4787 s.
  out.start = (movieScale != 0 ? double(firstAt) / movieScale : 0.0) -
              double(out.spans.front().mediaStart) / track.mediaScale;
  return out;
}

}  // namespace ztool
