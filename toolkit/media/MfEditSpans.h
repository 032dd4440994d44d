#pragma once
// What an MP4/MOV stream's edit list shows of its media, for the FFmpeg
// reader (MfReaderFfmpeg.h), whose demuxer leaves edit lists unapplied: the
// spans of the media shown, one after the other, in 100 ns of the stream's
// own time line, and where its media begins on the movie's time line. The
// list itself is read by Mp4EditList.h from the file's one parse
// (Mp4Index.h). The names beginning with Mf stand for the reader layer over
// FFmpeg.

#include "toolkit/media/MfFfmpeg.h"

#include <vector>

namespace ztool {
struct Mp4Index;
}

namespace ztool::mfav {

// Two times this close are the same (the container's clock rounded to 100 ns).
constexpr long long kSameTimeHns = 10;

// One span of a stream's media that its edit list shows, 100 ns: the times
// from `from` on and before `to` (AV_NOPTS_VALUE: to the end), each
// delivered `shift` later, so that the spans follow one another.
struct ShownSpan {
  long long from = 0;
  long long to = AV_NOPTS_VALUE;
  long long shift = 0;
};

struct EditSpans {
  // The spans shown, in the order of the media; empty: all of it.
  std::vector<ShownSpan> spans;
  // Where the stream's media time 0 lies on the movie's time line by the
  // list followed, 100 ns; 0 when none is.
  long long start = 0;

  // The span that shows the media at `time`; null when none does.
  const ShownSpan* at(long long time) const;
  // Whether `time` lies at or after the end of the last span.
  bool past(long long time) const;
  // The time of the media that is delivered at `time` (on the spans' time
  // line): in the last span that begins at or before it, at most at that
  // span's end; `time` itself before the first.
  long long mediaTimeOf(long long time) const;
};

// What the edit list of stream `st` (of the file whose boxes are `index`)
// shows. Pictures outside the spans are left out of the first video stream
// (`firstVideo`); a sound stream is cut and moved by its list where it
// shows several spans (one span only moves it, which the video-file source
// does by the start). A list that shows a span from after the stream's last
// picture or sample, or times no clock can hold, is not followed at all: it
// neither leaves anything out nor moves the stream.
EditSpans followEditList(const Mp4Index& index, const AVStream* st, bool firstVideo);

// The pictures of video stream `st` that `shown` delivers: the container's
// count where the spans leave out nothing (or the count is unknown), else
// the pictures that lie in the spans, counted on the stream's picture rate
// `rate` from its first picture (a span of 34.5 frame periods shows 34 or 35 by
// where the pictures fall), or, without a rate, the container's count
// scaled to the spans.
long long shownPictures(const AVStream* st, const EditSpans& shown, AVRational rate);

}  // namespace ztool::mfav
