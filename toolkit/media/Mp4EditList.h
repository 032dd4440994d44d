#pragma once
// The starts of the tracks of an MP4/MOV file by their edit lists, read from
// the file's own boxes: the video-file source shifts its audio by the
// difference between the audio's and the video's start, since the reader
// layer gives times without edit lists applied.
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

}  // namespace ztool
