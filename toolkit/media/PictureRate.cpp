// The rule for a stream's picture rate; see PictureRate.h.

#include "toolkit/media/PictureRate.h"

#include <cmath>
#include <cstdint>

namespace ztool {

namespace {

bool sameRate(PictureRatio a, PictureRatio b) { return int64_t(a.num) * b.den == int64_t(b.num) * a.den; }

}  // namespace

bool stepOnRate(double step, PictureRatio rate, double tick) {
  if (!rate.known() || !std::isfinite(step) || !(tick >= 0)) return false;
  const double period = double(rate.den) / double(rate.num);
  // A tick's rounding either way, and what doubles lose on the way.
  return std::fabs(step - period) <= tick + period * 1e-9;
}

PictureRatio pictureRate(const RateEvidence& e) {
  if (!e.base.known()) return e.mean;
  if (!e.mean.known() || sameRate(e.mean, e.base)) return e.base;
  if (e.steps > 0) return e.onBase * 10 >= e.steps * 9 ? e.base : e.mean;
  if (e.count > 0 && e.length > 0 && std::isfinite(e.length)) {
    const double atBase = e.length * double(e.base.num) / double(e.base.den);
    if (std::fabs(double(e.count) - atBase) <= 1.0) return e.base;
  }
  return e.mean;
}

}  // namespace ztool
