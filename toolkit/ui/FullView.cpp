/*
 * Lays out, fits, zooms and paints up to four pictures. paintEvent, wheelEvent and a right press
 * first call ensureFit, which derives fitScale and fitted from the current window size. Wheel and
 * drag then change zoom, viewX and viewY, and clampView pulls the result back into bounds. The
 * zoomed flag decides whether the view follows the fit or keeps what the user chose.
 */
#include "toolkit/ui/FullView.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace ztool {

FullView::FullView() : QWidget(nullptr, Qt::FramelessWindowHint) { setAttribute(Qt::WA_OpaquePaintEvent); }

int FullView::shown() const { return int(std::min<qsizetype>(tiles.size(), kMaxTiles)); }

bool FullView::single() const { return tiles.size() == 1 && !tiles.first().image.isNull(); }

void FullView::setTiles(const QList<Tile>& next) {
  // Worked out before tiles is replaced, since it compares the old picture's id with the new one.
  const bool keep = tiles.size() == 1 && next.size() == 1 && tiles.first().id == next.first().id;
  tiles = next.mid(0, kMaxTiles);
  // Clearing the flag is enough: the next ensureFit resets zoom and view position.
  if (!keep) zoomed = false;
  update();
}

QRectF FullView::fitRect(const QSize& size, const QRectF& area) {
  if (size.width() <= 0 || size.height() <= 0) return area;
  // The smaller ratio makes both sides fit: 1920x1080 in a 960x1080 area gives 0.5, so 960x540
  // starting 270 below the area's top.
  const double s = std::min(area.width() / size.width(), area.height() / size.height());
  const QPointF c = area.center();
  return QRectF(c.x() - s * size.width() / 2, c.y() - s * size.height() / 2, s * size.width(),
                s * size.height());
}

QList<QRectF> FullView::slotRects(int n) const {
  const double W = width();
  const double H = height();
  if (n < 2) return {QRectF(0, 0, W, H)};
  if (n == 2) return {QRectF(0, 0, W / 2, H), QRectF(W / 2, 0, W / 2, H)};
  QList<QRectF> quadrants{QRectF(0, 0, W / 2, H / 2), QRectF(W / 2, 0, W / 2, H / 2),
                          QRectF(0, H / 2, W / 2, H / 2), QRectF(W / 2, H / 2, W / 2, H / 2)};
  if (n == 3) quadrants.removeLast();
  return quadrants;
}

QList<QRect> FullView::imageRects() const {
  const int n = shown();
  const QList<QRectF> slots = slotRects(n);
  const QPoint origin = geometry().topLeft();
  QList<QRect> rects;
  for (int i = 0; i < n; ++i) {
    const QImage& image = tiles.at(i).image;
    const QRectF r = image.isNull() ? slots.at(i) : fitRect(image.size(), slots.at(i));
    rects.append(r.toRect().translated(origin));
  }
  return rects;
}

void FullView::ensureFit() {
  if (!single()) return;
  const QSize image = tiles.first().image.size();
  const double W = width();
  const double H = height();
  const double s = std::min(W / image.width(), H / image.height());
  fitScale = s;
  fitted = QRectF((W - image.width() * s) / 2, (H - image.height() * s) / 2, image.width() * s,
                  image.height() * s);
  if (!zoomed) {
    zoom = s;
    viewX = fitted.left();
    viewY = fitted.top();
  }
}

void FullView::clampView() {
  if (!single()) return;
  const QSize image = tiles.first().image.size();
  const double w = image.width() * zoom;
  const double h = image.height() * zoom;
  // An axis no longer than the fit is pinned to it; a longer one moves only until its edge meets
  // the fit's edge. With fitted from 0 to 1920 and w at 3840, viewX stays within -1920 to 0.
  viewX = fitted.width() >= w ? fitted.left() : std::max(std::min(fitted.left(), viewX), fitted.right() - w);
  viewY = fitted.height() >= h ? fitted.top() : std::max(std::min(fitted.top(), viewY), fitted.bottom() - h);
  // The tolerance absorbs rounding, so zooming back out lands exactly on the fit and the picture
  // follows the window size again.
  if (zoom <= 1.0000001 * fitScale) {
    zoom = fitScale;
    viewX = fitted.left();
    viewY = fitted.top();
    zoomed = false;
  }
}

void FullView::wheelEvent(QWheelEvent* event) {
  if (!single()) return;
  ensureFit();
  // A window without area has nothing to zoom (and would divide by zero).
  if (!(fitScale > 0) || !(zoom > 0)) return;
  // One wheel notch is 120 units: forward scales by 1.25, back by 0.8.
  const double factor = std::pow(1.25, event->angleDelta().y() / 120.0);
  const double next = std::max(std::min(32 * fitScale, zoom * factor), fitScale);
  const QPointF p = event->position();
  // Keeps the picture point under the mouse in place, so it needs the old zoom. With the mouse at
  // 100, viewX 0 and zoom going from 1 to 2, viewX becomes -100 and picture pixel 100 is still at
  // 100.
  viewX = p.x() - (p.x() - viewX) * next / zoom;
  viewY = p.y() - (p.y() - viewY) * next / zoom;
  zoom = next;
  zoomed = true;
  clampView();
  update();
}

void FullView::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::RightButton && single()) {
    ensureFit();
    if (!(fitScale > 0)) return;
    panning = true;
    lastPos = event->position();
    setCursor(Qt::ClosedHandCursor);
    return;
  }
  pressHook(event);
}

void FullView::mouseMoveEvent(QMouseEvent* event) {
  if (!panning) {
    moveHook(event);
    return;
  }
  // Unzoomed there is nothing to move, but lastPos below still advances, so a wheel zoom in
  // mid-drag does not make the picture jump.
  if (zoomed) {
    const QPointF d = event->position() - lastPos;
    viewX += d.x();
    viewY += d.y();
    clampView();
  }
  lastPos = event->position();
  update();
}

void FullView::mouseReleaseEvent(QMouseEvent* event) {
  // Tests panning, not single(): the pictures may have changed during the drag, and the pan must
  // still end.
  if (event->button() == Qt::RightButton && panning) {
    panning = false;
    unsetCursor();
    return;
  }
  releaseHook(event);
}

void FullView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // WA_OpaquePaintEvent stops Qt from clearing the window first, so this fill must cover all of
  // it.
  painter.fillRect(rect(), Qt::black);
  painter.setRenderHint(QPainter::SmoothPixmapTransform, true);

  if (single()) {
    ensureFit();
    const QImage& image = tiles.first().image;
    const QRectF target(viewX, viewY, image.width() * zoom, image.height() * zoom);
    if (clipToFit) {
      paintTileBackground(painter, target.intersected(fitted));
      painter.save();
      painter.setClipRect(fitted);
      painter.drawImage(target, image);
      painter.restore();
    } else {
      painter.drawImage(target, image);
    }
  } else {
    const int n = shown();
    const QList<QRectF> slots = slotRects(std::max(n, 1));
    for (int i = 0; i < n; ++i) {
      const QImage& image = tiles.at(i).image;
      const QRectF r = image.isNull() ? slots.at(i) : fitRect(image.size(), slots.at(i));
      paintTileBackground(painter, r);
      if (!image.isNull()) painter.drawImage(r, image);
    }
  }

  paintOverlay(painter);

  if (separators && tiles.size() > 1) {
    const int W = width();
    const int H = height();
    // Lines thicken with the window height: 1 pixel below 2160, 2 at 2160, 4 at 4320. d shifts
    // them back by about half, so at 2160 the two pixels straddle the middle.
    const int t = H < 2160 ? 1 : H / 1080;
    const int d = H < 2160 ? 0 : H / 2160;
    painter.fillRect(QRect(W / 2 - d, 0, t, H), Qt::white);
    if (tiles.size() > 2) painter.fillRect(QRect(0, H / 2 - d, W, t), Qt::white);
  }
}

void FullView::closeEvent(QCloseEvent* event) {
  if (!onCloseRequest || onCloseRequest()) {
    QCoreApplication::quit();
    return;
  }
  event->ignore();
}

void FullView::changeEvent(QEvent* event) {
  if (event->type() == QEvent::WindowStateChange && onMinimized) onMinimized(isMinimized());
  QWidget::changeEvent(event);
}

}  // namespace ztool
