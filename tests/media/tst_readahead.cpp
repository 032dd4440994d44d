// The read-ahead of image sequences over real PNG files: every picture asked
// for arrives, in its own file's pixels, and the pictures decoded or being
// decoded at once stay within the byte budget, never fewer than the one
// asked for.

#include "media/Readahead.h"

#include <QDeadlineTimer>
#include <QImage>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

using zwebm::Readahead;

class TestReadahead : public QObject {
  Q_OBJECT

  QTemporaryDir dir_;
  static constexpr int kFiles = 8;
  QString file(int i) const { return dir_.filePath(QStringLiteral("p_%1.png").arg(i)); }

 private Q_SLOTS:
  void initTestCase() {
    for (int i = 0; i < kFiles; ++i) {
      QImage img(16, 8, QImage::Format_RGBA8888);
      img.fill(QColor(i * 30, 10, 200, 255));
      QVERIFY(img.save(file(i)));
    }
  }

  // Pictures decoded and not yet handed back by the caller, counted as the
  // decodes start and as the caller is done with a picture it took: at most
  // the pictures the budget holds ahead plus the one in the caller's hands,
  // and never fewer than the one asked for.
  void budget_data() {
    QTest::addColumn<qint64>("pictureBytes");
    QTest::addColumn<qint64>("budgetBytes");
    QTest::addColumn<int>("ahead");  // pictures the budget holds, within the window of four
    QTest::newRow("larger than the budget: only the picture asked for") << qint64(600) << qint64(512) << 0;
    QTest::newRow("exactly the budget: one") << qint64(512) << qint64(512) << 1;
    QTest::newRow("two fit") << qint64(256) << qint64(512) << 2;
    QTest::newRow("three fit, a remainder left") << qint64(170) << qint64(512) << 3;
    QTest::newRow("small pictures: the window") << qint64(1) << qint64(512) << 4;
  }

  void budget() {
    QFETCH(qint64, pictureBytes);
    QFETCH(qint64, budgetBytes);
    QFETCH(int, ahead);
    std::atomic<int> held{0};
    std::atomic<int> peak{0};
    auto decode = [&](const QString& path, QImage& out, QString* why) {
      const int now = ++held;
      int seen = peak.load();
      while (now > seen && !peak.compare_exchange_weak(seen, now)) {
      }
      if (!out.load(path)) {
        *why = QStringLiteral("unreadable");
        return false;
      }
      return true;
    };
    Readahead readahead(decode, pictureBytes, budgetBytes);
    for (int i = 0; i < kFiles; ++i) {
      std::vector<std::pair<long long, QString>> window;
      for (int j = i; j < std::min(kFiles, i + Readahead::kPictures); ++j) window.emplace_back(j, file(j));
      readahead.want(window);
      // Let the workers fill what the budget allows before the picture is
      // taken, so that a budget not kept would show.
      const int fill = std::min(ahead, int(window.size()));
      QDeadlineTimer deadline(5000);
      while (held.load() < fill && !deadline.hasExpired()) std::this_thread::yield();
      QImage image;
      QString why;
      QVERIFY2(readahead.take(i, image, &why), qPrintable(why));
      QCOMPARE(image.pixelColor(3, 3), QColor(i * 30, 10, 200, 255));
      --held;  // the caller is done with it
    }
    QVERIFY2(peak.load() >= std::max(ahead, 1), qPrintable(QString::number(peak.load())));
    QVERIFY2(peak.load() <= ahead + 1, qPrintable(QString::number(peak.load())));
    if (ahead == 0) QCOMPARE(peak.load(), 1);
  }

  // A frame asked for again while its abandoned decode still runs (the
  // window moved on and came back, as after a seek back) takes that decode
  // over instead of starting a second one beside it: the file is decoded
  // once, the picture arrives, and the budget of one picture is never held
  // by two decodes of the same frame.
  void frameAskedForAgainWhileDecodingIsDecodedOnce() {
    std::mutex mutex;
    std::condition_variable changed;
    bool open = false;
    int started = 0;
    int firstDecodes = 0;
    auto decode = [&](const QString& path, QImage& out, QString* why) {
      {
        std::unique_lock<std::mutex> lock(mutex);
        if (path == file(0)) {
          ++firstDecodes;
          ++started;
          changed.notify_all();
          changed.wait(lock, [&] { return open; });
        }
      }
      if (out.load(path)) return true;
      *why = QStringLiteral("unreadable");
      return false;
    };
    {
      Readahead ahead(decode, 512, 512);
      ahead.want({{0, file(0)}, {1, file(1)}});
      {
        std::unique_lock<std::mutex> lock(mutex);
        QVERIFY(changed.wait_for(lock, std::chrono::seconds(5), [&] { return started > 0; }));
      }
      ahead.want({{1, file(1)}, {2, file(2)}});  // frame 0's decode is abandoned
      ahead.want({{0, file(0)}, {1, file(1)}});  // and asked for again
      {
        std::lock_guard<std::mutex> lock(mutex);
        open = true;
      }
      changed.notify_all();
      for (int i = 0; i < 2; ++i) {
        QImage image;
        QString why;
        QVERIFY2(ahead.take(i, image, &why), qPrintable(why));
        QCOMPARE(image.pixelColor(3, 3), QColor(i * 30, 10, 200, 255));
      }
    }  // every decode started has ended here
    QCOMPARE(firstDecodes, 1);
  }

  // A frame dropped from the window is no longer queued: taking it fails at
  // once, as for a frame never queued, whether its decode had not started or
  // still runs (the take does not wait for that decode, which its worker
  // throws away); the frames still wanted arrive.
  void droppedFrameFailsAtOnce_data() {
    QTest::addColumn<bool>("decoding");
    QTest::newRow("dropped while queued") << false;
    QTest::newRow("dropped while its decode runs") << true;
  }

  void droppedFrameFailsAtOnce() {
    QFETCH(bool, decoding);
    std::mutex mutex;
    std::condition_variable changed;
    bool open = false;
    bool started = false;
    auto decode = [&](const QString& path, QImage& out, QString* why) {
      if (path == file(0)) {
        std::unique_lock<std::mutex> lock(mutex);
        started = true;
        changed.notify_all();
        changed.wait(lock, [&] { return open; });
      }
      if (out.load(path)) return true;
      *why = QStringLiteral("unreadable");
      return false;
    };
    auto release = [&] {
      std::lock_guard<std::mutex> lock(mutex);
      open = true;
      changed.notify_all();
    };
    {
      // Without room in the budget nothing starts before it is taken.
      Readahead ahead(decode, 512, decoding ? 512 : 0);
      ahead.want({{0, file(0)}, {1, file(1)}});
      if (decoding) {
        std::unique_lock<std::mutex> lock(mutex);
        QVERIFY(changed.wait_for(lock, std::chrono::seconds(5), [&] { return started; }));
      }
      ahead.want({{1, file(1)}, {2, file(2)}});  // frame 0 leaves the window
      QImage image;
      QString why;
      // The take runs on a thread of its own, watched: one that waited for
      // the dropped frame's decode would wait for good, so after a while the
      // decode is released, and a take that still does not return ends the
      // test with its name rather than at the test runner's time-out.
      bool taken = false;
      std::mutex takeMutex;
      std::condition_variable takeEnded;
      bool returned = false;
      std::thread taker([&] {
        const bool ok = ahead.take(0, image, &why);
        std::lock_guard<std::mutex> lock(takeMutex);
        taken = ok;
        returned = true;
        takeEnded.notify_all();
      });
      bool waited = false;
      {
        std::unique_lock<std::mutex> lock(takeMutex);
        if (!takeEnded.wait_for(lock, std::chrono::seconds(10), [&] { return returned; })) {
          waited = true;
          lock.unlock();
          release();
          lock.lock();
          if (!takeEnded.wait_for(lock, std::chrono::seconds(10), [&] { return returned; }))
            qFatal("taking the dropped frame waits for its decode and does not return");
        }
      }
      taker.join();
      release();
      QVERIFY2(!waited, "taking the dropped frame waited for its decode");
      QVERIFY(!taken);
      QCOMPARE(why, QStringLiteral("Image not readable"));
      QVERIFY(image.isNull());
      for (int i = 1; i < 3; ++i) {
        QVERIFY2(ahead.take(i, image, &why), qPrintable(why));
        QCOMPARE(image.pixelColor(3, 3), QColor(i * 30, 10, 200, 255));
      }
    }  // every decode started has ended here
    QCOMPARE(started, decoding);
  }

  // A decode that throws (on a worker, or on the caller's thread when the
  // picture is asked for before a worker took it) fails that picture with
  // the reason of what it threw; the pictures around it arrive.
  void throwingDecodeFailsThatPicture() {
    Readahead ahead(
        [this](const QString& path, QImage& out, QString*) {
          if (path == file(2)) throw std::runtime_error("decoder broke");
          return out.load(path);
        },
        512);
    ahead.want({{0, file(0)}, {1, file(1)}, {2, file(2)}, {3, file(3)}});
    for (int i = 0; i < 4; ++i) {
      QImage image;
      QString why;
      const bool taken = ahead.take(i, image, &why);
      QCOMPARE(taken, i != 2);
      if (i == 2) {
        QCOMPARE(why, QStringLiteral("Image not readable\ndecoder broke"));
        QVERIFY(image.isNull());
      }
    }
  }

  // A picture larger than the budget is still read when asked for, with
  // nothing queued ahead of it started; a failing file reports its reason.
  void askedForPictureAlwaysRead() {
    Readahead ahead(
        [](const QString& path, QImage& out, QString* why) {
          if (out.load(path)) return true;
          *why = QStringLiteral("unreadable");
          return false;
        },
        qint64(1) << 40, 0);
    ahead.want({{0, file(0)}, {1, dir_.filePath(QStringLiteral("missing.png"))}});
    QImage image;
    QString why;
    QVERIFY(ahead.take(0, image, &why));
    QCOMPARE(image.size(), QSize(16, 8));
    QVERIFY(!ahead.take(1, image, &why));
    QCOMPARE(why, QStringLiteral("unreadable"));
    QVERIFY(!ahead.take(5, image, &why));  // never queued
  }
};

QTEST_GUILESS_MAIN(TestReadahead)
#include "tst_readahead.moc"
