// The converter menu's renders, written as PNG files and read back: the combo
// boxes' arrows are triangles, and the load button and a checked "Keep
// audio" box look disabled while a conversion runs.

#include "tests/app/MenuGallery.h"
#include "tests/ui/Gallery.h"
#include "tests/ui/UiTest.h"
#include "toolkit/core/Localize.h"
#include "toolkit/ui/Style.h"

#include <QScreen>

#include <cstdlib>

using namespace zgallery;

namespace {

// The colour's strength over transparency: its premultiplied channel.
int premultiplied(int channel, const QColor& c) { return channel * c.alpha() / 255; }

}  // namespace

class TestMenuGallery : public QObject {
  Q_OBJECT

  QTemporaryDir dir;

 private Q_SLOTS:
  void initTestCase() {
    ztool::g_level = 1;
    ztool::g_lang = 1;
    QVERIFY(dir.isValid());
    QString error;
    QVERIFY2(writeConverterShots(dir.path(), &error), qPrintable(error));
    for (const char* name : {"converter-loaded.png", "converter-converting.png"}) {
      const QImage png(dir.filePath(QLatin1String(name)));
      QVERIFY2(!png.isNull(), name);
      QCOMPARE(qAlpha(png.pixel(0, 0)), 255);  // written over a backdrop
    }
  }

  // The quality box's arrow is a down-pointing triangle in the text colour,
  // enabled or not: 2a wide at the top (a = max(3, 5u)), one pixel or so at
  // its tip, a + 1 high.
  void comboArrow_data() {
    QTest::addColumn<bool>("converting");
    QTest::newRow("enabled") << false;
    QTest::newRow("disabled") << true;
  }
  void comboArrow() {
    QFETCH(bool, converting);
    const ConverterShot shot = converterMenu(converting);
    const double u = ztool::U(QGuiApplication::primaryScreen());
    const int half = std::max(3, ztool::px(5 * u));
    const QList<int> rows = inkRows(shot.raw, shot.qualityArrow,
                                    [](const QColor& c) { return c.red() > 200 && c.alpha() > 200; });
    QVERIFY2(rows.size() >= half - 1 && rows.size() <= half + 3, qPrintable(QString::number(rows.size())));
    QVERIFY2(std::abs(rows.first() - 2 * half) <= 2, qPrintable(QString::number(rows.first())));
    QVERIFY2(rows.last() <= 3, qPrintable(QString::number(rows.last())));
    for (int i = 1; i < rows.size(); ++i) QVERIFY(rows.at(i) <= rows.at(i - 1));
  }

  // Enabled, the folder is its full yellow and the checked box the full
  // accent; while converting both are at most half as strong.
  void disabledLooks() {
    const ConverterShot loaded = converterMenu(false);
    const ConverterShot busy = converterMenu(true);
    ZTEST_COLOUR(loaded.raw.pixelColor(loaded.folder), QColor(250, 204, 21));
    ZTEST_COLOUR(loaded.raw.pixelColor(loaded.keepBox), QColor(168, 85, 247));
    const QColor folder = busy.raw.pixelColor(busy.folder);
    QVERIFY2(premultiplied(folder.red(), folder) < 125, ztest::describe(folder).constData());
    const QColor box = busy.raw.pixelColor(busy.keepBox);
    QVERIFY2(premultiplied(box.blue(), box) < 124, ztest::describe(box).constData());
  }
};

ZTEST_UI_MAIN_WITH_SCREENS(TestMenuGallery)
#include "tst_menugallery.moc"
