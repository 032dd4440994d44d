// Converts one file into WebM through zwebm::convertToWebm, the way the
// "--convert" mode does, and prints the outcome: frames, bytes and the time
// the conversion took. The exit code is 1 when the conversion fails.
//
// usage: convert_bench INPUT OUTPUT [QUALITY [FPS]]
//   QUALITY  0 High, 1 Medium (default), 2 Low
//   FPS      frame rate of an image sequence (default 30)

#include "media/WebmEncode.h"

#include <QString>

#include <atomic>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc < 3 || argc > 5) {
    std::fprintf(stderr, "usage: convert_bench INPUT OUTPUT [QUALITY [FPS]]\n");
    return 2;
  }
  zwebm::ConvertOptions options;
  options.writingApp = QStringLiteral("ZWebm bench");
  if (argc > 3) options.quality = std::atoi(argv[3]);
  if (argc > 4) options.fps = std::atoi(argv[4]);
  const std::atomic<bool> cancel{false};
  const zwebm::ConvertResult r = zwebm::convertToWebm(QString::fromLocal8Bit(argv[1]),
                                                      QString::fromLocal8Bit(argv[2]), options, {}, cancel);
  if (!r.ok) {
    std::fprintf(stderr, "ERROR %s\n", r.error.toLocal8Bit().constData());
    return 1;
  }
  std::printf("frames %lld  %dx%d  alpha %d  audio %d  bytes %lld  %.3f s\n", r.frames, r.width, r.height,
              int(r.alpha), int(r.audio), r.bytes, r.elapsed);
  return 0;
}
