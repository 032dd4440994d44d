// Conversions of real files through the source choice: an H.264 video with
// AAC audio, a VP9 WebM file with alpha and Opus, and an RGBA PNG sequence,
// each read back with ffprobe and ffmpeg's libvpx decoder; and the failures
// that only a path can show (an unreadable input, the input as output).

#include "media/WebmEncode.h"
#include "toolkit/core/Localize.h"

#include "tests/media/WebmCheck.h"
#include "tests/support/Tools.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>
#include <QtTest>

class TestWebmFiles : public QObject {
  Q_OBJECT

  QTemporaryDir dir;
  std::atomic<bool> noCancel{false};

  QString at(const QString& name) const { return dir.filePath(name); }

 private Q_SLOTS:
  // 64x48 media: H.264 + AAC at 44.1 kHz (2 s), VP9 with alpha + Opus (1 s),
  // and ten RGBA PNG pictures. Every alpha is a ramp of 4 per column.
  void initTestCase() {
    QVERIFY(dir.isValid());
    ztool::g_lang = 1;
    QVERIFY(ztest::ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=64x48:r=30:d=2", "-f", "lavfi", "-i",
                           "sine=f=440:r=44100:d=2", "-ac", "2", "-pix_fmt", "yuv420p", "-c:v", "libx264",
                           "-c:a", "aac", "-shortest", at("h264.mp4")}));
    QVERIFY(ztest::ffmpeg({"-f",
                           "lavfi",
                           "-i",
                           "testsrc2=s=64x48:r=30:d=1",
                           "-f",
                           "lavfi",
                           "-i",
                           "sine=f=440:r=48000:d=1",
                           "-filter_complex",
                           "[0:v]format=yuva420p,geq=lum='lum(X,Y)':cb='cb(X,Y)':cr='cr(X,Y)':a='X*4'[v]",
                           "-map",
                           "[v]",
                           "-map",
                           "1:a",
                           "-c:v",
                           "libvpx-vp9",
                           "-deadline",
                           "realtime",
                           "-c:a",
                           "libopus",
                           at("alpha.webm")}));
    QVERIFY(QDir().mkpath(at("seq")));
    for (int i = 1; i <= 10; ++i) {
      QImage img(64, 48, QImage::Format_RGBA8888);
      for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x) img.setPixelColor(x, y, QColor(i * 20, y * 5, 255 - x * 3, x * 4));
      QVERIFY(img.save(at(QStringLiteral("seq/frame_%1.png").arg(i, 4, 10, QLatin1Char('0')))));
    }
  }

  void convert_data() {
    QTest::addColumn<QString>("input");
    QTest::addColumn<int>("fps");
    QTest::addColumn<int>("frames");
    QTest::addColumn<bool>("alpha");
    QTest::addColumn<bool>("audio");
    QTest::newRow("H.264 with AAC") << "h264.mp4" << 30 << 60 << false << true;
    QTest::newRow("VP9 WebM with alpha and Opus") << "alpha.webm" << 30 << 30 << true << true;
    QTest::newRow("PNG sequence with alpha") << "seq/frame_0001.png" << 10 << 10 << true << false;
  }
  void convert() {
    QFETCH(QString, input);
    QFETCH(int, fps);
    QFETCH(int, frames);
    QFETCH(bool, alpha);
    QFETCH(bool, audio);
    zwebm::ConvertOptions o;
    o.fps = fps;
    o.writingApp = "ZWebm 0.6 alpha";
    const QString out = at("out-" + QFileInfo(input).baseName() + ".webm");
    const zwebm::ConvertResult r = zwebm::convertToWebm(at(input), out, o, {}, noCancel);
    QVERIFY2(r.ok, qPrintable(r.error));
    QCOMPARE(r.frames, (long long)frames);
    QCOMPARE(r.alpha, alpha);
    QCOMPARE(r.audio, audio);
    QCOMPARE(r.width, 64);
    QCOMPARE(r.height, 48);
    QCOMPARE(r.duration, double(frames) / fps);

    QByteArray streams;
    QVERIFY(ztest::run(
        "ffprobe", {"-v", "error", "-show_entries", "stream=codec_name,sample_rate", "-of", "csv=p=0", out},
        &streams));
    QCOMPARE(streams.trimmed(), QByteArray(audio ? "vp9\nopus,48000" : "vp9"));
    ztest::Decoded d;
    QVERIFY(ztest::decodeVideo(out, 64, 48, alpha, &d));
    QCOMPARE(d.count(), frames);
    if (alpha) {
      int worst = 0;
      for (int y = 4; y < 44; ++y)
        for (int x = 4; x < 60; ++x)
          worst = std::max(worst, std::abs(int(d.a(frames / 2)[y * 64 + x]) - x * 4));
      QVERIFY2(worst <= 16, qPrintable(QString::number(worst)));
    }
  }

  void failures() {
    // An unreadable input: the source choice's text, and no output at all.
    QVERIFY(ztest::writeFile(at("text.mp4"), "this is not a video\n"));
    zwebm::ConvertResult r = zwebm::convertToWebm(at("text.mp4"), at("never.webm"), {}, {}, noCancel);
    QVERIFY(!r.ok);
    QVERIFY(!r.error.isEmpty());
    QCOMPARE(r.elapsed, 0.0);
    QVERIFY(!QFile::exists(at("never.webm")));

    // The source itself is never the output.
    const QByteArray before = ztest::readFile(at("alpha.webm"));
    r = zwebm::convertToWebm(at("alpha.webm"), at("alpha.webm"), {}, {}, noCancel);
    QVERIFY(!r.ok);
    QVERIFY(r.overSource);
    QCOMPARE(r.error, QStringLiteral("The original cannot be overwritten."));
    QCOMPARE(ztest::readFile(at("alpha.webm")), before);
    QCOMPARE(ztest::leftovers(dir.path()), QStringList());
  }
};

QTEST_GUILESS_MAIN(TestWebmFiles)
#include "tst_webmfiles.moc"
