// Times the quarter turn of 1080p pictures (toolkit/media/MfVideoFfmpeg.h,
// turnPlane) against a turn of one element at a time in picture order, in the
// same process, in alternating runs, and prints the medians per picture.
//
// A picture is what a phone clip's decoder gives: NV12 at 1920 x 1080 (the
// luma plane of single bytes, the chroma plane of byte pairs at 960 x 540),
// shown turned by 90 degrees (1080 x 1920).
//
// usage: turn_bench [RUNS] [PICTURES]   (defaults: 9 runs of 30 pictures)

#include "toolkit/media/MfVideoFfmpeg.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

using ztool::mfav::MfTurn;

namespace {

constexpr int kWidth = 1920, kHeight = 1080;

// One element at a time, in the order of the shown picture's rows.
void plainTurn(const uint8_t* src, long long srcPitch, int w, int h, int bytes, const MfTurn& t, uint8_t* dst,
               long long dstPitch) {
  const ztool::mfav::MfTurnSteps s = ztool::mfav::turnSteps(t, srcPitch, w, h, bytes);
  const uint8_t* row = src + s.origin;
  for (int y = 0; y < s.shownH; ++y, row += s.down) {
    const uint8_t* from = row;
    uint8_t* to = dst + y * dstPitch;
    for (int x = 0; x < s.shownW; ++x, from += s.across, to += bytes) std::memcpy(to, from, size_t(bytes));
  }
}

using Turn = void (*)(const uint8_t*, long long, int, int, int, const MfTurn&, uint8_t*, long long);

// Milliseconds per picture for `pictures` NV12 pictures turned by `turn`.
double perPicture(Turn turn, int pictures, const std::vector<uint8_t>& src, std::vector<uint8_t>& dst) {
  MfTurn quarter;
  quarter.a = 0;
  quarter.b = 1;
  quarter.c = -1;
  quarter.d = 0;
  const long long pitch = kWidth, shownPitch = kHeight;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < pictures; ++i) {
    turn(src.data(), pitch, kWidth, kHeight, 1, quarter, dst.data(), shownPitch);
    turn(src.data() + pitch * kHeight, pitch, kWidth / 2, kHeight / 2, 2, quarter,
         dst.data() + shownPitch * kWidth, shownPitch);
  }
  const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
  return took.count() / pictures;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
  const int pictures = argc > 2 ? std::max(1, std::atoi(argv[2])) : 30;
  std::vector<uint8_t> src(size_t(kWidth) * kHeight * 3 / 2), dst(src.size());
  for (size_t i = 0; i < src.size(); ++i) src[i] = uint8_t(i * 2654435761u >> 24);
  std::vector<uint8_t> check(dst.size());
  perPicture(ztool::mfav::turnPlane, 1, src, dst);
  perPicture(plainTurn, 1, src, check);
  if (dst != check) {
    std::fprintf(stderr, "the two turns differ\n");
    return 1;
  }
  std::vector<double> ours, plain;
  for (int r = 0; r < runs; ++r) {
    ours.push_back(perPicture(ztool::mfav::turnPlane, pictures, src, dst));
    plain.push_back(perPicture(plainTurn, pictures, src, dst));
  }
  std::printf("1080p NV12 quarter turn, median of %d runs of %d pictures:\n", runs, pictures);
  std::printf("  turnPlane (squares)       %.2f ms per picture\n", median(ours));
  std::printf("  one element at a time     %.2f ms per picture\n", median(plain));
  return 0;
}
