/*
 * Lets the user mark quads by mouse, keeping pinned corners in picture pixels and unpinned ones in
 * window pixels; cornerPos turns both into window positions for hit tests and painting. A press
 * picks a corner or the whole quad, moves change window positions, and the release decides whether
 * a dragged corner gets pinned. The mouse hooks share pressedCorner, moved, cornerOffset and
 * draggingQuad, so they depend on the order press, move, release. Initial corners are sized from
 * the fit scale, so ensureFit runs before initQuad.
 */
#include "toolkit/ui/QuadView.h"

#include "toolkit/ui/Style.h"

#include <QLineF>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>

#include <algorithm>
#include <cmath>

namespace ztool {

namespace {

QPen pen(const QColor& colour, double width, Qt::PenCapStyle cap, Qt::PenJoinStyle join) {
  return QPen(QBrush(colour), width, Qt::SolidLine, cap, join);
}

QColor withAlpha(QColor c, int alpha) {
  c.setAlpha(alpha);
  return c;
}

}  // namespace

QuadView::QuadView(int count, bool showAll_, bool fillQuads_) : showAll(showAll_), fillQuads(fillQuads_) {
  setMouseTracking(true);
  quads = QList<Quad>(std::max(count, 0));
}

QuadView::~QuadView() = default;

bool QuadView::onePicture() const { return tiles.size() == 1 && !tiles.first().image.isNull(); }

bool QuadView::validCurrent() const { return current >= 0 && current < quads.size(); }

bool QuadView::canEdit() const { return onePicture() && editing && validCurrent(); }

void QuadView::resetQuad(int index) {
  if (index < 0 || index >= quads.size()) return;
  quads[index] = Quad();
  update();
}

// Leaves win and img as they are: initQuad overwrites win once set is false, while boundQuad still
// returns the old img points. resetQuad clears those too.
void QuadView::resetSelection() {
  for (Quad& q : quads) {
    q.set = false;
    q.bound.fill(false);
  }
  update();
}

// An unpinned corner yields its last pinned point, or (0, 0) if it never had one, so the four
// points describe the quad only while boundCount is 4.
QList<QPointF> QuadView::boundQuad(int index) const {
  if (index < 0 || index >= quads.size()) return {};
  const Quad& q = quads.at(index);
  return {q.img[0], q.img[1], q.img[2], q.img[3]};
}

int QuadView::boundCount(int index) const {
  if (index < 0 || index >= quads.size()) return 0;
  const Quad& q = quads.at(index);
  return int(std::count(q.bound.begin(), q.bound.end(), true));
}

double QuadView::lineW() const { return std::max(2 * U(screen()), 1.0); }

double QuadView::handleSide() const { return std::max(12 * U(screen()), 7.0); }

// A window 2160 high gives 4 and one 1080 high gives 2; at 720 the quotient 1.33 is raised to 1.5.
double QuadView::selectionW() const { return std::max(2.0 * height() / 1080, 1.5); }

QPointF QuadView::cornerPos(const Quad& quad, int corner) const {
  const size_t j = size_t(std::clamp(corner, 0, 3));
  // With zoom 2 and viewX 100, a corner pinned at x 10.5 appears at 121. releaseHook uses the
  // inverse of this formula, so the two must change together.
  if (quad.bound[j]) return QPointF(quad.img[j].x() * zoom + viewX, quad.img[j].y() * zoom + viewY);
  return quad.win[j];
}

int QuadView::hitCorner(QPointF p) const {
  if (!validCurrent()) return -1;
  const Quad& q = quads.at(current);
  const double reach = 3 * handleSide();
  int best = -1;
  double bestDistance = 0;
  for (int j = 0; j < 4; ++j) {
    const double d = QLineF(cornerPos(q, j), p).length();
    // bestDistance starts at 0, so the test for best < 0 is what lets the first corner within
    // reach in.
    if (d <= reach && (best < 0 || d <= bestDistance)) {
      best = j;
      bestDistance = d;
    }
  }
  return best;
}

bool QuadView::insideQuad(QPointF p) const {
  if (!validCurrent()) return false;
  const Quad& q = quads.at(current);
  const QPolygonF polygon{cornerPos(q, 0), cornerPos(q, 1), cornerPos(q, 2), cornerPos(q, 3)};
  return polygon.containsPoint(p, Qt::OddEvenFill);
}

void QuadView::initQuad(Quad& quad) {
  if (quad.set) return;
  const double pictureH = tiles.isEmpty() ? 0.0 : tiles.first().image.height();
  // Half the square's side: a picture 1200 high at fitScale 0.5 is shown 600 high, so s is 100 and
  // the square 200 wide. Without a picture s is 0 and all corners meet in the centre.
  const double s = pictureH * fitScale / 6;
  const QPointF c(width() / 2.0, height() / 2.0);
  quad.win = {c + QPointF(-s, -s), c + QPointF(s, -s), c + QPointF(s, s), c + QPointF(-s, s)};
  quad.set = true;
}

void QuadView::updateHover(QPointF p) {
  const int before = hoverCorner;
  // canEdit comes first because it proves that current is a valid index for the at() after it.
  if (!canEdit() || !quads.at(current).set) {
    hoverCorner = -1;
  } else {
    hoverCorner = hitCorner(p);
    if (hoverCorner >= 0)
      setCursor(Qt::PointingHandCursor);
    else if (insideQuad(p))
      setCursor(Qt::SizeAllCursor);
    else
      unsetCursor();
  }
  if (hoverCorner != before) update();
}

void QuadView::paintQuadUnder(QPainter&, int, const Quad&, bool, double) {}

void QuadView::pressHook(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || !canEdit()) return;
  ensureFit();
  Quad& q = quads[current];
  if (!q.set) initQuad(q);
  moved = false;
  pressPos = event->position();
  // Corners are tried before the inside, because their reach extends into the quad; near a corner
  // the press takes that corner and not the whole quad.
  pressedCorner = hitCorner(pressPos);
  if (pressedCorner >= 0) {
    pressedWasBound = q.bound[size_t(pressedCorner)];
    // Keeps the corner from jumping to the mouse: a corner at (100, 100) pressed at (103, 98)
    // gives the offset (-3, 2), which is added to each later mouse position.
    cornerOffset = cornerPos(q, pressedCorner) - pressPos;
  } else if (insideQuad(pressPos)) {
    draggingQuad = true;
    lastPos = pressPos;
    setCursor(Qt::ClosedHandCursor);
  }
}

void QuadView::moveHook(QMouseEvent* event) {
  const QPointF p = event->position();
  if (pressedCorner >= 0) {
    // The owner may have changed the current quad during the press.
    if (!validCurrent()) return;
    // Up to 3 pixels of movement still count as a click, which unpins a pinned corner on release.
    // Once moved is true, coming back to the press position does not make it a click again.
    if (!moved) {
      if (QLineF(pressPos, p).length() <= 3) return;
      moved = true;
    }
    Quad& q = quads[current];
    const size_t j = size_t(pressedCorner);
    // cornerPos reads win only for an unpinned corner, so the pin must go for the corner to follow
    // the mouse.
    q.bound[j] = false;
    q.win[j] = p + cornerOffset;
    cornerDragging = true;
    lensPos = q.win[j];
    setCursor(Qt::BlankCursor);
    update();
  } else if (draggingQuad) {
    // The step since the last event, not since the press, because it is added to win each time.
    const QPointF d = p - lastPos;
    lastPos = p;
    if (validCurrent()) {
      Quad& q = quads[current];
      for (size_t j = 0; j < 4; ++j)
        if (!q.bound[j]) q.win[j] += d;
    }
    update();
  } else {
    updateHover(p);
  }
}

void QuadView::releaseHook(QMouseEvent* event) {
  const QPointF p = event->position();
  if (pressedCorner < 0) {
    draggingQuad = false;
  } else {
    if (validCurrent()) {
      Quad& q = quads[current];
      const size_t j = size_t(pressedCorner);
      if (moved) {
        const QPointF t = p + cornerOffset;
        const QImage* image = onePicture() ? &tiles.first().image : nullptr;
        bool pinned = false;
        if (image && zoom > 0) {
          const double gx = (t.x() - viewX) / zoom;
          const double gy = (t.y() - viewY) / zoom;
          // NaN fails every comparison and stays unpinned.
          if (gx >= 0 && gx < image->width() && gy >= 0 && gy < image->height()) {
            // Snaps to the pixel's centre: 12.8 becomes 12.5. In a picture 1920 wide, 1919.9
            // becomes 1919.5, while 1920 is already outside and is not pinned.
            q.img[j] = QPointF(std::floor(gx) + 0.5, std::floor(gy) + 0.5);
            q.bound[j] = true;
            pinned = true;
          }
        }
        if (!pinned) q.win[j] = t;
      } else if (pressedWasBound) {
        // A click on a pinned corner unpins it in place. The position must be taken before the
        // flag is cleared, since cornerPos would otherwise return the old win value.
        q.win[j] = cornerPos(q, pressedCorner);
        q.bound[j] = false;
      }
    }
    // The drag state is cleared before the callback, so the owner finds the press finished. The
    // callback also follows a plain click on a corner, even if no pin changed.
    cornerDragging = false;
    pressedCorner = -1;
    if (onQuadChanged && current >= 0) onQuadChanged(current, boundCount(current));
    update();
  }
  updateHover(p);
}

void QuadView::paintEvent(QPaintEvent* event) {
  if (onePicture() && editing && validCurrent() && !quads.at(current).set) {
    ensureFit();
    initQuad(quads[current]);
  }
  FullView::paintEvent(event);
}

void QuadView::paintOverlay(QPainter& painter) {
  if (onePicture() && editing && (showAll || validCurrent())) paintSelection(painter);
}

void QuadView::paintSelection(QPainter& painter) {
  // The current quad is drawn always: give it its corners before drawing.
  if (validCurrent() && !quads.at(current).set) {
    ensureFit();
    initQuad(quads[current]);
  }
  const double P = handleSide();
  const double L = lineW();
  const double E = selectionW();

  painter.save();
  painter.setRenderHint(QPainter::Antialiasing, true);
  for (int i = 0; i < quads.size(); ++i) {
    const Quad& q = quads.at(i);
    const bool isCurrent = i == current;
    if (!isCurrent && !(showAll && q.set && boundCount(i) > 0)) continue;
    const int a = isCurrent ? 255 : 110;
    const bool allPinned = boundCount(i) == 4;

    if (allPinned) paintQuadUnder(painter, i, q, isCurrent, E);

    const QPolygonF polygon{cornerPos(q, 0), cornerPos(q, 1), cornerPos(q, 2), cornerPos(q, 3)};
    // Unpinned quads are filled fully transparent, which shows nothing.
    if (fillQuads && allPinned) {
      painter.setPen(Qt::NoPen);
      painter.setBrush(QColor(168, 85, 247, 60));
      painter.drawPolygon(polygon, Qt::OddEvenFill);
    }

    // The fill above and the handles of the quad drawn before leave a brush set, which would fill
    // the outline polygon.
    painter.setBrush(Qt::NoBrush);
    painter.setPen(pen(QColor(0, 0, 0, a), L, Qt::FlatCap, Qt::MiterJoin));
    painter.drawPolygon(polygon, Qt::OddEvenFill);
    QPen dashed = pen(QColor(255, 255, 255, a), L, Qt::FlatCap, Qt::MiterJoin);
    // Dash lengths count in pen widths: with L at 2, dashes and gaps are 8 pixels each. The white
    // dashes over the solid black line keep the outline visible on light and dark pictures.
    dashed.setDashPattern({4, 4});
    painter.setPen(dashed);
    painter.drawPolygon(polygon, Qt::OddEvenFill);

    for (int j = 0; j < 4; ++j) {
      const QPointF c = cornerPos(q, j);
      // The dragged corner gets a cross with an open centre instead of a handle, so the target
      // stays visible: with P at 12 the arms run from 4.2 to 16.8 pixels. Black at triple width
      // leaves a border of one L on both sides of the white line.
      if (isCurrent && cornerDragging && pressedCorner == j) {
        const double S = 1.4 * P;
        const double g = 0.35 * P;
        const QLineF segments[4] = {{c.x() - S, c.y(), c.x() - g, c.y()},
                                    {c.x() + g, c.y(), c.x() + S, c.y()},
                                    {c.x(), c.y() - S, c.x(), c.y() - g},
                                    {c.x(), c.y() + g, c.x(), c.y() + S}};
        painter.setPen(pen(Qt::black, 3 * L, Qt::FlatCap, Qt::BevelJoin));
        painter.drawLines(segments, 4);
        painter.setPen(pen(Qt::white, L, Qt::FlatCap, Qt::BevelJoin));
        painter.drawLines(segments, 4);
        continue;
      }
      const double S = isCurrent && j == hoverCorner && pressedCorner < 0 ? 1.4 * P : P;
      painter.setBrush(withAlpha(q.bound[size_t(j)] ? kLilac : QColor(Qt::black), a));
      painter.setPen(pen(QColor(255, 255, 255, a), L, Qt::SquareCap, Qt::MiterJoin));
      painter.drawRect(QRectF(c.x() - S / 2, c.y() - S / 2, S, S));
    }
  }
  if (cornerDragging) paintLens(painter, E);
  painter.restore();
}

void QuadView::paintLens(QPainter& painter, double width) {
  const double H = height();
  const double R = std::max(110 * H / 1080, 60.0);
  // The side of one picture pixel in the lens: 16 window pixels at zoom 2.
  const double m = 8 * zoom;
  const double x = lensPos.x();
  const double y = lensPos.y();

  // The lens sits up and left of the corner and changes side on an axis where it would leave the
  // window. With R at 110 and x at 100 the centre would be -37.5, so it moves to 237.5.
  QPointF c(x - 1.25 * R, y - 1.25 * R);
  if (c.x() - R < 0) c.setX(x + 1.25 * R);
  if (c.y() - R < 0) c.setY(y + 1.25 * R);
  const QRectF square(c.x() - R, c.y() - R, 2 * R, 2 * R);

  painter.save();
  QPainterPath circle;
  circle.addEllipse(c, R, R);
  painter.setClipPath(circle);
  // Black remains visible where the lens reaches beyond the picture.
  painter.fillRect(square, Qt::black);
  painter.setRenderHint(QPainter::SmoothPixmapTransform, false);

  // The picture at m times its size with the point under the corner at c:
  // only the whole pixels that reach into the lens are drawn.
  if (onePicture() && zoom > 0 && std::isfinite(m) && m > 0) {
    const QImage& image = tiles.first().image;
    const QPointF g((x - viewX) / zoom, (y - viewY) / zoom);
    const double reach = R / m;
    // The bounds are whole pixels cut to the picture: with g.x 5, R 110 and m 8, reach is 13.75,
    // so left is 0 instead of -9 and right is 20.
    const double left = std::max(std::floor(g.x() - reach), 0.0);
    const double top = std::max(std::floor(g.y() - reach), 0.0);
    const double right = std::min(std::ceil(g.x() + reach) + 1, double(image.width()));
    const double bottom = std::min(std::ceil(g.y() + reach) + 1, double(image.height()));
    if (std::isfinite(g.x()) && std::isfinite(g.y()) && right > left && bottom > top) {
      const QRectF source(left, top, right - left, bottom - top);
      // Shifted by the same cut as the source, which keeps g at the lens centre: left 0 with g.x 5
      // and m 8 starts 40 pixels left of c.
      const QRectF target(c.x() + (left - g.x()) * m, c.y() + (top - g.y()) * m, source.width() * m,
                          source.height() * m);
      painter.drawImage(target, image, source);
    }
  }

  painter.setPen(pen(kLilac, std::max(0.6 * width, 1.0), Qt::SquareCap, Qt::BevelJoin));
  painter.setBrush(Qt::NoBrush);
  const QLineF cross[4] = {{c.x() - R, c.y(), c.x() - 0.6 * m, c.y()},
                           {c.x() + 0.6 * m, c.y(), c.x() + R, c.y()},
                           {c.x(), c.y() - R, c.x(), c.y() - 0.6 * m},
                           {c.x(), c.y() + 0.6 * m, c.x(), c.y() + R}};
  painter.drawLines(cross, 4);
  painter.drawRect(QRectF(c.x() - m / 2, c.y() - m / 2, m, m));
  painter.restore();

  // The rim is drawn after restore has dropped the circular clip, which would cut off the outer
  // half of its line.
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing, true);
  painter.setBrush(Qt::NoBrush);
  painter.setPen(pen(Qt::white, width, Qt::SquareCap, Qt::BevelJoin));
  painter.drawEllipse(c, R, R);
  painter.restore();
}

}  // namespace ztool
