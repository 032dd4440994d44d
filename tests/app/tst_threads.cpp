// A conversion's threads follow the processors the process may use, not the
// machine's: pinned to two of them (taskset), or in a control group of its
// own with a CPU quota of one processor (as root, where the system lets the
// test make one), a conversion of each kind of source runs, beside its own
// thread and the two encoder jobs, at most one thread per processor in each
// pool of workers it has (pixel rows, the source's decoding or read-ahead,
// the encoders).

#include "tests/support/ProgramTest.h"

#include <QDir>
#include <QFile>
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

bool writeFile(const QString& path, const QByteArray& text) {
  QFile f(path);
  return f.open(QIODevice::WriteOnly) && f.write(text) == text.size() && f.flush();
}

// A control group of the test's own below the top of the system's CPU
// controller (cgroup v2 where it hands out "cpu", else v1's "cpu"
// hierarchy), with a quota of `cpus` processors; removed again by the
// destructor, once the processes put into it have ended. path() is empty
// when the system does not let the test make one.
class QuotaGroup {
 public:
  explicit QuotaGroup(int cpus) {
    const QString name = QStringLiteral("/zwebm-test-%1").arg(QCoreApplication::applicationPid());
    const QByteArray quota = QByteArray::number(cpus * 100000);
    QFile controllers(QStringLiteral("/sys/fs/cgroup/cgroup.subtree_control"));
    if (controllers.open(QIODevice::ReadOnly) && controllers.readAll().trimmed().split(' ').contains("cpu")) {
      take(QStringLiteral("/sys/fs/cgroup") + name, QStringLiteral("cpu.max"), quota + " 100000");
      return;
    }
    for (const char* top : {"/sys/fs/cgroup/cpu", "/sys/fs/cgroup/cpu,cpuacct"}) {
      if (!QFile::exists(QLatin1String(top) + QStringLiteral("/cpu.cfs_quota_us"))) continue;
      if (take(QLatin1String(top) + name, QStringLiteral("cpu.cfs_period_us"), "100000"))
        take(path_, QStringLiteral("cpu.cfs_quota_us"), quota);
      return;
    }
  }
  ~QuotaGroup() {
    if (!made_.isEmpty()) QDir().rmdir(made_);
  }
  QuotaGroup(const QuotaGroup&) = delete;
  QuotaGroup& operator=(const QuotaGroup&) = delete;

  QString path() const { return path_; }

 private:
  // Makes `folder` (unless made) and writes `text` into its `file`.
  bool take(const QString& folder, const QString& file, const QByteArray& text) {
    if (made_.isEmpty()) {
      if (!QDir().mkdir(folder)) return false;
      made_ = folder;
    }
    path_ = writeFile(folder + QLatin1Char('/') + file, text) ? folder : QString();
    return !path_.isEmpty();
  }

  QString made_;
  QString path_;
};

}  // namespace

class TestThreads : public ztest::ProgramTest {
  Q_OBJECT

 private Q_SLOTS:
  void initTestCase() {
    QVERIFY(makeToolFolder());
    // 320 x 240: pictures with enough rows for the row workers. Ten seconds,
    // so that a conversion is still under way after its first progress.
    const QString lavfi = QStringLiteral("lavfi");
    QVERIFY(
        ztest::ffmpeg({"-f", lavfi, "-i", "testsrc2=size=320x240:rate=30:duration=10", "-c:v", "libx264",
                       "-preset", "ultrafast", "-pix_fmt", "yuv420p", media(QStringLiteral("clip.mp4"))}));
    QVERIFY(ztest::ffmpeg(
        {"-f", lavfi, "-i", "testsrc2=size=320x240:rate=30:duration=10", "-vf",
         "format=yuva420p,geq=lum='lum(X,Y)':cb='cb(X,Y)':cr='cr(X,Y)':a='if(lt(X,160),40,230)'", "-c:v",
         "libvpx-vp9", "-deadline", "realtime", "-cpu-used", "8", "-f", "webm",
         media(QStringLiteral("alpha.webm"))}));
    const QString seq = media(QStringLiteral("seq"));
    QVERIFY(QDir().mkpath(seq));
    for (int i = 1; i <= 300; ++i) {
      QImage img(320, 240, QImage::Format_RGBA8888);
      img.fill(QColor(i % 256, 100, 200, i % 2 ? 255 : 128));
      QVERIFY(img.save(QStringLiteral("%1/img_%2.png").arg(seq).arg(i, 4, 10, QLatin1Char('0'))));
    }
  }

  void limitedConversionRunsFewThreads_data() {
    QTest::addColumn<QString>("input");
    QTest::addColumn<bool>("quota");  // else the affinity mask
    QTest::addColumn<int>("cpus");
    const struct {
      const char* name;
      const char* input;
    } sources[] = {
        {"H.264 video (FFmpeg's decoder)", "clip.mp4"},
        {"VP9 WebM with alpha (two libvpx decoders)", "alpha.webm"},
        {"PNG sequence with alpha (read-ahead)", "seq"},
    };
    for (const auto& source : sources) {
      QTest::addRow("%s on two processors", source.name) << QString::fromLatin1(source.input) << false << 2;
      QTest::addRow("%s with a quota of one", source.name) << QString::fromLatin1(source.input) << true << 1;
    }
  }

  void limitedConversionRunsFewThreads() {
    QFETCH(QString, input);
    QFETCH(bool, quota);
    QFETCH(int, cpus);
    const QStringList convert{program_, QStringLiteral("--convert"), media(input),
                              dir_.path() + QStringLiteral("/out/threads.webm")};
    QStringList command;
    std::unique_ptr<QuotaGroup> group;
    if (quota) {
      ZTEST_NEEDS_ROOT("make a control group");
      group = std::make_unique<QuotaGroup>(cpus);
      if (group->path().isEmpty()) QSKIP("the system lets the test make no control group with a CPU quota");
      // The shell puts itself into the group, then becomes the program.
      command = QStringList{QStringLiteral("sh"), QStringLiteral("-c"),
                            QStringLiteral("echo $$ > \"$0/cgroup.procs\" && exec \"$@\""), group->path()} +
                convert;
    } else {
      const QString mask = firstCpus(cpus);
      if (mask.isEmpty()) QSKIP("fewer processors in this process's mask");
      command = QStringList{QStringLiteral("taskset"), QStringLiteral("-c"), mask} + convert;
    }
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(command.first(), command.mid(1));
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
    QVERIFY2(most <= 3 + 3 * cpus, qPrintable(QStringLiteral("%1 threads").arg(most)));
  }
};

QTEST_GUILESS_MAIN(TestThreads)
#include "tst_threads.moc"
