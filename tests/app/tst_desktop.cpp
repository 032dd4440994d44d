// The window program on an X server with a real window manager (Xvfb with
// Openbox, or the one ZWEBM_TEST_WM names: icewm or fluxbox), run as a user
// would: the built program is copied into a temporary
// tool folder, with HOME, the XDG folders and TMPDIR private. The test reads
// the X server's stacking order and mapped state (xprop, xwininfo) and clicks
// with xdotool.
// - The menu window is mapped and above the full-screen view after the start
//   (plain, with --file, integrated), after a click on the view and after a
//   menu rebuild; so is the settings panel; a message box is above the menu.
// - Minimised by the menu's button or by the window manager (with and
//   without the settings panel open) and restored by a _NET_ACTIVE_WINDOW
//   request, the view and the menu are mapped again, the menu above the view.
// - The menu and the panel have no taskbar or pager entries and never
//   demand attention; a language change leaves the open panel beside the
//   menu, not over it.
// - Without a compositing manager (no owner of _NET_WM_CM_S0; the test owns
//   it for the other row) the menu and the panel are shaped to their
//   outlines.
// - A host that floods the program with unreadable lines and stops reading
//   its standard output: the menu is still rebuilt and painted when the
//   host's next start asks for another size, and the end of input ends it.
// - SIGTERM, SIGINT and SIGHUP with an unsaved result end the program like a
//   close: the temporary result is deleted, also while the close question is
//   open. An X server that dies during a conversion ends the program the
//   same way: no part file is left.
// - With this desktop's fonts the quality and frame-rate boxes show their
//   texts whole, the settings panel's lists highlight the current row, and
//   at scale factors the menu's buttons keep their glyphs, the settings gear
//   its teeth and the Result column's eye its space above the Convert button
//   (with ZWEBM_SHOTS naming a folder, the renders are written there for
//   review).
// - The second monitor picked in the settings panel and the first again, on
//   a second X server with two X screens and with two RandR monitors of one
//   X screen: the view full screen over that monitor, the menu and the panel
//   above it.
// Skipped only where Xvfb cannot start.

#include "app/Menu.h"
#include "tests/support/ComboFit.h"
#include "tests/support/Desktop.h"
#include "tests/support/FakeHost.h"
#include "tests/support/Tools.h"
#include "tests/support/VideoFacts.h"
#include "toolkit/core/Localize.h"
#include "toolkit/ui/IconButton.h"
#include "toolkit/ui/SettingsPanel.h"
#include "toolkit/ui/Style.h"
#include "toolkit/ui/Widgets.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QPushButton>
#include <QRegion>
#include <QRegularExpression>
#include <QScreen>
#include <QSet>
#include <QStandardPaths>
#include <QThread>
#include <QtTest>

#include <QtGui/qguiapplication_platform.h>
#include <xcb/xcb.h>

#include <signal.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

#ifndef ZWEBM_PROGRAM
#error "ZWEBM_PROGRAM must name the built program"
#endif

namespace {

using namespace ztest::desktop;

// Owns the selection _NET_WM_CM_S0 from a window of the test's own X
// connection, as a compositing manager does, while it lives.
class CompositorStandIn {
 public:
  CompositorStandIn() {
    const auto* x = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    c_ = x ? x->connection() : nullptr;
    if (!c_) return;
    const char name[] = "_NET_WM_CM_S0";
    xcb_intern_atom_reply_t* reply =
        xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, sizeof name - 1, name), nullptr);
    if (!reply) return;
    atom_ = reply->atom;
    std::free(reply);
    window_ = xcb_generate_id(c_);
    xcb_create_window(c_, XCB_COPY_FROM_PARENT, window_,
                      xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
    xcb_set_selection_owner(c_, window_, atom_, XCB_CURRENT_TIME);
    xcb_flush(c_);
  }
  ~CompositorStandIn() {
    if (!window_) return;
    xcb_set_selection_owner(c_, XCB_NONE, atom_, XCB_CURRENT_TIME);
    xcb_destroy_window(c_, window_);
    xcb_flush(c_);
  }
  bool owns() const {
    if (!window_) return false;
    xcb_get_selection_owner_reply_t* reply =
        xcb_get_selection_owner_reply(c_, xcb_get_selection_owner(c_, atom_), nullptr);
    const bool mine = reply && reply->owner == window_;
    std::free(reply);
    return mine;
  }

 private:
  xcb_connection_t* c_ = nullptr;
  xcb_atom_t atom_ = XCB_ATOM_NONE;
  xcb_window_t window_ = 0;
};

// One monitor as the program's windows see it: the X display of its X screen
// (":N.S") and its rectangle in that screen's root window.
struct Monitor {
  QString display;
  int screen = 0;  // the X screen's number
  QRect rect;
};

// Whether a list of process `pid` drops down over `area` (a combo box's
// list: a mapped override-redirect window of the program, which no window
// manager lists).
bool listOpenOver(qint64 pid, const QRect& area) {
  const QString tree =
      x11(QStringLiteral("xwininfo"), {QStringLiteral("-root"), QStringLiteral("-children")});
  static const QRegularExpression kChild(
      QStringLiteral("^\\s+(0x[0-9a-fA-F]+) .*\\s(\\d+)x(\\d+)\\+(-?\\d+)\\+(-?\\d+)\\s"),
      QRegularExpression::MultilineOption);
  for (auto it = kChild.globalMatch(tree); it.hasNext();) {
    const QRegularExpressionMatch child = it.next();
    const QRect rect(child.captured(4).toInt(), child.captured(5).toInt(), child.captured(2).toInt(),
                     child.captured(3).toInt());
    if (!rect.intersects(area)) continue;
    const QString id = child.captured(1);
    if (!x11(QStringLiteral("xprop"), {QStringLiteral("-id"), id, QStringLiteral("_NET_WM_PID")})
             .contains(QStringLiteral("= %1").arg(pid)))
      continue;
    const QString info = x11(QStringLiteral("xwininfo"), {QStringLiteral("-id"), id});
    if (info.contains(QStringLiteral("IsViewable")) &&
        info.contains(QStringLiteral("Override Redirect State: yes")))
      return true;
  }
  return false;
}

// Builds `menu` with a loaded 60 fps video, never mapped, and waits until
// it has laid itself out at its size hint (its fonts polished).
void buildLoaded(zwebm::app::Menu& menu) {
  // Both the frame-rate and the quality box show, the transport row is
  // enabled.
  menu.info = ztest::videoFacts(60, 95e6);
  menu.setAttribute(Qt::WA_DontShowOnScreen);
  menu.show();
  menu.rebuild();
  waitUntil(
      [&menu] {
        QCoreApplication::processEvents();
        return menu.size() == menu.sizeHint();
      },
      5000);
}

// One chrome or transport button of the menu as drawn: the ink of its glyph
// (pixels of the glyph's colour, a half-covered pixel counting half) and its
// area, both in device pixels.
struct Glyph {
  QString name;
  double ink = 0;
  int area = 0;
};

// The chrome buttons (close, minimise, grip, settings, separator toggle) and
// the transport buttons of `menu`, measured in `shot` (the menu's grab, in
// device pixels, premultiplied). The glyph is white on the red and the flat
// buttons, dark on the light ones. Only the middle of each button is read,
// where its own background lies under the glyph.
QList<Glyph> glyphsOf(const zwebm::app::Menu& menu, const QImage& shot) {
  static const char* const kNames[ztool::kIconCount] = {
      "folder", "save",  "camera", "eye",     "gear",     "close",   "minimise", "plus", "separators",
      "grip",   "hand",  "back",   "palette", "palettes", "reload",  "dot",      "stop", "play",
      "pause",  "start", "back1",  "fwd1",    "speaker",  "compare", "shrink",   "stack"};
  const double dpr = shot.devicePixelRatio();
  QList<Glyph> glyphs;
  for (const QAbstractButton* candidate : menu.findChildren<QAbstractButton*>()) {
    const auto* b = dynamic_cast<const ztool::IconButton*>(candidate);
    if (!b) continue;
    const bool chrome = b == menu.closeButton || b == menu.minimizeButton || b == menu.grip ||
                        b == menu.settingsButton || b == menu.separatorButton;
    const bool transport = b->icon == ztool::ToStart || b->icon == ztool::FrameBack ||
                           b->icon == ztool::Play || b->icon == ztool::FrameForward;
    if (!chrome && !transport) continue;
    const bool light = b->style == ztool::IconButton::Red || b->style == ztool::IconButton::Flat;
    const QPoint at = b->mapTo(&menu, QPoint(0, 0));
    const QRectF button(at.x() * dpr, at.y() * dpr, b->width() * dpr, b->height() * dpr);
    const QRect middle = button
                             .adjusted(0.15 * button.width(), 0.15 * button.height(), -0.15 * button.width(),
                                       -0.15 * button.height())
                             .toAlignedRect();
    Glyph g;
    g.name = QString::fromLatin1(kNames[b->icon]);
    g.area = int(button.width() * button.height());
    for (int y = middle.top(); y <= middle.bottom(); ++y)
      for (int x = middle.left(); x <= middle.right(); ++x) {
        const QRgb c = shot.pixel(x, y);
        // A dark glyph lies on the opaque light background; the translucent
        // panel around a short button is none of it.
        if (!light && qAlpha(c) < 250) continue;
        const int low = std::min({qRed(c), qGreen(c), qBlue(c)});
        const int high = std::max({qRed(c), qGreen(c), qBlue(c)});
        // White: from the red's 38 (or the dark panel's 0) up to 230; dark:
        // from the light background's 255 down to 20.
        const double ink = light ? (low - 38) / 192.0 : (255 - high) / 235.0;
        g.ink += std::clamp(ink, 0.0, 1.0);
      }
    glyphs.append(g);
  }
  return glyphs;
}

// How clearly the gear on the settings button shows its eight teeth in
// `shot` (device pixels): of the circles around the gear's centre with radii
// 0.30, 0.31, ... 0.46 of the icon's side, the most in a row that each cross
// exactly eight teeth, dark runs (from 0.5 of full ink on) with light gaps
// (up to 0.3) between them. Teeth that run together into a disc cross none.
int gearTeethCircles(const zwebm::app::Menu& menu, const QImage& shot) {
  const ztool::IconButton* b = menu.settingsButton;
  if (!b) return -1;
  const double dpr = shot.devicePixelRatio();
  const QPoint at = b->mapTo(&menu, QPoint(0, 0));
  const QRectF button(at.x() * dpr, at.y() * dpr, b->width() * dpr, b->height() * dpr);
  // The icon's square: 84 % of the button inside its one-pixel edge.
  const double side = 0.84 * (button.width() - 2);
  const auto inkOf = [](QRgb c) {
    return std::clamp((255 - std::max({qRed(c), qGreen(c), qBlue(c)})) / 235.0, 0.0, 1.0);
  };
  // The gear's centre: the middle of its ink, which lies within half the
  // icon's side of the button's centre (the button's light disc reaches
  // farther, the panel around it is not read).
  double sum = 0;
  QPointF weighted;
  const QRect square = button.toAlignedRect() & shot.rect();
  for (int y = square.top(); y <= square.bottom(); ++y)
    for (int x = square.left(); x <= square.right(); ++x) {
      const QPointF off = QPointF(x + 0.5, y + 0.5) - button.center();
      if (std::hypot(off.x(), off.y()) > side / 2) continue;
      const double v = inkOf(shot.pixel(x, y));
      sum += v;
      weighted += v * QPointF(x + 0.5, y + 0.5);
    }
  if (sum <= 0) return 0;
  const QPointF centre = weighted / sum;
  // Ink between pixel centres, interpolated.
  const auto inkAt = [&shot, &inkOf](double x, double y) {
    const double fx = x - 0.5;
    const double fy = y - 0.5;
    const int x0 = int(std::floor(fx));
    const int y0 = int(std::floor(fy));
    double v = 0;
    for (int dy = 0; dy < 2; ++dy)
      for (int dx = 0; dx < 2; ++dx) {
        const QPoint p(x0 + dx, y0 + dy);
        const double weight = (dx ? fx - x0 : 1 - (fx - x0)) * (dy ? fy - y0 : 1 - (fy - y0));
        if (shot.rect().contains(p)) v += weight * inkOf(shot.pixel(p));
      }
    return v;
  };
  constexpr int kSteps = 720;
  int most = 0;
  int inRow = 0;
  for (int percent = 30; percent <= 46; ++percent) {
    const double radius = percent / 100.0 * side;
    std::vector<double> ink(kSteps);
    for (int i = 0; i < kSteps; ++i) {
      const double a = 2 * M_PI * i / kSteps;
      ink[size_t(i)] = inkAt(centre.x() + radius * std::cos(a), centre.y() + radius * std::sin(a));
    }
    // Dark from 0.5 of full ink on, light up to 0.3. Twice around: the
    // first turn settles the state, the second counts the changes from
    // light to dark.
    int runs = 0;
    int state = 0;  // 0 unknown, 1 dark, -1 light
    for (int i = 0; i < 2 * kSteps; ++i) {
      const double v = ink[size_t(i % kSteps)];
      const int now = v >= 0.5 ? 1 : (v <= 0.3 ? -1 : state);
      if (i >= kSteps && state == -1 && now == 1) ++runs;
      state = now;
    }
    inRow = runs == 8 ? inRow + 1 : 0;
    most = std::max(most, inRow);
  }
  return most;
}

// The space between the Result column's eye as drawn (its glyph's lowest
// row of ink) and the top of the Convert button below it, in device pixels;
// negative when the glyph reaches into the button.
double eyeGap(const zwebm::app::Menu& menu, double dpr) {
  const auto* go = menu.findChild<QPushButton*>(QStringLiteral("go"));
  if (!go) return -1000;
  // IconButton has no meta-object of its own: findChildren would take every
  // button for one.
  for (auto* child : go->parentWidget()->findChildren<QAbstractButton*>()) {
    auto* b = dynamic_cast<ztool::IconButton*>(child);
    if (!b || b->icon != ztool::Eye) continue;
    // The button alone: its glyph on a transparent ground.
    QImage eye((QSizeF(b->size()) * dpr).toSize(), QImage::Format_ARGB32_Premultiplied);
    eye.setDevicePixelRatio(dpr);
    eye.fill(Qt::transparent);
    b->render(&eye, QPoint(), QRegion(), QWidget::RenderFlags());
    int lowest = -1;
    for (int y = 0; y < eye.height(); ++y)
      for (int x = 0; x < eye.width(); ++x)
        if (qAlpha(eye.pixel(x, y)) >= 16) lowest = y;
    if (lowest < 0) return -1000;
    const double top = b->mapTo(&menu, QPoint(0, 0)).y() * dpr;
    const double button = go->mapTo(&menu, QPoint(0, 0)).y() * dpr;
    return button - (top + lowest + 1);
  }
  return -1000;
}

// Child mode of this test (ZWEBM_GLYPH_PROBE set): on the display and at the
// scale factor its environment gives, builds the menu with a loaded video
// and prints one line per chrome and transport button: "name ink area";
// then "teeth N" with gearTeethCircles and "eye-gap G" with eyeGap.
// With ZWEBM_GLYPH_SHOT set, the menu's render is written there as PNG.
int glyphProbe(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "xcb");
  QApplication app(argc, argv);
  ztool::g_lang.store(1, std::memory_order_relaxed);
  ztool::g_level = 1;
  zwebm::app::Menu menu;
  buildLoaded(menu);
  const QImage shot = menu.grab().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
  const QString file = qEnvironmentVariable("ZWEBM_GLYPH_SHOT");
  if (!file.isEmpty() && !shot.save(file)) return 3;
  for (const Glyph& g : glyphsOf(menu, shot)) std::printf("%s %.1f %d\n", qPrintable(g.name), g.ink, g.area);
  std::printf("teeth %d\neye-gap %.1f\n", gearTeethCircles(menu, shot),
              eyeGap(menu, shot.devicePixelRatio()));
  return 0;
}

}  // namespace

class TestDesktop : public QObject {
  Q_OBJECT

 public:
  explicit TestDesktop(const XServer& x) : x_(x) {}

 private:
  QTemporaryDir dir_;
  std::unique_ptr<ztest::PrivateEnv> env_;
  const XServer& x_;
  int starts_ = 0;
  QString clip_;
  QPoint convertAt_;  // centre of the Convert button, from the menu window's top-right corner, clip loaded
  QSize loadedMenu_;  // the menu window's size with the clip loaded
  int resultMenuHeight_ = 0;  // the menu window's height with a result of the clip
  QPoint closeAt_;            // centre of the close button, from the menu window's top-right corner
  QPoint gearAt_;             // centre of the settings button, from the menu window's bottom-right corner
  QPoint minimizeAt_;         // centre of the minimise button, from the menu window's top-right corner
  std::unique_ptr<XServer> small_;  // a 1366x768 display for the scale factors, started when first needed
  std::unique_ptr<XServer> full_;   // a 1920x1080 one for the gear's teeth, started when first needed

  QString tempResults() const { return dir_.path() + QStringLiteral("/tmp/ZWebm"); }

  // Starts a copy of the program in a tool folder of its own (fresh settings),
  // on the test's X server or on `display`.
  void startProgram(QProcess& p, const QStringList& args, const QString& display = QString()) {
    startCopy(p, QStringLiteral(ZWEBM_PROGRAM), dir_.path() + QStringLiteral("/run%1").arg(++starts_),
              dir_.path() + QStringLiteral("/tmp"), args, display);
  }

  static bool xdotool(const QStringList& args) {
    return ztest::run(QStringLiteral("xdotool"), args, nullptr, nullptr, 10000);
  }
  static bool clickAt(const QPoint& p) {
    return xdotool({QStringLiteral("mousemove"), QString::number(p.x()), QString::number(p.y()),
                    QStringLiteral("sleep"), QStringLiteral("0.2"), QStringLiteral("click"),
                    QStringLiteral("1")});
  }
  // Clicks at `p` on the window `id` of the program and waits until the
  // program has taken the press, or the window manager has made the window
  // the active one (some keep the click that gives the focus to themselves).
  static bool clickOn(const QString& id, const QPoint& p) {
    const QString before = userTime(id);
    const bool wasActive = activeWindow() == id.toULongLong(nullptr, 16);
    return clickAt(p) && waitUntil(
                             [&] {
                               return userTime(id) != before ||
                                      (!wasActive && activeWindow() == id.toULongLong(nullptr, 16));
                             },
                             kWaitMs);
  }

  // The menu window's rectangle and the settings panel's (empty when it is
  // not mapped), as the X server has them.
  static QRect menuRectOf(const QList<Win>& wins, int which) {
    int seen = 0;
    for (const Win& w : wins)
      if (isMenu(w) && w.mapped && seen++ == which) return w.geometry;
    return QRect();
  }

  // Opens the settings panel with the gear button of the menu at `menu`;
  // true once it is mapped.
  bool openPanel(qint64 pid, const QRect& menu) {
    const QPoint gear(menu.right() + 1 - gearAt_.x(), menu.bottom() + 1 - gearAt_.y());
    return clickAt(gear) && waitUntil([&] { return !menuRectOf(windowsOf(pid), 1).isEmpty(); }, kWaitMs);
  }

  // Clicks the Convert button of the program `pid` once its menu shows a
  // loaded clip (it is built again after the load) and has stopped moving
  // (it steps aside when the picture arrives; a click during that lands
  // beside the button). Fails the test when the menu does not come.
  bool clickConvert(qint64 pid) {
    QList<Win> wins;
    const QRect menuRect = stillMenu(pid, wins, loadedMenu_.height());
    if (!menuRect.isValid()) {
      QTest::qFail(qPrintable(QStringLiteral("no menu of the test's height %1 above the view; %2")
                                  .arg(loadedMenu_.height())
                                  .arg(describe(wins))),
                   __FILE__, __LINE__);
      return false;
    }
    return clickAt(
        QPoint(menuRect.left() + menuRect.width() - convertAt_.x(), menuRect.top() + convertAt_.y()));
  }

  // Waits until the menu of the program `pid` has taken a finished result
  // over (it is built again with the result's lines); on time-out fails with
  // the windows seen last (also left in `wins`).
  bool showsResult(qint64 pid, QList<Win>& wins) {
    if (waitUntil(
            [&] {
              wins = windowsOf(pid);
              const int m = indexOf(wins, isMenu);
              return m >= 0 && wins[m].geometry.height() == resultMenuHeight_;
            },
            60000))
      return true;
    QTest::qFail(qPrintable(QStringLiteral("the menu does not show the result; ") + describe(wins)), __FILE__,
                 __LINE__);
    return false;
  }

  // Waits until the menu is mapped above the view; on time-out fails with the
  // stacking seen last.
  bool expectMenuAbove(qint64 pid, const char* when) {
    QList<Win> wins;
    if (waitUntil([&] { return menuAboveView(wins = windowsOf(pid)); }, kWaitMs)) return true;
    QTest::qFail(qPrintable(QStringLiteral("%1: the menu is not mapped above the view; %2")
                                .arg(QString::fromLatin1(when), describe(wins))),
                 __FILE__, __LINE__);
    return false;
  }

 private Q_SLOTS:
  void initTestCase() {
    if (!x_.up()) QSKIP(qPrintable(x_.error));
    QVERIFY2(x_.failure.isEmpty(), qPrintable(x_.failure));
    env_ = std::make_unique<ztest::PrivateEnv>();
    QDir().mkpath(dir_.path() + QStringLiteral("/tmp"));
    clip_ = dir_.path() + QStringLiteral("/clip.mp4");
    QVERIFY(ztest::ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=96x64:rate=30:duration=2", "-c:v", "libx264",
                           "-pix_fmt", "yuv420p", clip_}));

    // Where the Convert button sits in the menu window with the clip loaded:
    // the same menu, built here in English on the same X server (not shown).
    ztool::g_lang.store(1, std::memory_order_relaxed);
    zwebm::app::Menu menu;
    menu.integrated = true;                      // as "--file" makes it
    menu.setAttribute(Qt::WA_DontShowOnScreen);  // laid out completely, never mapped
    menu.show();
    menu.load(clip_);
    // The rebuild after a load is posted: the Convert button is enabled once
    // it has run.
    QPushButton* go = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((go = menu.findChild<QPushButton*>(QStringLiteral("go"))) && go->isEnabled(),
                             kWaitMs);
    // Measured from the top-right corner: the result column is the last one,
    // while the settings column's width follows the quality texts.
    const QPoint centre = go->mapTo(&menu, go->rect().center());
    convertAt_ = QPoint(menu.width() - centre.x(), centre.y());
    const QPoint close = menu.closeButton->mapTo(&menu, menu.closeButton->rect().center());
    closeAt_ = QPoint(menu.width() - close.x(), close.y());
    // The settings button, from the bottom-right corner.
    QVERIFY(menu.settingsButton);
    const QPoint gear = menu.settingsButton->mapTo(&menu, menu.settingsButton->rect().center());
    gearAt_ = QPoint(menu.width() - gear.x(), menu.height() - gear.y());
    const QPoint minimize = menu.minimizeButton->mapTo(&menu, menu.minimizeButton->rect().center());
    minimizeAt_ = QPoint(menu.width() - minimize.x(), minimize.y());
    loadedMenu_ = menu.size();

    // The menu's height once it shows a converted result.
    menu.startConvert();
    QTRY_VERIFY_WITH_TIMEOUT(menu.hasResult, 60000);
    QTRY_VERIFY_WITH_TIMEOUT(
        (go = menu.findChild<QPushButton*>(QStringLiteral("go"))) && go->text() == ztool::L("Convert again"),
        kWaitMs);
    resultMenuHeight_ = menu.height();
    menu.dropResult();
  }

  void cleanupTestCase() { env_.reset(); }

  void menuStaysAboveView_data() {
    QTest::addColumn<QString>("mode");
    QTest::newRow("plain") << "plain";
    QTest::newRow("with --file") << "file";
    QTest::newRow("integrated") << "integrated";
  }

  void menuStaysAboveView() {
    QFETCH(QString, mode);
    QProcess p;
    QStringList args;
    if (mode == QLatin1String("file")) args = QStringList{QStringLiteral("--file"), clip_};
    if (mode == QLatin1String("integrated")) args = QStringList{QStringLiteral("--integrated")};
    startProgram(p, args);
    QVERIFY(p.waitForStarted(kWaitMs));
    const auto stop = qScopeGuard([&p] { stopProgram(p); });
    if (mode == QLatin1String("integrated")) {
      QVERIFY(
          waitUntil([&] { return p.canReadLine() || (p.waitForReadyRead(50), p.canReadLine()); }, kWaitMs));
      QCOMPARE(QJsonDocument::fromJson(p.readLine()).object().value(QStringLiteral("type")).toString(),
               QStringLiteral("hello"));
      QVERIFY(send(p, {{QStringLiteral("type"), QStringLiteral("start")},
                       {QStringLiteral("lang"), QStringLiteral("en")}}));
    }
    if (!expectMenuAbove(p.processId(), "after the start")) return;

    // A click on the view, away from the menu, gives the view the focus.
    QList<Win> wins = windowsOf(p.processId());
    const QRect menuRect = wins[indexOf(wins, isMenu)].geometry;
    const QString viewId = wins[indexOf(wins, isView)].id;
    // Mid-height: a taskbar may cover the bottom edge while the view is not active.
    QPoint onView(20, 540);
    if (menuRect.contains(onView)) onView = QPoint(1900, 540);
    QVERIFY2(clickOn(viewId, onView), "the click on the view did not reach the program");
    if (!expectMenuAbove(p.processId(), "after a click on the view")) return;

    if (mode == QLatin1String("plain")) {
      // The settings panel, opened with the menu's gear button, is above the
      // view too, also after a click on the view; the gear closes it again.
      const QString menuId = windowsOf(p.processId())[indexOf(windowsOf(p.processId()), isMenu)].id;
      const auto isPanel = [&menuId](const Win& w) { return isMenu(w) && w.id != menuId; };
      const auto panelAbove = [&] {
        wins = windowsOf(p.processId());
        const int view = indexOf(wins, isView);
        const int panel = indexOf(wins, isPanel);
        const int menu = indexOf(wins, [&menuId](const Win& w) { return w.id == menuId; });
        return view >= 0 && panel > view && menu > view && wins[panel].mapped && wins[menu].mapped;
      };
      const QPoint gear(menuRect.right() + 1 - gearAt_.x(), menuRect.bottom() + 1 - gearAt_.y());
      QVERIFY(clickAt(gear));
      QVERIFY2(
          waitUntil(panelAbove, kWaitMs),
          qPrintable(QStringLiteral("the settings panel is not mapped above the view; ") + describe(wins)));
      // Neither the menu nor the panel has a taskbar entry or demands attention.
      for (const Win& w : wins)
        if (isMenu(w)) QVERIFY2(helperStates(w), qPrintable(describe(wins)));
      QVERIFY2(clickOn(viewId, onView), "the click on the view did not reach the program");
      QVERIFY2(waitUntil(panelAbove, kWaitMs),
               qPrintable(
                   QStringLiteral("after a click on the view, the settings panel is not mapped above it; ") +
                   describe(wins)));
      QVERIFY(clickAt(gear));
      QVERIFY2(waitUntil([&] { return indexOf(wins = windowsOf(p.processId()), isPanel) < 0; }, kWaitMs),
               qPrintable(describe(wins)));
    }

    // A rebuild: integrated through the host's language and menu size, else
    // one wheel notch over the menu's margin (a new menu size). Either
    // changes the menu's size.
    wins = windowsOf(p.processId());
    const QRect before = wins[indexOf(wins, isMenu)].geometry;
    if (mode == QLatin1String("integrated")) {
      QVERIFY(send(p, {{QStringLiteral("type"), QStringLiteral("start")},
                       {QStringLiteral("lang"), QStringLiteral("de")},
                       {QStringLiteral("menuSize"), 0}}));
    } else {
      QVERIFY(xdotool({QStringLiteral("mousemove"), QString::number(before.left() + 8),
                       QString::number(before.center().y()), QStringLiteral("sleep"), QStringLiteral("0.2"),
                       QStringLiteral("click"), QStringLiteral("4")}));
    }
    const bool resized = waitUntil(
        [&] {
          const QList<Win> now = windowsOf(p.processId());
          const int m = indexOf(now, isMenu);
          return m >= 0 && now[m].geometry.size() != before.size();
        },
        kWaitMs);
    QVERIFY2(resized, "the rebuild did not change the menu size");
    if (!expectMenuAbove(p.processId(), "after a menu rebuild")) return;

    if (mode != QLatin1String("integrated")) return;
    // A message box (the host names a file that does not exist) above the menu.
    QVERIFY(send(
        p, {{QStringLiteral("type"), QStringLiteral("start")},
            {QStringLiteral("context"),
             QJsonObject{{QStringLiteral("file"), QString(dir_.path() + QStringLiteral("/missing.mp4"))}}}}));
    const bool boxAbove = waitUntil(
        [&] {
          wins = windowsOf(p.processId());
          const int box = indexOf(wins, isBox);
          return box >= 0 && wins[box].mapped && menuAboveView(wins) && box > indexOf(wins, isMenu);
        },
        kWaitMs);
    QVERIFY2(boxAbove,
             qPrintable(QStringLiteral("the message box is not mapped above the menu; ") + describe(wins)));
  }

  // Minimised by the menu's button or by the window manager (as a taskbar
  // does it, WM_CHANGE_STATE), with and without the settings panel open, and
  // restored by a _NET_ACTIVE_WINDOW request (wmctrl -a, as a taskbar does
  // it): the view and the menu come back, the menu above the view.
  void minimiseAndRestore_data() {
    QTest::addColumn<bool>("button");
    QTest::addColumn<bool>("panel");
    QTest::newRow("button") << true << false;
    QTest::newRow("button, panel open") << true << true;
    QTest::newRow("window manager") << false << false;
    QTest::newRow("window manager, panel open") << false << true;
  }

  void minimiseAndRestore() {
    QFETCH(bool, button);
    QFETCH(bool, panel);
    QProcess p;
    startProgram(p, {});
    QVERIFY(p.waitForStarted(kWaitMs));
    const auto stop = qScopeGuard([&p] { stopProgram(p); });
    if (!expectMenuAbove(p.processId(), "after the start")) return;
    QList<Win> wins = windowsOf(p.processId());
    const QString viewId = wins[indexOf(wins, isView)].id;
    const QString menuId = wins[indexOf(wins, isMenu)].id;
    const QRect menu = wins[indexOf(wins, isMenu)].geometry;
    if (panel) QVERIFY2(openPanel(p.processId(), menu), qPrintable(describe(windowsOf(p.processId()))));

    if (button)
      QVERIFY(clickAt(QPoint(menu.right() + 1 - minimizeAt_.x(), menu.top() + minimizeAt_.y())));
    else
      QVERIFY(xdotool({QStringLiteral("windowminimize"), viewId}));
    const bool minimised = waitUntil(
        [&] {
          return wmState(viewId) == QLatin1String("Iconic") && wmState(menuId) != QLatin1String("Normal");
        },
        kWaitMs);
    QVERIFY2(minimised,
             qPrintable(QStringLiteral("view %1, menu %2; %3")
                            .arg(wmState(viewId), wmState(menuId), describe(windowsOf(p.processId())))));

    QVERIFY(ztest::run(QStringLiteral("wmctrl"), {QStringLiteral("-i"), QStringLiteral("-a"), viewId},
                       nullptr, nullptr, 10000));
    if (!expectMenuAbove(p.processId(), "after the restore")) return;
    QCOMPARE(wmState(viewId), QStringLiteral("Normal"));
    QCOMPARE(wmState(menuId), QStringLiteral("Normal"));
  }

  // With the settings panel open, a language change that widens the menu and
  // one that narrows it leave the panel beside the menu, not over it.
  void languageKeepsPanelApart() {
    QProcess p;
    // With the clip loaded, whose facts are worded differently in each language.
    startProgram(p, {QStringLiteral("--integrated"), QStringLiteral("--file"), clip_});
    QVERIFY(p.waitForStarted(kWaitMs));
    const auto stop = qScopeGuard([&p] { stopProgram(p); });
    QVERIFY(waitUntil([&] { return p.canReadLine() || (p.waitForReadyRead(50), p.canReadLine()); }, kWaitMs));
    QVERIFY(send(p, {{QStringLiteral("type"), QStringLiteral("start")},
                     {QStringLiteral("lang"), QStringLiteral("en")}}));
    QVERIFY2(
        waitUntil([&] { return menuRectOf(windowsOf(p.processId()), 0).height() == loadedMenu_.height(); },
                  kWaitMs),
        "the menu does not show the loaded clip");
    if (!expectMenuAbove(p.processId(), "after the start")) return;
    QList<Win> wins = windowsOf(p.processId());
    QVERIFY2(openPanel(p.processId(), menuRectOf(wins, 0)), qPrintable(describe(windowsOf(p.processId()))));
    for (const char* lang : {"de", "fr", "en"}) {
      const QRect before = menuRectOf(windowsOf(p.processId()), 0);
      QVERIFY(send(p, {{QStringLiteral("type"), QStringLiteral("start")},
                       {QStringLiteral("lang"), QString::fromLatin1(lang)}}));
      const bool resized = waitUntil(
          [&] { return menuRectOf(windowsOf(p.processId()), 0).width() != before.width(); }, kWaitMs);
      QVERIFY2(resized, lang);
      const bool apart = waitUntil(
          [&] {
            wins = windowsOf(p.processId());
            const QRect panel = menuRectOf(wins, 1);
            return !panel.isEmpty() && !panel.intersects(menuRectOf(wins, 0));
          },
          kWaitMs);
      QVERIFY2(apart, qPrintable(QString::fromLatin1(lang) + QStringLiteral(": ") + describe(wins)));
    }
  }

  // Without a compositing manager translucent pixels are drawn black: the
  // menu window and the settings panel are shaped to their rounded outlines
  // with their buttons. With one they keep their translucent margins and no
  // mask.
  void shapes_data() {
    QTest::addColumn<bool>("compositor");
    QTest::newRow("no compositing manager") << false;
    QTest::newRow("compositing manager") << true;
  }

  void shapes() {
    QFETCH(bool, compositor);
    std::unique_ptr<CompositorStandIn> standIn;
    if (compositor) {
      standIn = std::make_unique<CompositorStandIn>();
      QVERIFY(standIn->owns());
    }
    ztool::g_lang.store(1, std::memory_order_relaxed);
    zwebm::app::Menu menu;
    menu.setAttribute(Qt::WA_DontShowOnScreen);
    menu.show();
    menu.rebuild();
    ztool::SettingsPanel panel;
    panel.setAttribute(Qt::WA_DontShowOnScreen);
    panel.restyle(1.0);
    panel.show();
    for (const QWidget* window : {static_cast<const QWidget*>(&menu), static_cast<const QWidget*>(&panel)}) {
      const QRegion mask = window->mask();
      if (compositor) {
        QVERIFY2(mask.isEmpty(), "a mask with a compositing manager");
        continue;
      }
      QVERIFY2(!mask.isEmpty(), "no mask without a compositing manager");
      QVERIFY(!mask.contains(QPoint(0, 0)));  // the transparent corners
      QVERIFY(!mask.contains(QPoint(window->width() - 1, window->height() - 1)));
      QVERIFY(mask.contains(window->rect().center()));  // the panel
    }
    if (compositor) return;
    for (const QWidget* button :
         {static_cast<QWidget*>(menu.closeButton), static_cast<QWidget*>(menu.grip),
          static_cast<QWidget*>(menu.settingsButton), static_cast<QWidget*>(panel.closeButton)}) {
      QVERIFY(button);
      // The middle of each button, also its half outside the painted panel.
      const QRegion mask = button->window()->mask();
      QVERIFY(mask.contains(button->geometry().center()));
      QVERIFY(mask.contains(QPoint(button->geometry().center().x(), button->geometry().top() + 2)));
    }
  }

  // A host that sends "start", then 3,000 unreadable lines and a second
  // "start" (another language and menu size), and never reads standard
  // output: the answers fill the pipe, yet the menu is rebuilt at its new
  // size and painted, above the view, and the end of input ends the program.
  void hostStopsReading() {
    const QString program = ztest::toolFolderCopy(QStringLiteral(ZWEBM_PROGRAM),
                                                  dir_.path() + QStringLiteral("/run%1").arg(++starts_));
    QVERIFY(!program.isEmpty());
    ztest::PipedChild p(program, {QStringLiteral("--integrated")},
                        {QStringLiteral("QT_QPA_PLATFORM=xcb"),
                         QStringLiteral("TMPDIR=") + dir_.path() + QStringLiteral("/tmp")});
    QVERIFY(p.started());
    // (A QByteArray, not the builder that "+" makes of a temporary.)
    const auto line = [](const QJsonObject& o) -> QByteArray {
      return QJsonDocument(o).toJson(QJsonDocument::Compact) + '\n';
    };
    QVERIFY(p.write(line({{QStringLiteral("type"), QStringLiteral("start")},
                          {QStringLiteral("lang"), QStringLiteral("en")}})));
    const qint64 pid = p.pid();
    if (!expectMenuAbove(pid, "after the start")) return;
    QList<Win> wins = windowsOf(pid);
    const QRect before = wins[indexOf(wins, isMenu)].geometry;
    QByteArray flood;
    for (int i = 0; i < 3000; ++i)
      flood += QByteArray::number(i).rightJustified(5, '0') + ' ' + QByteArray(250, 'x') + '\n';
    flood += line({{QStringLiteral("type"), QStringLiteral("start")},
                   {QStringLiteral("lang"), QStringLiteral("de")},
                   {QStringLiteral("menuSize"), 0}});
    QVERIFY(p.write(flood));
    QRect after;
    const bool rebuilt = waitUntil(
        [&] {
          wins = windowsOf(pid);
          const int m = indexOf(wins, isMenu);
          if (m >= 0) after = wins[m].geometry;
          return m >= 0 && after.size() != before.size();
        },
        kWaitMs);
    QVERIFY2(rebuilt, qPrintable(QStringLiteral("the menu was not rebuilt; ") + describe(wins)));
    if (!expectMenuAbove(pid, "after the host stopped reading")) return;
    // Painted at its new size (which the menu may still refit): more than a
    // flat fill.
    QImage shot;
    const bool painted = waitUntil(
        [&] {
          wins = windowsOf(pid);
          const int m = indexOf(wins, isMenu);
          if (m < 0) return false;
          after = wins[m].geometry;
          QByteArray png;
          ztest::run(QStringLiteral("import"),
                     {QStringLiteral("-window"), wins[m].id, QStringLiteral("png:-")}, &png);
          shot = QImage::fromData(png, "PNG");
          if (shot.size() != after.size()) return false;
          QSet<QRgb> colours;
          for (int y = 0; y < shot.height() && colours.size() < 3; y += 4)
            for (int x = 0; x < shot.width() && colours.size() < 3; x += 4) colours.insert(shot.pixel(x, y));
          return colours.size() >= 3;
        },
        kWaitMs);
    QVERIFY2(painted, qPrintable(QStringLiteral("menu shot %1x%2, menu %3x%4")
                                     .arg(shot.width())
                                     .arg(shot.height())
                                     .arg(after.width())
                                     .arg(after.height())));
    p.closeInput();
    QVERIFY2(p.waitForExit(kWaitMs, false), "the program did not end when the host went away");
    QCOMPARE(p.exitCode(), 0);
  }

  void signalDropsUnsavedResult_data() {
    QTest::addColumn<int>("signal");
    QTest::addColumn<bool>("question");  // the close question is open when the signal comes
    QTest::newRow("SIGTERM") << int(SIGTERM) << false;
    QTest::newRow("SIGINT") << int(SIGINT) << false;
    QTest::newRow("SIGHUP") << int(SIGHUP) << false;
    QTest::newRow("SIGTERM, close question open") << int(SIGTERM) << true;
  }

  void signalDropsUnsavedResult() {
    QFETCH(int, signal);
    QFETCH(bool, question);
    QDir(tempResults()).removeRecursively();
    QProcess p;
    startProgram(p, {QStringLiteral("--file"), clip_});
    QVERIFY(p.waitForStarted(kWaitMs));
    const auto stop = qScopeGuard([&p] { stopProgram(p); });
    QList<Win> wins;
    const auto results = [this] {
      return QDir(tempResults()).entryList({QStringLiteral("*.webm")}, QDir::Files | QDir::Hidden);
    };
    QVERIFY(clickConvert(p.processId()));
    const bool converted = waitUntil([&] { return !results().isEmpty(); }, 60000);
    QVERIFY2(converted, "no result was converted");
    QVERIFY(showsResult(p.processId(), wins));

    if (question) {
      // The menu's close button asks whether the unsaved result may go; the
      // click waits until the rebuilt menu (anchored top-right) holds still.
      const QRect now = stillMenu(p.processId(), wins, resultMenuHeight_);
      QVERIFY2(now.isValid(),
               qPrintable(QStringLiteral("the result's menu does not hold still; ") + describe(wins)));
      QVERIFY(clickAt(QPoint(now.left() + now.width() - closeAt_.x(), now.top() + closeAt_.y())));
      QVERIFY2(waitUntil(
                   [&] {
                     wins = windowsOf(p.processId());
                     const int box = indexOf(wins, isBox);
                     return box >= 0 && wins[box].mapped;
                   },
                   kWaitMs),
               qPrintable(QStringLiteral("no question; ") + describe(wins)));
      QCOMPARE(results().size(), 1);
    }

    QCOMPARE(::kill(pid_t(p.processId()), signal), 0);
    QVERIFY(p.waitForFinished(kWaitMs));
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), 0);
    QCOMPARE(results(), QStringList());
  }

  // The X server dies (a second one, so that the test keeps its own) during
  // a conversion or with an unsaved result: the program ends as on SIGTERM,
  // with exit code 0, and neither the conversion's hidden part file nor the
  // result is left in the temporary folder.
  void lostDisplay_data() {
    QTest::addColumn<bool>("converted");  // the conversion has finished: an unsaved result
    QTest::newRow("during a conversion") << false;
    QTest::newRow("unsaved result") << true;
  }

  void lostDisplay() {
    QFETCH(bool, converted);
    XServer other(QStringLiteral("1920x1080x24"), false);
    if (!other.up()) QSKIP(qPrintable(other.error));
    QVERIFY2(other.failure.isEmpty(), qPrintable(other.failure));
    // A clip long enough to be caught converting, of the same kind as the
    // test's clip, so that the menu has its height.
    const QString clip = dir_.path() + QStringLiteral("/long.mp4");
    if (!QFileInfo::exists(clip))
      QVERIFY(ztest::ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=30:duration=30", "-c:v",
                             "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", clip}));
    QDir(tempResults()).removeRecursively();
    // The X tools of this test talk to the other X server meanwhile.
    const QByteArray ownDisplay = qgetenv("DISPLAY");
    qputenv("DISPLAY", other.display.toLatin1());
    const auto ownBack = qScopeGuard([&ownDisplay] { qputenv("DISPLAY", ownDisplay); });

    QProcess p;
    startProgram(p, {QStringLiteral("--file"), converted ? clip_ : clip}, other.display);
    QVERIFY(p.waitForStarted(kWaitMs));
    const auto stop = qScopeGuard([&p] { stopProgram(p); });
    QVERIFY(clickConvert(p.processId()));
    const auto left = [this] { return QDir(tempResults()).entryList(QDir::Files | QDir::Hidden); };
    QVERIFY2(waitUntil([&] { return !left().isEmpty(); }, kWaitMs), "the conversion did not start");
    if (converted) {
      QList<Win> wins;
      QVERIFY(showsResult(p.processId(), wins));
      QCOMPARE(QDir(tempResults()).entryList({QStringLiteral("*.webm")}, QDir::Files),
               QStringList{"clip.webm"});
    }
    QVERIFY2(p.state() == QProcess::Running, "the program ended before the X server was killed");

    other.kill();
    QVERIFY2(p.waitForFinished(kWaitMs), "the program runs on without its display");
    QCOMPARE(left(), QStringList());
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), 0);
  }

  // A second monitor chosen in the settings panel and the first again, on
  // two X screens (a window manager on each; Qt makes the windows anew on
  // the other screen) and on two RandR monitors of one X screen (as a
  // desktop with two outputs has them): each time the view is full screen
  // over exactly that monitor, the menu window and the open panel are
  // mapped above it on the same monitor, and nothing of the program is
  // left mapped on the other X screen. On the second monitor the view is
  // minimised with the menu's button and restored.
  void monitorSwitch_data() {
    QTest::addColumn<QStringList>("screens");    // Xvfb's X screens
    QTest::addColumn<QList<QRect>>("monitors");  // RandR monitors of the first; none: one a screen
    const QString fullHd = QStringLiteral("1920x1080x24");
    QTest::newRow("two X screens") << QStringList{fullHd, fullHd} << QList<QRect>();
    QTest::newRow("two monitors on one X screen")
        << QStringList{QStringLiteral("3840x1080x24")}
        << QList<QRect>{QRect(0, 0, 1920, 1080), QRect(1920, 0, 1920, 1080)};
  }

  void monitorSwitch() {
    QFETCH(QStringList, screens);
    QFETCH(QList<QRect>, monitors);
    const XServer server(screens, monitors, false);
    if (!server.up()) QSKIP(qPrintable(server.error));
    QVERIFY2(server.failure.isEmpty(), qPrintable(server.failure));
    QList<Monitor> shown;
    for (int i = 0; i < screens.size(); ++i) {
      const QStringList size = screens[i].split(QLatin1Char('x'));
      if (monitors.isEmpty())
        shown.append({server.display + QStringLiteral(".%1").arg(i), i,
                      QRect(0, 0, size[0].toInt(), size[1].toInt())});
    }
    for (const QRect& m : monitors) shown.append({server.display, 0, m});

    // Where the monitor box sits in the settings panel: the same panel,
    // built here for a screen of the same height (not shown).
    QPoint boxAt;
    {
      ztool::g_lang.store(1, std::memory_order_relaxed);
      ztool::SettingsPanel panel;
      panel.setAttribute(Qt::WA_DontShowOnScreen);
      panel.restyle(ztool::U(QGuiApplication::primaryScreen()));
      panel.show();
      boxAt = panel.monitorBox->mapTo(
          &panel, QPoint(std::min(12, panel.monitorBox->width() / 4), panel.monitorBox->height() / 2));
    }

    const OnDisplay on(server.display);
    QProcess p;
    startProgram(p, {});
    QVERIFY(p.waitForStarted(kWaitMs));
    const auto stop = qScopeGuard([&p] { stopProgram(p); });
    const qint64 pid = p.processId();

    // The program shows on monitor `m`: full screen over exactly it, the
    // menu window and the panel (when open) above the view and inside the
    // monitor, nothing mapped on another X screen. `seen` tells what was
    // there last.
    QString seen;
    const auto showsOn = [&](int m, bool panelOpen) {
      seen.clear();
      bool ok = true;
      for (int i = 0; i < shown.size(); ++i) {
        if (i != m && shown[i].display == shown[m].display) continue;
        const OnDisplay screen(shown[i].display);
        const QList<Win> wins = windowsOf(pid);
        seen += shown[i].display + QStringLiteral(": ") + describe(wins) + QStringLiteral("\n");
        if (i != m) {
          ok = ok && indexOf(wins, [](const Win& w) { return w.mapped; }) < 0;
          continue;
        }
        const int view = indexOf(wins, isView);
        ok = ok && view >= 0 && wins[view].mapped && wins[view].geometry == shown[m].rect;
        int helpers = 0;  // the menu window and the panel, mapped above the view on the monitor
        for (int k = view + 1; view >= 0 && k < wins.size(); ++k)
          if (isMenu(wins[k]) && wins[k].mapped && shown[m].rect.contains(wins[k].geometry)) ++helpers;
        ok = ok && helpers == (panelOpen ? 2 : 1) &&
             indexOf(wins, [&](const Win& w) { return w.mapped && isMenu(w); }) > view;
      }
      return ok;
    };
    QVERIFY2(waitUntil([&] { return showsOn(0, false); }, kWaitMs), qPrintable(seen));

    // A click at `at` on monitor `m`'s X screen (the pointer goes there).
    const auto click = [](const Monitor& m, const QPoint& at) {
      return xdotool({QStringLiteral("mousemove"), QStringLiteral("--screen"), QString::number(m.screen),
                      QString::number(at.x()), QString::number(at.y()), QStringLiteral("sleep"),
                      QStringLiteral("0.2"), QStringLiteral("click"), QStringLiteral("1")});
    };
    // Opens the panel with the menu's gear on monitor `m`.
    const auto openPanelOn = [&](const Monitor& m) {
      const OnDisplay screen(m.display);
      const QRect menu = menuRectOf(windowsOf(pid), 0);
      return click(m, QPoint(menu.right() + 1 - gearAt_.x(), menu.bottom() + 1 - gearAt_.y())) &&
             waitUntil([&] { return !menuRectOf(windowsOf(pid), 1).isEmpty(); }, kWaitMs);
    };

    // Opened with the menu's gear; then each monitor picked from the
    // monitor box's list with the keyboard.
    QVERIFY2(openPanelOn(shown[0]), qPrintable(describe(windowsOf(pid))));
    QVERIFY2(waitUntil([&] { return showsOn(0, true); }, kWaitMs), qPrintable(seen));
    for (const int to : {1, 0}) {
      const int from = 1 - to;
      const OnDisplay screen(shown[from].display);
      const QRect panel = menuRectOf(windowsOf(pid), 1);
      QVERIFY(!panel.isEmpty());
      QVERIFY(click(shown[from], panel.topLeft() + boxAt));
      QVERIFY2(waitUntil([&] { return listOpenOver(pid, panel); }, kWaitMs), "the monitor list did not open");
      QVERIFY(xdotool({QStringLiteral("key"), to > from ? QStringLiteral("Down") : QStringLiteral("Up"),
                       QStringLiteral("Return")}));
      QVERIFY2(waitUntil([&] { return showsOn(to, true); }, kWaitMs),
               qPrintable(QStringLiteral("monitor %1:\n%2").arg(to + 1).arg(seen)));
      if (to == 0) break;

      // There the menu's minimise button iconifies the view and the window
      // manager's restore brings the menu back above it: the requests reach
      // the window manager of that X screen.
      const OnDisplay there(shown[1].display);
      const QList<Win> wins = windowsOf(pid);
      const QString viewId = wins[indexOf(wins, isView)].id;
      const QRect menu = menuRectOf(wins, 0);
      QVERIFY(click(shown[1], QPoint(menu.right() + 1 - minimizeAt_.x(), menu.top() + minimizeAt_.y())));
      QVERIFY2(waitUntil([&] { return wmState(viewId) == QLatin1String("Iconic"); }, kWaitMs),
               qPrintable(QStringLiteral("not minimised: %1").arg(describe(windowsOf(pid)))));
      QVERIFY(ztest::run(QStringLiteral("wmctrl"), {QStringLiteral("-i"), QStringLiteral("-a"), viewId},
                         nullptr, nullptr, 10000));
      QVERIFY2(waitUntil([&] { return showsOn(1, false); }, kWaitMs), qPrintable(seen));
      QVERIFY2(openPanelOn(shown[1]), qPrintable(describe(windowsOf(pid))));
    }
  }

  // The quality and frame-rate boxes of a loaded 60 fps video show their
  // texts whole in each language and menu size, with this desktop's fonts:
  // each item's width in the box's font against the text field as the
  // style sheet's style lays it out (border, padding and drop-down button
  // taken off).
  void comboTextsWhole_data() {
    QTest::addColumn<int>("lang");
    QTest::addColumn<int>("level");
    for (const int lang : {0, 1, 2})
      for (const int level : {0, 1, 2})
        QTest::addRow("%s, size %d", lang == 0 ? "de" : (lang == 1 ? "en" : "fr"), level) << lang << level;
  }

  void comboTextsWhole() {
    QFETCH(int, lang);
    QFETCH(int, level);
    ztool::g_lang.store(lang, std::memory_order_relaxed);
    const int oldLevel = ztool::g_level;
    ztool::g_level = level;
    const auto restore = qScopeGuard([oldLevel] { ztool::g_level = oldLevel; });
    zwebm::app::Menu menu;
    buildLoaded(menu);
    const QList<QComboBox*> boxes = menu.findChildren<QComboBox*>();
    QCOMPARE(boxes.size(), 2);
    // For review, with ZWEBM_SHOTS naming a folder: the quality box as drawn.
    const QString shots = qEnvironmentVariable("ZWEBM_SHOTS");
    if (!shots.isEmpty() && QDir().mkpath(shots))
      QVERIFY(menu.grab(QRect(menu.qualityBox->mapTo(&menu, QPoint(0, 0)), menu.qualityBox->size()))
                  .save(shots + QStringLiteral("/quality-%1-size%2.png")
                                    .arg(QString::fromLatin1(QTest::currentDataTag()).left(2))
                                    .arg(level)));
    for (const QComboBox* box : boxes)
      for (int i = 0; i < box->count(); ++i) {
        QString why;
        QVERIFY2(ztest::comboShowsWhole(box, box->itemText(i), &why), qPrintable(why));
      }
  }

  // The settings panel's lists highlight their current row when they open:
  // it is drawn in the accent colour.
  void panelListsHighlightCurrent_data() {
    QTest::addColumn<int>("which");  // 0 monitor, 1 menu size, 2 language
    QTest::addColumn<int>("current");
    QTest::newRow("monitor") << 0 << 0;
    QTest::newRow("menu size, first") << 1 << 0;
    QTest::newRow("menu size, last") << 1 << 2;
    QTest::newRow("language") << 2 << 1;
  }

  void panelListsHighlightCurrent() {
    QFETCH(int, which);
    QFETCH(int, current);
    // The pointer away from where the panel and its list open: a row under
    // it would be highlighted instead.
    QVERIFY(xdotool({QStringLiteral("mousemove"), QStringLiteral("1900"), QStringLiteral("1060")}));
    ztool::SettingsPanel panel;
    panel.restyle(ztool::U(QGuiApplication::primaryScreen()));
    panel.setLevel(which == 1 ? current : 1);
    panel.setLanguage(which == 2 ? current : 1);
    panel.move(40, 40);
    panel.show();
    QVERIFY(QTest::qWaitForWindowExposed(&panel));
    QComboBox* box = which == 0 ? panel.monitorBox : (which == 1 ? panel.sizeBox : panel.languageBox);
    QCOMPARE(box->currentIndex(), current);
    box->showPopup();
    const auto close = qScopeGuard([box] { box->hidePopup(); });
    QAbstractItemView* list = box->view();
    QVERIFY(QTest::qWaitForWindowExposed(list->window()));
    const QRect row = list->visualRect(box->model()->index(current, 0));
    const QPoint middle = list->viewport()->mapTo(list->window(), row.center());
    QColor seen;
    const bool lit = waitUntil(
        [&] {
          QCoreApplication::processEvents();
          seen = list->window()->grab().toImage().pixelColor(middle);
          return std::abs(seen.red() - 168) < 30 && std::abs(seen.green() - 85) < 30 &&
                 std::abs(seen.blue() - 247) < 30;
        },
        kWaitMs);
    QVERIFY2(lit, qPrintable(QStringLiteral("the current row is %1").arg(seen.name())));
  }

  // At the scale factors 1.25, 1.5 and 2 on a 1366x768 screen (and with the
  // factor given per screen) the chrome and transport buttons keep their
  // glyphs: as many pixels of the glyph's colour, in proportion to the
  // button's area, as at factor 1. On a 1920x1080 screen the settings gear
  // shows its eight teeth apart, as at factor 1; on both screens a clear
  // device pixel lies between the Result column's eye and the Convert
  // button, at factor 1 too.
  void glyphsAtScaleFactors_data() {
    QTest::addColumn<QString>("variable");
    QTest::addColumn<QString>("factor");
    QTest::newRow("1") << "QT_SCALE_FACTOR"
                       << "1";
    QTest::newRow("1.25") << "QT_SCALE_FACTOR"
                          << "1.25";
    QTest::newRow("1.5") << "QT_SCALE_FACTOR"
                         << "1.5";
    QTest::newRow("2") << "QT_SCALE_FACTOR"
                       << "2";
    QTest::newRow("2, per screen") << "QT_SCREEN_SCALE_FACTORS"
                                   << "2";
  }

  void glyphsAtScaleFactors() {
    QFETCH(QString, variable);
    QFETCH(QString, factor);
    if (!small_) small_ = std::make_unique<XServer>(QStringLiteral("1366x768x24"), false);
    QVERIFY2(small_->up(), qPrintable(small_->error));
    if (!full_) full_ = std::make_unique<XServer>(QStringLiteral("1920x1080x24"), false);
    QVERIFY2(full_->up(), qPrintable(full_->error));
    // What the probe printed: each button's ink in proportion to its area,
    // by name, and the facts "teeth" and "eye-gap".
    struct Probe {
      QHash<QString, double> share;
      QHash<QString, double> facts;
    };
    const auto probe = [](const XServer& x, const QString& screen, const QString& name, const QString& value,
                          Probe* out) {
      QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
      env.insert(QStringLiteral("DISPLAY"), x.display);
      env.insert(QStringLiteral("ZWEBM_GLYPH_PROBE"), QStringLiteral("1"));
      env.remove(QStringLiteral("QT_SCALE_FACTOR"));
      env.remove(QStringLiteral("QT_SCREEN_SCALE_FACTORS"));
      if (!name.isEmpty()) env.insert(name, value);
      const QString shots = qEnvironmentVariable("ZWEBM_SHOTS");
      if (!shots.isEmpty() && QDir().mkpath(shots))
        env.insert(
            QStringLiteral("ZWEBM_GLYPH_SHOT"),
            shots + QStringLiteral("/menu-%1-%2%3.png")
                        .arg(screen,
                             name == QLatin1String("QT_SCREEN_SCALE_FACTORS") ? QStringLiteral("screen-")
                                                                              : QString(),
                             name.isEmpty() ? QStringLiteral("1") : value));
      QProcess child;
      child.setProcessEnvironment(env);
      child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
      child.start(QCoreApplication::applicationFilePath(), {});
      if (!child.waitForFinished(kWaitMs * 3) || child.exitCode() != 0) return false;
      for (const QByteArray& line : child.readAllStandardOutput().split('\n')) {
        const QList<QByteArray> f = line.split(' ');
        if (f.size() == 3 && f[2].toInt() > 0)
          out->share.insert(QString::fromLatin1(f[0]), f[1].toDouble() / f[2].toInt());
        else if (f.size() == 2)
          out->facts.insert(QString::fromLatin1(f[0]), f[1].toDouble());
      }
      return !out->share.isEmpty() && out->facts.size() == 2;
    };
    Probe small1, smallScaled, full1, fullScaled;
    QVERIFY2(probe(*small_, QStringLiteral("1366x768"), QString(), QString(), &small1),
             "the probe at factor 1 failed");
    QVERIFY2(probe(*small_, QStringLiteral("1366x768"), variable, factor, &smallScaled),
             "the probe at the scale factor failed");
    QVERIFY2(probe(*full_, QStringLiteral("1920x1080"), QString(), QString(), &full1),
             "the probe at factor 1 failed");
    QVERIFY2(probe(*full_, QStringLiteral("1920x1080"), variable, factor, &fullScaled),
             "the probe at the scale factor failed");

    // The gear's teeth: at least four circles in a row (0.04 of the icon's
    // side) cross eight teeth apart.
    const QString teeth = QStringLiteral("teeth");
    QVERIFY2(full1.facts.value(teeth) >= 4 && fullScaled.facts.value(teeth) >= 4,
             qPrintable(QStringLiteral("the gear's eight teeth show on %1 circles in a row at 1, on %2 at %3")
                            .arg(full1.facts.value(teeth))
                            .arg(fullScaled.facts.value(teeth))
                            .arg(factor)));
    const QString eyeGap = QStringLiteral("eye-gap");
    for (const Probe* p : {&small1, &smallScaled, &full1, &fullScaled})
      QVERIFY2(
          p->facts.value(eyeGap) >= 1,
          qPrintable(QStringLiteral("the eye is %1 device pixels above the Convert button (1366x768 at 1: "
                                    "%2, at %3: %4; 1920x1080 at 1: %5, at %3: %6)")
                         .arg(p->facts.value(eyeGap))
                         .arg(small1.facts.value(eyeGap))
                         .arg(factor)
                         .arg(smallScaled.facts.value(eyeGap))
                         .arg(full1.facts.value(eyeGap))
                         .arg(fullScaled.facts.value(eyeGap))));

    const QHash<QString, double>& one = small1.share;
    const QHash<QString, double>& scaled = smallScaled.share;
    QCOMPARE(scaled.keys().size(), one.keys().size());
    QStringList wrong;
    for (auto it = one.cbegin(); it != one.cend(); ++it) {
      const double ratio = it.value() > 0 ? scaled.value(it.key()) / it.value() : 0;
      if (it.value() <= 0 || ratio < 0.6 || ratio > 1.6)
        wrong << QStringLiteral("%1: %2 of the button at 1, %3 at %4")
                     .arg(it.key())
                     .arg(it.value(), 0, 'f', 3)
                     .arg(scaled.value(it.key()), 0, 'f', 3)
                     .arg(factor);
    }
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join(QStringLiteral("; "))));
  }
};

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsSet("ZWEBM_GLYPH_PROBE")) return glyphProbe(argc, argv);
  const XServer x;
  // On the X server when it runs; else offscreen, where every test skips.
  qputenv("QT_QPA_PLATFORM", x.up() ? "xcb" : "offscreen");
  // The program runs in the C locale (English texts); so does the test, for
  // the same fonts.
  qputenv("LC_ALL", "C");
  qunsetenv("LANGUAGE");
  QApplication app(argc, argv);
  TestDesktop test(x);
  return QTest::qExec(&test, argc, argv);
}

#include "tst_desktop.moc"
