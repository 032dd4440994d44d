#pragma once
// The starts of the tracks of an MP4/MOV file by their edit lists, read from
// the file's own boxes: the video-file source shifts its audio by the
// difference between the audio's and the video's start, since the reader
// layer gives times without edit lists applied; the reader layer takes the
// span of the video's media that is shown from them (readEditSpan).
//
// Rules (per track, in the order of its "elst" entries, over every "elst"
// box of its "edts"):
// - an empty edit (media time -1) moves the track's start later by its
//   segment duration, in the movie's time scale ("mvhd");
// - the first real edit's media time moves it earlier, in the track's media
//   time scale ("mdhd"); later edits do not count;
// - the track's kind is its handler ("hdlr"): "vide" or "soun".
// The video start is that of the first video track with a media time scale,
// the first audio start that of the first such sound track; `audioStarts`
// lists every sound track in file order (0 for one without a time scale).
//
// Damage never fails the read, it only ends it early: only the top-level
// "moov" box is read, into memory, and only when it is at most 64 MiB; a
// box whose size does not fit its parent ends that parent's walk (what was
// read before it counts); 32- and 64-bit sizes and size 0 ("to the end of
// the parent", at the top level to the end of the file, as the last box
// may) are understood. A file without a readable "moov" gives all zero.
//
// Stateless; may be called from any thread.

#include <QString>

#include <cstdint>
#include <vector>

namespace ztool {

// Starts of the tracks of an MP4/MOV file by their edit lists, in seconds.
struct EditListStarts {
  double videoStart = 0;            // first video track with a media time scale
  double firstAudioStart = 0;       // first sound track with a media time scale
  std::vector<double> audioStarts;  // every sound track, in file order
};

// Reads the edit lists of `path` (see above).
EditListStarts readEditListStarts(const QString& path);

// The part of one track's media that its edit list shows, in the track's
// media time scale ("mdhd"): found when the list (after its empty edits)
// holds exactly one edit with a media time, played at normal speed (rate 1).
// The span starts at that media time and lasts the edit's segment duration
// (movie time scale) converted to media time; a duration of 0 or a movie
// without a time scale runs to the end of the media (mediaLength -1, as
// fragmented files write it).
struct EditSpan {
  bool found = false;
  uint32_t mediaScale = 0;
  int64_t mediaStart = 0;
  int64_t mediaLength = -1;
};

// The shown span of the track with "tkhd" ID `trackId` of `path`; not found
// also when the file or the track cannot be read.
EditSpan readEditSpan(const QString& path, uint32_t trackId);

}  // namespace ztool
