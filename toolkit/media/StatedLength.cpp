// The rule for a source that delivers clearly less than its container
// states, and the statements read from a file's own bytes; see StatedLength.h.

#include "toolkit/media/StatedLength.h"

#include "toolkit/media/Mp4Index.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QtEndian>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

namespace ztool {

namespace {

// One EBML variable-length number of `bytes` at `at` (moved past it): its
// value, or -1 when it runs past the bytes, is longer than 8 bytes, or (for a
// size, without `keepMarker`) means "unknown".
long long ebmlNumber(const QByteArray& bytes, long long& at, bool keepMarker) {
  if (at < 0 || at >= bytes.size()) return -1;
  const unsigned first = uint8_t(bytes[int(at)]);
  int length = 1;
  while (length <= 8 && !(first & (0x80u >> (length - 1)))) ++length;
  if (length > 8 || at + length > bytes.size()) return -1;
  unsigned long long value = keepMarker ? first : first & (0xFFu >> length);
  bool allOnes = (first & (0xFFu >> length)) == (0xFFu >> length);
  for (int i = 1; i < length; ++i) {
    const unsigned b = uint8_t(bytes[int(at + i)]);
    value = (value << 8) | b;
    allOnes = allOnes && b == 0xFF;
  }
  at += length;
  if (!keepMarker && allOnes) return -1;
  return value > (1ULL << 56) ? -1 : static_cast<long long>(value);
}

constexpr long long kEbml = 0x1A45DFA3;
constexpr long long kSegment = 0x18538067;
constexpr long long kCluster = 0x1F43B675;

// Where the first Matroska Segment's body begins and where it says it ends,
// for Matroska and WebM (the EBML header, then the Segment with its size);
// an end of -1 when it states none (an unknown size) or the bytes are not
// such a file.
struct MatroskaSegment {
  long long body = -1;
  long long end = -1;
};

MatroskaSegment matroskaSegment(QFile& file) {
  MatroskaSegment out;
  const QByteArray head = file.read(4096);
  long long at = 0;
  if (ebmlNumber(head, at, true) != kEbml) return out;
  const long long headerSize = ebmlNumber(head, at, false);
  if (headerSize < 0 || headerSize > head.size()) return out;
  at += headerSize;
  if (ebmlNumber(head, at, true) != kSegment) return out;
  const long long segmentSize = ebmlNumber(head, at, false);
  if (segmentSize < 0) return out;
  out.body = at;
  out.end = at + segmentSize;
  return out;
}

// Top-level chunks are walked at most this many: a file of noise ends the
// walk long before.
constexpr int kMaxTopLevel = 1 << 20;

// Whether a Cluster of a sized Matroska Segment runs past the end of the
// file: the Segment's elements are walked by their sizes up to the first one
// that runs past the end (a Cluster there is cut; Cues or Tags after the
// media are not media) or has an unknown size.
bool matroskaCut(QFile& file, const MatroskaSegment& segment, long long size) {
  long long at = segment.body;
  for (int n = 0; n < kMaxTopLevel && at >= 0 && at < std::min(size, segment.end); ++n) {
    if (!file.seek(at)) return false;
    const QByteArray head = file.read(12);
    long long in = 0;
    const long long id = ebmlNumber(head, in, true);
    const long long length = ebmlNumber(head, in, false);
    // A Cluster whose header the file's end cuts; no element, or one of
    // unknown size, ends the walk.
    if (id < 0 || length < 0) return id == kCluster && at + head.size() >= size;
    if (at + in + length > size) return id == kCluster;
    at += in + length;
  }
  return false;
}

// Whether an FLV tag runs past the end of the file: the tags are walked by
// their sizes from the header's data offset; bytes that are no tag (audio 8,
// video 9, script data 18) end the walk (appended bytes).
bool flvCut(QFile& file, long long size) {
  if (!file.seek(0)) return false;
  const QByteArray header = file.read(9);
  if (header.size() < 9 || !header.startsWith("FLV")) return false;
  long long at = static_cast<long long>(qFromBigEndian<quint32>(header.constData() + 5)) + 4;
  for (int n = 0; n < kMaxTopLevel && at < size; ++n) {
    if (!file.seek(at)) return false;
    const QByteArray tag = file.read(11);
    if (tag.isEmpty()) return false;
    const int type = uint8_t(tag[0]) & 0x1F;
    if (type != 8 && type != 9 && type != 18) return false;
    if (tag.size() < 11) return true;
    const long long data = static_cast<long long>(qFromBigEndian<quint32>(tag.constData()) & 0xFFFFFFu);
    if (at + 11 + data > size) return true;
    at += 11 + data + 4;
  }
  return false;
}

// Whether an AVI RIFF chunk ("RIFF", "AVIX") runs past the end of the file.
bool aviCut(QFile& file, long long size) {
  long long at = 0;
  for (int n = 0; n < kMaxTopLevel && at + 8 <= size; ++n) {
    if (!file.seek(at)) return false;
    const QByteArray head = file.read(8);
    if (head.size() < 8) return false;
    const long long chunk = qFromLittleEndian<quint32>(head.constData() + 4);
    if (at + 8 + chunk > size) return head.startsWith("RIFF");
    at += 8 + chunk + (chunk & 1);
  }
  return false;
}

// The CRC of an Ogg page: polynomial 0x04C11DB7, most significant bit
// first, from 0, over the page with its checksum field as zeros.
uint32_t oggCrc(const char* data, int length) {
  static const std::array<uint32_t, 256> table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t r = i << 24;
      for (int k = 0; k < 8; ++k) r = (r & 0x80000000u) ? (r << 1) ^ 0x04C11DB7u : r << 1;
      t[i] = r;
    }
    return t;
  }();
  uint32_t crc = 0;
  for (int i = 0; i < length; ++i) {
    const uint8_t b = (i >= 22 && i < 26) ? 0 : uint8_t(data[i]);
    crc = (crc << 8) ^ table[((crc >> 24) ^ b) & 0xFF];
  }
  return crc;
}

// How an Ogg file's pages end: the last one runs past the end of the file
// (`cut`), or bytes that are no page follow them from `mediaEnd` on. The
// walk starts at the first page in the file's last `tail` bytes whose
// checksum holds (a page is at most 65,307 bytes) and follows the pages'
// sizes, each page's checksum checked once; `found` is false when no page
// was found there.
struct OggEnd {
  bool found = false;
  bool cut = false;
  long long mediaEnd = -1;
};

OggEnd oggEnd(QFile& file, long long size, long long tailSize) {
  const long long kMaxChecked = 8 * tailSize;
  OggEnd out;
  const long long from = std::max(0LL, size - tailSize);
  if (!file.seek(from)) return out;
  const QByteArray tail = file.read(size - from);
  const int n = int(tail.size());
  const char* d = tail.constData();
  // The page at `at`: its length, 0 when the bytes there are no page header
  // ("OggS", version 0, at most the three flags of a header type), -1 when
  // its header or body runs past the end.
  auto pageLength = [&](int at) -> int {
    if (n - at < 27) return std::memcmp(d + at, "OggS", size_t(std::min(4, n - at))) == 0 ? -1 : 0;
    if (std::memcmp(d + at, "OggS", 4) != 0 || d[at + 4] != 0 || uint8_t(d[at + 5]) > 7) return 0;
    const int segments = uint8_t(d[at + 26]);
    if (at + 27 + segments > n) return -1;
    int length = 27 + segments;
    for (int i = 0; i < segments; ++i) length += uint8_t(d[at + 27 + i]);
    return at + length > n ? -1 : length;
  };
  auto whole = [&](int at, int length) {
    return oggCrc(d + at, length) == qFromLittleEndian<quint32>(d + at + 22);
  };
  // Only so many bytes of would-be pages are checked while looking for the
  // first, so that bytes that merely repeat "OggS" cost no more than that.
  long long checked = 0;
  int at = tail.indexOf("OggS");
  for (; at >= 0; at = tail.indexOf("OggS", at + 1)) {
    const int length = pageLength(at);
    if (length <= 0) continue;
    checked += length;
    if (checked > kMaxChecked) return out;
    if (whole(at, length)) break;
  }
  out.found = at >= 0;
  while (at >= 0 && at < n) {
    const int length = pageLength(at);
    out.cut = length < 0;
    if (length <= 0 || !whole(at, length)) {
      if (!out.cut) out.mediaEnd = from + at;  // appended bytes
      return out;
    }
    at += length;
  }
  return out;
}

bool named(const char* format, const char* name) {
  const QByteArray all(format ? format : "");
  return all.split(',').contains(QByteArray(name));
}

}  // namespace

long long addTimes(long long a, long long b) {
  constexpr long long kMax = std::numeric_limits<long long>::max();
  constexpr long long kMin = kNoTime + 1;  // kNoTime keeps its meaning
  if (b > 0 && a > kMax - b) return kMax;
  if (b < 0 && a < kMin - b) return kMin;
  return a + b;
}

long long frameLength(const TrackFacts& t) { return std::max({0LL, t.step, t.statedFrame}); }

long long deliveredEnd(const TrackFacts& t) {
  if (t.lastStart == kNoTime) return t.lastEnd;
  return std::max(addTimes(t.lastStart, frameLength(t)), t.lastEnd);
}

namespace {

// Whether media that ends at `end` falls clearly short of the `stated` end:
// by more than a stale header explains and more than kShortFrames frames.
bool clearlyShort(long long end, long long stated, long long frame) {
  if (end >= stated) return false;
  // The difference of two 64-bit values always fits in an unsigned one.
  const unsigned long long missing =
      static_cast<unsigned long long>(stated) - static_cast<unsigned long long>(end);
  const unsigned long long frames = frame > std::numeric_limits<long long>::max() / kShortFrames
                                        ? ~0ULL
                                        : static_cast<unsigned long long>(frame) * kShortFrames;
  return missing > std::max<unsigned long long>(kStaleHeader, frames);
}

}  // namespace

bool endsEarly(const FileFacts& file, size_t track) {
  if (file.bytesCut) return true;
  if (track < file.tracks.size() && file.tracks[track].statedEnd != kNoTime) {
    const TrackFacts& t = file.tracks[track];
    const long long end = deliveredEnd(t);
    if (end == kNoTime ? !t.seekSkipped : clearlyShort(end, t.statedEnd, frameLength(t))) return true;
  }
  if (file.statedEnd == kNoTime) return false;
  long long end = kNoTime;
  long long frame = 0;
  for (const TrackFacts& t : file.tracks) {
    const long long e = deliveredEnd(t);
    if (e == kNoTime) {
      if (t.seekSkipped) return false;  // its end is not known
      continue;
    }
    end = std::max(end, e);
    frame = std::max(frame, frameLength(t));
  }
  return end == kNoTime || clearlyShort(end, file.statedEnd, frame);
}

Statements statementsOf(const QString& path, const char* format, const Mp4Index* mp4) {
  Statements out;
  if (!QFileInfo(path).isFile()) return out;
  if (named(format, "mov")) {
    // The boxes as read for the source, else read here.
    const std::shared_ptr<const Mp4Index> read = mp4 ? nullptr : readMp4Index(path);
    const Mp4Index& boxes = mp4 ? *mp4 : *read;
    out.cut = boxes.indexCut || boxes.mediaCut;
    out.fragmented = boxes.fragments;
    out.trackLengths = out.videoLength = true;
    return out;
  }
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return out;
  const long long size = file.size();
  if (named(format, "matroska")) {
    const MatroskaSegment segment = matroskaSegment(file);
    out.matroskaEnd = segment.end;
    out.fileLength = segment.end >= 0;
    out.cut = segment.end >= 0 && matroskaCut(file, segment, size);
  } else if (named(format, "flv")) {
    out.cut = flvCut(file, size);
    out.fileLength = true;
  } else if (named(format, "avi")) {
    out.cut = aviCut(file, size);
    out.videoLength = true;
  } else if (named(format, "ogg")) {
    // Where the last bytes hold no page at all (many appended bytes), a
    // longer stretch is searched once.
    OggEnd end = oggEnd(file, size, 3 * 65536);
    if (!end.found) end = oggEnd(file, size, 48 * 65536);
    out.cut = end.cut;
    out.mediaEnd = end.mediaEnd;
  }
  return out;
}

bool mp4IndexCut(const Mp4Index& mp4) { return mp4.mp4 && (mp4.indexCut || (mp4.media && !mp4.index)); }

}  // namespace ztool
