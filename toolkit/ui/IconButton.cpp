/*
 * Paints a set of vector icons and the button that carries one. drawIcon prepares a Canvas with
 * the default pen and offers the icon to paintColoured, paintStrokes and paintObjects in turn;
 * each returns false, having painted nothing, for an icon it does not know, and paintFilled takes
 * the rest. In the button, paintEvent has paintBackground draw the style's shape and return the
 * colour that suits it, then draws either the icon in that colour or the image. Shapes are given
 * as fractions of the icon's rectangle, so they scale with it.
 */
#include "toolkit/ui/IconButton.h"

#include "toolkit/ui/Style.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace ztool {

namespace {

constexpr double kPi = 3.14159265358979323846;

// Opacity of a disabled button's picture (image mode) and of an icon that keeps
// its own colours.
constexpr double kDisabledOpacity = 0.35;

// Points and rectangles given as fractions of the icon's rectangle.
struct Fractions {
  double x, y, w, h;
  // With x at 10 and w at 20, fx 0.5 gives 20.
  QPointF at(double fx, double fy) const { return {x + fx * w, y + fy * h}; }
  QRectF box(double fx0, double fy0, double fx1, double fy1) const {
    return QRectF(at(fx0, fy0), at(fx1, fy1));
  }
};

QPen pen(const QColor& colour, double width, Qt::PenCapStyle cap, Qt::PenJoinStyle join) {
  return QPen(QBrush(colour), width, Qt::SolidLine, cap, join);
}

// What every icon is painted with: the painter, the icon's rectangle, the
// colour and the default pen of width p.
struct Canvas {
  // A reference, so the const methods below still draw with and change the caller's painter.
  // drawIcon restores its state afterwards.
  QPainter& painter;
  Fractions f;
  QColor colour;
  double p;   // the default pen's width
  QPen thin;  // the default pen

  void line(double x0, double y0, double x1, double y1) const {
    painter.drawLine(f.at(x0, y0), f.at(x1, y1));
  }
  // The corners are fractions, but the radius is in painter units: callers multiply it by f.w
  // themselves.
  void rounded(double x0, double y0, double x1, double y1, double radius) const {
    painter.drawRoundedRect(f.box(x0, y0, x1, y1), radius, radius);
  }
  void polygon(std::initializer_list<QPointF> points) const {
    painter.drawPolygon(QPolygonF(QList<QPointF>(points)), Qt::OddEvenFill);
  }
  // Leaves the painter without a pen. An icon that strokes lines after this must set one again, as
  // the gear and the speaker do with thin.
  void fill(const QColor& c) const {
    painter.setPen(Qt::NoPen);
    painter.setBrush(c);
  }
};

// The icons that bring colours of their own: Folder, Palette and
// PaletteSettings, Dot. False for the others.
bool paintColoured(const Canvas& c, Icon icon) {
  const Fractions& f = c.f;
  QPainter& painter = c.painter;
  switch (icon) {
    case Folder: {
      painter.setPen(pen(QColor(0, 0, 0, 160), 0.8 * c.p, Qt::SquareCap, Qt::BevelJoin));
      // The path stays open at its end. The fill closes it with a straight edge that gets no
      // outline, and the front flap drawn next covers that edge.
      QPainterPath back(f.at(0.08, 0.82));
      for (const QPointF& q :
           {f.at(0.08, 0.22), f.at(0.36, 0.22), f.at(0.44, 0.32), f.at(0.82, 0.32), f.at(0.82, 0.45)})
        back.lineTo(q);
      painter.setBrush(QColor(234, 179, 8));
      painter.drawPath(back);
      painter.setBrush(QColor(250, 204, 21));
      c.polygon({f.at(0.08, 0.82), f.at(0.24, 0.45), f.at(0.95, 0.45), f.at(0.80, 0.82)});
      return true;
    }
    case Palette: {
      painter.setPen(pen(c.colour, 0.8 * c.p, Qt::SquareCap, Qt::BevelJoin));
      c.rounded(0.08, 0.18, 0.92, 0.82, 0.06 * f.w);
      static const QColor kPaint[6] = {{220, 38, 38}, {234, 179, 8},  {34, 197, 94},
                                       {6, 182, 212}, {59, 130, 246}, {217, 70, 239}};
      painter.setPen(Qt::NoPen);
      for (int i = 0; i < 6; ++i) {
        // Three columns and two rows of squares 0.2 wide: i = 4 is column 1, row 1, so it starts
        // at 0.40, 0.52.
        const double fx = 0.16 + 0.24 * (i % 3);
        const double fy = 0.27 + 0.25 * (i / 3);
        painter.setBrush(kPaint[i]);
        painter.drawRect(f.box(fx, fy, fx + 0.2, fy + 0.2));
      }
      return true;
    }
    case PaletteSettings:
      // Meant for a rectangle wider than high: in 40x20 the palette takes the left 20 and the gear
      // the right 16.4, centred in height. Each nested call derives its pen from its own smaller
      // width, and neither icon calls drawIcon again.
      drawIcon(painter, Palette, QRectF(f.x, f.y, f.h, f.h), c.colour);
      drawIcon(painter, Gear, QRectF(f.x + f.w - 0.82 * f.h, f.y + 0.09 * f.h, 0.82 * f.h, 0.82 * f.h),
               c.colour);
      return true;
    case Dot:
      // Only the opacity of the passed colour counts. paintBackground's plain colour has alpha 230
      // when enabled and 70 when disabled, so the dot fades with a disabled flat button.
      c.fill(c.colour.alpha() > 119 ? kRed : QColor(220, 38, 38, 80));
      painter.drawEllipse(f.box(0.22, 0.22, 0.78, 0.78));
      return true;
    default:
      return false;
  }
}

// The icons drawn with strokes alone: Close, Minimize, Plus, Separators,
// Grip, HandOver's arrow and box, Back, Reload, Compare, Shrink, Stack.
// False for the others.
bool paintStrokes(const Canvas& c, Icon icon) {
  const Fractions& f = c.f;
  QPainter& painter = c.painter;
  switch (icon) {
    case Close:
      c.line(0.32, 0.32, 0.68, 0.68);
      c.line(0.68, 0.32, 0.32, 0.68);
      return true;
    case Minimize:
      c.line(0.28, 0.5, 0.72, 0.5);
      return true;
    case Plus:
      c.line(0.28, 0.5, 0.72, 0.5);
      c.line(0.5, 0.28, 0.5, 0.72);
      return true;
    case Separators:
      // Thinner than the default pen, but not below one device pixel, so the cross does not fade
      // away at small sizes.
      painter.setPen(pen(c.colour, std::max(0.55 * c.p, devicePixel(painter)), Qt::FlatCap, Qt::BevelJoin));
      c.line(0.22, 0.5, 0.78, 0.5);
      c.line(0.5, 0.22, 0.5, 0.78);
      return true;
    case Grip:
      for (double fx : {0.25, 0.5, 0.75}) c.line(fx, 0.3, fx, 0.7);
      return true;
    case HandOver: {
      c.line(0.08, 0.5, 0.48, 0.5);
      c.line(0.36, 0.36, 0.48, 0.5);
      c.line(0.36, 0.64, 0.48, 0.5);
      const QRectF box = f.box(0.56, 0.22, 0.94, 0.78);
      painter.drawRoundedRect(box, 0.06 * f.w, 0.06 * f.w);
      QFont font = painter.font();
      // At least 1 pixel (0 or less is refused by QFont), at most a sane size.
      font.setPixelSize(int(std::clamp(std::trunc(0.42 * f.h), 1.0, 100000.0)));
      font.setWeight(QFont::Bold);
      painter.setFont(font);
      painter.drawText(box, Qt::AlignCenter, QStringLiteral("Z"));
      return true;
    }
    case Back:
      c.line(0.28, 0.5, 0.74, 0.5);
      c.line(0.28, 0.5, 0.46, 0.32);
      c.line(0.28, 0.5, 0.46, 0.68);
      return true;
    case Reload: {
      // Angles are in sixteenths of a degree, counted counter-clockwise from three o'clock. The
      // arc starts at 200 degrees and runs 220 clockwise over the top to -20, just below the right
      // side, where the arrowhead at e sits.
      painter.drawArc(f.box(0.18, 0.22, 0.82, 0.86), 200 * 16, -220 * 16);
      const QPointF e = f.at(0.79, 0.67);
      painter.drawLine(e, e + QPointF(-0.17 * f.w, -0.03 * f.h));
      painter.drawLine(e, e + QPointF(0.04 * f.w, -0.17 * f.h));
      return true;
    }
    case Compare:
      c.line(0.5, 0.14, 0.5, 0.86);
      c.line(0.06, 0.5, 0.40, 0.5);
      c.line(0.40, 0.5, 0.28, 0.38);
      c.line(0.40, 0.5, 0.28, 0.62);
      c.line(0.94, 0.5, 0.60, 0.5);
      c.line(0.60, 0.5, 0.72, 0.38);
      c.line(0.60, 0.5, 0.72, 0.62);
      return true;
    case Shrink:
      c.rounded(0.06, 0.24, 0.40, 0.76, 0.04 * f.w);
      c.line(0.46, 0.5, 0.66, 0.5);
      c.line(0.66, 0.5, 0.58, 0.42);
      c.line(0.66, 0.5, 0.58, 0.58);
      c.rounded(0.72, 0.38, 0.94, 0.62, 0.03 * f.w);
      return true;
    case Stack:
      c.rounded(0.34, 0.10, 0.66, 0.58, 0.15 * f.w);
      c.rounded(0.34, 0.42, 0.66, 0.90, 0.15 * f.w);
      return true;
    default:
      return false;
  }
}

// The drawn objects: Save, Camera, Eye, Gear. False for the others.
bool paintObjects(const Canvas& c, Icon icon) {
  const Fractions& f = c.f;
  QPainter& painter = c.painter;
  switch (icon) {
    case Save:
      c.polygon({f.at(0.15, 0.12), f.at(0.72, 0.12), f.at(0.88, 0.28), f.at(0.88, 0.88), f.at(0.15, 0.88)});
      painter.drawRect(f.box(0.30, 0.12, 0.66, 0.38));
      painter.drawRect(f.box(0.27, 0.56, 0.76, 0.88));
      return true;
    case Camera: {
      c.rounded(0.08, 0.30, 0.92, 0.84, 0.08 * f.w);
      // The outer edge of the body's top stroke, which is centred on 0.30. With flat caps the legs
      // of the hump end exactly there, so the strokes do not overlap, which would show as darker
      // spots in a translucent colour.
      const double y0 = f.y + 0.30 * f.h - c.p / 2;
      painter.setPen(pen(c.colour, c.p, Qt::FlatCap, Qt::MiterJoin));
      painter.drawPolyline(QPolygonF(QList<QPointF>{QPointF(f.x + 0.36 * f.w, y0), f.at(0.36, 0.18),
                                                    f.at(0.64, 0.18), QPointF(f.x + 0.64 * f.w, y0)}));
      painter.setPen(c.thin);
      painter.drawEllipse(f.box(0.34, 0.40, 0.66, 0.74));
      return true;
    }
    case Eye: {
      // The control points are not on the curve: with 0.05 and 0.95 the lids reach 0.275 and 0.725
      // at the middle.
      QPainterPath lid(f.at(0.06, 0.5));
      lid.quadTo(f.at(0.5, 0.05), f.at(0.94, 0.5));
      lid.quadTo(f.at(0.5, 0.95), f.at(0.06, 0.5));
      painter.drawPath(lid);
      painter.setBrush(c.colour);
      painter.drawEllipse(f.box(0.38, 0.38, 0.62, 0.62));
      return true;
    }
    case Gear: {
      // Centred on the middle of a device pixel, with solid teeth: at the
      // small sizes of the menu's settings button, teeth drawn as outlines
      // around a centre on a pixel corner run together into a grey disc.
      // A tooth fills the area the outline of the quadrilateral (0.28w,
      // ±0.08w)-(0.40w, ±0.07w) encloses and reaches as far out as that
      // outline's stroke.
      const QTransform toDevice = painter.deviceTransform();
      const QPointF at = toDevice.map(f.at(0.5, 0.5));
      // Rounding is done in device pixels and mapped back to painter units: a centre at device
      // position 12.0 or 12.7 becomes 12.5.
      const QPointF centre =
          toDevice.inverted().map(QPointF(std::floor(at.x()) + 0.5, std::floor(at.y()) + 0.5));
      const double tip = 0.40 * f.w + c.p / 2;
      c.fill(c.colour);
      // Eight teeth, 45 degrees apart. d points outwards and n across the tooth, which is 0.16w
      // wide at its root and 0.14w at its tip.
      for (int k = 0; k < 8; ++k) {
        const double a = k * kPi / 4;
        const QPointF d(std::cos(a), std::sin(a));
        const QPointF n(-std::sin(a), std::cos(a));
        painter.drawPolygon(QPolygonF(
            QList<QPointF>{centre + 0.28 * f.w * d + 0.08 * f.w * n, centre + tip * d + 0.07 * f.w * n,
                           centre + tip * d - 0.07 * f.w * n, centre + 0.28 * f.w * d - 0.08 * f.w * n}));
      }
      painter.setPen(c.thin);
      painter.setBrush(Qt::NoBrush);
      // The radius is 0.288w, just outside the teeth's roots at 0.28w, so the ring's stroke covers
      // the joints. Both circles use f.w in each direction and stay round in a rectangle that is
      // not square.
      painter.drawEllipse(centre, 0.72 * 0.4 * f.w, 0.72 * 0.4 * f.w);
      painter.drawEllipse(centre, 0.16 * f.w, 0.16 * f.w);
      return true;
    }
    default:
      return false;
  }
}

// The filled transport shapes: Stop, Play, Pause, ToStart, FrameBack,
// FrameForward, and Speaker with its waves.
void paintFilled(const Canvas& c, Icon icon) {
  const Fractions& f = c.f;
  QPainter& painter = c.painter;
  // Changes pen and brush before looking at the icon, which is harmless only because drawIcon
  // calls this group last.
  c.fill(c.colour);
  switch (icon) {
    case Stop:
      c.rounded(0.27, 0.27, 0.73, 0.73, 0.04 * f.w);
      break;
    case Play:
      c.polygon({f.at(0.32, 0.20), f.at(0.80, 0.50), f.at(0.32, 0.80)});
      break;
    case Pause:
      painter.drawRect(f.box(0.27, 0.22, 0.42, 0.78));
      painter.drawRect(f.box(0.58, 0.22, 0.73, 0.78));
      break;
    case ToStart:
      painter.drawRect(f.box(0.22, 0.25, 0.31, 0.75));
      c.polygon({f.at(0.78, 0.25), f.at(0.35, 0.50), f.at(0.78, 0.75)});
      break;
    case FrameBack:
      c.polygon({f.at(0.60, 0.25), f.at(0.20, 0.50), f.at(0.60, 0.75)});
      painter.drawRect(f.box(0.67, 0.25, 0.77, 0.75));
      break;
    case FrameForward:
      painter.drawRect(f.box(0.23, 0.25, 0.33, 0.75));
      c.polygon({f.at(0.40, 0.25), f.at(0.80, 0.50), f.at(0.40, 0.75)});
      break;
    case Speaker:
      c.polygon({f.at(0.10, 0.38), f.at(0.28, 0.38), f.at(0.50, 0.18), f.at(0.50, 0.82), f.at(0.28, 0.62),
                 f.at(0.10, 0.62)});
      painter.setPen(c.thin);
      painter.setBrush(Qt::NoBrush);
      // From -50 to +50 degrees, so only the right-hand part of each ellipse is drawn, as a wave
      // leaving the speaker.
      painter.drawArc(f.box(0.40, 0.30, 0.70, 0.70), -50 * 16, 100 * 16);
      painter.drawArc(f.box(0.40, 0.14, 0.92, 0.86), -50 * 16, 100 * 16);
      break;
    default:
      break;
  }
}

}  // namespace

void drawIcon(QPainter& painter, Icon icon, const QRectF& rect, const QColor& colour) {
  // A value outside the enumeration, such as a cast number, draws nothing. Both early returns come
  // before save, so save and restore stay paired.
  if (int(icon) < 0 || int(icon) >= kIconCount) return;
  const Fractions f{rect.x(), rect.y(), rect.width(), rect.height()};
  // Infinite or NaN coordinates would spread into every point and pen width computed from them.
  if (!std::isfinite(f.x) || !std::isfinite(f.y) || !std::isfinite(f.w) || !std::isfinite(f.h)) return;
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing, true);
  // The default pen: w / 14, at least 1.2 device pixels.
  const double p = std::max(f.w / 14, 1.2 * devicePixel(painter));
  // With a device pixel of 1, an icon 28 wide gets a pen of 2, while one 14 wide would get 1 and
  // is raised to 1.2.
  const Canvas canvas{painter, f, colour, p, pen(colour, p, Qt::RoundCap, Qt::RoundJoin)};
  painter.setPen(canvas.thin);
  painter.setBrush(Qt::NoBrush);
  if (!paintColoured(canvas, icon) && !paintStrokes(canvas, icon) && !paintObjects(canvas, icon))
    paintFilled(canvas, icon);
  painter.restore();
}

// Read in the constructor, so a change affects buttons created afterwards, not those that exist.
bool IconButton::s_noFocus = true;

IconButton::IconButton(Icon icon_, Style style_, QWidget* parent)
    : QAbstractButton(parent), icon(icon_), style(style_) {
  setCursor(Qt::PointingHandCursor);
  // Makes Qt repaint the button when the mouse enters or leaves. Without it the hover colours,
  // which are chosen while painting, could stay stale.
  setAttribute(Qt::WA_Hover);
  if (s_noFocus) setFocusPolicy(Qt::NoFocus);
  // Other styles do not take a checked state, so a click on them leaves no lasting change in
  // looks.
  setCheckable(style == Toggle || style == LightToggle);
}

IconButton::~IconButton() = default;

QSize IconButton::sizeHint() const { return QSize(side, side); }

void IconButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing, true);
  // Must come first: it paints beneath the icon and yields the icon's colour. An image takes the
  // icon's place and ignores that colour, since paintImage lays its own tile over the background.
  const QColor iconColour = paintBackground(painter);
  if (image.isNull())
    paintIcon(painter, iconColour);
  else
    paintImage(painter);
}

QRectF IconButton::innerRect(const QPainter& painter) const {
  const double d = devicePixel(painter);
  // The margin of one device pixel keeps smoothed edges from being cut off at the widget's border.
  // A button 40 wide with a device pixel of 0.5 is painted from 0.5 to 39.5.
  return QRectF(d, d, width() - 2 * d, height() - 2 * d);
}

QColor IconButton::paintBackground(QPainter& painter) const {
  const QRectF inner = innerRect(painter);
  const bool enabled = isEnabled();
  // A disabled button shows no hover, even with the mouse over it.
  const bool hovered = enabled && underMouse();
  const QColor white(255, 255, 255);
  const QColor dark(20, 20, 20);
  const QColor hoverGrey(225, 225, 225);
  const double flatRadius = 0.2 * inner.width();
  const double lightRadius = 0.22 * std::min(inner.width(), inner.height());
  auto fillRounded = [&](const QColor& c, double radius) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(c);
    painter.drawRoundedRect(inner, radius, radius);
  };
  auto fillRound = [&](const QColor& c) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(c);
    painter.drawEllipse(inner);
  };
  // The faint version marks a disabled Flat or Toggle button. The other styles return opaque
  // colours whether enabled or not.
  const QColor plain = enabled ? QColor(255, 255, 255, 230) : QColor(255, 255, 255, 70);

  switch (style) {
    case Flat:
    case Toggle:
      // An unchecked Toggle falls through to the Flat look; a checked one looks the same with and
      // without hover.
      if (style == Toggle && isChecked()) {
        fillRounded(kLilac, flatRadius);
        return white;
      }
      if (hovered) fillRounded(QColor(255, 255, 255, 40), flatRadius);
      return plain;
    case Red:
      fillRound(hovered ? kRed.lighter(120) : kRed);
      return white;
    case LightSquare:
      fillRounded(hovered ? hoverGrey : white, lightRadius);
      return dark;
    case LightRound:
      fillRound(hovered ? hoverGrey : white);
      return dark;
    case LightToggle:
      if (isChecked()) {
        fillRounded(hovered ? kLilac.lighter(115) : kLilac, lightRadius);
        return white;
      }
      fillRounded(hovered ? hoverGrey : white, lightRadius);
      return dark;
    case Ring: {
      const QColor ring = hovered ? kLilac : dark;
      // An inner width of 30 gives a ring 1.8 wide; at 16 the result of 0.96 is raised to 1.2 when
      // a device pixel is 1.
      painter.setPen(QPen(QBrush(ring), std::max(0.06 * inner.width(), 1.2 * devicePixel(painter)),
                          Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
      painter.setBrush(Qt::NoBrush);
      painter.drawEllipse(inner);
      return ring;
    }
  }
  // Each case above returns, so this serves only a style value outside the list: the icon appears
  // without a background.
  return plain;
}

void IconButton::paintIcon(QPainter& painter, const QColor& colour) const {
  // The folder keeps its own colours whatever the icon colour: disabled, it
  // fades as a disabled picture does.
  if (!isEnabled() && icon == Folder) painter.setOpacity(kDisabledOpacity);
  const QRectF inner = innerRect(painter);
  // A margin of 0.08 on both sides leaves 0.84 of the size, so the two numbers must change
  // together.
  const QRectF area(inner.x() + 0.08 * inner.width(), inner.y() + 0.08 * inner.height(), inner.width() * 0.84,
                    inner.height() * 0.84);
  drawIcon(painter, icon, area, colour);
}

void IconButton::paintImage(QPainter& painter) const {
  const bool enabled = isEnabled();
  const double d = devicePixel(painter);
  painter.setOpacity(enabled ? 1.0 : kDisabledOpacity);
  // Inset by half a device pixel, less than innerRect's whole one.
  const QRectF R(0.5 * d, 0.5 * d, width() - d, height() - d);
  painter.setPen(Qt::NoPen);
  painter.setBrush(enabled && underMouse() ? QColor(225, 225, 225) : QColor(255, 255, 255));
  const double radius = 0.22 * std::min(R.width(), R.height());
  painter.drawRoundedRect(R, radius, radius);

  // Sizes follow the height, so the arrow has room only in a button wider than high. For 80x40
  // with d at 1, m is 3.9 and s 31.2: the square starts at 44.4 and the arrow takes the space to
  // its left.
  const double m = 0.1 * R.height();
  const double s = R.height() - 2 * m;
  const QRectF square(R.right() - m - s, R.top() + m, s, s);
  painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
  // The target is square, so a picture of another shape is stretched to it.
  painter.drawImage(square, image);

  const double cy = R.top() + R.height() / 2;
  const double a = 0.22 * s;
  const QPointF tip(square.left() - 0.4 * m, cy);
  painter.setPen(
      QPen(QBrush(kLilac), std::max(0.09 * s, 1.0 * d), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  // The shaft stops 0.6a short of the tip, inside the head, which is 1.1a long. Its round end
  // therefore does not show beyond the point.
  painter.drawLine(QPointF(R.left() + 1.4 * m, cy), QPointF(tip.x() - 0.6 * a, cy));
  painter.setBrush(kLilac);
  painter.drawPolygon(
      QPolygonF(QList<QPointF>{tip, QPointF(tip.x() - 1.1 * a, cy - a), QPointF(tip.x() - 1.1 * a, cy + a)}),
      Qt::OddEvenFill);
  painter.setOpacity(1.0);
}

}  // namespace ztool
