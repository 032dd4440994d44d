// Every pixel format FFmpeg's decoders deliver converts to the picture the
// file holds: raw video of each format at an odd size (and MJPEG for the
// full-range 4:2:0 its decoder gives) goes through "--convert" twice, and
// both results decode (by ffmpeg) to the same pictures, which lie within a
// few levels of ffmpeg's own decode of the source.

#include "tests/support/ProgramTest.h"
#include "tests/support/Tools.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QtTest>

#include <cmath>
#include <cstdlib>

#ifndef ZWEBM_PROGRAM
#error "ZWEBM_PROGRAM must name the built program"
#endif

namespace {

// Every picture of `file` as 8-bit RGB, decoded by ffmpeg; empty on failure.
QByteArray rgbPictures(const QString& file) {
  return ztest::ffmpegDecode(file, {"-f", "rawvideo", "-pix_fmt", "rgb24"});
}

// The mean absolute difference per channel of two pictures of one size; -1
// when the sizes differ or either is empty.
double meanDifference(const QByteArray& a, const QByteArray& b) {
  if (a.isEmpty() || a.size() != b.size()) return -1;
  long long sum = 0;
  for (qsizetype i = 0; i < a.size(); ++i) sum += std::abs(int(uchar(a[i])) - int(uchar(b[i])));
  return double(sum) / double(a.size());
}

}  // namespace

class TestPixelFormats : public ztest::ProgramTest {
  Q_OBJECT

 private Q_SLOTS:
  void initTestCase() { QVERIFY(makeToolFolder()); }
  void cleanupTestCase() { env_.reset(); }

  void formats_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<QStringList>("encoding");
    const QStringList raw{QStringLiteral("-c:v"), QStringLiteral("rawvideo"), QStringLiteral("-pix_fmt")};
    for (const char* format :
         {"nv12", "nv21", "yuv420p", "yuv422p", "yuv444p", "yuv420p10le", "gray", "rgb24", "bgra"})
      QTest::newRow(format) << QStringLiteral("%1.nut").arg(QLatin1String(format))
                            << (raw + QStringList{QLatin1String(format)});
    QTest::newRow("nv12 in Matroska") << "nv12.mkv" << (raw + QStringList{QStringLiteral("nv12")});
    QTest::newRow("nv12 in AVI") << "nv12.avi" << (raw + QStringList{QStringLiteral("nv12")});
    QTest::newRow("yuvj420p (MJPEG)")
        << "yuvj420p.avi" << QStringList{"-c:v", "mjpeg", "-q:v", "2", "-pix_fmt", "yuvj420p"};
  }

  void formats() {
    QFETCH(QString, file);
    QFETCH(QStringList, encoding);
    // Smooth colours at an odd size, so that 4:2:0 holds them and the last
    // column and row have half a chroma sample of their own.
    const QString source = media(file);
    QVERIFY(
        ztest::ffmpeg(QStringList{"-f", "lavfi", "-i",
                                  "gradients=s=162x92:d=0.3:r=10:speed=0.01,format=rgb24,crop=161:91:0:0"} +
                      encoding + QStringList{source}));
    const QByteArray expected = rgbPictures(source);
    QCOMPARE(expected.size(), qsizetype(161 * 91 * 3 * 3));

    QByteArray pictures[2];
    for (int run = 0; run < 2; ++run) {
      const QString out = dir_.path() + QStringLiteral("/out/%1.webm").arg(run);
      const ztest::ProgramRun r = zwebm({QStringLiteral("--convert"), source, out});
      QCOMPARE(r.code, 0);
      QVERIFY2(r.lines.last().startsWith(QStringLiteral("OK frames=3 ")), qPrintable(r.lines.join('\n')));
      pictures[run] = rgbPictures(out);
      QFile::remove(out);
    }
    const double difference = meanDifference(pictures[0], expected);
    QVERIFY2(difference >= 0 && difference < 3, qPrintable(QString::number(difference)));
    QVERIFY(pictures[0] == pictures[1]);
  }

  // TIFF sequences of floating-point samples, in tiles and in strips, hold
  // the pictures of the PNG files they were made from.
  void floatTiffs_data() {
    QTest::addColumn<QString>("pixels");      // the PNG files' pixel format
    QTest::addColumn<QStringList>("magick");  // ImageMagick's options from PNG to TIFF
    QTest::addColumn<QStringList>("tiffcp");  // then tiffcp's, unless empty
    const QString rgb = QStringLiteral("rgb24");
    const QStringList float32{"-alpha", "off", "-depth", "32", "-define", "quantum:format=floating-point"};
    const QStringList tiles{"-define", "tiff:tile-geometry=64x64"};
    QTest::newRow("tiles, Deflate, predictor 3")
        << rgb << (float32 + tiles + QStringList{"-compress", "Zip", "-define", "tiff:predictor=3"})
        << QStringList();
    QTest::newRow("tiles, uncompressed") << rgb << (float32 + tiles) << QStringList();
    QTest::newRow("tiffcp tiles, LZW, predictor 3")
        << rgb << float32 << QStringList{"-c", "lzw:3", "-t", "-w", "64", "-l", "64"};
    QTest::newRow("tiffcp tiles, uncompressed")
        << rgb << float32 << QStringList{"-c", "none", "-t", "-w", "64", "-l", "64"};
    QTest::newRow("grey tiles") << QStringLiteral("gray") << (float32 + tiles) << QStringList();
    QTest::newRow("tiles with alpha")
        << QStringLiteral("rgba")
        << QStringList{"-alpha", "on", "-depth", "32", "-define", "quantum:format=floating-point"} + tiles
        << QStringList();
    QTest::newRow("16-bit tiles") << rgb
                                  << QStringList{"-alpha", "off",     "-depth",
                                                 "16",     "-define", "quantum:format=floating-point"} +
                                         tiles
                                  << QStringList();
    QTest::newRow("strips, Deflate") << rgb << (float32 + QStringList{"-compress", "Zip"}) << QStringList();
  }

  void floatTiffs() {
    QFETCH(QString, pixels);
    QFETCH(QStringList, magick);
    QFETCH(QStringList, tiffcp);
    // No commas in the names: tiffcp reads "file,n" as a picture of the file.
    const QString folder = media(
        QStringLiteral("float-%1")
            .arg(QString::fromLatin1(QTest::currentDataTag()).replace(QRegularExpression("\\W+"), "-")));
    const QString pngs = folder + QStringLiteral("-png");
    QVERIFY(QDir().mkpath(folder) && QDir().mkpath(pngs));
    QVERIFY(ztest::ffmpeg({"-f", "lavfi", "-i", "gradients=s=97x81:d=0.2:r=10:speed=0.01,format=" + pixels,
                           pngs + QStringLiteral("/p_%d.png")}));
    for (int i = 1; i <= 2; ++i) {
      const QString png = pngs + QStringLiteral("/p_%1.png").arg(i);
      const QString tif = folder + QStringLiteral("/p_%1.tif").arg(i);
      const QString made = tiffcp.isEmpty() ? tif : pngs + QStringLiteral("/p_%1.tif").arg(i);
      QVERIFY(ztest::run(QStringLiteral("convert"), QStringList{png} + magick + QStringList{made}));
      if (!tiffcp.isEmpty()) {
        QVERIFY(ztest::run(QStringLiteral("tiffcp"), tiffcp + QStringList{made, tif}));
      }
    }
    const QString out = dir_.path() + QStringLiteral("/out/float.webm");
    const ztest::ProgramRun r = zwebm({QStringLiteral("--convert"), folder, out});
    QCOMPARE(r.code, 0);
    QVERIFY2(r.lines.last().startsWith(QStringLiteral("OK frames=2 ")), qPrintable(r.lines.join('\n')));
    const double difference =
        meanDifference(rgbPictures(out), rgbPictures(pngs + QStringLiteral("/p_%d.png")));
    QFile::remove(out);
    QVERIFY2(difference >= 0 && difference < 3, qPrintable(QString::number(difference)));
  }
};

QTEST_GUILESS_MAIN(TestPixelFormats)
#include "tst_pixelformats.moc"
