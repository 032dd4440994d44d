// Grid cells, the yes/no question with the light style sheet, the light
// dialog frame and the check badge.

#include "tests/ui/UiTest.h"
#include "toolkit/core/Localize.h"
#include "toolkit/ui/IconButton.h"
#include "toolkit/ui/Style.h"
#include "toolkit/ui/Widgets.h"

#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

using namespace ztool;

namespace {

// What the question box looked like while it ran.
struct Seen {
  // Each field starts at a value that a recorded box would change, so a test whose box never ran
  // fails on its comparisons instead of passing by chance.
  QString title, text, yes, no, styleSheet, defaultText;
  Qt::TextFormat format = Qt::AutoText;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  bool fixedSize = false;
  // Kept for comparing addresses only: in askYesNoParentDeleted the widget it points to is gone by
  // the time the question returns.
  QWidget* parent = nullptr;
};

// Waits for the next modal message box, records it, then runs `answer` on it.
void answerNextBox(Seen* seen, std::function<void(QMessageBox*)> answer) {
  // On the heap under qApp because this function returns before the box exists; the timer has to
  // live on into the nested event loop that the question runs.
  auto* poll = new QTimer(qApp);
  poll->setInterval(0);
  // Captures by value, but `seen` is a pointer: the caller's Seen must outlive the question. It
  // does, because the question blocks in the same scope.
  QObject::connect(poll, &QTimer::timeout, poll, [=] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    // The timer may fire before the box is up, so it keeps polling until a visible modal message
    // box is found.
    if (!box || !box->isVisible()) return;
    // Deferred, since this slot runs on the timer itself. The stop() keeps the zero interval from
    // firing again and answering twice, should `answer` process events before the deletion.
    poll->deleteLater();
    poll->stop();
    // Everything is read before `answer` runs, as that may close or even delete the box. Nothing
    // may touch `box` after the answer.
    seen->title = box->windowTitle();
    seen->text = box->text();
    seen->yes = box->button(QMessageBox::Yes)->text();
    seen->no = box->button(QMessageBox::No)->text();
    seen->defaultText = box->defaultButton() ? box->defaultButton()->text() : QString();
    seen->styleSheet = box->styleSheet();
    seen->format = box->textFormat();
    seen->icon = box->icon();
    seen->fixedSize = box->windowFlags() & Qt::MSWindowsFixedSizeDialogHint;
    seen->parent = box->parentWidget();
    answer(box);
  });
  poll->start();
}

// A LightWindow with a small body, built in the order layout, body, optional close button,
// finish(). It counts close clicks and can swallow them, which shows that the button goes through
// the virtual closeClicked().
class Frame : public LightWindow {
 public:
  int closes = 0;
  bool overrideClose = false;
  void closeClicked() override {
    ++closes;
    // The count rises either way; the base class gets the click only when it is not overridden.
    if (!overrideClose) LightWindow::closeClicked();
  }
  // `unit` must be set before this call, because the close button is made with the value it has
  // here.
  void build(const QString& title, bool withClose) {
    QVBoxLayout* layout = frameLayout(title);
    auto* body = new QWidget(this);
    // A fixed body keeps the size hint, and with it the finished window, from collapsing to the
    // title alone.
    body->setFixedSize(200, 80);
    layout->addWidget(body);
    if (withClose) addClose(unit);
    finish();
  }
};

}  // namespace

// Qt Test runs each private slot as a test, and a slot ending in _data supplies the rows for the
// one of the same name. As the class is declared in a .cpp file, the .moc include at the end is
// needed for its meta-object.
class TestWidgets : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  // Runs before each test and each data row, so the language that askYesNoTranslated sets does not
  // leak into tests that expect the English "No" or "Close".
  void init() { g_lang = 1; }

  void styleSheetText() {
    // Pins the length of the sheet without its closing zero; an intended edit of the sheet has to
    // change this number too.
    QCOMPARE(qstrlen(kLightBoxStyle), size_t(203));
    QMessageBox box;
    prepareLightBox(&box);
    // The light sheet, then the application's font size for the text.
    QVERIFY(box.styleSheet().startsWith(QString::fromLatin1(kLightBoxStyle)));
    QCOMPARE(box.styleSheet(), lightBoxStyle());
    QVERIFY(box.styleSheet().contains(
        QStringLiteral("QWidget{font-size:%1pt;}").arg(QApplication::font().pointSizeF())));
    QCOMPARE(box.textFormat(), Qt::PlainText);
    // There is nothing to compare for null: the check is that the call returns.
    prepareLightBox(nullptr);
  }

  void askYesNo_data() {
    QTest::addColumn<QString>("answer");
    QTest::addColumn<bool>("expected");
    QTest::newRow("Enter takes the default No") << "enter" << false;
    QTest::newRow("Escape") << "escape" << false;
    QTest::newRow("closing the box") << "close" << false;
    QTest::newRow("No clicked") << "no" << false;
    QTest::newRow("Yes clicked") << "yes" << true;
  }
  void askYesNo() {
    QFETCH(QString, answer);
    QFETCH(bool, expected);
    QWidget parent;
    Seen seen;
    answerNextBox(&seen, [answer](QMessageBox* box) {
      // The key goes to the box, not to a button, so the box itself has to pass Enter on to its
      // default button.
      if (answer == "enter") QTest::keyClick(box, Qt::Key_Return);
      if (answer == "escape") QTest::keyClick(box, Qt::Key_Escape);
      if (answer == "close") box->close();
      if (answer == "no") box->button(QMessageBox::No)->click();
      if (answer == "yes") box->button(QMessageBox::Yes)->click();
    });
    // The qualifier is needed: inside this class the plain name finds the test slot, which hides
    // the free function.
    QCOMPARE(ztool::askYesNo(&parent, QStringLiteral("Question"), QStringLiteral("Go on?")), expected);
    QCOMPARE(seen.title, QStringLiteral("Question"));
    QCOMPARE(seen.text, QStringLiteral("Go on?"));
    QCOMPARE(seen.icon, QMessageBox::Question);
    QCOMPARE(seen.parent, &parent);
    QCOMPARE(seen.defaultText, QStringLiteral("No"));
    QCOMPARE(seen.styleSheet, lightBoxStyle());
    QVERIFY(seen.fixedSize);
  }

  void askYesNoTranslated_data() {
    QTest::addColumn<int>("lang");
    QTest::addColumn<QString>("yes");
    QTest::addColumn<QString>("no");
    QTest::newRow("de") << 0 << "Ja"
                        << "Nein";
    QTest::newRow("en") << 1 << "Yes"
                        << "No";
    QTest::newRow("fr") << 2 << "Oui"
                        << "Non";
  }
  void askYesNoTranslated() {
    QFETCH(int, lang);
    QFETCH(QString, yes);
    QFETCH(QString, no);
    g_lang = lang;
    Seen seen;
    // Escape closes the box in each language, so the answer does not depend on the button texts
    // under test.
    answerNextBox(&seen, [](QMessageBox* box) { QTest::keyClick(box, Qt::Key_Escape); });
    QVERIFY(!ztool::askYesNo(nullptr, QStringLiteral("t"), QStringLiteral("x")));
    QCOMPARE(seen.yes, yes);
    QCOMPARE(seen.no, no);
    // The default stays on the No button whatever its translation.
    QCOMPARE(seen.defaultText, no);
  }

  // Outside text (a file name, a host message) is shown as it is.
  void askYesNoPlainText() {
    // Markup that Qt's automatic text format would take for rich text, turning the name into a
    // link and bold type.
    const QString text = QStringLiteral("<a href=\"file:///etc\">Replace</a> <b>x</b>.webm?");
    Seen seen;
    answerNextBox(&seen, [](QMessageBox* box) { box->button(QMessageBox::No)->click(); });
    QVERIFY(!ztool::askYesNo(nullptr, QStringLiteral("t"), text));
    QCOMPARE(seen.format, Qt::PlainText);
    QCOMPARE(seen.text, text);
  }

  // The parent going away while the box runs takes the box with it: No.
  void askYesNoParentDeleted() {
    auto* parent = new QWidget;
    // Turns null when the widget is destroyed, so the last check proves that the deletion really
    // happened while the box ran.
    QPointer<QWidget> alive(parent);
    Seen seen;
    // Deletes the parent from inside the box's own event loop. The box is its child and dies too,
    // so the question must not read the box once the loop ends.
    answerNextBox(&seen, [parent](QMessageBox*) { delete parent; });
    QVERIFY(!ztool::askYesNo(parent, QStringLiteral("t"), QStringLiteral("x")));
    QVERIFY(!alive);
  }

  void cellLines_data() {
    QTest::addColumn<bool>("noRight");
    QTest::addColumn<bool>("noBottom");
    QTest::newRow("both lines") << false << false;
    QTest::newRow("last column") << true << false;
    QTest::newRow("last row") << false << true;
    QTest::newRow("bottom-right corner: none") << true << true;
  }
  // In a 200x100 cell the right line is column 199 and the bottom line row 99. The probes at (199,
  // 0) and (0, 99) check that the lines reach the far ends.
  void cellLines() {
    QFETCH(bool, noRight);
    QFETCH(bool, noBottom);
    Cell cell;
    cell.resize(200, 100);
    cell.noRightLine = noRight;
    cell.noBottomLine = noBottom;
    const QImage image = ztest::render(cell);
    const QColor line(255, 255, 255, 90);
    const QColor none(0, 0, 0, 0);
    ZTEST_COLOUR(image.pixelColor(199, 40), noRight ? none : line);
    ZTEST_COLOUR(image.pixelColor(199, 0), noRight ? none : line);
    ZTEST_COLOUR(image.pixelColor(80, 99), noBottom ? none : line);
    ZTEST_COLOUR(image.pixelColor(0, 99), noBottom ? none : line);
    ZTEST_COLOUR(image.pixelColor(198, 40), none);  // exactly one pixel wide, no antialiasing
    ZTEST_COLOUR(image.pixelColor(80, 98), none);
    if (noRight && noBottom) {
      // Same size and format as the rendering, because images of different formats do not compare
      // equal.
      QImage empty(image.size(), image.format());
      empty.fill(Qt::transparent);
      QCOMPARE(image, empty);
    }
  }

  void cellCorners_data() {
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QPoint>("topRight");
    QTest::addColumn<QPoint>("bottomRight");
    // The widgets are 20x20 and sit 4 pixels from the edges: x = 200 - 20 - 4 = 176, bottom y =
    // 100 - 20 - 4 = 76. For 300x50 that gives 276 and 26.
    QTest::newRow("200x100") << QSize(200, 100) << QPoint(176, 4) << QPoint(176, 76);
    QTest::newRow("300x50") << QSize(300, 50) << QPoint(276, 4) << QPoint(276, 26);
  }
  void cellCorners() {
    QFETCH(QSize, size);
    QFETCH(QPoint, topRight);
    QFETCH(QPoint, bottomRight);
    Cell cell;
    cell.resize(10, 10);
    auto* a = new QWidget(&cell);
    auto* b = new QWidget(&cell);
    a->resize(20, 20);
    b->resize(20, 20);
    cell.topRight = a;
    cell.bottomRight = b;
    // Shown before the resize, since Qt holds back the resize event of a hidden widget until it is
    // shown.
    cell.show();
    cell.resize(size);
    QCOMPARE(a->pos(), topRight);
    QCOMPARE(b->pos(), bottomRight);
    QCOMPARE(a->size(), QSize(20, 20));
  }

  void cellWithoutCorners() {
    Cell cell;
    cell.show();
    cell.resize(50, 50);  // nothing to place
    QVERIFY(!cell.topRight && !cell.bottomRight && !cell.noRightLine && !cell.noBottomLine);
  }

  void lightWindowKind() {
    LightWindow w;
    QVERIFY(w.isWindow());
    const Qt::WindowFlags f = w.windowFlags();
    // Qt::Tool is made of several bits, one of them shared with every window, so the whole mask is
    // compared; a plain non-zero test would pass for any window.
    QVERIFY((f & Qt::Tool) == Qt::Tool);
    QVERIFY(f & Qt::FramelessWindowHint);
    // Not "stay on top": kept above the view as its transient window only,
    // so that it goes behind another program with the view.
    QVERIFY(!(f & Qt::WindowStaysOnTopHint));
    QVERIFY(w.testAttribute(Qt::WA_TranslucentBackground));
    QCOMPARE(w.unit, 1.0);
    QVERIFY(!w.closeButton);
  }

  void lightWindowFrame_data() {
    QTest::addColumn<double>("unit");
    QTest::newRow("1.0") << 1.0;
    QTest::newRow("1.5") << 1.5;
    QTest::newRow("0.55") << 0.55;
  }
  void lightWindowFrame() {
    QFETCH(double, unit);
    Frame w;
    w.unit = unit;
    w.build(QStringLiteral("<b>Title</b>"), true);
    const double a = unit;
    // At unit 1.0 the margins are 20, 13 + 16 = 29, 20 and 18.
    QCOMPARE(w.layout()->contentsMargins(),
             QMargins(px(20 * a), px(13 * a + 16 * a), px(20 * a), px(18 * a)));
    QCOMPARE(w.layout()->spacing(), px(10 * a));
    auto* title = qobject_cast<QLabel*>(w.layout()->itemAt(0)->widget());
    QVERIFY(title);
    QCOMPARE(title->objectName(), QStringLiteral("title"));
    QCOMPARE(title->text(), QStringLiteral("<b>Title</b>"));
    QCOMPARE(title->textFormat(), Qt::PlainText);
    QCOMPARE(w.size(), w.sizeHint());
    QCOMPARE(w.minimumSize(), w.maximumSize());

    auto* close = dynamic_cast<IconButton*>(w.closeButton.data());
    QVERIFY(close);
    QCOMPARE(close->style, IconButton::Red);
    QCOMPARE(close->icon, ztool::Close);
    QCOMPARE(close->size(), QSize(px(26 * a), px(26 * a)));
    QCOMPARE(close->toolTip(), QStringLiteral("Close"));
    // At unit 1.0 the button is 26 wide, so x = width - 21 - 26 = width - 47 and y = 13 - 13 + 1 =
    // 1.
    QCOMPARE(close->pos(),
             QPoint(px(w.width() - 21 * a - close->width()), px(13 * a) - close->height() / 2 + 1));
  }

  void lightWindowClose() {
    Frame w;
    w.build(QStringLiteral("t"), true);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    // The first click is counted but swallowed, so the window stays; the second reaches the base
    // class and closes it.
    w.overrideClose = true;
    dynamic_cast<IconButton*>(w.closeButton.data())->click();
    QVERIFY(w.isVisible());
    w.overrideClose = false;
    dynamic_cast<IconButton*>(w.closeButton.data())->click();
    QVERIFY(!w.isVisible());
    QCOMPARE(w.closes, 2);
  }

  void lightWindowWithoutClose() {
    Frame w;
    w.build(QStringLiteral("t"), false);
    w.placeClose();
    w.setFixedSize(300, 200);
    QVERIFY(!w.closeButton);
  }

  // clearAll takes the content and leaves child windows and other objects.
  void lightWindowClearAll() {
    Frame w;
    w.build(QStringLiteral("t"), true);
    // These guarded pointers show what clearAll destroyed. No event loop runs before the checks,
    // so the old button has to be deleted at once, not later.
    QPointer<QWidget> oldClose = w.closeButton;
    QPointer<QMessageBox> box = new QMessageBox(&w);
    box->show();
    QPointer<QTimer> timer = new QTimer(&w);
    w.clearAll();
    QVERIFY(!oldClose && !w.closeButton);
    // A widget holds one layout at a time, so the old one must be gone before build() can run
    // again.
    QVERIFY(!w.layout());
    QVERIFY(box && box->isVisible());
    QVERIFY(timer);
    w.build(QStringLiteral("again"), true);
    QVERIFY(w.closeButton);
    delete box.data();
  }

  void lightWindowDrag() {
    Frame w;
    w.build(QStringLiteral("t"), true);
    w.move(200, 150);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QTest::mousePress(&w, Qt::RightButton, {}, QPoint(60, 60));  // any button, anywhere
    QVERIFY(w.dragging);
    QTest::mouseMove(&w, QPoint(90, 40));
    // The pointer moves by (30, -20) from the press at (60, 60), and the window follows from (200,
    // 150) to (230, 130).
    QCOMPARE(w.pos(), QPoint(230, 130));
    QTest::mouseRelease(&w, Qt::RightButton, {}, QPoint(90, 40));
    QVERIFY(!w.dragging);
  }

  void lightWindowPaint() {
    Frame w;
    w.unit = 1.0;
    w.build(QStringLiteral(""), false);
    const QImage image = w.grab().toImage();
    // With a bottom margin of 18, this point lies 12 pixels inside the empty body, where the panel
    // colour shows through.
    ZTEST_COLOUR(image.pixelColor(w.width() / 2, w.height() - 30), QColor(245, 245, 245));
    QCOMPARE(qAlpha(image.pixel(0, w.height() / 2)), 0);  // left of the panel (3a) and its shadow pen
    QCOMPARE(qAlpha(image.pixel(w.width() / 2, 5)), 0);   // above it (13a)
    // Checked as a range, not an exact colour, as the outline is blended at the panel's edge.
    const QColor edge = image.pixelColor(3, w.height() / 2);
    QVERIFY2(edge.red() < 120 && edge.alpha() > 150, ztest::describe(edge).constData());  // dark outline
  }

  void checkBadge_data() {
    QTest::addColumn<bool>("checked");
    QTest::addColumn<QPoint>("at");
    QTest::addColumn<QColor>("expected");
    // r = (1, 1, 18, 18); the check passes (0.44, 0.68) of r = (8.9, 13.2).
    QTest::newRow("checked: green disc") << true << QPoint(10, 4) << QColor(22, 163, 74);
    QTest::newRow("checked: white check") << true << QPoint(8, 13) << QColor(255, 255, 255);
    QTest::newRow("checked: outside the disc") << true << QPoint(0, 0) << QColor(0, 0, 0, 0);
    QTest::newRow("unchecked: empty inside") << false << QPoint(10, 10) << QColor(0, 0, 0, 0);
  }
  void checkBadge() {
    QFETCH(bool, checked);
    QFETCH(QPoint, at);
    QFETCH(QColor, expected);
    CheckBadge badge;
    // The size behind the numbers in the rows: the disc is centred on (10, 10) with radius 9, so
    // (10, 4) is inside it and (0, 0) outside.
    badge.resize(20, 20);
    badge.checked = checked;
    const QImage image = ztest::render(badge);
    ZTEST_COLOUR(image.pixelColor(at), expected);
    if (!checked) {
      // The leftmost pixel of the circle at mid height: an unchecked badge draws only a faint
      // white ring there.
      const QColor ring = image.pixelColor(1, 10);
      QVERIFY2(ring.alpha() > 20 && ring.alpha() <= 70 && ring.red() == 255,
               ztest::describe(ring).constData());
    }
  }

  // A file dialog (the menu's chooser) opens wholly on the given monitor,
  // centred on it, on small and large monitors alike.
  void fileDialogCentredOnScreen_data() {
    QTest::addColumn<int>("monitor");
    // One row per monitor attached when the test runs.
    for (int i = 0; i < QGuiApplication::screens().size(); ++i) QTest::addRow("monitor %d", i) << i;
  }
  void fileDialogCentredOnScreen() {
    QFETCH(int, monitor);
    QScreen* screen = QGuiApplication::screens().at(monitor);
    QFileDialog dialog(nullptr, QStringLiteral("Load video"), QDir::tempPath(),
                       QStringLiteral("All files (*)"));
    // Qt's own dialog is a real widget, so frameGeometry() describes what is on screen; a native
    // one would not be measured by it.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    centreOnScreen(&dialog, screen);
    QRect shown;
    // Fires inside exec(), once the dialog is up. Capturing by reference is fine because exec()
    // blocks until reject() ends it.
    QTimer::singleShot(0, &dialog, [&] {
      shown = dialog.frameGeometry();
      dialog.reject();
    });
    dialog.exec();
    const QRect area = screen->availableGeometry();
    const QString where = QStringLiteral("%1,%2 %3x%4 on %5,%6 %7x%8")
                              .arg(shown.x())
                              .arg(shown.y())
                              .arg(shown.width())
                              .arg(shown.height())
                              .arg(area.x())
                              .arg(area.y())
                              .arg(area.width())
                              .arg(area.height());
    // Had the timer never run, `shown` would still be a null rectangle, which no area contains, so
    // the test would fail here.
    QVERIFY2(area.contains(shown), qPrintable(where));
    // The frame the platform adds around the dialog counts a few pixels.
    QVERIFY2(std::abs(shown.center().x() - area.center().x()) <= 4 &&
                 std::abs(shown.center().y() - area.center().y()) <= 4,
             qPrintable(where));
  }
};

ZTEST_UI_MAIN_WITH_SCREENS(TestWidgets)
#include "tst_widgets.moc"
