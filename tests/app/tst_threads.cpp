// A conversion's threads follow the processors the process may use, not the
// machine's: pinned to two of them (taskset), a conversion of each kind of
// source runs, beside its own thread and the two encoder jobs, at most one
// thread per processor in each pool of workers it has (pixel rows, the
// source's decoding or read-ahead, the encoders).

#include "tests/support/ProgramTest.h"

#include <QDir>
#include <QImage>
#include <QProcess>
#include <QtTest>

#include <sched.h>

namespace {

// The first `count` processors of this process's own mask, as taskset
// names them ("0,1"); empty when it has fewer.
QString firstCpus(int count) {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return {};
  QStringList cpus;
  for (int i = 0; i < CPU_SETSIZE && cpus.size() < count; ++i)
    if (CPU_ISSET(i, &set)) cpus.append(QString::number(i));
  return cpus.size() == count ? cpus.join(QLatin1Char(',')) : QString();
}

// The threads the process `pid` runs now; -1 when it is gone.
int threadsOf(qint64 pid) {
  const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
  if (!tasks.exists()) return -1;
  return int(tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
}

}  // namespace

class TestThreads : public ztest::ProgramTest {
  Q_OBJECT

 private Q_SLOTS:
  void initTestCase() {
    QVERIFY(makeToolFolder());
    // 320 x 240: pictures with enough rows for the row workers. Ten seconds,
    // so that a conversion is still under way after its first progress.
    const QString lavfi = QStringLiteral("lavfi");
    QVERIFY(ztest::ffmpeg({"-f", lavfi, "-i", "testsrc2=size=320x240:rate=30:duration=10", "-c:v", "libx264",
                           "-preset", "ultrafast", "-pix_fmt", "yuv420p", media(QStringLiteral("clip.mp4"))}));
    QVERIFY(ztest::ffmpeg({"-f", lavfi, "-i", "testsrc2=size=320x240:rate=30:duration=10", "-vf",
                           "format=yuva420p,geq=lum='lum(X,Y)':cb='cb(X,Y)':cr='cr(X,Y)':a='if(lt(X,160),40,230)'",
                           "-c:v", "libvpx-vp9", "-deadline", "realtime", "-cpu-used", "8", "-f", "webm",
                           media(QStringLiteral("alpha.webm"))}));
    const QString seq = media(QStringLiteral("seq"));
    QVERIFY(QDir().mkpath(seq));
    for (int i = 1; i <= 300; ++i) {
      QImage img(320, 240, QImage::Format_RGBA8888);
      img.fill(QColor(i % 256, 100, 200, i % 2 ? 255 : 128));
      QVERIFY(img.save(QStringLiteral("%1/img_%2.png").arg(seq).arg(i, 4, 10, QLatin1Char('0'))));
    }
  }

  void pinnedConversionRunsFewThreads_data() {
    QTest::addColumn<QString>("input");
    QTest::newRow("H.264 video (FFmpeg's decoder)") << QStringLiteral("clip.mp4");
    QTest::newRow("VP9 WebM with alpha (two libvpx decoders)") << QStringLiteral("alpha.webm");
    QTest::newRow("PNG sequence with alpha (read-ahead)") << QStringLiteral("seq");
  }

  void pinnedConversionRunsFewThreads() {
    QFETCH(QString, input);
    constexpr int kCpus = 2;
    const QString cpus = firstCpus(kCpus);
    if (cpus.isEmpty()) QSKIP("fewer than two processors in this process's mask");
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(QStringLiteral("taskset"), {QStringLiteral("-c"), cpus, program_, QStringLiteral("--convert"),
                                        media(input), dir_.path() + QStringLiteral("/out/threads.webm")});
    QVERIFY(p.waitForStarted());
    // The threads once the conversion is under way: at its first progress
    // lines, every pool has started (the encoders have passed their look-ahead).
    int most = 0, seen = 0;
    QByteArray pending;
    while (seen < 3 && p.state() == QProcess::Running && p.waitForReadyRead(60000)) {
      pending += p.readAllStandardOutput();
      qsizetype end;
      while ((end = pending.indexOf('\n')) >= 0) {
        const QByteArray line = pending.left(end);
        pending.remove(0, end + 1);
        if (!line.startsWith("progress ")) continue;
        const int now = threadsOf(p.processId());
        QVERIFY2(now > 0, line.constData());
        most = std::max(most, now);
        ++seen;
      }
    }
    p.kill();
    p.waitForFinished();
    QVERIFY2(seen > 0, "no progress while the conversion ran");
    QVERIFY2(most <= 3 + 3 * kCpus, qPrintable(QStringLiteral("%1 threads").arg(most)));
  }
};

QTEST_GUILESS_MAIN(TestThreads)
#include "tst_threads.moc"
