// One read of an MP4/MOV file's own boxes; see Mp4Index.h.

#include "toolkit/media/Mp4Index.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QtEndian>

namespace ztool {

namespace {

// The most "moov" that is read into memory.
constexpr uint64_t kMaxMoov = 64ull * 1024 * 1024;
// Top-level boxes are walked at most this many: a file of noise ends the
// walk long before.
constexpr int kMaxTopLevel = 1 << 20;

struct Box {
  uint32_t type = 0;
  const uint8_t* payload = nullptr;
  uint64_t size = 0;  // payload bytes
};

// Walks the boxes inside one parent's payload. next() is false at the end of
// the parent and at the first box whose size does not fit what remains.
class BoxWalk {
 public:
  BoxWalk(const uint8_t* data, uint64_t size) : data_(data), size_(size) {}
  bool next(Box& box) {
    const uint64_t remaining = size_ - pos_;
    if (remaining < 8) return false;
    const uint8_t* p = data_ + pos_;
    uint64_t boxSize = qFromBigEndian<quint32>(p);
    uint64_t header = 8;
    if (boxSize == 1) {
      if (remaining < 16) return false;
      boxSize = qFromBigEndian<quint64>(p + 8);
      header = 16;
    } else if (boxSize == 0) {
      boxSize = remaining;  // to the end of the parent
    }
    if (boxSize < header || boxSize > remaining) return false;
    box.type = qFromBigEndian<quint32>(p + 4);
    box.payload = p + header;
    box.size = boxSize - header;
    pos_ += boxSize;
    return true;
  }

 private:
  const uint8_t* data_;
  uint64_t size_;
  uint64_t pos_ = 0;
};

// The time scale of an mvhd or mdhd payload (longer than 23 bytes), else 0.
uint32_t timeScale(const Box& b) {
  if (b.size <= 23) return 0;
  return qFromBigEndian<quint32>(b.payload + (b.payload[0] == 1 ? 20 : 12));
}

// The duration of an mdhd payload, in its time scale; 0 when it is unknown
// (all ones) or not there.
uint64_t mediaLength(const Box& b) {
  const bool v1 = b.payload[0] == 1;
  if (b.size < (v1 ? 32u : 20u)) return 0;
  const uint64_t length =
      v1 ? qFromBigEndian<quint64>(b.payload + 24) : qFromBigEndian<quint32>(b.payload + 16);
  return length == (v1 ? ~uint64_t(0) : 0xFFFFFFFFull) ? 0 : length;
}

void readElst(const Box& b, std::vector<Mp4Edit>& edits) {
  if (b.size <= 7) return;
  const bool v1 = b.payload[0] == 1;
  const uint64_t entrySize = v1 ? 20 : 12;
  const uint64_t count = qFromBigEndian<quint32>(b.payload + 4);
  if (count == 0 || b.size < 8 + entrySize) return;
  for (uint64_t i = 0; i < count && 8 + (i + 1) * entrySize <= b.size; ++i) {
    const uint8_t* e = b.payload + 8 + i * entrySize;
    Mp4Edit edit;
    if (v1) {
      edit.segmentDuration = qFromBigEndian<quint64>(e);
      edit.mediaTime = int64_t(qFromBigEndian<quint64>(e + 8));
      edit.normalRate = qFromBigEndian<quint32>(e + 16) == 0x10000;
    } else {
      edit.segmentDuration = qFromBigEndian<quint32>(e);
      edit.mediaTime = int32_t(qFromBigEndian<quint32>(e + 4));
      edit.normalRate = qFromBigEndian<quint32>(e + 8) == 0x10000;
    }
    edits.push_back(edit);
  }
}

Mp4Track readTrak(const Box& trak) {
  Mp4Track t;
  BoxWalk walk(trak.payload, trak.size);
  Box b;
  while (walk.next(b)) {
    if (b.type == mp4Type("tkhd") && b.size > 23) {
      t.id = qFromBigEndian<quint32>(b.payload + (b.payload[0] == 1 ? 20 : 12));
    } else if (b.type == mp4Type("edts")) {
      BoxWalk inner(b.payload, b.size);
      Box e;
      while (inner.next(e))
        if (e.type == mp4Type("elst")) readElst(e, t.edits);
    } else if (b.type == mp4Type("mdia")) {
      BoxWalk inner(b.payload, b.size);
      Box m;
      while (inner.next(m)) {
        if (m.type == mp4Type("mdhd")) {
          t.mediaScale = timeScale(m);
          if (m.size > 0) t.mediaLength = mediaLength(m);
        } else if (m.type == mp4Type("hdlr") && m.size > 11) {
          t.handler = qFromBigEndian<quint32>(m.payload + 8);
        }
      }
    }
  }
  return t;
}

// The movie time scale and the tracks of a "moov" payload.
void readMoov(const QByteArray& moov, Mp4Index& out) {
  const auto* data = reinterpret_cast<const uint8_t*>(moov.constData());
  const uint64_t size = uint64_t(moov.size());
  {
    BoxWalk walk(data, size);
    Box b;
    while (walk.next(b))
      if (b.type == mp4Type("mvhd") && b.size > 23) out.movieScale = timeScale(b);
  }
  BoxWalk walk(data, size);
  Box b;
  while (walk.next(b))
    if (b.type == mp4Type("trak") && b.size > 7) out.tracks.push_back(readTrak(b));
}

// The walk over the top-level boxes, reading the first "moov" on the way.
void readTopLevel(QFile& file, Mp4Index& out) {
  const long long size = file.size();
  long long at = 0;
  bool moovRead = false;
  for (int n = 0; n < kMaxTopLevel && at + 8 <= size; ++n) {
    if (!file.seek(at)) break;
    uint8_t head[16];
    const qint64 got = file.read(reinterpret_cast<char*>(head), 16);
    if (got < 8) break;
    const uint32_t type = qFromBigEndian<quint32>(head + 4);
    const bool index = type == mp4Type("moov") || type == mp4Type("moof");
    const bool media = type == mp4Type("mdat");
    if (n == 0)
      out.mp4 = index || media || type == mp4Type("ftyp") || type == mp4Type("free") ||
                type == mp4Type("skip") || type == mp4Type("wide");
    out.index = out.index || index;
    out.fragments = out.fragments || type == mp4Type("moof");
    out.media = out.media || media;
    uint64_t box = qFromBigEndian<quint32>(head);
    uint64_t header = 8;
    if (box == 1) {
      if (got < 16) break;
      box = qFromBigEndian<quint64>(head + 8);
      header = 16;
    }
    const uint64_t remaining = uint64_t(size - at);
    const bool last = box == 0;  // runs to the end of the file and ends the walk
    if (last) box = remaining;
    if (box < header || box > (uint64_t(1) << 60)) break;  // no box: damage, not a cut
    if (box > remaining) {
      out.indexCut = index;
      out.mediaCut = media;
      break;
    }
    if (type == mp4Type("moov") && !moovRead) {
      moovRead = true;
      const uint64_t payload = box - header;
      if (payload <= kMaxMoov && file.seek(at + qint64(header))) {
        const QByteArray moov = file.read(qint64(payload));
        if (uint64_t(moov.size()) == payload) readMoov(moov, out);
      }
    }
    if (last) break;
    at += qint64(box);
  }
  // Only the first box tells an MP4/MOV; what a walk over other bytes found is no statement.
  if (!out.mp4) out.index = out.media = out.fragments = out.indexCut = out.mediaCut = false;
}

}  // namespace

const Mp4Track* Mp4Index::track(uint32_t id) const {
  for (const Mp4Track& t : tracks)
    if (t.id == id) return &t;
  return nullptr;
}

std::shared_ptr<const Mp4Index> readMp4Index(const QString& path) {
  auto out = std::make_shared<Mp4Index>();
  // A FIFO or a device would block the open or never end.
  QFile file(path);
  if (QFileInfo(path).isFile() && file.open(QIODevice::ReadOnly)) readTopLevel(file, *out);
  return out;
}

}  // namespace ztool
