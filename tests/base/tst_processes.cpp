// The process queries against real processes started by the test.

#include "toolkit/base/Processes.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

using namespace zorvane;

// Looks for this test itself in a process snapshot, then for two copies of `sleep` running under
// their own name. The slots run in the order they are declared and share running_: the first row
// of queriesByNameIgnoreCase fills it, the later rows reuse it, and endedProcessIsGone kills the
// processes and empties it.
class TestProcesses : public QObject {
  Q_OBJECT

  QTemporaryDir dir_;
  QString exe_;  // a copy of `sleep` under a name of our own
  std::vector<std::unique_ptr<QProcess>> running_;

  // Returns the pid, or -1 when the program did not start, so callers test for > 0. The QProcess
  // moves into running_ because destroying it would kill the process.
  qint64 start() {
    auto p = std::make_unique<QProcess>();
    p->start(exe_, {QStringLiteral("30")});
    if (!p->waitForStarted()) return -1;
    const qint64 pid = p->processId();
    running_.push_back(std::move(p));
    return pid;
  }

 private Q_SLOTS:
  void initTestCase() {
    exe_ = dir_.path() + QStringLiteral("/ZorvTestProc");
    QVERIFY(QFile::copy(QStringLiteral("/bin/sleep"), exe_));
    QFile::setPermissions(exe_, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  }

  // Finds something to kill only when endedProcessIsGone has not emptied running_, as when a
  // single test function is run.
  void cleanupTestCase() {
    for (auto& p : running_) {
      p->kill();
      p->waitForFinished();
    }
  }

  void snapshotListsThisProcess() {
    bool ok = false;
    const QList<processes::Entry> list = processes::snapshot(&ok);
    QVERIFY(ok);
    const uint32_t self = uint32_t(QCoreApplication::applicationPid());
    const auto it =
        std::find_if(list.begin(), list.end(), [&](const processes::Entry& e) { return e.pid == self; });
    QVERIFY(it != list.end());
    QCOMPARE(it->exeName, QFileInfo(QCoreApplication::applicationFilePath()).fileName());
    QVERIFY(it->parentPid != 0);
    QCOMPARE(processes::exeByPid().value(self), it->exeName);
  }

  void queriesByNameIgnoreCase_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("found");
    QTest::newRow("exact") << "ZorvTestProc" << true;
    QTest::newRow("other case") << "zorvtestPROC" << true;
    QTest::newRow("part of the name") << "ZorvTest" << false;
    QTest::newRow("with a suffix") << "ZorvTestProc.exe" << false;
    QTest::newRow("empty name") << "" << false;
  }

  void queriesByNameIgnoreCase() {
    QFETCH(QString, name);
    QFETCH(bool, found);
    // Only the first row starts processes. With two more for each row, pidsOf would no longer
    // return exactly 2.
    if (running_.empty()) {
      QVERIFY(start() > 0);
      QVERIFY(start() > 0);
    }
    QCOMPARE(processes::isRunning(name), found);
    const QList<uint32_t> pids = processes::pidsOf(name);
    QCOMPARE(pids.size(), found ? 2 : 0);
    QCOMPARE(processes::firstPidOf(name), found ? pids.first() : 0u);
    if (found) {
      QVERIFY(pids.contains(uint32_t(running_[0]->processId())));
      QVERIFY(pids.contains(uint32_t(running_[1]->processId())));
    }
  }

  void endedProcessIsGone() {
    for (auto& p : running_) {
      p->kill();
      // kill() only sends the signal; the wait lets the process end and be reaped before the query
      // below.
      p->waitForFinished();
    }
    running_.clear();
    QVERIFY(!processes::isRunning(QStringLiteral("ZorvTestProc")));
  }
};

QTEST_GUILESS_MAIN(TestProcesses)
#include "tst_processes.moc"
