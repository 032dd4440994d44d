// The processors a process may use: its affinity mask, as taskset sets it,
// and its control group's CPU quota, read from a folder laid out as /proc
// and /sys are.

#include "toolkit/base/Platform.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <sched.h>
#include <sys/stat.h>
#include <thread>

using zorvane::platform::affinityCpuCount;
using zorvane::platform::cgroupCpuQuota;

namespace {

using Files = QMap<QString, QByteArray>;  // path below the root -> content; "FIFO" makes a FIFO

// The fourth field is the part of the file system that is mounted, the fifth the mount point, and
// the type follows the lone dash. "shared:9" is an optional field that some rows below leave out,
// so the dash has to be searched for, not counted to.
const QByteArray kV2Mount = "41 31 0:38 / /sys/fs/cgroup rw,nosuid,relatime shared:9 - cgroup2 cgroup2 rw\n";
// Both lines have the type "cgroup"; only the options at the end tell which hierarchy carries the
// cpu controller.
const QByteArray kV1CpuMount =
    "32 31 0:29 / /sys/fs/cgroup/cpu,cpuacct rw,relatime shared:10 - cgroup cgroup rw,cpu,cpuacct\n"
    "35 31 0:32 / /sys/fs/cgroup/memory rw,relatime shared:11 - cgroup cgroup rw,memory\n";

// Lays the files out below `root`, making the folders each one needs, and stops with false at the
// first failure, so a test never runs on half a tree.
bool lay(const QString& root, const Files& files) {
  for (auto it = files.begin(); it != files.end(); ++it) {
    const QString path = root + QLatin1Char('/') + it.key();
    if (!QDir().mkpath(QFileInfo(path).path())) return false;
    if (it.value() == "FIFO") {
      if (::mkfifo(QFile::encodeName(path).constData(), 0600) != 0) return false;
      // A FIFO must not reach the open below: opening it for writing would block until somebody
      // reads.
      continue;
    }
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(it.value()) != it.value().size()) return false;
  }
  return true;
}

// The processors of this process's own mask, in order.
QList<int> ownCpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  QList<int> cpus;
  // Process 0 means the calling thread. On failure the list is empty, which makes the test skip
  // instead of fail.
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return cpus;
  for (int i = 0; i < CPU_SETSIZE; ++i)
    if (CPU_ISSET(i, &set)) cpus.append(i);
  return cpus;
}

}  // namespace

// The affinity test works on the real mask of this process; the quota test reads only a folder it
// lays out itself, so its results do not depend on the group the test runs in.
class TestCpus : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  // A thread pinned to some of the processors counts those.
  void affinityFollowsTheMask_data() {
    QTest::addColumn<int>("pinned");
    QTest::newRow("one processor") << 1;
    QTest::newRow("two processors") << 2;
  }

  void affinityFollowsTheMask() {
    QFETCH(int, pinned);
    const QList<int> cpus = ownCpus();
    if (cpus.size() < pinned) QSKIP("fewer processors in this process's mask");
    // Stays -1 when the mask cannot be set, so that the comparison fails instead of passing on an
    // old value.
    int counted = -1;
    // On Linux the mask belongs to a thread, so the pinning is done in a short-lived one and the
    // main thread keeps its own. join() comes before `counted` is read.
    std::thread([&] {
      cpu_set_t set;
      CPU_ZERO(&set);
      // Takes processors out of the own mask rather than 0, 1 and so on: with a mask of 2 and 3,
      // processor 0 might not be available.
      for (int i = 0; i < pinned; ++i) CPU_SET(cpus[i], &set);
      if (::sched_setaffinity(0, sizeof set, &set) == 0) counted = affinityCpuCount();
    }).join();
    QCOMPARE(counted, pinned);
    // The main thread still counts its full mask, so the count follows the calling thread.
    QCOMPARE(affinityCpuCount(), int(cpus.size()));
  }

  void cgroupQuota_data() {
    QTest::addColumn<Files>("files");
    QTest::addColumn<int>("quota");
    const QString v2Group = QStringLiteral("sys/fs/cgroup/user.slice/job.scope/");
    // The word "max" means no limit, and 0 is how the function reports that there is none.
    QTest::newRow("v2: no quota") << Files{{"proc/self/cgroup", "0::/user.slice/job.scope\n"},
                                           {"proc/self/mountinfo", kV2Mount},
                                           {v2Group + "cpu.max", "max 100000\n"}}
                                  << 0;
    // 150000 / 100000 is 1.5, and a part of a processor counts as a whole one: 2.
    QTest::newRow("v2: one and a half processors, rounded up")
        << Files{{"proc/self/cgroup", "0::/user.slice/job.scope\n"},
                 {"proc/self/mountinfo", kV2Mount},
                 {v2Group + "cpu.max", "150000 100000\n"}}
        << 2;
    // The group itself allows 400000 / 100000 = 4, the one above 100000 / 50000 = 2. Each level up
    // to the mount's top limits the process, so the lowest counts.
    QTest::newRow("v2: a group above has the lower quota")
        << Files{{"proc/self/cgroup", "0::/user.slice/job.scope\n"},
                 {"proc/self/mountinfo", kV2Mount},
                 {v2Group + "cpu.max", "400000 100000\n"},
                 {"sys/fs/cgroup/user.slice/cpu.max", "100000 50000\n"}}
        << 2;
    QTest::newRow("v2: a container's own group at the mount's top")
        << Files{{"proc/self/cgroup", "0::/\n"},
                 {"proc/self/mountinfo", kV2Mount},
                 {"sys/fs/cgroup/cpu.max", "300000 100000\n"}}
        << 3;
    // The mount shows /docker/abc as its top, so that prefix is taken off /docker/abc/inner and
    // "inner" is looked up below the mount point. It has no limit; the top gives 200000 / 100000 =
    // 2.
    QTest::newRow("v2: a mount that shows only the process's part")
        << Files{{"proc/self/cgroup", "0::/docker/abc/inner\n"},
                 {"proc/self/mountinfo",
                  "50 40 0:38 /docker/abc /sys/fs/cgroup rw,relatime - cgroup2 cgroup2 rw\n"},
                 {"sys/fs/cgroup/inner/cpu.max", "max 100000\n"},
                 {"sys/fs/cgroup/cpu.max", "200000 100000\n"}}
        << 2;
    // The path leads out of what is mounted, so it must not be joined to the mount point; the
    // quota at the top is used.
    QTest::newRow("v2: a group outside the mount counts as its top")
        << Files{{"proc/self/cgroup", "0::/../elsewhere\n"},
                 {"proc/self/mountinfo", kV2Mount},
                 {"sys/fs/cgroup/cpu.max", "100000 100000\n"}}
        << 1;
    // mountinfo writes a blank in a path as the octal escape \040, which has to be decoded before
    // the folder can be found. 2.5 rounds up to 3.
    QTest::newRow("v2: a mount point with a blank")
        << Files{{"proc/self/cgroup", "0::/job\n"},
                 {"proc/self/mountinfo", "41 31 0:38 / /sys/fs/my\\040groups rw - cgroup2 none rw\n"},
                 {"sys/fs/my groups/job/cpu.max", "250000 100000\n"}}
        << 3;
    // The memory line comes first and names another group, "/", so the line has to be chosen by
    // its controller. 250000 / 100000 rounds up to 3.
    QTest::newRow("v1: quota over period")
        << Files{{"proc/self/cgroup", "5:memory:/\n4:cpu,cpuacct:/job\n"},
                 {"proc/self/mountinfo", kV1CpuMount},
                 {"sys/fs/cgroup/cpu,cpuacct/job/cpu.cfs_quota_us", "250000\n"},
                 {"sys/fs/cgroup/cpu,cpuacct/job/cpu.cfs_period_us", "100000\n"}}
        << 3;
    // In v1 a quota of -1 stands for no limit; it must not enter the division.
    QTest::newRow("v1: no quota") << Files{{"proc/self/cgroup", "4:cpu,cpuacct:/job\n"},
                                           {"proc/self/mountinfo", kV1CpuMount},
                                           {"sys/fs/cgroup/cpu,cpuacct/job/cpu.cfs_quota_us", "-1\n"},
                                           {"sys/fs/cgroup/cpu,cpuacct/job/cpu.cfs_period_us", "100000\n"}}
                                  << 0;
    // Both kinds are mounted and the v2 one has no cpu.max, so finding a v2 mount must not end the
    // search before v1 is read.
    QTest::newRow("v1 quota beside a v2 mount without one")
        << Files{{"proc/self/cgroup", "4:cpu,cpuacct:/\n0::/\n"},
                 {"proc/self/mountinfo", kV1CpuMount + kV2Mount},
                 {"sys/fs/cgroup/cpu,cpuacct/cpu.cfs_quota_us", "100000\n"},
                 {"sys/fs/cgroup/cpu,cpuacct/cpu.cfs_period_us", "100000\n"}}
        << 1;
    QTest::newRow("unreadable quota text") << Files{{"proc/self/cgroup", "0::/job\n"},
                                                    {"proc/self/mountinfo", kV2Mount},
                                                    {"sys/fs/cgroup/job/cpu.max", "lots of it\n"}}
                                           << 0;
    // Nobody writes to this FIFO, so a plain blocking open for reading would hang the test; it has
    // to count as no quota.
    QTest::newRow("a FIFO in the quota's place") << Files{{"proc/self/cgroup", "0::/job\n"},
                                                          {"proc/self/mountinfo", kV2Mount},
                                                          {"sys/fs/cgroup/job/cpu.max", "FIFO"}}
                                                 << 0;
    // The process names a group, but without a cgroup mount there is no folder to look it up in.
    QTest::newRow("no cgroup mounted")
        << Files{{"proc/self/cgroup", "0::/job\n"},
                 {"proc/self/mountinfo", "22 1 8:1 / / rw - ext4 /dev/sda1 rw\n"}}
        << 0;
    QTest::newRow("nothing to read") << Files{} << 0;
  }

  void cgroupQuota() {
    // QFETCH is a macro, and the comma in the map's full type would split its arguments; the alias
    // avoids that.
    QFETCH(Files, files);
    QFETCH(int, quota);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(lay(dir.path(), files));
    QCOMPARE(cgroupCpuQuota(dir.path()), quota);
  }
};

QTEST_GUILESS_MAIN(TestCpus)
#include "tst_cpus.moc"
