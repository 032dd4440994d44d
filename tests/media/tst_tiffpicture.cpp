// The TIFF reader's rules over real files written with libtiff: which
// layouts it takes (the ones Qt does not read faithfully), what it reports of
// them, and what it reads.

#include "media/TiffPicture.h"
#include "tests/support/TiffWrite.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <tiffio.h>

#include <vector>

using zwebm::TiffPicture;

namespace {

struct Layout {
  quint16 bits, samples, photometric, planar, extra;  // extra: EXTRASAMPLE_* of the first extra sample
};

// A 4x2 TIFF of the layout, every sample at the value `fill` (per byte).
bool writeTiff(const QString& path, const Layout& l, quint8 fill) {
  const quint32 w = 4, h = 2;
  TIFF* tif = ztest::startTiff(path, w, h, l.bits, l.samples, l.photometric, l.planar, l.extra);
  if (!tif) return false;
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, h);
  const bool separate = l.planar == PLANARCONFIG_SEPARATE;
  const size_t planeBytes = size_t(w) * h * (l.bits / 8) * (separate ? 1 : l.samples);
  std::vector<quint8> data(planeBytes, fill);
  bool ok = true;
  for (int p = 0; p < (separate ? l.samples : 1); ++p)
    ok = ok && TIFFWriteEncodedStrip(tif, quint32(p), data.data(), tmsize_t(planeBytes)) >= 0;
  TIFFClose(tif);
  return ok;
}

}  // namespace

Q_DECLARE_METATYPE(Layout)

class TestTiffPicture : public QObject {
  Q_OBJECT

  QTemporaryDir dir_;

 private Q_SLOTS:
  void layouts_data() {
    QTest::addColumn<Layout>("layout");
    QTest::addColumn<bool>("takes");
    QTest::addColumn<bool>("alpha");
    constexpr quint16 C = PLANARCONFIG_CONTIG, S = PLANARCONFIG_SEPARATE;
    constexpr quint16 U = EXTRASAMPLE_UNSPECIFIED, A = EXTRASAMPLE_ASSOCALPHA;
    QTest::newRow("8-bit RGB: Qt's") << Layout{8, 3, PHOTOMETRIC_RGB, C, U} << false << false;
    QTest::newRow("8-bit grey: Qt's") << Layout{8, 1, PHOTOMETRIC_MINISBLACK, C, U} << false << false;
    QTest::newRow("16-bit RGB contiguous: Qt's") << Layout{16, 3, PHOTOMETRIC_RGB, C, U} << false << false;
    QTest::newRow("8-bit RGBA, straight") << Layout{8, 4, PHOTOMETRIC_RGB, C, U} << true << true;
    QTest::newRow("8-bit RGBA, associated") << Layout{8, 4, PHOTOMETRIC_RGB, C, A} << true << true;
    QTest::newRow("8-bit grey with alpha") << Layout{8, 2, PHOTOMETRIC_MINISBLACK, C, U} << true << true;
    QTest::newRow("16-bit RGBA separate planes") << Layout{16, 4, PHOTOMETRIC_RGB, S, U} << true << true;
    QTest::newRow("16-bit RGB separate planes") << Layout{16, 3, PHOTOMETRIC_RGB, S, U} << true << false;
    QTest::newRow("8-bit CMYK") << Layout{8, 4, PHOTOMETRIC_SEPARATED, C, U} << true << false;
    QTest::newRow("32-bit RGBA: not taken") << Layout{32, 4, PHOTOMETRIC_RGB, C, U} << false << true;
  }

  void layouts() {
    QFETCH(Layout, layout);
    QFETCH(bool, takes);
    QFETCH(bool, alpha);
    const QString path = dir_.filePath(QStringLiteral("%1.tif").arg(QTest::currentDataTag()));
    QVERIFY(writeTiff(path, layout, 200));
    QVERIFY(zwebm::isTiff(path));
    TiffPicture tiff;
    QVERIFY(tiff.open(path));
    QCOMPARE(tiff.width(), qint64(4));
    QCOMPARE(tiff.height(), qint64(2));
    QCOMPARE(tiff.takes(), takes);
    QCOMPARE(tiff.hasAlpha(), alpha);
    QImage image;
    QCOMPARE(tiff.read(image), takes);
    if (!takes) {
      QVERIFY(image.isNull());  // left as it was
      return;
    }
    QCOMPARE(image.format(), QImage::Format_RGBA8888);
    QCOMPARE(image.size(), QSize(4, 2));
    QCOMPARE(qAlpha(image.pixel(1, 1)), alpha ? 200 : 255);
  }

  // Not a TIFF, or nothing readable: closed, nothing taken.
  void notATiff() {
    const QString path = dir_.filePath(QStringLiteral("text.tif"));
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("plain text, no picture\n");
    f.close();
    QVERIFY(!zwebm::isTiff(path));
    QVERIFY(!zwebm::isTiff(dir_.filePath(QStringLiteral("missing.tif"))));
    TiffPicture tiff;
    QVERIFY(!tiff.open(path));
    QCOMPARE(tiff.width(), qint64(0));
    QVERIFY(!tiff.takes());
    QImage image;
    QVERIFY(!tiff.read(image));
  }
};

QTEST_GUILESS_MAIN(TestTiffPicture)
#include "tst_tiffpicture.moc"
