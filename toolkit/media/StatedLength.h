#pragma once
// The one rule for a source that is cut short or damaged: where a container
// states how many bytes it holds or how long it runs, delivering clearly
// less is a read error, whatever stopped the demuxer. Both readers of video
// files use it: the FFmpeg reader layer (MfReaderFfmpeg.cpp) and the WebM
// source's own reader (media/SourceWebm.cpp).
//
// What containers state:
// - MP4/MOV: the sizes of their top-level boxes, and each track's duration;
// - Matroska/WebM: the size of the Segment, and the whole file's duration;
// - FLV: the whole file's duration in its onMetaData;
// - AVI: the sizes of its RIFF chunks, the video's frame count, and the index
//   (an audio stream's count of blocks is each muxer's own);
// - Ogg: the size of every page.
// MPEG-TS/PS and Matroska of unknown size (live recordings) state nothing:
// they convert what they hold.
//
// Delivering clearly less is: a stated track that yields nothing at all; a
// track ending more than kShortFrames frame durations before its own stated
// length; where only the whole file's length is stated (Matroska, FLV), the
// last packet of all streams together ending that clearly before it (a
// video that is simply shorter than its audio is not damage); and an index
// or media box, chunk or page that runs past the end of the file. Bytes
// after the media (trailing Cues, tags, appended zeros) are not media: their
// loss loses nothing. An MP4/MOV whose index was cut is named as cut when it
// is opened (mp4IndexCut). Pictures that cannot be decoded at a stream's end
// are the reader's own matter (MfReaderFfmpeg.h).
//
// Stateless; may be called from any thread.

#include <QString>

#include <limits>

namespace ztool {

struct Mp4Index;  // an MP4/MOV file's own boxes (Mp4Index.h)

// How many frame durations a stream may end before its stated length.
constexpr int kShortFrames = 2;

// Stands for a time that is not known: nothing delivered, nothing stated.
constexpr long long kNoTime = std::numeric_limits<long long>::min();

// True when media that ends at `deliveredEnd` falls clearly short of the
// `statedEnd` its container states: nothing delivered (kNoTime), or more
// than kShortFrames times `frame` before it. Any unit, as long as all three
// share it; false when nothing is stated (kNoTime).
bool endsClearlyShort(long long deliveredEnd, long long statedEnd, long long frame);

// What a file states about its length: read from its own first and last
// bytes, and known from its container.
struct Statements {
  // Where the first Matroska Segment says it ends (bytes); -1 when it is of
  // unknown size (a live recording) or the file is no Matroska.
  long long matroskaEnd = -1;
  // An MP4/MOV index or media box ("moov", "moof", "mdat"), an AVI RIFF
  // chunk or the last Ogg page runs past the end of the file.
  bool cut = false;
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
