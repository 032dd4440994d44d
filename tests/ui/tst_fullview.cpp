// The picture window: layout of one to four pictures, zoom and pan of one,
// separator lines, the backdrop hook, close and minimise reports.

#include "tests/ui/UiTest.h"
#include "toolkit/ui/FullView.h"

#include <QPainter>
#include <QWheelEvent>

#include <cmath>

using namespace ztool;

namespace {

// An image of one opaque or transparent colour; filling straight away matters because a new QImage
// holds uninitialised pixels.
QImage solid(int w, int h, const QColor& c) {
  QImage image(w, h, QImage::Format_ARGB32);
  image.fill(c);
  return image;
}

// Tile i gets colour i, so a pixel read inside slot i also proves that the right picture landed
// there.
const QColor kColours[4] = {QColor(255, 0, 0), QColor(0, 255, 0), QColor(0, 0, 255), QColor(255, 255, 0)};

// Records the hooks; paints a grey backdrop so that its area shows.
class View : public FullView {
 public:
  // Rectangles handed to paintTileBackground during the latest paint(), in call order.
  QList<QRectF> backdrops;
  // Hold just the events that FullView passes on to its hooks. A right-button pan of a zoomed
  // picture leaves both lists empty, which panClamp relies on.
  QList<Qt::MouseButton> presses, releases;
  int moves = 0;

  // Delta is in Qt's wheel units, where 120 is one notch. sendEvent delivers at once, so a test
  // can read zoom and view position on the next line without an event loop.
  void wheel(int delta, QPointF at) {
    QWheelEvent e(at, mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                  Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(this, &e);
  }
  // The buttons argument is the state after the event, so a release reports no button held, while
  // a press and a move report the button as down.
  void mouse(QEvent::Type type, Qt::MouseButton button, QPointF at) {
    QMouseEvent e(type, at, mapToGlobal(at), button,
                  type == QEvent::MouseButtonRelease ? Qt::NoButton : button, Qt::NoModifier);
    QCoreApplication::sendEvent(this, &e);
  }
  // A single move jumps straight to the end point, so a drag that reaches the hooks counts one
  // press, one move and one release.
  void drag(Qt::MouseButton button, QPointF from, QPointF to) {
    mouse(QEvent::MouseButtonPress, button, from);
    mouse(QEvent::MouseMove, button, to);
    mouse(QEvent::MouseButtonRelease, button, to);
  }
  // Renders without showing the window. The list is cleared first because the hook appends, and a
  // second paint() would otherwise still hold the rectangles of the one before.
  QImage paint() {
    backdrops.clear();
    return grab().toImage();
  }

 protected:
  void pressHook(QMouseEvent* e) override { presses.append(e->button()); }
  void moveHook(QMouseEvent*) override { ++moves; }
  void releaseHook(QMouseEvent* e) override { releases.append(e->button()); }
  void paintTileBackground(QPainter& p, const QRectF& r) override {
    backdrops.append(r);
    p.fillRect(r, QColor(128, 128, 128));
  }
};

// Ids run from 0 to n - 1 and match the slot index; colours repeat after four, so a fifth tile is
// red again. With n = 0 the list is empty.
QList<Tile> tilesOf(int n, QSize size = QSize(16, 12)) {
  QList<Tile> tiles;
  for (int i = 0; i < n; ++i) tiles.append(Tile{solid(size.width(), size.height(), kColours[i % 4]), i});
  return tiles;
}

}  // namespace

// Qt Test runs each private slot as a test, once per row where a slot with the same name plus
// _data exists. Every test that needs a window builds its own, so zoom, tiles and hook records do
// not carry over between tests or rows.
class TestFullView : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void windowKind() {
    FullView v;
    QVERIFY(v.isWindow());
    QVERIFY(v.windowFlags() & Qt::FramelessWindowHint);
    // With this attribute Qt does not erase the background before painting, so the window has to
    // paint every one of its pixels itself.
    QVERIFY(v.testAttribute(Qt::WA_OpaquePaintEvent));
    // Without tracking, move events arrive only while a button is held.
    QVERIFY(!v.hasMouseTracking());
    QCOMPARE(v.zoom, 1.0);
    QCOMPARE(v.fitScale, 1.0);
  }

  void fitRect_data() {
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QRectF>("area");
    QTest::addColumn<QRectF>("expected");
    // The smaller of the two scales wins and the rest is split evenly: min(100/200, 100/100) = 0.5
    // gives 100x50, and (100 - 50) / 2 = 25 is the top margin.
    QTest::newRow("wide into square") << QSize(200, 100) << QRectF(0, 0, 100, 100) << QRectF(0, 25, 100, 50);
    // Here the height limits: the scale is min(400/100, 100/200) = 0.5, giving 50x100, and the
    // left edge is 10 + (400 - 50) / 2 = 185, so the area's own offset is kept.
    QTest::newRow("tall into wide") << QSize(100, 200) << QRectF(10, 20, 400, 100)
                                    << QRectF(185, 20, 50, 100);
    // Small pictures are enlarged, here by 120 in both directions.
    QTest::newRow("upscaled") << QSize(16, 9) << QRectF(0, 0, 1920, 1080) << QRectF(0, 0, 1920, 1080);
    // A size without a positive width and height has no ratio to fit, so the whole area comes
    // back. Null pictures depend on this to fill their slot.
    QTest::newRow("zero width gives the area") << QSize(0, 10) << QRectF(1, 2, 3, 4) << QRectF(1, 2, 3, 4);
    QTest::newRow("negative height gives the area")
        << QSize(5, -1) << QRectF(1, 2, 3, 4) << QRectF(1, 2, 3, 4);
  }
  void fitRect() {
    QFETCH(QSize, size);
    QFETCH(QRectF, area);
    QFETCH(QRectF, expected);
    QCOMPARE(FullView::fitRect(size, area), expected);
  }

  // imageRects: each picture fitted into its slot, in screen coordinates.
  void imageRects_data() {
    QTest::addColumn<int>("count");
    QTest::addColumn<QSize>("window");
    QTest::addColumn<QPoint>("at");
    QTest::addColumn<QList<QRect>>("expected");
    // Each half is 1920x2160, so the picture fits at scale 1 and is centred at y = (2160 - 1080) /
    // 2 = 540.
    QTest::newRow("two 1920x1080 in 3840x2160")
        << 2 << QSize(3840, 2160) << QPoint(0, 0)
        << QList<QRect>{QRect(0, 540, 1920, 1080), QRect(1920, 540, 1920, 1080)};
    // The window position is added to the result, which is what makes these screen and not window
    // coordinates.
    QTest::newRow("one, window moved")
        << 1 << QSize(3840, 2160) << QPoint(100, 50) << QList<QRect>{QRect(100, 50, 3840, 2160)};
    // Three pictures use the four-quadrant layout and leave the bottom right one free.
    QTest::newRow("three in quadrants")
        << 3 << QSize(3840, 2160) << QPoint(0, 0)
        << QList<QRect>{QRect(0, 0, 1920, 1080), QRect(1920, 0, 1920, 1080), QRect(0, 1080, 1920, 1080)};
    QTest::newRow("four in quadrants")
        << 4 << QSize(3840, 2160) << QPoint(0, 0)
        << QList<QRect>{QRect(0, 0, 1920, 1080), QRect(1920, 0, 1920, 1080), QRect(0, 1080, 1920, 1080),
                        QRect(1920, 1080, 1920, 1080)};
    QTest::newRow("five keep four") << 5 << QSize(3840, 2160) << QPoint(0, 0)
                                    << QList<QRect>{QRect(0, 0, 1920, 1080), QRect(1920, 0, 1920, 1080),
                                                    QRect(0, 1080, 1920, 1080),
                                                    QRect(1920, 1080, 1920, 1080)};
  }
  void imageRects() {
    QFETCH(int, count);
    QFETCH(QSize, window);
    QFETCH(QPoint, at);
    QFETCH(QList<QRect>, expected);
    FullView v;
    v.resize(window);
    v.move(at);
    v.setTiles(tilesOf(count, QSize(1920, 1080)));
    // setTiles itself drops the tiles after the fourth, so code reading the tiles later sees four
    // at most.
    QCOMPARE(v.tiles.size(), qMin(count, 4));
    QCOMPARE(v.imageRects(), expected);
  }

  // A null picture keeps its slot; an odd window size keeps halves unrounded.
  void slotsOfNullPictures() {
    FullView v;
    v.resize(101, 51);
    v.setTiles({Tile{QImage(), 0}, Tile{solid(10, 10, Qt::red), 1}});
    QCOMPARE(v.slotRects(2), (QList<QRectF>{QRectF(0, 0, 50.5, 51), QRectF(50.5, 0, 50.5, 51)}));
    // The null picture takes its whole slot, and the slot's width of 50.5 becomes 51 in whole
    // pixels.
    QCOMPARE(v.imageRects().first(), QRect(0, 0, 51, 51));
    // A count of 0 still gives one slot covering the window, not an empty list.
    QCOMPARE(v.slotRects(0), QList<QRectF>{QRectF(0, 0, 101, 51)});
  }

  // Painting: each picture fitted into its slot over a black window, with the
  // backdrop hook behind each, and separator lines on request.
  void layoutPaint_data() {
    QTest::addColumn<int>("count");
    QTest::addColumn<bool>("separators");
    for (int n = 1; n <= 4; ++n)
      for (bool sep : {false, true})
        QTest::addRow("%d picture(s)%s", n, sep ? ", separators" : "") << n << sep;
  }
  void layoutPaint() {
    QFETCH(int, count);
    QFETCH(bool, separators);
    View v;
    v.resize(160, 120);
    v.separators = separators;
    v.setTiles(tilesOf(count, QSize(40, 10)));  // wider than every slot: black bars above and below
    const QImage image = v.paint();
    const QList<QRectF> slots = v.slotRects(count);
    QCOMPARE(v.backdrops.size(), count == 1 ? 0 : count);  // a single picture gets none without clipToFit
    for (int i = 0; i < count; ++i) {
      // The 4:1 picture fills the slot's width in each layout: 160x40 in the whole window, 80x20
      // in a half or a quadrant. The bars are therefore above and below only.
      const QRectF fit = FullView::fitRect(QSize(40, 10), slots[i]);
      QCOMPARE(fit.width(), slots[i].width());
      ZTEST_COLOUR(image.pixelColor(fit.center().toPoint()), kColours[i]);
      // Ten pixels right and two down from the slot's corner lies in the upper bar and clear of
      // both separator lines.
      ZTEST_COLOUR(image.pixelColor(int(slots[i].left()) + 10, int(slots[i].top()) + 2), QColor(Qt::black));
      // The hook receives the fitted picture rectangle, not the slot, so the bars stay black.
      if (count > 1) QCOMPARE(v.backdrops[i], fit);
    }
    // The vertical line at x 80 (top rows are black there), the horizontal one
    // at y 60 (inside the picture for one or two, black for three and four).
    const bool vertical = separators && count > 1;
    // One or two pictures have no second row, so there is nothing for a horizontal line to
    // separate.
    const bool horizontal = separators && count > 2;
    // For one picture the fit covers y 40 to 80, for two y 50 to 70, so y 60 is red. With
    // quadrants the fits cover y 20 to 40 and 80 to 100, and y 60 falls between them.
    const QColor middle = count <= 2 ? kColours[0] : QColor(Qt::black);
    ZTEST_COLOUR(image.pixelColor(80, 2), vertical ? QColor(Qt::white) : QColor(Qt::black));
    ZTEST_COLOUR(image.pixelColor(79, 2), QColor(Qt::black));
    ZTEST_COLOUR(image.pixelColor(81, 2), QColor(Qt::black));
    ZTEST_COLOUR(image.pixelColor(5, 60), horizontal ? QColor(Qt::white) : middle);
    ZTEST_COLOUR(image.pixelColor(5, 61), middle);
  }

  void separatorThickness_data() {
    // The expected thickness equals height / 1080 in whole numbers, so 2159 still gives 1. The
    // line starts thickness / 2 before the middle, again in whole numbers: 0, 1 and 2 for
    // thicknesses 1, 2 and 4.
    QTest::addColumn<int>("height");
    QTest::addColumn<int>("first");
    QTest::addColumn<int>("thickness");
    QTest::newRow("1080: 1 pixel at the middle") << 1080 << 0 << 1;
    QTest::newRow("2159: still 1 pixel") << 2159 << 0 << 1;
    QTest::newRow("2160: 2 pixels from 1 before") << 2160 << -1 << 2;
    QTest::newRow("4320: 4 pixels from 2 before") << 4320 << -2 << 4;
  }
  void separatorThickness() {
    QFETCH(int, height);
    QFETCH(int, first);
    QFETCH(int, thickness);
    View v;
    v.resize(64, height);
    v.separators = true;
    // Three tiles are the fewest that bring out both lines. Being null, they leave the grey
    // backdrop visible over their whole slots, and both sample lines, y 3 and x 3, avoid the free
    // fourth quadrant.
    v.setTiles({Tile{}, Tile{}, Tile{}});
    const QImage image = v.paint();
    const int W = 64;
    // Checks the line and one pixel on either side. At height 2160 that is x 30 to 33, with 31 and
    // 32 white.
    for (int x = W / 2 + first - 1; x <= W / 2 + first + thickness; ++x) {
      const bool on = x >= W / 2 + first && x < W / 2 + first + thickness;
      ZTEST_COLOUR(image.pixelColor(x, 3), on ? QColor(Qt::white) : QColor(128, 128, 128));
    }
    for (int y = height / 2 + first - 1; y <= height / 2 + first + thickness; ++y) {
      const bool on = y >= height / 2 + first && y < height / 2 + first + thickness;
      ZTEST_COLOUR(image.pixelColor(3, y), on ? QColor(Qt::white) : QColor(128, 128, 128));
    }
  }

  // A single null picture is laid out as one whole-window slot.
  void singleNullPicture() {
    View v;
    v.resize(40, 30);
    v.setTiles({Tile{}});
    const QImage image = v.paint();
    // Unlike a single real picture, a single null one does get the backdrop.
    QCOMPARE(v.backdrops, QList<QRectF>{QRectF(0, 0, 40, 30)});
    ZTEST_COLOUR(image.pixelColor(20, 15), QColor(128, 128, 128));
  }

  // Zoom steps by 1.25 per notch up to 32 times the fit, keeps the point under
  // the cursor, and returns exactly to the fit.
  void zoomLimits() {
    View v;
    v.resize(200, 100);
    v.setTiles({Tile{solid(100, 100, Qt::red), 7}});
    // Brings the fit up to date without a paint, so that fitScale, fitted and the view position
    // can be read.
    v.ensureFit();
    QCOMPARE(v.fitScale, 1.0);
    QCOMPARE(v.fitted, QRectF(50, 0, 100, 100));
    for (int i = 1; i <= 15; ++i) v.wheel(120, QPointF(100, 50));
    QVERIFY(v.zoomed);
    // 1.25^15 is about 28.4, so the limit has not been reached yet.
    QVERIFY(v.zoom < 32);
    v.wheel(120, QPointF(100, 50));  // the sixteenth: 1.25^16 = 35.5 > 32
    QCOMPARE(v.zoom, 32.0);
    v.wheel(120, QPointF(100, 50));
    QCOMPARE(v.zoom, 32.0);
    // Sixteen notches would be enough to come down from 32. The cursor now sits elsewhere, left of
    // the fitted picture, so the view cannot get back by retracing its steps and has to land on
    // the fit itself.
    for (int i = 0; i < 20; ++i) v.wheel(-120, QPointF(30, 80));
    QVERIFY(!v.zoomed);
    QCOMPARE(v.zoom, 1.0);
    QCOMPARE(QPointF(v.viewX, v.viewY), QPointF(50, 0));
  }

  void zoomKeepsPointUnderCursor_data() {
    QTest::addColumn<int>("delta");
    QTest::addColumn<QPointF>("at");
    QTest::newRow("one notch in the middle") << 120 << QPointF(100, 50);
    QTest::newRow("half a notch off centre") << 60 << QPointF(110, 60);
    QTest::newRow("three notches at once") << 360 << QPointF(90, 40);
  }
  void zoomKeepsPointUnderCursor() {
    QFETCH(int, delta);
    QFETCH(QPointF, at);
    View v;
    v.resize(200, 100);
    v.setTiles({Tile{solid(100, 100, Qt::red), 7}});
    v.ensureFit();
    // The picture point under the cursor; the fit scale is 1 here and can be left out. For one
    // notch at x 100 it is (100 - 50) / 1 = 50 before, and (100 - 37.5) / 1.25 = 50 after.
    const QPointF before = (at - QPointF(v.viewX, v.viewY)) / v.zoom;
    v.wheel(delta, at);
    // The zoom grows with the delta as an exponent, so 60 gives the square root of 1.25 and 360
    // gives the same as three single notches.
    QCOMPARE(v.zoom, std::pow(1.25, delta / 120.0));
    const QPointF after = (at - QPointF(v.viewX, v.viewY)) / v.zoom;
    QVERIFY(std::abs(after.x() - before.x()) < 1e-9 && std::abs(after.y() - before.y()) < 1e-9);
  }

  // A zoomed picture pans with the right button only as far as its edges reach
  // the fitted rectangle; an unzoomed one does not move.
  void panClamp_data() {
    QTest::addColumn<QPointF>("by");
    QTest::addColumn<QPointF>("expected");  // view position after the drag
    // Zoomed 4x around the centre of a 100x100 picture fitted at (50,0): the
    // picture spans 400x400 and may move from (-250,-300) to (50,0).
    QTest::newRow("small move") << QPointF(10, -20) << QPointF(-140, -170);
    // The x position would be -150 + 1000 = 850 but stops at 50, where the picture's left edge
    // meets the fitted one; y stops at 0 in the same way.
    QTest::newRow("far right and down stops at the fitted edge") << QPointF(1000, 1000) << QPointF(50, 0);
    // The limits are the fitted right and bottom edges less the zoomed size: 150 - 400 = -250 and
    // 100 - 400 = -300.
    QTest::newRow("far left and up stops at the other edge") << QPointF(-1000, -1000) << QPointF(-250, -300);
  }
  void panClamp() {
    QFETCH(QPointF, by);
    QFETCH(QPointF, expected);
    View v;
    v.resize(200, 100);
    v.setTiles({Tile{solid(100, 100, Qt::red), 7}});
    // Solves 1.25^(delta / 120) = 4 for the delta. Cut to the whole number 745 it gives about
    // 3.996, hence the tolerance below.
    v.wheel(120 * std::log(4.0) / std::log(1.25), QPointF(100, 50));
    QVERIFY(std::abs(v.zoom - 4) < 0.01);
    // The wheel step has already put the view into its zoomed state; exact values are then set by
    // hand so that the expected positions are whole numbers. The small move, for example, ends at
    // -150 + 10 = -140 and -150 - 20 = -170.
    v.zoom = 4;
    v.viewX = -150;
    v.viewY = -150;
    v.drag(Qt::RightButton, QPointF(100, 50), QPointF(100, 50) + by);
    QCOMPARE(QPointF(v.viewX, v.viewY), expected);
    QVERIFY(!v.panning);
    // A pan is used up by the view: neither its press, its move nor its release reaches the hooks.
    QVERIFY(v.presses.isEmpty() && v.releases.isEmpty() && v.moves == 0);
  }

  void unzoomedDoesNotPan() {
    View v;
    v.resize(200, 100);
    v.setTiles({Tile{solid(100, 100, Qt::red), 7}});
    v.drag(Qt::RightButton, QPointF(10, 10), QPointF(90, 70));
    QCOMPARE(QPointF(v.viewX, v.viewY), QPointF(50, 0));
  }

  // Without exactly one non-null picture the wheel and the right button do
  // nothing; presses go to the hook.
  void wheelAndPanNeedOnePicture_data() {
    QTest::addColumn<int>("count");
    QTest::addColumn<bool>("nullPicture");
    QTest::newRow("none") << 0 << false;
    QTest::newRow("one null") << 1 << true;
    QTest::newRow("two") << 2 << false;
    QTest::newRow("three") << 3 << false;
    QTest::newRow("four") << 4 << false;
  }
  void wheelAndPanNeedOnePicture() {
    QFETCH(int, count);
    QFETCH(bool, nullPicture);
    View v;
    v.resize(200, 100);
    // The null row ignores count and uses one empty tile, which shows that the view looks at the
    // picture and not just at the number of tiles.
    v.setTiles(nullPicture ? QList<Tile>{Tile{}} : tilesOf(count));
    v.wheel(240, QPointF(50, 50));
    QVERIFY(!v.zoomed);
    v.drag(Qt::RightButton, QPointF(10, 10), QPointF(30, 30));
    QVERIFY(!v.panning);
    QCOMPARE(v.presses, QList<Qt::MouseButton>{Qt::RightButton});
    QCOMPARE(v.releases, QList<Qt::MouseButton>{Qt::RightButton});
    QCOMPARE(v.moves, 1);
  }

  void otherButtonsGoToHooks() {
    View v;
    v.resize(200, 100);
    v.setTiles(tilesOf(1));
    // Even with one picture shown, where the right button can pan, the left button is left to the
    // hooks.
    v.drag(Qt::LeftButton, QPointF(10, 10), QPointF(30, 30));
    QCOMPARE(v.presses, QList<Qt::MouseButton>{Qt::LeftButton});
    QCOMPARE(v.releases, QList<Qt::MouseButton>{Qt::LeftButton});
  }

  // A window without area has a fit scale of 0: wheel and pan leave the view
  // alone instead of dividing by zero.
  void noAreaNoNaN() {
    View v;
    v.resize(0, 0);
    v.setTiles({Tile{solid(100, 100, Qt::red), 7}});
    v.wheel(120, QPointF(0, 0));
    // The second step starts from whatever the first one left behind, so a bad scale or position
    // stored by the first would spread into the values checked below.
    v.wheel(120, QPointF(0, 0));
    v.drag(Qt::RightButton, QPointF(0, 0), QPointF(5, 5));
    QVERIFY(!v.zoomed);
    QVERIFY(!v.panning);
    // isfinite rejects infinity as well as NaN.
    QVERIFY(std::isfinite(v.viewX) && std::isfinite(v.viewY) && std::isfinite(v.zoom));
  }

  // Zoom survives a new frame of the same single picture only.
  void zoomSurvival_data() {
    QTest::addColumn<QList<qint64>>("next");  // ids of the next picture list
    QTest::addColumn<bool>("kept");
    QTest::newRow("same id") << QList<qint64>{7} << true;
    QTest::newRow("other id") << QList<qint64>{8} << false;
    // Contains the same id, but the zoom applies to a single picture only and is dropped.
    QTest::newRow("two pictures") << QList<qint64>{7, 8} << false;
    QTest::newRow("none") << QList<qint64>{} << false;
  }
  void zoomSurvival() {
    QFETCH(QList<qint64>, next);
    QFETCH(bool, kept);
    View v;
    v.resize(200, 100);
    v.setTiles({Tile{solid(100, 100, Qt::red), 7}});
    // Two notches give a zoom of 1.5625. The cursor is off centre, so the saved position differs
    // from both the fit and a centred zoom.
    v.wheel(240, QPointF(120, 30));
    const double zoom = v.zoom;
    const QPointF view(v.viewX, v.viewY);
    QList<Tile> tiles;
    // The new frame has other pixels but the same size, so only the id and the number of tiles
    // decide whether the zoom is kept.
    for (qint64 id : next) tiles.append(Tile{solid(100, 100, Qt::green), id});
    v.setTiles(tiles);
    QCOMPARE(v.zoomed, kept);
    if (!kept) {
      // The old zoom must not come back with the old id; once dropped, it is gone.
      v.setTiles({Tile{solid(100, 100, Qt::red), 7}});  // and back to the first picture
      v.ensureFit();
      QCOMPARE(v.zoom, 1.0);
      return;
    }
    // Updating the fit again must not reset a zoom that was kept.
    v.ensureFit();
    QCOMPARE(v.zoom, zoom);
    QCOMPARE(QPointF(v.viewX, v.viewY), view);
  }

  // Clipping a zoomed picture to its fitted rectangle, with the backdrop for
  // the visible part only.
  void clipToFit() {
    View v;
    v.resize(200, 100);
    v.setTiles({Tile{solid(100, 100, Qt::red), 7}});
    v.wheel(120, QPointF(100, 50));
    v.clipToFit = true;
    const QImage clipped = v.paint();
    QCOMPARE(v.backdrops.size(), 1);
    // The zoomed picture is 125x125 at (37.5, -12.5) and covers the fitted rectangle completely,
    // so the visible part is (50, 0, 100, 100).
    QCOMPARE(v.backdrops.first(), QRectF(v.viewX, v.viewY, 125, 125).intersected(v.fitted));
    ZTEST_COLOUR(clipped.pixelColor(40, 50), QColor(Qt::black));  // outside fitted (50..150)
    v.clipToFit = false;
    const QImage unclipped = v.paint();
    QVERIFY(v.backdrops.isEmpty());
    // x 40 lies inside the zoomed picture, which starts at 37.5, but left of the fitted rectangle.
    // It is red here and black with clipping.
    ZTEST_COLOUR(unclipped.pixelColor(40, 50), QColor(Qt::red));
  }

  void closeRequest() {
    View v;
    v.resize(50, 50);
    int asked = 0;
    // Returning false refuses the close: the application goes on and the window stays visible.
    v.onCloseRequest = [&] {
      ++asked;
      return false;
    };
    v.show();
    QVERIFY(QTest::qWaitForWindowExposed(&v));
    QVERIFY(!ztest::quitsApplication([&] { v.close(); }));
    QVERIFY(v.isVisible());
    QVERIFY(asked >= 1);

    v.onCloseRequest = [] { return true; };
    // Returning true lets the close end the application, and so does having no callback at all, as
    // the last case shows.
    QVERIFY(ztest::quitsApplication([&] { v.close(); }));
    v.show();
    QVERIFY(QTest::qWaitForWindowExposed(&v));
    v.onCloseRequest = nullptr;
    QVERIFY(ztest::quitsApplication([&] { v.close(); }));
  }

  void minimizedReports() {
    View v;
    v.resize(50, 50);
    QList<bool> reports;
    v.show();
    QVERIFY(QTest::qWaitForWindowExposed(&v));
    // Set only after the window is up, so that state changes caused by showing it cannot enter the
    // list.
    v.onMinimized = [&](bool m) { reports.append(m); };
    v.setWindowState(Qt::WindowMinimized);
    v.setWindowState(Qt::WindowNoState);
    // Comparing the whole list also rules out repeated reports for one change.
    QCOMPARE(reports, (QList<bool>{true, false}));
    v.onMinimized = nullptr;
    v.setWindowState(Qt::WindowMinimized);  // unset: nothing to call
  }
};

// Defines main, which sets up the simulated monitors before it creates the QApplication and
// returns 2 if that fails. The .moc include after it is needed because a class with Q_OBJECT is
// declared in a .cpp file.
ZTEST_UI_MAIN_WITH_SCREENS(TestFullView)
#include "tst_fullview.moc"
