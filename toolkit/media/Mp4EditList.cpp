#include "toolkit/media/Mp4EditList.h"

#include <QByteArray>
#include <QFile>

#include <algorithm>
#include <cstdint>

namespace ztool {

namespace {

uint32_t be32(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}
uint64_t be64(const uint8_t* p) { return (uint64_t(be32(p)) << 32) | be32(p + 4); }

constexpr uint32_t boxType(const char (&t)[5]) {
  return (uint32_t(uint8_t(t[0])) << 24) | (uint32_t(uint8_t(t[1])) << 16) | (uint32_t(uint8_t(t[2])) << 8) |
         uint32_t(uint8_t(t[3]));
}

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
    uint64_t boxSize = be32(p);
    uint64_t header = 8;
    if (boxSize == 1) {
      if (remaining < 16) return false;
      boxSize = be64(p + 8);
      header = 16;
    } else if (boxSize == 0) {
      boxSize = remaining;  // to the end of the parent
    }
    if (boxSize < header || boxSize > remaining) return false;
    box.type = be32(p + 4);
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
  return be32(b.payload + (b.payload[0] == 1 ? 20 : 12));
}

struct Edit {
  uint64_t segmentDuration = 0;
  int64_t mediaTime = 0;
  bool normalRate = true;  // played at the media's own speed (rate 1)
};

void readElst(const Box& b, std::vector<Edit>& edits) {
  if (b.size <= 7) return;
  const bool v1 = b.payload[0] == 1;
  const uint64_t entrySize = v1 ? 20 : 12;
  const uint64_t count = be32(b.payload + 4);
  if (count == 0 || b.size < 8 + entrySize) return;
  for (uint64_t i = 0; i < count && 8 + (i + 1) * entrySize <= b.size; ++i) {
    const uint8_t* e = b.payload + 8 + i * entrySize;
    Edit edit;
    if (v1) {
      edit.segmentDuration = be64(e);
      edit.mediaTime = int64_t(be64(e + 8));
      edit.normalRate = be32(e + 16) == 0x10000;
    } else {
      edit.segmentDuration = be32(e);
      edit.mediaTime = int32_t(be32(e + 4));
      edit.normalRate = be32(e + 8) == 0x10000;
    }
    edits.push_back(edit);
  }
}

struct Track {
  std::vector<Edit> edits;
  uint32_t mediaScale = 0;
  uint32_t handler = 0;
  uint32_t id = 0;  // "tkhd" track ID
};

Track readTrak(const Box& trak) {
  Track t;
  BoxWalk walk(trak.payload, trak.size);
  Box b;
  while (walk.next(b)) {
    if (b.type == boxType("tkhd") && b.size > 23) {
      t.id = be32(b.payload + (b.payload[0] == 1 ? 20 : 12));
    } else if (b.type == boxType("edts")) {
      BoxWalk inner(b.payload, b.size);
      Box e;
      while (inner.next(e))
        if (e.type == boxType("elst")) readElst(e, t.edits);
    } else if (b.type == boxType("mdia")) {
      BoxWalk inner(b.payload, b.size);
      Box m;
      while (inner.next(m)) {
        if (m.type == boxType("mdhd")) {
          t.mediaScale = timeScale(m);
        } else if (m.type == boxType("hdlr") && m.size > 11) {
          t.handler = be32(m.payload + 8);
        }
      }
    }
  }
  return t;
}

// Start of a track on the movie's time line: empty edits before it count,
// the first real edit's media time is skipped.
double trackStart(const Track& t, uint32_t movieScale) {
  double s = 0;
  for (const Edit& e : t.edits) {
    if (e.mediaTime == -1) {
      if (movieScale != 0) s += double(e.segmentDuration) / movieScale;
      continue;
    }
    if (t.mediaScale != 0) s -= double(e.mediaTime) / t.mediaScale;
    break;
  }
  return s;
}

// Reads the payload of the top-level "moov" box; false when there is none
// that can be read.
bool readMoov(QFile& f, QByteArray& out) {
  const qint64 fileSize = f.size();
  qint64 offset = 0;
  for (;;) {
    if (fileSize - offset < 8 || !f.seek(offset)) return false;
    uint8_t head[16];
    if (f.read(reinterpret_cast<char*>(head), 8) != 8) return false;
    uint64_t size = be32(head);
    uint64_t header = 8;
    if (size == 1) {
      if (f.read(reinterpret_cast<char*>(head + 8), 8) != 8) return false;
      size = be64(head + 8);
      header = 16;
    }
    const uint64_t remaining = uint64_t(fileSize - offset);
    if (size == 0) size = remaining;  // the last box may run to the end of the file
    if (size < header || size > remaining) return false;
    if (be32(head + 4) == boxType("moov")) {
      const uint64_t payload = size - header;
      if (payload > 64ull * 1024 * 1024) return false;
      out = f.read(qint64(payload));
      return uint64_t(out.size()) == payload;
    }
    offset += qint64(size);
  }
}

// The movie time scale and the tracks of a file's "moov" box; false when
// the file has no readable "moov".
bool readTracks(const QString& path, uint32_t& movieScale, std::vector<Track>& tracks) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return false;
  QByteArray moov;
  if (!readMoov(f, moov)) return false;
  const auto* data = reinterpret_cast<const uint8_t*>(moov.constData());
  const uint64_t size = uint64_t(moov.size());
  movieScale = 0;
  {
    BoxWalk walk(data, size);
    Box b;
    while (walk.next(b))
      if (b.type == boxType("mvhd") && b.size > 23) movieScale = timeScale(b);
  }
  BoxWalk walk(data, size);
  Box b;
  while (walk.next(b))
    if (b.type == boxType("trak") && b.size > 7) tracks.push_back(readTrak(b));
  return true;
}

}  // namespace

EditListStarts readEditListStarts(const QString& path) {
  EditListStarts out;
  uint32_t movieScale = 0;
  std::vector<Track> tracks;
  if (!readTracks(path, movieScale, tracks)) return out;
  bool haveAudio = false, haveVideo = false;
  for (const Track& t : tracks) {
    const double start = trackStart(t, movieScale);
    if (t.handler == boxType("soun")) {
      out.audioStarts.push_back(t.mediaScale != 0 ? start : 0.0);
      if (!haveAudio && t.mediaScale != 0) {
        out.firstAudioStart = start;
        haveAudio = true;
      }
    } else if (t.handler == boxType("vide")) {
      if (!haveVideo && t.mediaScale != 0) {
        out.videoStart = start;
        haveVideo = true;
      }
    }
  }
  return out;
}

EditSpan readEditSpan(const QString& path, uint32_t trackId) {
  EditSpan out;
  uint32_t movieScale = 0;
  std::vector<Track> tracks;
  if (!readTracks(path, movieScale, tracks)) return out;
  for (const Track& t : tracks) {
    if (t.id != trackId || t.mediaScale == 0) continue;
    const Edit* shown = nullptr;
    for (const Edit& e : t.edits) {
      if (e.mediaTime == -1) continue;
      // Several spans, or one played at another speed: not one span of the media.
      if (shown || !e.normalRate || e.mediaTime < 0) return out;
      shown = &e;
    }
    if (!shown) return out;
    out.found = true;
    out.mediaScale = t.mediaScale;
    out.mediaStart = shown->mediaTime;
    if (movieScale != 0 && shown->segmentDuration != 0 &&
        shown->segmentDuration < (uint64_t(1) << 62) / std::max<uint32_t>(1, t.mediaScale))
      out.mediaLength = int64_t((shown->segmentDuration * t.mediaScale + movieScale / 2) / movieScale);
    return out;
  }
  return out;
}

}  // namespace ztool
