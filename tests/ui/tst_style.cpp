// The size unit, number and time texts, short names, the icons and the icon
// button's looks.

#include "tests/ui/UiTest.h"
#include "toolkit/core/Localize.h"
#include "toolkit/ui/IconButton.h"
#include "toolkit/ui/Locale.h"
#include "toolkit/ui/Style.h"

#include <QPainter>
#include <QScreen>

#include <cmath>
#include <limits>

using namespace ztool;

Q_DECLARE_METATYPE(ztool::Icon)
Q_DECLARE_METATYPE(ztool::IconButton::Style)

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

QScreen* screenNamed(const QString& name) {
  for (QScreen* s : QGuiApplication::screens())
    if (s->name() == name) return s;
  return nullptr;
}

// Any pixel that is not fully transparent inside / outside `r`.
int paintedInside(const QImage& image, const QRect& r) {
  int n = 0;
  for (int y = r.top(); y <= r.bottom(); ++y)
    for (int x = r.left(); x <= r.right(); ++x) n += qAlpha(image.pixel(x, y)) != 0;
  return n;
}

int paintedOutside(const QImage& image, const QRect& r) {
  int n = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) n += !r.contains(x, y) && qAlpha(image.pixel(x, y)) != 0;
  return n;
}

QImage blank(int w, int h) {
  QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  return image;
}

}  // namespace

class TestStyle : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void init() {
    g_level = 1;
    g_lang = 1;
    QTest::failOnWarning(QRegularExpression(QStringLiteral("QFont|QPainter|QImage")));
  }

  void unit_data() {
    QTest::addColumn<QString>("screen");  // empty: no screen
    QTest::addColumn<int>("level");
    QTest::addColumn<double>("expected");
    QTest::newRow("1080 medium") << "A" << 1 << 0.75;
    QTest::newRow("1080 small") << "A" << 0 << 0.6;
    QTest::newRow("2160 large") << "B" << 2 << 2.0;
    QTest::newRow("2160 medium") << "B" << 1 << 1.5;
    QTest::newRow("1440 small, not exact 0.8") << "C" << 0 << 1440 / 1080.0 * 0.6;
    QTest::newRow("800 large") << "D" << 2 << 800 / 1080.0;
    QTest::newRow("no screen small") << "" << 0 << 0.6;
    QTest::newRow("no screen large") << "" << 2 << 1.0;
    QTest::newRow("level below range clamps to small") << "A" << -4 << 0.6;
    QTest::newRow("level above range clamps to large") << "" << 9 << 1.0;
  }
  void unit() {
    QFETCH(QString, screen);
    QFETCH(int, level);
    QFETCH(double, expected);
    const QScreen* s = screen.isEmpty() ? nullptr : screenNamed(screen);
    QVERIFY(screen.isEmpty() || s);
    g_level = level;
    // Exact: the same expression, so pixel sizes derived from it agree.
    QCOMPARE(U(s), expected);
  }

  void unitPixelsTruncate() {
    g_level = 0;
    const double u = U(screenNamed(QStringLiteral("C")));
    QCOMPARE(u, 1440 / 1080.0 * 0.6);
    QCOMPARE(px(30 * u), 23);  // 23.999..., truncated
    QCOMPARE(px(kNaN), 0);
    QCOMPARE(px(1e300), 16777215);
    QCOMPARE(px(-2.7), -2);
  }

  void numbers_data() {
    QTest::addColumn<int>("lang");
    QTest::addColumn<double>("x");
    QTest::addColumn<int>("decimals");
    QTest::addColumn<QString>("expected");
    QTest::newRow("en decimal point") << 1 << 1234.5 << 1 << "1234.5";
    QTest::newRow("de decimal comma") << 0 << 1234.5 << 1 << "1234,5";
    QTest::newRow("fr decimal comma") << 2 << 1234.5 << 1 << "1234,5";
    QTest::newRow("en no group separator") << 1 << 12345678.0 << 0 << "12345678";
    QTest::newRow("de no group separator") << 0 << 12345678.0 << 0 << "12345678";
    QTest::newRow("fr no group separator") << 2 << 12345678.0 << 0 << "12345678";
    QTest::newRow("en negative") << 1 << -0.25 << 2 << "-0.25";
    QTest::newRow("de negative") << 0 << -3.5 << 2 << "-3,50";
    QTest::newRow("fr negative large") << 2 << -98765.4321 << 3 << "-98765,432";
    QTest::newRow("padded decimals") << 1 << 2.0 << 3 << "2.000";
    QTest::newRow("negative decimals count as 0") << 1 << 2.4 << -5 << "2";
    QTest::newRow("language out of range clamps to French") << 7 << 0.5 << 1 << "0,5";
    QTest::newRow("language below range clamps to German") << -3 << 0.5 << 1 << "0,5";
  }
  void numbers() {
    QFETCH(int, lang);
    QFETCH(double, x);
    QFETCH(int, decimals);
    QFETCH(QString, expected);
    g_lang = lang;
    QCOMPARE(fmtNum(x, decimals), expected);
  }

  void hugeDecimalCountIsCapped() { QCOMPARE(fmtNum(1.5, std::numeric_limits<int>::max()).size(), 2 + 99); }

  void times_data() {
    QTest::addColumn<int>("lang");
    QTest::addColumn<double>("seconds");
    QTest::addColumn<QString>("expected");
    QTest::newRow("zero") << 1 << 0.0 << "00:00.000";
    QTest::newRow("en") << 1 << 75.5 << "01:15.500";
    QTest::newRow("de") << 0 << 75.5 << "01:15,500";
    QTest::newRow("fr") << 2 << 75.5 << "01:15,500";
    QTest::newRow("negative") << 1 << -0.25 << "-00:00.250";
    QTest::newRow("negative rounding to zero keeps sign") << 1 << -0.0004 << "-00:00.000";
    QTest::newRow("negative zero has no sign") << 1 << -0.0 << "00:00.000";
    QTest::newRow("rounding carries into the minutes") << 1 << 59.9996 << "01:00.000";
    QTest::newRow("half a millisecond rounds up") << 1 << 0.0015 << "00:00.002";
    QTest::newRow("half a millisecond rounds away from zero") << 0 << -0.0015 << "-00:00,002";
    QTest::newRow("minutes above 99") << 1 << 6000.0 << "100:00.000";
    QTest::newRow("de minutes above 99, negative") << 0 << -6001.25 << "-100:01,250";
    QTest::newRow("NaN") << 1 << kNaN << "00:00.000";
    QTest::newRow("infinity") << 0 << kInf << "00:00,000";
    QTest::newRow("minus infinity") << 1 << -kInf << "00:00.000";
    QTest::newRow("huge is capped at 10^12 s") << 1 << 1e300 << "16666666666:40.000";
  }
  void times() {
    QFETCH(int, lang);
    QFETCH(double, seconds);
    QFETCH(QString, expected);
    g_lang = lang;
    QCOMPARE(fmtTime(seconds), expected);
  }

  void shortNames_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("expected");
    QTest::newRow("empty") << ""
                           << "-";
    QTest::newRow("last suffix only") << "/media/clips/intro.final.mov"
                                      << "intro.final";
    QTest::newRow("no suffix") << "/media/clips/intro"
                               << "intro";
    QTest::newRow("dotted folder") << "/media/v1.2/clip"
                                   << "clip";
    QTest::newRow("relative") << "out.webm"
                              << "out";
  }
  void shortNames() {
    QFETCH(QString, path);
    QFETCH(QString, expected);
    QCOMPARE(shortName(path, 12), expected);
    QCOMPARE(shortName(path, 0), expected);  // the length is not used
  }

  // Every icon paints inside its rectangle and nothing outside it; where a
  // shape is filled, a known point has the expected colour.
  void icons_data() {
    QTest::addColumn<int>("icon");
    QTest::addColumn<QPointF>("at");  // fraction of the rectangle; (-1,-1) none
    QTest::addColumn<QColor>("expected");
    const QColor c(168, 85, 247);  // the colour passed
    const QPointF none(-1, -1);
    const char* const names[] = {
        "Folder",       "Save",       "Camera",  "Eye",      "Gear",  "Close",   "Minimize",
        "Plus",         "Separators", "Grip",    "HandOver", "Back",  "Palette", "PaletteSettings",
        "Reload",       "Dot",        "Stop",    "Play",     "Pause", "ToStart", "FrameBack",
        "FrameForward", "Speaker",    "Compare", "Shrink",   "Stack"};
    QHash<int, QPair<QPointF, QColor>> known{
        {Folder, {QPointF(0.5, 0.7), QColor(250, 204, 21)}},
        {Eye, {QPointF(0.5, 0.5), c}},
        {Close, {QPointF(0.5, 0.5), c}},
        {Palette, {QPointF(0.26, 0.37), QColor(220, 38, 38)}},
        {Dot, {QPointF(0.5, 0.5), QColor(220, 38, 38)}},
        {Stop, {QPointF(0.5, 0.5), c}},
        {Play, {QPointF(0.45, 0.5), c}},
        {Pause, {QPointF(0.345, 0.5), c}},
        {ToStart, {QPointF(0.265, 0.5), c}},
        {FrameBack, {QPointF(0.72, 0.5), c}},
        {FrameForward, {QPointF(0.28, 0.5), c}},
        {Speaker, {QPointF(0.3, 0.5), c}},
    };
    for (int i = 0; i < kIconCount; ++i) {
      const auto k = known.value(i, {none, QColor()});
      QTest::newRow(names[i]) << i << k.first << k.second;
    }
  }
  void icons() {
    QFETCH(int, icon);
    QFETCH(QPointF, at);
    QFETCH(QColor, expected);
    const QRect r(12, 12, 40, 40);
    QImage image = blank(64, 64);
    {
      QPainter painter(&image);
      drawIcon(painter, Icon(icon), QRectF(r), QColor(168, 85, 247));
    }
    QVERIFY(paintedInside(image, r) > 20);
    QCOMPARE(paintedOutside(image, r), 0);
    if (at.x() >= 0)
      ZTEST_COLOUR(image.pixelColor(int(r.x() + at.x() * r.width()), int(r.y() + at.y() * r.height())),
                   expected);
  }

  void iconsOutOfRangePaintNothing_data() {
    QTest::addColumn<int>("value");
    QTest::newRow("26") << 26;
    QTest::newRow("-1") << -1;
    QTest::newRow("1000") << 1000;
  }
  void iconsOutOfRangePaintNothing() {
    QFETCH(int, value);
    QImage image = blank(40, 40);
    QPainter painter(&image);
    drawIcon(painter, Icon(value), QRectF(0, 0, 40, 40), Qt::white);
    painter.end();
    QCOMPARE(paintedInside(image, image.rect()), 0);
  }

  void iconLeavesPainterStateAlone() {
    QImage image = blank(40, 40);
    QPainter painter(&image);
    const QPen pen(Qt::green, 3.5, Qt::DashLine, Qt::FlatCap, Qt::MiterJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::blue);
    QFont font = painter.font();
    font.setPixelSize(13);
    painter.setFont(font);
    painter.setRenderHint(QPainter::Antialiasing, false);
    for (int i = 0; i < kIconCount; ++i) drawIcon(painter, Icon(i), QRectF(0, 0, 40, 40), Qt::white);
    QCOMPARE(painter.pen(), pen);
    QCOMPARE(painter.brush(), QBrush(Qt::blue));
    QCOMPARE(painter.font(), font);
    QVERIFY(!painter.testRenderHint(QPainter::Antialiasing));
  }

  // Tiny and degenerate rectangles: no font warning (HandOver's letter keeps a
  // pixel size of at least 1), nothing painted for a rectangle that is not finite.
  void iconsInDegenerateRects() {
    QImage image = blank(8, 8);
    QPainter painter(&image);
    for (int i = 0; i < kIconCount; ++i) {
      drawIcon(painter, Icon(i), QRectF(1, 1, 2, 2), Qt::white);
      drawIcon(painter, Icon(i), QRectF(1, 1, 0, 0), Qt::white);
    }
    QImage none = blank(8, 8);
    QPainter p2(&none);
    drawIcon(p2, HandOver, QRectF(0, 0, kNaN, 4), Qt::white);
    drawIcon(p2, Play, QRectF(kInf, 0, 4, 4), Qt::white);
    p2.end();
    QCOMPARE(paintedInside(none, none.rect()), 0);
  }

  void dotFaintWhenColourIsFaint_data() {
    QTest::addColumn<int>("alpha");
    QTest::addColumn<QColor>("expected");
    QTest::newRow("enabled 230: full red") << 230 << QColor(220, 38, 38);
    QTest::newRow("120: full red") << 120 << QColor(220, 38, 38);
    QTest::newRow("119: faint") << 119 << QColor(220, 38, 38, 80);
    QTest::newRow("disabled 70: faint") << 70 << QColor(220, 38, 38, 80);
  }
  void dotFaintWhenColourIsFaint() {
    QFETCH(int, alpha);
    QFETCH(QColor, expected);
    QImage image = blank(40, 40);
    QPainter painter(&image);
    drawIcon(painter, Dot, QRectF(0, 0, 40, 40), QColor(255, 255, 255, alpha));
    painter.end();
    ZTEST_COLOUR(image.pixelColor(20, 20), expected);
  }

  void checkableOnlyForToggles_data() {
    QTest::addColumn<IconButton::Style>("style");
    QTest::addColumn<bool>("checkable");
    QTest::newRow("Flat") << IconButton::Flat << false;
    QTest::newRow("Toggle") << IconButton::Toggle << true;
    QTest::newRow("Red") << IconButton::Red << false;
    QTest::newRow("LightSquare") << IconButton::LightSquare << false;
    QTest::newRow("LightRound") << IconButton::LightRound << false;
    QTest::newRow("LightToggle") << IconButton::LightToggle << true;
    QTest::newRow("Ring") << IconButton::Ring << false;
  }
  void checkableOnlyForToggles() {
    QFETCH(IconButton::Style, style);
    QFETCH(bool, checkable);
    IconButton b(Gear, style);
    QCOMPARE(b.isCheckable(), checkable);
    QCOMPARE(b.sizeHint(), QSize(24, 24));
    b.side = 31;
    QCOMPARE(b.sizeHint(), QSize(31, 31));
    QCOMPARE(b.focusPolicy(), Qt::NoFocus);
    QCOMPARE(b.cursor().shape(), Qt::PointingHandCursor);
    QVERIFY(b.testAttribute(Qt::WA_Hover));
    QVERIFY(b.image.isNull());
  }

  // The button's looks at known points of a 40x40 button with the Minimize
  // icon (a horizontal bar through the middle): (4,20) lies on the background
  // and (20,20) on the icon.
  void buttonLooks_data() {
    QTest::addColumn<IconButton::Style>("style");
    QTest::addColumn<bool>("checked");
    QTest::addColumn<bool>("hovered");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<QPoint>("at");
    QTest::addColumn<QColor>("expected");
    const QPoint bg(4, 20), ring(1, 20), icon(20, 20), roundBg(8, 20);
    const QColor none(0, 0, 0, 0);
    const QColor lilac(168, 85, 247);
    const QColor red(220, 38, 38);
    const QColor white(255, 255, 255);
    const QColor dark(20, 20, 20);
    using S = IconButton;
    QTest::newRow("Flat: nothing behind") << S::Flat << false << false << true << bg << none;
    QTest::newRow("Flat hovered: faint fill")
        << S::Flat << false << true << true << bg << QColor(255, 255, 255, 40);
    QTest::newRow("Flat disabled hovered: no fill") << S::Flat << false << true << false << bg << none;
    QTest::newRow("Flat icon") << S::Flat << false << false << true << icon << QColor(255, 255, 255, 230);
    QTest::newRow("Flat disabled icon")
        << S::Flat << false << false << false << icon << QColor(255, 255, 255, 70);
    QTest::newRow("Toggle unchecked") << S::Toggle << false << false << true << bg << none;
    QTest::newRow("Toggle checked: accent") << S::Toggle << true << false << true << bg << lilac;
    QTest::newRow("Toggle checked hovered: accent") << S::Toggle << true << true << true << bg << lilac;
    QTest::newRow("Toggle checked icon white") << S::Toggle << true << false << true << icon << white;
    QTest::newRow("Red") << S::Red << false << false << true << roundBg << red;
    QTest::newRow("Red hovered: lighter") << S::Red << false << true << true << roundBg << red.lighter(120);
    QTest::newRow("Red disabled keeps red") << S::Red << false << false << false << roundBg << red;
    QTest::newRow("Red disabled keeps white icon") << S::Red << false << false << false << icon << white;
    QTest::newRow("LightSquare") << S::LightSquare << false << false << true << bg << white;
    QTest::newRow("LightSquare hovered")
        << S::LightSquare << false << true << true << bg << QColor(225, 225, 225);
    QTest::newRow("LightSquare icon") << S::LightSquare << false << false << true << icon << dark;
    QTest::newRow("LightRound") << S::LightRound << false << false << true << roundBg << white;
    QTest::newRow("LightRound hovered")
        << S::LightRound << false << true << true << roundBg << QColor(225, 225, 225);
    QTest::newRow("LightToggle unchecked") << S::LightToggle << false << false << true << bg << white;
    QTest::newRow("LightToggle checked: accent") << S::LightToggle << true << false << true << bg << lilac;
    QTest::newRow("LightToggle checked hovered")
        << S::LightToggle << true << true << true << bg << lilac.lighter(115);
    QTest::newRow("LightToggle checked icon") << S::LightToggle << true << false << true << icon << white;
    QTest::newRow("Ring outline") << S::Ring << false << false << true << ring << dark;
    QTest::newRow("Ring hovered: accent outline") << S::Ring << false << true << true << ring << lilac;
    QTest::newRow("Ring inside empty") << S::Ring << false << false << true << roundBg << none;
    QTest::newRow("Ring icon in outline colour") << S::Ring << false << true << true << icon << lilac;
  }
  void buttonLooks() {
    QFETCH(IconButton::Style, style);
    QFETCH(bool, checked);
    QFETCH(bool, hovered);
    QFETCH(bool, enabled);
    QFETCH(QPoint, at);
    QFETCH(QColor, expected);
    IconButton b(Minimize, style);
    b.resize(40, 40);
    b.setChecked(checked);
    b.setEnabled(enabled);
    b.setAttribute(Qt::WA_UnderMouse, hovered);
    const QImage image = ztest::render(b);
    ZTEST_COLOUR(image.pixelColor(at), expected);
  }

  // Image mode: a white box, the picture in a square at the right, an accent
  // arrow pointing at it; the icon is ignored; disabled at 35 % opacity.
  void imageMode_data() {
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<bool>("hovered");
    QTest::addColumn<int>("alpha");
    QTest::addColumn<int>("boxGrey");
    QTest::newRow("enabled") << true << false << 255 << 255;
    QTest::newRow("hovered") << true << true << 255 << 225;
    QTest::newRow("disabled") << false << false << 89 << 255;
    QTest::newRow("disabled, hover ignored") << false << true << 89 << 255;
  }
  void imageMode() {
    QFETCH(bool, enabled);
    QFETCH(bool, hovered);
    QFETCH(int, alpha);
    QFETCH(int, boxGrey);
    QImage picture(8, 8, QImage::Format_RGB32);
    picture.fill(QColor(0, 90, 200));
    auto paint = [&](Icon icon) {
      IconButton b(icon, IconButton::Flat);
      b.image = picture;
      b.resize(100, 40);
      b.setEnabled(enabled);
      b.setAttribute(Qt::WA_UnderMouse, hovered);
      return ztest::render(b);
    };
    const QImage image = paint(Play);
    QCOMPARE(image, paint(Gear));  // the icon plays no part
    // R = (0.5, 0.5, 99, 39): m = 3.9, s = 31.2, picture square x 64.4..95.6.
    // The picture lies over the box; disabled, both are at 35 %, so the box
    // shows through.
    const double a = alpha / 255.0;
    const double out = a + a * (1 - a);
    auto over = [&](int c) { return int(std::lround((c * a + boxGrey * a * (1 - a)) / out)); };
    const int outAlpha = int(std::lround(out * 255));
    ZTEST_COLOUR(image.pixelColor(80, 20), QColor(over(0), over(90), over(200), outAlpha));
    ZTEST_COLOUR(image.pixelColor(20, 20), QColor(over(168), over(85), over(247), outAlpha));  // arrow
    ZTEST_COLOUR(image.pixelColor(20, 6), QColor(boxGrey, boxGrey, boxGrey, alpha));           // the box
    QCOMPARE(qAlpha(image.pixel(0, 0)), 0);  // rounded corner
  }
};

ZTEST_UI_MAIN_WITH_SCREENS(TestStyle)
#include "tst_style.moc"
