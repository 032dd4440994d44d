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
  QPointF at(double fx, double fy) const { return {x + fx * w, y + fy * h}; }
  QRectF box(double fx0, double fy0, double fx1, double fy1) const {
    return QRectF(at(fx0, fy0), at(fx1, fy1));
  }
};

QPen pen(const QColor& colour, double width, Qt::PenCapStyle cap, Qt::PenJoinStyle join) {
  return QPen(QBrush(colour), width, Qt::SolidLine, cap, join);
}

void fillWith(QPainter& painter, const QColor& colour) {
  painter.setPen(Qt::NoPen);
  painter.setBrush(colour);
}

void polygon(QPainter& painter, std::initializer_list<QPointF> points) {
  painter.drawPolygon(QPolygonF(QList<QPointF>(points)), Qt::OddEvenFill);
}

void paintShape(QPainter& painter, Icon icon, const Fractions& f, const QColor& colour) {
  const double p = std::max(f.w / 14, 1.2);
  const QPen thin = pen(colour, p, Qt::RoundCap, Qt::RoundJoin);
  auto line = [&](double x0, double y0, double x1, double y1) {
    painter.drawLine(f.at(x0, y0), f.at(x1, y1));
  };
  auto rounded = [&](double x0, double y0, double x1, double y1, double radius) {
    painter.drawRoundedRect(f.box(x0, y0, x1, y1), radius, radius);
  };
  painter.setPen(thin);
  painter.setBrush(Qt::NoBrush);

  switch (icon) {
    case Folder: {
      painter.setPen(pen(QColor(0, 0, 0, 160), 0.8 * p, Qt::SquareCap, Qt::BevelJoin));
      QPainterPath back(f.at(0.08, 0.82));
      for (const QPointF& q :
           {f.at(0.08, 0.22), f.at(0.36, 0.22), f.at(0.44, 0.32), f.at(0.82, 0.32), f.at(0.82, 0.45)})
        back.lineTo(q);
      painter.setBrush(QColor(234, 179, 8));
      painter.drawPath(back);
      painter.setBrush(QColor(250, 204, 21));
      polygon(painter, {f.at(0.08, 0.82), f.at(0.24, 0.45), f.at(0.95, 0.45), f.at(0.80, 0.82)});
      break;
    }
    case Save:
      polygon(painter,
              {f.at(0.15, 0.12), f.at(0.72, 0.12), f.at(0.88, 0.28), f.at(0.88, 0.88), f.at(0.15, 0.88)});
      painter.drawRect(f.box(0.30, 0.12, 0.66, 0.38));
      painter.drawRect(f.box(0.27, 0.56, 0.76, 0.88));
      break;
    case Camera: {
      rounded(0.08, 0.30, 0.92, 0.84, 0.08 * f.w);
      const double y0 = f.y + 0.30 * f.h - p / 2;
      painter.setPen(pen(colour, p, Qt::FlatCap, Qt::MiterJoin));
      painter.drawPolyline(QPolygonF(QList<QPointF>{QPointF(f.x + 0.36 * f.w, y0), f.at(0.36, 0.18),
                                                    f.at(0.64, 0.18), QPointF(f.x + 0.64 * f.w, y0)}));
      painter.setPen(thin);
      painter.drawEllipse(f.box(0.34, 0.40, 0.66, 0.74));
      break;
    }
    case Eye: {
      QPainterPath lid(f.at(0.06, 0.5));
      lid.quadTo(f.at(0.5, 0.05), f.at(0.94, 0.5));
      lid.quadTo(f.at(0.5, 0.95), f.at(0.06, 0.5));
      painter.drawPath(lid);
      painter.setBrush(colour);
      painter.drawEllipse(f.box(0.38, 0.38, 0.62, 0.62));
      break;
    }
    case Gear: {
      const QPointF c = f.at(0.5, 0.5);
      for (int k = 0; k < 8; ++k) {
        const double a = k * kPi / 4;
        const QPointF d(std::cos(a), std::sin(a));
        const QPointF n(-std::sin(a), std::cos(a));
        painter.drawPolyline(QPolygonF(
            QList<QPointF>{c + 0.28 * f.w * d + 0.08 * f.w * n, c + 0.40 * f.w * d + 0.07 * f.w * n,
                           c + 0.40 * f.w * d - 0.07 * f.w * n, c + 0.28 * f.w * d - 0.08 * f.w * n}));
      }
      painter.drawEllipse(c, 0.72 * 0.4 * f.w, 0.72 * 0.4 * f.w);
      painter.drawEllipse(c, 0.16 * f.w, 0.16 * f.w);
      break;
    }
    case Close:
      line(0.32, 0.32, 0.68, 0.68);
      line(0.68, 0.32, 0.32, 0.68);
      break;
    case Minimize:
      line(0.28, 0.5, 0.72, 0.5);
      break;
    case Plus:
      line(0.28, 0.5, 0.72, 0.5);
      line(0.5, 0.28, 0.5, 0.72);
      break;
    case Separators:
      painter.setPen(pen(colour, std::max(0.55 * p, 1.0), Qt::FlatCap, Qt::BevelJoin));
      line(0.22, 0.5, 0.78, 0.5);
      line(0.5, 0.22, 0.5, 0.78);
      break;
    case Grip:
      for (double fx : {0.25, 0.5, 0.75}) line(fx, 0.3, fx, 0.7);
      break;
    case HandOver: {
      line(0.08, 0.5, 0.48, 0.5);
      line(0.36, 0.36, 0.48, 0.5);
      line(0.36, 0.64, 0.48, 0.5);
      const QRectF box = f.box(0.56, 0.22, 0.94, 0.78);
      painter.drawRoundedRect(box, 0.06 * f.w, 0.06 * f.w);
      QFont font = painter.font();
      // At least 1 pixel (0 or less is refused by QFont), at most a sane size.
      font.setPixelSize(int(std::clamp(std::trunc(0.42 * f.h), 1.0, 100000.0)));
      font.setWeight(QFont::Bold);
      painter.setFont(font);
      painter.drawText(box, Qt::AlignCenter, QStringLiteral("Z"));
      break;
    }
    case Back:
      line(0.28, 0.5, 0.74, 0.5);
      line(0.28, 0.5, 0.46, 0.32);
      line(0.28, 0.5, 0.46, 0.68);
      break;
    case Palette: {
      painter.setPen(pen(colour, 0.8 * p, Qt::SquareCap, Qt::BevelJoin));
      rounded(0.08, 0.18, 0.92, 0.82, 0.06 * f.w);
      static const QColor kPaint[6] = {{220, 38, 38}, {234, 179, 8},  {34, 197, 94},
                                       {6, 182, 212}, {59, 130, 246}, {217, 70, 239}};
      painter.setPen(Qt::NoPen);
      for (int i = 0; i < 6; ++i) {
        const double fx = 0.16 + 0.24 * (i % 3);
        const double fy = 0.27 + 0.25 * (i / 3);
        painter.setBrush(kPaint[i]);
        painter.drawRect(f.box(fx, fy, fx + 0.2, fy + 0.2));
      }
      break;
    }
    case PaletteSettings:
      drawIcon(painter, Palette, QRectF(f.x, f.y, f.h, f.h), colour);
      drawIcon(painter, Gear, QRectF(f.x + f.w - 0.82 * f.h, f.y + 0.09 * f.h, 0.82 * f.h, 0.82 * f.h),
               colour);
      break;
    case Reload: {
      painter.drawArc(f.box(0.18, 0.22, 0.82, 0.86), 200 * 16, -220 * 16);
      const QPointF e = f.at(0.79, 0.67);
      painter.drawLine(e, e + QPointF(-0.17 * f.w, -0.03 * f.h));
      painter.drawLine(e, e + QPointF(0.04 * f.w, -0.17 * f.h));
      break;
    }
    case Dot:
      fillWith(painter, colour.alpha() > 119 ? kRed : QColor(220, 38, 38, 80));
      painter.drawEllipse(f.box(0.22, 0.22, 0.78, 0.78));
      break;
    case Stop:
      fillWith(painter, colour);
      rounded(0.27, 0.27, 0.73, 0.73, 0.04 * f.w);
      break;
    case Play:
      fillWith(painter, colour);
      polygon(painter, {f.at(0.32, 0.20), f.at(0.80, 0.50), f.at(0.32, 0.80)});
      break;
    case Pause:
      fillWith(painter, colour);
      painter.drawRect(f.box(0.27, 0.22, 0.42, 0.78));
      painter.drawRect(f.box(0.58, 0.22, 0.73, 0.78));
      break;
    case ToStart:
      fillWith(painter, colour);
      painter.drawRect(f.box(0.22, 0.25, 0.31, 0.75));
      polygon(painter, {f.at(0.78, 0.25), f.at(0.35, 0.50), f.at(0.78, 0.75)});
      break;
    case FrameBack:
      fillWith(painter, colour);
      polygon(painter, {f.at(0.60, 0.25), f.at(0.20, 0.50), f.at(0.60, 0.75)});
      painter.drawRect(f.box(0.67, 0.25, 0.77, 0.75));
      break;
    case FrameForward:
      fillWith(painter, colour);
      painter.drawRect(f.box(0.23, 0.25, 0.33, 0.75));
      polygon(painter, {f.at(0.40, 0.25), f.at(0.80, 0.50), f.at(0.40, 0.75)});
      break;
    case Speaker:
      fillWith(painter, colour);
      polygon(painter, {f.at(0.10, 0.38), f.at(0.28, 0.38), f.at(0.50, 0.18), f.at(0.50, 0.82),
                        f.at(0.28, 0.62), f.at(0.10, 0.62)});
      painter.setPen(thin);
      painter.setBrush(Qt::NoBrush);
      painter.drawArc(f.box(0.40, 0.30, 0.70, 0.70), -50 * 16, 100 * 16);
      painter.drawArc(f.box(0.40, 0.14, 0.92, 0.86), -50 * 16, 100 * 16);
      break;
    case Compare:
      line(0.5, 0.14, 0.5, 0.86);
      line(0.06, 0.5, 0.40, 0.5);
      line(0.40, 0.5, 0.28, 0.38);
      line(0.40, 0.5, 0.28, 0.62);
      line(0.94, 0.5, 0.60, 0.5);
      line(0.60, 0.5, 0.72, 0.38);
      line(0.60, 0.5, 0.72, 0.62);
      break;
    case Shrink:
      rounded(0.06, 0.24, 0.40, 0.76, 0.04 * f.w);
      line(0.46, 0.5, 0.66, 0.5);
      line(0.66, 0.5, 0.58, 0.42);
      line(0.66, 0.5, 0.58, 0.58);
      rounded(0.72, 0.38, 0.94, 0.62, 0.03 * f.w);
      break;
    case Stack:
      rounded(0.34, 0.10, 0.66, 0.58, 0.15 * f.w);
      rounded(0.34, 0.42, 0.66, 0.90, 0.15 * f.w);
      break;
  }
}

}  // namespace

void drawIcon(QPainter& painter, Icon icon, const QRectF& rect, const QColor& colour) {
  if (int(icon) < 0 || int(icon) >= kIconCount) return;
  const Fractions f{rect.x(), rect.y(), rect.width(), rect.height()};
  if (!std::isfinite(f.x) || !std::isfinite(f.y) || !std::isfinite(f.w) || !std::isfinite(f.h)) return;
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing, true);
  paintShape(painter, icon, f, colour);
  painter.restore();
}

bool IconButton::s_noFocus = true;

IconButton::IconButton(Icon icon_, Style style_, QWidget* parent)
    : QAbstractButton(parent), icon(icon_), style(style_) {
  setCursor(Qt::PointingHandCursor);
  setAttribute(Qt::WA_Hover);
  if (s_noFocus) setFocusPolicy(Qt::NoFocus);
  setCheckable(style == Toggle || style == LightToggle);
}

IconButton::~IconButton() = default;

QSize IconButton::sizeHint() const { return QSize(side, side); }

void IconButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing, true);
  const double W = width();
  const double H = height();
  const QRectF inner(1, 1, W - 2, H - 2);
  const bool enabled = isEnabled();
  const bool hovered = enabled && underMouse();
  const QColor white(255, 255, 255);
  const QColor dark(20, 20, 20);
  const QColor hoverGrey(225, 225, 225);
  QColor iconColour = enabled ? QColor(255, 255, 255, 230) : QColor(255, 255, 255, 70);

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

  switch (style) {
    case Flat:
    case Toggle:
      if (style == Toggle && isChecked()) {
        fillRounded(kLilac, flatRadius);
        iconColour = white;
      } else if (hovered) {
        fillRounded(QColor(255, 255, 255, 40), flatRadius);
      }
      break;
    case Red:
      fillRound(hovered ? kRed.lighter(120) : kRed);
      iconColour = white;
      break;
    case LightSquare:
      fillRounded(hovered ? hoverGrey : white, lightRadius);
      iconColour = dark;
      break;
    case LightRound:
      fillRound(hovered ? hoverGrey : white);
      iconColour = dark;
      break;
    case LightToggle:
      if (isChecked()) {
        fillRounded(hovered ? kLilac.lighter(115) : kLilac, lightRadius);
        iconColour = white;
      } else {
        fillRounded(hovered ? hoverGrey : white, lightRadius);
        iconColour = dark;
      }
      break;
    case Ring: {
      const QColor ring = hovered ? kLilac : dark;
      painter.setPen(QPen(QBrush(ring), std::max(0.06 * inner.width(), 1.2), Qt::SolidLine, Qt::SquareCap,
                          Qt::BevelJoin));
      painter.setBrush(Qt::NoBrush);
      painter.drawEllipse(inner);
      iconColour = ring;
      break;
    }
  }

  if (image.isNull()) {
    // The folder keeps its own colours whatever the icon colour: disabled, it
    // fades as a disabled picture does.
    if (!enabled && icon == Folder) painter.setOpacity(kDisabledOpacity);
    const QRectF area(inner.x() + 0.08 * inner.width(), inner.y() + 0.08 * inner.height(),
                      inner.width() * 0.84, inner.height() * 0.84);
    drawIcon(painter, icon, area, iconColour);
    return;
  }

  painter.setOpacity(enabled ? 1.0 : kDisabledOpacity);
  const QRectF R(0.5, 0.5, W - 1, H - 1);
  painter.setPen(Qt::NoPen);
  painter.setBrush(hovered ? hoverGrey : white);
  const double radius = 0.22 * std::min(R.width(), R.height());
  painter.drawRoundedRect(R, radius, radius);

  const double m = 0.1 * R.height();
  const double s = R.height() - 2 * m;
  const QRectF square(R.right() - m - s, R.top() + m, s, s);
  painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
  painter.drawImage(square, image);

  const double cy = R.top() + R.height() / 2;
  const double a = 0.22 * s;
  const QPointF tip(square.left() - 0.4 * m, cy);
  painter.setPen(QPen(QBrush(kLilac), std::max(0.09 * s, 1.0), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  painter.drawLine(QPointF(R.left() + 1.4 * m, cy), QPointF(tip.x() - 0.6 * a, cy));
  painter.setBrush(kLilac);
  painter.drawPolygon(
      QPolygonF(QList<QPointF>{tip, QPointF(tip.x() - 1.1 * a, cy - a), QPointF(tip.x() - 1.1 * a, cy + a)}),
      Qt::OddEvenFill);
  painter.setOpacity(1.0);
}

}  // namespace ztool
