/*
 * Provides a seek bar, the button row around it and the clock that moves the position during
 * playback. The timeline turns mouse and wheel input into callbacks, which change the menu's
 * position and playing flag; updateTransport then copies that state back into the timeline, time
 * label and play button. Playing is only a flag: the position advances only once startPlayClock
 * has started the timer. Jumps and frame steps report through onRefresh, playback through the tick
 * function. The key filter feeds the same step and togglePlay methods as the buttons.
 */
#include "toolkit/ui/Transport.h"

#include "toolkit/core/Localize.h"
#include "toolkit/ui/Locale.h"
#include "toolkit/ui/Style.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace ztool {

namespace {

// A fraction as the seek bar compares it: above 1 counts as 1, anything not
// above 0 (NaN included) as 0.
double unitFraction(double v) {
  // NaN fails both comparisons and so ends at 0.
  if (v > 1) return 1;
  if (v > 0) return v;
  return 0;
}

}  // namespace

// ---- Timeline ----

Timeline::Timeline(QWidget* parent) : QWidget(parent) {}

// Inverse of the track geometry in paintEvent; the two must change together. At width 220 and
// height 20 the track runs from 6 to 214, so x = 110 gives 104 / 208 = 0.5.
double Timeline::fractionAt(double x) const {
  const double H = height();
  return unitFraction((x - 0.3 * H) / (width() - 0.6 * H));
}

void Timeline::seekTo(double x) {
  // The negated comparison also turns away a NaN duration.
  if (!(dur > 0) || !onSeek) return;
  onSeek(dur * fractionAt(x));
}

void Timeline::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) seekTo(event->position().x());
}

void Timeline::mouseMoveEvent(QMouseEvent* event) {
  if (event->buttons() & Qt::LeftButton) seekTo(event->position().x());
}

void Timeline::wheelEvent(QWheelEvent* event) {
  // An angle delta of 120 is one wheel notch. Smaller deltas add up across events: a remainder of
  // 90 plus 60 makes 150, which is one step with 30 kept. The sum is 64-bit, and the loop leaves
  // less than 120 either way, so it fits the int again.
  qint64 acc = qint64(wheelAcc) + event->angleDelta().y();
  while (acc >= 120 || acc <= -120) {
    const int n = acc > 0 ? 1 : -1;
    acc -= 120 * n;
    if (onStep) onStep(n);
  }
  wheelAcc = int(acc);
  event->accept();
}

void Timeline::paintEvent(QPaintEvent*) {
  const double W = width();
  const double H = height();
  const QRectF track(0.3 * H, 0.38 * H, W - 0.6 * H, 0.24 * H);
  const double radius = 0.12 * H;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing, true);
  painter.setPen(Qt::NoPen);
  painter.setBrush(isEnabled() ? QColor(255, 255, 255, 45) : QColor(255, 255, 255, 20));
  painter.drawRoundedRect(track, radius, radius);
  if (!(dur > 0)) return;

  // Fill and knob share this clamped fraction, so a position outside the duration still draws
  // within the track.
  const double f = unitFraction(pos / dur);
  painter.setBrush(QColor(168, 85, 247, 110));
  painter.drawRoundedRect(QRectF(track.left(), track.top(), track.width() * f, track.height()), radius,
                          radius);

  if (tickStep > 0) {
    painter.setPen(QPen(QBrush(QColor(255, 255, 255, 110)), 1, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
    // Bounded, so that a tiny step cannot hang the paint.
    constexpr int kMaxTicks = 4096;
    for (int i = 0; i < kMaxTicks; ++i) {
      // Computed from the index rather than summed, so that rounding errors do not build up along
      // the bar.
      const double t = tickStart + i * tickStep;
      if (!(t < dur)) break;
      const double x = track.left() + track.width() * t / dur;
      painter.drawLine(QPointF(x, track.top() - 0.12 * H), QPointF(x, track.bottom() + 0.12 * H));
    }
  }

  painter.setPen(
      QPen(QBrush(Qt::white), std::max(0.06 * H, 1.0), Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
  painter.setBrush(kLilac);
  // At either end the knob's centre is 0.3 H from the widget's edge, which leaves room for its
  // radius of 0.26 H and half of its outline.
  const QPointF knob(track.left() + track.width() * f, track.top() + track.height() / 2);
  painter.drawEllipse(knob, 0.26 * H, 0.26 * H);
}

// ---- TransportMenu ----

TransportMenu::TransportMenu() = default;
TransportMenu::~TransportMenu() = default;

double TransportMenu::clampToMaterial(double t) const {
  const double d = duration();
  // Covers a negative or NaN time as well as a missing duration, so the result can always be
  // stored as the position.
  if (!(t > 0) || !(d > 0)) return 0;
  return t > d ? d : t;
}

// Makes the widgets as children of the menu and points playButton, timeline and timeLabel at the
// new ones. The returned layout has no parent yet, so the caller must add it to one. The label
// stays empty until updateTransport runs.
QHBoxLayout* TransportMenu::buildTransportRow(double u, double length, bool enabled) {
  auto* row = new QHBoxLayout;
  row->setSpacing(px(4 * u));
  const int side = px(26 * u);
  auto button = [&](Icon icon, const char* tip) {
    auto* b = new IconButton(icon, IconButton::Flat, this);
    b->side = side;
    b->setFixedSize(side, side);
    b->setEnabled(enabled);
    b->setToolTip(L(tip));
    row->addWidget(b);
    return b;
  };
  QObject::connect(button(ToStart, "To the start"), &QAbstractButton::clicked, this, [this] {
    playing = false;
    position = 0;
    updateTransport();
    if (onRefresh) onRefresh();
  });
  QObject::connect(button(FrameBack, "1 frame back (Left arrow)"), &QAbstractButton::clicked, this,
                   [this] { step(-1); });
  playButton = button(Play, "Play (Space)");
  QObject::connect(playButton, &QAbstractButton::clicked, this, [this] { togglePlay(); });
  QObject::connect(button(FrameForward, "1 frame forward (Right arrow)"), &QAbstractButton::clicked, this,
                   [this] { step(+1); });
  row->addSpacing(px(4 * u));

  timeline = new Timeline(this);
  timeline->setFixedSize(px(u * length), px(22 * u));
  timeline->setCursor(Qt::PointingHandCursor);
  timeline->setEnabled(enabled);
  // Dragging calls this for each mouse move, so playback stops first; otherwise the clock would
  // pull the position away from the pointer.
  timeline->onSeek = [this](double t) {
    playing = false;
    position = clampToMaterial(t);
    updateTransport();
    if (onRefresh) onRefresh();
  };
  timeline->onStep = [this](int n) { step(n); };
  row->addWidget(timeline);

  timeLabel = new QLabel(this);
  timeLabel->setObjectName(QStringLiteral("time"));
  row->addWidget(timeLabel);
  return row;
}

// Can be called again: the timer is created once, while the tick function is replaced and the time
// measurement starts anew. The timer also runs on while paused.
void TransportMenu::startPlayClock(std::function<void()> tick) {
  tick_ = std::move(tick);
  if (!clockTimer) {
    clockTimer = new QTimer(this);
    clockTimer->setInterval(15);
    QObject::connect(clockTimer, &QTimer::timeout, this, [this] { clockTick(); });
  }
  clockElapsed.start();
  clockTimer->start();
}

void TransportMenu::clockTick() {
  // Fractional milliseconds: whole ones would lose up to one per tick.
  const double dtMs = clockElapsed.isValid() ? clockElapsed.nsecsElapsed() / 1e6 : 0.0;
  // Restarted before the playing check, so that time spent paused is not added to the position
  // when playback resumes.
  clockElapsed.start();
  if (!playing) return;
  const double p = position + dtMs / 1000.0;
  const double d = duration();
  // Also true for a NaN position or duration. Playback stops exactly on the end, which togglePlay
  // recognises as the cue to start over.
  if (!(p < d)) {
    position = d > 0 ? d : 0;
    playing = false;
  } else {
    position = p;
  }
  updateTransport();
  if (tick_) {
    const std::function<void()> tick = tick_;  // the tick may restart the clock
    tick();
  }
}

void TransportMenu::togglePlay() {
  const double d = duration();
  if (!(d > 0)) return;
  // The small tolerance catches a position that rounding left just short of the end; without the
  // rewind the next tick would stop playback again at once.
  if (!playing && position >= d - 0.000001) position = 0;
  playing = !playing;
  updateTransport();
}

void TransportMenu::step(int n) {
  const double d = duration();
  if (!(d > 0)) return;
  const double f = stepFps();
  if (!(f > 0) || !std::isfinite(f)) return;
  playing = false;
  // Nearest frame index, halves away from zero, in 64 bits: an absurd position
  // neither overflows nor wraps.
  constexpr double kMaxFrame = 9e15;
  // At 25 frames per second a position of 0.5 s gives 12.5, which rounds to frame 13; one step
  // forward makes frame 14, or 0.56 s.
  const double pf = position * f;
  double frame = std::trunc(pf + (pf > 0 ? 0.5 : (pf < 0 ? -0.5 : 0.0)));
  // Must come before the clamp, which lets NaN through to the integer conversion.
  if (!(frame == frame)) frame = 0;
  // Whole numbers up to this bound are exact in a double, and adding any int to them cannot
  // overflow 64 bits.
  frame = std::clamp(frame, -kMaxFrame, kMaxFrame);
  const qint64 k = qint64(frame) + n;
  const double t = double(k) / f;
  position = t > d ? d : (t > 0 ? t : 0);
  updateTransport();
  if (onRefresh) onRefresh();
}

// Leaves the playing flag alone, unlike a seek on the timeline, so running playback carries on
// from the new position.
void TransportMenu::seek(double t) {
  position = clampToMaterial(t);
  updateTransport();
  if (onRefresh) onRefresh();
}

void TransportMenu::updateTransport() {
  const double d = duration();
  // The null checks here and below allow a call before buildTransportRow has made the widgets.
  if (timeLabel) timeLabel->setText(QStringLiteral("%1 / %2").arg(fmtTime(position), fmtTime(d)));
  if (timeline) {
    timeline->pos = position;
    timeline->dur = d;
    timeline->update();
  }
  if (playButton) {
    // Relies on the pause icon being the enumerator directly after Play.
    playButton->icon = Icon(Play + (playing ? 1 : 0));
    playButton->update();
    playButton->setToolTip(playing ? L("Pause (Space)") : L("Play (Space)"));
  }
}

// ---- TransportKeys ----

bool TransportKeys::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::KeyPress || !watched || !watched->isWidgetType() || !menu) return false;
  const QWidget* top = static_cast<QWidget*>(watched)->window();
  // Keys pressed in other windows, such as a dialog, keep their usual meaning.
  if (top != view.data() && top != menu.data()) return false;
  QWidget* focus = QApplication::focusWidget();
  // A focused input field needs the arrows and the space bar for itself.
  if (qobject_cast<QAbstractSpinBox*>(focus) || qobject_cast<QLineEdit*>(focus) ||
      qobject_cast<QComboBox*>(focus))
    return false;
  switch (static_cast<QKeyEvent*>(event)->key()) {
    case Qt::Key_Left:
      // Returning true consumes the key, so that a focused button does not react to it as well.
      menu->step(-1);
      return true;
    case Qt::Key_Right:
      menu->step(+1);
      return true;
    case Qt::Key_Space:
      menu->togglePlay();
      return true;
    default:
      return false;
  }
}

}  // namespace ztool
