// The spans an MP4/MOV stream's edit list shows; see MfEditSpans.h.

#include "toolkit/media/MfEditSpans.h"

#include "toolkit/media/Mp4EditList.h"
#include "toolkit/media/Mp4Index.h"
#include "toolkit/media/StatedLength.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace ztool::mfav {

// Both ends are compared kSameTimeHns early, so where one span ends and the next begins at 1000,
// time 990 already belongs to the next. An empty list also gives null, although it means that
// everything is shown, so a caller has to tell the two apart.
const ShownSpan* EditSpans::at(long long time) const {
  for (const ShownSpan& span : spans)
    if (time + kSameTimeHns >= span.from && (span.to == AV_NOPTS_VALUE || time + kSameTimeHns < span.to))
      return &span;
  return nullptr;
}

// Uses the same tolerance as at(), so no time is both inside the last span and past it. An empty
// list or an open last span has no end to pass.
bool EditSpans::past(long long time) const {
  return !spans.empty() && spans.back().to != AV_NOPTS_VALUE && time + kSameTimeHns >= spans.back().to;
}

long long EditSpans::mediaTimeOf(long long time) const {
  const ShownSpan* in = nullptr;
  for (const ShownSpan& span : spans)
    if (span.from + span.shift <= time) in = &span;
  if (!in) return time;
  long long media = addTimes(time, -in->shift);
  // at() accepts a time only while time + 10 < to, so the latest one it still takes is to - 11:
  // 989 for a span ending at 1000.
  if (in->to != AV_NOPTS_VALUE) media = std::min(media, in->to - kSameTimeHns - 1);
  // In a span shorter than that margin the line above lands before the span's beginning.
  return std::max(media, in->from);
}

EditSpans followEditList(const Mp4Index& index, const AVStream* st, bool firstVideo) {
  const AVMediaType type = st->codecpar->codec_type;
  if (type != AVMEDIA_TYPE_VIDEO && type != AVMEDIA_TYPE_AUDIO) return {};
  const Mp4Track* track = index.track(uint32_t(st->id));
  if (!track) return {};
  const TimeLine line = trackTimeLine(index, *track);
  // The scale becomes the int denominator of an AVRational, so a larger one cannot be used.
  if (!line.followed || line.mediaScale > uint32_t(std::numeric_limits<int>::max())) return {};
  const AVRational media{1, int(line.mediaScale)};
  // Every time below stays inside a few hundred years: no rescaling overflows.
  constexpr long long kMaxHns = 1LL << 62;
  constexpr int64_t kMaxTicks = int64_t(1) << 53;
  auto hns = [&](int64_t ticks) { return av_rescale_q(ticks, media, kHnsBase); };
  long long end = kMaxHns;
  if (st->start_time != AV_NOPTS_VALUE && st->duration != AV_NOPTS_VALUE && st->duration > 0 &&
      std::abs(st->start_time) < kMaxTicks && st->duration < kMaxTicks)
    end = std::min<long long>(kMaxHns, av_rescale_q(st->start_time + st->duration, st->time_base, kHnsBase));
  EditSpans out;
  for (const EditSpan& e : line.spans) {
    ShownSpan span;
    span.from = hns(e.mediaStart);
    // One unusable span gives up the whole list, including the spans gathered so far and the
    // start.
    if (span.from < 0 || span.from >= end) return {};
    if (e.mediaLength > 0) {
      const long long to = hns(e.mediaStart + e.mediaLength);
      if (to > span.from && to < kMaxHns) span.to = to;
    }
    const long long at = hns(e.shownAt);
    if (at < 0 || at >= kMaxHns) return {};
    // Delivery begins at the first span's own media time. With spans from 2 s (shown at 0) and
    // from 5 s (shown at 1 s), the second shift is 1 - (5 - 2) = -2 s, so its media comes out at 3
    // s.
    span.shift = at - (span.from - (out.spans.empty() ? span.from : out.spans.front().from));
    out.spans.push_back(span);
  }
  out.start = std::llround(std::clamp(line.start * double(kHns), -double(kMaxHns), double(kMaxHns)));
  // Done after the loop, so that a bad span still voids the list; out.start is kept.
  if (type == AVMEDIA_TYPE_VIDEO ? !firstVideo : out.spans.size() < 2) out.spans.clear();
  return out;
}

long long shownPictures(const AVStream* st, const EditSpans& shown, AVRational rate) {
  const long long all = std::max<long long>(0, st->nb_frames);
  if (all == 0 || shown.spans.empty() || st->start_time == AV_NOPTS_VALUE || st->duration == AV_NOPTS_VALUE ||
      st->duration <= 0)
    return all;
  const long long start = av_rescale_q(st->start_time, st->time_base, kHnsBase);
  const long long length = av_rescale_q(st->duration, st->time_base, kHnsBase);
  // A span's own end counts even past the stream's stated length, which a
  // cut without re-encoding may state short of its last picture.
  auto toOf = [&](const ShownSpan& span) { return span.to != AV_NOPTS_VALUE ? span.to : start + length; };
  const ShownSpan& first = shown.spans.front();
  if (shown.spans.size() == 1 && first.from <= start + kSameTimeHns &&
      toOf(first) + kSameTimeHns >= start + length)
    return all;
  // Pictures k = 0, 1, ... lie at start + k frame periods; the first at or
  // after `t` (as the reader delivers them: kSameTimeHns early counts).
  auto firstAtOrAfter = [&](long long t) {
    // Rounding up gives the index of the first picture not before `t`. At 25 pictures a second
    // from 0, t = 400005 gives 399995 * 25 / 10000000, rounded up to 1: the picture at 400000
    // counts although it is 5 units early.
    return std::clamp<long long>(
        av_rescale_rnd(std::max(0LL, t - kSameTimeHns - start), rate.num, kHns * rate.den, AV_ROUND_UP), 0,
        all);
  };
  long long count = 0;
  bool any = false;  // a span shows some of the stream's time
  for (const ShownSpan& span : shown.spans) {
    const long long from = std::max(start, span.from), to = toOf(span);
    if (to <= from) continue;
    any = true;
    count += positive(rate) ? std::max(0LL, firstAtOrAfter(to) - firstAtOrAfter(from))
                            : av_rescale(all, to - from, length);
  }
  // A span too short to hold a picture by this count still yields one; 0 means that no span
  // overlaps the stream.
  return any ? std::max<long long>(1, count) : 0;
}

}  // namespace ztool::mfav
