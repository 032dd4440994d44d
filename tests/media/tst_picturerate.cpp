// The rule for a video stream's picture rate: the rate its pictures' times
// fit where they do, the demuxer's mean where the times vary.

#include "toolkit/media/PictureRate.h"

#include <QtTest>

using ztool::PictureRatio;
using ztool::RateEvidence;

// QFETCH passes values through QVariant, which has to know both types. The macro must stand at
// global scope, hence its place before the unnamed namespace.
Q_DECLARE_METATYPE(PictureRatio)
Q_DECLARE_METATYPE(RateEvidence)

namespace {

// steps counts the gaps between pictures and onBase those that fit the base rate. A count or
// length left at 0 stands for "not stated".
RateEvidence evidence(PictureRatio mean, PictureRatio base, long long steps, long long onBase,
                      long long count = 0, double length = 0) {
  RateEvidence e;
  e.mean = mean;
  e.base = base;
  e.steps = steps;
  e.onBase = onBase;
  e.count = count;
  e.length = length;
  return e;
}

}  // namespace

class TestPictureRate : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void rate_data() {
    QTest::addColumn<RateEvidence>("in");
    QTest::addColumn<PictureRatio>("expected");
    const PictureRatio none;
    QTest::newRow("mean and base agree") << evidence({25, 1}, {25, 1}, 0, 0) << PictureRatio{25, 1};
    // 50/2 and 25/1 are the same rate, so the fit of the steps plays no part; the answer is
    // written the way the base is.
    QTest::newRow("equal rates written apart") << evidence({50, 2}, {25, 1}, 10, 0) << PictureRatio{25, 1};
    // 104 steps of a 25 fps HEVC clip cut without re-encoding: the cut
    // squeezes four of them; the clip's count over its length is 875/34.
    QTest::newRow("clip cut by stream copy") << evidence({875, 34}, {25, 1}, 104, 100) << PictureRatio{25, 1};
    QTest::newRow("29.97 fps at a time scale of 600")
        << evidence({27000, 901}, {30000, 1001}, 89, 89) << PictureRatio{30000, 1001};
    // 150 pictures at 30 fps, the last one held 0.53 s.
    QTest::newRow("long last picture") << evidence({112500, 4141}, {30, 1}, 149, 149) << PictureRatio{30, 1};
    // 90 of 100 is just enough for the base rate; the next row, with 89, falls back to the mean.
    QTest::newRow("nine in ten steps on the base")
        << evidence({24, 1}, {30, 1}, 100, 90) << PictureRatio{30, 1};
    QTest::newRow("fewer than nine in ten") << evidence({24, 1}, {30, 1}, 100, 89) << PictureRatio{24, 1};
    QTest::newRow("variable times") << evidence({24, 1}, {60, 1}, 300, 40) << PictureRatio{24, 1};
    // Interlaced pictures: the times fit the field rate, the pictures come at half of it.
    QTest::newRow("field rate") << evidence({25, 1}, {50, 1}, 99, 0) << PictureRatio{25, 1};
    // Without an index of every picture: the stated count over the stated length.
    QTest::newRow("count fits the length")
        << evidence({2997, 100}, {30000, 1001}, 0, 0, 300, 10.01) << PictureRatio{30000, 1001};
    // 10 s at 30 fps are 300 pictures. The stated 301 is one off, which still counts as a fit.
    QTest::newRow("count within one picture")
        << evidence({2997, 100}, {30, 1}, 0, 0, 301, 10.0) << PictureRatio{30, 1};
    // 5.52 s at 30 fps would be about 165.6 pictures, far from the stated 150, so the mean stays.
    QTest::newRow("count off by more")
        << evidence({112500, 4141}, {30, 1}, 0, 0, 150, 5.52) << PictureRatio{112500, 4141};
    // Without a length the count proves nothing about the rate.
    QTest::newRow("count without a length")
        << evidence({24, 1}, {30, 1}, 0, 0, 150, 0) << PictureRatio{24, 1};
    QTest::newRow("nothing but the two rates") << evidence({24, 1}, {30, 1}, 0, 0) << PictureRatio{24, 1};
    QTest::newRow("no base") << evidence({24, 1}, none, 10, 10) << PictureRatio{24, 1};
    QTest::newRow("no mean") << evidence(none, {30, 1}, 0, 0) << PictureRatio{30, 1};
    // A ratio of 0/1 counts as unknown, just like the default one.
    QTest::newRow("neither") << evidence(none, {0, 1}, 0, 0) << none;
  }

  void rate() {
    QFETCH(RateEvidence, in);
    QFETCH(PictureRatio, expected);
    const PictureRatio r = ztool::pictureRate(in);
    QCOMPARE(r.known(), expected.known());
    // Numerator and denominator are compared as written, so 50/2 would not pass for 25/1. Unknown
    // ratios are left out, because their numbers may differ.
    if (expected.known()) QCOMPARE(qMakePair(r.num, r.den), qMakePair(expected.num, expected.den));
  }

  void step_data() {
    QTest::addColumn<double>("step");
    QTest::addColumn<PictureRatio>("rate");
    QTest::addColumn<double>("tick");
    QTest::addColumn<bool>("on");
    const double scale600 = 1.0 / 600;
    // One picture lasts 1001/30000 s, or 20.02 units of 1/600. So 20 units are 0.02 of a tick off
    // and 21 units 0.98, both within one tick, while 19 units miss by 1.02.
    QTest::newRow("29.97 fps, 20 units of 1/600")
        << 20 * scale600 << PictureRatio{30000, 1001} << scale600 << true;
    QTest::newRow("29.97 fps, 21 units") << 21 * scale600 << PictureRatio{30000, 1001} << scale600 << true;
    QTest::newRow("29.97 fps, 19 units") << 19 * scale600 << PictureRatio{30000, 1001} << scale600 << false;
    QTest::newRow("25 fps, 640 of 1/16000") << 640.0 / 16000 << PictureRatio{25, 1} << 1.0 / 16000 << true;
    // The period is exactly 640 ticks, so this step is three ticks short.
    QTest::newRow("25 fps, 637 of 1/16000") << 637.0 / 16000 << PictureRatio{25, 1} << 1.0 / 16000 << false;
    // The period is 33.33 ms, so rounding to whole milliseconds costs a third of a tick.
    QTest::newRow("30 fps, 33 ms") << 0.033 << PictureRatio{30, 1} << 0.001 << true;
    // A gap of two periods is a missing picture, not a step at this rate.
    QTest::newRow("two periods") << 2.0 / 30 << PictureRatio{30, 1} << 0.001 << false;
    QTest::newRow("no rate") << 1.0 / 30 << PictureRatio{} << 0.001 << false;
    // Comparisons with NaN are false, so a step that is not a number must end as "not on the
    // rate".
    QTest::newRow("no step") << qQNaN() << PictureRatio{30, 1} << 0.001 << false;
  }

  void step() {
    QFETCH(double, step);
    QFETCH(PictureRatio, rate);
    QFETCH(double, tick);
    QFETCH(bool, on);
    QCOMPARE(ztool::stepOnRate(step, rate, tick), on);
  }
};

QTEST_GUILESS_MAIN(TestPictureRate)
#include "tst_picturerate.moc"
