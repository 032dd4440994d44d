// The transport row: frame steps, play and pause, the play clock, the seek
// bar's math and input, and the Space/Left/Right key filter.

#include "tests/ui/UiTest.h"
#include "toolkit/core/Localize.h"
#include "toolkit/ui/Style.h"
#include "toolkit/ui/Transport.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QThread>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <cmath>
#include <limits>

using namespace ztool;

namespace {

// Drives a transport menu, its seek bar and its key filter through small fixtures and checks the
// resulting position, playing state and callbacks. Length and frame rate are plain fields of a
// test menu, so a case sets them, makes a call and compares. Clock tests mostly stop the timer and
// fire its timeout by hand, so they rely on measured time and not on the event loop. The seek bar
// is tested alone through its callbacks and inside the menu, where a seek flows back into position
// and label. The row's widgets come from build(), so a test that touches them must call rebuild()
// first.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A transport menu over material of `length` seconds at `fps`, with input
// fields for the focus rules.
class Player : public TransportMenu {
 public:
  double length = 0;
  // Cases that leave the rate alone count on 30, as in the expected 31 / 30.0 one frame after 1 s.
  double fps = 30;
  bool rowEnabled = true;
  int refreshes = 0;
  // QPointer goes null when its widget is destroyed, so a rebuild that deletes the children leaves
  // no dangling pointers here.
  QPointer<QLineEdit> line;
  QPointer<QSpinBox> spin;
  QPointer<QComboBox> combo;
  QPointer<QLabel> plain;

  Player() {
    // The count lets a test tell a call that asks for a new picture from one that leaves this to
    // the clock.
    onRefresh = [this] { ++refreshes; };
  }
  // Reads the field at call time, so a test can change the length during playback, as
  // clockWithoutMaterial does.
  double duration() const override { return length; }
  double stepFps() const override { return fps; }
  QString title() const override { return QStringLiteral("Player"); }
  void build() override {
    const double u = U(screen());
    QVBoxLayout* layout = buildChrome(u);
    // 200 is the seek bar's width in units; row() expects px(u * 200) for it.
    layout->addLayout(buildTransportRow(u, 200, rowEnabled));
    line = new QLineEdit(this);
    spin = new QSpinBox(this);
    combo = new QComboBox(this);
    plain = new QLabel(QStringLiteral("label"), this);
    // A QLabel takes no focus by default. The key tests need a focused widget in the menu that is
    // not an input field.
    plain->setFocusPolicy(Qt::StrongFocus);
    // The casts give the braced list a single element type; the four QPointers differ in type and
    // the loop could not deduce one.
    for (QWidget* w : {static_cast<QWidget*>(line), static_cast<QWidget*>(spin), static_cast<QWidget*>(combo),
                       static_cast<QWidget*>(plain)})
      layout->addWidget(w);
    finishBuild();
    // Brings the new widgets in line with the kept state; rebuildKeepsState looks for the Pause
    // icon and the bar at 4 s right after a rebuild.
    updateTransport();
  }

  // Searches by the icon shown now, so the play button is found under Play only while paused;
  // during playback it carries Pause. Gives null when no flat button matches.
  IconButton* rowButton(Icon icon) {
    for (IconButton* b : findChildren<IconButton*>())
      if (b->icon == icon && b->style == IconButton::Flat) return b;
    return nullptr;
  }
  // Fires the timeout signal by name, because QTimer's signal is private and cannot be emitted
  // from here. This works on a stopped timer, and the connected code runs before the call returns.
  // startPlayClock must have created the timer first.
  void tickClock() { QVERIFY(QMetaObject::invokeMethod(clockTimer.data(), "timeout")); }
};

// Delivers a vertical wheel turn directly to the widget and returns once it is handled. The delta
// is in eighths of a degree, so 120 is one notch of a common wheel.
void wheelOn(QWidget* w, int delta) {
  QWheelEvent e(QPointF(5, 5), w->mapToGlobal(QPointF(5, 5)), QPoint(), QPoint(0, delta), Qt::NoButton,
                Qt::NoModifier, Qt::NoScrollPhase, false);
  QCoreApplication::sendEvent(w, &e);
}

}  // namespace

// Qt Test runs each private slot as a test; a slot ending in _data fills the table, and its
// partner runs once per row. Each test builds its own objects, so only the globals reset in init()
// carry over between tests.
class TestTransport : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  // Runs before each test and each data row. tooltipsTranslated changes g_lang, while row()
  // expects the English tips that go with 1.
  void init() {
    g_level = 1;
    g_lang = 1;
  }

  void step_data() {
    QTest::addColumn<double>("length");
    QTest::addColumn<double>("fps");
    QTest::addColumn<double>("from");
    QTest::addColumn<int>("n");
    QTest::addColumn<double>("expected");
    // 0.999 * 30 is 29.97, which rounds to frame 30, and one more is 31. Cutting off the fraction
    // would give 30 and appear to stand still.
    QTest::newRow("0.999 s forward at 30 fps: frame 31") << 10.0 << 30.0 << 0.999 << 1 << 31 / 30.0;
    QTest::newRow("back from 0 stays at 0") << 10.0 << 30.0 << 0.0 << -1 << 0.0;
    // 1/60 s * 30 is 0.5 and rounds up to frame 1, so the step lands on frame 2.
    QTest::newRow("half a frame rounds away from zero") << 10.0 << 30.0 << 1 / 60.0 << 1 << 2 / 30.0;
    // Frame 301 would be at 10.033 s, past the material, so the result is the length itself and
    // not the last whole frame.
    QTest::newRow("past the end clamps exactly") << 10.01 << 30.0 << 10.0 << 1 << 10.01;
    // 10.01 * 30 is 300.3, which rounds to 300; one back is frame 299.
    QTest::newRow("back from an end off the frame grid") << 10.01 << 30.0 << 10.01 << -1 << 299 / 30.0;
    QTest::newRow("25 fps back") << 4.0 << 25.0 << 2.0 << -1 << 49 / 25.0;
    QTest::newRow("fractional rate") << 10.0 << 30000 / 1001.0 << 1.0 << 1 << 31 / (30000 / 1001.0);
    // The frame number here is 3e13, far beyond a 32-bit int.
    QTest::newRow("absurd position does not overflow") << 1e13 << 30.0 << 1e12 << 1 << (3e13 + 1) / 30;
  }
  void step() {
    QFETCH(double, length);
    QFETCH(double, fps);
    QFETCH(double, from);
    QFETCH(int, n);
    QFETCH(double, expected);
    Player p;
    p.length = length;
    p.fps = fps;
    p.position = from;
    // Starts out playing, so that the check below proves that a step pauses.
    p.playing = true;
    p.step(n);
    QCOMPARE(p.position, expected);
    QVERIFY(!p.playing);
    QCOMPARE(p.refreshes, 1);
  }

  // Without material, or with a frame rate that is not a positive number,
  // stepping changes nothing.
  void stepWithout_data() {
    QTest::addColumn<double>("length");
    QTest::addColumn<double>("fps");
    QTest::newRow("nothing loaded") << 0.0 << 30.0;
    QTest::newRow("negative length") << -3.0 << 30.0;
    // Comparisons with NaN are false, so a plain test for length <= 0 would let this one through.
    QTest::newRow("NaN length") << kNaN << 30.0;
    QTest::newRow("zero rate") << 10.0 << 0.0;
    QTest::newRow("NaN rate") << 10.0 << kNaN;
  }
  void stepWithout() {
    QFETCH(double, length);
    QFETCH(double, fps);
    Player p;
    p.length = length;
    p.fps = fps;
    p.position = 0;
    // The forward step is the telling one; a step back from 0 would stay at 0 anyway.
    p.step(1);
    p.step(-1);
    QCOMPARE(p.position, 0.0);
    QCOMPARE(p.refreshes, 0);
  }

  void hugePositionStaysInRange() {
    Player p;
    p.length = 1e300;
    // At 30 fps this is frame 3e300, more than a 64-bit integer can hold. One frame is also lost
    // in a double of this size, so only the range is checked, not an exact position.
    p.position = 1e299;
    p.step(1);
    QVERIFY(std::isfinite(p.position));
    QVERIFY(p.position > 0 && p.position <= p.length);
  }

  void togglePlay_data() {
    QTest::addColumn<double>("length");
    QTest::addColumn<double>("from");
    QTest::addColumn<bool>("playing");
    QTest::addColumn<double>("expectedPosition");
    QTest::addColumn<bool>("expectedPlaying");
    QTest::newRow("play") << 5.0 << 1.0 << false << 1.0 << true;
    QTest::newRow("pause") << 5.0 << 1.0 << true << 1.0 << false;
    QTest::newRow("play at the end starts over") << 5.0 << 5.0 << false << 0.0 << true;
    // A start within 1e-7 s of the end counts as being at the end, so rounding in the position
    // cannot make play stop again at once.
    QTest::newRow("play a hair before the end starts over") << 5.0 << 5.0 - 1e-7 << false << 0.0 << true;
    // Only starting from the end jumps to 0; pausing there leaves the position alone.
    QTest::newRow("pause at the end stays") << 5.0 << 5.0 << true << 5.0 << false;
    QTest::newRow("nothing loaded") << 0.0 << 0.0 << false << 0.0 << false;
  }
  void togglePlay() {
    QFETCH(double, length);
    QFETCH(double, from);
    QFETCH(bool, playing);
    QFETCH(double, expectedPosition);
    QFETCH(bool, expectedPlaying);
    Player p;
    p.length = length;
    p.position = from;
    p.playing = playing;
    p.togglePlay();
    QCOMPARE(p.position, expectedPosition);
    QCOMPARE(p.playing, expectedPlaying);
    QCOMPARE(p.refreshes, 0);  // the clock shows the pictures
  }

  void seek_data() {
    QTest::addColumn<double>("to");
    QTest::addColumn<double>("expected");
    QTest::newRow("inside") << 2.5 << 2.5;
    QTest::newRow("before the start") << -1.0 << 0.0;
    QTest::newRow("past the end") << 1e9 << 8.0;
    // NaN must not be stored as the position, where it would spoil later arithmetic and
    // comparisons.
    QTest::newRow("NaN") << kNaN << 0.0;
  }
  void seek() {
    QFETCH(double, to);
    QFETCH(double, expected);
    Player p;
    p.length = 8;
    p.playing = true;
    p.seek(to);
    QCOMPARE(p.position, expected);
    QVERIFY(p.playing);  // kept
    QCOMPARE(p.refreshes, 1);
  }

  // The row: four flat buttons, the seek bar and the time label, sized by the
  // unit; clicks reach the transport.
  void row() {
    Player p;
    p.rebuild();
    const double u = U(p.screen());
    const int side = px(26 * u);
    // Runs parallel to tips below: the same index names a button and its expected tooltip.
    const QList<Icon> icons{ToStart, FrameBack, Play, FrameForward};
    const QStringList tips{"To the start", "1 frame back (Left arrow)", "Play (Space)",
                           "1 frame forward (Right arrow)"};
    for (int i = 0; i < icons.size(); ++i) {
      IconButton* b = p.rowButton(icons[i]);
      QVERIFY(b);
      QCOMPARE(b->size(), QSize(side, side));
      QCOMPARE(b->toolTip(), tips[i]);
    }
    QCOMPARE(p.playButton.data(), p.rowButton(Play));
    QCOMPARE(p.timeline->size(), QSize(px(u * 200), px(22 * u)));
    QCOMPARE(p.timeline->cursor().shape(), Qt::PointingHandCursor);
    QCOMPARE(p.timeLabel->objectName(), QStringLiteral("time"));

    p.length = 90;
    p.position = 12.5;
    // Writing the fields alone does not reach the widgets; this call copies them to the label and
    // the bar.
    p.updateTransport();
    QCOMPARE(p.timeLabel->text(), QStringLiteral("00:12.500 / 01:30.000"));
    QCOMPARE(p.timeline->pos, 12.5);
    QCOMPARE(p.timeline->dur, 90.0);

    p.playButton->click();
    QVERIFY(p.playing);
    QCOMPARE(p.playButton->icon, Pause);
    QCOMPARE(p.playButton->toolTip(), QStringLiteral("Pause (Space)"));
    p.rowButton(FrameForward)->click();
    QVERIFY(!p.playing);
    // 12.5 s is frame 375 at 30 fps, so forward gives 376 and the step back below returns to 375.
    QCOMPARE(p.position, 376 / 30.0);
    QCOMPARE(p.playButton->icon, Play);
    QCOMPARE(p.playButton->toolTip(), QStringLiteral("Play (Space)"));
    p.rowButton(FrameBack)->click();
    QCOMPARE(p.position, 375 / 30.0);
    // The step before left it paused, so playing is set again to show that the to-the-start button
    // pauses too.
    p.playing = true;
    p.rowButton(ToStart)->click();
    QCOMPARE(p.position, 0.0);
    QVERIFY(!p.playing);
    // One each for forward, back and to-the-start; the click on play adds none.
    QCOMPARE(p.refreshes, 3);
  }

  void rowDisabled() {
    Player p;
    p.rowEnabled = false;
    p.rebuild();
    // The lookup by Play finds the button because a new Player is paused.
    for (Icon i : {ToStart, FrameBack, Play, FrameForward}) QVERIFY(!p.rowButton(i)->isEnabled());
    QVERIFY(!p.timeline->isEnabled());
  }

  // With nothing loaded the to-the-start button still goes to 0.
  void toStartWithoutMaterial() {
    Player p;
    p.rebuild();
    p.position = 3;  // left over from unloaded material
    p.rowButton(ToStart)->click();
    QCOMPARE(p.position, 0.0);
    QCOMPARE(p.refreshes, 1);
  }

  void tooltipsTranslated_data() {
    QTest::addColumn<int>("lang");
    QTest::addColumn<QString>("play");
    QTest::addColumn<QString>("pause");
    QTest::newRow("de") << 0 << "Abspielen (Leertaste)"
                        << "Pause (Leertaste)";
    QTest::newRow("fr") << 2 << "Lecture (Espace)"
                        << "Pause (Espace)";
  }
  void tooltipsTranslated() {
    QFETCH(int, lang);
    QFETCH(QString, play);
    QFETCH(QString, pause);
    // Set before rebuild() so that the row is built in this language. The toggle further down
    // shows that later tooltip changes follow it as well.
    g_lang = lang;
    Player p;
    p.length = 4;
    p.rebuild();
    QCOMPARE(p.playButton->toolTip(), play);
    p.togglePlay();
    QCOMPARE(p.playButton->toolTip(), pause);
  }

  // A rebuild deletes the row's widgets (the pointers go null and come back
  // new); position, playing state and the play clock survive it.
  void rebuildKeepsState() {
    Player p;
    p.length = 10;
    p.rebuild();
    int ticks = 0;
    p.startPlayClock([&] { ++ticks; });
    p.position = 4;
    p.togglePlay();
    // These copies watch the old widgets: they turn null only if the objects are really destroyed,
    // which comparing addresses could not prove.
    QPointer<IconButton> oldPlay = p.playButton;
    QPointer<Timeline> oldTimeline = p.timeline;
    QPointer<QTimer> timer = p.clockTimer;
    p.rebuild();
    QVERIFY(!oldPlay && !oldTimeline);
    QVERIFY(p.playButton && p.timeline && p.timeLabel);
    // The timer must outlive the row, or playback would stop whenever the menu is rebuilt.
    QVERIFY(timer && timer->isActive());
    QVERIFY(p.playing);
    QCOMPARE(p.playButton->icon, Pause);
    QCOMPARE(p.timeline->pos, 4.0);
  }

  // The clock advances by the real elapsed time (fractions of a second
  // included) and calls the tick while playing only.
  void clockAdvances() {
    Player p;
    p.length = 100;
    int ticks = 0;
    p.startPlayClock([&] { ++ticks; });
    QCOMPARE(p.clockTimer->interval(), 15);
    // As a child of the menu, the timer is destroyed along with it.
    QCOMPARE(p.clockTimer->parent(), &p);
    p.clockTimer->stop();  // driven by hand from here
    p.tickClock();
    QCOMPARE(ticks, 0);  // paused: nothing moves
    QCOMPARE(p.position, 0.0);

    p.togglePlay();
    p.tickClock();  // restarts the measurement
    const double start = p.position;
    // Blocks the thread without running the event loop, so the time passes in one piece before the
    // next tick.
    QThread::msleep(30);
    p.tickClock();
    // The bound sits just under 30 ms to leave room for rounding. There is no upper bound, since a
    // sleep may last longer than asked.
    QVERIFY2(p.position - start >= 0.0299, qPrintable(QString::number(p.position - start)));
    // The tick while paused was not counted, so these are the two after togglePlay().
    QCOMPARE(ticks, 2);
    QVERIFY(p.playing);
  }

  void clockReachesTheEnd() {
    Player p;
    p.length = 2;
    p.rebuild();
    int ticks = 0;
    p.startPlayClock([&] { ++ticks; });
    p.clockTimer->stop();
    // So close to the end that the 2 ms sleep below is certain to pass it; the position must then
    // be exactly 2.0, with no overshoot.
    p.position = 2 - 1e-9;
    p.playing = true;
    QThread::msleep(2);
    p.tickClock();
    QCOMPARE(p.position, 2.0);
    QVERIFY(!p.playing);
    QCOMPARE(ticks, 1);  // the tick that reached the end still shows it
    QCOMPARE(p.playButton->icon, Play);
    p.tickClock();
    QCOMPARE(ticks, 1);
    p.togglePlay();  // from the end: over again
    QCOMPARE(p.position, 0.0);
    QVERIFY(p.playing);
  }

  // Material that goes away while playing stops the clock at 0.
  void clockWithoutMaterial() {
    Player p;
    p.length = 3;
    p.startPlayClock(nullptr);  // an empty tick is not called
    p.clockTimer->stop();
    p.position = 1;
    p.playing = true;
    // duration() returns 0 from here on, so the next tick finds the position beyond the material.
    p.length = 0;
    p.tickClock();
    QVERIFY(!p.playing);
    QCOMPARE(p.position, 0.0);
  }

  void clockStartedTwiceRunsOneTimer() {
    Player p;
    p.length = 10;
    int first = 0, second = 0;
    p.startPlayClock([&] { ++first; });
    QPointer<QTimer> timer = p.clockTimer;
    // The second call replaces the callback and keeps the timer; a second timer would advance the
    // position twice as often.
    p.startPlayClock([&] { ++second; });
    QCOMPARE(p.clockTimer, timer);
    // Direct children only, since widgets deeper in the tree may own timers of their own.
    QCOMPARE(p.findChildren<QTimer*>(QString(), Qt::FindDirectChildrenOnly).size(), 1);
    QVERIFY(p.clockTimer->isActive());
    p.clockTimer->stop();
    p.playing = true;
    p.tickClock();
    QCOMPARE(first, 0);
    QCOMPARE(second, 1);
  }

  // The real timer drives playback in the event loop.
  void clockRunsInTheLoop() {
    Player p;
    p.length = 100;
    int ticks = 0;
    p.startPlayClock([&] { ++ticks; });
    p.togglePlay();
    // Runs the event loop until the condition holds and fails after 5 s; at 15 ms per tick it
    // normally ends much sooner.
    QTRY_VERIFY_WITH_TIMEOUT(ticks >= 3 && p.position > 0, 5000);
  }

  // The seek bar's fraction: 0 left of the track, 1 right of it, NaN as 0.
  void seekMath_data() {
    QTest::addColumn<QSize>("size");
    QTest::addColumn<double>("x");
    QTest::addColumn<double>("expected");  // seconds of a 50 s bar
    // 200x20: the track runs from 6 to 194 (width 188).
    QTest::newRow("left of the track") << QSize(200, 20) << 0.0 << 0.0;
    QTest::newRow("track start") << QSize(200, 20) << 6.0 << 0.0;
    // (100 - 6) / 188 is 0.5, half of 50 s.
    QTest::newRow("middle") << QSize(200, 20) << 100.0 << 25.0;
    QTest::newRow("track end") << QSize(200, 20) << 194.0 << 50.0;
    QTest::newRow("right of the track") << QSize(200, 20) << 300.0 << 50.0;
    // 12x20: no track width at all; 0/0 is NaN and counts as 0.
    QTest::newRow("no track: NaN gives 0") << QSize(12, 20) << 6.0 << 0.0;
    // The track is 12 - 2 * 6 = 0 wide, so 1 / 0 is infinity and clamps to 1, the end. In the next
    // row -1 / 0 clamps to 0.
    QTest::newRow("no track: right gives the end") << QSize(12, 20) << 7.0 << 50.0;
    QTest::newRow("no track: left gives 0") << QSize(12, 20) << 5.0 << 0.0;
  }
  void seekMath() {
    QFETCH(QSize, size);
    QFETCH(double, x);
    QFETCH(double, expected);
    Timeline t;
    t.resize(size);
    t.dur = 50;
    QList<double> seeks;
    t.onSeek = [&](double s) { seeks.append(s); };
    t.seekTo(x);
    // Comparing the whole list also proves that the callback ran exactly once.
    QCOMPARE(seeks, QList<double>{expected});
  }

  void seekNeedsLengthAndCallback() {
    Timeline t;
    t.resize(200, 20);
    t.seekTo(50);  // no callback: nothing
    QList<double> seeks;
    t.onSeek = [&](double s) { seeks.append(s); };
    t.dur = 0;
    t.seekTo(50);
    t.dur = kNaN;
    t.seekTo(50);
    QVERIFY(seeks.isEmpty());
  }

  // Mouse: a left press seeks, a drag with the left button keeps seeking,
  // other buttons do nothing. Through the menu a seek pauses and clamps.
  void seekByMouse() {
    Player p;
    p.length = 50;
    p.rebuild();
    p.show();
    QVERIFY(QTest::qWaitForWindowExposed(&p));
    Timeline* t = p.timeline;
    // The track is inset by 0.3 of the height on each side, hence the 0.6 * H taken off the width
    // below.
    const double H = t->height();
    const double trackW = t->width() - 0.6 * H;
    p.playing = true;
    QTest::mousePress(t, Qt::RightButton, {}, QPoint(t->width() / 2, 5));
    QTest::mouseRelease(t, Qt::RightButton, {}, QPoint(t->width() / 2, 5));
    QCOMPARE(p.refreshes, 0);
    QVERIFY(p.playing);
    // A quarter along the track, cut to a whole pixel because mouse positions are integers. The
    // expected position below is worked out from this x, not from an exact quarter.
    const int x = int(0.3 * H + trackW / 4);
    QTest::mousePress(t, Qt::LeftButton, {}, QPoint(x, 5));
    QVERIFY(!p.playing);
    QCOMPARE(p.position, 50 * ((x - 0.3 * H) / trackW));
    // Beyond the right edge with the button still down: the fraction clamps to 1 and gives the
    // full length.
    QTest::mouseMove(t, QPoint(t->width() + 40, 5));
    QCOMPARE(p.position, 50.0);
    QTest::mouseRelease(t, Qt::LeftButton, {}, QPoint(t->width() + 40, 5));
    // One for the press and one for the drag; the release adds none.
    QCOMPARE(p.refreshes, 2);
    QCOMPARE(p.timeLabel->text(), QStringLiteral("00:50.000 / 00:50.000"));
  }

  void timelineWheel_data() {
    QTest::addColumn<QList<int>>("deltas");
    QTest::addColumn<QList<int>>("steps");
    QTest::newRow("360 gives three steps") << QList<int>{360} << QList<int>{1, 1, 1};
    QTest::newRow("three of 40 give one") << QList<int>{40, 40, 40} << QList<int>{1};
    // -250 gives two steps back and leaves -10; adding -110 makes -120, the third step.
    QTest::newRow("rest kept toward the next") << QList<int>{-250, -110} << QList<int>{-1, -1, -1};
    // 130 gives one step and leaves 10, -10 brings that to 0, and 120 gives the second step.
    QTest::newRow("opposite rest cancels") << QList<int>{130, -10, 120} << QList<int>{1, 1};
  }
  void timelineWheel() {
    QFETCH(QList<int>, deltas);
    QFETCH(QList<int>, steps);
    Timeline t;
    t.resize(100, 20);
    // If these two notches were saved up, they would come out as extra steps once the callback is
    // set.
    wheelOn(&t, 240);  // no callback: nothing, but the notches are used up
    QCOMPARE(t.wheelAcc, 0);
    QList<int> seen;
    t.onStep = [&](int n) { seen.append(n); };
    for (int d : deltas) wheelOn(&t, d);
    QCOMPARE(seen, steps);
  }

  void timelineWheelStepsFrames() {
    Player p;
    p.length = 10;
    p.rebuild();
    p.position = 1;
    wheelOn(p.timeline, -240);
    // Two notches back from frame 30 is frame 28.
    QCOMPARE(p.position, 28 / 30.0);
  }

  // Painting: the track always; the played part, ticks and knob only with a
  // length.
  void timelinePaint_data() {
    QTest::addColumn<double>("dur");
    QTest::addColumn<double>("tickStep");
    QTest::addColumn<bool>("enabled");
    QTest::newRow("empty") << 0.0 << 0.0 << true;
    QTest::newRow("empty disabled") << 0.0 << 0.0 << false;
    QTest::newRow("half played") << 40.0 << 0.0 << true;
    QTest::newRow("with ticks") << 40.0 << 10.0 << true;
    // 40 / 1e-300 would be 4e301 ticks, and a loop over them would never end. The checks below
    // also expect no tick for this row.
    QTest::newRow("tiny tick step stays bounded") << 40.0 << 1e-300 << true;
  }
  void timelinePaint() {
    QFETCH(double, dur);
    QFETCH(double, tickStep);
    QFETCH(bool, enabled);
    Timeline t;
    t.resize(200, 20);
    t.setEnabled(enabled);
    t.dur = dur;
    t.pos = dur / 2;
    t.tickStep = tickStep;
    const QImage image = ztest::render(t);
    // Track 6..194 x 7.6..12.4; knob at x 100, radius 5.2.
    if (dur <= 0) {
      const QColor track(255, 255, 255, enabled ? 45 : 20);
      ZTEST_COLOUR(image.pixelColor(30, 10), track);
      ZTEST_COLOUR(image.pixelColor(100, 10), track);  // no knob
      // This pixel lies above the track but within the knob's reach, so a transparent one shows
      // that no knob was painted.
      QCOMPARE(qAlpha(image.pixel(100, 6)), 0);
      return;
    }
    ZTEST_COLOUR(image.pixelColor(100, 10), QColor(168, 85, 247));          // knob
    // Source-over blending of alpha 110 on 45: 45 + 110 - 19 = 136, with 4950 / 255 cut to 19.
    QCOMPARE(image.pixelColor(30, 10).alpha(), 45 + 110 - 45 * 110 / 255);  // played over track
    ZTEST_COLOUR(image.pixelColor(160, 10), QColor(255, 255, 255, 45));     // unplayed track
    // Ticks at 0, 10, 20, 30 s: x 6, 53, 100, 147; one shows above the track.
    QCOMPARE(qAlpha(image.pixel(53, 6)) > 0, tickStep == 10.0);
    // Halfway between ticks nothing may show above the track, which rules out a solid band passing
    // for ticks.
    QCOMPARE(qAlpha(image.pixel(60, 6)), 0);
  }

  // The key filter: Space, Left and Right for the picture and menu windows,
  // not while an input field has the focus, not for other windows.
  void keys_data() {
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("target");  // view, menu, other
    QTest::addColumn<QString>("focus");   // none, line, spin, combo, label
    QTest::addColumn<bool>("handled");
    QTest::addColumn<double>("position");
    QTest::addColumn<bool>("playing");
    QTest::newRow("Right in the view") << int(Qt::Key_Right) << "view"
                                       << "none" << true << 31 / 30.0 << false;
    QTest::newRow("Left in the view") << int(Qt::Key_Left) << "view"
                                      << "none" << true << 29 / 30.0 << false;
    QTest::newRow("Space in the view") << int(Qt::Key_Space) << "view"
                                       << "none" << true << 1.0 << true;
    QTest::newRow("Right in the menu") << int(Qt::Key_Right) << "menu"
                                       << "label" << true << 31 / 30.0 << false;
    QTest::newRow("Space in the menu") << int(Qt::Key_Space) << "menu"
                                       << "label" << true << 1.0 << true;
    QTest::newRow("other key") << int(Qt::Key_Up) << "view"
                               << "none" << false << 1.0 << false;
    QTest::newRow("line edit keeps its keys") << int(Qt::Key_Left) << "menu"
                                              << "line" << false << 1.0 << false;
    QTest::newRow("spin box keeps Space") << int(Qt::Key_Space) << "menu"
                                          << "spin" << false << 1.0 << false;
    QTest::newRow("combo box keeps Right") << int(Qt::Key_Right) << "menu"
                                           << "combo" << false << 1.0 << false;
    QTest::newRow("third window") << int(Qt::Key_Right) << "other"
                                  << "none" << false << 1.0 << false;
  }
  void keys() {
    QFETCH(int, key);
    QFETCH(QString, target);
    QFETCH(QString, focus);
    QFETCH(bool, handled);
    QFETCH(double, position);
    QFETCH(bool, playing);
    Player menu;
    menu.length = 10;
    menu.rebuild();
    menu.position = 1;
    QWidget view, other;
    view.resize(100, 100);
    other.resize(100, 100);
    TransportKeys keys;
    keys.view = &view;
    keys.menu = &menu;
    // Installed on the application, the filter sees events for every window, so the third window
    // tests that it picks its targets itself.
    qApp->installEventFilter(&keys);

    QWidget* window = target == "view" ? &view : target == "menu" ? static_cast<QWidget*>(&menu) : &other;
    window->show();
    window->activateWindow();
    // A widget gets the keyboard focus only in an active window, so this has to come before
    // setFocus().
    QVERIFY(QTest::qWaitForWindowActive(window));
    QWidget* field = focus == "line"    ? static_cast<QWidget*>(menu.line)
                     : focus == "spin"  ? static_cast<QWidget*>(menu.spin)
                     : focus == "combo" ? static_cast<QWidget*>(menu.combo)
                     : focus == "label" ? static_cast<QWidget*>(menu.plain)
                                        : nullptr;
    if (field) {
      field->setFocus();
      QTRY_COMPARE_WITH_TIMEOUT(QApplication::focusWidget(), field, 1000);
    }
    QWidget* receiver = field ? field : window;
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    // Calling the filter directly gives its return value: true means the key is consumed and the
    // receiver never sees it.
    QCOMPARE(keys.eventFilter(receiver, &press), handled);
    QCOMPARE(menu.position, position);
    QCOMPARE(menu.playing, playing);
    // And delivered for real through the application.
    menu.position = 1;
    menu.playing = false;
    // Sends a press and a release; the release must not act too, or Space would toggle twice and
    // end up paused.
    QTest::keyClick(receiver, Qt::Key(key));
    QCOMPARE(menu.position, position);
    QCOMPARE(menu.playing, playing);
    qApp->removeEventFilter(&keys);
  }

  // Space is consumed even when nothing is loaded; nothing changes.
  void keysWithoutMaterial() {
    // The length stays 0, so each key is consumed but has nothing to act on.
    Player menu;
    TransportKeys keys;
    keys.menu = &menu;
    QWidget view;
    keys.view = &view;
    for (int key : {Qt::Key_Space, Qt::Key_Left, Qt::Key_Right}) {
      QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
      QVERIFY(keys.eventFilter(&view, &press));
    }
    QCOMPARE(menu.position, 0.0);
    QVERIFY(!menu.playing);
    // Only presses are taken; the release passes through.
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Space, Qt::NoModifier);
    QVERIFY(!keys.eventFilter(&view, &release));
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier);
    QVERIFY(!keys.eventFilter(nullptr, &press));
    // The application object is a receiver but not a widget, so it belongs to no window.
    QVERIFY(!keys.eventFilter(qApp, &press));
    // Without a menu there is nothing to control, so even Space in the view passes through.
    keys.menu = nullptr;
    QVERIFY(!keys.eventFilter(&view, &press));
  }
};

// The test class is declared in a .cpp file, so its moc output has to be included after it for the
// slots to be found.
ZTEST_UI_MAIN_WITH_SCREENS(TestTransport)
#include "tst_transport.moc"
