// The sound keeps its level through "--convert": WAV files of every common
// layout as an image sequence's sound, and surround sources (video files and
// WAVs) folded to stereo by the fold of 0.5 x (s0 + 0.707 x s2 + 0.707 x s4)
// on the left and 0.5 x (s1 + 0.707 x s2 + 0.707 x s5) on the right, which
// never lifts tones of -6 dBFS above full scale. The level is read by ffmpeg
// from the converted file.

#include "tests/support/ProgramTest.h"
#include "tests/support/Tools.h"

#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QtTest>

#include <cmath>
#include <cstring>

#ifndef ZWEBM_PROGRAM
#error "ZWEBM_PROGRAM must name the built program"
#endif

namespace {

// The highest absolute sample of the sound of `file`, decoded by ffmpeg as
// 32-bit float; -1 when it cannot be decoded.
double peakOf(const QString& file) {
  const QByteArray out = ztest::ffmpegDecode(file, {"-vn", "-f", "f32le"});
  if (out.size() < 4) return -1;
  double peak = 0;
  for (qsizetype i = 0; i + 4 <= out.size(); i += 4) {
    float v;
    std::memcpy(&v, out.constData() + i, sizeof v);
    peak = std::max(peak, double(std::fabs(v)));
  }
  return peak;
}

// A one-second stereo WAV of a 440 Hz tone at `level` in WAVE_FORMAT_EXTENSIBLE
// with the PCM sub-format: `validBits` of each 32-bit word, left-justified.
QByteArray extensibleWav(int validBits, double level) {
  constexpr quint32 kRate = 48000;
  constexpr quint16 kChannels = 2;
  QByteArray data;
  QDataStream samples(&data, QIODevice::WriteOnly);
  samples.setByteOrder(QDataStream::LittleEndian);
  for (quint32 i = 0; i < kRate; ++i) {
    const double v = level * std::sin(2 * M_PI * 440 * i / kRate);
    const qint32 word = qint32(std::lround(v * double(1LL << (validBits - 1)))) * (1 << (32 - validBits));
    for (int c = 0; c < kChannels; ++c) samples << word;
  }
  QByteArray wav;
  QDataStream w(&wav, QIODevice::WriteOnly);
  w.setByteOrder(QDataStream::LittleEndian);
  const QByteArray pcm = QByteArray::fromHex("0100000000001000800000aa00389b71");
  w.writeRawData("RIFF", 4);
  w << quint32(4 + 8 + 40 + 8 + data.size());
  w.writeRawData("WAVEfmt ", 8);
  // The format: extensible, 32-bit words, the valid bits, front left and right, PCM.
  w << quint32(40) << quint16(0xFFFE) << kChannels << kRate << quint32(kRate * kChannels * 4)
    << quint16(kChannels * 4) << quint16(32) << quint16(22) << quint16(validBits) << quint32(0x3);
  w.writeRawData(pcm.constData(), int(pcm.size()));
  w.writeRawData("data", 4);
  w << quint32(data.size());
  w.writeRawData(data.constData(), int(data.size()));
  return wav;
}

// ffmpeg's options for one second of a 440 Hz tone at -6 dBFS in every
// channel of `layout` at 48 kHz.
QStringList toneInEveryChannel(const QString& layout, int channels) {
  QStringList each;
  for (int i = 0; i < channels; ++i) each << QStringLiteral("0.5*sin(2*PI*440*t)");
  return {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
          QStringLiteral("aevalsrc=%1:c=%2:s=48000:d=1").arg(each.join('|'), layout)};
}

}  // namespace

class TestSoundLevels : public ztest::ProgramTest {
  Q_OBJECT

  QString pictures_;  // a one-second PNG sequence at 10 fps

 private Q_SLOTS:
  void initTestCase() {
    QVERIFY(makeToolFolder());
    pictures_ = media(QStringLiteral("pictures"));
    QVERIFY(QDir().mkpath(pictures_));
    QVERIFY(ztest::ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=64x48:r=10:d=1", pictures_ + "/p_%02d.png"}));
  }
  void cleanupTestCase() { env_.reset(); }

  // The sound of a picture sequence from a WAV file, and of a video file,
  // each holding one -6 dBFS tone in every channel.
  void levels_data() {
    QTest::addColumn<QString>("file");        // made in the media folder
    QTest::addColumn<QStringList>("making");  // ffmpeg's options before the file; empty: written here
    QTest::addColumn<bool>("wav");            // the sound of the picture sequence, else a video
    QTest::addColumn<double>("peak");         // the output's level
    // Stereo keeps each channel's level; surround folds to 0.5 x (1 + 0.707 + 0.707) of it.
    const double stereo = 0.5, folded = 0.5 * 0.5 * (1 + 0.707 + 0.707);
    const QStringList video{"-f", "lavfi", "-i", "testsrc2=s=64x48:r=10:d=1"};
    QTest::newRow("WAV, 24 valid bits in 32") << "valid24.wav" << QStringList() << true << stereo;
    QTest::newRow("WAV, 24-bit") << "s24.wav"
                                 << (toneInEveryChannel("stereo", 2) + QStringList{"-c:a", "pcm_s24le"})
                                 << true << stereo;
    QTest::newRow("WAV, 32-bit") << "s32.wav"
                                 << (toneInEveryChannel("stereo", 2) + QStringList{"-c:a", "pcm_s32le"})
                                 << true << stereo;
    QTest::newRow("WAV, float") << "f32.wav"
                                << (toneInEveryChannel("stereo", 2) + QStringList{"-c:a", "pcm_f32le"})
                                << true << stereo;
    QTest::newRow("WAV, 5.1") << "surround51.wav"
                              << (toneInEveryChannel("5.1", 6) + QStringList{"-c:a", "pcm_s16le"}) << true
                              << folded;
    QTest::newRow("WAV, 7.1") << "surround71.wav"
                              << (toneInEveryChannel("7.1", 8) + QStringList{"-c:a", "pcm_s24le"}) << true
                              << folded;
    QTest::newRow("MKV, 5.1 PCM") << "surround51.mkv"
                                  << (video + toneInEveryChannel("5.1", 6) +
                                      QStringList{"-c:v", "libx264", "-c:a", "pcm_s16le"})
                                  << false << folded;
    QTest::newRow("MP4, 5.1 AC-3") << "surround51.mp4"
                                   << (video + toneInEveryChannel("5.1", 6) +
                                       QStringList{"-c:v", "libx264", "-c:a", "ac3"})
                                   << false << folded;
    QTest::newRow("MKV, 5.1 E-AC-3") << "surround51-eac3.mkv"
                                     << (video + toneInEveryChannel("5.1", 6) +
                                         QStringList{"-c:v", "libx264", "-c:a", "eac3"})
                                     << false << folded;
    QTest::newRow("MKV, 7.1 FLAC") << "surround71.mkv"
                                   << (video + toneInEveryChannel("7.1", 8) +
                                       QStringList{"-c:v", "libx264", "-c:a", "flac"})
                                   << false << folded;
  }

  void levels() {
    QFETCH(QString, file);
    QFETCH(QStringList, making);
    QFETCH(bool, wav);
    QFETCH(double, peak);
    const QString source = media(file);
    if (making.isEmpty())
      QVERIFY(ztest::putFileBytes(source, extensibleWav(24, 0.5)));
    else
      QVERIFY(ztest::ffmpeg(making + QStringList{source}));
    const QString out = dir_.path() + QStringLiteral("/out/sound.webm");
    const QStringList args = wav ? QStringList{"--convert", pictures_, out, "--fps", "10", "--wav", source}
                                 : QStringList{"--convert", source, out};
    const ztest::ProgramRun r = zwebm(args);
    QCOMPARE(r.code, 0);
    QVERIFY2(r.lines.last().contains(QStringLiteral(" audio=1 ")), qPrintable(r.lines.join('\n')));
    const double level = peakOf(out);
    QFile::remove(out);
    // Opus keeps a tone's peak within a few per cent.
    QVERIFY2(std::fabs(level - peak) < 0.06,
             qPrintable(QStringLiteral("%1 instead of %2").arg(level).arg(peak)));
    QVERIFY(level < 1);
  }
};

QTEST_GUILESS_MAIN(TestSoundLevels)
#include "tst_soundlevels.moc"
