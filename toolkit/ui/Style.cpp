#include "toolkit/ui/Style.h"

#include <QScreen>

namespace ztool {

int g_level = 1;

int levelIndex() { return g_level < 0 ? 0 : (g_level > 2 ? 2 : g_level); }

int px(double v) {
  constexpr double kMax = 16777215;
  if (!(v == v)) return 0;
  return int(v > kMax ? kMax : (v < -kMax ? -kMax : v));
}

double U(const QScreen* screen) {
  const double factor = kLevels[size_t(levelIndex())];
  if (!screen) return factor;
  // Keep this order (height / 1080 first): callers derive pixel sizes from
  // the exact double it gives.
  return screen->geometry().height() / 1080.0 * factor;
}

}  // namespace ztool
