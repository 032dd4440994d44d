// The program's windows among other windows of the desktop, on an X server
// with a real window manager (Xvfb with Openbox, or the one ZWEBM_TEST_WM
// names: icewm, fluxbox or mutter), read from the X server (xprop, xwininfo):
// - The "Load video" chooser and the yes/no question fit the screen they
//   open on, at the scale factors 2 on 1920x1080 and 1.5 on 1366x768.
// - A question box at factor 2 is drawn as at factor 1, twice as large: its
//   text with its buttons and a sharp icon (with ZWEBM_SHOTS naming a
//   folder, both renders are written there for review).
// - On the second of two X screens with a scale factor of its own, the menu
//   window lies wholly on that screen.
// - Another program's window, activated, comes above the menu window and the
//   open settings panel, and the view brought back brings them back above
//   it.
// - Without a compositing manager the menu window and the settings panel
//   are shaped so that their painted outline, round corners too, is whole.
// - The settings panel, opened with the menu's gear button, is the active
//   window: the keyboard reaches it without a click.
// Skipped only where Xvfb cannot start.

#include "app/Menu.h"
#include "tests/support/Desktop.h"
#include "tests/support/FakeHost.h"
#include "tests/support/Tools.h"
#include "toolkit/core/Localize.h"
#include "toolkit/ui/IconButton.h"
#include "toolkit/ui/SettingsPanel.h"
#include "toolkit/ui/Style.h"
#include "toolkit/ui/Widgets.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFontInfo>
#include <QLabel>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QTimer>
#include <QWindow>
#include <QtTest>

#include <cstdio>
#include <memory>

#ifndef ZWEBM_PROGRAM
#error "ZWEBM_PROGRAM must name the built program"
#endif

namespace {

using namespace ztest::desktop;

// The window's rectangle on its X screen with the window manager's frame
// around it (_NET_FRAME_EXTENTS, where the window manager sets them); empty
// while it is not mapped.
QRect framedRect(const QString& id) {
  const QString info = x11(QStringLiteral("xwininfo"), {QStringLiteral("-id"), id});
  if (!info.contains(QStringLiteral("IsViewable"))) return QRect();
  QRect r = geometryIn(info);
  const QString extents =
      x11(QStringLiteral("xprop"), {QStringLiteral("-id"), id, QStringLiteral("_NET_FRAME_EXTENTS")});
  const QRegularExpressionMatch m =
      QRegularExpression(QStringLiteral("= (\\d+), (\\d+), (\\d+), (\\d+)")).match(extents);
  if (m.hasMatch())
    r.adjust(-m.captured(1).toInt(), -m.captured(3).toInt(), m.captured(2).toInt(), m.captured(4).toInt());
  return r;
}

// The managed windows of the X screen, bottom to top.
QStringList stacking() {
  const QString out =
      x11(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_NET_CLIENT_LIST_STACKING")});
  QStringList ids;
  static const QRegularExpression kId(QStringLiteral("0x[0-9a-fA-F]+"));
  const int hash = out.indexOf(QLatin1Char('#'));
  for (auto it = kId.globalMatch(out.mid(std::max(hash, 0))); hash >= 0 && it.hasNext();)
    ids << QString::number(it.next().captured().toULongLong(nullptr, 16), 16);
  return ids;
}
int stackIndex(const QStringList& ids, const QString& id) {
  return ids.indexOf(QString::number(id.toULongLong(nullptr, 16), 16));
}

// Child mode of this test (ZWEBM_WINDOW_PROBE set): on the display and at the
// scale factor its environment gives, shows the menu window and opens from
// it the "Load video" chooser ("load") or the close question ("question").
// Once that window is shown it prints "window 0xID"; for the question also
// "text N", "button-text N", "button-height N" and "icon N" (device pixels:
// the message's and the Yes button's font heights, the button's height, the
// icon's side) and "icon-sharp 0|1" (the icon drawn at the screen's pixel
// density), and writes its render to ZWEBM_WINDOW_SHOT when that is set.
// It runs until it is ended.
int windowProbe(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "xcb");
  QApplication app(argc, argv);
  ztool::g_lang.store(1, std::memory_order_relaxed);
  ztool::g_level = 1;
  zwebm::app::Menu menu;
  menu.show();
  menu.rebuild();
  const bool load = qgetenv("ZWEBM_WINDOW_PROBE") == "load";
  QTimer::singleShot(0, &menu, [&menu, load] {
    if (load) {
      for (QAbstractButton* b : menu.findChildren<QAbstractButton*>()) {
        auto* icon = dynamic_cast<ztool::IconButton*>(b);
        if (icon && icon->icon == ztool::Folder) return icon->click();
      }
      std::fprintf(stderr, "no load button\n");
      QCoreApplication::exit(2);
      return;
    }
    ztool::askYesNo(
        &menu, ztool::L("Close"),
        ztool::L("The converted file has not been saved yet and will be deleted. Continue anyway?"));
  });
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&poll] {
    QWidget* w = QApplication::activeModalWidget();
    if (!w || !w->windowHandle() || !w->windowHandle()->isExposed()) return;
    poll.stop();
    std::printf("window 0x%llx\n", static_cast<unsigned long long>(w->winId()));
    if (auto* box = qobject_cast<QMessageBox*>(w)) {
      const double dpr = box->devicePixelRatioF();
      const auto* text = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
      const auto* icon = box->findChild<QLabel*>(QStringLiteral("qt_msgboxex_icon_label"));
      const QAbstractButton* yes = box->button(QMessageBox::Yes);
      if (text && icon && yes) {
        const QPixmap pixmap = icon->pixmap();
        std::printf("text %.1f\nbutton-text %.1f\nbutton-height %.1f\nicon %.1f\nicon-sharp %d\n",
                    QFontInfo(text->font()).pixelSize() * dpr, QFontInfo(yes->font()).pixelSize() * dpr,
                    yes->height() * dpr, pixmap.width() / pixmap.devicePixelRatio() * dpr,
                    pixmap.devicePixelRatio() >= dpr - 0.01 ? 1 : 0);
      }
      const QString file = qEnvironmentVariable("ZWEBM_WINDOW_SHOT");
      if (!file.isEmpty()) box->grab().save(file);
    }
    std::fflush(stdout);
  });
  poll.start(50);
  return app.exec();
}

// Runs the probe of `kind` on `x` with `variable` = `factor` (none when
// empty) and returns what it printed, by name, once it has shown its window
// ("window" holds its id); `probe` keeps running until it is ended.
QHash<QString, QString> runProbe(QProcess& probe, const XServer& x, const QString& kind,
                                 const QString& variable, const QString& factor, const QString& shot) {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("DISPLAY"), x.display);
  env.insert(QStringLiteral("ZWEBM_WINDOW_PROBE"), kind);
  env.remove(QStringLiteral("QT_SCALE_FACTOR"));
  env.remove(QStringLiteral("QT_SCREEN_SCALE_FACTORS"));
  if (!variable.isEmpty()) env.insert(variable, factor);
  if (!shot.isEmpty()) env.insert(QStringLiteral("ZWEBM_WINDOW_SHOT"), shot);
  probe.setProcessEnvironment(env);
  probe.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  probe.start(QCoreApplication::applicationFilePath(), {});
  QHash<QString, QString> facts;
  const int expected = kind == QLatin1String("question") ? 6 : 1;
  waitUntil(
      [&] {
        probe.waitForReadyRead(50);
        while (probe.canReadLine()) {
          const QStringList f = QString::fromLatin1(probe.readLine().trimmed()).split(QLatin1Char(' '));
          if (f.size() == 2) facts.insert(f[0], f[1]);
        }
        return facts.size() >= expected || probe.state() == QProcess::NotRunning;
      },
      kWaitMs * 3);
  return facts;
}

void endProbe(QProcess& probe) {
  probe.kill();
  probe.waitForFinished(kWaitMs);
}

}  // namespace

class TestDesktopWindows : public QObject {
  Q_OBJECT

 public:
  explicit TestDesktopWindows(const XServer& x) : x_(x) {}

 private:
  QTemporaryDir dir_;
  std::unique_ptr<ztest::PrivateEnv> env_;
  const XServer& x_;
  int starts_ = 0;
  QString clip_;
  QPoint gearAt_;  // centre of the settings button, from the menu window's bottom-right corner

  void startProgram(QProcess& p, const QStringList& args, const QString& display = QString(),
                    const QStringList& extra = {}) {
    startCopy(p, QStringLiteral(ZWEBM_PROGRAM), dir_.path() + QStringLiteral("/run%1").arg(++starts_),
              dir_.path() + QStringLiteral("/tmp"), args, display, extra);
  }

  // Opens the settings panel with the gear of the menu at `menu` (a click);
  // the panel's window id once it is mapped, else empty.
  QString openPanel(qint64 pid, const QRect& menu) {
    const QPoint gear(menu.right() + 1 - gearAt_.x(), menu.bottom() + 1 - gearAt_.y());
    if (!ztest::run(
            QStringLiteral("xdotool"),
            {QStringLiteral("mousemove"), QString::number(gear.x()), QString::number(gear.y()),
             QStringLiteral("sleep"), QStringLiteral("0.2"), QStringLiteral("click"), QStringLiteral("1")},
            nullptr, nullptr, 10000))
      return QString();
    QString id;
    waitUntil(
        [&] {
          const QList<Win> wins = windowsOf(pid);
          int seen = 0;
          for (const Win& w : wins)
            if (isMenu(w) && w.mapped && seen++ == 1) id = w.id;
          return !id.isEmpty();
        },
        kWaitMs);
    return id;
  }

 private Q_SLOTS:
  void initTestCase() {
    if (!x_.up()) QSKIP(qPrintable(x_.error));
    QVERIFY2(x_.failure.isEmpty(), qPrintable(x_.failure));
    env_ = std::make_unique<ztest::PrivateEnv>();
    QDir().mkpath(dir_.path() + QStringLiteral("/tmp"));
    clip_ = dir_.path() + QStringLiteral("/clip.mp4");
    QVERIFY(ztest::ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=96x64:rate=30:duration=1", "-c:v", "libx264",
                           "-pix_fmt", "yuv420p", clip_}));
    // Where the settings button sits in the menu window of a plain start:
    // the same menu, built here in English on the same X server (not shown).
    ztool::g_lang.store(1, std::memory_order_relaxed);
    zwebm::app::Menu menu;
    menu.setAttribute(Qt::WA_DontShowOnScreen);
    menu.show();
    menu.rebuild();
    QVERIFY(menu.settingsButton);
    const QPoint gear = menu.settingsButton->mapTo(&menu, menu.settingsButton->rect().center());
    gearAt_ = QPoint(menu.width() - gear.x(), menu.height() - gear.y());
  }

  void cleanupTestCase() { env_.reset(); }

  // The "Load video" chooser (its long file-type filter) and the close
  // question, opened from the menu window at a scale factor, lie wholly on
  // the screen with the window manager's frame.
  void dialogFitsScreen_data() {
    QTest::addColumn<QString>("screen");
    QTest::addColumn<QString>("factor");
    QTest::addColumn<QString>("kind");
    for (const char* kind : {"load", "question"}) {
      QTest::addRow("%s, 1920x1080 at 2", kind) << "1920x1080x24"
                                                << "2" << kind;
      QTest::addRow("%s, 1366x768 at 1.5", kind) << "1366x768x24"
                                                 << "1.5" << kind;
    }
    QTest::newRow("load, 1366x768 at 1") << "1366x768x24"
                                         << "1"
                                         << "load";
  }

  void dialogFitsScreen() {
    QFETCH(QString, screen);
    QFETCH(QString, factor);
    QFETCH(QString, kind);
    const XServer x(screen, false);
    if (!x.up()) QSKIP(qPrintable(x.error));
    QVERIFY2(x.failure.isEmpty(), qPrintable(x.failure));
    QProcess probe;
    const auto end = qScopeGuard([&probe] { endProbe(probe); });
    const QHash<QString, QString> facts =
        runProbe(probe, x, kind, QStringLiteral("QT_SCALE_FACTOR"), factor, QString());
    const QString id = facts.value(QStringLiteral("window"));
    QVERIFY2(!id.isEmpty(), "the probe showed no window");
    const QStringList size = screen.split(QLatin1Char('x'));
    const QRect root(0, 0, size[0].toInt(), size[1].toInt());
    const OnDisplay on(x.display);
    QRect seen;
    // Placed by the window manager, which may move it once more.
    const bool fits = waitUntil(
        [&] {
          seen = framedRect(id);
          return !seen.isEmpty() && root.contains(seen);
        },
        kWaitMs);
    QVERIFY2(fits, qPrintable(QStringLiteral("the window lies at %1,%2 %3x%4 on the %5x%6 screen")
                                  .arg(seen.x())
                                  .arg(seen.y())
                                  .arg(seen.width())
                                  .arg(seen.height())
                                  .arg(root.width())
                                  .arg(root.height())));
  }

  // The close question at factor 2 on 1920x1080 against factor 1: its text,
  // its buttons' text, its buttons and its icon all twice as large, and the
  // icon drawn at the screen's pixel density, not enlarged.
  void questionScalesWhole() {
    const XServer x(QStringLiteral("1920x1080x24"), false);
    if (!x.up()) QSKIP(qPrintable(x.error));
    QVERIFY2(x.failure.isEmpty(), qPrintable(x.failure));
    const QString shots = qEnvironmentVariable("ZWEBM_SHOTS");
    const bool keep = !shots.isEmpty() && QDir().mkpath(shots);
    QHash<QString, QString> at[2];
    for (const int f : {1, 2}) {
      QProcess probe;
      const auto end = qScopeGuard([&probe] { endProbe(probe); });
      at[f - 1] =
          runProbe(probe, x, QStringLiteral("question"), QStringLiteral("QT_SCALE_FACTOR"),
                   QString::number(f), keep ? shots + QStringLiteral("/question-%1x.png").arg(f) : QString());
      QVERIFY2(at[f - 1].size() >= 6, "the probe did not measure the question");
    }
    const auto value = [&at](int f, const char* name) {
      return at[f - 1].value(QLatin1String(name)).toDouble();
    };
    QStringList wrong;
    for (const char* name : {"text", "button-text", "button-height", "icon"}) {
      const double ratio = value(1, name) > 0 ? value(2, name) / value(1, name) : 0;
      if (ratio < 1.75 || ratio > 2.25)
        wrong << QStringLiteral("%1: %2 device pixels at 1, %3 at 2")
                     .arg(QString::fromLatin1(name))
                     .arg(value(1, name))
                     .arg(value(2, name));
    }
    if (value(2, "icon-sharp") != 1) wrong << QStringLiteral("the icon is enlarged from a smaller picture");
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join(QStringLiteral("; "))));
  }

  // Two X screens, the second with a scale factor of its own, the host
  // asking for the second monitor: the menu window (with a loaded clip)
  // settles wholly on that screen.
  void menuOnScaledSecondScreen_data() {
    QTest::addColumn<QString>("factors");
    QTest::newRow("1;1") << "1;1";
    QTest::newRow("1;1.5") << "1;1.5";
    QTest::newRow("1;2") << "1;2";
  }

  void menuOnScaledSecondScreen() {
    QFETCH(QString, factors);
    const QString fullHd = QStringLiteral("1920x1080x24");
    const XServer server(QStringList{fullHd, fullHd}, {}, false);
    if (!server.up()) QSKIP(qPrintable(server.error));
    QVERIFY2(server.failure.isEmpty(), qPrintable(server.failure));
    QProcess p;
    startProgram(p, {QStringLiteral("--integrated"), QStringLiteral("--file"), clip_}, server.display,
                 {QStringLiteral("QT_SCREEN_SCALE_FACTORS=") + factors});
    QVERIFY(p.waitForStarted(kWaitMs));
    const auto stop = qScopeGuard([&p] { stopProgram(p); });
    QVERIFY(waitUntil([&] { return p.canReadLine() || (p.waitForReadyRead(50), p.canReadLine()); }, kWaitMs));
    QVERIFY(send(p, {{QStringLiteral("type"), QStringLiteral("start")},
                     {QStringLiteral("lang"), QStringLiteral("en")},
                     {QStringLiteral("monitor"), 2}}));
    const OnDisplay there(server.display + QStringLiteral(".1"));
    QList<Win> wins;
    const QRect menu = stillMenu(p.processId(), wins, -1, 1000);
    QVERIFY2(menu.isValid(),
             qPrintable(QStringLiteral("no menu above the view on the second screen; ") + describe(wins)));
    QVERIFY2(QRect(0, 0, 1920, 1080).contains(menu), qPrintable(describe(wins)));
  }

  // Another program's window activated as a taskbar or Alt+Tab does it
  // (_NET_ACTIVE_WINDOW): it comes above the menu window and the open
  // settings panel (which, opened, is the active window); the view
  // activated again brings both back above it.
  void otherProgramComesAbove_data() {
    QTest::addColumn<bool>("panel");
    QTest::newRow("menu") << false;
    QTest::newRow("menu and settings panel") << true;
  }

  void otherProgramComesAbove() {
    QFETCH(bool, panel);
    QProcess p;
    startProgram(p, {});
    QVERIFY(p.waitForStarted(kWaitMs));
    const auto stop = qScopeGuard([&p] { stopProgram(p); });
    const qint64 pid = p.processId();
    QList<Win> wins;
    const QRect menuRect = stillMenu(pid, wins, -1, 1000);
    QVERIFY2(menuRect.isValid(), qPrintable(describe(wins)));
    const QString viewId = wins[indexOf(wins, isView)].id;
    QStringList helpers{wins[indexOf(wins, isMenu)].id};
    if (panel) {
      // The panel opened with the menu's gear is the active window: the
      // keyboard reaches it without a click.
      const QString panelId = openPanel(pid, menuRect);
      QVERIFY2(!panelId.isEmpty(), qPrintable(describe(windowsOf(pid))));
      const quint64 panelWindow = panelId.toULongLong(nullptr, 16);
      QVERIFY2(waitUntil([&] { return activeWindow() == panelWindow; }, kWaitMs),
               qPrintable(QStringLiteral("active window 0x%1, panel %2; %3")
                              .arg(QString::number(activeWindow(), 16), panelId, describe(windowsOf(pid)))));
      helpers << panelId;
    }

    // The other program: a plain window of this test's own.
    QWidget other;
    other.setWindowTitle(QStringLiteral("Another program"));
    other.resize(400, 300);
    other.show();
    QVERIFY(QTest::qWaitForWindowExposed(&other));
    const QString otherId = QStringLiteral("0x") + QString::number(other.winId(), 16);
    QStringList order;
    // All of `ids` below (above) the window `id`.
    const auto allBelow = [&order](const QStringList& ids, const QString& id) {
      const int at = stackIndex(order, id);
      if (at < 0) return false;
      for (const QString& h : ids)
        if (stackIndex(order, h) < 0 || stackIndex(order, h) > at) return false;
      return true;
    };
    const auto allAbove = [&order](const QStringList& ids, const QString& id) {
      const int at = stackIndex(order, id);
      if (at < 0) return false;
      for (const QString& h : ids)
        if (stackIndex(order, h) < at) return false;
      return true;
    };
    QVERIFY(ztest::run(QStringLiteral("wmctrl"), {QStringLiteral("-i"), QStringLiteral("-a"), otherId},
                       nullptr, nullptr, 10000));
    QVERIFY2(
        waitUntil(
            [&] {
              order = stacking();
              return allBelow(helpers + QStringList{viewId}, otherId);
            },
            kWaitMs),
        qPrintable(QStringLiteral("other window %1 activated; %2").arg(otherId, describe(windowsOf(pid)))));

    // The view activated again (the window manager has made it the active
    // window): the menu and the panel above it, and above the other window
    // wherever the view is (Fluxbox leaves the other window on top).
    QVERIFY(ztest::run(QStringLiteral("wmctrl"), {QStringLiteral("-i"), QStringLiteral("-a"), viewId},
                       nullptr, nullptr, 10000));
    QVERIFY2(waitUntil(
                 [&] {
                   order = stacking();
                   const bool viewOnTop = stackIndex(order, viewId) > stackIndex(order, otherId);
                   const QString active = QStringLiteral("0x") + QString::number(activeWindow(), 16);
                   return (active == viewId || helpers.contains(active)) && allAbove(helpers, viewId) &&
                          (!viewOnTop || allAbove(helpers, otherId));
                 },
                 kWaitMs),
             qPrintable(QStringLiteral("view activated again; other window %1; stacking %2; %3")
                            .arg(otherId, order.join(QLatin1Char(' ')), describe(windowsOf(pid)))));
  }

  // Without a compositing manager (none runs beside this window manager's
  // test X server, unless it is mutter) the menu window and the settings
  // panel are shaped to their outlines: every pixel they paint visibly, the
  // rounded corners' outline too, lies inside the shape, at each menu size.
  void outlineInsideShape_data() {
    QTest::addColumn<int>("level");
    QTest::newRow("small") << 0;
    QTest::newRow("medium") << 1;
    QTest::newRow("large") << 2;
  }

  void outlineInsideShape() {
    QFETCH(int, level);
    if (windowManager() == QLatin1String("mutter")) QSKIP("mutter composites: no window is shaped");
    const int oldLevel = ztool::g_level;
    ztool::g_level = level;
    const auto restore = qScopeGuard([oldLevel] { ztool::g_level = oldLevel; });
    ztool::g_lang.store(1, std::memory_order_relaxed);
    zwebm::app::Menu menu;
    menu.setAttribute(Qt::WA_DontShowOnScreen);
    menu.show();
    menu.rebuild();
    ztool::SettingsPanel panel;
    panel.setAttribute(Qt::WA_DontShowOnScreen);
    panel.restyle(ztool::U(menu.screen()));
    panel.show();
    for (QWidget* window : {static_cast<QWidget*>(&menu), static_cast<QWidget*>(&panel)}) {
      const QRegion mask = window->mask();
      QVERIFY2(!mask.isEmpty(), "not shaped");
      const QImage shot = window->grab().toImage().convertToFormat(QImage::Format_ARGB32);
      QVERIFY(qFuzzyCompare(shot.devicePixelRatio(), 1.0));
      QStringList outside;
      for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x)
          // The painted outline is opaque white; its antialiased edge counts
          // from half coverage on.
          if (qAlpha(shot.pixel(x, y)) >= 128 && !mask.contains(QPoint(x, y)) && outside.size() < 10)
            outside << QStringLiteral("%1,%2").arg(x).arg(y);
      QVERIFY2(
          outside.isEmpty(),
          qPrintable(
              QStringLiteral("%1x%2, painted outside the shape at ").arg(shot.width()).arg(shot.height()) +
              outside.join(QLatin1Char(' '))));
    }
  }
};

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsSet("ZWEBM_WINDOW_PROBE")) return windowProbe(argc, argv);
  const XServer x;
  // On the X server when it runs; else offscreen, where every test skips.
  qputenv("QT_QPA_PLATFORM", x.up() ? "xcb" : "offscreen");
  // The program runs in the C locale (English texts); so does the test.
  qputenv("LC_ALL", "C");
  qunsetenv("LANGUAGE");
  QApplication app(argc, argv);
  TestDesktopWindows test(x);
  return QTest::qExec(&test, argc, argv);
}

#include "tst_desktopwindows.moc"
