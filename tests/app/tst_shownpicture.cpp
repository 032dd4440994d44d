// Video files show something other than their stored pictures: phones record
// upright clips as landscape pictures with a display matrix, and clips cut
// without re-encoding keep the pictures before the cut and say with an edit
// list which ones are shown. Through the program's window-less modes, the
// size, the frame count, the duration and the first picture of "--inspect"
// and "--convert" are those ffmpeg shows for the same file.

#include "tests/support/ProgramTest.h"
#include "tests/support/Tools.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <cstdint>
#include <cstring>

#ifndef ZWEBM_PROGRAM
#error "ZWEBM_PROGRAM must name the built program"
#endif

namespace {

// The first picture of `file` as grey bytes, decoded by ffmpeg with `options`
// before the input (-noautorotate) and `filter` after it (empty: none).
QByteArray firstPicture(const QString& file, const QStringList& options = {}, const QString& filter = {}) {
  QStringList args{QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"), QStringLiteral("error")};
  args << options << QStringLiteral("-i") << file;
  if (!filter.isEmpty()) args << QStringLiteral("-vf") << filter;
  args << QStringList{QStringLiteral("-frames:v"), QStringLiteral("1"),        QStringLiteral("-f"),
                      QStringLiteral("rawvideo"),  QStringLiteral("-pix_fmt"), QStringLiteral("gray"),
                      QStringLiteral("-")};
  QByteArray out;
  if (!ztest::run(QStringLiteral("ffmpeg"), args, &out)) return {};
  return out;
}

// The mean absolute difference of two grey pictures of the same size; -1
// when the sizes differ or either is empty.
double meanDifference(const QByteArray& a, const QByteArray& b) {
  if (a.isEmpty() || a.size() != b.size()) return -1;
  double sum = 0;
  for (qsizetype i = 0; i < a.size(); ++i) sum += std::abs(int(uint8_t(a[i])) - int(uint8_t(b[i])));
  return sum / double(a.size());
}

// The pictures ffmpeg decodes from `file`, with its edit lists applied.
long long shownFrames(const QString& file) {
  QByteArray out;
  ztest::run(
      QStringLiteral("ffprobe"),
      {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-count_frames"),
       QStringLiteral("-select_streams"), QStringLiteral("v:0"), QStringLiteral("-show_entries"),
       QStringLiteral("stream=nb_read_frames"), QStringLiteral("-of"), QStringLiteral("csv=p=0"), file},
      &out);
  bool ok = false;
  const long long n = out.trimmed().toLongLong(&ok);
  return ok ? n : -1;
}

// Writes the display matrix (a, b, c, d in 16.16, the translation 0) into the
// first "tkhd" box of an MP4 file.
bool setTrackMatrix(const QString& file, int a, int b, int c, int d) {
  QByteArray bytes = ztest::fileBytes(file);
  const qsizetype at = bytes.indexOf("tkhd");
  if (at < 0 || at + 4 + 52 + 36 > bytes.size()) return false;
  const qsizetype matrix = at + 4 + (bytes[at + 4] == 1 ? 52 : 40);
  const int32_t values[9] = {a * 65536, b * 65536, 0, c * 65536, d * 65536, 0, 0, 0, 1 << 30};
  for (int i = 0; i < 9; ++i)
    for (int k = 0; k < 4; ++k) bytes[matrix + 4 * i + k] = char(uint32_t(values[i]) >> (24 - 8 * k));
  return ztest::putFileBytes(file, bytes);
}

// The line of `lines` that starts with `prefix`; empty when none does.
QString lineWith(const QStringList& lines, const QString& prefix) {
  for (const QString& line : lines)
    if (line.startsWith(prefix)) return line;
  return {};
}

}  // namespace

class TestShownPicture : public ztest::ProgramTest {
  Q_OBJECT

 private Q_SLOTS:
  void initTestCase() {
    QVERIFY(makeToolFolder());
    const QString lavfi = QStringLiteral("lavfi");
    // A landscape clip whose picture has no symmetry, and copies of it that
    // are shown turned or mirrored.
    QVERIFY(ztest::ffmpeg({"-f", lavfi, "-i", "testsrc2=size=320x240:rate=30:duration=1", "-c:v", "libx264",
                           "-pix_fmt", "yuv420p", media(QStringLiteral("land.mp4"))}));
    for (const char* angle : {"90", "180", "270"})
      QVERIFY(ztest::ffmpeg({"-i", media(QStringLiteral("land.mp4")), "-c", "copy", "-metadata:s:v:0",
                             QStringLiteral("rotate=") + QLatin1String(angle),
                             media(QStringLiteral("rot%1.mp4").arg(QLatin1String(angle)))}));
    for (const char* name : {"hflip", "vflip"}) {
      const QString file = media(QLatin1String(name) + QStringLiteral(".mp4"));
      QVERIFY(QFile::copy(media(QStringLiteral("land.mp4")), file));
      QVERIFY(name == QLatin1String("hflip") ? setTrackMatrix(file, -1, 0, 0, 1)
                                             : setTrackMatrix(file, 1, 0, 0, -1));
    }

    // Six seconds whose every picture has its own brightness, with B-frames
    // (an edit that removes the decoder's delay) and a beep at 2.0 s, and
    // the three seconds from 1.3 s cut out of it without re-encoding: the
    // pictures from the key frame at 0 s on are kept, the edit shows 1.3 s on.
    QVERIFY(ztest::ffmpeg({"-f", lavfi, "-i",
                           "color=c=black:size=160x120:rate=30:duration=6,format=gray,"
                           "geq=lum='16+mod(3*N\\,220)',format=yuv420p",
                           "-f", lavfi, "-i",
                           "sine=frequency=440:sample_rate=48000:duration=6,"
                           "volume=enable='lt(t\\,2)':volume=0,volume=6",
                           "-c:v", "libx264", "-c:a", "aac", media(QStringLiteral("long6.mp4"))}));
    QVERIFY(ztest::ffmpeg({"-ss", "1.3", "-i", media(QStringLiteral("long6.mp4")), "-t", "3", "-c", "copy",
                           media(QStringLiteral("trim.mp4"))}));
  }

  void cleanupTestCase() { env_.reset(); }

  void turned_data() {
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("size");
    // How ffmpeg shows the file: its own turn by the matrix, or (mirrors,
    // which this ffmpeg takes for half turns) the mirror as a filter.
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("filter");
    QTest::newRow("no matrix") << "land.mp4"
                               << "320x240" << QStringList() << QString();
    QTest::newRow("90") << "rot90.mp4"
                        << "240x320" << QStringList() << QString();
    QTest::newRow("180") << "rot180.mp4"
                         << "320x240" << QStringList() << QString();
    QTest::newRow("270") << "rot270.mp4"
                         << "240x320" << QStringList() << QString();
    QTest::newRow("mirrored") << "hflip.mp4"
                              << "320x240" << QStringList{"-noautorotate"} << "hflip";
    QTest::newRow("upside down mirrored") << "vflip.mp4"
                                          << "320x240" << QStringList{"-noautorotate"} << "vflip";
  }

  void turned() {
    QFETCH(QString, source);
    QFETCH(QString, size);
    QFETCH(QStringList, options);
    QFETCH(QString, filter);
    const QString input = media(source);

    ztest::ProgramRun r = zwebm({QStringLiteral("--inspect"), input});
    QCOMPARE(r.code, 0);
    const QString info = lineWith(r.lines, QStringLiteral("INFO "));
    QCOMPARE(ztest::lineFields(info).value(QStringLiteral("size")), size);
    QCOMPARE(ztest::lineFields(info).value(QStringLiteral("frames")), QStringLiteral("30"));

    QFile::remove(output());
    r = zwebm({QStringLiteral("--convert"), input, output()});
    QCOMPARE(r.code, 0);
    QVERIFY2(lineWith(r.lines, QStringLiteral("OK frames=30 ")).size() > 0, qPrintable(r.lines.join('\n')));
    const QByteArray shown = firstPicture(input, options, filter);
    const QByteArray converted = firstPicture(output());
    QCOMPARE(converted.size(), qsizetype(320 * 240));
    const double difference = meanDifference(converted, shown);
    QVERIFY2(difference >= 0 && difference < 6, qPrintable(QString::number(difference)));

    // The preview shows the same picture size, and seeks in it.
    r = zwebm({QStringLiteral("--preview-test"), input});
    QCOMPARE(r.code, 0);
    QVERIFY2(lineWith(r.lines, QStringLiteral("t=0.50 ")).endsWith(QStringLiteral(" Bild ") + size),
             qPrintable(r.lines.join('\n')));
  }

  void edited_data() {
    QTest::addColumn<QString>("source");
    QTest::addColumn<double>("beep");  // where the sound starts on the shown time line, seconds
    QTest::newRow("plain") << "long6.mp4" << 2.0;
    QTest::newRow("cut without re-encoding") << "trim.mp4" << 0.7;
  }

  void edited() {
    QFETCH(QString, source);
    QFETCH(double, beep);
    const QString input = media(source);
    const long long frames = shownFrames(input);
    QVERIFY(frames > 0);
    const QString duration = QString::number(double(frames) / 30.0, 'f', 3);

    ztest::ProgramRun r = zwebm({QStringLiteral("--inspect"), input});
    QCOMPARE(r.code, 0);
    const auto info = ztest::lineFields(lineWith(r.lines, QStringLiteral("INFO ")));
    QCOMPARE(info.value(QStringLiteral("frames")), QString::number(frames));
    QCOMPARE(info.value(QStringLiteral("dur")), duration);
    const auto video = ztest::lineFields(lineWith(r.lines, QStringLiteral("VIDEO ")));
    QCOMPARE(video.value(QStringLiteral("decoded")), QString::number(frames));
    // The sound keeps its place against the pictures.
    const auto audio = ztest::lineFields(lineWith(r.lines, QStringLiteral("AUDIO ")));
    const double onset = audio.value(QStringLiteral("onset")).toDouble();
    QVERIFY2(std::fabs(onset - beep) < 0.025, qPrintable(r.lines.join('\n')));

    QFile::remove(output());
    r = zwebm({QStringLiteral("--convert"), input, output()});
    QCOMPARE(r.code, 0);
    const auto ok = ztest::lineFields(lineWith(r.lines, QStringLiteral("OK ")));
    QCOMPARE(ok.value(QStringLiteral("frames")), QString::number(frames));
    QCOMPARE(ok.value(QStringLiteral("dur")), duration);
    // Neighbouring pictures differ by 3 in brightness.
    const double difference = meanDifference(firstPicture(output()), firstPicture(input));
    QVERIFY2(difference >= 0 && difference < 1.5, qPrintable(QString::number(difference)));
  }
};

QTEST_GUILESS_MAIN(TestShownPicture)
#include "tst_shownpicture.moc"
