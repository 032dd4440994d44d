// The gallery's renders, written as PNG files and read back: colours at known
// points of every button style, the menu window, the picture window, the
// settings panel and the shell's layout of the three windows on a 1920x1080
// monitor.

#include "tests/ui/Gallery.h"
#include "tests/ui/UiTest.h"
#include "toolkit/ui/IconButton.h"
#include "toolkit/ui/Style.h"

#include <QScreen>

using namespace ztool;
using namespace zgallery;

class TestGallery : public QObject {
  Q_OBJECT

  QTemporaryDir dir;

  QImage written(const QString& name) {
    QImage image(dir.filePath(name));
    return image.convertToFormat(QImage::Format_ARGB32);
  }

 private Q_SLOTS:
  void initTestCase() {
    g_level = 1;
    QVERIFY(dir.isValid());
    QString error;
    QVERIFY2(writeAll(dir.path(), &error), qPrintable(error));
  }

  void iconSheet_data() {
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("icon");
    QTest::addColumn<QPoint>("at");  // inside the button
    QTest::addColumn<QColor>("expected");
    const QColor dark = QColor::fromRgb(kDarkBg);
    QTest::newRow("Flat: sheet shows through") << 0 << int(Gear) << QPoint(4, 20) << dark;
    QTest::newRow("Toggle checked: accent") << 1 << int(Minimize) << QPoint(4, 20) << QColor(168, 85, 247);
    QTest::newRow("Toggle checked: white icon") << 1 << int(Stop) << QPoint(20, 20) << QColor(Qt::white);
    QTest::newRow("Red: red disc") << 2 << int(Close) << QPoint(8, 20) << QColor(220, 38, 38);
    QTest::newRow("Red: white cross") << 2 << int(Close) << QPoint(20, 20) << QColor(Qt::white);
    QTest::newRow("LightSquare: white") << 3 << int(Grip) << QPoint(4, 4) << QColor(Qt::white);
    QTest::newRow("LightSquare: dark icon") << 3 << int(Play) << QPoint(18, 20) << QColor(20, 20, 20);
    QTest::newRow("LightRound: rounded corner") << 4 << int(Gear) << QPoint(2, 2) << dark;
    QTest::newRow("LightToggle checked: accent")
        << 5 << int(Separators) << QPoint(4, 4) << QColor(168, 85, 247);
    QTest::newRow("Ring: dark outline") << 6 << int(Eye) << QPoint(1, 20) << QColor(20, 20, 20);
    QTest::newRow("Ring: light sheet inside") << 6 << int(Eye) << QPoint(5, 12) << QColor::fromRgb(kLightBg);
    QTest::newRow("Folder keeps its own yellow")
        << 0 << int(Folder) << QPoint(20, 27) << QColor(250, 204, 21);
  }
  void iconSheet() {
    QFETCH(int, row);
    QFETCH(int, icon);
    QFETCH(QPoint, at);
    QFETCH(QColor, expected);
    const QImage sheet = written(QStringLiteral("icons.png"));
    QCOMPARE(sheet.size(), QSize(kLabels + kIconCount * kCell, (kStyleRows + 1) * kCell));
    ZTEST_COLOUR(sheet.pixelColor(buttonAt(row, icon) + at), expected);
  }

  // Every icon of every style paints something of its own.
  void everyButtonPaints() {
    const QImage sheet = written(QStringLiteral("icons.png"));
    for (int row = 0; row < kStyleRows; ++row) {
      const QRgb bg = row == 6 ? kLightBg : kDarkBg;
      for (int icon = 0; icon < kIconCount; ++icon) {
        const QPoint origin = buttonAt(row, icon);
        int differing = 0;
        for (int y = 0; y < kSide; ++y)
          for (int x = 0; x < kSide; ++x) differing += sheet.pixel(origin + QPoint(x, y)) != bg;
        QVERIFY2(differing > 30, qPrintable(QStringLiteral("row %1 icon %2").arg(row).arg(icon)));
      }
    }
  }

  void imageModeRow() {
    const QImage sheet = written(QStringLiteral("icons.png"));
    ZTEST_COLOUR(sheet.pixelColor(imageButtonAt(0) + QPoint(20, 6)), QColor(Qt::white));
    ZTEST_COLOUR(sheet.pixelColor(imageButtonAt(1) + QPoint(20, 6)), QColor(225, 225, 225));
    ZTEST_COLOUR(sheet.pixelColor(imageButtonAt(0) + QPoint(20, 20)), QColor(168, 85, 247));  // arrow
    ZTEST_COLOUR(sheet.pixelColor(imageButtonAt(0) + QPoint(80, 20)), QColor::fromRgb(kDisc[0]));
    // Disabled at 35 %: the white box mixed into the dark sheet.
    const QColor faded = sheet.pixelColor(imageButtonAt(2) + QPoint(20, 6));
    const QColor dark = QColor::fromRgb(kDarkBg);
    ZTEST_COLOUR(
        faded, QColor(int(dark.red() * 0.65 + 255 * 0.35 + 0.5), int(dark.green() * 0.65 + 255 * 0.35 + 0.5),
                      int(dark.blue() * 0.65 + 255 * 0.35 + 0.5)));
  }

  // A disabled button's Folder icon, which keeps its own colours, fades
  // like a disabled picture: 35 % of its yellow over the sheet.
  void disabledFolder() {
    const QImage sheet = written(QStringLiteral("icons.png"));
    const QColor yellow(250, 204, 21), dark = QColor::fromRgb(kDarkBg);
    const auto mix = [](int a, int b) { return int(a * 0.35 + b * 0.65 + 0.5); };
    ZTEST_COLOUR(sheet.pixelColor(disabledFolderAt() + QPoint(20, 27)),
                 QColor(mix(yellow.red(), dark.red()), mix(yellow.green(), dark.green()),
                        mix(yellow.blue(), dark.blue())));
  }

  void menuWindow() {
    const MenuShot shot = zgallery::menuWindow();
    const QImage png = written(QStringLiteral("menu.png"));
    QCOMPARE(png.size(), shot.raw.size());
    const QImage& raw = shot.raw;
    ZTEST_COLOUR(raw.pixelColor(shot.emptyPanel), QColor(0, 0, 0, 150));  // panel fill
    QCOMPARE(qAlpha(raw.pixel(0, raw.height() / 2)), 0);                  // outside the panel
    ZTEST_COLOUR(raw.pixelColor(shot.close.left() + shot.close.width() / 5, shot.close.center().y()),
                 QColor(220, 38, 38));                              // close disc
    ZTEST_COLOUR(raw.pixelColor(shot.knob), QColor(168, 85, 247));  // seek knob
    const QColor play =
        raw.pixelColor(shot.play.left() + int(shot.play.width() * 0.45), shot.play.center().y());
    QVERIFY2(play.red() > 230 && play.alpha() > 230, ztest::describe(play).constData());  // white triangle
    // The written picture is the window over a backdrop: opaque everywhere.
    QCOMPARE(qAlpha(png.pixel(0, 0)), 255);
    QCOMPARE(png.pixel(shot.knob), shot.shown.pixel(shot.knob));
  }

  void pictureWindow() {
    const QImage view = written(QStringLiteral("view.png"));
    QCOMPARE(view.size(), QSize(kViewW, kViewH));
    // Two 4:3 pictures in 160x180 halves: each 160x120 at y 30..150.
    ZTEST_COLOUR(view.pixelColor(80, 5), QColor(Qt::black));               // bar above
    ZTEST_COLOUR(view.pixelColor(240, 170), QColor(Qt::black));            // bar below
    ZTEST_COLOUR(view.pixelColor(kViewW / 2, 90), QColor(Qt::white));      // separator
    ZTEST_COLOUR(view.pixelColor(kViewW / 2, 5), QColor(Qt::white));       // full height
    ZTEST_COLOUR(view.pixelColor(2, 32), QColor::fromRgb(kCheckerLight));  // transparent corner
    ZTEST_COLOUR(view.pixelColor(2 + kChecker, 32), QColor::fromRgb(kCheckerDark));
    ZTEST_COLOUR(view.pixelColor(162, 32), QColor::fromRgb(kCheckerLight));  // second tile's corner
    ZTEST_COLOUR(view.pixelColor(80, 90), QColor::fromRgb(kDisc[0]));
    ZTEST_COLOUR(view.pixelColor(240, 90), QColor::fromRgb(kDisc[1]));
  }

  // The light panel with its outline, the transparent band above it and the
  // red close button on its top edge.
  void settingsPanel() {
    const PanelShot shot = zgallery::settingsPanel();
    const QImage png = written(QStringLiteral("settings.png"));
    QCOMPARE(png.size(), shot.raw.size());
    const QImage raw = shot.raw.convertToFormat(QImage::Format_ARGB32);
    const double u = U(QGuiApplication::screens().first());
    const int W = raw.width();
    const int H = raw.height();
    ZTEST_COLOUR(raw.pixelColor(shot.emptyPanel), QColor(245, 245, 245));
    QCOMPARE(qAlpha(raw.pixel(W / 2, 1)), 0);      // the band above the panel
    QCOMPARE(qAlpha(raw.pixel(0, H / 2)), 0);      // left of the panel
    QCOMPARE(qAlpha(raw.pixel(W / 2, H - 1)), 0);  // below it
    const QColor edge = raw.pixelColor(px(3 * u), H / 2);
    QVERIFY2(edge.red() < 120 && edge.alpha() > 200, ztest::describe(edge).constData());
    ZTEST_COLOUR(raw.pixelColor(shot.close.left() + shot.close.width() / 5, shot.close.center().y()),
                 QColor(220, 38, 38));
    QVERIFY(shot.close.top() < px(13 * u) && shot.close.bottom() > px(13 * u));
    // The monitor box: white with a grey border.
    ZTEST_COLOUR(raw.pixelColor(shot.monitorBox.center() + QPoint(-shot.monitorBox.width() / 2 + 3, 0)),
                 QColor(Qt::white));
    QVERIFY(shot.monitorBox.width() >= px(150 * u));
    // Its arrow is a down-pointing triangle in #222: 2 x 5u wide at the top,
    // narrowing row by row to its tip, 5u + 1 high.
    const int half = std::max(px(5 * u), 3);
    const QList<int> rows =
        inkRows(raw, shot.monitorArrow, [](const QColor& c) { return c.alpha() > 200 && c.red() < 110; });
    QVERIFY2(rows.size() >= half - 1 && rows.size() <= half + 3, qPrintable(QString::number(rows.size())));
    QVERIFY2(std::abs(rows.first() - 2 * half) <= 2, qPrintable(QString::number(rows.first())));
    QVERIFY2(rows.last() <= 3, qPrintable(QString::number(rows.last())));
    for (int i = 1; i < rows.size(); ++i) QVERIFY(rows.at(i) <= rows.at(i - 1));
    QCOMPARE(qAlpha(png.pixel(0, 0)), 255);  // written over a backdrop
    QCOMPARE(png.pixel(shot.emptyPanel), qRgb(245, 245, 245));
  }

  // The picture fills the screen, the menu window sits in the top-right
  // corner and the panel beside it, left of the menu window.
  void shellLayout() {
    const ShellShot shot = zgallery::shellLayout();
    const QImage png = written(QStringLiteral("shell.png"));
    QCOMPARE(png.size(), QSize(1920, 1080));
    const double u = U(QGuiApplication::screens().first());
    QCOMPARE(shot.view, QRect(0, 0, 1920, 1080));
    QCOMPARE(shot.menu.topLeft(), QPoint(1919 - shot.menu.width() - px(40 * u), px(40 * u)));
    QCOMPARE(shot.panel.right() + 1 + px(10 * u), shot.menu.left());
    QCOMPARE(shot.panel.top(), std::max(shot.menu.bottom() - shot.panel.height(), 0));
    const QColor blue = QColor::fromRgb(kShellBlue);
    ZTEST_COLOUR(png.pixelColor(20, 1060), blue);                                       // picture corner
    ZTEST_COLOUR(png.pixelColor(960, 540), QColor::fromRgb(kDisc[1]));                  // its disc
    ZTEST_COLOUR(png.pixelColor(shot.menu.right() + 3, shot.menu.center().y()), blue);  // right of the menu
    ZTEST_COLOUR(png.pixelColor(shot.menuEmpty),
                 QColor(blue.red() * 105 / 255, blue.green() * 105 / 255, blue.blue() * 105 / 255));
    ZTEST_COLOUR(png.pixelColor(shot.panelEmpty), QColor(245, 245, 245));
    // Between the panel and the menu window the picture shows.
    ZTEST_COLOUR(png.pixelColor(shot.panel.right() + px(10 * u) / 2 + 1, shot.panel.center().y()), blue);
    // Above the menu window's panel, its transparent band shows the picture.
    ZTEST_COLOUR(png.pixelColor(shot.menu.left() + shot.menu.width() / 4, shot.menu.top() + 1), blue);
  }
};

ZTEST_UI_MAIN_WITH_SCREENS(TestGallery)
#include "tst_gallery.moc"
