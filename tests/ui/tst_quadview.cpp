// The quad view: initial corners, pinning to pixel centres, dragging of
// corners and of whole quads, hover, the painted selection (fill, handles,
// other quads) and the magnifying lens, whose pixels and placement near the
// window's corners are checked.
//
// The picture is 160x120 in a 400x240 window: zoom 2, the picture's top-left
// at window (40, 0). On the 1080-pixel monitor at level 1 the handle side is
// 9 pixels (hits within 27), the lens radius 60 and a lens pixel 16 wide.

#include "tests/ui/UiTest.h"
#include "toolkit/ui/QuadView.h"
#include "toolkit/ui/Style.h"

#include <QPaintEngine>
#include <QPainter>
#include <QWheelEvent>

#include <cmath>

using namespace ztool;

namespace {

constexpr int kW = 400;
constexpr int kH = 240;
constexpr double kZoom = 2;
constexpr double kLeft = 40;  // window x of the picture's left edge
const QColor kGrey(100, 100, 100);

// Every picture pixel its own colour: (x, y, 200).
QImage gradient() {
  QImage image(160, 120, QImage::Format_ARGB32);
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) image.setPixel(x, y, qRgb(x, y, 200));
  return image;
}

QImage grey() {
  QImage image(160, 120, QImage::Format_ARGB32);
  image.fill(kGrey);
  return image;
}

// Window position of picture point g.
QPointF shown(QPointF g) { return QPointF(kLeft + g.x() * kZoom, g.y() * kZoom); }

// `over` with `top` of alpha `a` painted over it.
QColor blend(const QColor& over, const QColor& top, int a) {
  auto mix = [a](int b, int t) { return int(std::lround(b + (t - b) * a / 255.0)); };
  return QColor(mix(over.red(), top.red()), mix(over.green(), top.green()), mix(over.blue(), top.blue()));
}

// A quad view with mouse helpers that records paintQuadUnder and reports.
class View : public QuadView {
 public:
  struct Under {
    int index;
    bool current;
    double width;
  };
  QList<Under> under;
  QList<QPair<int, int>> reports;

  View(int count, bool all, bool fill, const QImage& picture = gradient()) : QuadView(count, all, fill) {
    resize(kW, kH);
    setTiles({Tile{picture, 1}});
    editing = true;
    current = 0;
    onQuadChanged = [this](int i, int n) { reports.append({i, n}); };
  }
  void mouse(QEvent::Type type, Qt::MouseButton button, QPointF at) {
    const Qt::MouseButtons held =
        type == QEvent::MouseButtonRelease ? Qt::NoButton : (type == QEvent::MouseMove ? pressed : button);
    QMouseEvent e(type, at, mapToGlobal(at), button, held, Qt::NoModifier);
    QCoreApplication::sendEvent(this, &e);
  }
  void press(QPointF at, Qt::MouseButton button = Qt::LeftButton) {
    pressed = button;
    mouse(QEvent::MouseButtonPress, button, at);
  }
  void moveTo(QPointF at) { mouse(QEvent::MouseMove, Qt::NoButton, at); }
  void release(QPointF at, Qt::MouseButton button = Qt::LeftButton) {
    pressed = Qt::NoButton;
    mouse(QEvent::MouseButtonRelease, button, at);
  }
  // Press at `from`, move past the threshold and on to `to`, release there.
  void drag(QPointF from, QPointF to) {
    press(from);
    moveTo(from + QPointF(5, 5));
    moveTo(to);
    release(to);
  }
  void wheel(int delta, QPointF at) {
    QWheelEvent e(at, mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                  Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(this, &e);
  }
  QImage paint() { return grab().toImage().convertToFormat(QImage::Format_ARGB32); }
  // The corner position as shown.
  QPointF at(int corner) const { return cornerPos(quads.at(current), corner); }
  Qt::MouseButton pressed = Qt::NoButton;

 protected:
  void paintQuadUnder(QPainter&, int index, const Quad&, bool isCurrent, double width) override {
    under.append({index, isCurrent, width});
  }
};

// A paint device that records the images drawn on it (target, source).
class RecordingEngine : public QPaintEngine {
 public:
  RecordingEngine() : QPaintEngine(AllFeatures) {}
  QList<QPair<QRectF, QRectF>> images;
  bool begin(QPaintDevice*) override { return true; }
  bool end() override { return true; }
  void updateState(const QPaintEngineState&) override {}
  void drawPath(const QPainterPath&) override {}
  void drawPolygon(const QPointF*, int, PolygonDrawMode) override {}
  void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override {}
  void drawImage(const QRectF& r, const QImage&, const QRectF& sr, Qt::ImageConversionFlags) override {
    images.append({r, sr});
  }
  Type type() const override { return User; }
};

class RecordingDevice : public QPaintDevice {
 public:
  mutable RecordingEngine engine;
  QPaintEngine* paintEngine() const override { return &engine; }

 protected:
  int metric(PaintDeviceMetric m) const override {
    switch (m) {
      case PdmWidth:
        return kW;
      case PdmHeight:
        return kH;
      case PdmDepth:
        return 32;
      case PdmDevicePixelRatio:
        return 1;
      case PdmDevicePixelRatioScaled:
        return int(QPaintDevice::devicePixelRatioFScale());
      default:
        return 96;
    }
  }
};

// The lens ring (white, antialiased, 1.5 wide) at or next to `p`: no picture
// pixel has a red above 159.
bool ringNear(const QImage& image, QPoint p) {
  for (int dy = -1; dy <= 1; ++dy)
    for (int dx = -1; dx <= 1; ++dx) {
      const QColor c = image.pixelColor(p + QPoint(dx, dy));
      if (std::min({c.red(), c.green(), c.blue()}) > 170) return true;
    }
  return false;
}

}  // namespace

class TestQuadView : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void init() { g_level = 1; }

  void construction() {
    QuadView v(3, true, false);
    QVERIFY(v.hasMouseTracking());
    QCOMPARE(v.quads.size(), 3);
    for (const QuadView::Quad& q : v.quads) {
      QVERIFY(!q.set);
      for (int j = 0; j < 4; ++j) {
        QCOMPARE(q.win[size_t(j)], QPointF());
        QCOMPARE(q.img[size_t(j)], QPointF());
        QVERIFY(!q.bound[size_t(j)]);
      }
    }
    QVERIFY(v.showAll && !v.fillQuads && !v.editing);
    QCOMPARE(v.current, -1);
    QCOMPARE(v.pressedCorner, -1);
    QCOMPARE(v.hoverCorner, -1);
    QCOMPARE(QuadView(-2, false, false).quads.size(), 0);
    // Out of range: nothing, empty, 0, -1, false.
    v.resetQuad(3);
    v.resetQuad(-1);
    QCOMPARE(v.boundQuad(3), QList<QPointF>());
    QCOMPARE(v.boundCount(-1), 0);
    QCOMPARE(v.hitCorner(QPointF(0, 0)), -1);
    QVERIFY(!v.insideQuad(QPointF(0, 0)));
  }

  void sizes() {
    QuadView v(1, false, false);
    const double u = U(v.screen());
    QCOMPARE(u, 0.75);
    QCOMPARE(v.handleSide(), 9.0);
    QCOMPARE(v.lineW(), 1.5);
    g_level = 0;  // u 0.6: the handle's lower bound
    QCOMPARE(v.handleSide(), 7.2);
    QCOMPARE(v.lineW(), 1.2);
  }

  // The current quad gets a square a third of the fitted picture's height
  // wide, centred in the window, before it is painted.
  void initialCornersBeforePainting() {
    View v(2, false, false);
    QVERIFY(!v.quads[0].set);
    v.paint();
    QVERIFY(v.quads[0].set);
    QVERIFY(!v.quads[1].set);  // only the current quad
    const QList<QPointF> expected{{160, 80}, {240, 80}, {240, 160}, {160, 160}};
    for (int j = 0; j < 4; ++j) QCOMPARE(v.quads[0].win[size_t(j)], expected[j]);
    QCOMPARE(v.boundCount(0), 0);
    // Not editing: nothing is set or drawn.
    View off(1, false, false, grey());
    off.editing = false;
    const QImage image = off.paint();
    QVERIFY(!off.quads[0].set);
    ZTEST_COLOUR(image.pixelColor(160, 80), kGrey);
  }

  void hitCorner_data() {
    QTest::addColumn<QPointF>("p");
    QTest::addColumn<int>("corner");
    QTest::newRow("on corner 2") << QPointF(240, 160) << 2;
    QTest::newRow("near corner 1") << QPointF(250, 70) << 1;
    QTest::newRow("exactly 27 away") << QPointF(160 - 27, 80) << 0;
    QTest::newRow("just beyond 27") << QPointF(160 - 27.01, 80) << -1;
    QTest::newRow("centre: none") << QPointF(200, 120) << -1;
  }
  void hitCorner() {
    QFETCH(QPointF, p);
    QFETCH(int, corner);
    View v(1, false, false);
    v.paint();
    QCOMPARE(v.hitCorner(p), corner);
  }

  void hitCornerTieAndInside() {
    View v(1, false, false);
    v.paint();
    v.quads[0].win[1] = v.quads[0].win[0];  // corners 0 and 1 together: the later wins
    QCOMPARE(v.hitCorner(v.quads[0].win[0]), 1);
    v.resetQuad(0);
    v.paint();
    QVERIFY(v.insideQuad(QPointF(200, 120)));
    QVERIFY(!v.insideQuad(QPointF(100, 120)));
    v.current = 5;  // no current quad
    QCOMPARE(v.hitCorner(QPointF(160, 80)), -1);
    QVERIFY(!v.insideQuad(QPointF(200, 120)));
  }

  // A corner dropped on the picture is pinned to the centre of the pixel
  // under it (the press's offset from the corner kept); off the picture it
  // stays unpinned where it was dropped. Each drop is reported.
  void pinning_data() {
    QTest::addColumn<int>("corner");
    QTest::addColumn<QPointF>("grabOffset");  // press position minus corner
    QTest::addColumn<QPointF>("drop");        // release position (window)
    QTest::addColumn<bool>("pinned");
    QTest::addColumn<QPointF>("expected");  // img when pinned, else win
    QTest::newRow("(10.97, 3.2) pins at (10.5, 3.5)")
        << 0 << QPointF() << shown({10.97, 3.2}) << true << QPointF(10.5, 3.5);
    QTest::newRow("press beside the corner keeps the offset")
        << 2 << QPointF(3, -2) << shown({30, 26}) + QPointF(3, -2) << true << QPointF(30.5, 26.5);
    QTest::newRow("left of the picture") << 0 << QPointF() << QPointF(20, 100) << false << QPointF(20, 100);
    QTest::newRow("on the right edge") << 1 << QPointF() << shown({160, 50}) << false << shown({160, 50});
    QTest::newRow("just inside the right and bottom edges")
        << 3 << QPointF() << shown({159.9, 119.9}) << true << QPointF(159.5, 119.5);
    QTest::newRow("below the picture") << 3 << QPointF() << shown({50, 120.5}) << false << shown({50, 120.5});
    QTest::newRow("top-left pixel") << 0 << QPointF() << shown({0, 0}) << true << QPointF(0.5, 0.5);
  }
  void pinning() {
    QFETCH(int, corner);
    QFETCH(QPointF, grabOffset);
    QFETCH(QPointF, drop);
    QFETCH(bool, pinned);
    QFETCH(QPointF, expected);
    View v(1, false, false);
    v.paint();
    v.drag(v.at(corner) + grabOffset, drop);
    const QuadView::Quad& q = v.quads[0];
    const size_t j = size_t(corner);
    QCOMPARE(q.bound[j], pinned);
    if (pinned) {
      QCOMPARE(q.img[j], expected);
      QCOMPARE(v.boundQuad(0)[corner], expected);
      QCOMPARE(v.at(corner), shown(expected));
    } else {
      QCOMPARE(q.win[j], expected);
    }
    QCOMPARE(v.reports, (QList<QPair<int, int>>{{0, pinned ? 1 : 0}}));
    QVERIFY(!v.cornerDragging);
    QCOMPARE(v.pressedCorner, -1);
    // The other corners did not move.
    for (int k = 0; k < 4; ++k)
      if (k != corner) QVERIFY(!q.bound[size_t(k)]);
  }

  // A pinned corner follows zoom and pan; a click on it unpins it where it is
  // shown; a click (or a move of 3 pixels or less) on an unpinned corner
  // changes nothing but is still reported.
  void clicks() {
    View v(1, false, false);
    v.paint();
    v.drag(v.at(0), shown({20, 10}));
    QCOMPARE(v.quads[0].img[0], QPointF(20.5, 10.5));
    v.wheel(240, QPointF(200, 120));
    QVERIFY(v.zoom > kZoom);
    const QPointF zoomedAt(20.5 * v.zoom + v.viewX, 10.5 * v.zoom + v.viewY);
    QCOMPARE(v.at(0), zoomedAt);

    v.reports.clear();
    v.press(zoomedAt + QPointF(1, 1));
    v.release(zoomedAt + QPointF(1, 1));
    QVERIFY(!v.quads[0].bound[0]);
    QCOMPARE(v.quads[0].win[0], zoomedAt);
    QCOMPARE(v.reports, (QList<QPair<int, int>>{{0, 0}}));

    const auto before = v.quads[0];
    v.press(v.at(2));
    v.moveTo(v.at(2) + QPointF(2, 2));  // not more than 3 pixels
    v.release(v.at(2) + QPointF(2, 2));
    QCOMPARE(v.quads[0].win, before.win);
    QCOMPARE(v.quads[0].bound, before.bound);
    QCOMPARE(v.reports.size(), 2);
    QCOMPARE(v.reports.last(), (QPair<int, int>{0, 0}));
  }

  // A drag inside the quad moves its unpinned corners only; no report.
  void dragInsideMovesUnpinnedCorners() {
    View v(1, false, false);
    v.paint();
    v.drag(v.at(0), shown({30, 20}));
    const QPointF pinnedAt = v.at(0);
    const auto before = v.quads[0];
    v.reports.clear();
    v.press(QPointF(200, 120));
    QVERIFY(v.draggingQuad);
    QCOMPARE(v.cursor().shape(), Qt::ClosedHandCursor);
    v.moveTo(QPointF(210, 125));
    v.moveTo(QPointF(230, 130));
    v.release(QPointF(230, 130));
    QVERIFY(!v.draggingQuad);
    QCOMPARE(v.at(0), pinnedAt);
    QCOMPARE(v.quads[0].img[0], before.img[0]);
    for (size_t j = 1; j < 4; ++j) QCOMPARE(v.quads[0].win[j], before.win[j] + QPointF(30, 10));
    QVERIFY(v.reports.isEmpty());
  }

  // Presses that do not edit: another button, no editing, two pictures, no
  // current quad, a press outside the quad.
  void pressesThatDoNotEdit_data() {
    QTest::addColumn<QString>("kind");
    QTest::newRow("right button pans") << "right";
    QTest::newRow("editing off") << "off";
    QTest::newRow("two pictures") << "two";
    QTest::newRow("no current quad") << "none";
    QTest::newRow("outside the quad") << "outside";
  }
  void pressesThatDoNotEdit() {
    QFETCH(QString, kind);
    View v(1, false, false);
    Qt::MouseButton button = Qt::LeftButton;
    QPointF at(160, 80);
    if (kind == QLatin1String("right")) button = Qt::RightButton;
    if (kind == QLatin1String("off")) v.editing = false;
    if (kind == QLatin1String("two")) v.setTiles({Tile{gradient(), 1}, Tile{gradient(), 2}});
    if (kind == QLatin1String("none")) v.current = 1;
    if (kind == QLatin1String("outside")) at = QPointF(60, 20);
    v.press(at, button);
    QCOMPARE(v.pressedCorner, -1);
    QVERIFY(!v.draggingQuad);
    QCOMPARE(v.quads[0].set, kind == QLatin1String("outside"));
    QCOMPARE(v.panning, kind == QLatin1String("right"));
    v.moveTo(at + QPointF(20, 20));
    v.release(at + QPointF(20, 20), button);
    QVERIFY(v.reports.isEmpty());
    QCOMPARE(v.quads[0].bound, (std::array<bool, 4>{}));
  }

  void hover_data() {
    QTest::addColumn<QPointF>("p");
    QTest::addColumn<int>("corner");
    QTest::addColumn<int>("cursor");  // -1: unset
    QTest::newRow("on corner 1") << QPointF(243, 78) << 1 << int(Qt::PointingHandCursor);
    QTest::newRow("inside") << QPointF(200, 120) << -1 << int(Qt::SizeAllCursor);
    QTest::newRow("outside") << QPointF(380, 20) << -1 << -1;
  }
  void hover() {
    QFETCH(QPointF, p);
    QFETCH(int, corner);
    QFETCH(int, cursor);
    View v(1, false, false, grey());
    v.moveTo(QPointF(243, 78));
    QCOMPARE(v.hoverCorner, -1);  // the quad is not set yet
    v.paint();
    v.hoverCorner = 3;
    v.moveTo(p);
    QCOMPARE(v.hoverCorner, corner);
    if (cursor < 0)
      QVERIFY(!v.testAttribute(Qt::WA_SetCursor));
    else
      QCOMPARE(int(v.cursor().shape()), cursor);
    // The hovered handle is drawn larger: 1.4 P = 12.6 instead of 9.
    const QImage image = v.paint();
    const QColor beside = image.pixelColor(240 + 6, 80);
    if (corner == 1)
      QVERIFY2(beside.red() > 200, ztest::describe(beside).constData());  // its white outline
    else
      ZTEST_COLOUR(beside, kGrey);
  }

  void resets() {
    View v(2, true, false);
    v.paint();
    v.drag(v.at(0), shown({20, 10}));
    v.quads[1].set = true;
    v.quads[1].bound[2] = true;
    v.resetSelection();
    for (const QuadView::Quad& q : v.quads) {
      QVERIFY(!q.set);
      QCOMPARE(q.bound, (std::array<bool, 4>{}));
    }
    QCOMPARE(v.quads[0].img[0], QPointF(20.5, 10.5));  // positions stay
    v.resetQuad(0);
    QCOMPARE(v.quads[0].img[0], QPointF());
    QCOMPARE(v.quads[0].win[0], QPointF());
  }

  // Fully pinned quads: filled with the accent at alpha 60 when fillQuads is
  // set, and painted under by paintQuadUnder (with the selection width).
  void fill_data() {
    QTest::addColumn<bool>("fillQuads");
    QTest::addColumn<int>("pinned");
    QTest::addColumn<bool>("accent");
    QTest::newRow("fill, four pinned") << true << 4 << true;
    QTest::newRow("no fill, four pinned") << false << 4 << false;
    QTest::newRow("fill, three pinned") << true << 3 << false;
  }
  void fill() {
    QFETCH(bool, fillQuads);
    QFETCH(int, pinned);
    QFETCH(bool, accent);
    View v(1, false, fillQuads, grey());
    QuadView::Quad& q = v.quads[0];
    q.set = true;
    const QPointF corners[4] = {{20.5, 20.5}, {139.5, 20.5}, {139.5, 99.5}, {20.5, 99.5}};
    for (size_t j = 0; j < 4; ++j) {
      q.img[j] = corners[j];
      q.win[j] = shown(corners[j]);
      q.bound[j] = int(j) < pinned;
    }
    const QImage image = v.paint();
    ZTEST_COLOUR(image.pixelColor(200, 120), accent ? blend(kGrey, QColor(168, 85, 247), 60) : kGrey);
    ZTEST_COLOUR(image.pixelColor(100, 200), kGrey);  // outside the quad
    QCOMPARE(v.under.size(), pinned == 4 ? 1 : 0);
    if (pinned == 4) {
      QCOMPARE(v.under[0].index, 0);
      QVERIFY(v.under[0].current);
      QCOMPARE(v.under[0].width, 1.5);  // max(2 * 240 / 1080, 1.5)
    }
    // Handles: accent when pinned, black when not.
    ZTEST_COLOUR(image.pixelColor(shown(corners[0]).toPoint()), QColor(168, 85, 247));
    ZTEST_COLOUR(image.pixelColor(shown(corners[3]).toPoint()),
                 pinned == 4 ? QColor(168, 85, 247) : QColor(Qt::black));
  }

  // With showAll and the second quad current, the first is drawn only once it
  // has a pinned corner, at alpha 110; without showAll never.
  void otherQuads_data() {
    QTest::addColumn<bool>("showAll");
    QTest::addColumn<bool>("pinned");
    QTest::newRow("showAll, no pinned corner") << true << false;
    QTest::newRow("showAll, one pinned corner") << true << true;
    QTest::newRow("not showAll, one pinned corner") << false << true;
  }
  void otherQuads() {
    QFETCH(bool, showAll);
    QFETCH(bool, pinned);
    View v(2, showAll, false, grey());
    v.current = 1;
    QuadView::Quad& first = v.quads[0];
    first.set = true;
    first.win = {QPointF(60, 20), QPointF(120, 20), QPointF(120, 60), QPointF(60, 60)};
    first.img[0] = QPointF(10, 10);  // shown at (60, 20)
    first.bound[0] = pinned;
    const QImage image = v.paint();
    const bool drawn = showAll && pinned;
    // Inside the handles, clear of the outline through their centres.
    ZTEST_COLOUR(image.pixelColor(62, 22), drawn ? blend(kGrey, QColor(168, 85, 247), 110) : kGrey);
    ZTEST_COLOUR(image.pixelColor(122, 22), drawn ? blend(kGrey, Qt::black, 110) : kGrey);
    ZTEST_COLOUR(image.pixelColor(162, 82), QColor(Qt::black));  // the current quad's handle, opaque
  }

  // While a corner is dragged: a crosshair instead of its handle, and the
  // lens up and to the left of it, or below / right of it near the window's
  // top or left edge. The lens shows every picture pixel 16 pixels wide.
  void lens_data() {
    QTest::addColumn<QPointF>("g");      // picture point under the dragged corner
    QTest::addColumn<QPoint>("centre");  // expected lens centre
    QTest::newRow("top-left: below and right") << QPointF(15.5, 15.5) << QPoint(146, 106);
    QTest::newRow("far from the edges: up and left") << QPointF(100.5, 90.5) << QPoint(166, 106);
    QTest::newRow("left edge: right") << QPointF(15.5, 100.5) << QPoint(146, 126);
    QTest::newRow("top edge: below") << QPointF(120.5, 15.5) << QPoint(206, 106);
    QTest::newRow("picture's left edge: black beside it") << QPointF(0.5, 45.5) << QPoint(116, 166);
  }
  void lens() {
    QFETCH(QPointF, g);
    QFETCH(QPoint, centre);
    View v(1, false, false);
    v.paint();
    const QPointF corner = v.at(0);
    v.press(corner);
    v.moveTo(corner + QPointF(5, 5));
    const QPointF target = shown(g);
    v.moveTo(target);
    QVERIFY(v.cornerDragging);
    QCOMPARE(v.lensPos, target);
    QCOMPARE(v.cursor().shape(), Qt::BlankCursor);
    const QImage image = v.paint();

    const double R = 60;
    const double m = 16;
    QVERIFY(ringNear(image, centre + QPoint(int(R), 0)));  // the ring
    QVERIFY(ringNear(image, centre - QPoint(0, int(R))));
    // Every lens pixel away from the crosshair, the centre square and the ring
    // shows the picture pixel under it, or black beyond the picture.
    int checked = 0;
    for (int y = centre.y() - int(R); y <= centre.y() + int(R); ++y) {
      for (int x = centre.x() - int(R); x <= centre.x() + int(R); ++x) {
        const double dx = x + 0.5 - centre.x();
        const double dy = y + 0.5 - centre.y();
        if (std::hypot(dx, dy) > R - 3 || std::abs(dx) < 3 || std::abs(dy) < 3) continue;
        if (std::abs(dx) < 11 && std::abs(dy) < 11) continue;
        if (x < 0 || y < 0 || x >= kW || y >= kH) continue;
        const int sx = int(std::floor(g.x() + dx / m));
        const int sy = int(std::floor(g.y() + dy / m));
        const QColor expected = sx >= 0 && sx < 160 && sy >= 0 && sy < 120 ? QColor(sx, sy, 200) : Qt::black;
        const QColor actual = image.pixelColor(x, y);
        if (!ztest::sameColour(actual, expected, 1))
          QFAIL(qPrintable(QStringLiteral("at %1,%2: %3 expected %4")
                               .arg(QString::number(x), QString::number(y),
                                    QString::fromLatin1(ztest::describe(actual)),
                                    QString::fromLatin1(ztest::describe(expected)))));
        ++checked;
      }
    }
    QVERIFY(checked > 8000);
    // The dragged corner is a crosshair, not a handle: white arms, and the
    // picture where a handle's corner would be.
    const QPoint c = target.toPoint();
    auto neutralBright = [](const QColor& q) {
      return q.red() > 150 && std::abs(q.red() - q.green()) < 10 && std::abs(q.green() - q.blue()) < 10;
    };
    QVERIFY(neutralBright(image.pixelColor(c + QPoint(8, -1))) ||
            neutralBright(image.pixelColor(c + QPoint(8, 0))));
    const QPointF beside((c.x() - 4 + 0.5 - kLeft) / kZoom, (c.y() - 4 + 0.5) / kZoom);
    const QColor pictureThere = beside.x() >= 0 ? QColor(int(beside.x()), int(beside.y()), 200) : Qt::black;
    ZTEST_COLOUR(image.pixelColor(c - QPoint(4, 4)), pictureThere);
    v.release(target);
    QVERIFY(!v.cornerDragging);
  }

  // The lens draws only the picture pixels that reach into it, placed so
  // that the point under the corner lies at the lens centre.
  void lensDrawsOnlyItsPixels() {
    View v(1, false, false);
    v.ensureFit();
    v.lensPos = shown({80.25, 100.75});
    RecordingDevice device;
    {
      QPainter painter(&device);
      v.paintLens(painter, 1.5);
    }
    const auto& images = device.engine.images;
    QCOMPARE(images.size(), 1);
    const QRectF target = images[0].first;
    const QRectF source = images[0].second;
    QVERIFY2(source.width() <= 2 * 60 / 16.0 + 2 && source.height() <= 2 * 60 / 16.0 + 2,
             qPrintable(QStringLiteral("%1 x %2").arg(QString::number(source.width()),
                                                      QString::number(source.height()))));
    QVERIFY(source.contains(QPointF(80.25, 100.75)));
    QCOMPARE(source.left(), std::floor(source.left()));
    QCOMPARE(target.width(), source.width() * 16);
    // Lens centre: up and left of the corner by 1.25 R.
    const QPointF c = shown({80.25, 100.75}) - QPointF(75, 75);
    QCOMPARE(target.left() + (80.25 - source.left()) * 16, c.x());
    QCOMPARE(target.top() + (100.75 - source.top()) * 16, c.y());
  }
};

ZTEST_UI_MAIN_ON(TestQuadView, ztest::kTwoScreens)

#include "tst_quadview.moc"
