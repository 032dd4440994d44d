// The TIFF reader's rules over real files written with libtiff (and by hand,
// where libtiff refuses to write them): which layouts it takes (the ones Qt
// does not read faithfully), what it reports of them, what it reads, and
// which tiles it refuses.

#include "media/TiffPicture.h"
#include "tests/support/TiffBytes.h"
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

  // Tile sides must be multiples of 16 and no longer than the picture needs
  // (or 1024): otherwise the file is refused at once, for Qt's layouts too,
  // rather than read a few pixels at a time.
  void tiles_data() {
    QTest::addColumn<quint32>("width");
    QTest::addColumn<quint32>("height");
    QTest::addColumn<quint32>("tileWidth");
    QTest::addColumn<quint32>("tileLength");
    QTest::addColumn<quint16>("samples");
    QTest::addColumn<int>("entries");  // tile offsets listed; -1 all
    QTest::addColumn<bool>("opens");
    QTest::newRow("16 x 16 tiles") << 40u << 20u << 16u << 16u << quint16(4) << -1 << true;
    QTest::newRow("256 x 256 tiles of a small picture")
        << 40u << 20u << 256u << 256u << quint16(4) << -1 << true;
    QTest::newRow("256 x 256 tiles of a small RGB picture")
        << 200u << 150u << 256u << 256u << quint16(3) << -1 << true;
    QTest::newRow("16 x 16 RGB tiles, cut at the edges")
        << 200u << 150u << 16u << 16u << quint16(3) << -1 << true;
    QTest::newRow("tiles as long as the picture rounded up")
        << 40u << 20u << 48u << 32u << quint16(4) << -1 << true;
    QTest::newRow("1-pixel-wide tiles, two listed") << 2048u << 1097u << 1u << 6u << quint16(4) << 2 << false;
    QTest::newRow("1-pixel-wide tiles, RGB") << 2048u << 1097u << 1u << 6u << quint16(3) << 2 << false;
    QTest::newRow("tiles 16 wide and 8 long") << 40u << 20u << 16u << 8u << quint16(4) << -1 << false;
    QTest::newRow("tiles 24 wide") << 48u << 16u << 24u << 16u << quint16(3) << -1 << false;
    QTest::newRow("tiles far longer than the picture")
        << 40u << 20u << 16u << 2048u << quint16(4) << -1 << false;
  }

  void tiles() {
    QFETCH(quint32, width);
    QFETCH(quint32, height);
    QFETCH(quint32, tileWidth);
    QFETCH(quint32, tileLength);
    QFETCH(quint16, samples);
    QFETCH(int, entries);
    QFETCH(bool, opens);
    const QString path = dir_.filePath(QStringLiteral("tiles.tif"));
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(ztest::handTiledTiff(width, height, tileWidth, tileLength, samples, entries));
    f.close();
    QVERIFY(zwebm::isTiff(path));
    TiffPicture tiff;
    QCOMPARE(tiff.open(path), opens);
    QImage image;
    QCOMPARE(tiff.takes(), opens);  // every tiled picture that opens is read here
    QCOMPARE(tiff.read(image), opens);
    if (!opens) {
      QCOMPARE(tiff.width(), qint64(0));
      QVERIFY(image.isNull());
      return;
    }
    QCOMPARE(tiff.width(), qint64(width));
    QCOMPARE(image.size(), QSize(int(width), int(height)));
    const QRgb corner = samples == 4 ? qRgba(200, 200, 200, 200) : qRgb(200, 200, 200);
    QCOMPARE(image.pixel(0, 0), corner);
    QCOMPARE(image.pixel(int(width) - 1, int(height) - 1), corner);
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
