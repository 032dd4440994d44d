/*
 * Paints two rounded bars over each other: a faint track across the width, then the accent colour
 * from the left edge as far as the work has come.
 */
#include "app/ProgressBar.h"

#include "toolkit/ui/Style.h"

#include <QPainter>

namespace zwebm::app {

ProgressBar::ProgressBar(QWidget* parent) : QWidget(parent) {}

void ProgressBar::paintEvent(QPaintEvent*) {
  const double w = width();
  const double h = height();
  const double radius = h / 4;
  // A NaN fails both comparisons and becomes 0; 1.7 becomes 1 and -0.2 becomes 0.
  const double f = fraction > 1 ? 1.0 : (fraction > 0 ? fraction : 0.0);
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing, true);
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(255, 255, 255, 45));
  painter.drawRoundedRect(QRectF(1, h / 4, w - 2, h / 2), radius, radius);
  painter.setBrush(ztool::kLilac);
  painter.drawRoundedRect(QRectF(1, h / 4, f * (w - 2), h / 2), radius, radius);
}

}  // namespace zwebm::app
