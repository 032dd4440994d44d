#pragma once
// The time line an MP4/MOV track's edit list lays out, from the file's one
// parse (Mp4Index.h): the reader layer shows the spans of a track's media
// that the list names, one after the other as players do, and the video-file
// source shifts its sound by the difference between where the sound's and
// the video's media begin on the movie's time line (the reader layer gives
// times without edit lists applied).
//
// Rules (per track, in the order of its "elst" entries, over every "elst"
// box of its "edts"):
// - an empty edit (media time -1) is a stretch of the movie's time line
//   without the track, as long as its segment duration ("mvhd" time scale);
// - every other edit shows the part of the media from its media time
//   ("mdhd" time scale) for its segment duration; a duration of 0, or a movie
//   without a time scale, runs to the end of the media (as fragmented files
//   write it);
// - the list is followed only when the track has a media time scale and
//   every edit that shows media plays at normal speed (rate 1), starts inside
//   the media (at or after 0, before its stated length, below 2^53) and
//   after the end of the edit before it, and only the last one runs to the
//   media's end; a list that is not followed moves nothing.
// The track's start is where its media time 0 lies on the movie's time line:
// the empty edits before its first shown span, less that span's media time.
//
// Stateless; may be called from any thread.

#include "toolkit/media/Mp4Index.h"

#include <cstdint>
#include <vector>

namespace ztool {

// One span of a track's media that its edit list shows, in the track's
// media time scale.
struct EditSpan {
  int64_t mediaStart = 0;
  int64_t mediaLength = -1;  // -1: to the end of the media
  // Where the span begins on the movie's time line, counted from where the
  // first span begins.
  int64_t shownAt = 0;
};

struct TimeLine {
  bool followed = false;
  uint32_t mediaScale = 0;
  double start = 0;  // seconds; 0 when the list is not followed
  std::vector<EditSpan> spans;
};

// The time line of `track`, a track of `index`.
TimeLine trackTimeLine(const Mp4Index& index, const Mp4Track& track);

}  // namespace ztool
