// The termination notice against real signals: made and destroyed many times
// while other threads send SIGTERM, SIGINT and SIGHUP to the process.

#include "toolkit/base/Platform.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

// Signals that arrive while no notice lives (the test's own handling).
std::atomic<int> g_between{0};
extern "C" void countBetween(int) { g_between.fetch_add(1); }

// Gives the three signals `handler` and returns nothing; the test's process
// must never end by one of them.
void handleSignals(void (*handler)(int)) {
  struct sigaction sa {};
  sa.sa_handler = handler;
  sa.sa_flags = SA_RESTART;
  sigemptyset(&sa.sa_mask);
  for (int s : kSignals) ::sigaction(s, &sa, nullptr);
}

// Blocks (or unblocks) the three signals for the calling thread.
void maskSignals(int how) {
  sigset_t set;
  sigemptyset(&set);
  for (int s : kSignals) sigaddset(&set, s);
  pthread_sigmask(how, &set, nullptr);
}

// Threads that send the three signals in turn to the whole process until
// destroyed. The signals are handled on these threads: the test's own thread
// blocks them, as a program's other threads may be the ones a signal reaches.
class Senders {
 public:
  explicit Senders(int count) {
    for (int i = 0; i < count; ++i) {
      threads_.emplace_back([this, i] {
        maskSignals(SIG_UNBLOCK);
        for (unsigned n = unsigned(i); !stop_.load(); ++n) {
          ::kill(::getpid(), kSignals[n % std::size(kSignals)]);
          if (n % 64 == 0) std::this_thread::yield();
        }
      });
    }
  }
  ~Senders() {
    stop_.store(true);
    for (auto& t : threads_) t.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::vector<std::thread> threads_;
};

}  // namespace

class TestTermination : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  // 1,000 notices in a row under a stream of signals: each one hands signals
  // to its event loop, none ends the process, and once a notice is gone no
  // byte reaches the files that get its pipe's numbers.
  void noticesComeAndGoWhileSignalsArrive() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    handleSignals(countBetween);
    maskSignals(SIG_BLOCK);
    std::vector<QString> files;
    int withoutSignal = 0;
    {
      Senders senders(3);
      for (int round = 0; round < 1000; ++round) {
        {
          int seen = 0;
          const zorvane::platform::TerminationNotice notice([&seen](int signal) {
            if (signal == SIGTERM || signal == SIGINT || signal == SIGHUP) ++seen;
          });
          QVERIFY(notice.active());
          const QDeadlineTimer deadline(5000);
          while (seen == 0 && !deadline.hasExpired()) QCoreApplication::processEvents();
          if (seen == 0) ++withoutSignal;
        }
        // The files opened right after the close get the pipe's numbers;
        // they stay open while the senders go on, then must still be empty.
        std::vector<std::unique_ptr<QFile>> open;
        for (int k = 0; k < 2; ++k) {
          files.push_back(dir.filePath(QStringLiteral("after-%1-%2").arg(round).arg(k)));
          open.push_back(std::make_unique<QFile>(files.back()));
          QVERIFY(open.back()->open(QIODevice::WriteOnly | QIODevice::Unbuffered));
        }
        const int before = g_between.load();
        const QDeadlineTimer settle(5000);
        while (g_between.load() < before + 3 && !settle.hasExpired()) std::this_thread::yield();
      }
    }
    maskSignals(SIG_UNBLOCK);
    QCOMPARE(withoutSignal, 0);
    QVERIFY(g_between.load() > 0);
    for (const QString& f : files) QVERIFY2(QFileInfo(f).size() == 0, qPrintable(f));
  }
};

QTEST_GUILESS_MAIN(TestTermination)
#include "tst_termination.moc"
