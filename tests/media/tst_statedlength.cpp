// The damage verdict on the facts a reader hands it: what the file states
// (bytes cut, each track's own length, the whole file's length) and what came
// out of each track. Both readers of video files ask it, so one table covers
// both: a stale or rounded header, a frame length that one packet's duration
// field misstates, tracks that outlast the pictures, seeks that skipped
// packets, and absurd times that must neither overflow nor pass for damage.

#include "toolkit/media/StatedLength.h"

#include <QtTest>

#include <limits>

using namespace ztool;

Q_DECLARE_METATYPE(ztool::FileFacts)

namespace {

constexpr long long kSecond = kVerdictSecond;
constexpr long long kMax = std::numeric_limits<long long>::max();

// A track whose packets start `step` apart up to `lastStart`, each claiming
// `packet` as its own duration (0: none).
TrackFacts track(long long lastStart, long long step, long long packet = 0) {
  TrackFacts t;
  t.lastStart = lastStart;
  t.step = step;
  if (packet > 0) t.lastEnd = addTimes(lastStart, packet);
  return t;
}

TrackFacts stated(TrackFacts t, long long statedEnd, long long statedFrame = 0) {
  t.statedEnd = statedEnd;
  t.statedFrame = statedFrame;
  return t;
}

TrackFacts skipped(TrackFacts t) {
  t.seekSkipped = true;
  return t;
}

FileFacts file(std::vector<TrackFacts> tracks, long long statedEnd = kNoTime, bool bytesCut = false) {
  FileFacts f;
  f.tracks = std::move(tracks);
  f.statedEnd = statedEnd;
  f.bytesCut = bytesCut;
  return f;
}

const TrackFacts kNothing;                                           // nothing came out
const long long kFrame30 = kSecond / 30;                             // 30 fps
const TrackFacts kVideo6 = track(6 * kSecond - kFrame30, kFrame30);  // 6 s of pictures
const TrackFacts kAudio6 = track(6 * kSecond - kSecond / 50, kSecond / 50, kSecond / 50);

}  // namespace

class TestStatedLength : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void verdict_data() {
    QTest::addColumn<FileFacts>("facts");
    QTest::addColumn<int>("track");
    QTest::addColumn<bool>("early");

    // Bytes: a structure that runs past the end is a cut, whatever the times say.
    QTest::newRow("bytes cut, times whole")
        << file({stated(kVideo6, 6 * kSecond)}, 6 * kSecond, true) << 0 << true;
    QTest::newRow("nothing stated") << file({kVideo6, kAudio6}) << 0 << false;

    // A track's own stated length (MP4/MOV, AVI).
    QTest::newRow("track whole") << file({stated(kVideo6, 6 * kSecond)}) << 0 << false;
    // Time scale 600: each packet says it lasts one tick while the pictures
    // are 20 ticks apart; the frame is the step, not the field.
    QTest::newRow("packets that claim a tick, 3 s")
        << file({stated(track(3 * kSecond - kFrame30, kFrame30, kSecond / 600), 3 * kSecond, kFrame30)}) << 0
        << false;
    QTest::newRow("frames of a second whose packets claim a tick, 1.5 s short")
        << file({stated(track(5 * kSecond, kSecond, kSecond / 600), 7 * kSecond + kSecond / 2)}) << 0
        << false;
    QTest::newRow("one picture, its frame stated")
        << file({stated(track(0, 0, kSecond / 600), kFrame30, kFrame30)}) << 0 << false;
    QTest::newRow("track 0.9 s short")
        << file({stated(kVideo6, 6 * kSecond + 9 * kSecond / 10)}) << 0 << false;
    QTest::newRow("track 1.5 s short") << file({stated(kVideo6, 7 * kSecond + kSecond / 2)}) << 0 << true;
    QTest::newRow("track 1.5 s short, frames of a second")
        << file({stated(track(5 * kSecond, kSecond), 7 * kSecond + kSecond / 2)}) << 0 << false;
    QTest::newRow("track 3.5 s short, frames of a second")
        << file({stated(track(5 * kSecond, kSecond), 9 * kSecond + kSecond / 2)}) << 0 << true;
    QTest::newRow("stated track yields nothing") << file({stated(kNothing, 6 * kSecond)}) << 0 << true;
    QTest::newRow("stated track yields nothing after a seek")
        << file({skipped(stated(kNothing, 6 * kSecond))}) << 0 << false;
    QTest::newRow("another track's own length does not count")
        << file({kVideo6, stated(kAudio6, 20 * kSecond)}) << 0 << false;

    // The whole file's length (Matroska, FLV), held against all tracks together.
    QTest::newRow("file whole") << file({kVideo6, kAudio6}, 6 * kSecond) << 0 << false;
    for (const int ms : {100, 300, 600, 900})
      QTest::addRow("file states %d ms more", ms)
          << file({kVideo6, kAudio6}, 6 * kSecond + ms * kSecond / 1000) << 0 << false;
    QTest::newRow("file states 1.5 s more")
        << file({kVideo6, kAudio6}, 7 * kSecond + kSecond / 2) << 0 << true;
    QTest::newRow("two thirds missing")
        << file({track(2 * kSecond, kFrame30), track(2 * kSecond, kSecond / 50)}, 6 * kSecond) << 0 << true;
    QTest::newRow("a subtitle outlasts the pictures")
        << file({kVideo6, kAudio6, track(7 * kSecond, kSecond, 2 * kSecond + kSecond / 2)},
                9 * kSecond + kSecond / 2)
        << 0 << false;
    QTest::newRow("a second sound track outlasts the pictures")
        << file({kVideo6, kAudio6, track(9 * kSecond - kSecond / 50, kSecond / 50)}, 9 * kSecond) << 0
        << false;
    QTest::newRow("after a seek, a subtitle's end unknown")
        << file({kVideo6, kAudio6, skipped(kNothing)}, 9 * kSecond + kSecond / 2) << 0 << false;
    QTest::newRow("without a seek, a track that gave nothing does not count")
        << file({kVideo6, kAudio6, kNothing}, 9 * kSecond + kSecond / 2) << 0 << true;
    QTest::newRow("nothing came out at all") << file({kNothing, kNothing}, 6 * kSecond) << 0 << true;

    // Absurd times read from a file: no overflow, no damage made up.
    QTest::newRow("a packet that claims 5e14 ms")
        << file({kVideo6, track(kSecond, kFrame30, kMax / 2)}, 6 * kSecond) << 0 << false;
    QTest::newRow("a step of 5e14 ms")
        << file({stated(track(0, kMax - 1), 6 * kSecond)}, 6 * kSecond) << 0 << false;
    QTest::newRow("a start near the end of time")
        << file({stated(track(kMax - 1, kMax - 1, kMax - 1), kMax)}, kMax) << 0 << false;
    QTest::newRow("a start near the beginning of time")
        << file({stated(track(kNoTime + 1, kFrame30), 6 * kSecond)}) << 0 << true;
    QTest::newRow("a stated end near the beginning of time")
        << file({stated(kVideo6, kNoTime + 1)}, kNoTime + 1) << 0 << false;
  }

  void verdict() {
    QFETCH(FileFacts, facts);
    QFETCH(int, track);
    QFETCH(bool, early);
    QCOMPARE(endsEarly(facts, size_t(track)), early);
  }

  void addTimesHoldsTheRange_data() {
    QTest::addColumn<long long>("a");
    QTest::addColumn<long long>("b");
    QTest::addColumn<long long>("sum");
    QTest::newRow("plain") << 5LL << -7LL << -2LL;
    QTest::newRow("past the top") << kMax - 1 << 5LL << kMax;
    QTest::newRow("past the bottom") << kNoTime + 3 << -5LL << kNoTime + 1;
    QTest::newRow("the bottom stays apart from no time") << kNoTime + 1 << -1LL << kNoTime + 1;
  }

  void addTimesHoldsTheRange() {
    QFETCH(long long, a);
    QFETCH(long long, b);
    QFETCH(long long, sum);
    QCOMPARE(addTimes(a, b), sum);
  }
};

QTEST_GUILESS_MAIN(TestStatedLength)
#include "tst_statedlength.moc"
