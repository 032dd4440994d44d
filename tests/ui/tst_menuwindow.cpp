// The menu window: chrome, grip drag, corner anchoring on several monitors,
// rebuilds (which must leave open child dialogs alone), wheel notches, close.

#include "tests/support/TestMenu.h"
#include "tests/ui/UiTest.h"
#include "toolkit/core/Localize.h"
#include "toolkit/ui/MenuWindow.h"
#include "toolkit/ui/Style.h"

#include <QFileDialog>
#include <QFrame>
#include <QMessageBox>
#include <QPainter>
#include <QScreen>
#include <QVBoxLayout>
#include <QWheelEvent>

using namespace ztool;

namespace {

QScreen* screenNamed(const QString& name) {
  for (QScreen* s : QGuiApplication::screens())
    if (s->name() == name) return s;
  return nullptr;
}

// The test menu whose close check answers `allowClose`.
class Menu : public ztest::TestMenu {
 public:
  bool allowClose = true;
  int closeAsked = 0;

  bool confirmClose() override {
    ++closeAsked;
    return allowClose;
  }
  double u() const { return U(screen()); }

  // With withBack the build adds a back button (which hides the separator toggle).
  bool withBack = false;
  void build() override {
    if (!withBack) {
      TestMenu::build();
      return;
    }
    ++builds;
    QVBoxLayout* layout = buildChrome(u());
    content = new QWidget(this);
    content->setFixedSize(px(w * u()), px(h * u()));
    layout->addWidget(content);
    addBack(u(), {});
    finishBuild();
  }
};

// Counts the hide events of the widgets it filters.
struct HideCounter : QObject {
  int count = 0;
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Hide) ++count;
    return false;
  }
};

// Shows the menu on screen `name` at `at` (global), built for that screen.
void showOn(Menu& m, const QString& name, QPoint at) {
  m.move(at);
  m.setScreen(screenNamed(name));
  m.rebuild();
  m.placeAt(at);
  m.show();
}

}  // namespace

class TestMenuWindow : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void init() {
    g_level = 1;
    g_lang = 1;
  }

  void windowKind() {
    Menu m;
    QVERIFY(m.isWindow());
    QVERIFY(!m.parent());
    const Qt::WindowFlags f = m.windowFlags();
    QVERIFY((f & Qt::Tool) == Qt::Tool);
    QVERIFY(f & Qt::FramelessWindowHint);
    // Not "stay on top": kept above the view as its transient window only,
    // so that it goes behind another program with the view.
    QVERIFY(!(f & Qt::WindowStaysOnTopHint));
    QVERIFY(m.testAttribute(Qt::WA_TranslucentBackground));
    QVERIFY(!m.closeButton && !m.grip && !m.backButton);
    QVERIFY(m.gripRect().isNull());
  }

  // Chrome sizes, places and margins for each level on monitors of several
  // heights (expected values use the same unit expression).
  void chrome_data() {
    QTest::addColumn<QString>("screen");
    QTest::addColumn<int>("level");
    for (const char* s : {"A", "B", "C", "D"})
      for (int level = 0; level < 3; ++level)
        QTest::addRow("%s level %d", s, level) << QString::fromLatin1(s) << level;
  }
  void chrome() {
    QFETCH(QString, screen);
    QFETCH(int, level);
    g_level = level;
    Menu m;
    const QRect g = screenNamed(screen)->geometry();
    showOn(m, screen, g.topLeft() + QPoint(50, 50));
    QVERIFY(QTest::qWaitForWindowExposed(&m));
    QCOMPARE(m.screen()->name(), screen);
    const double u = U(screenNamed(screen));
    QCOMPARE(m.u(), u);
    const int W = m.width();
    const int H = m.height();
    QCOMPARE(W, px(18 * u) + px(200 * u) + px(18 * u));
    QCOMPARE(H, px(46 * u + 15 * u) + px(100 * u) + px(15 * u + 16 * u));
    QCOMPARE(m.minimumSize(), m.maximumSize());

    QCOMPARE(m.closeButton->size(), QSize(px(26 * u), px(26 * u)));
    QCOMPARE(m.closeButton->style, IconButton::Red);
    QCOMPARE(m.minimizeButton->size(), QSize(px(22 * u), px(22 * u)));
    QCOMPARE(m.minimizeButton->style, IconButton::LightSquare);
    QCOMPARE(m.separatorButton->size(), QSize(px(22 * u), px(22 * u)));
    QCOMPARE(m.separatorButton->style, IconButton::LightToggle);
    QCOMPARE(m.settingsButton->size(), QSize(px(26 * u), px(26 * u)));
    QCOMPARE(m.settingsButton->style, IconButton::LightRound);
    QCOMPARE(m.grip->size(), QSize(px(54 * u), px(16 * u)));
    QVERIFY(m.grip->testAttribute(Qt::WA_TransparentForMouseEvents));
    QCOMPARE(m.grip->cursor().shape(), Qt::SizeAllCursor);
    QVERIFY(!m.backButton);

    const int top = px(15 * u);
    const int bottom = px((H - 30 * u) + 15 * u);
    const QRect close = m.closeButton->geometry();
    QCOMPARE(close.topLeft(),
             QPoint(px(W - 6 * u + 3 * u - 18 * u - close.width()), top - close.height() / 2));
    QCOMPARE(m.minimizeButton->pos(),
             QPoint(close.x() - px(8 * u) - m.minimizeButton->width(), top - m.minimizeButton->height() / 2));
    QCOMPARE(m.grip->pos(),
             QPoint(px((W - 6 * u) / 2 + 3 * u) - m.grip->width() / 2, top - m.grip->height() / 2));
    QCOMPARE(m.gripRect(), m.grip->geometry());
    QCOMPARE(m.settingsButton->pos(), QPoint(close.x() + close.width() / 2 - m.settingsButton->width() / 2,
                                             bottom - m.settingsButton->height() / 2));
    QCOMPARE(m.separatorButton->pos(),
             QPoint(px(18 * u + 3 * u) + close.width() / 2 - m.separatorButton->width() / 2,
                    bottom - m.separatorButton->height() / 2));
    QCOMPARE(m.frameRect(), QRectF(3 * u, 15 * u, W - 6 * u, H - 30 * u));
    QVERIFY(m.layout()->indexOf(m.closeButton) < 0);  // chrome is not in the layout
  }

  void chromeTextsFollowLanguage_data() {
    QTest::addColumn<int>("lang");
    QTest::addColumn<QStringList>("tips");  // close, minimise, settings, separators
    QTest::newRow("de") << 0
                        << QStringList{"Schließen", "Minimieren", "Einstellungen",
                                       "Trennlinien zwischen den Bildern"};
    QTest::newRow("en") << 1
                        << QStringList{"Close", "Minimize", "Settings",
                                       "Separator lines between the pictures"};
    QTest::newRow("fr") << 2
                        << QStringList{"Fermer", "Réduire", "Paramètres",
                                       "Lignes de séparation entre les images"};
  }
  void chromeTextsFollowLanguage() {
    QFETCH(int, lang);
    QFETCH(QStringList, tips);
    Menu m;
    m.rebuild();
    g_lang = lang;
    m.rebuild();
    QCOMPARE((QStringList{m.closeButton->toolTip(), m.minimizeButton->toolTip(), m.settingsButton->toolTip(),
                          m.separatorButton->toolTip()}),
             tips);
  }

  // The separator toggle reports its state and keeps it over a rebuild.
  void separatorToggle() {
    Menu m;
    m.separatorTip = QStringLiteral("Close");  // a subclass may change the tip before building
    m.rebuild();
    QCOMPARE(m.separatorButton->toolTip(), L("Close"));
    QList<bool> reports;
    m.onSeparators = [&](bool on) { reports.append(on); };
    QVERIFY(m.separatorButton->isCheckable());
    QVERIFY(!m.separatorButton->isChecked());
    m.separatorButton->click();
    QVERIFY(m.separators);
    m.rebuild();
    QVERIFY(m.separatorButton->isChecked());
    m.separatorButton->click();
    QCOMPARE(reports, (QList<bool>{true, false}));
    QVERIFY(!m.separators);
  }

  void buttonsReport() {
    Menu m;
    m.rebuild();
    m.minimizeButton->click();  // unset: nothing happens
    m.settingsButton->click();
    int minimized = 0, settings = 0;
    m.onMinimize = [&] { ++minimized; };
    m.onSettings = [&] { ++settings; };
    m.minimizeButton->click();
    m.settingsButton->click();
    m.settingsButton->click();
    QCOMPARE(minimized, 1);
    QCOMPARE(settings, 2);
  }

  void backButton() {
    Menu m;
    m.rebuild();
    const double u = m.u();
    int back = 0;
    m.addBack(u, [&] { ++back; });
    m.finishBuild();
    QVERIFY(m.backButton);
    QCOMPARE(m.backButton->style, IconButton::LightRound);
    QCOMPARE(m.backButton->icon, ztool::Back);
    QCOMPARE(m.backButton->size(), QSize(px(26 * u), px(26 * u)));
    QCOMPARE(m.backButton->toolTip(), QStringLiteral("Back to the main menu"));
    QVERIFY(m.separatorButton->isHidden());
    const QRect close = m.closeButton->geometry();
    QCOMPARE(m.backButton->pos(), QPoint(px(18 * u + 3 * u) + close.width() / 2 - m.backButton->width() / 2,
                                         px(15 * u) - m.backButton->height() / 2));
    m.backButton->click();
    QCOMPARE(back, 1);
    m.addBack(u, nullptr);  // an empty callback is not called
    m.backButton->click();
    m.rebuild();
    QVERIFY(!m.backButton);
  }

  void sepLines_data() {
    QTest::addColumn<double>("thickness");
    QTest::addColumn<int>("height");
    QTest::newRow("fraction gives 1") << 0.3 << 1;
    QTest::newRow("truncated") << 2.7 << 2;
    QTest::newRow("negative gives 1") << -4.0 << 1;
    QTest::newRow("NaN gives 1") << std::numeric_limits<double>::quiet_NaN() << 1;
  }
  void sepLines() {
    QFETCH(double, thickness);
    QFETCH(int, height);
    Menu m;
    QWidget* line = m.sep(thickness);
    QCOMPARE(line->parent(), &m);
    QCOMPARE(line->objectName(), QStringLiteral("sep"));
    QVERIFY(qobject_cast<QFrame*>(line));
    QCOMPARE(line->minimumHeight(), height);
    QCOMPARE(line->maximumHeight(), height);
  }

  // A drag starts only on the grip; it moves the window with the mouse and
  // leaves it unanchored, so a later size change keeps the top-left.
  void gripDrag() {
    Menu m;
    showOn(m, QStringLiteral("A"), QPoint(1500, 100));  // top-right quadrant: anchored right
    QVERIFY(QTest::qWaitForWindowExposed(&m));
    QVERIFY(m.anchored && m.anchorRight && !m.anchorBottom);
    const QPoint start = m.pos();

    const QPoint off = m.frameRect().center().toPoint();  // the panel, not the grip
    QTest::mousePress(&m, Qt::LeftButton, {}, off);
    QTest::mouseMove(&m, off + QPoint(40, 30));
    QTest::mouseRelease(&m, Qt::LeftButton, {}, off + QPoint(40, 30));
    QCOMPARE(m.pos(), start);
    QVERIFY(m.anchored);

    const QPoint grip = m.grip->geometry().center();
    QTest::mousePress(&m, Qt::LeftButton, {}, grip);
    QVERIFY(m.dragging);
    QVERIFY(!m.anchored);
    QTest::mouseMove(&m, grip + QPoint(-300, 200));
    QCOMPARE(m.pos(), start + QPoint(-300, 200));
    QTest::mouseRelease(&m, Qt::LeftButton, {}, grip + QPoint(-300, 200));
    QVERIFY(!m.dragging);

    // Unanchored: a grown content keeps the top-left (anchored right it would
    // move left).
    const QPoint dropped = m.pos();
    m.content->setFixedSize(m.content->width() + 100, m.content->height() + 40);
    QTRY_COMPARE_WITH_TIMEOUT(m.width(), m.sizeHint().width(), 1000);
    QCOMPARE(m.pos(), dropped);

    // Edges of the grip count as on it.
    m.placeAt(QPoint(100, 100));
    const QRect r = m.grip->geometry();
    QTest::mousePress(&m, Qt::LeftButton, {}, r.bottomRight());
    QVERIFY(m.dragging);
    QTest::mouseRelease(&m, Qt::LeftButton, {}, r.bottomRight());
    QTest::mousePress(&m, Qt::RightButton, {}, r.bottomRight() + QPoint(1, 0));
    QVERIFY(!m.dragging);
    QTest::mouseRelease(&m, Qt::RightButton, {}, r.bottomRight() + QPoint(1, 0));
  }

  // placeAt anchors to the quadrant of the screen that holds the centre; a
  // rebuild to a new size keeps the anchored corner.
  void anchoring_data() {
    QTest::addColumn<QString>("screen");
    QTest::addColumn<QPoint>("at");  // relative to the screen
    QTest::addColumn<bool>("right");
    QTest::addColumn<bool>("bottom");
    QTest::newRow("A top-left") << "A" << QPoint(100, 100) << false << false;
    QTest::newRow("A top-right") << "A" << QPoint(1500, 100) << true << false;
    QTest::newRow("A bottom-left") << "A" << QPoint(100, 800) << false << true;
    QTest::newRow("A bottom-right") << "A" << QPoint(1500, 800) << true << true;
    QTest::newRow("B top-right") << "B" << QPoint(3000, 200) << true << false;
    QTest::newRow("C bottom-left") << "C" << QPoint(50, 1000) << false << true;
    QTest::newRow("D bottom-right") << "D" << QPoint(900, 500) << true << true;
  }
  void anchoring() {
    QFETCH(QString, screen);
    QFETCH(QPoint, at);
    QFETCH(bool, right);
    QFETCH(bool, bottom);
    Menu m;
    const QRect g = screenNamed(screen)->geometry();
    showOn(m, screen, g.topLeft() + at);
    QVERIFY(QTest::qWaitForWindowExposed(&m));
    QCOMPARE(m.pos(), g.topLeft() + at);
    QVERIFY(m.anchored);
    QCOMPARE(m.anchorRight, right);
    QCOMPARE(m.anchorBottom, bottom);
    const QRect before = m.geometry();
    QCOMPARE(m.anchorX, right ? before.left() + before.width() : before.left());
    QCOMPARE(m.anchorY, bottom ? before.top() + before.height() : before.top());

    m.w += 120;
    m.h += 90;
    m.rebuild();
    QVERIFY(m.isVisible());
    const QRect after = m.geometry();
    QVERIFY(after.width() > before.width() && after.height() > before.height());
    QCOMPARE(right ? after.right() : after.left(), right ? before.right() : before.left());
    QCOMPARE(bottom ? after.bottom() : after.top(), bottom ? before.bottom() : before.top());

    // Content that grows without a rebuild refits the window (the layout
    // raises the fixed size) and keeps the corner too.
    m.content->setFixedSize(m.content->width() + 30, m.content->height() + 20);
    QTRY_COMPARE_WITH_TIMEOUT(m.size(), m.sizeHint(), 1000);
    const QRect grown = m.geometry();
    QCOMPARE(grown.size(), after.size() + QSize(30, 20));
    QCOMPARE(right ? grown.right() : grown.left(), right ? before.right() : before.left());
    QCOMPARE(bottom ? grown.bottom() : grown.top(), bottom ? before.bottom() : before.top());
  }

  // Anchored at a screen's right edge and rebuilt wider than that screen, the
  // window's left edge lands on the screen's left edge.
  void widerThanScreen_data() {
    QTest::addColumn<QString>("screen");
    QTest::newRow("A") << "A";
    QTest::newRow("C") << "C";
  }
  void widerThanScreen() {
    QFETCH(QString, screen);
    Menu m;
    const QRect g = screenNamed(screen)->geometry();
    showOn(m, screen, g.topLeft());
    m.placeAt(QPoint(g.right() + 1 - m.width(), g.top() + 40));
    QVERIFY(m.anchorRight);
    QCOMPARE(m.anchorX, g.right() + 1);
    m.w = 5000;
    m.rebuild();
    QVERIFY(m.width() > g.width());
    QCOMPARE(m.x(), g.left());
    QCOMPARE(m.y(), g.top() + 40);
  }

  // Moved to a taller monitor, the next rebuild uses that monitor's unit.
  void unitFollowsScreen() {
    Menu m;
    showOn(m, QStringLiteral("A"), QPoint(100, 100));
    QCOMPARE(m.closeButton->width(), px(26 * 0.75));
    m.move(QPoint(2000, 100));
    QTRY_COMPARE_WITH_TIMEOUT(m.screen()->name(), QStringLiteral("B"), 1000);
    m.rebuild();
    QCOMPARE(m.closeButton->width(), px(26 * 1.5));
    QCOMPARE(m.x(), 2000);  // anchored top-left on B: its top-left stays
  }

  void wheelNotches_data() {
    QTest::addColumn<QList<int>>("deltas");
    QTest::addColumn<QList<int>>("notches");  // reported after each event; 0 for none
    QTest::newRow("360 in one event gives one notch") << QList<int>{360} << QList<int>{1};
    QTest::newRow("three of 40 give one at the third") << QList<int>{40, 40, 40} << QList<int>{0, 0, 1};
    QTest::newRow("backward") << QList<int>{-120} << QList<int>{-1};
    QTest::newRow("mixed signs add up") << QList<int>{100, -50, 100, 10} << QList<int>{0, 0, 1, 0};
    QTest::newRow("119 is not a notch") << QList<int>{119} << QList<int>{0};
    QTest::newRow("rest dropped after a notch") << QList<int>{200, 100} << QList<int>{1, 0};
    QTest::newRow("extreme delta") << QList<int>{std::numeric_limits<int>::max(),
                                                 std::numeric_limits<int>::min()}
                                   << QList<int>{1, -1};
  }
  void wheelNotches() {
    QFETCH(QList<int>, deltas);
    QFETCH(QList<int>, notches);
    Menu m;
    m.wheel(120);  // unset: nothing to call
    QList<int> seen;
    m.onWheel = [&](int n) { seen.append(n); };
    for (int d : deltas) {
      const qsizetype before = seen.size();
      m.wheel(d);
      if (seen.size() == before) seen.append(0);
    }
    QCOMPARE(seen, notches);
  }

  // The close check decides for both the close button and a window close.
  void closing() {
    Menu m;
    showOn(m, QStringLiteral("A"), QPoint(100, 100));
    QVERIFY(QTest::qWaitForWindowExposed(&m));
    m.allowClose = false;
    QVERIFY(!ztest::quitsApplication([&] { m.closeButton->click(); }));
    QVERIFY(!ztest::quitsApplication([&] { m.close(); }));
    QVERIFY(m.isVisible());
    QCOMPARE(m.closeAsked, 2);
    m.allowClose = true;
    QVERIFY(ztest::quitsApplication([&] { m.closeButton->click(); }));
    m.show();
    QVERIFY(ztest::quitsApplication([&] { m.close(); }));
  }

  // A rebuild replaces only the content: a message box or file dialog open
  // over the menu, and non-widget children, stay alive.
  void rebuildKeepsChildWindows() {
    Menu m;
    showOn(m, QStringLiteral("A"), QPoint(100, 100));
    QPointer<QWidget> oldContent = m.content;
    QPointer<IconButton> oldClose = m.closeButton;
    auto* timer = new QTimer(&m);
    QPointer<QTimer> timerAlive(timer);
    auto* dialog = new QFileDialog(&m);
    QPointer<QFileDialog> dialogAlive(dialog);
    dialog->show();

    QMessageBox box(QMessageBox::Information, QStringLiteral("t"), QStringLiteral("x"), QMessageBox::Ok, &m);
    bool aliveDuringExec = false;
    QTimer::singleShot(0, &m, [&] {
      m.rebuild();  // e.g. a language change while the box is open
      aliveDuringExec = box.isVisible();
      box.done(0);
    });
    box.exec();  // deleting the box here would abort with a double free
    QVERIFY(aliveDuringExec);
    QVERIFY(!oldContent);
    QVERIFY(!oldClose);
    QVERIFY(m.closeButton && m.content);
    QVERIFY(dialogAlive);
    QVERIFY(dialogAlive->isVisible());
    QVERIFY(timerAlive);
    QCOMPARE(m.builds, 2);
    delete dialog;
  }

  // A shown window stays shown through a rebuild, without being hidden in
  // between (which would unmap it, and a window manager would stack it anew);
  // the new content and chrome are shown, a button the build hides stays hidden.
  void rebuildKeepsVisibility() {
    Menu m;
    m.rebuild();
    QVERIFY(!m.isVisible());
    showOn(m, QStringLiteral("A"), QPoint(10, 10));
    QVERIFY(m.isVisible());
    HideCounter hides;
    m.installEventFilter(&hides);
    m.withBack = true;
    m.rebuild();
    QVERIFY(m.isVisible());
    QCOMPARE(hides.count, 0);
    QVERIFY(m.content && m.content->isVisible());
    for (IconButton* b : {m.closeButton.data(), m.minimizeButton.data(), m.grip.data(),
                          m.settingsButton.data(), m.backButton.data()})
      QVERIFY(b && b->isVisible());
    QVERIFY(m.separatorButton && !m.separatorButton->isVisible());
  }

  // The panel is the translucent dark fill inside a light outline; outside it
  // the window is transparent.
  void panelPaint() {
    Menu m;
    showOn(m, QStringLiteral("B"), QPoint(2000, 100));  // u = 1.5
    const QImage image = m.grab().toImage();
    const QRectF panel = m.frameRect();
    ZTEST_COLOUR(image.pixelColor(panel.center().toPoint() + QPoint(0, 30)), QColor(0, 0, 0, 150));
    QCOMPARE(qAlpha(image.pixel(1, m.height() / 2)), 0);      // left of the panel (3u)
    QCOMPARE(qAlpha(image.pixel(m.width() / 2 + 60, 5)), 0);  // above it (15u), away from the grip
    // The outline: opaque-ish white on the panel's left edge.
    const QColor edge = image.pixelColor(int(panel.left()), m.height() / 2);
    QVERIFY2(edge.alpha() > 150 && edge.red() > 150, ztest::describe(edge).constData());
  }
};

ZTEST_UI_MAIN_WITH_SCREENS(TestMenuWindow)
#include "tst_menuwindow.moc"
