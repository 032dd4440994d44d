#include "app/Backdrop.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

namespace zwebm::app {

void paintBg(QPainter& painter, const QRectF& rect, Bg bg, double cell) {
  if (bg == Bg::Black) {
    painter.fillRect(rect, Qt::black);
    return;
  }
  if (bg == Bg::White) {
    painter.fillRect(rect, Qt::white);
    return;
  }
  painter.save();
  painter.setClipRect(rect, Qt::ReplaceClip);
  painter.fillRect(rect, QColor(153, 153, 153));
  // A cell below 2 pixels (or NaN) gives 2; the upper bound keeps the int
  // conversion defined, and a cell larger than the rectangle paints one square.
  const double limited = std::isnan(cell) ? 2.0 : std::min(std::max(cell, 2.0), 1e7);
  const int c = int(limited);
  const QColor dark(102, 102, 102);
  const double w = rect.width();
  const double h = rect.height();
  for (long long r = 0; double(r) * c < h; ++r) {
    for (double x = (r % 2) ? c : 0; x < w; x += 2.0 * c)
      painter.fillRect(QRectF(rect.left() + x, rect.top() + double(r) * c, c, c), dark);
  }
  painter.restore();
}

}  // namespace zwebm::app
