#pragma once
// Reading converted WebM files back with outside tools: pictures (and their
// alpha) decoded by ffmpeg's libvpx decoder, and mkvinfo's element listing.

#include "tests/support/Tools.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QList>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

namespace ztest {

// Decoded pictures of a file, planar 4:2:0 (with a full-size alpha plane
// after the chroma when `alpha`).
struct Decoded {
  int width = 0, height = 0;
  bool alpha = false;
  QByteArray raw;

  qsizetype frameBytes() const { return lumaBytes() * (alpha ? 2 : 1) + 2 * chromaBytes(); }
  int count() const { return width > 0 ? int(raw.size() / frameBytes()) : 0; }
  const uchar* y(int i) const { return reinterpret_cast<const uchar*>(raw.constData()) + i * frameBytes(); }
  const uchar* a(int i) const { return y(i) + lumaBytes() + 2 * chromaBytes(); }

 private:
  qsizetype lumaBytes() const { return qsizetype(width) * height; }
  qsizetype chromaBytes() const { return qsizetype((width + 1) / 2) * ((height + 1) / 2); }
};

// Decodes the first video stream of `path` (width x height) with libvpx, so
// that the alpha stream is read too; every stored frame once.
inline bool decodeVideo(const QString& path, int width, int height, bool alpha, Decoded* out) {
  out->width = width;
  out->height = height;
  out->alpha = alpha;
  return run(
      "ffmpeg",
      {"-hide_banner", "-loglevel", "error", "-nostdin", "-c:v", "libvpx-vp9", "-i", path, "-map", "0:v:0",
       "-fps_mode", "passthrough", "-f", "rawvideo", "-pix_fmt", alpha ? "yuva420p" : "yuv420p", "-"},
      &out->raw);
}

// mkvinfo's full listing (-v -v, binary elements as full hex dumps) without
// the byte positions of the elements.
inline QString mkvinfo(const QString& path) {
  QByteArray out;
  run("mkvinfo", {"-v", "-v", "-X", path}, &out);
  return QString::fromUtf8(out).replace(QRegularExpression(QStringLiteral(" at \\d+\\n")),
                                        QStringLiteral("\n"));
}

// The payload sizes of the blocks of `track`, in file order, from a listing
// of mkvinfo().
inline QList<int> blockSizes(const QString& listing, int track) {
  static const QRegularExpression frame(QStringLiteral("Frame with size (\\d+)"));
  const QString tag = QStringLiteral("track number %1,").arg(track);
  const QStringList lines = listing.split(QLatin1Char('\n'));
  QList<int> sizes;
  for (int i = 0; i + 1 < lines.size(); ++i) {
    if (!lines[i].contains(tag) || !lines[i].contains(QLatin1String("lock"))) continue;
    const QRegularExpressionMatch m = frame.match(lines[i + 1]);
    if (m.hasMatch()) sizes << m.captured(1).toInt();
  }
  return sizes;
}

inline bool writeFile(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

inline QByteArray readFile(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Temporary files a conversion may have left in `folder`.
inline QStringList leftovers(const QString& folder) {
  return QDir(folder).entryList({QStringLiteral("*.part")}, QDir::Files | QDir::Hidden | QDir::System);
}

}  // namespace ztest
