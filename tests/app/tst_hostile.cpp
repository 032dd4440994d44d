// Hostile media: small files whose headers claim absurd rates, times and
// sizes. Each is made at test time (ffmpeg, libtiff) with the claimed values
// changed, and the program, run as a user would, must answer within a
// bounded time and, with its address space capped, without running out of
// memory: a clear result or a clear error, never a crash or a run of days.

#include "tests/support/FakeHost.h"
#include "tests/support/Mp4Boxes.h"
#include "tests/support/TiffWrite.h"
#include "tests/support/Tools.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QtEndian>
#include <QtTest>

#include <tiffio.h>

#include <signal.h>

#ifndef ZWEBM_PROGRAM
#error "ZWEBM_PROGRAM must name the built program"
#endif

namespace {

#ifdef ZWEBM_SANITIZED
// The sanitizers reserve terabytes of shadow memory, so the address space is
// not capped there, and everything runs slower.
constexpr bool kCapMemory = false;
constexpr int kSlowdown = 4;
#else
constexpr bool kCapMemory = true;
constexpr int kSlowdown = 1;
#endif

constexpr qint64 kGiB = qint64(1) << 30;

struct Outcome {
  bool finished = false;  // ended by itself within the time allowed
  int code = -1;          // exit code; -2 when it crashed
  qint64 ms = 0;          // from the start, or from the cancel when one was sent
  QStringList lines;
};

// Makes every picture of the MP4's video track last `delta` units of its
// time scale: each stts entry of the video track gets that delta, and its
// mdhd the matching duration; its edits run to the track's end.
bool stretchVideo(const QString& path, quint32 delta) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return false;
  QByteArray d = f.readAll();
  f.close();
  QList<QPair<QByteArray, qsizetype>> list;
  ztest::mp4Boxes(d, 0, d.size(), list);
  bool video = false, done = false;
  qsizetype mdhd = -1, elst = -1;
  for (const auto& [type, at] : list) {
    if (type == "trak") video = false, mdhd = -1, elst = -1;
    if (type == "elst") elst = at;
    if (type == "mdhd") mdhd = at;
    if (type == "hdlr") video = d.mid(at + 16, 4) == "vide";
    if (type != "stts" || !video || mdhd < 0 || d.at(mdhd + 8) != 0) continue;
    const quint32 entries = qFromBigEndian<quint32>(d.constData() + at + 12);
    quint64 count = 0;
    for (quint32 i = 0; i < entries; ++i) {
      const qsizetype e = at + 16 + qsizetype(i) * 8;
      count += qFromBigEndian<quint32>(d.constData() + e);
      qToBigEndian<quint32>(delta, d.data() + e + 4);
    }
    qToBigEndian<quint32>(quint32(std::min<quint64>(count * delta, 0xffffffffu)), d.data() + mdhd + 24);
    // The video's edits (version 0) show the whole stretched track: a
    // duration of 0 runs to the track's end.
    if (elst >= 0 && d.at(elst + 8) == 0) {
      const quint32 edits = qFromBigEndian<quint32>(d.constData() + elst + 12);
      for (quint32 i = 0; i < edits; ++i) {
        const qsizetype e = elst + 16 + qsizetype(i) * 12;
        if (qFromBigEndian<qint32>(d.constData() + e + 4) >= 0) qToBigEndian<quint32>(0, d.data() + e);
      }
    }
    done = true;
  }
  return done && f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(d) == d.size();
}

// A TIFF of the given layout whose one strip (per plane) or one tile holds a
// few bytes of deflate data: a tiny file that claims a huge picture.
struct TiffClaim {
  quint32 width, height;
  quint16 bits, samples, photometric, planar;
  bool tiled;
};

bool writeClaim(const QString& path, const TiffClaim& c) {
  TIFF* tif = ztest::startTiff(path, c.width, c.height, c.bits, c.samples, c.photometric, c.planar);
  if (!tif) return false;
  TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
  if (c.tiled) {
    TIFFSetField(tif, TIFFTAG_TILEWIDTH, c.width);
    TIFFSetField(tif, TIFFTAG_TILELENGTH, c.height);
  } else {
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, c.height);
  }
  QByteArray data = qCompress(QByteArray(64, '\0')).mid(4);  // a zlib stream of 64 zero bytes
  const int pieces = c.planar == PLANARCONFIG_SEPARATE ? c.samples : 1;
  bool ok = true;
  for (int p = 0; p < pieces; ++p)
    ok = ok && (c.tiled ? TIFFWriteRawTile(tif, quint32(p), data.data(), data.size())
                        : TIFFWriteRawStrip(tif, quint32(p), data.data(), data.size())) > 0;
  TIFFClose(tif);
  return ok;
}

// Sets the sample rate a WAV file declares in its "fmt " chunk.
bool setWavRate(const QString& from, const QString& to, quint32 rate) {
  QFile f(from);
  if (!f.open(QIODevice::ReadOnly)) return false;
  QByteArray d = f.readAll();
  const qsizetype fmt = d.indexOf("fmt ");
  if (fmt < 0 || fmt + 16 > d.size()) return false;
  qToLittleEndian<quint32>(rate, d.data() + fmt + 12);
  QFile out(to);
  return out.open(QIODevice::WriteOnly | QIODevice::Truncate) && out.write(d) == d.size();
}

// The sample frames an IMA-ADPCM WAV holds: whole blocks of
// (block align - 4 x channels) x 2 / channels + 1 frames.
qint64 adpcmFrames(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return -1;
  const QByteArray d = f.readAll();
  const qsizetype fmt = d.indexOf("fmt "), data = d.indexOf("data");
  if (fmt < 0 || data < 0) return -1;
  const int channels = qFromLittleEndian<quint16>(d.constData() + fmt + 10);
  const int align = qFromLittleEndian<quint16>(d.constData() + fmt + 20);
  const quint32 bytes = qFromLittleEndian<quint32>(d.constData() + data + 4);
  if (channels < 1 || align <= 4 * channels) return -1;
  return qint64(bytes / quint32(align)) * ((align - 4 * channels) * 2 / channels + 1);
}

}  // namespace

class TestHostile : public QObject {
  Q_OBJECT

  QTemporaryDir dir_;
  std::unique_ptr<ztest::PrivateEnv> env_;
  QString program_;
  QString path(const QString& name) const { return dir_.path() + QLatin1Char('/') + name; }

  // Runs the program with `args`, its address space capped at `capBytes`,
  // for at most `timeoutMs`; with `cancel` it gets SIGTERM once it has
  // printed its first progress line (the conversion runs), and the time is
  // then counted from there.
  Outcome run(const QStringList& args, qint64 capBytes, int timeoutMs, bool cancel = false) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("en_US.UTF-8"));  // the error texts in English
    // glibc reserves 64 MiB of address space for each thread's arena (up to
    // eight per core); two arenas keep the cap about memory, alike on every
    // number of cores.
    env.insert(QStringLiteral("MALLOC_ARENA_MAX"), QStringLiteral("2"));
    p.setProcessEnvironment(env);
    if (kCapMemory)
      p.start(QStringLiteral("prlimit"),
              QStringList{QStringLiteral("--as=%1").arg(capBytes), QStringLiteral("--"), program_} + args);
    else
      p.start(program_, args);
    Outcome o;
    if (!p.waitForStarted()) return o;
    QElapsedTimer clock;
    clock.start();
    QByteArray out;
    if (cancel) {
      while (!out.startsWith("progress ") && !out.contains("\nprogress ") && p.state() == QProcess::Running &&
             clock.elapsed() < 120000 * kSlowdown) {
        p.waitForReadyRead(1000);
        out += p.readAllStandardOutput();
      }
      if (p.state() == QProcess::Running) {
        ::kill(pid_t(p.processId()), SIGTERM);
        clock.restart();
      }
    }
    o.finished = p.waitForFinished(timeoutMs * kSlowdown);
    o.ms = clock.elapsed();
    if (!o.finished) {
      p.kill();
      p.waitForFinished();
    }
    o.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -2;
    out += p.readAllStandardOutput();
    o.lines = QString::fromUtf8(out).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    return o;
  }

  // No temporary file of the program is left in `folder`.
  static QStringList leftovers(const QString& folder) {
    return QDir(folder).entryList({QStringLiteral("*.part")}, QDir::Files | QDir::Hidden);
  }

 private Q_SLOTS:
  void initTestCase() {
    env_ = std::make_unique<ztest::PrivateEnv>();
    program_ = ztest::toolFolderCopy(QStringLiteral(ZWEBM_PROGRAM), dir_.path());
    QVERIFY(!program_.isEmpty());
    for (const char* folder : {"mp4", "wav", "tiff", "webm"}) QDir().mkpath(path(QLatin1String(folder)));
  }

  void cleanupTestCase() { env_.reset(); }

  // An MP4 with AAC audio whose video track claims pictures of hours or
  // years: the output is paced onto the claimed rate and the audio padded
  // with silence to the video's end, in bounded steps that a cancel stops.
  void mp4Rates_data() {
    QTest::addColumn<quint32>("secondsPerFrame");
    QTest::addColumn<bool>("cancel");  // SIGTERM after the first progress line
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("expected");  // the OK line's dur, or a part of the ERROR line
    QTest::newRow("one frame per 10^9 s: over 24 hours")
        << quint32(1000000000) << false << 1 << "longer than 24 hours";
    QTest::newRow("one frame per hour: two hours, silence padded")
        << quint32(3600) << false << 0 << "7200.000";
    QTest::newRow("one frame per hour, cancelled") << quint32(3600) << true << 1 << "Conversion failed";
  }
  void mp4Rates() {
    QFETCH(quint32, secondsPerFrame);
    QFETCH(bool, cancel);
    QFETCH(int, code);
    QFETCH(QString, expected);
    const QString input = path(QStringLiteral("mp4/%1.mp4").arg(secondsPerFrame));
    if (!QFile::exists(input)) {
      // Two pictures of one second (time scale 1) with a second of AAC.
      QVERIFY(ztest::ffmpeg({"-f", "lavfi", "-i", "color=c=red:s=16x16:r=1", "-f", "lavfi", "-i",
                             "sine=frequency=440:sample_rate=48000:duration=2", "-t", "2", "-c:v", "libx264",
                             "-video_track_timescale", "1", "-c:a", "aac", "-b:a", "32k", input}));
      QVERIFY(stretchVideo(input, secondsPerFrame));
    }
    const QString output = path(QStringLiteral("out/mp4-%1-%2.webm").arg(secondsPerFrame).arg(int(cancel)));
    const Outcome o =
        run({QStringLiteral("--convert"), input, output}, 2 * kGiB, cancel ? 1000 : 300000, cancel);
    QVERIFY2(o.finished, qPrintable(QStringLiteral("still running after %1 ms").arg(o.ms)));
    QCOMPARE(o.code, code);
    const QString last = o.lines.value(o.lines.size() - 1);
    if (code == 0) {
      QVERIFY2(last.startsWith(QStringLiteral("OK ")), qPrintable(last));
      QCOMPARE(ztest::lineFields(last).value(QStringLiteral("dur")), expected);
      QCOMPARE(ztest::lineFields(last).value(QStringLiteral("audio")), QStringLiteral("1"));
      QVERIFY(QFileInfo(output).size() > 0);
    } else {
      QVERIFY2(last.startsWith(QStringLiteral("ERROR ")) && last.contains(expected), qPrintable(last));
      QVERIFY(!QFile::exists(output));
    }
    QCOMPARE(leftovers(path(QStringLiteral("out"))), QStringList());
  }

  // An IMA-ADPCM WAV beside a one-picture sequence, declaring rates from
  // 1 Hz to 637 MHz: rates outside 1,000 to 768,000 Hz make the WAV
  // unreadable, so the sequence has no sound; the rates inside are decoded
  // whole, resampled in bounded pieces.
  void wavRates_data() {
    QTest::addColumn<quint32>("rate");
    QTest::addColumn<bool>("audio");
    QTest::newRow("1 Hz") << quint32(1) << false;
    QTest::newRow("999 Hz") << quint32(999) << false;
    QTest::newRow("1,000 Hz") << quint32(1000) << true;
    QTest::newRow("768,000 Hz") << quint32(768000) << true;
    QTest::newRow("768,001 Hz") << quint32(768001) << false;
    QTest::newRow("637,582,208 Hz") << quint32(637582208) << false;
  }
  void wavRates() {
    QFETCH(quint32, rate);
    QFETCH(bool, audio);
    const QString made = path(QStringLiteral("wav/made.wav"));
    if (!QFile::exists(made))
      QVERIFY(ztest::ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=8000:duration=1", "-ac",
                             "1", "-c:a", "adpcm_ima_wav", made}));
    const qint64 frames = adpcmFrames(made);
    QVERIFY(frames > 0);
    const QString folder = path(QStringLiteral("wav/%1").arg(rate));
    QDir().mkpath(folder);
    QImage picture(16, 16, QImage::Format_RGB32);
    picture.fill(Qt::red);
    QVERIFY(picture.save(folder + QStringLiteral("/img_0001.png")));
    QVERIFY(setWavRate(made, folder + QStringLiteral("/sound.wav"), rate));

    const Outcome o =
        run({QStringLiteral("--inspect"), folder + QStringLiteral("/img_0001.png")}, kGiB, 30000);
    QVERIFY2(o.finished, qPrintable(QStringLiteral("still running after %1 ms").arg(o.ms)));
    QCOMPARE(o.code, 0);
    QVERIFY(!o.lines.isEmpty());
    const auto info = ztest::lineFields(o.lines.first());
    QCOMPARE(info.value(QStringLiteral("audio")), QString::number(audio ? 1 : 0));
    const QStringList audioLines = o.lines.filter(QRegularExpression(QStringLiteral("^AUDIO ")));
    QCOMPARE(audioLines.size(), audio ? 1 : 0);
    if (audio) {
      // All of the sound, at 48 kHz.
      const double seconds =
          ztest::lineFields(audioLines.first()).value(QStringLiteral("samples")).toDouble() / 48000;
      QVERIFY2(std::abs(seconds * rate - double(frames)) <= 0.02 * double(frames),
               qPrintable(audioLines.first()));
    }
  }

  // Tiny TIFFs claiming 16384 x 16384 pictures whose strip or tile buffer
  // alone would take gigabytes: "Image not readable", with the address
  // space capped at 3 GiB.
  void tiffSizes_data() {
    QTest::addColumn<quint16>("bits");
    QTest::addColumn<quint16>("samples");
    QTest::addColumn<quint16>("photometric");
    QTest::addColumn<quint16>("planar");
    QTest::addColumn<bool>("tiled");
    QTest::newRow("CMYK with 4 extra samples, 16 bit, one strip")
        << quint16(16) << quint16(8) << quint16(PHOTOMETRIC_SEPARATED) << quint16(PLANARCONFIG_CONTIG)
        << false;
    QTest::newRow("the same in separate planes")
        << quint16(16) << quint16(8) << quint16(PHOTOMETRIC_SEPARATED) << quint16(PLANARCONFIG_SEPARATE)
        << false;
    QTest::newRow("the same in one tile") << quint16(16) << quint16(8) << quint16(PHOTOMETRIC_SEPARATED)
                                          << quint16(PLANARCONFIG_CONTIG) << true;
    QTest::newRow("grey with alpha, 16 bit, one strip")
        << quint16(16) << quint16(2) << quint16(PHOTOMETRIC_MINISBLACK) << quint16(PLANARCONFIG_CONTIG)
        << false;
    QTest::newRow("RGB, 8 bit, one strip (read by Qt)")
        << quint16(8) << quint16(3) << quint16(PHOTOMETRIC_RGB) << quint16(PLANARCONFIG_CONTIG) << false;
  }
  void tiffSizes() {
    QFETCH(quint16, bits);
    QFETCH(quint16, samples);
    QFETCH(quint16, photometric);
    QFETCH(quint16, planar);
    QFETCH(bool, tiled);
    const QString file = path(QStringLiteral("tiff/%1.tif").arg(QTest::currentDataTag()).replace(' ', '_'));
    QVERIFY(writeClaim(file, {16384, 16384, bits, samples, photometric, planar, tiled}));
    QVERIFY2(QFileInfo(file).size() < 1024, qPrintable(QString::number(QFileInfo(file).size())));
    const Outcome o = run({QStringLiteral("--inspect"), file}, 3 * kGiB, 60000);
    QVERIFY2(o.finished, qPrintable(QStringLiteral("still running after %1 ms").arg(o.ms)));
    QCOMPARE(o.code, 1);
    QCOMPARE(o.lines.size(), 1);
    QVERIFY2(o.lines.first().startsWith(QStringLiteral("ERROR Image not readable")),
             qPrintable(o.lines.first()));
  }

  // A sequence of six 8192x8200 RGBA pictures (256 MiB each once decoded,
  // a few hundred KB as PNG) read forward with the address space capped at
  // 1200 MiB: the program with one such picture needs about 700 MiB, and the
  // read-ahead keeps at most 512 MiB of decoded pictures besides it, so every
  // picture is read. Four pictures decoded ahead at once, whatever their
  // size, would need over 1.4 GiB.
  void largePicturesUnderCap() {
    const QString folder = path(QStringLiteral("large"));
    QDir().mkpath(folder);
    const QString first = folder + QStringLiteral("/p_0001.png");
    QVERIFY(ztest::ffmpeg(
        {"-f", "lavfi", "-i", "color=c=red@0.5:s=8192x8200:d=1,format=rgba", "-frames:v", "1", first}));
    for (int i = 2; i <= 6; ++i) QVERIFY(QFile::copy(first, folder + QStringLiteral("/p_000%1.png").arg(i)));
    const Outcome o = run({QStringLiteral("--inspect"), folder}, 1200 * (qint64(1) << 20), 120000);
    QVERIFY2(o.finished, qPrintable(QStringLiteral("still running after %1 ms").arg(o.ms)));
    QCOMPARE(o.code, 0);
    QVERIFY2(o.lines.filter(QStringLiteral("ERROR")).isEmpty(), qPrintable(o.lines.join('\n')));
    const QStringList video = o.lines.filter(QRegularExpression(QStringLiteral("^VIDEO ")));
    QCOMPARE(video.size(), 1);
    QCOMPARE(ztest::lineFields(video.first()).value(QStringLiteral("decoded")), QStringLiteral("6"));
  }

  // A small VP9 WebM whose third picture comes long after the second. The
  // output keeps its constant rate, its progress total follows the output
  // frames that the times really give, a cancel ends it at once, and times
  // that would make it longer than 24 hours fail at the start.
  void webmTimeGaps_data() {
    QTest::addColumn<QString>("gap");  // seconds
    QTest::addColumn<int>("cancelAfterMs");
    QTest::addColumn<int>("code");
    QTest::newRow("100 s: converted, progress counts the paced frames") << "100" << 0 << 0;
    QTest::newRow("10 hours: cancelled") << "36000" << 2000 << 1;
    QTest::newRow("49.7 days: over 24 hours") << "4294967.296" << 0 << 1;
  }
  void webmTimeGaps() {
    QFETCH(QString, gap);
    QFETCH(int, cancelAfterMs);
    QFETCH(int, code);
    const QString input = path(QStringLiteral("webm/gap%1.webm").arg(gap));
    QVERIFY(ztest::ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=16x16:rate=10:duration=3.7", "-vf",
                           QStringLiteral("setpts='if(gte(N,2),PTS+%1/TB,PTS)'").arg(gap), "-fps_mode",
                           "passthrough", "-c:v", "libvpx-vp9", "-f", "webm", input}));
    QVERIFY(QFileInfo(input).size() < 4096);
    const QString output = path(QStringLiteral("out/gap%1.webm").arg(gap));
    const Outcome o = run({QStringLiteral("--convert"), input, output}, 2 * kGiB,
                          cancelAfterMs > 0 ? 1000 : 120000, cancelAfterMs);
    QVERIFY2(o.finished, qPrintable(QStringLiteral("still running after %1 ms").arg(o.ms)));
    QCOMPARE(o.code, code);
    QVERIFY(!o.lines.isEmpty());
    const QString last = o.lines.last();
    // Before the result no line claims that all frames are done.
    const long long total =
        code == 0 ? ztest::lineFields(last).value(QStringLiteral("frames")).toLongLong() : 0;
    for (const QString& line : o.lines.mid(0, o.lines.size() - 1)) {
      const QStringList parts = line.mid(9).split(QLatin1Char('/'));
      QVERIFY2(line.startsWith(QStringLiteral("progress ")) && parts.size() == 2, qPrintable(line));
      QVERIFY2(parts[0].toLongLong() < parts[1].toLongLong() || parts[0].toLongLong() == total,
               qPrintable(line));
      if (code == 0) QVERIFY2(parts[1].toLongLong() >= total * 95 / 100, qPrintable(line));
    }
    if (code == 0) {
      QVERIFY2(last.startsWith(QStringLiteral("OK ")), qPrintable(last));
      QVERIFY2(total > 1000, qPrintable(last));
      // How many progress lines come depends on the machine's speed (at most one
      // per tenth, reported every 100 ms); the checks above hold for each of them.
      QVERIFY(o.lines.size() >= 2);
    } else {
      QVERIFY2(last.startsWith(QStringLiteral("ERROR ")) && last.size() > 6, qPrintable(last));
      if (cancelAfterMs == 0)
        QVERIFY2(last.contains(QStringLiteral("longer than 24 hours")), qPrintable(last));
      QVERIFY(!QFile::exists(output));
    }
    QCOMPARE(leftovers(path(QStringLiteral("out"))), QStringList());
  }
};

QTEST_GUILESS_MAIN(TestHostile)
#include "tst_hostile.moc"
