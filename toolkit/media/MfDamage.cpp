// The FFmpeg reader's account of damage; see MfDamage.h.

#include "toolkit/media/MfDamage.h"

#include "toolkit/media/StatedLength.h"

#include <QFileInfo>

#include <algorithm>

namespace ztool::mfav {

// Remembers how far a stream's packets have come: the latest start, the
// latest end their own durations give, and the longest step between two
// packets in the order they are stored (decoding order, where reordered
// pictures do not jump). Absurd times are held inside the range of 64 bits.
void StreamDamage::demuxed(const AVPacket* p, AVRational timeBase) {
  const long long t = p->pts != AV_NOPTS_VALUE ? p->pts : p->dts;
  if (t == AV_NOPTS_VALUE || timeBase.num <= 0 || timeBase.den <= 0) return;
  auto toHns = [&](long long v) {
    const long long r =
        av_rescale_q_rnd(v, timeBase, kHnsBase, AVRounding(AV_ROUND_NEAR_INF | AV_ROUND_PASS_MINMAX));
    return std::max(r, kNoTime + 1);  // FFmpeg's answer on overflow is the smallest value
  };
  const long long start = toHns(t);
  const long long stored = p->dts != AV_NOPTS_VALUE ? toHns(p->dts) : start;
  if (lastStored_ != kNoTime && stored > lastStored_)
    facts.step = std::max(facts.step, addTimes(stored, -lastStored_));
  lastStored_ = stored;
  facts.lastStart = std::max(facts.lastStart, start);
  if (p->duration > 0) facts.lastEnd = std::max(facts.lastEnd, addTimes(start, toHns(p->duration)));
}

// A packet taken by the decoder: its picture is awaited by its time, unless
// it has none or the decoder may skip it (while a seek decodes on to its
// target).
bool StreamDamage::sent(const AVPacket* p, bool decodesAll) {
  timed_ = p->pts != AV_NOPTS_VALUE;
  if (!timed_ || !decodesAll) return false;
  unanswered_.insert(p->pts);
  return true;
}

// A clean picture ends the damage before it in time, whenever the decoder
// hands it out.
void StreamDamage::decoded(const AVFrame* f) {
  const bool damaged = f->decode_error_flags || (f->flags & AV_FRAME_FLAG_CORRUPT);
  if (f->pts == AV_NOPTS_VALUE) {
    if (!damaged) {
      damagedAfter_.clear();
      unanswered_.clear();
    }
    untimedDamage_ = damaged ? untimedDamage_ + 1 : 0;
    return;
  }
  const auto answered = unanswered_.find(f->pts);
  if (answered != unanswered_.end()) unanswered_.erase(answered);
  if (damaged) {
    if (cleanUpTo_ == AV_NOPTS_VALUE || f->pts > cleanUpTo_) damagedAfter_.insert(f->pts);
    return;
  }
  untimedDamage_ = 0;
  if (cleanUpTo_ != AV_NOPTS_VALUE && f->pts <= cleanUpTo_) return;
  cleanUpTo_ = f->pts;
  damagedAfter_.erase(damagedAfter_.begin(), damagedAfter_.upper_bound(cleanUpTo_));
  unanswered_.erase(unanswered_.begin(), unanswered_.upper_bound(cleanUpTo_));
}

void StreamDamage::receiveFailed() {
  if (!timed_) ++untimedDamage_;
}

void StreamDamage::sendFailed(bool awaited) {
  if (!awaited) ++untimedDamage_;
}

int StreamDamage::tail() const { return untimedDamage_ + int(damagedAfter_.size() + unanswered_.size()); }

void StreamDamage::restart() {
  cleanUpTo_ = AV_NOPTS_VALUE;
  damagedAfter_.clear();
  unanswered_.clear();
  untimedDamage_ = 0;
  timed_ = false;
  lastStored_ = kNoTime;
}

// A duration FFmpeg guessed from the bit rate states nothing.
void MfDamage::open(const QString& path, const AVFormatContext* ctx, const Statements& stated) {
  ctx_ = ctx;
  const long long size = QFileInfo(path).size();
  const bool guessed = ctx->duration_estimation_method == AVFMT_DURATION_FROM_BITRATE;
  bytesCut_ = stated.cut;
  indexed_ = stated.trackLengths && !stated.fragmented;
  tracksStated_ = !guessed && stated.trackLengths;
  videoStated_ = !guessed && stated.videoLength;
  fileStated_ = !guessed && ctx->duration > 0 && stated.fileLength;
  streams_.assign(ctx->nb_streams, StreamDamage());
  for (unsigned i = 0; i < ctx->nb_streams; ++i) {
    StreamDamage& s = streams_[i];
    const int entries = avformat_index_get_entries_count(ctx->streams[i]);
    for (int k = entries - 1; k >= 0 && !s.cut; --k) {
      const AVIndexEntry* e = avformat_index_get_entry(ctx->streams[i], k);
      s.cut = e && e->pos >= 0 && e->pos + std::max(0, e->size) > size;
    }
  }
}

void MfDamage::sought(bool toStart) {
  for (StreamDamage& s : streams_) s.facts.seekSkipped = !toStart;
}

bool MfDamage::holdsNothing(int index) const {
  const AVStream* st = ctx_->streams[index];
  // Cover art is a picture of its own, not a track.
  return indexed_ && !bytesCut_ && !(st->disposition & AV_DISPOSITION_ATTACHED_PIC) && st->nb_frames <= 0 &&
         avformat_index_get_entries_count(st) == 0;
}

// Whether a stream that has run out of packets ended early: the demuxer
// stopped on damage, its last pictures could not be decoded, or the verdict
// on what the file states and what came out says so (StatedLength.h): each
// stream's own stated length where it counts, the whole file's length held
// against all streams together.
bool MfDamage::endsEarly(int index, long long startHns) const {
  // A stream whose last pictures (or audio frames) are at least this many
  // undecodable ones in a row ends in damage, not at its own end.
  constexpr int kDamagedTail = 2;
  const StreamDamage& s = streams_[size_t(index)];
  if (s.cut || demuxFailed_ || s.tail() >= kDamagedTail) return true;
  FileFacts file;
  file.bytesCut = bytesCut_;
  // Muxers measure the whole file's duration from the time line's zero, not
  // from the first packet (a recording cut from a broadcast starts late).
  if (fileStated_) file.statedEnd = av_rescale(ctx_->duration, kHns, AV_TIME_BASE);
  for (size_t i = 0; i < streams_.size(); ++i) {
    TrackFacts t = streams_[i].facts;
    const AVStream* st = ctx_->streams[i];
    const bool video = st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO;
    const bool stated = (tracksStated_ || (video && videoStated_)) && st->duration != AV_NOPTS_VALUE &&
                        st->duration > 0 && !holdsNothing(int(i));
    if (stated && int(i) == index) {
      const long long length = av_rescale_q(st->duration, st->time_base, kHnsBase);
      t.statedEnd = addTimes(startHns, length);
      if (st->nb_frames > 0) t.statedFrame = length / st->nb_frames;
    }
    file.tracks.push_back(t);
  }
  return ztool::endsEarly(file, size_t(index));
}

}  // namespace ztool::mfav
