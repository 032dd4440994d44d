// The preview player: the picture for the requested time, the seek-or-decode
// rule seen from outside, collapsed and overtaken requests, close and destroy
// while decoding, and the queued frame notices.
//
// The fixtures are 2 s ramps at 25 fps (50 frames, 64x48) whose frame n has
// one flat grey: luma 20 + 4n in an H.264 MP4 and a VP9 WebM (key frame every
// 12 frames, so that seeks land before the target), and grey 20 + 4n in a PNG
// sequence. The picture's middle pixel tells which frame is shown.

#include "media/Preview.h"

#include "tests/support/Tools.h"
#include "toolkit/core/Failure.h"
#include "toolkit/core/Localize.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <stdexcept>

using zwebm::PreviewPlayer;

namespace {

constexpr int kFrames = 50;
constexpr int kWait = 15000;  // ms; generous for loaded CI machines

struct Fixture {
  QString path;
  bool rgbRamp = false;  // grey 20 + 4n in RGB (PNG) rather than luma 20 + 4n
};

// The frame index a picture shows, -1 for a null picture, -2 for a picture
// that matches no frame of the ramp.
int frameIndex(const QImage& image, bool rgbRamp) {
  if (image.isNull()) return -1;
  const int grey = qRed(image.pixel(image.width() / 2, image.height() / 2));
  int best = -2;
  double bestError = 1.6;
  for (int n = 0; n < kFrames; ++n) {
    const double expected = rgbRamp ? 20.0 + 4.0 * n : (4.0 + 4.0 * n) * 255.0 / 219.0;
    const double error = std::fabs(grey - expected);
    if (error < bestError) {
      bestError = error;
      best = n;
    }
  }
  return best;
}

// Counts the notices and checks that each arrives on the owner's thread.
struct Notices {
  int count = 0;
  bool offThread = false;
  std::function<void()> callback() {
    QThread* owner = QThread::currentThread();
    return [this, owner] {
      ++count;
      if (QThread::currentThread() != owner) offThread = true;
    };
  }
};

// Waits (running the event loop) until `player` shows frame `expected`;
// returns the frame shown last, for the comparison that follows.
int waitForFrame(const PreviewPlayer& player, bool rgbRamp, int expected) {
  (void)QTest::qWaitFor([&] { return frameIndex(player.image(), rgbRamp) == expected; }, kWait);
  return frameIndex(player.image(), rgbRamp);
}

// The preview decoder's body throws.
void previewFault(const char* body) {
  if (std::strcmp(body, "preview") == 0) throw std::runtime_error("decoder fault");
}

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

}  // namespace

Q_DECLARE_METATYPE(QVector<double>)
Q_DECLARE_METATYPE(QVector<int>)

class TestPreview : public QObject {
  Q_OBJECT

  QTemporaryDir dir;
  QHash<QString, Fixture> fixtures;

  Fixture fixture(const QString& kind) const { return fixtures.value(kind); }

  void addKinds() { QTest::addColumn<QString>("kind"); }

 private Q_SLOTS:
  void initTestCase() {
    QVERIFY(dir.isValid());
    const QString ramp = QStringLiteral("color=c=black:s=64x48:r=25:d=2");
    const QString lumaRamp = QStringLiteral("format=yuv420p,geq=lum='20+4*N':cb=128:cr=128");
    const QString mp4 = dir.filePath(QStringLiteral("ramp.mp4"));
    QVERIFY(ztest::ffmpeg(
        {"-f", "lavfi", "-i", ramp, "-vf", lumaRamp, "-c:v", "libx264", "-qp", "0", "-g", "12", mp4}));
    const QString webm = dir.filePath(QStringLiteral("ramp.webm"));
    QVERIFY(ztest::ffmpeg({"-f", "lavfi", "-i", ramp, "-vf", lumaRamp, "-c:v", "libvpx-vp9", "-lossless", "1",
                           "-g", "12", webm}));
    const QString seq = dir.filePath(QStringLiteral("seq"));
    QVERIFY(QDir().mkpath(seq));
    QVERIFY(
        ztest::ffmpeg({"-f", "lavfi", "-i", ramp, "-vf", "format=rgb24,geq=r='20+4*N':g='20+4*N':b='20+4*N'",
                       seq + QStringLiteral("/f_%03d.png")}));
    // With B-frames (key frames at 0, 12, 24, 36, 48), in MP4 and in MPEG-TS,
    // whose time stamps start at about 1.4 s.
    const QString mp4b = dir.filePath(QStringLiteral("ramp_b.mp4"));
    QVERIFY(ztest::ffmpeg({"-f", "lavfi", "-i", ramp, "-vf", lumaRamp, "-c:v", "libx264", "-qp", "2", "-bf",
                           "3", "-g", "12", "-x264-params", "b-adapt=0:scenecut=0", mp4b}));
    const QString tsb = dir.filePath(QStringLiteral("ramp_b.ts"));
    QVERIFY(ztest::ffmpeg({"-i", mp4b, "-c", "copy", tsb}));
    fixtures.insert(QStringLiteral("mp4 B-frames"), {mp4b, false});
    fixtures.insert(QStringLiteral("ts B-frames"), {tsb, false});
    fixtures.insert(QStringLiteral("mp4"), {mp4, false});
    fixtures.insert(QStringLiteral("webm"), {webm, false});
    fixtures.insert(QStringLiteral("png"), {seq, true});
  }

  // A run of requests on one player, each answered with the frame nearest to
  // the requested time: forward steps, jumps, steps back, times before the
  // start and after the end, and times that are not finite numbers.
  void requestsAnswered_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QVector<double>>("times");
    QTest::addColumn<QVector<int>>("frames");
    // Times sit within 0.01 s of a frame's time, clear of the half-frame
    // boundaries. No two neighbouring rows expect the same frame, so every
    // step must change the picture.
    const QVector<double> walk{0.0,  0.41, 0.73, 1.91, 0.29, 5.0,   -1.0,  1.31,
                               1.69, 1.59, kInf, kNaN, 0.97, -kInf, 1e300, 0.05};
    const QVector<int> frames{0, 10, 18, 48, 7, 49, 0, 33, 42, 40, 49, 0, 24, 0, 49, 1};
    for (const char* kind : {"mp4", "webm", "png"})
      QTest::newRow(kind) << QString::fromLatin1(kind) << walk << frames;
  }

  void requestsAnswered() {
    QFETCH(QString, kind);
    QFETCH(QVector<double>, times);
    QFETCH(QVector<int>, frames);
    const Fixture f = fixture(kind);
    Notices notices;
    PreviewPlayer player(notices.callback());
    player.open(f.path, 25, QString());
    QCOMPARE(waitForFrame(player, f.rgbRamp, 0), 0);
    for (int i = 0; i < times.size(); ++i) {
      player.request(times[i]);
      QCOMPARE(waitForFrame(player, f.rgbRamp, frames[i]), frames[i]);
    }
    player.close();  // joins: every notice of the thread is posted now
    QVERIFY(player.image().isNull());
    QCoreApplication::processEvents();
    // One picture per answered change: the opening one and one per later row
    // (the first row asks for 0 s again, which changes nothing).
    QCOMPARE(notices.count, int(times.size()));
    QVERIFY(!notices.offThread);
  }

  // A burst of requests while the thread works collapses into the latest one,
  // also when the latest lies behind the picture being decoded towards.
  void newerRequestOvertakes_data() {
    addKinds();
    QTest::newRow("mp4") << QStringLiteral("mp4");
    QTest::newRow("webm") << QStringLiteral("webm");
  }

  void newerRequestOvertakes() {
    QFETCH(QString, kind);
    const Fixture f = fixture(kind);
    Notices notices;
    PreviewPlayer player(notices.callback());
    player.open(f.path, 25, QString());
    QCOMPARE(waitForFrame(player, f.rgbRamp, 0), 0);
    // Far ahead, then at once back near the start: the old target is dropped.
    player.request(1.91);
    player.request(0.09);
    QCOMPARE(waitForFrame(player, f.rgbRamp, 2), 2);
    // Scrubbing: 150 requests without the event loop running; only the last counts.
    for (int i = 0; i < 150; ++i) player.request(1.95 - i * 0.01);
    player.request(0.53);
    QCOMPARE(waitForFrame(player, f.rgbRamp, 13), 13);
    // Once the thread is idle the picture stays the answer to the last request.
    player.close();
    QCoreApplication::processEvents();
    QVERIFY(!notices.offThread);
  }

  // A request within half a frame (0.02 s at 25 fps) of the shown picture
  // renders nothing; the next real change renders exactly one picture.
  void withinHalfFrameRendersNothing() {
    const Fixture f = fixture(QStringLiteral("mp4"));
    Notices notices;
    PreviewPlayer player(notices.callback());
    player.request(1.0);
    player.open(f.path, 25, QString());
    QCOMPARE(waitForFrame(player, f.rgbRamp, 25), 25);
    QTRY_COMPARE_WITH_TIMEOUT(notices.count, 1, kWait);
    player.request(1.015);
    player.request(0.985);
    player.request(1.0);
    player.request(1.41);
    QCOMPARE(waitForFrame(player, f.rgbRamp, 35), 35);
    player.close();  // joins: every notice of the thread is posted now
    QCoreApplication::processEvents();
    QCOMPARE(notices.count, 2);
  }

  // Jumps show the requested picture itself: the first one after opening, one
  // frame before a key frame, and every picture in turn when stepping back
  // across a key frame (each step back seeks).
  void jumpsShowTheRequestedPicture_data() {
    addKinds();
    QTest::newRow("mp4 B-frames") << QStringLiteral("mp4 B-frames");
    QTest::newRow("ts B-frames") << QStringLiteral("ts B-frames");
  }

  void jumpsShowTheRequestedPicture() {
    QFETCH(QString, kind);
    const Fixture f = fixture(kind);
    PreviewPlayer player(nullptr);
    player.open(f.path, 25, QString());
    QCOMPARE(waitForFrame(player, f.rgbRamp, 0), 0);
    player.request(1.91);
    QCOMPARE(waitForFrame(player, f.rgbRamp, 48), 48);
    player.request(23 / 25.0);
    QCOMPARE(waitForFrame(player, f.rgbRamp, 23), 23);
    player.request(26 / 25.0);
    QCOMPARE(waitForFrame(player, f.rgbRamp, 26), 26);
    for (int n = 25; n >= 10; --n) {
      player.request(n / 25.0);
      QCOMPARE(waitForFrame(player, f.rgbRamp, n), n);
    }
  }

  // open keeps the time asked last; a fresh player starts at 0 s.
  void openShowsLastRequestedTime_data() {
    addKinds();
    QTest::newRow("mp4") << QStringLiteral("mp4");
    QTest::newRow("png") << QStringLiteral("png");
  }

  void openShowsLastRequestedTime() {
    QFETCH(QString, kind);
    const Fixture f = fixture(kind);
    PreviewPlayer player(nullptr);
    player.open(f.path, 25, QString());
    QCOMPARE(waitForFrame(player, f.rgbRamp, 0), 0);
    player.request(1.21);
    QCOMPARE(waitForFrame(player, f.rgbRamp, 30), 30);
    player.open(f.path, 25, QString());  // reopen: the picture restarts empty
    QCOMPARE(waitForFrame(player, f.rgbRamp, 30), 30);

    PreviewPlayer early(nullptr);
    early.request(0.77);  // before any open
    early.open(f.path, 25, QString());
    QCOMPARE(waitForFrame(early, f.rgbRamp, 19), 19);
  }

  // close stops a decode in progress, empties the picture and can be repeated;
  // a later open goes on with the last requested time.
  void closeWhileDecoding() {
    const Fixture f = fixture(QStringLiteral("webm"));
    Notices notices;
    PreviewPlayer player(notices.callback());
    for (int round = 0; round < 5; ++round) {
      player.open(f.path, 25, QString());
      player.request(1.91 - round * 0.2);
      player.close();
      QVERIFY(player.image().isNull());
      player.close();
    }
    player.request(1.91);
    player.open(f.path, 25, QString());
    QCOMPARE(waitForFrame(player, f.rgbRamp, 48), 48);
    QVERIFY(!notices.offThread);

    // Destroying running players (one working, one idle) stops and joins them.
    {
      PreviewPlayer busy(notices.callback());
      busy.open(f.path, 25, QString());
      busy.request(1.5);
      PreviewPlayer idle(notices.callback());
      idle.open(fixture(QStringLiteral("mp4")).path, 25, QString());
      QTRY_VERIFY_WITH_TIMEOUT(!idle.image().isNull(), kWait);
    }
  }

  // Notices still queued when the player is destroyed are dropped.
  void queuedNoticeDroppedWithPlayer() {
    int calls = 0;
    {
      PreviewPlayer player([&calls] { ++calls; });
      player.open(fixture(QStringLiteral("mp4")).path, 25, QString());
      // Wait without running the event loop, so the notice stays queued.
      for (int i = 0; i < kWait / 5 && player.image().isNull(); ++i) QThread::msleep(5);
      QVERIFY(!player.image().isNull());
    }
    QCoreApplication::processEvents();
    QCOMPARE(calls, 0);
  }

  // Every request is answered, also when its picture is the one already
  // shown: within half a frame of it, and anywhere after the source's end
  // once the end was reached. Such answers bring no new picture.
  void answeredWithShownPicture_data() {
    QTest::addColumn<QString>("kind");
    for (const char* kind : {"mp4", "webm", "png"}) QTest::newRow(kind) << QString::fromLatin1(kind);
  }

  void answeredWithShownPicture() {
    QFETCH(QString, kind);
    const Fixture f = fixture(kind);
    int frames = 0, answers = 0;
    zwebm::PreviewNotices notices;
    notices.frame = [&frames] { ++frames; };
    notices.answered = [&answers] { ++answers; };
    PreviewPlayer player(std::move(notices));
    player.open(f.path, 25, QString());
    QVERIFY(QTest::qWaitFor([&] { return player.answer().done; }, kWait));
    struct Step {
      double time;
      int frame;   // the picture that answers it
      bool fresh;  // a new picture
    };
    // 5 s: a jump past the end shows the last picture and reaches the end;
    // then up to a second after it, and within half a frame of a picture.
    const Step steps[] = {{5.0, 49, true},  {2.5, 49, false},   {1.97, 49, false},  {2.9, 49, false},
                          {0.41, 10, true}, {0.415, 10, false}, {0.395, 10, false}, {0.45, 11, true}};
    for (const Step& step : steps) {
      const int before = frames;
      player.request(step.time);
      QVERIFY(QTest::qWaitFor([&] { return player.answer().done; }, kWait));
      QCOMPARE(frameIndex(player.image(), f.rgbRamp), step.frame);
      QVERIFY(player.answer().readError.isEmpty());
      QCoreApplication::processEvents();  // a new picture's notice was posted before the answer
      QCOMPARE(frames - before, step.fresh ? 1 : 0);
    }
    player.close();
    QVERIFY(!player.answer().done);
    QCoreApplication::processEvents();
    QCOMPARE(answers, int(std::size(steps)) + 1);  // and the opening one
  }

  // A picture that cannot be read is reported, once per open. A request
  // beyond it is answered with its own picture (the player seeks past the
  // picture that failed), also one within a second of the picture before it,
  // where the player decodes on; a request that maps onto it keeps the
  // picture shown. Every answer that met the error carries it.
  void damagedPictureReported() {
    const QString folder = dir.filePath(QStringLiteral("damaged"));
    QVERIFY(QDir().mkpath(folder));
    const QString ramp = fixture(QStringLiteral("png")).path;
    for (int n = 1; n <= 10; ++n) {
      const QString name = QStringLiteral("f_%1.png").arg(n, 3, 10, QLatin1Char('0'));
      QVERIFY(QFile::copy(ramp + QLatin1Char('/') + name, folder + QLatin1Char('/') + name));
    }
    QVERIFY(QFile::resize(folder + QStringLiteral("/f_006.png"), 100));  // frame 5, at 0.2 s
    QStringList reported;
    zwebm::PreviewNotices notices;
    notices.readError = [&reported](const QString& text) { reported << text; };
    PreviewPlayer player(std::move(notices));
    player.open(folder, 25, QString());
    QVERIFY(QTest::qWaitFor([&] { return player.answer().done; }, kWait));
    struct Step {
      double time;
      int frame;   // the picture shown after the answer
      bool error;  // the answer met the read error
    };
    const Step steps[] = {
        {0.33, 8, true},   // decoding on from frame 0 meets frame 5
        {0.29, 7, false},  // a seek back
        {0.21, 7, true},   // frame 5 itself: the picture stays
        {0.17, 4, false},  //
        {0.25, 6, true},   // decoding on from frame 4 meets frame 5
        {0.05, 1, false},  //
        {0.2, 4, true},    // decoding on from frame 1 to frame 5: the picture before it
        {0.37, 9, false},  // the next request seeks
    };
    for (const Step& step : steps) {
      player.request(step.time);
      QVERIFY(QTest::qWaitFor([&] { return player.answer().done; }, kWait));
      const PreviewPlayer::Answer answer = player.answer();
      QCOMPARE(frameIndex(player.image(), true), step.frame);
      QCOMPARE(!answer.readError.isEmpty(), step.error);
      if (step.error)
        QVERIFY2(answer.readError.contains(QStringLiteral("f_006.png")), qPrintable(answer.readError));
    }
    player.close();
    QCoreApplication::processEvents();
    QCOMPARE(reported.size(), 1);
    QVERIFY2(reported[0].contains(QStringLiteral("f_006.png")), qPrintable(reported[0]));

    // A new open reports it again.
    player.open(folder, 25, QString());
    player.request(0.21);
    QVERIFY(QTest::qWaitFor([&] { return player.answer().done; }, kWait));
    QVERIFY(!player.answer().readError.isEmpty());
    QVERIFY(QTest::qWaitFor([&] { return reported.size() == 2; }, kWait));
  }

  // A fault (an exception) in the decode thread stops the preview with the
  // reason, reported once and as the answer to the latest request, instead
  // of ending the process; the next open plays again.
  void faultStopsThePreview() {
    QStringList reported;
    zwebm::PreviewNotices notices;
    notices.readError = [&reported](const QString& text) { reported << text; };
    PreviewPlayer player(std::move(notices));
    const Fixture mp4 = fixture(QStringLiteral("mp4"));
    ztool::setThrowProbe(previewFault);
    player.open(mp4.path, 25, QString());
    const bool answered = QTest::qWaitFor([&] { return player.answer().done; }, kWait);
    ztool::setThrowProbe(nullptr);
    QVERIFY(answered);
    const QString text = ztool::L("The preview stopped") + QStringLiteral("\ndecoder fault");
    QCOMPARE(player.answer().readError, text);
    QVERIFY(QTest::qWaitFor([&] { return !reported.isEmpty(); }, kWait));
    QCoreApplication::processEvents();
    QCOMPARE(reported, QStringList{text});
    QVERIFY(player.image().isNull());
    player.open(mp4.path, 25, QString());
    player.request(0.41);
    QCOMPARE(waitForFrame(player, mp4.rgbRamp, 10), 10);
  }

  // A source that cannot be opened: no picture and no notice ever.
  void unopenableSource_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("content");
    QTest::newRow("missing") << QStringLiteral("missing.mp4") << QByteArray();
    QTest::newRow("text as mp4") << QStringLiteral("junk.mp4") << QByteArray("not a video\n");
    QTest::newRow("text as webm") << QStringLiteral("junk.webm") << QByteArray("not a video\n");
  }

  void unopenableSource() {
    QFETCH(QString, name);
    QFETCH(QByteArray, content);
    const QString path = dir.filePath(name);
    if (!content.isEmpty()) {
      QFile file(path);
      QVERIFY(file.open(QIODevice::WriteOnly));
      file.write(content);
    }
    Notices notices;
    PreviewPlayer player(notices.callback());
    player.close();  // never opened: nothing happens
    player.open(path, 25, QString());
    player.request(0.5);
    QVERIFY(player.image().isNull());
    QVERIFY(!player.answer().done);
    player.close();  // joins the thread, which ended on its own or on close
    QCoreApplication::processEvents();
    QVERIFY(player.image().isNull());
    QVERIFY(!player.answer().done);
    QCOMPARE(notices.count, 0);
  }
};

QTEST_GUILESS_MAIN(TestPreview)
#include "tst_preview.moc"
