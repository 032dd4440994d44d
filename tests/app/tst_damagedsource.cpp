// Sources that end early because they are damaged or cut short, through the
// program's window-less modes: "--inspect" reports the read error, "--convert"
// fails with it and writes nothing, and no shorter result passes for the
// whole. The intact sources they were made from still convert.

#include "tests/support/ProgramTest.h"
#include "tests/support/Tools.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#ifndef ZWEBM_PROGRAM
#error "ZWEBM_PROGRAM must name the built program"
#endif

namespace {

// The payload of the first top-level "mdat" box of an MP4 file, as
// [offset, end); {0, 0} when there is none.
std::pair<qsizetype, qsizetype> mdatPayload(const QByteArray& mp4) {
  qsizetype at = 0;
  while (at + 8 <= mp4.size()) {
    const auto* p = reinterpret_cast<const uchar*>(mp4.constData() + at);
    const qsizetype size = qsizetype(p[0]) << 24 | qsizetype(p[1]) << 16 | qsizetype(p[2]) << 8 | p[3];
    if (size < 8) break;
    if (mp4.mid(at + 4, 4) == "mdat") return {at + 8, std::min(at + size, mp4.size())};
    at += size;
  }
  return {0, 0};
}

}  // namespace

class TestDamagedSource : public ztest::ProgramTest {
  Q_OBJECT

  QString outFolder() const { return dir_.path() + QStringLiteral("/out"); }

  // A copy of `from` holding only the given share of its bytes, in the media folder.
  bool cutCopy(const QString& from, double share, const QString& to) {
    const QByteArray all = ztest::fileBytes(from);
    return !all.isEmpty() && ztest::putFileBytes(media(to), all.left(qsizetype(double(all.size()) * share)));
  }

 private Q_SLOTS:
  void initTestCase() {
    // The program's fresh memory is filled with a pattern, so that a value
    // a library leaves unset is never zero by chance.
    qputenv("MALLOC_PERTURB_", "190");
    QVERIFY(makeToolFolder());
    const QString lavfi = QStringLiteral("lavfi");
    const QStringList picture{"-f", lavfi, "-i", "testsrc2=size=160x120:rate=30:duration=3"};
    const QStringList sound{"-f", lavfi, "-i", "sine=frequency=440:sample_rate=48000:duration=3"};
    QVERIFY(ztest::ffmpeg(picture + sound +
                          QStringList{"-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac", "-movflags",
                                      "+faststart", media(QStringLiteral("clip.mp4"))}));
    QVERIFY(ztest::ffmpeg(picture + sound +
                          QStringList{"-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac",
                                      media(QStringLiteral("clip.mkv"))}));
    QVERIFY(ztest::ffmpeg(picture + sound +
                          QStringList{"-c:v", "libvpx-vp9", "-deadline", "realtime", "-cpu-used", "8", "-b:v",
                                      "400k", "-c:a", "libopus", media(QStringLiteral("clip.webm"))}));
    for (const char* suffix : {"mp4", "mkv", "webm"})
      for (int percent : {25, 50, 75})
        QVERIFY(cutCopy(media(QStringLiteral("clip.%1").arg(QLatin1String(suffix))), percent / 100.0,
                        QStringLiteral("cut%1.%2").arg(percent).arg(QLatin1String(suffix))));

    // The second half of the pictures' and sounds' bytes replaced by noise;
    // the index stays whole.
    QByteArray mp4 = ztest::fileBytes(media(QStringLiteral("clip.mp4")));
    const auto [begin, end] = mdatPayload(mp4);
    QVERIFY(end > begin);
    QRandomGenerator noise(27);
    for (qsizetype i = begin + (end - begin) / 2; i < end; ++i) mp4[i] = char(noise.generate() & 0xFF);
    QVERIFY(ztest::putFileBytes(media(QStringLiteral("noise.mp4")), mp4));

    // Ten PNG images, twice; in one sequence the sixth is cut to 100 bytes.
    for (const char* folder : {"seq", "badseq"}) {
      QVERIFY(QDir().mkpath(media(QLatin1String(folder))));
      QVERIFY(ztest::ffmpeg({"-f", lavfi, "-i", "testsrc2=size=64x48:rate=10:duration=1",
                             media(QLatin1String(folder) + QStringLiteral("/img_%04d.png"))}));
    }
    const QString sixth = media(QStringLiteral("badseq/img_0006.png"));
    QVERIFY(ztest::putFileBytes(sixth, ztest::fileBytes(sixth).left(100)));
    // Opaque PNG and TIFF sequences whose middle image (one of those that
    // decide on alpha) is nothing but a JPEG's first marker: Qt's JPEG reader
    // takes it and fails on its header.
    for (const char* suffix : {"png", "tif"}) {
      const QString folder = media(QStringLiteral("jpegstart-%1").arg(QLatin1String(suffix)));
      QVERIFY(QDir().mkpath(folder));
      QVERIFY(ztest::ffmpeg({"-f", lavfi, "-i", "testsrc2=size=64x48:rate=10:duration=1",
                             folder + QStringLiteral("/img_%04d.") + QLatin1String(suffix)}));
      QVERIFY(ztest::putFileBytes(folder + QStringLiteral("/img_0006.") + QLatin1String(suffix),
                                  QByteArray::fromHex("ffd8")));
    }
    // A valid Matroska file whose colour matrix is a number FFmpeg has no
    // name for (the field allows any): read as an unknown matrix.
    const QString vp8 = media(QStringLiteral("vp8.mkv"));
    QVERIFY(ztest::ffmpeg({"-f", lavfi, "-i", "testsrc2=size=64x48:rate=10:duration=1", "-c:v", "libvpx",
                           "-colorspace", "bt709", vp8}));
    QByteArray matroska = ztest::fileBytes(vp8);
    const qsizetype matrix = matroska.indexOf(QByteArray::fromHex("55b18101"));  // MatrixCoefficients 1
    QVERIFY(matrix > 0);
    matroska[matrix + 3] = char(200);
    QVERIFY(ztest::putFileBytes(media(QStringLiteral("matrix200.mkv")), matroska));
  }

  void cleanupTestCase() {
    env_.reset();
    qunsetenv("MALLOC_PERTURB_");
  }

  void modes_data() {
    QTest::addColumn<QString>("source");
    QTest::addColumn<bool>("damaged");
    for (const char* suffix : {"mp4", "mkv", "webm"}) {
      const QString s = QLatin1String(suffix);
      QTest::addRow("intact %s", suffix) << QStringLiteral("clip.") + s << false;
      for (int percent : {25, 50, 75})
        QTest::addRow("%s cut at %d %%", suffix, percent)
            << QStringLiteral("cut%1.%2").arg(percent).arg(s) << true;
    }
    QTest::newRow("mp4 with a random second half") << QStringLiteral("noise.mp4") << true;
    QTest::newRow("intact sequence") << QStringLiteral("seq") << false;
    QTest::newRow("sequence with an unreadable image") << QStringLiteral("badseq") << true;
    QTest::newRow("PNG sequence with a JPEG start") << QStringLiteral("jpegstart-png") << true;
    QTest::newRow("TIFF sequence with a JPEG start") << QStringLiteral("jpegstart-tif") << true;
    QTest::newRow("mkv with an unnamed colour matrix") << QStringLiteral("matrix200.mkv") << false;
  }

  void modes() {
    QFETCH(QString, source);
    QFETCH(bool, damaged);
    const QString input = media(source);

    ztest::ProgramRun r = zwebm({QStringLiteral("--inspect"), input});
    const QString inspect = r.lines.join(QLatin1Char('\n'));
    QVERIFY2(!r.lines.isEmpty(), qPrintable(inspect));
    if (!damaged) {
      QCOMPARE(r.code, 0);
      QVERIFY2(r.lines.filter(QRegularExpression(QStringLiteral("^ERROR"))).isEmpty(), qPrintable(inspect));
    } else if (r.lines.first().startsWith(QLatin1String("INFO "))) {
      // Opened: the video pass ends in the read error, after what could be read.
      QVERIFY2(!r.lines.filter(QRegularExpression(QStringLiteral("^ERROR video: \\S"))).isEmpty(),
               qPrintable(inspect));
    } else {
      QVERIFY2(r.lines.first().startsWith(QLatin1String("ERROR ")), qPrintable(inspect));
      QCOMPARE(r.code, 1);
    }

    const QString output = outFolder() + QStringLiteral("/result.webm");
    QFile::remove(output);
    r = zwebm({QStringLiteral("--convert"), input, output});
    const QString convert = r.lines.join(QLatin1Char('\n'));
    const bool ok = !r.lines.filter(QRegularExpression(QStringLiteral("^OK "))).isEmpty();
    const bool error = !r.lines.filter(QRegularExpression(QStringLiteral("^ERROR \\S"))).isEmpty();
    QCOMPARE(r.code, damaged ? 1 : 0);
    QVERIFY2(ok != damaged && error == damaged, qPrintable(convert));
    QCOMPARE(QFileInfo::exists(output), !damaged);
    // Nothing half-written stays behind either.
    const QStringList left = QDir(outFolder()).entryList(QDir::Files | QDir::Hidden);
    QCOMPARE(left, damaged ? QStringList() : QStringList{QStringLiteral("result.webm")});
  }
};

QTEST_GUILESS_MAIN(TestDamagedSource)
#include "tst_damagedsource.moc"
