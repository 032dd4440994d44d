// The rule for a source that delivers clearly less than its container
// states, and the statements read from a file's own bytes; see StatedLength.h.

#include "toolkit/media/StatedLength.h"

#include "toolkit/media/Mp4Index.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

namespace ztool {

namespace {

// The end the file's first top-level element declares for itself, for
// Matroska and WebM (the EBML header, then the Segment with its size); -1
// when it states none (an unknown size) or the bytes are not such a file.
long long matroskaEnd(QFile& file) {
  const QByteArray head = file.read(4096);
  long long at = 0;
  // One EBML variable-length number: its value, or -1 when it runs past the
  // bytes read, is longer than 8 bytes, or (for a size) means "unknown".
  auto number = [&](bool keepMarker) -> long long {
    if (at >= head.size()) return -1;
    const unsigned first = uint8_t(head[int(at)]);
    int length = 1;
    while (length <= 8 && !(first & (0x80u >> (length - 1)))) ++length;
    if (length > 8 || at + length > head.size()) return -1;
    unsigned long long value = keepMarker ? first : first & (0xFFu >> length);
    bool allOnes = (first & (0xFFu >> length)) == (0xFFu >> length);
    for (int i = 1; i < length; ++i) {
      const unsigned b = uint8_t(head[int(at + i)]);
      value = (value << 8) | b;
      allOnes = allOnes && b == 0xFF;
    }
    at += length;
    if (!keepMarker && allOnes) return -1;
    return value > (1ULL << 56) ? -1 : static_cast<long long>(value);
  };
  if (number(true) != 0x1A45DFA3) return -1;
  const long long headerSize = number(false);
  if (headerSize < 0 || headerSize > head.size()) return -1;
  at += headerSize;
  if (number(true) != 0x18538067) return -1;
  const long long segmentSize = number(false);
  return segmentSize < 0 ? -1 : at + segmentSize;
}

uint32_t littleEndian(const char* p) {
  const auto* u = reinterpret_cast<const uint8_t*>(p);
  return uint32_t(u[3]) << 24 | uint32_t(u[2]) << 16 | uint32_t(u[1]) << 8 | u[0];
}

// Top-level chunks are walked at most this many: a file of noise ends the
// walk long before.
constexpr int kMaxTopLevel = 1 << 20;

// Whether an AVI RIFF chunk ("RIFF", "AVIX") runs past the end of the file.
bool aviCut(QFile& file, long long size) {
  long long at = 0;
  for (int n = 0; n < kMaxTopLevel && at + 8 <= size; ++n) {
    if (!file.seek(at)) return false;
    const QByteArray head = file.read(8);
    if (head.size() < 8) return false;
    const long long chunk = littleEndian(head.constData() + 4);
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

// Whether the last Ogg page runs past the end of the file: the walk starts
// at the first page in the file's last bytes whose checksum holds (a page is
// at most 65,307 bytes) and follows the pages' sizes to the end. Bytes that
// are no page end the walk (appended bytes).
bool oggCut(QFile& file, long long size) {
  constexpr long long kTail = 3 * 65536;
  const long long from = std::max(0LL, size - kTail);
  if (!file.seek(from)) return false;
  const QByteArray tail = file.read(size - from);
  const int n = int(tail.size());
  const char* d = tail.constData();
  // The page at `at`: its length, 0 when the bytes there are no page header,
  // -1 when its header or body runs past the end.
  auto pageLength = [&](int at) -> int {
    if (n - at < 27) return std::memcmp(d + at, "OggS", size_t(std::min(4, n - at))) == 0 ? -1 : 0;
    if (std::memcmp(d + at, "OggS", 4) != 0) return 0;
    const int segments = uint8_t(d[at + 26]);
    if (at + 27 + segments > n) return -1;
    int length = 27 + segments;
    for (int i = 0; i < segments; ++i) length += uint8_t(d[at + 27 + i]);
    return at + length > n ? -1 : length;
  };
  int at = tail.indexOf("OggS");
  for (; at >= 0; at = tail.indexOf("OggS", at + 1)) {
    const int length = pageLength(at);
    if (length > 0 && oggCrc(d + at, length) == littleEndian(d + at + 22)) break;
  }
  while (at >= 0 && at < n) {
    const int length = pageLength(at);
    if (length < 0) return true;
    if (length == 0) return false;
    at += length;
  }
  return false;
}

bool named(const char* format, const char* name) {
  const QByteArray all(format ? format : "");
  return all.split(',').contains(QByteArray(name));
}

}  // namespace

bool endsClearlyShort(long long deliveredEnd, long long statedEnd, long long frame) {
  if (statedEnd == kNoTime) return false;
  if (deliveredEnd == kNoTime) return true;
  return deliveredEnd + kShortFrames * std::max(0LL, frame) < statedEnd;
}

Statements statementsOf(const QString& path, const char* format, const Mp4Index* mp4) {
  Statements out;
  if (!QFileInfo(path).isFile()) return out;
  if (named(format, "mov")) {
    // The boxes as read for the source, else read here.
    const std::shared_ptr<const Mp4Index> read = mp4 ? nullptr : readMp4Index(path);
    const Mp4Index& boxes = mp4 ? *mp4 : *read;
    out.cut = boxes.indexCut || boxes.mediaCut;
    out.trackLengths = out.videoLength = true;
    return out;
  }
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return out;
  const long long size = file.size();
  if (named(format, "matroska")) {
    out.matroskaEnd = matroskaEnd(file);
    out.fileLength = out.matroskaEnd >= 0;
  } else if (named(format, "flv")) {
    out.fileLength = true;
  } else if (named(format, "avi")) {
    out.cut = aviCut(file, size);
    out.videoLength = true;
  } else if (named(format, "ogg")) {
    out.cut = oggCut(file, size);
  }
  return out;
}

bool mp4IndexCut(const Mp4Index& mp4) { return mp4.mp4 && (mp4.indexCut || (mp4.media && !mp4.index)); }

}  // namespace ztool
