#pragma once
// What the program itself reads of an MP4/MOV file's boxes, read once per
// source: the top-level boxes by their sizes (whether the index or the media
// runs past the end of the file) and, from the index ("moov"), the movie's
// time scale and each track's ID, kind, media time scale and length and its
// edit list. The source, its readers, the length rule (StatedLength.h) and
// the edit lists (Mp4EditList.h) all take their facts from one such parse.
//
// Damage never fails the read, it only ends it early: a top-level box whose
// size cannot be a box ends the walk (appended bytes, damage inside a box);
// only the first "moov" is read, into memory, and only when it is at most
// 64 MiB and lies whole inside the file; inside it, a box whose size does not
// fit its parent ends that parent's walk (what was read before it counts).
// 32- and 64-bit sizes and size 0 ("to the end of the parent"; at the top
// level the last box, which ends the walk) are understood. A file that is no
// MP4/MOV gives an index that says so and holds no tracks.
//
// Stateless functions; a parsed index is never changed and may be shared
// between threads.

#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

namespace ztool {

// One entry of a track's edit list ("elst"), as stored.
struct Mp4Edit {
  uint64_t segmentDuration = 0;  // movie time scale
  int64_t mediaTime = 0;         // media time scale; -1: an empty edit
  bool normalRate = true;        // played at the media's own speed (rate 1)
};

struct Mp4Track {
  uint32_t id = 0;             // "tkhd" track ID
  uint32_t handler = 0;        // "hdlr" handler type ("vide", "soun", ...), big-endian
  uint32_t mediaScale = 0;     // "mdhd" time scale; 0 when unknown
  uint64_t mediaLength = 0;    // "mdhd" duration in the media time scale; 0 when unknown
  std::vector<Mp4Edit> edits;  // every "elst" of its "edts", in order
};

struct Mp4Index {
  bool mp4 = false;         // the first box is one that begins such files
  bool index = false;       // an index box ("moov", "moof") was seen at the top level
  bool media = false;       // a media box ("mdat") was seen at the top level
  bool fragments = false;   // a fragment's index box ("moof") was seen at the top level
  bool indexCut = false;    // an index box runs past the end of the file
  bool mediaCut = false;    // a media box runs past the end of the file
  uint32_t movieScale = 0;  // "mvhd" time scale; 0 when unknown
  std::vector<Mp4Track> tracks;

  // The track with "tkhd" ID `id`; null when there is none.
  const Mp4Track* track(uint32_t id) const;
};

// Reads the boxes of `path` (see above). Never null; a path that is no
// regular file or cannot be read gives an empty index.
std::shared_ptr<const Mp4Index> readMp4Index(const QString& path);

// The handler type of a track as stored ("vide" -> 0x76696465).
constexpr uint32_t mp4Type(const char (&t)[5]) {
  return (uint32_t(uint8_t(t[0])) << 24) | (uint32_t(uint8_t(t[1])) << 16) | (uint32_t(uint8_t(t[2])) << 8) |
         uint32_t(uint8_t(t[3]));
}

}  // namespace ztool
