// The window program's pieces that need no window: the file names sent to
// the host, the backdrop's cell size and its painting.

#include "app/Backdrop.h"
#include "app/HostFiles.h"
#include "app/WebmView.h"

#include <QPainter>
#include <QtTest>

#include <limits>

using zwebm::app::Bg;
using zwebm::app::hostFileText;
using zwebm::app::paintBg;
using zwebm::app::WebmView;

// Each test slot here runs once per row that the slot of the same name ending in _data adds,
// fetching its columns by name. The file text and cell size tests compare one return value, while
// the backdrop test paints into an image in memory and checks every pixel. No state passes from
// one row to the next, so rows can be added or reordered freely.
class TestEntry : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void fileTextForHost_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("root");
    QTest::addColumn<QString>("text");
    QTest::newRow("below the root") << "/z/Footage/a.webm"
                                    << "/z"
                                    << "%ZorvaneRoot%/Footage/a.webm";
    QTest::newRow("root with trailing slash") << "/z/Footage/a.webm"
                                              << "/z/"
                                              << "%ZorvaneRoot%/Footage/a.webm";
    // The root matches whatever its letter case, but the rest of the path keeps the file's own
    // spelling.
    QTest::newRow("other letter case") << "/Z/footage/a.webm"
                                       << "/z"
                                       << "%ZorvaneRoot%/footage/a.webm";
    // A match must end at a folder boundary: "/z" is a prefix of "/zz/a.webm" as text, yet the
    // path stays unchanged.
    QTest::newRow("folder that merely begins with the root's name") << "/zz/a.webm"
                                                                    << "/z"
                                                                    << "/zz/a.webm";
    QTest::newRow("elsewhere") << "/other/a.webm"
                               << "/z"
                               << "/other/a.webm";
    QTest::newRow("no root") << "/z/a.webm"
                             << ""
                             << "/z/a.webm";
  }

  void fileTextForHost() {
    QFETCH(QString, file);
    QFETCH(QString, root);
    QFETCH(QString, text);
    QCOMPARE(hostFileText(file, root), text);
  }

  void cellSize_data() {
    QTest::addColumn<int>("height");
    QTest::addColumn<double>("cell");
    QTest::newRow("full HD") << 1080 << 16.0;
    QTest::newRow("2160") << 2160 << 32.0;
    // In proportion to the rows above, 480 would give 480 * 16 / 1080, about 7.1, so the lower
    // limit decides here.
    QTest::newRow("480: at least 8") << 480 << 8.0;
  }

  void cellSize() {
    QFETCH(int, height);
    QFETCH(double, cell);
    QCOMPARE(WebmView::cellFor(height), cell);
  }

  // Dark and light cells of the checkerboard, the plain fills, and that the
  // painting stays inside its rectangle.
  void backdrop_data() {
    QTest::addColumn<int>("bg");
    QTest::addColumn<double>("cell");
    QTest::addColumn<int>("side");  // expected cell side in pixels; 0: plain fill
    QTest::addColumn<QColor>("fill");
    // An invalid colour for the checkerboard rows; the fill is read only where side is 0.
    const QColor none;
    QTest::newRow("checkerboard, 16") << 0 << 16.0 << 16 << none;
    QTest::newRow("fraction cut to whole pixels") << 0 << 5.9 << 5 << none;
    QTest::newRow("0.5 gives 2-pixel cells") << 0 << 0.5 << 2 << none;
    QTest::newRow("NaN gives 2-pixel cells") << 0 << std::numeric_limits<double>::quiet_NaN() << 2 << none;
    // Any side larger than the 50x30 area serves here: column and row are then 0 for every pixel,
    // which makes all of them dark.
    QTest::newRow("huge cell: one dark square") << 0 << 1e300 << 1000 << none;
    QTest::newRow("unknown value 7 is the checkerboard") << 7 << 4.0 << 4 << none;
    QTest::newRow("black") << 1 << 16.0 << 0 << QColor(Qt::black);
    QTest::newRow("white") << 2 << 16.0 << 0 << QColor(Qt::white);
  }

  void backdrop() {
    QFETCH(int, bg);
    QFETCH(double, cell);
    QFETCH(int, side);
    QFETCH(QColor, fill);
    // The outside colour differs from every painted one, so both a gap inside the area and a spill
    // beyond it show up.
    const QColor outside(10, 200, 30), dark(102, 102, 102), light(153, 153, 153);
    QImage image(60, 40, QImage::Format_RGB32);
    image.fill(outside);
    const QRect area(3, 5, 50, 30);  // odd offset: cells count from the rectangle's corner
    {
      // The checkerboard replaces a narrower clip while it paints and restores
      // it afterwards; the plain fills keep the painter's clip.
      const QRect clip = side > 0 ? QRect(0, 0, 10, 10) : image.rect();
      // The painter lives only in this block, so painting has ended before the pixels are read.
      QPainter painter(&image);
      // For a checkerboard this clip covers just a corner of the area; if paintBg kept it, the
      // pixels beyond would still have the outside colour and fail below.
      painter.setClipRect(clip);
      paintBg(painter, QRectF(area), static_cast<Bg>(bg), cell);
      QCOMPARE(painter.clipRegion(), QRegion(clip));
    }
    for (int y = 0; y < image.height(); ++y) {
      for (int x = 0; x < image.width(); ++x) {
        const QColor got = image.pixelColor(x, y);
        QColor want = outside;
        if (area.contains(x, y)) {
          if (side == 0) {
            want = fill;
          } else {
            // With side 16, pixel (19,5) is in column 1, row 0 and so light; (19,21) is in column
            // 1, row 1 and dark again.
            const int col = (x - area.left()) / side, row = (y - area.top()) / side;
            want = (col + row) % 2 == 0 ? dark : light;
          }
        }
        // QFAIL returns from the slot, so a row reports its first wrong pixel only.
        if (got != want)
          QFAIL(qPrintable(QStringLiteral("pixel %1,%2 is %3, expected %4")
                               .arg(QString::number(x), QString::number(y), got.name(), want.name())));
      }
    }
  }
};

QTEST_MAIN(TestEntry)
#include "tst_entry.moc"
