// The tool shell on two simulated monitors (S1 1920x1080 at 0,0 and S2
// 2560x1440 right of it): the view and menu window placed on a monitor, the
// menu size level, the settings panel beside the menu window, the menu window
// moved off the pictures, and the wiring of the windows' callbacks.

#include "tests/support/TestMenu.h"
#include "tests/ui/UiTest.h"
#include "toolkit/core/Localize.h"
#include "toolkit/ui/FullView.h"
#include "toolkit/ui/MenuWindow.h"
#include "toolkit/ui/SettingsPanel.h"
#include "toolkit/ui/Style.h"
#include "toolkit/ui/ToolShell.h"

#include <QCheckBox>
#include <QComboBox>
#include <QScreen>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <QWindow>

using namespace ztool;

namespace {

QScreen* screenAt(int i) { return QGuiApplication::screens().at(i); }

using Menu = ztest::TestMenu;

QImage solid(int w, int h) {
  QImage image(w, h, QImage::Format_ARGB32);
  image.fill(Qt::red);
  return image;
}

// The three windows and the shell, with its callbacks recorded in order.
struct Rig {
  FullView view;
  Menu menu;
  SettingsPanel panel;
  ToolShell shell{&view, &menu, &panel};
  QStringList log;

  Rig() {
    shell.onRefresh = [this] { log.append(QStringLiteral("refresh")); };
    shell.onSettingsChanged = [this] { log.append(QStringLiteral("settings")); };
  }
  ~Rig() {
    panel.hide();
    menu.hide();
    view.hide();
  }
};

// The panel's expected top-left beside menu frame M inside view V.
QPoint besideMenu(const QRect& V, const QRect& M, QSize panel, double u) {
  const int gap = int(10 * u);
  int x = M.left() - panel.width() - gap;
  if (x < V.left()) x = M.right() + gap;
  x = std::max(std::min(x, V.right() - panel.width()), V.left());
  const int y = std::max(std::min(V.bottom(), M.bottom()) - panel.height(), V.top());
  return QPoint(x, y);
}

}  // namespace

class TestToolShell : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void init() {
    g_level = 1;
    g_lang = 1;
  }

  void construction() {
    FullView view;
    Menu menu;
    SettingsPanel panel;
    const ToolShell shell(&view, &menu, &panel);
    QCOMPARE(shell.monitor, 0);
    QCOMPARE(shell.view, &view);
    QCOMPARE(shell.menu, static_cast<MenuWindow*>(&menu));
    QCOMPARE(shell.panel, &panel);
    QVERIFY(!shell.onRefresh && !shell.onSettingsChanged);
  }

  // The view fills the monitor; the menu window is built for it and sits in
  // its top-right corner, int(40u) from the top and int(40u) + 1 pixels in
  // from the last column; the panel is restyled, not moved or shown.
  void placeOnScreen_data() {
    QTest::addColumn<int>("index");
    QTest::addColumn<int>("screen");
    QTest::addColumn<int>("level");
    QTest::newRow("S1") << 0 << 0 << 1;
    QTest::newRow("S2") << 1 << 1 << 1;
    QTest::newRow("S2 large") << 1 << 1 << 2;
    QTest::newRow("5 means S1") << 5 << 0 << 1;
    QTest::newRow("2 means S1") << 2 << 0 << 0;
    QTest::newRow("-1 means S1") << -1 << 0 << 1;
  }
  void placeOnScreen() {
    QFETCH(int, index);
    QFETCH(int, screen);
    QFETCH(int, level);
    g_level = level;
    Rig rig;
    rig.shell.monitor = 1 - screen;  // overwritten
    const QPoint panelAt(300, 200);
    rig.panel.move(panelAt);
    rig.shell.placeOnScreen(index);
    QScreen* s = screenAt(screen);
    const QRect G = s->geometry();
    const double u = U(s);
    QCOMPARE(rig.shell.monitor, screen);

    QVERIFY(QTest::qWaitForWindowExposed(&rig.view));
    QVERIFY(rig.view.isFullScreen());
    QCOMPARE(rig.view.screen(), s);
    QCOMPARE(rig.view.geometry(), G);

    QVERIFY(rig.menu.isVisible());
    QCOMPARE(rig.menu.screen(), s);
    QCOMPARE(rig.menu.builds, 1);
    QCOMPARE(rig.menu.width(), int(18 * u) + int(200 * u) + int(18 * u));  // built for u
    QCOMPARE(rig.menu.pos(), QPoint(G.right() - rig.menu.width() - int(40 * u), G.top() + int(40 * u)));
    QCOMPARE(rig.menu.geometry().right(), G.right() - int(40 * u) - 1);
    QVERIFY(rig.menu.anchored && rig.menu.anchorRight && !rig.menu.anchorBottom);
    QCOMPARE(rig.menu.anchorX, G.right() - int(40 * u));
    QCOMPARE(rig.menu.anchorY, G.top() + int(40 * u));

    QCOMPARE(rig.panel.unit, u);
    QVERIFY(!rig.panel.isVisible());
    QCOMPARE(rig.panel.pos(), panelAt);
    QCOMPARE(rig.log, QStringList());  // placing calls no callback

    // A window manager keeps both above the full-screen view.
    QVERIFY(rig.view.windowHandle());
    QCOMPARE(rig.menu.windowHandle()->transientParent(), rig.view.windowHandle());
    QCOMPARE(rig.panel.windowHandle()->transientParent(), rig.view.windowHandle());
  }

  // Moving between monitors keeps the anchor on the new monitor; the menu
  // window keeps its top-right anchor when it is rebuilt.
  void placeOnScreenTwice() {
    Rig rig;
    rig.shell.placeOnScreen(1);
    rig.shell.placeOnScreen(0);
    const QRect G = screenAt(0)->geometry();
    const double u = U(screenAt(0));
    QCOMPARE(rig.view.geometry(), G);
    QCOMPARE(rig.menu.pos(), QPoint(G.right() - rig.menu.width() - int(40 * u), G.top() + int(40 * u)));
    QCOMPARE(rig.menu.builds, 2);
    const int right = rig.menu.geometry().right();
    rig.menu.rebuild();
    QCOMPARE(rig.menu.geometry().right(), right);
  }

  // setLevel: clamped; an unchanged level does nothing; otherwise rebuild,
  // quiet selection in the panel, restyle, then refresh and settings.
  void setLevel_data() {
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("to");
    QTest::addColumn<int>("expected");
    QTest::addColumn<bool>("changes");
    QTest::newRow("1 to 2") << 1 << 2 << 2 << true;
    QTest::newRow("1 to 0") << 1 << 0 << 0 << true;
    QTest::newRow("2 to 2 does nothing") << 2 << 2 << 2 << false;
    QTest::newRow("1 to 9 gives 2") << 1 << 9 << 2 << true;
    QTest::newRow("2 to 9 does nothing") << 2 << 9 << 2 << false;
    QTest::newRow("1 to -3 gives 0") << 1 << -3 << 0 << true;
    QTest::newRow("0 to -1 does nothing") << 0 << -1 << 0 << false;
  }
  void setLevel() {
    QFETCH(int, from);
    QFETCH(int, to);
    QFETCH(int, expected);
    QFETCH(bool, changes);
    g_level = from;
    Rig rig;
    rig.shell.placeOnScreen(1);
    rig.panel.setLevel(from);
    int levelPicks = 0;
    rig.panel.onLevel = [&](int) { ++levelPicks; };
    const int builds = rig.menu.builds;
    const int width = rig.menu.width();
    const QPoint topRight = rig.menu.geometry().topRight();
    rig.panel.unit = 0.1;

    rig.shell.setLevel(to);
    QCOMPARE(g_level, expected);
    QCOMPARE(rig.panel.sizeBox->currentIndex(), expected);
    QCOMPARE(levelPicks, 0);
    if (!changes) {
      QCOMPARE(rig.menu.builds, builds);
      QCOMPARE(rig.panel.unit, 0.1);
      QCOMPARE(rig.log, QStringList());
      return;
    }
    const double u = U(screenAt(1));
    QCOMPARE(rig.menu.builds, builds + 1);
    QCOMPARE(rig.menu.width(), int(18 * u) + int(200 * u) + int(18 * u));
    QVERIFY(rig.menu.width() != width);
    // Rebuilt in place: the anchored top-right corner stays.
    QCOMPARE(rig.menu.geometry().topRight(), topRight);
    QCOMPARE(rig.panel.unit, u);  // hidden panel: restyled only
    QVERIFY(!rig.panel.isVisible());
    QCOMPARE(rig.log, (QStringList{"refresh", "settings"}));
  }

  // With the panel open, a level change also places it beside the menu.
  void setLevelPlacesOpenPanel() {
    Rig rig;
    rig.shell.wire();
    rig.shell.placeOnScreen(0);
    rig.menu.onSettings();
    QVERIFY(rig.panel.isVisible());
    rig.panel.move(5, 5);
    rig.shell.setLevel(0);
    const double u = U(screenAt(0));
    QCOMPARE(rig.panel.unit, u);
    QCOMPARE(rig.panel.pos(), besideMenu(rig.view.geometry(), rig.menu.frameGeometry(), rig.panel.size(), u));
    QVERIFY(rig.panel.isVisible());
  }

  // Wheel notches over the menu window: each applied on its own event-loop
  // pass with the level current then.
  void wheel_data() {
    QTest::addColumn<int>("from");
    QTest::addColumn<QList<int>>("notches");  // wheel angles sent at once
    QTest::addColumn<int>("expected");
    QTest::addColumn<int>("changes");
    QTest::newRow("three up from 0") << 0 << QList<int>{120, 120, 120} << 2 << 2;
    QTest::newRow("down at 0") << 0 << QList<int>{-120} << 0 << 0;
    QTest::newRow("down from 2") << 2 << QList<int>{-120} << 1 << 1;
    QTest::newRow("half notches add up") << 1 << QList<int>{60, 60} << 2 << 1;
    QTest::newRow("up and down") << 1 << QList<int>{120, -120} << 1 << 2;
  }
  void wheel() {
    QFETCH(int, from);
    QFETCH(QList<int>, notches);
    QFETCH(int, expected);
    QFETCH(int, changes);
    g_level = from;
    Rig rig;
    rig.shell.wire();
    rig.shell.placeOnScreen(0);
    for (int delta : notches) rig.menu.wheel(delta);
    QCOMPARE(g_level, from);  // nothing before the next pass of the event loop
    QTRY_COMPARE(g_level, expected);
    QCoreApplication::processEvents();
    QCOMPARE(g_level, expected);
    QCOMPARE(rig.log.count(QStringLiteral("refresh")), changes);
    QCOMPARE(rig.log.count(QStringLiteral("settings")), changes);
    QCOMPARE(rig.panel.sizeBox->currentIndex(), expected);
  }

  // placeSettings: left of the menu window, else right of it, then kept in
  // the view (right edge first, then left edge); bottom-aligned with the
  // menu window, not above the view.
  void placeSettings_data() {
    QTest::addColumn<QRect>("view");     // view geometry (on S1 unless moved)
    QTest::addColumn<QPoint>("menuAt");  // menu top-left, relative to the view
    QTest::addColumn<QString>("side");   // left, right, pushedRight, pushedLeft
    QTest::newRow("top right: left of it") << QRect(0, 0, 1920, 1080) << QPoint(-1, -1) << "left";
    QTest::newRow("left edge: right of it") << QRect(0, 0, 1920, 1080) << QPoint(0, 400) << "right";
    QTest::newRow("low: bottom-aligned") << QRect(0, 0, 1920, 1080) << QPoint(900, 800) << "left";
    QTest::newRow("narrow view: inside right edge")
        << QRect(0, 0, 400, 1080) << QPoint(60, 300) << "pushedRight";
    QTest::newRow("too narrow: left edge") << QRect(0, 0, 200, 1080) << QPoint(10, 300) << "pushedLeft";
    QTest::newRow("on S2") << QRect(1920, 0, 2560, 1440) << QPoint(-1, -1) << "left";
  }
  void placeSettings() {
    QFETCH(QRect, view);
    QFETCH(QPoint, menuAt);
    QFETCH(QString, side);
    Rig rig;
    const int screen = view.left() >= 1920 ? 1 : 0;
    rig.shell.placeOnScreen(screen);
    rig.view.showNormal();
    rig.view.setGeometry(view);
    if (menuAt.x() >= 0) rig.menu.placeAt(view.topLeft() + menuAt);
    QTRY_COMPARE(rig.view.geometry(), view);
    rig.shell.placeSettings();
    const double u = U(screenAt(screen));
    QCOMPARE(rig.panel.unit, u);
    QVERIFY(!rig.panel.isVisible());
    const QRect M = rig.menu.frameGeometry();
    const QRect P = rig.panel.geometry();
    QCOMPARE(P.topLeft(), besideMenu(view, M, P.size(), u));
    const int gap = int(10 * u);
    if (side == QLatin1String("left")) {
      QCOMPARE(P.right() + 1 + gap, M.left());
      QCOMPARE(P.bottom(), std::max(M.bottom() - 1, view.top() + P.height() - 1));
    } else if (side == QLatin1String("right")) {
      QCOMPARE(P.left(), M.right() + gap);
    } else if (side == QLatin1String("pushedRight")) {
      QCOMPARE(P.left(), view.right() - P.width());
      QVERIFY(P.left() < M.right() + gap);
    } else {
      QVERIFY(P.width() > view.width());
      QCOMPARE(P.left(), view.left());
    }
    QVERIFY(P.top() >= view.top());
  }

  // dodge: off the pictures to the free grid place nearest the old centre.
  void dodge_data() {
    QTest::addColumn<int>("screen");
    QTest::addColumn<QList<QSize>>("pictures");
    QTest::addColumn<QPoint>("menuAt");    // relative to the screen; (-1,-1) placeOnScreen's corner
    QTest::addColumn<QString>("outcome");  // stays, band
    QTest::newRow("not over a picture")
        << 0 << QList<QSize>{{160, 90}, {160, 90}} << QPoint(-1, -1) << "stays";
    QTest::newRow("one picture fills the view")
        << 0 << QList<QSize>{{160, 90}} << QPoint(600, 400) << "stays";
    QTest::newRow("two side by side, band below")
        << 0 << QList<QSize>{{160, 90}, {160, 90}} << QPoint(0, 700) << "band";
    QTest::newRow("two side by side on S2")
        << 1 << QList<QSize>{{160, 90}, {160, 90}} << QPoint(0, 900) << "band";
  }
  void dodge() {
    QFETCH(int, screen);
    QFETCH(QList<QSize>, pictures);
    QFETCH(QPoint, menuAt);
    QFETCH(QString, outcome);
    Rig rig;
    rig.shell.placeOnScreen(screen);
    QList<Tile> tiles;
    for (const QSize& s : pictures) tiles.append(Tile{solid(s.width(), s.height()), tiles.size()});
    rig.view.setTiles(tiles);
    const QRect G = screenAt(screen)->geometry();
    const double u = U(screenAt(screen));
    const int step = std::max(int(20 * u), 8);
    if (menuAt.x() >= 0) rig.menu.placeAt(G.topLeft() + QPoint(menuAt.x() + 10 * step, menuAt.y()));
    const QPoint before = rig.menu.pos();
    rig.shell.dodge();
    const QRect M = rig.menu.frameGeometry();
    if (outcome == QLatin1String("stays")) {
      QCOMPARE(rig.menu.pos(), before);
      return;
    }
    // Two 16:9 pictures in the halves leave bands above and below them; the
    // old centre lies low, so the nearest place is the band's first row
    // below the pictures, in the same grid column.
    const QList<QRect> rects = rig.view.imageRects();
    QCOMPARE(rects.size(), 2);
    const int firstFree = rects.first().bottom() + 1 - G.top();
    const int row = (firstFree + step - 1) / step * step;
    QCOMPARE(M.topLeft(), G.topLeft() + QPoint(10 * step, row));
    for (const QRect& r : rects) QVERIFY(!r.intersects(M));
    QVERIFY(M.bottom() <= G.bottom());
    QVERIFY(rig.menu.anchored);  // placed with placeAt
  }

  // No row fits: the menu window taller than the view stays.
  void dodgeWithoutRoom() {
    Rig rig;
    rig.shell.placeOnScreen(0);
    rig.view.showNormal();
    rig.view.setGeometry(QRect(0, 0, 1920, rig.menu.height() - 1));
    QTRY_COMPARE(rig.view.height(), rig.menu.height() - 1);
    rig.view.setTiles({Tile{solid(16, 9), 0}, Tile{solid(16, 9), 1}});
    rig.menu.placeAt(QPoint(400, 0));
    QVERIFY(rig.view.imageRects().first().intersects(rig.menu.frameGeometry()));
    rig.shell.dodge();
    QCOMPARE(rig.menu.pos(), QPoint(400, 0));
  }

  // wire: every member of the table, replacing what was set before.
  void wireSeparatorsAndMinimize() {
    Rig rig;
    int before = 0;
    rig.menu.onSeparators = [&](bool) { ++before; };
    rig.menu.onMinimize = [&] { ++before; };
    rig.shell.wire();
    rig.shell.placeOnScreen(0);
    rig.menu.separatorButton->click();
    QVERIFY(rig.view.separators);
    rig.menu.separatorButton->click();
    QVERIFY(!rig.view.separators);
    rig.menu.onSettings();
    QVERIFY(rig.panel.isVisible());
    rig.menu.minimizeButton->click();
    QVERIFY(!rig.panel.isVisible());
    QTRY_VERIFY(rig.view.isMinimized());
    QCOMPARE(before, 0);
  }

  // The settings button toggles the panel; opening selects the monitor and
  // level quietly and places the panel beside the menu window.
  void wireSettingsButton() {
    Rig rig;
    rig.shell.wire();
    rig.shell.placeOnScreen(1);
    rig.panel.setMonitor(0);
    rig.panel.setLevel(2);
    QStringList picks;
    rig.panel.onMonitor = [&](int) { picks.append(QStringLiteral("monitor")); };
    rig.panel.onLevel = [&](int) { picks.append(QStringLiteral("level")); };
    rig.menu.settingsButton->click();
    QVERIFY(rig.panel.isVisible());
    QCOMPARE(rig.panel.monitorBox->currentIndex(), 1);
    QCOMPARE(rig.panel.sizeBox->currentIndex(), 1);
    QCOMPARE(picks, QStringList());
    const double u = U(screenAt(1));
    QCOMPARE(rig.panel.unit, u);
    QCOMPARE(rig.panel.pos(), besideMenu(rig.view.geometry(), rig.menu.frameGeometry(), rig.panel.size(), u));
    rig.menu.settingsButton->click();
    QVERIFY(!rig.panel.isVisible());
  }

  // The open panel is placed again after every change of the menu window's
  // size, whatever caused it (new content, a language, a rebuild), and of
  // its own size (a language): the two never overlap.
  void panelFollowsMenuSize_data() {
    QTest::addColumn<double>("width");    // the menu's content width after the change, in units
    QTest::addColumn<bool>("panelText");  // the panel's texts change too (its width)
    QTest::newRow("wider menu") << 420.0 << false;
    QTest::newRow("narrower menu") << 120.0 << false;
    QTest::newRow("wider menu and panel") << 420.0 << true;
  }
  void panelFollowsMenuSize() {
    QFETCH(double, width);
    QFETCH(bool, panelText);
    Rig rig;
    rig.shell.wire();
    rig.shell.placeOnScreen(0);
    rig.menu.settingsButton->click();
    QVERIFY(rig.panel.isVisible());
    const double u = U(screenAt(0));
    rig.menu.w = width;
    rig.menu.rebuild();
    if (panelText) {
      g_lang = 0;
      rig.panel.relocalize();
      rig.panel.moveBox->setText(QStringLiteral("A much longer text that widens the panel"));
      rig.panel.setMoveOption(true, false);
    }
    const auto apart = [&] {
      return rig.panel.pos() ==
             besideMenu(rig.view.geometry(), rig.menu.frameGeometry(), rig.panel.size(), u);
    };
    QTRY_VERIFY2(apart(), qPrintable(QStringLiteral("panel %1,%2 %3x%4, menu %5,%6 %7x%8")
                                         .arg(rig.panel.x())
                                         .arg(rig.panel.y())
                                         .arg(rig.panel.width())
                                         .arg(rig.panel.height())
                                         .arg(rig.menu.x())
                                         .arg(rig.menu.y())
                                         .arg(rig.menu.width())
                                         .arg(rig.menu.height())));
    QVERIFY(!rig.panel.frameGeometry().intersects(rig.menu.frameGeometry()));
  }

  // Picking another monitor with the panel open moves all three windows and
  // keeps the panel open; then refresh and settings, in that order.
  void wireMonitorPick() {
    Rig rig;
    rig.shell.wire();
    rig.shell.placeOnScreen(0);
    rig.menu.settingsButton->click();
    QVERIFY(QTest::qWaitForWindowExposed(&rig.panel));
    rig.panel.monitorBox->setCurrentIndex(1);  // as a user's pick: signals on
    QCOMPARE(rig.shell.monitor, 1);
    const QRect G = screenAt(1)->geometry();
    const double u = U(screenAt(1));
    QCOMPARE(rig.view.geometry(), G);
    QCOMPARE(rig.view.screen(), screenAt(1));
    QCOMPARE(rig.menu.screen(), screenAt(1));
    QCOMPARE(rig.menu.pos(), QPoint(G.right() - rig.menu.width() - int(40 * u), G.top() + int(40 * u)));
    QVERIFY(rig.panel.isVisible());
    QCOMPARE(rig.panel.unit, u);
    QVERIFY(G.contains(rig.panel.geometry()));
    QCOMPARE(rig.panel.pos(), besideMenu(G, rig.menu.frameGeometry(), rig.panel.size(), u));
    QTRY_COMPARE(rig.panel.screen(), screenAt(1));
    QCOMPARE(rig.log, (QStringList{"refresh", "settings"}));
  }

  // Picking a size in the panel is setLevel.
  void wireLevelPick() {
    Rig rig;
    rig.shell.wire();
    rig.shell.placeOnScreen(0);
    const int builds = rig.menu.builds;
    rig.panel.sizeBox->setCurrentIndex(2);  // as a user's pick
    QCOMPARE(g_level, 2);
    QCOMPARE(rig.menu.builds, builds + 1);
    QCOMPARE(rig.log, (QStringList{"refresh", "settings"}));
  }
};

ZTEST_UI_MAIN_ON(TestToolShell, ztest::kTwoScreens)

#include "tst_toolshell.moc"
