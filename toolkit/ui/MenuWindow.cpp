/*
 * Builds, places and paints a frameless panel whose chrome buttons sit astride its edges, and
 * keeps the window at the size its content asks for. A subclass's build() runs buildChrome, fills
 * the returned layout and ends with finishBuild; rebuild() repeats that in place. Each resize
 * moves the chrome, renews the shape and then, while an anchor is set, moves the window so that
 * the anchored corner stays put. Dragging drops the anchor, and placeAt or rebuild sets a new one.
 * Clicks and wheel notches leave through the callbacks, which may be empty.
 */
#include "toolkit/ui/MenuWindow.h"

#include "toolkit/core/Localize.h"
#include "toolkit/ui/Style.h"
#include "toolkit/ui/X11Desktop.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QFrame>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QRegion>
#include <QScreen>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>
#include <cstdlib>

namespace ztool {

namespace {

// The fixed size decides the real extent, so a button need not be square although `side` holds
// only the width; the grip is 54u by 16u.
IconButton* chromeButton(QWidget* parent, Icon icon, IconButton::Style style, int w, int h,
                         const QString& tip) {
  auto* button = new IconButton(icon, style, parent);
  button->side = w;
  button->setFixedSize(w, h);
  if (!tip.isEmpty()) button->setToolTip(tip);
  return button;
}

QPen framePen(const QColor& colour, double width) {
  return QPen(QBrush(colour), width, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin);
}

// The screen that holds `p` among those of `window`'s own desktop (its
// screen's virtual siblings), else the window's screen. Separate X screens
// each begin at (0, 0): a look-up among all screens would find the first X
// screen's monitor for a window on the second.
const QScreen* screenHolding(const QWidget* window, const QPoint& p) {
  const QScreen* own = window->screen();
  if (!own) return QGuiApplication::screenAt(p);
  for (const QScreen* s : own->virtualSiblings())
    if (s->geometry().contains(p)) return s;
  return own;
}

}  // namespace

MenuWindow::MenuWindow() : QWidget(nullptr, kHelperWindowFlags) {
  setAttribute(Qt::WA_TranslucentBackground);
}

MenuWindow::~MenuWindow() = default;

bool MenuWindow::confirmClose() { return true; }

QVBoxLayout* MenuWindow::buildChrome(double u) {
  auto* layout = new QVBoxLayout(this);
  // The margins count from the window's edge, not the panel's. With u = 1 the panel starts at y =
  // 15, so the top margin of 61 leaves 46 inside it for the title; the sides keep 18 - 3 = 15 and
  // the bottom 31 - 15 = 16.
  layout->setContentsMargins(px(18 * u), px(46 * u + 15 * u), px(18 * u), px(15 * u + 16 * u));
  layout->setSpacing(0);

  const int big = px(26 * u);
  const int small = px(22 * u);
  closeButton = chromeButton(this, Close, IconButton::Red, big, big, L("Close"));
  QObject::connect(closeButton, &QAbstractButton::clicked, this, [this] {
    if (confirmClose()) QCoreApplication::quit();
  });

  minimizeButton = chromeButton(this, Minimize, IconButton::LightSquare, small, small, L("Minimize"));
  QObject::connect(minimizeButton, &QAbstractButton::clicked, this, [this] {
    if (onMinimize) onMinimize();
  });

  separatorButton = chromeButton(this, Separators, IconButton::LightToggle, small, small, L(separatorTip));
  // The state is restored before the signal is connected, so building the chrome again does not
  // call onSeparators. `separators` outlives the button and carries the state across a rebuild.
  separatorButton->setChecked(separators);
  QObject::connect(separatorButton, &QAbstractButton::toggled, this, [this](bool on) {
    separators = on;
    if (onSeparators) onSeparators(on);
  });

  grip = chromeButton(this, Grip, IconButton::LightSquare, px(54 * u), px(16 * u), QString());
  grip->setCursor(Qt::SizeAllCursor);
  // The grip takes no mouse events itself; a press on it reaches the window, where mousePressEvent
  // compares the position with the grip's geometry and starts the drag.
  grip->setAttribute(Qt::WA_TransparentForMouseEvents);

  settingsButton = chromeButton(this, Gear, IconButton::LightRound, big, big, L("Settings"));
  QObject::connect(settingsButton, &QAbstractButton::clicked, this, [this] {
    if (onSettings) onSettings();
  });

  backButton = nullptr;
  return layout;
}

void MenuWindow::fitToHint() {
  setMinimumSize(0, 0);
  setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
  setFixedSize(sizeHint());
}

// The limits of an earlier build are lifted first, or they would hold adjustSize to the old size.
// adjustSize bounds a top-level window to a share of the screen, so the full hint is fixed after
// it. The chrome is placed explicitly because an unchanged size brings no resize event, and raised
// because content created later lies above it.
void MenuWindow::finishBuild() {
  setMinimumSize(0, 0);
  setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
  adjustSize();
  setFixedSize(sizeHint());
  fitsHint_ = true;
  placeChrome();
  for (IconButton* b : {settingsButton.data(), closeButton.data(), minimizeButton.data(), grip.data(),
                        separatorButton.data(), backButton.data()})
    if (b) b->raise();
}

bool MenuWindow::event(QEvent* e) {
  if (e->type() == QEvent::Show) updateShape();
  const bool result = QWidget::event(e);
  // Requests are ignored until the first finishBuild has run. An invalid hint (-1) is skipped, and
  // the comparison with the current size stops the refitting as soon as the window matches its
  // hint.
  if (e->type() == QEvent::LayoutRequest && layout() && fitsHint_) {
    const QSize hint = sizeHint();
    if (hint.width() >= 0 && hint.height() >= 0 && hint != size()) fitToHint();
  }
  return result;
}

void MenuWindow::rebuild() {
  // Hiding and showing the window again would unmap and map it, and a window
  // manager may then stack it anew (below a full-screen view). The content is
  // replaced in place instead, with painting held back until it is complete.
  const bool visible = isVisible();
  // Taken before the content goes, since build() fixes a new size and the new anchor must come
  // from the old rectangle.
  const QRect old = geometry();
  const bool updates = updatesEnabled();
  setUpdatesEnabled(false);

  deleteContent(this);
  // A resize during build() runs placeChrome and outline, which skip null buttons.
  closeButton = minimizeButton = grip = settingsButton = separatorButton = backButton = nullptr;

  build();
  if (visible) {
    // Children made while the window is shown stay hidden until shown; those
    // that build() hid on purpose stay hidden.
    for (QObject* child : children()) {
      auto* widget = qobject_cast<QWidget*>(child);
      if (widget && !widget->isWindow() && !widget->testAttribute(Qt::WA_WState_ExplicitShowHide))
        widget->show();
    }
  }
  // This replaces any anchor set before and also anchors a window that was dragged, so the nearest
  // corner holds while the size changes.
  anchorTo(old);
  applyAnchor();
  setUpdatesEnabled(updates);
}

void MenuWindow::anchorTo(const QRect& r) {
  const int x1 = r.left();
  const int y1 = r.top();
  const int x2 = r.right();  // left + width - 1
  const int y2 = r.bottom();
  const QPoint c((x1 + x2) / 2, (y1 + y2) / 2);
  const QScreen* s = screenHolding(this, c);
  if (s) {
    const QRect g = s->geometry();
    // The centre decides, and a tie goes to the right or bottom. On a screen spanning 0 to 1919, a
    // window at x = 1500 of width 300 has its centre at 1649, past 959, so anchorX becomes 1799 +
    // 1 = 1800.
    anchorRight = c.x() >= (g.left() + g.right()) / 2;
    anchorBottom = c.y() >= (g.top() + g.bottom()) / 2;
  } else {
    anchorRight = anchorBottom = true;
  }
  anchorX = anchorRight ? x2 + 1 : x1;
  anchorY = anchorBottom ? y2 + 1 : y1;
  anchored = true;
}

void MenuWindow::placeAt(const QPoint& p) {
  move(p);
  // The anchor uses the size of this moment, so the content should be built before the window is
  // placed.
  anchorTo(QRect(p, size()));
}

void MenuWindow::applyAnchor() {
  const int W = width();
  const int H = height();
  int x = anchorRight ? anchorX - W : anchorX;
  int y = anchorBottom ? anchorY - H : anchorY;
  // Right and bottom anchors lie one pixel past the window. Stepping back by one keeps the probe
  // on the window's own screen: an edge at 1920 would otherwise find the neighbour that begins
  // there.
  const QPoint probe(anchorRight ? anchorX - 1 : anchorX, anchorBottom ? anchorY - 1 : anchorY);
  const QScreen* s = screenHolding(this, probe);
  if (s) {
    const QRect g = s->geometry();
    // The left and top limits are applied last, so a window larger than the screen shows its
    // top-left part: width 2000 on 1920 gives -80, then 0. The anchor itself is not changed, so a
    // smaller size later returns to it.
    x = std::max(std::min(x, g.right() + 1 - W), g.left());
    y = std::max(std::min(y, g.bottom() + 1 - H), g.top());
  }
  if (QPoint(x, y) != pos()) move(x, y);
}

void MenuWindow::placeChrome() {
  const double u = U(screen());
  const double W = width();
  const double H = height();
  // The buttons are centred on the panel's top and bottom edges, so half of each lies outside.
  // With u = 1, a window 300 wide and a close button 26 wide, closeX is 300 - 6 + 3 - 18 - 26 =
  // 253, which leaves 18 to the panel's right edge at 297.
  const int top = px(15 * u);
  const int bottom = px((H - 30 * u) + 15 * u);
  int closeX = 0;
  if (closeButton) {
    closeX = px(W - 6 * u + 3 * u - 18 * u - closeButton->width());
    closeButton->move(closeX, top - closeButton->height() / 2);
    if (minimizeButton)
      minimizeButton->move(closeX - px(8 * u) - minimizeButton->width(), top - minimizeButton->height() / 2);
  }
  if (grip) grip->move(px((W - 6 * u) / 2 + 3 * u) - grip->width() / 2, top - grip->height() / 2);
  // The remaining buttons take their centres from the close button, so without it they stay where
  // they are.
  if (!closeButton) return;
  const int closeHalf = closeButton->width() / 2;
  const int left = px(18 * u + 3 * u) + closeHalf;
  if (settingsButton)
    settingsButton->move(closeX + closeHalf - settingsButton->width() / 2,
                         bottom - settingsButton->height() / 2);
  if (backButton) backButton->move(left - backButton->width() / 2, top - backButton->height() / 2);
  if (separatorButton)
    separatorButton->move(left - separatorButton->width() / 2, bottom - separatorButton->height() / 2);
}

QWidget* MenuWindow::sep(double thickness) {
  auto* line = new QFrame(this);
  line->setObjectName(QStringLiteral("sep"));
  line->setFixedHeight(std::max(1, px(thickness)));
  return line;
}

void MenuWindow::addBack(double u, std::function<void()> callback) {
  const int side = px(26 * u);
  backButton = chromeButton(this, Back, IconButton::LightRound, side, side, L("Back to the main menu"));
  QObject::connect(backButton, &QAbstractButton::clicked, this, [callback = std::move(callback)] {
    if (callback) callback();
  });
  // An explicit hide marks the toggle, so the loop in rebuild() leaves it hidden and outline()
  // leaves it out. Call addBack between buildChrome, which clears backButton, and finishBuild,
  // which places and raises it.
  if (separatorButton) separatorButton->hide();
}

QRect MenuWindow::gripRect() const { return grip ? grip->geometry() : QRect(); }

QRectF MenuWindow::frameRect() const {
  const double u = U(screen());
  return QRectF(3 * u, 15 * u, width() - 6 * u, height() - 30 * u);
}

QRegion MenuWindow::outline() const {
  const double u = U(screen());
  const double line = 1.5 * u;  // the outer half of the panel's 3u frame line
  // The radius grows by the same amount as the rectangle, so the corner arcs keep their centres
  // and follow the frame line's outer side.
  QRegion region = roundedRegion(frameRect().adjusted(-line, -line, line, line), 14 * u + line);
  for (const IconButton* b : {settingsButton.data(), closeButton.data(), minimizeButton.data(), grip.data(),
                              separatorButton.data(), backButton.data()}) {
    // Children made while the window is shown count: rebuild() shows them.
    if (!b || (b->isHidden() && b->testAttribute(Qt::WA_WState_ExplicitShowHide))) continue;
    const bool round = b->style == IconButton::Red || b->style == IconButton::LightRound;
    region += QRegion(b->geometry(), round ? QRegion::Ellipse : QRegion::Rectangle);
  }
  return region;
}

void MenuWindow::updateShape() {
  if (x11::available()) x11::shapeWithoutCompositing(this, outline());
}

void MenuWindow::resizeEvent(QResizeEvent*) {
  // The order matters: the shape is made from the buttons' geometry, so they must be at their new
  // places first.
  placeChrome();
  updateShape();
  if (anchored) applyAnchor();
}

void MenuWindow::paintEvent(QPaintEvent*) {
  const double u = U(screen());
  const QRectF panel = frameRect();
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing, true);
  painter.setBrush(kMenuBg);
  painter.setPen(framePen(QColor(0, 0, 0, 30), 3 * u));
  painter.drawRoundedRect(panel, 14 * u, 14 * u);
  painter.setBrush(Qt::NoBrush);
  // The white line is drawn over the middle of the wider faint one, and its width has a lower
  // bound so that it does not fade at small scales.
  painter.setPen(framePen(kWhite, std::max(1.6 * u, devicePixel(painter))));
  painter.drawRoundedRect(panel, 14 * u, 14 * u);

  QFont font = painter.font();
  font.setPixelSize(std::max(1, px(17 * u)));
  font.setWeight(QFont::Bold);
  painter.setFont(font);
  painter.setPen(kWhite);
  painter.drawText(QRectF(panel.left() + 16 * u, panel.top() + 8 * u, 400 * u, 30 * u),
                   Qt::AlignLeft | Qt::AlignVCenter, title());
}

void MenuWindow::mousePressEvent(QMouseEvent* event) {
  if (!grip || !grip->geometry().contains(event->position().toPoint())) return;
  dragging = true;
  // Without this, a resize after the drag would pull the window back to its old anchor.
  anchored = false;
  dragOffset = event->globalPosition().toPoint() - pos();
}

void MenuWindow::mouseMoveEvent(QMouseEvent* event) {
  if (dragging) move(event->globalPosition().toPoint() - dragOffset);
}

void MenuWindow::mouseReleaseEvent(QMouseEvent*) { dragging = false; }

void MenuWindow::wheelEvent(QWheelEvent* event) {
  const qint64 sum = qint64(wheelAcc) + event->angleDelta().y();
  // Fine steps add up until they reach 120: three of 40 give one call. What lies beyond is
  // dropped, so a single step of 300 also gives one call, and wheelAcc stays within -119 to 119.
  if (std::llabs(sum) >= 120) {
    if (onWheel) onWheel(sum > 0 ? 1 : -1);
    wheelAcc = 0;
  } else {
    wheelAcc = int(sum);
  }
  event->accept();
}

void MenuWindow::closeEvent(QCloseEvent* event) {
  if (confirmClose()) {
    QCoreApplication::quit();
    return;
  }
  // A refused close must be ignored explicitly, because an accepted close event hides the window.
  event->ignore();
}

}  // namespace ztool
