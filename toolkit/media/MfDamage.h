#pragma once
// The FFmpeg reader's account of damage (MfReaderFfmpeg.h): per stream, how
// far its packets came and which pictures (frames) at its end could not be
// decoded, and what the file states about its length (StatedLength.h); from
// these, whether a stream that has run out of packets ended early.
//
// The damage at a stream's end is kept in the order of its pictures, which
// is the same however many threads decode: the latest time (stream time
// base) of a clean picture, the times of damaged ones after it, and the
// times of packets sent whose picture has not come out (lost, or still
// inside the decoder). Decode errors and damaged pictures without times
// count in decoding order, up to a clean picture.
//
// Used by the reader's one thread.

#include "toolkit/media/MfFfmpeg.h"
#include "toolkit/media/StatedLength.h"

#include <QString>

#include <set>
#include <vector>

namespace ztool::mfav {

// One stream's notes.
class StreamDamage {
 public:
  // A packet of the stream came out of the demuxer.
  void demuxed(const AVPacket* p, AVRational timeBase);
  // The decoder took a packet; `decodesAll` is false while the decoder may
  // skip pictures that nothing refers to. Returns whether its picture is
  // awaited by its time.
  bool sent(const AVPacket* p, bool decodesAll);
  // A picture came out of the decoder, clean or damaged.
  void decoded(const AVFrame* f);
  // The decoder failed to hand out a picture: damage counted in decoding
  // order unless the latest packet sent carries a time (its picture stays
  // awaited).
  void receiveFailed();
  // The decoder refused a packet: damage counted in decoding order unless
  // its picture is awaited by its time (`awaited`, from sent()).
  void sendFailed(bool awaited);
  // Pictures after the stream's last clean one that are damaged or never
  // came out of the decoder.
  int tail() const;
  // After a seek: the decoder starts over.
  void restart();

  // What came out of it, for the verdict (its statedEnd and statedFrame
  // are filled in when asked for one).
  TrackFacts facts;
  bool cut = false;  // the file ends before the stream's own index does

 private:
  long long cleanUpTo_ = AV_NOPTS_VALUE;
  std::multiset<long long> damagedAfter_;
  std::multiset<long long> unanswered_;
  int untimedDamage_ = 0;
  bool timed_ = false;              // the latest packet sent carries a time
  long long lastStored_ = kNoTime;  // time of the packet demuxed last, in the order stored, 100 ns
};

// The whole reader's notes: what the file states, and each stream's.
class MfDamage {
 public:
  // Takes what `path` states (`stated`, for the demuxer of `ctx`, opened
  // with its streams found) and starts one stream's notes per stream, with
  // the streams whose index runs past the file's end marked cut.
  void open(const QString& path, const AVFormatContext* ctx, const Statements& stated);
  // Whether only the whole file's length is stated (sized Matroska, FLV):
  // then every stream is demuxed, so that the end of all of them is known.
  bool fileStated() const { return fileStated_; }
  StreamDamage& stream(int index) { return streams_[size_t(index)]; }
  // Whether the demuxer stopped on an error other than the end of the file
  // (false again after a seek).
  void setDemuxFailed(bool failed) { demuxFailed_ = failed; }
  // A seek moved the demuxer: to the start of the file (`toStart`), or
  // elsewhere, skipping what lay before.
  void sought(bool toStart);
  // Whether stream `index` holds no samples at all in a file whose bytes are
  // whole (an MP4/MOV track whose tables are empty, as a recorder that got
  // no sound writes): not damage, a stream to leave aside.
  bool holdsNothing(int index) const;
  // Whether stream `index`, which has run out of packets, ended early; its
  // first picture at `startHns`.
  bool endsEarly(int index, long long startHns) const;

 private:
  const AVFormatContext* ctx_ = nullptr;
  std::vector<StreamDamage> streams_;
  bool demuxFailed_ = false;   // the demuxer stopped on an error other than the end of the file
  bool bytesCut_ = false;      // an index or media box, chunk or page runs past the end of the file
  bool indexed_ = false;       // the container's index lists every sample (MP4/MOV without fragments)
  bool tracksStated_ = false;  // each stream's own duration counts (Statements)
  bool videoStated_ = false;   // the video stream's own duration counts
  bool fileStated_ = false;    // only the whole file's duration is stated (sized Matroska, FLV)
};

}  // namespace ztool::mfav
