/*
 * Turns the menu size level and a screen's height into the unit that window lengths are scaled by,
 * and holds the shared steps for emptying a window, painting its light panel and shaping its mask.
 * Callers multiply lengths by U and truncate them with px. The level is process-wide state, and
 * changing it redraws nothing: whoever writes it rebuilds the windows, as ToolShell::setLevel
 * does.
 */
#include "toolkit/ui/Style.h"

#include <QLayout>
#include <QPainter>
#include <QPen>
#include <QPointer>
#include <QScreen>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace ztool {

int g_level = 1;

int levelIndex() { return g_level < 0 ? 0 : (g_level > 2 ? 2 : g_level); }

int px(double v) {
  constexpr double kMax = 16777215;
  // Only NaN differs from itself. It would pass both clamp comparisons below and reach the int
  // conversion, which is undefined for it.
  if (!(v == v)) return 0;
  return int(v > kMax ? kMax : (v < -kMax ? -kMax : v));
}

double U(const QScreen* screen) {
  // A screen 2160 pixels high at level 1 gives 2.0 * 0.75 = 1.5, so a length of 5 units becomes
  // int(7.5) = 7.
  const double factor = kLevels[size_t(levelIndex())];
  if (!screen) return factor;
  // Keep this order (height / 1080 first): callers derive pixel sizes from
  // the exact double it gives.
  return screen->geometry().height() / 1080.0 * factor;
}

double devicePixel(const QPainter& painter) {
  const QPaintDevice* device = painter.device();
  const double ratio = device ? device->devicePixelRatio() : 1.0;
  return ratio > 0 ? 1.0 / ratio : 1.0;
}

void deleteContent(QWidget* owner) {
  // Collected first, because each deletion changes the owner's child list. A widget that goes
  // along with an earlier one leaves a null pointer, and deleting null does nothing.
  QList<QPointer<QWidget>> content;
  for (QObject* child : owner->children()) {
    auto* widget = qobject_cast<QWidget*>(child);
    if (widget && !widget->isWindow()) content.append(widget);
  }
  for (const QPointer<QWidget>& widget : content) delete widget.data();
  delete owner->layout();
}

void paintLightPanel(QPainter& painter, const QSizeF& size, double unit) {
  const double a = unit;
  const QRectF panel(3 * a, 13 * a, size.width() - 6 * a, size.height() - 16 * a);
  auto pen = [](const QColor& colour, double width) {
    return QPen(QBrush(colour), width, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin);
  };
  painter.setRenderHint(QPainter::Antialiasing, true);
  painter.setBrush(QColor(245, 245, 245));
  painter.setPen(pen(QColor(0, 0, 0, 40), 3 * a));
  painter.drawRoundedRect(panel, 14 * a, 14 * a);
  painter.setBrush(Qt::NoBrush);
  painter.setPen(pen(QColor(60, 60, 60), std::max(1.6 * a, 1.0)));
  painter.drawRoundedRect(panel, 14 * a, 14 * a);
}

QRegion roundedRegion(const QRectF& rect, double radius) {
  QRegion region;
  if (rect.isEmpty()) return region;
  // Half the shorter side at most, so that opposite corner centres never cross and the clamps
  // below get ordered bounds.
  const double r = std::clamp(radius, 0.0, std::min(rect.width(), rect.height()) / 2);
  const int top = int(std::floor(rect.top()));
  const int bottom = int(std::ceil(rect.bottom()));
  for (int y = top; y < bottom; ++y) {
    // The row's widest point: where it comes nearest to the corner circles'
    // centres (their rows lie between rect.top() + r and rect.bottom() - r).
    const double nearest = std::clamp(rect.top() + r, double(y), double(y + 1));
    const double nearestLow = std::clamp(rect.bottom() - r, double(y), double(y + 1));
    double inset = 0;
    const double above = rect.top() + r - nearest;
    const double below = nearestLow - (rect.bottom() - r);
    const double dy = std::max({above, below, 0.0});
    // With top 0 and r = 10, row 0 has dy = 9 and inset 10 - sqrt(19), about 5.6.
    if (dy > 0) inset = r - std::sqrt(std::max(0.0, r * r - dy * dy));
    const int left = int(std::floor(rect.left() + inset));
    const int right = int(std::ceil(rect.right() - inset));
    if (right > left) region += QRect(left, y, right - left, 1);
  }
  return region;
}

}  // namespace ztool
