// Decodes a source from end to end the way a conversion reads it: every
// picture, then all audio. Any source the program opens works: a video file,
// a WebM file (with its alpha), or a PNG/TIFF sequence (named by its folder
// or one of its images, at FPS frames per second, with its WAV file). Prints
// the counts and the time taken; the exit code is 1 when the source cannot
// be read.
//
// usage: decode_bench FILE [FPS]

#include "media/Media.h"

#include <QString>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "usage: decode_bench FILE [FPS]\n");
    return 2;
  }
  const int fps = argc == 3 ? std::atoi(argv[2]) : 30;
  const auto t0 = std::chrono::steady_clock::now();
  ztool::MfThread guard;
  QString error;
  auto source =
      zwebm::openSource(QString::fromLocal8Bit(argv[1]), fps, QStringLiteral("auto"), &error, nullptr);
  if (!source) {
    std::fprintf(stderr, "ERROR %s\n", error.toLocal8Bit().constData());
    return 1;
  }
  const auto t1 = std::chrono::steady_clock::now();
  ztool::Frame frame;
  long long frames = 0, alphaFrames = 0;
  int r;
  while ((r = source->nextVideo(frame)) == 1) {
    ++frames;
    if (!frame.a.empty()) ++alphaFrames;
  }
  if (r < 0) {
    std::fprintf(stderr, "ERROR %s\n", source->error.toLocal8Bit().constData());
    return 1;
  }
  const auto t2 = std::chrono::steady_clock::now();
  std::vector<float> samples;
  double start = 0;
  long long floats = 0;
  while ((r = source->nextAudio(samples, start)) == 1) floats += static_cast<long long>(samples.size());
  if (r < 0) {
    std::fprintf(stderr, "ERROR %s\n", source->error.toLocal8Bit().constData());
    return 1;
  }
  const auto t3 = std::chrono::steady_clock::now();
  auto sec = [](auto a, auto b) { return std::chrono::duration<double>(b - a).count(); };
  std::printf(
      "frames %lld (with alpha %lld)  audio floats %lld  %.3f s (open %.3f, video %.3f, audio %.3f)\n",
      frames, alphaFrames, floats, sec(t0, t3), sec(t0, t1), sec(t1, t2), sec(t2, t3));
  return 0;
}
