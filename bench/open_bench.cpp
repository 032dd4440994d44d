// Opens a source the way a conversion starts reading it: the source with its
// facts and first picture, then the first block of its sound (which opens
// the sound's own reader). Prints the time of each opening and the median;
// the exit code is 1 when the source cannot be opened.
//
// usage: open_bench FILE [TIMES]

#include "media/Media.h"

#include <QString>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "usage: open_bench FILE [TIMES]\n");
    return 2;
  }
  const int times = argc == 3 ? std::max(1, std::atoi(argv[2])) : 1;
  ztool::MfThread guard;
  std::vector<double> ms;
  for (int i = 0; i < times; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    QString error;
    auto source = zwebm::openSource(QString::fromLocal8Bit(argv[1]), 30, QString(), &error, nullptr);
    if (!source) {
      std::fprintf(stderr, "ERROR %s\n", error.toLocal8Bit().constData());
      return 1;
    }
    std::vector<float> samples;
    double start = 0;
    if (source->nextAudio(samples, start) < 0) {
      std::fprintf(stderr, "ERROR %s\n", source->error.toLocal8Bit().constData());
      return 1;
    }
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    std::printf("open %.1f ms\n", ms.back());
  }
  std::sort(ms.begin(), ms.end());
  std::printf("median %.1f ms\n", ms[ms.size() / 2]);
  return 0;
}
