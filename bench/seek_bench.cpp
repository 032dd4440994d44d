// Times jumps of the picture player: for each given time, the wall-clock
// time from the request to the picture being shown (the player's image
// changes). The player is opened once and shows its first picture before the
// first jump; the times are chosen by the caller so that each jump seeks
// (backwards, or more than a second ahead).
//
// With --reader, the jumps of the source alone, as the player's thread makes
// them: the source is opened once, and each jump is seekVideo and the
// nextVideo that brings the picture at or before the time (nothing of the
// opening, no screen picture), the like of bench/ffmpeg_seek_bench.
//
// usage: seek_bench [--reader] FILE SECONDS...

#include "media/Media.h"
#include "media/Preview.h"

#include <QCoreApplication>
#include <QImage>
#include <QString>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// Waits until the player's picture differs from `before`; false after 60 s.
bool waitForNew(const zwebm::PreviewPlayer& player, qint64 before) {
  const auto end = Clock::now() + std::chrono::seconds(60);
  while (Clock::now() < end) {
    const QImage image = player.image();
    if (!image.isNull() && image.cacheKey() != before) return true;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return false;
}

// The jumps of the source alone (see above).
int readerJumps(int argc, char** argv) {
  ztool::MfThread guard;
  QString error;
  auto source = zwebm::openSource(QString::fromLocal8Bit(argv[0]), 30, QString(), &error, nullptr);
  ztool::Frame frame;
  if (!source || source->nextVideo(frame) != 1) {
    std::fprintf(stderr, "ERROR %s\n", error.toLocal8Bit().constData());
    return 1;
  }
  double total = 0;
  for (int i = 1; i < argc; ++i) {
    const double t = std::atof(argv[i]);
    const auto t0 = Clock::now();
    if (!source->seekVideo(t) || source->nextVideo(frame) != 1) {
      std::fprintf(stderr, "ERROR no picture for %.3f s\n", t);
      return 1;
    }
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    total += ms;
    std::printf("jump %s s  %.1f ms  picture %.3f s\n", argv[i], ms, frame.time);
  }
  std::printf("total %.1f ms\n", total);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::strcmp(argv[1], "--reader") == 0) return readerJumps(argc - 2, argv + 2);
  QCoreApplication app(argc, argv);
  if (argc < 3) {
    std::fprintf(stderr, "usage: seek_bench [--reader] FILE SECONDS...\n");
    return 2;
  }
  zwebm::PreviewPlayer player(nullptr);
  player.open(QString::fromLocal8Bit(argv[1]), 30, QString());
  if (!waitForNew(player, 0)) {
    std::fprintf(stderr, "ERROR no picture\n");
    return 1;
  }
  double total = 0;
  for (int i = 2; i < argc; ++i) {
    const double t = std::atof(argv[i]);
    const qint64 before = player.image().cacheKey();
    const auto t0 = Clock::now();
    player.request(t);
    if (!waitForNew(player, before)) {
      std::fprintf(stderr, "ERROR no picture for %.3f s\n", t);
      return 1;
    }
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    total += ms;
    std::printf("jump %s s  %.1f ms\n", argv[i], ms);
  }
  std::printf("total %.1f ms\n", total);
  return 0;
}
