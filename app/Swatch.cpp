/*
 * Paints a backdrop cut to rounded corners, a thin pale outline over its edge and, while the
 * button is checked, an accent ring around both.
 */
#include "app/Swatch.h"

#include "toolkit/ui/Style.h"

#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace zwebm::app {

Swatch::Swatch(QWidget* parent) : QAbstractButton(parent) {}

void Swatch::paintEvent(QPaintEvent*) {
  const double w = width();
  const double h = height();
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing, true);
  // At least 1.5 device pixels.
  const double s = std::max(0.09 * w, 1.5 * ztool::devicePixel(painter));
  // Keeps a gap between ring and backdrop: at width 50 with s = 4.5, the ring takes the outer 4.5
  // and the backdrop starts at 7.2.
  const double inset = 1.6 * s;
  const QRectF r(inset, inset, w - 2 * inset, h - 2 * inset);
  const double radius = 0.12 * w;

  QPainterPath shape;
  shape.addRoundedRect(r, radius, radius);
  // The backdrop is painted into an image first: paintBg replaces the
  // painter's clip with its rectangle, which would lose the rounded corners.
  if (r.width() >= 1 && r.height() >= 1) {
    // Adding 1 after the cut to int covers a fractional size: 35.6 needs 36 pixels, and the clip
    // trims the excess.
    QImage backdrop(int(r.width()) + 1, int(r.height()) + 1, QImage::Format_ARGB32_Premultiplied);
    backdrop.fill(Qt::transparent);
    {
      QPainter inner(&backdrop);
      paintBg(inner, QRectF(0, 0, r.width(), r.height()), bg, 0.25 * r.width());
    }
    painter.setClipPath(shape);
    painter.drawImage(r.topLeft(), backdrop);
    painter.setClipping(false);
  }

  painter.setBrush(Qt::NoBrush);
  painter.setPen(QPen(QBrush(QColor(255, 255, 255, 140)), 1, Qt::SolidLine));
  painter.drawRoundedRect(r, radius, radius);
  if (isChecked()) {
    painter.setPen(QPen(QBrush(ztool::kLilac), s, Qt::SolidLine));
    // A pen straddles its path, so moving the path in by s / 2 keeps the whole stroke inside the
    // widget.
    painter.drawRoundedRect(QRectF(s / 2, s / 2, w - s, h - s), 0.2 * w, 0.2 * w);
  }
}

}  // namespace zwebm::app
