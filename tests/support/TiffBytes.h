#pragma once
// A TIFF written byte by byte, for tests that need what libtiff refuses to
// write.

#include <QByteArray>
#include <QVector>

namespace ztest {

// The bytes of an uncompressed, tiled 8-bit RGB (3 samples) or RGBA (4, the
// fourth straight alpha) TIFF, written by hand, since libtiff writes no tile
// sides that the format forbids. Every sample is `fill`. `entries` is how
// many tile offsets and byte counts the file lists (-1: one per tile); the
// listed tiles all point at the data, and libtiff gives the ones left out
// offset 0, where the file's own header lies.
inline QByteArray handTiledTiff(quint32 width, quint32 height, quint32 tileWidth, quint32 tileLength,
                                quint16 samples, int entries = -1, quint8 fill = 200) {
  auto le16 = [](quint16 v) {
    QByteArray b(2, 0);
    b[0] = char(v & 0xFF);
    b[1] = char(v >> 8);
    return b;
  };
  auto le32 = [&](quint32 v) -> QByteArray { return le16(quint16(v & 0xFFFF)) + le16(quint16(v >> 16)); };
  const quint32 across = (width + tileWidth - 1) / tileWidth, down = (height + tileLength - 1) / tileLength;
  const quint32 tiles = entries < 0 ? across * down : quint32(entries);
  const quint32 tileBytes = tileWidth * tileLength * samples;
  struct Tag {
    quint16 tag, type;  // type 3 SHORT, 4 LONG
    QVector<quint32> values;
  };
  QVector<Tag> tags{{256, 4, {width}},
                    {257, 4, {height}},
                    {258, 3, QVector<quint32>(samples, 8)},
                    {259, 3, {1}},  // no compression
                    {262, 3, {2}},  // RGB
                    {277, 3, {samples}},
                    {284, 3, {1}},  // contiguous
                    {322, 4, {tileWidth}},
                    {323, 4, {tileLength}},
                    {324, 4, QVector<quint32>(int(tiles), 0)},
                    {325, 4, QVector<quint32>(int(tiles), tileBytes)}};
  if (samples == 4) tags.append({338, 3, {2}});  // straight alpha
  const quint32 ifdBytes = 2 + 12 * quint32(tags.size()) + 4;
  // Values that do not fit in an entry follow the directory, then the data.
  quint32 external = 8 + ifdBytes;
  for (const Tag& t : tags) {
    const quint32 bytes = quint32(t.values.size()) * (t.type == 3 ? 2 : 4);
    if (bytes > 4) external += bytes;
  }
  const QByteArray data = QByteArray(int(tileBytes), char(fill));
  for (Tag& t : tags)
    if (t.tag == 324) t.values.fill(external);
  QByteArray file = QByteArray("II", 2) + le16(42) + le32(8) + le16(quint16(tags.size()));
  QByteArray values;
  auto encode = [&](const Tag& t) -> QByteArray {
    QByteArray b;
    for (quint32 v : t.values) b += t.type == 3 ? le16(quint16(v)) : le32(v);
    return b;
  };
  for (const Tag& t : tags) {
    const QByteArray b = encode(t);
    file += le16(t.tag) + le16(t.type) + le32(quint32(t.values.size()));
    if (b.size() <= 4) {
      file += b + QByteArray(4 - b.size(), 0);
    } else {
      file += le32(8 + ifdBytes + quint32(values.size()));
      values += b;
    }
  }
  file += le32(0);  // no further directory
  return file + values + data;
}

}  // namespace ztest
