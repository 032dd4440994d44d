// The thread that runs its owner's jobs one at a time: every job runs once,
// in order, on one thread kept across jobs, and the owner sees a job's
// results after waiting for it, also when the thread is destroyed.

#include "media/JobThread.h"

#include <QtTest>

#include <atomic>
#include <new>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

using zwebm::JobThread;

class TestJobThread : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void jobsRunInOrderOnOneThread() {
    JobThread worker;
    worker.wait();  // nothing started: returns at once
    std::vector<int> ran;
    std::set<std::thread::id> threads;
    for (int i = 0; i < 300; ++i) {
      worker.start([&, i] {
        ran.push_back(i);
        threads.insert(std::this_thread::get_id());
      });
      worker.wait();
      QCOMPARE(int(ran.size()), i + 1);  // the job's result is seen after wait
    }
    QCOMPARE(threads.size(), size_t(1));
    QVERIFY(*threads.begin() != std::this_thread::get_id());
    for (int i = 0; i < 300; ++i) QCOMPARE(ran[size_t(i)], i);
  }

  // Two workers side by side, as the colour and alpha encoders run.
  void twoWorkersSideBySide() {
    JobThread a, b;
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    auto job = [&] {
      if (++inside == 2) overlapped = true;
      QDeadlineTimer deadline(2000);
      while (!overlapped && !deadline.hasExpired()) std::this_thread::yield();
      --inside;
    };
    a.start(job);
    b.start(job);
    a.wait();
    b.wait();
    QVERIFY(overlapped.load());
  }

  // A job that throws fails with the reason of what it threw, on the
  // thread and (when no thread can be had) on the caller's; the process goes
  // on and so does the thread: the next job runs.
  void throwingJobFails_data() {
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("reason");
    QTest::newRow("std::exception") << 0 << QStringLiteral("the job broke");
    QTest::newRow("out of memory") << 1 << QStringLiteral("Not enough memory.");
    QTest::newRow("anything else") << 2 << QStringLiteral("An unexpected internal error occurred.");
  }

  void throwingJobFails() {
    QFETCH(int, kind);
    QFETCH(QString, reason);
    JobThread worker;
    worker.start([kind] {
      if (kind == 0) throw std::runtime_error("the job broke");
      if (kind == 1) throw std::bad_alloc();
      throw 42;
    });
    QString why;
    QVERIFY(!worker.wait(&why));
    QCOMPARE(why, reason);
    bool ran = false;
    worker.start([&] { ran = true; });
    QVERIFY(worker.wait(&why));
    QVERIFY(ran);
  }

  // Destroying the worker while a job runs lets the job finish first.
  void destructorWaitsForTheJob() {
    std::atomic<bool> started{false}, finished{false};
    {
      JobThread worker;
      worker.start([&] {
        started = true;
        QDeadlineTimer deadline(200);
        while (!deadline.hasExpired()) std::this_thread::yield();
        finished = true;
      });
      QDeadlineTimer deadline(5000);
      while (!started && !deadline.hasExpired()) std::this_thread::yield();
    }
    QVERIFY(finished.load());
  }
};

QTEST_GUILESS_MAIN(TestJobThread)
#include "tst_jobthread.moc"
