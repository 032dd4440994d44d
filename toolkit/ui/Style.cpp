#include "toolkit/ui/Style.h"

#include <QLayout>
#include <QPainter>
#include <QPen>
#include <QPointer>
#include <QScreen>
#include <QWidget>

#include <algorithm>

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

double devicePixel(const QPainter& painter) {
  const QPaintDevice* device = painter.device();
  const double ratio = device ? device->devicePixelRatio() : 1.0;
  return ratio > 0 ? 1.0 / ratio : 1.0;
}

void deleteContent(QWidget* owner) {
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

}  // namespace ztool
