#pragma once
// The one rule for a source that is cut short or damaged, and its one
// verdict for both readers of video files: the FFmpeg reader layer
// (MfDamage.h) and the WebM source's own reader (media/SourceWebm.cpp). Each
// hands the verdict the same facts: what the file states (whether a
// structure whose size in bytes it states runs past its end, each track's
// own length, the whole file's length) and what came out of each track.
//
// What containers state:
// - MP4/MOV: the sizes of their top-level boxes, and each track's duration;
// - Matroska/WebM: the size of the Segment and of its Clusters and blocks,
//   and the whole file's duration;
// - FLV: the size of every tag, and the whole file's duration in its onMetaData;
// - AVI: the sizes of its RIFF chunks, the video's frame count, and the index
//   (an audio stream's count of blocks is each muxer's own);
// - Ogg: the size of every page.
// MPEG-TS/PS and Matroska of unknown size (live recordings) state nothing:
// they convert what they hold.
//
// The rule: a media structure whose stated size runs past the end of the
// file is a cut, whatever the times say. Where the bytes are whole and only
// a time is stated, a track ends early only when what is missing is more
// than a stale or rounded header explains: more than kStaleHeader and more
// than kShortFrames frames. A stated track that yields nothing at all ends
// early too. Bytes after the media (trailing Cues, tags, appended zeros) are
// not media: their loss loses nothing. An MP4/MOV whose index was cut is
// named as cut when it is opened (mp4IndexCut). Pictures that cannot be
// decoded at a stream's end are the reader's own matter (MfReaderFfmpeg.h).
//
// Stateless; may be called from any thread.

#include <QString>

#include <limits>
#include <vector>

namespace ztool {

struct Mp4Index;  // an MP4/MOV file's own boxes (Mp4Index.h)

// Times of the verdict are in 100 ns units.
constexpr long long kVerdictSecond = 10000000;

// How many frame durations a stream may end before its stated length, and
// how long: a header written from a clock or an estimate, or before the last
// frames, may state this much more than the file holds.
constexpr int kShortFrames = 2;
constexpr long long kStaleHeader = kVerdictSecond;

// Stands for a time that is not known: nothing delivered, nothing stated.
constexpr long long kNoTime = std::numeric_limits<long long>::min();

// One track of a file, as a reader hands it to the verdict (100 ns units).
struct TrackFacts {
  // The end its container states for it on its own (its start plus its
  // length), where that counts (MP4/MOV, the video of AVI); kNoTime: none.
  long long statedEnd = kNoTime;
  // The length of one frame its container states (a default duration, the
  // stated length over the stated frame count); 0 when it states none.
  long long statedFrame = 0;
  // What came out: the latest start of one of its packets, and the latest
  // end its packets' own durations give (kNoTime: none came out or none
  // says); the longest step between two of its packets in the order they
  // are stored. A frame lasts the longest of the steps and the stated
  // frame, never what one packet's duration says.
  long long lastStart = kNoTime;
  long long lastEnd = kNoTime;
  long long step = 0;
  // A seek skipped packets of it: when nothing came out since, its end is
  // not known (it may lie before the seek's landing).
  bool seekSkipped = false;
};

// What a file states, and what came out of every track it holds.
struct FileFacts {
  // A structure whose size the file states in bytes runs past its end.
  bool bytesCut = false;
  // The whole file's stated length, from the time line's zero (Matroska,
  // FLV), held against all of its tracks together; kNoTime: none counts.
  long long statedEnd = kNoTime;
  std::vector<TrackFacts> tracks;
};

// Adds two times of the verdict, held inside the range of long long.
long long addTimes(long long a, long long b);

// Whether track `track` of `file`, which has run out of what it holds, ended
// early by the rule above: the bytes are cut, the track ends clearly before
// its own stated end (or states one and yielded nothing), or all tracks
// together end clearly before the whole file's stated length. A track whose
// end is not known after a seek is not judged, nor is the whole file then.
bool endsEarly(const FileFacts& file, size_t track);

// Where the packets of a track end (TrackFacts), kNoTime when none came out.
long long deliveredEnd(const TrackFacts& t);
// How long one frame of a track lasts (TrackFacts); 0 when not known.
long long frameLength(const TrackFacts& t);

// What a file states about its length: read from its own first and last
// bytes, and known from its container.
struct Statements {
  // Where the first Matroska Segment says it ends (bytes); -1 when it is of
  // unknown size (a live recording) or the file is no Matroska.
  long long matroskaEnd = -1;
  // An MP4/MOV index or media box ("moov", "moof", "mdat"), a Matroska
  // Cluster, an FLV tag, an AVI RIFF chunk or the last Ogg page runs past
  // the end of the file.
  bool cut = false;
  // Where the media ends when bytes that are no part of the container follow
  // it (appended to an Ogg file); -1: at the end of the file.
  long long mediaEnd = -1;
  bool fragmented = false;    // MP4/MOV whose samples are listed in fragments ("moof")
  bool trackLengths = false;  // each stream's own duration counts (MP4/MOV)
  bool videoLength = false;   // the video stream's own duration counts (MP4/MOV, AVI)
  bool fileLength = false;    // the whole file's duration counts (sized Matroska, FLV)
};

// Reads the statements of `path` for the container `format` (FFmpeg's
// demuxer names, such as "mov,mp4,m4a,3gp,3g2,mj2", "matroska,webm", "avi",
// "ogg"); nothing for any other. An MP4/MOV's statements come from `mp4`,
// its boxes as read already, when given.
Statements statementsOf(const QString& path, const char* format, const Mp4Index* mp4 = nullptr);

// Whether `mp4` is an MP4/MOV file (by its first box) whose index was cut:
// its index box runs past the end of the file, or it holds media but no
// index (a cut before an index at the end).
bool mp4IndexCut(const Mp4Index& mp4);

}  // namespace ztool
