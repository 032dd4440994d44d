// The FFmpeg reader's account of damage; see MfDamage.h.

#include "toolkit/media/MfDamage.h"

#include "toolkit/media/StatedLength.h"

#include <QFileInfo>

#include <algorithm>

namespace ztool::mfav {

// Remembers how far a stream's packets have come, and the longest of them:
// its own duration, else the step from the packet before.
void StreamDamage::demuxed(const AVPacket* p, AVRational timeBase) {
  const long long t = p->pts != AV_NOPTS_VALUE ? p->pts : p->dts;
  if (t == AV_NOPTS_VALUE) return;
  const long long end = av_rescale_q(t + std::max<int64_t>(0, p->duration), timeBase, kHnsBase);
  // Steps are taken in decoding order, where reordered pictures do not jump.
  const long long step = av_rescale_q(p->dts != AV_NOPTS_VALUE ? p->dts : t, timeBase, kHnsBase);
  long long length = av_rescale_q(std::max<int64_t>(0, p->duration), timeBase, kHnsBase);
  if (length <= 0 && lastDemuxed_ != AV_NOPTS_VALUE) length = step - lastDemuxed_;
  frameHns = std::max(frameHns, length);
  lastDemuxed_ = step;
  if (demuxedEnd == AV_NOPTS_VALUE || end > demuxedEnd) demuxedEnd = end;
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
  lastDemuxed_ = AV_NOPTS_VALUE;
}

// A duration FFmpeg guessed from the bit rate states nothing.
void MfDamage::open(const QString& path, const AVFormatContext* ctx) {
  ctx_ = ctx;
  const long long size = QFileInfo(path).size();
  const Statements stated = statementsOf(path, ctx->iformat->name);
  const bool guessed = ctx->duration_estimation_method == AVFMT_DURATION_FROM_BITRATE;
  bytesCut_ = stated.cut;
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

// Whether a stream that has run out of packets ended early: the demuxer
// stopped on damage, its last pictures could not be decoded, or it delivered
// clearly less than its container states (StatedLength.h): a stream ends
// before its own stated duration, or all streams together end before the
// file's. A stream that ends before the file's duration for its own reasons
// (a longer sound track, edit lists, a late start) ends normally.
bool MfDamage::endsEarly(int index, long long startHns) const {
  // A stream whose last pictures (or audio frames) are at least this many
  // undecodable ones in a row ends in damage, not at its own end.
  constexpr int kDamagedTail = 2;
  const StreamDamage& s = streams_[size_t(index)];
  const AVStream* st = ctx_->streams[index];
  if (s.cut || bytesCut_ || demuxFailed_ || s.tail() >= kDamagedTail) return true;
  const bool video = st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO;
  if ((tracksStated_ || (video && videoStated_)) && st->duration != AV_NOPTS_VALUE && st->duration > 0) {
    const long long stated = startHns + av_rescale_q(st->duration, st->time_base, kHnsBase);
    if (endsClearlyShort(s.demuxedEnd, stated, s.frameHns)) return true;
  }
  if (fileStated_) {
    long long end = kNoTime;
    long long frame = 0;
    for (const StreamDamage& other : streams_) {
      if (other.demuxedEnd != AV_NOPTS_VALUE) end = std::max(end, other.demuxedEnd);
      frame = std::max(frame, other.frameHns);
    }
    // Muxers measure this duration from the time line's zero, not from the
    // first packet (a recording cut from a broadcast starts late).
    if (endsClearlyShort(end, av_rescale(ctx_->duration, kHns, AV_TIME_BASE), frame)) return true;
  }
  return false;
}

}  // namespace ztool::mfav
