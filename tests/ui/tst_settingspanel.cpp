// The settings panel on two simulated monitors: its items, setters that raise
// no callback, user picks, the unit-scaled style and metrics, the close
// button's place, the offer-to-move row, French texts and the painted panel.

#include "tests/support/ComboFit.h"
#include "tests/ui/UiTest.h"
#include "toolkit/core/Localize.h"
#include "toolkit/ui/SettingsPanel.h"
#include "toolkit/ui/Style.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QLabel>
#include <QScreen>
#include <QVBoxLayout>
#include <QWheelEvent>

using namespace ztool;

namespace {

// The style sheet the panel must carry, with its nine values.
QString expectedStyle(const QList<int>& v) {
  return QStringLiteral(
             "QWidget{color:#111;font-family:'Segoe "
             "UI';font-size:%1px;}QLabel#title{font-weight:bold;font-size:"
             "%2px;}QComboBox{background:#fff;border:1px solid #9a9a9a;border-radius:%3px;padding:%4px "
             "%5px;min-width:%6px;}QComboBox:hover{border:1px solid rgb(168,85,247);}QComboBox::drop-down{"
             "border:none;width:%7px;}QComboBox::down-arrow{width:0;height:0;border-left:%8px solid "
             "transparent;border-right:%8px solid transparent;border-top:%9px solid #222;}QComboBox "
             "QAbstractItemView{background:#fff;color:#111;border:1px solid #9a9a9a;outline:0;selection-"
             "background-color:rgb(168,85,247);selection-color:#fff;}")
      .arg(QString::number(v[0]), QString::number(v[1]), QString::number(v[2]), QString::number(v[3]),
           QString::number(v[4]), QString::number(v[5]), QString::number(v[6]), QString::number(v[7]),
           QString::number(v[8]));
}

QFormLayout* formOf(SettingsPanel& p) {
  auto* box = qobject_cast<QVBoxLayout*>(p.layout());
  return box ? qobject_cast<QFormLayout*>(box->itemAt(1)->layout()) : nullptr;
}

QString labelText(SettingsPanel& p, QWidget* field) {
  auto* label = qobject_cast<QLabel*>(formOf(p)->labelForField(field));
  return label ? label->text() : QStringLiteral("<none>");
}

QStringList items(const QComboBox* box) {
  QStringList list;
  for (int i = 0; i < box->count(); ++i) list.append(box->itemText(i));
  return list;
}

// Every callback of the panel, recorded as "name:value".
struct Calls {
  QStringList log;
  void attach(SettingsPanel& p) {
    p.onMonitor = [this](int i) { log.append(QStringLiteral("monitor:%1").arg(i)); };
    p.onLevel = [this](int i) { log.append(QStringLiteral("level:%1").arg(i)); };
    p.onLanguage = [this](int i) { log.append(QStringLiteral("language:%1").arg(i)); };
    p.onMoveOption = [this](bool on) { log.append(QStringLiteral("move:%1").arg(on)); };
  }
};

// Shows the panel styled for its screen, its callbacks recorded in `calls`.
bool showRecorded(SettingsPanel& p, Calls& calls) {
  p.restyle(U(p.screen()));
  p.show();
  calls.attach(p);
  return QTest::qWaitForWindowExposed(&p);
}

QComboBox* boxNamed(SettingsPanel& p, const QString& name) {
  if (name == QLatin1String("monitor")) return p.monitorBox;
  if (name == QLatin1String("size")) return p.sizeBox;
  return p.languageBox;
}

// Opens the box's list and clicks item `index` in it, as a user does.
void pickWithMouse(QComboBox* box, int index) {
  box->showPopup();
  QAbstractItemView* view = box->view();
  QVERIFY(QTest::qWaitForWindowExposed(view->window()));
  const QRect r = view->visualRect(view->model()->index(index, 0));
  QVERIFY(!r.isEmpty());
  QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, r.center());
  QTRY_VERIFY(!view->window()->isVisible());
}

}  // namespace

class TestSettingsPanel : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void init() {
    g_level = 1;
    g_lang = 1;
  }

  void construction_data() {
    QTest::addColumn<int>("level");
    QTest::newRow("level 0") << 0;
    QTest::newRow("level 2") << 2;
  }
  void construction() {
    QFETCH(int, level);
    g_level = level;
    SettingsPanel p;
    QVERIFY(p.isWindow());
    QVERIFY(!p.parent());
    const Qt::WindowFlags f = p.windowFlags();
    QVERIFY((f & Qt::Tool) == Qt::Tool);
    QVERIFY(f & Qt::FramelessWindowHint);
    // Not "stay on top": kept above the view as its transient window only,
    // so that it goes behind another program with the view.
    QVERIFY(!(f & Qt::WindowStaysOnTopHint));
    QVERIFY(p.testAttribute(Qt::WA_TranslucentBackground));
    QVERIFY(!p.isVisible());
    QVERIFY(p.styleSheet().isEmpty());  // not styled before restyle
    QCOMPARE(p.unit, 1.0);
    QCOMPARE(p.closeOffset, 1);

    // Monitors by position, system name (no maker or model here) and size.
    QCOMPARE(items(p.monitorBox), (QStringList{"1: S1, 1920x1080", "2: S2, 2560x1440"}));
    QCOMPARE(p.monitorBox->currentIndex(), 0);
    QCOMPARE(items(p.sizeBox), (QStringList{"Small", "Medium", "Large"}));
    QCOMPARE(p.sizeBox->currentIndex(), level);
    QCOMPARE(items(p.languageBox), (QStringList{"Deutsch", "English", "Français"}));
    QCOMPARE(p.languageBox->currentIndex(), 0);

    QCOMPARE(p.title->objectName(), QStringLiteral("title"));
    QCOMPARE(p.title->text(), QStringLiteral("Settings"));
    QFormLayout* form = formOf(p);
    QVERIFY(form);
    QCOMPARE(form->rowCount(), 4);
    QCOMPARE(form->labelAlignment(), Qt::AlignRight | Qt::AlignVCenter);
    QCOMPARE(labelText(p, p.monitorBox), QStringLiteral("Monitor:"));
    QCOMPARE(labelText(p, p.sizeBox), QStringLiteral("Menu size:"));
    QCOMPARE(labelText(p, p.languageBox), QStringLiteral("Language:"));
    QCOMPARE(p.moveBox->text(), QStringLiteral("Offer to move into Zorvane"));
    QVERIFY(!form->isRowVisible(3));
    QVERIFY(form->isRowVisible(0) && form->isRowVisible(2));

    QCOMPARE(p.closeButton->style, IconButton::Red);
    QCOMPARE(p.closeButton->icon, ztool::Close);
    QCOMPARE(p.closeButton->toolTip(), QStringLiteral("Close"));
    QVERIFY(p.layout()->indexOf(p.closeButton) < 0);  // placed by hand
  }

  // Setters select quietly: no callback, blocking state restored.
  void setters_data() {
    QTest::addColumn<QString>("setter");
    QTest::addColumn<int>("value");
    QTest::addColumn<int>("expected");
    QTest::newRow("monitor 1") << "monitor" << 1 << 1;
    QTest::newRow("monitor 5 leaves none") << "monitor" << 5 << -1;
    QTest::newRow("monitor -1 leaves none") << "monitor" << -1 << -1;
    QTest::newRow("level 2") << "size" << 2 << 2;
    QTest::newRow("level 0") << "size" << 0 << 0;
    QTest::newRow("level 3 leaves none") << "size" << 3 << -1;
    QTest::newRow("language 2") << "language" << 2 << 2;
    QTest::newRow("language 7 clamps to French") << "language" << 7 << 2;
    QTest::newRow("language -1 clamps to German") << "language" << -1 << 0;
  }
  void setters() {
    QFETCH(QString, setter);
    QFETCH(int, value);
    QFETCH(int, expected);
    SettingsPanel p;
    p.languageBox->setCurrentIndex(1);  // start away from the clamped results
    Calls calls;
    calls.attach(p);
    QComboBox* box = boxNamed(p, setter);
    auto set = [&](int v) {
      if (setter == QLatin1String("monitor"))
        p.setMonitor(v);
      else if (setter == QLatin1String("size"))
        p.setLevel(v);
      else
        p.setLanguage(v);
    };
    set(value);
    QCOMPARE(box->currentIndex(), expected);
    QVERIFY(!box->signalsBlocked());
    box->blockSignals(true);  // a blocked box stays blocked
    set(value == 0 ? 1 : 0);
    QVERIFY(box->signalsBlocked());
    box->blockSignals(false);
    QCOMPARE(calls.log, QStringList());
  }

  void setMoveOptionIsQuiet() {
    SettingsPanel p;
    Calls calls;
    calls.attach(p);
    p.setMoveOption(true, true);
    QVERIFY(p.moveBox->isChecked());
    p.setMoveOption(true, false);
    QVERIFY(!p.moveBox->isChecked());
    QCOMPARE(calls.log, QStringList());
    p.setLanguageEnabled(false);
    QVERIFY(!p.languageBox->isEnabled());
    p.setLanguageEnabled(true);
    QVERIFY(p.languageBox->isEnabled());
  }

  // A pick with the mouse calls its callback once; re-picking the current
  // item calls nothing.
  void userPicks_data() {
    QTest::addColumn<QString>("box");
    QTest::addColumn<int>("pick");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("monitor 2") << "monitor" << 1 << QStringList{"monitor:1"};
    QTest::newRow("monitor current") << "monitor" << 0 << QStringList{};
    QTest::newRow("size Large") << "size" << 2 << QStringList{"level:2"};
    QTest::newRow("size current") << "size" << 1 << QStringList{};
    QTest::newRow("language French") << "language" << 2 << QStringList{"language:2"};
    QTest::newRow("language current") << "language" << 0 << QStringList{};
  }
  void userPicks() {
    QFETCH(QString, box);
    QFETCH(int, pick);
    QFETCH(QStringList, expected);
    SettingsPanel p;
    Calls calls;
    QVERIFY(showRecorded(p, calls));
    QComboBox* combo = boxNamed(p, box);
    pickWithMouse(combo, pick);
    QCOMPARE(combo->currentIndex(), pick);
    QCOMPARE(calls.log, expected);
  }

  // The wheel over a box changes nothing there: it goes on to the panel (the
  // wheel is the menu size's, over the menu window).
  void wheelLeavesBoxes_data() {
    QTest::addColumn<QString>("box");
    QTest::addColumn<int>("delta");
    QTest::newRow("monitor, down") << "monitor" << -120;
    QTest::newRow("size, up") << "size" << 120;
    QTest::newRow("size, down") << "size" << -120;
    QTest::newRow("language, down") << "language" << -120;
  }
  void wheelLeavesBoxes() {
    QFETCH(QString, box);
    QFETCH(int, delta);
    SettingsPanel p;
    Calls calls;
    QVERIFY(showRecorded(p, calls));
    QComboBox* combo = boxNamed(p, box);
    const int before = combo->currentIndex();
    struct PanelWheel : QObject {
      int seen = 0;
      bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Wheel) ++seen;
        return false;
      }
    } panelWheel;
    p.installEventFilter(&panelWheel);
    const QPointF at = combo->rect().center();
    QWheelEvent wheel(at, combo->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QSpontaneKeyEvent::setSpontaneous(&wheel);  // as from the system (notify, as sendEvent clears the flag):
                                                // ignored, it goes to the parents
    qApp->notify(combo, &wheel);
    QCOMPARE(combo->currentIndex(), before);
    QCOMPARE(calls.log, QStringList());
    QCOMPARE(panelWheel.seen, 1);
    QVERIFY(!combo->hasFocus());
  }

  // The keyboard picks too, and the check box reports each toggle.
  void keyboardAndCheckBox() {
    SettingsPanel p;
    p.setMoveOption(true, false);
    p.show();
    QVERIFY(QTest::qWaitForWindowExposed(&p));
    Calls calls;
    calls.attach(p);
    QTest::keyClick(p.sizeBox, Qt::Key_Down);
    QTest::mouseClick(p.moveBox, Qt::LeftButton, Qt::NoModifier, QPoint(4, p.moveBox->height() / 2));
    QTest::mouseClick(p.moveBox, Qt::LeftButton, Qt::NoModifier, QPoint(4, p.moveBox->height() / 2));
    QCOMPARE(calls.log, (QStringList{"level:2", "move:1", "move:0"}));
    p.onMoveOption = nullptr;  // an empty callback is not called
    QTest::mouseClick(p.moveBox, Qt::LeftButton, Qt::NoModifier, QPoint(4, p.moveBox->height() / 2));
    QVERIFY(p.moveBox->isChecked());
  }

  void closeButtonHides() {
    SettingsPanel p;
    p.restyle(1.0);
    p.show();
    QVERIFY(QTest::qWaitForWindowExposed(&p));
    p.closeButton->click();
    QVERIFY(!p.isVisible());
  }

  // The style sheet's values, the unit-scaled metrics and the close button's
  // place. u 0.5: the triangle's half width is at least 3 (not int(2.5)).
  void restyle_data() {
    QTest::addColumn<double>("u");
    QTest::addColumn<QList<int>>("values");   // %1..%9
    QTest::addColumn<QList<int>>("metrics");  // close side, margins l t r b, spacing, form h v
    QTest::newRow("u 0.5") << 0.5 << QList<int>{7, 8, 3, 1, 4, 75, 11, 3, 4}
                           << QList<int>{13, 10, 14, 10, 9, 6, 5, 4};
    QTest::newRow("u 0.75") << 0.75 << QList<int>{11, 12, 4, 2, 6, 112, 16, 3, 4}
                            << QList<int>{19, 15, 21, 15, 13, 9, 7, 6};
    QTest::newRow("u 1.0") << 1.0 << QList<int>{15, 17, 6, 3, 8, 150, 22, 5, 6}
                           << QList<int>{26, 20, 29, 20, 18, 12, 10, 8};
  }
  void restyle() {
    QFETCH(double, u);
    QFETCH(QList<int>, values);
    QFETCH(QList<int>, metrics);
    SettingsPanel p;
    p.restyle(u);
    QCOMPARE(p.unit, u);
    QCOMPARE(p.styleSheet(), expectedStyle(values));

    QCOMPARE(p.closeButton->side, metrics[0]);
    QCOMPARE(p.closeButton->size(), QSize(metrics[0], metrics[0]));
    QCOMPARE(p.closeButton->minimumSize(), p.closeButton->maximumSize());
    QCOMPARE(p.layout()->contentsMargins(), QMargins(metrics[1], metrics[2], metrics[3], metrics[4]));
    QCOMPARE(p.layout()->spacing(), metrics[5]);
    QCOMPARE(formOf(p)->horizontalSpacing(), metrics[6]);
    QCOMPARE(formOf(p)->verticalSpacing(), metrics[7]);

    // The window is fixed to its size hint.
    QCOMPARE(p.size(), p.sizeHint());
    QCOMPARE(p.minimumSize(), p.size());
    QCOMPARE(p.maximumSize(), p.size());
    // The combo boxes follow the style's minimum width.
    QVERIFY(p.monitorBox->width() >= values[5]);

    // Close button: x = int(W - 3u - 18u - bw), y = int(13u) - bh / 2 + 1.
    const QRect close = p.closeButton->geometry();
    QCOMPARE(close.topLeft(),
             QPoint(int(p.width() - 3 * u - 18 * u - close.width()), int(13 * u) - close.height() / 2 + 1));
    p.closeOffset = 5;  // placeClose follows the offset
    p.placeClose();
    QCOMPARE(p.closeButton->y(), int(13 * u) - close.height() / 2 + 5);
  }

  void sizeFollowsUnit() {
    SettingsPanel p;
    p.restyle(0.5);
    const QSize small = p.size();
    p.restyle(1.0);
    const QSize large = p.size();
    QVERIFY2(large.width() > small.width() + 80 && large.height() > small.height() + 40,
             qPrintable(QStringLiteral("%1x%2 / %3x%4")
                            .arg(QString::number(small.width()), QString::number(small.height()),
                                 QString::number(large.width()), QString::number(large.height()))));
    p.restyle(0.5);  // and back
    QCOMPARE(p.size(), small);
  }

  // Every combo box shows the whole text of each item, in every language and
  // menu size, also when the panel was shown in another language first.
  void combosShowWholeTexts_data() {
    QTest::addColumn<int>("lang");
    QTest::addColumn<int>("level");
    for (const int lang : {0, 1, 2})
      for (const int level : {0, 1, 2})
        QTest::addRow("%s, size %d", lang == 0 ? "de" : lang == 1 ? "en" : "fr", level) << lang << level;
  }
  void combosShowWholeTexts() {
    QFETCH(int, lang);
    QFETCH(int, level);
    g_level = level;
    SettingsPanel p;
    p.restyle(U(p.screen()));
    p.show();
    QVERIFY(QTest::qWaitForWindowExposed(&p));
    g_lang = lang;
    p.relocalize();
    QCoreApplication::processEvents();
    for (const QComboBox* box : p.findChildren<QComboBox*>())
      for (int i = 0; i < box->count(); ++i) {
        QString why;
        QVERIFY2(ztest::comboShowsWhole(box, box->itemText(i), &why), qPrintable(why));
      }
  }

  // The offer-to-move row: shown and hidden, restyled only when it matters.
  void moveOptionRow_data() {
    QTest::addColumn<bool>("panelShown");
    QTest::addColumn<bool>("rowBefore");
    QTest::addColumn<bool>("rowAfter");
    QTest::addColumn<bool>("restyled");
    QTest::newRow("hidden panel, row stays hidden: no restyle") << false << false << false << false;
    QTest::newRow("hidden panel, row shown: restyle") << false << false << true << true;
    QTest::newRow("hidden panel, row hidden again: no restyle") << false << true << false << false;
    QTest::newRow("shown panel, row hidden: restyle, shrinks") << true << true << false << true;
    QTest::newRow("shown panel, row shown: restyle, grows") << true << false << true << true;
  }
  void moveOptionRow() {
    QFETCH(bool, panelShown);
    QFETCH(bool, rowBefore);
    QFETCH(bool, rowAfter);
    QFETCH(bool, restyled);
    SettingsPanel p;
    p.restyle(0.75);
    p.setMoveOption(rowBefore, false);
    const QSize before = p.size();
    if (panelShown) {
      p.show();
      QVERIFY(QTest::qWaitForWindowExposed(&p));
    }
    // A marker that only a restyle replaces.
    p.setStyleSheet(QString());
    p.unit = 0.6;
    p.setMoveOption(rowAfter, true);
    QVERIFY(p.moveBox->isChecked());
    QCOMPARE(formOf(p)->isRowVisible(3), rowAfter);
    QCOMPARE(!p.styleSheet().isEmpty(), restyled);
    if (!restyled) return;
    QCOMPARE(p.unit, 0.6);  // restyled with the stored unit
    QCOMPARE(p.size(), p.sizeHint());
    p.restyle(0.75);
    const QSize after = p.size();
    if (rowAfter == rowBefore)
      QCOMPARE(after, before);
    else if (rowAfter)
      QVERIFY(after.height() > before.height() + p.moveBox->sizeHint().height() / 2);
    else
      QVERIFY(after.height() + p.moveBox->sizeHint().height() / 2 < before.height());
  }

  void relocalizeFrench() {
    SettingsPanel p;
    p.restyle(0.75);
    const QStringList monitors = items(p.monitorBox);
    p.setLevel(2);
    g_lang = 2;
    p.setStyleSheet(QString());
    p.relocalize();
    QCOMPARE(p.title->text(), QStringLiteral("Paramètres"));
    QCOMPARE(items(p.sizeBox), (QStringList{"Petit", "Moyen", "Grand"}));
    QCOMPARE(p.sizeBox->currentIndex(), 2);
    // French puts a no-break space before the colon.
    QCOMPARE(labelText(p, p.monitorBox), QStringLiteral("Écran\u00A0:"));
    QCOMPARE(labelText(p, p.sizeBox), QStringLiteral("Taille du menu\u00A0:"));
    QCOMPARE(labelText(p, p.languageBox), QStringLiteral("Langue\u00A0:"));
    QCOMPARE(p.closeButton->toolTip(), QStringLiteral("Fermer"));
    QCOMPARE(p.moveBox->text(), QStringLiteral("Proposer le déplacement dans Zorvane"));
    QCOMPARE(items(p.languageBox), (QStringList{"Deutsch", "English", "Français"}));
    QCOMPARE(items(p.monitorBox), monitors);
    QCOMPARE(p.unit, 0.75);  // restyled with the stored unit
    QCOMPARE(p.styleSheet(), expectedStyle({11, 12, 4, 2, 6, 112, 16, 3, 4}));
    QCOMPARE(p.size(), p.sizeHint());
  }

  // The painted panel: light fill, dark outline, a transparent band above it
  // holding the upper half of the red close button.
  void painting_data() {
    QTest::addColumn<double>("u");
    QTest::newRow("u 0.75") << 0.75;
    QTest::newRow("u 1.0") << 1.0;
  }
  void painting() {
    QFETCH(double, u);
    SettingsPanel p;
    p.restyle(u);
    const QImage image = ztest::render(p).convertToFormat(QImage::Format_ARGB32);
    const int W = p.width();
    const int H = p.height();
    ZTEST_COLOUR(image.pixelColor(W / 2, int(13 * u) + int(6 * u)),
                 QColor(245, 245, 245));                                           // under the top edge
    ZTEST_COLOUR(image.pixelColor(int(3 * u) + 3, H / 2), QColor(245, 245, 245));  // inside left edge
    QCOMPARE(qAlpha(image.pixel(W / 2, int(13 * u) / 2 - 1)), 0);                  // band above
    QCOMPARE(qAlpha(image.pixel(W / 2, H - 1)), 0);                                // below
    QCOMPARE(qAlpha(image.pixel(0, H / 2)), 0);                                    // left of it
    // The outline: dark grey on the panel's left edge.
    const QColor edge = image.pixelColor(int(3 * u), H / 2);
    QVERIFY2(edge.red() < 120 && edge.alpha() > 200, ztest::describe(edge).constData());
    // The close button straddles the top edge, near the right corner.
    const QRect close = p.closeButton->geometry();
    ZTEST_COLOUR(image.pixelColor(close.left() + close.width() / 5, close.center().y()), QColor(220, 38, 38));
    QVERIFY(close.top() < int(13 * u) && close.bottom() > int(13 * u));
    QVERIFY(close.right() < W - int(3 * u + 14 * u));
  }
};

ZTEST_UI_MAIN_ON(TestSettingsPanel, ztest::kTwoScreens)

#include "tst_settingspanel.moc"
