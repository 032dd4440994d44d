// The conversion's audio: the 48 kHz resampler (against a literal per-channel
// reference), downmix, placement of blocks on the video's time line, silence
// after the source's end, and whole conversions of generated sources whose
// Opus track is decoded again with ffmpeg and measured.

#include "media/WebmAudio.h"
#include "media/WebmEncode.h"
#include "toolkit/core/Localize.h"

#include "tests/media/FakeSource.h"
#include "tests/media/WebmCheck.h"
#include "tests/support/Tools.h"

#include <mkvmuxer/mkvmuxer.h>

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <cmath>
#include <cstring>

using ztest::FakeBlock;
using ztest::FakeSource;

namespace {

// The resampler written out literally, one channel at a time, as the
// conversion's rules state it: it must match the shared-weight one bit for bit.
struct ReferenceResampler {
  double ratio;
  int channels;
  std::vector<float> history;
  double pos = 16.0;

  ReferenceResampler(int rate, int ch)
      : ratio(rate / 48000.0), channels(ch), history(size_t(16 * ch), 0.0f) {}

  void pass(std::vector<float>& out) {
    const double fc = 0.97 * std::min(1.0, 1.0 / ratio);
    while (double(history.size() / size_t(channels)) > 16 + pos) {
      const double f = std::floor(pos);
      const double frac = pos - f;
      for (int c = 0; c < channels; ++c) {
        double acc = 0, wsum = 0;
        for (int j = -15; j <= 16; ++j) {
          const double x = j - frac;
          const double sinc = std::fabs(fc * x) < 1e-9 ? 1
                                                       : std::sin(3.14159265358979323846 * fc * x) /
                                                             (3.14159265358979323846 * fc * x);
          const double w = (0.42 + 0.5 * std::cos(3.14159265358979323846 * x / 16) +
                            0.08 * std::cos(2 * 3.14159265358979323846 * x / 16)) *
                           sinc;
          acc += history[size_t((int64_t(f) + j) * channels + c)] * w;
          wsum += w;
        }
        out.push_back(wsum != 0 ? float(acc / wsum) : 0.0f);
      }
      pos += ratio;
    }
    const int64_t d = int64_t(std::floor(pos)) - 16;
    if (d > 0) {
      history.erase(history.begin(), history.begin() + d * channels);
      pos -= double(d);
    }
  }
};

// A source that has audio only (one dummy picture).
std::unique_ptr<FakeSource> audioSource(int rate, int channels, std::vector<FakeBlock> blocks) {
  auto s = std::make_unique<FakeSource>(64, 48, 30, 1, 1);
  s->setAudio(rate, channels, std::move(blocks));
  return s;
}

// One block of `frames` frames whose every sample is `value`.
FakeBlock constantBlock(double start, int frames, int channels, float value) {
  FakeBlock b;
  b.start = start;
  b.samples.assign(size_t(frames) * size_t(channels), value);
  return b;
}

// The audio track's channel count as mkvinfo reads it, and its samples
// decoded by ffmpeg (pre-skip and discard padding applied), interleaved.
bool decodeAudio(const QString& path, int* channels, std::vector<float>* samples) {
  static const QRegularExpression count(QStringLiteral("\\+ Channels: (\\d+)"));
  *channels = count.match(ztest::mkvinfo(path)).captured(1).toInt();
  QByteArray raw;
  if (!ztest::run(
          "ffmpeg",
          {"-hide_banner", "-loglevel", "error", "-nostdin", "-i", path, "-map", "0:a:0", "-f", "f32le", "-"},
          &raw))
    return false;
  samples->resize(size_t(raw.size()) / sizeof(float));
  std::memcpy(samples->data(), raw.constData(), samples->size() * sizeof(float));
  return *channels > 0;
}

double rms(const std::vector<float>& s, int channels, long long from, long long to) {
  double sum = 0;
  long long count = 0;
  for (long long i = from * channels; i < to * channels && i < (long long)s.size(); ++i, ++count)
    sum += s[size_t(i)] * s[size_t(i)];
  return count ? std::sqrt(sum / double(count)) : 0;
}

// The shift (in samples, within +-`range`) at which the decoded first channel
// best matches a 0.5-amplitude sine of `hz` over [from, to).
int bestLag(const std::vector<float>& s, int channels, double hz, long long from, long long to, int range) {
  int best = 0;
  double bestErr = 1e300;
  for (int lag = -range; lag <= range; ++lag) {
    double err = 0;
    for (long long i = from; i < to; ++i) {
      const double want = 0.5 * std::sin(2 * M_PI * hz * double(i - lag) / 48000.0);
      const double d = s[size_t(i * channels)] - want;
      err += d * d;
    }
    if (err < bestErr) bestErr = err, best = lag;
  }
  return best;
}

}  // namespace

class TestWebmAudio : public QObject {
  Q_OBJECT

  QTemporaryDir dir;
  std::atomic<bool> noCancel{false};

  QString at(const QString& name) const { return dir.filePath(name); }

 private Q_SLOTS:
  void initTestCase() {
    QVERIFY(dir.isValid());
    ztool::g_lang = 1;
  }

  // --- resampler ----------------------------------------------------------

  void resamplerRatio_data() {
    QTest::addColumn<int>("rate");
    QTest::addColumn<double>("ratio");
    QTest::newRow("44.1 kHz") << 44100 << 0.91875;
    QTest::newRow("96 kHz") << 96000 << 2.0;
    QTest::newRow("8 kHz") << 8000 << 8000 / 48000.0;
  }
  void resamplerRatio() {
    QFETCH(int, rate);
    QFETCH(double, ratio);
    zwebm::WebmAudio audio(nullptr, rate, 2);
    QVERIFY(audio.resampler());
    QCOMPARE(audio.resampler()->ratio, ratio);
    zwebm::WebmAudio direct(nullptr, 48000, 2);
    QVERIFY(!direct.resampler());  // 48 kHz goes straight through
  }

  void resamplerMatchesReference_data() {
    QTest::addColumn<int>("rate");
    QTest::addColumn<int>("channels");
    QTest::newRow("44.1 kHz stereo") << 44100 << 2;
    QTest::newRow("96 kHz stereo") << 96000 << 2;
    QTest::newRow("22.05 kHz mono") << 22050 << 1;
    QTest::newRow("32 kHz stereo") << 32000 << 2;
  }
  void resamplerMatchesReference() {
    QFETCH(int, rate);
    QFETCH(int, channels);
    zwebm::Resampler fast(rate, channels);
    ReferenceResampler slow(rate, channels);
    QRandomGenerator rng(7);
    std::vector<float> a, b;
    for (int block = 0; block < 40; ++block) {
      const int frames = 1 + int(rng.bounded(900));
      std::vector<float> in(size_t(frames * channels));
      for (float& x : in) x = float(rng.generateDouble() * 2 - 1);
      fast.push(in.data(), frames, a);
      slow.history.insert(slow.history.end(), in.begin(), in.end());
      slow.pass(b);
    }
    fast.flush(a);
    slow.history.resize(slow.history.size() + size_t(32 * channels), 0.0f);
    slow.pass(b);
    QCOMPARE(a.size(), b.size());
    QVERIFY(std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0);
  }

  // A tone below both Nyquist frequencies comes through in phase (no delay);
  // one above the output's Nyquist frequency is removed.
  void resamplerKeepsToneRemovesAlias_data() {
    QTest::addColumn<int>("rate");
    QTest::addColumn<double>("hz");
    QTest::addColumn<double>("maxError");  // against the ideal 0.5 sine at the output times
    QTest::addColumn<double>("maxLevel");  // rms of the output (for a removed tone)
    QTest::newRow("44.1 kHz, 1 kHz") << 44100 << 1000.0 << 0.002 << 1.0;
    QTest::newRow("96 kHz, 1 kHz") << 96000 << 1000.0 << 0.002 << 1.0;
    QTest::newRow("96 kHz, 30 kHz") << 96000 << 30000.0 << 1.0 << 0.01;
  }
  void resamplerKeepsToneRemovesAlias() {
    QFETCH(int, rate);
    QFETCH(double, hz);
    QFETCH(double, maxError);
    QFETCH(double, maxLevel);
    zwebm::Resampler r(rate, 1);
    std::vector<float> in(size_t(rate) / 5), out;
    for (size_t i = 0; i < in.size(); ++i) in[i] = float(0.5 * std::sin(2 * M_PI * hz * double(i) / rate));
    const int64_t made = r.push(in.data(), int64_t(in.size()), out);
    QCOMPARE(int64_t(out.size()), made);
    double worst = 0, sum = 0;
    const int from = 200, to = int(out.size()) - 200;
    for (int k = from; k < to; ++k) {
      worst = std::max(worst, std::fabs(out[size_t(k)] - 0.5 * std::sin(2 * M_PI * hz * k / 48000.0)));
      sum += double(out[size_t(k)]) * out[size_t(k)];
    }
    QVERIFY2(worst <= maxError, qPrintable(QString::number(worst)));
    QVERIFY2(std::sqrt(sum / (to - from)) <= maxLevel,
             qPrintable(QString::number(std::sqrt(sum / (to - from)))));
  }

  // Output frame k sits at input position k * ratio; the 32 zeros of the
  // flush let out every frame before input position N + 16.
  void resamplerCount() {
    zwebm::Resampler r(44100, 2);
    std::vector<float> in(size_t(44100) * 2, 0.25f), out;
    int64_t made = r.push(in.data(), 44100, out);
    made += r.flush(out);
    QCOMPARE(made, int64_t(std::ceil((44100 + 16) / 0.91875)));
    QCOMPARE(out.size(), size_t(made) * 2);
  }

  // --- downmix and placement ---------------------------------------------

  void downmix_data() {
    QTest::addColumn<int>("channels");
    QTest::addColumn<int>("outChannels");
    QTest::newRow("mono") << 1 << 1;
    QTest::newRow("stereo") << 2 << 2;
    QTest::newRow("3 channels") << 3 << 2;
    QTest::newRow("4 channels") << 4 << 2;
    QTest::newRow("5.1") << 6 << 2;
    QTest::newRow("7.1") << 8 << 2;
  }
  void downmix() {
    QFETCH(int, channels);
    QFETCH(int, outChannels);
    // Frame i, channel c holds (c + 1) / 10 + i / 1000.
    FakeBlock b;
    const int frames = 100;
    for (int i = 0; i < frames; ++i)
      for (int c = 0; c < channels; ++c) b.samples.push_back(float((c + 1) / 10.0 + i / 1000.0));
    auto src = audioSource(48000, channels, {b});
    zwebm::WebmAudio audio(src.get(), 48000, channels);
    QCOMPARE(audio.channels(), outChannels);
    QString error;
    QVERIFY(audio.pullAudio(frames, &error));
    const std::vector<float>& p = audio.pendingSamples();
    QCOMPARE(p.size(), size_t(frames * outChannels));
    for (int i = 0; i < frames; ++i) {
      const float* s = b.samples.data() + i * channels;
      float l, r = 0;
      if (channels <= 2) {
        l = s[0];
        if (channels == 2) r = s[1];
      } else if (channels < 6) {
        l = 0.5f * (s[0] + 0.707f * s[2]);
        r = 0.5f * (s[1] + 0.707f * s[2]);
      } else {
        l = 0.5f * (s[0] + 0.707f * s[2] + 0.707f * s[4]);
        r = 0.5f * (s[1] + 0.707f * s[2] + 0.707f * s[5]);
      }
      QCOMPARE(p[size_t(i * outChannels)], l);
      if (outChannels == 2) QCOMPARE(p[size_t(i * 2 + 1)], r);
    }
  }

  // Blocks of 960 frames (20 ms) at 48 kHz mono; block k holds the value
  // k + 1. `expected` lists runs (value, frames) of the pending samples.
  void placement_data() {
    QTest::addColumn<QList<double>>("starts");
    QTest::addColumn<QList<int>>("runs");  // value, count, value, count ...
    QTest::newRow("first at 0.5 s: silence first") << QList<double>{0.5} << QList<int>{0, 24000, 1, 960};
    QTest::newRow("first at -10 ms: its first 10 ms are cut") << QList<double>{-0.01} << QList<int>{1, 480};
    QList<double> early;
    for (int k = 0; k <= 10; ++k) early << -0.2 + 0.02 * k;
    QTest::newRow("first at -0.2 s: 0.2 s are lost") << early << QList<int>{11, 960};
    QTest::newRow("back to back") << QList<double>{0, 0.02} << QList<int>{1, 960, 2, 960};
    QTest::newRow("gap of 10 ms joined") << QList<double>{0, 0.03} << QList<int>{1, 960, 2, 960};
    QTest::newRow("gap of 11 ms filled") << QList<double>{0, 0.031} << QList<int>{1, 960, 0, 528, 2, 960};
    QTest::newRow("overlap of 10 ms joined") << QList<double>{0, 0.01} << QList<int>{1, 960, 2, 960};
    QTest::newRow("overlap of 15 ms cut") << QList<double>{0, 0.005} << QList<int>{1, 960, 2, 240};
    QTest::newRow("a later first block is never joined") << QList<double>{0.001} << QList<int>{0, 48, 1, 960};
  }
  void placement() {
    QFETCH(QList<double>, starts);
    QFETCH(QList<int>, runs);
    std::vector<FakeBlock> blocks;
    for (int k = 0; k < starts.size(); ++k) blocks.push_back(constantBlock(starts[k], 960, 1, float(k + 1)));
    auto src = audioSource(48000, 1, blocks);
    zwebm::WebmAudio audio(src.get(), 48000, 1);
    std::vector<float> want;
    for (int i = 0; i + 1 < runs.size(); i += 2) want.insert(want.end(), size_t(runs[i + 1]), float(runs[i]));
    QString error;
    // Pull exactly what the blocks give; after them only silence may follow.
    QVERIFY(audio.pullAudio(int64_t(want.size()), &error));
    const std::vector<float>& p = audio.pendingSamples();
    QVERIFY2(p.size() >= want.size(), qPrintable(QString::number(p.size())));
    QVERIFY(std::equal(want.begin(), want.end(), p.begin()));
    for (size_t i = want.size(); i < p.size(); ++i) QCOMPARE(p[i], 0.0f);
  }

  // Audio that ends early, or never comes, is continued with silence up to
  // every target; a block far ahead never makes silence beyond the target.
  void silenceUpToTarget_data() {
    QTest::addColumn<int>("rate");
    QTest::addColumn<double>("blockStart");  // NaN: no block at all
    QTest::newRow("ends after 0.25 s") << 48000 << 0.0;
    QTest::newRow("ends after 0.25 s, 44.1 kHz") << 44100 << 0.0;
    QTest::newRow("no audio at all") << 48000 << qQNaN();
    QTest::newRow("block a million seconds ahead") << 48000 << 1e6;
    QTest::newRow("block a million seconds ahead, 96 kHz") << 96000 << 1e6;
    QTest::newRow("block at an absurd time") << 48000 << 1e300;
  }
  void silenceUpToTarget() {
    QFETCH(int, rate);
    QFETCH(double, blockStart);
    std::vector<FakeBlock> blocks;
    if (!std::isnan(blockStart)) blocks = ztest::sineBlocks(rate, 2, blockStart, 0.25, 1024);
    auto src = audioSource(rate, 2, blocks);
    zwebm::WebmAudio audio(src.get(), rate, 2);
    QString error;
    for (int64_t target : {4800, 48000, 96000}) {
      QVERIFY(audio.pullAudio(target, &error));
      QVERIFY(audio.produced() >= target);
      QVERIFY2(audio.produced() < target + 48000, qPrintable(QString::number(audio.produced())));
    }
    const std::vector<float>& p = audio.pendingSamples();
    const size_t quarter = size_t(12000) * 2;
    for (size_t i = blockStart == 0 ? quarter + 200 : 0; i < size_t(96000) * 2; ++i) QCOMPARE(p[i], 0.0f);
  }

  void readFailure_data() {
    QTest::addColumn<QString>("sourceText");
    QTest::addColumn<QString>("expected");
    QTest::newRow("plain text is marked as audio") << ""
                                                   << "Audio: fake audio block 3 unreadable";
    QTest::newRow("an audio text is not marked twice") << "Audio: read error"
                                                       << "Audio: read error";
    QTest::newRow("decoder text") << "Opus error"
                                  << "Audio: Opus error";
  }

  void readFailure() {
    QFETCH(QString, sourceText);
    QFETCH(QString, expected);
    auto src = audioSource(48000, 2, ztest::sineBlocks(48000, 2, 0, 1, 4800));
    src->failAudioAt = 3;
    src->audioError = sourceText;
    zwebm::WebmAudio audio(src.get(), 48000, 2);
    QString error;
    QVERIFY(audio.pullAudio(4800 * 3, &error));
    QVERIFY(!audio.pullAudio(48000, &error));
    QCOMPARE(error, expected);
  }

  // The 1 s example: 312 samples of look-ahead, 51 packets of 20 ms, the
  // last one dropping 648 samples.
  void tailOfOneSecond() {
    auto src = audioSource(48000, 2, ztest::sineBlocks(48000, 2, 0, 1, 4800));
    zwebm::WebmAudio audio(src.get(), 48000, 2);
    zwebm::FileWriter writer(std::fopen(QFile::encodeName(at("tail.webm")).constData(), "wb"));
    mkvmuxer::Segment segment;
    QVERIFY(segment.Init(&writer));
    QString error;
    QVERIFY(audio.addTrack(segment, &error));
    QCOMPARE(audio.preSkip(), 312);
    for (int n = 1; n <= 30; ++n) {
      const int64_t target = std::llround(n * (1e9 / 30) * 48000 / 1e9);
      QVERIFY(audio.pullAudio(target, &error));
      QVERIFY(audio.encodeOpus(target, false, 0, &error));
    }
    QCOMPARE(audio.encoded(), int64_t(48000));
    QVERIFY(audio.finish(48000, &error));
    QCOMPARE(audio.queuedPackets().size(), size_t(51));
    QCOMPARE(audio.encoded(), int64_t(48960));
    for (size_t i = 0; i < 50; ++i) {
      QCOMPARE(audio.queuedPackets()[i].discardPadding, int64_t(0));
      QCOMPARE(audio.queuedPackets()[i].timestamp, int64_t(i) * 20000000);
    }
    QCOMPARE(audio.queuedPackets().back().discardPadding, int64_t(13500000));
  }

  // A target far ahead (a source may claim a picture lasts hours) is reached
  // in one-second steps: the packets are those of one pull and encode, the
  // pending audio stays small, and a set cancel flag stops the work at the
  // next step with no failure text.
  void advanceInSteps_data() {
    QTest::addColumn<int>("rate");
    QTest::newRow("48 kHz") << 48000;
    QTest::newRow("44.1 kHz, resampled") << 44100;
  }
  void advanceInSteps() {
    QFETCH(int, rate);
    const int64_t target = 48000 * 30;  // 30 s, of which 1 s has sound
    // Each needs its encoder, which comes with its track in a segment of its own.
    struct Muxer {
      zwebm::FileWriter writer;
      mkvmuxer::Segment segment;
      explicit Muxer(const QString& path) : writer(std::fopen(QFile::encodeName(path).constData(), "wb")) {
        segment.Init(&writer);
      }
    } m1(at("steps1.webm")), m2(at("steps2.webm")), m3(at("steps3.webm"));
    auto src = audioSource(rate, 2, ztest::sineBlocks(rate, 2, 0, 1, 1024));
    zwebm::WebmAudio whole(src.get(), rate, 2);
    QString error;
    QVERIFY(whole.addTrack(m1.segment, &error));
    QVERIFY(whole.pullAudio(target, &error));
    QVERIFY(whole.encodeOpus(target, false, 0, &error));

    auto src2 = audioSource(rate, 2, ztest::sineBlocks(rate, 2, 0, 1, 1024));
    zwebm::WebmAudio stepped(src2.get(), rate, 2);
    QVERIFY(stepped.addTrack(m2.segment, &error));
    const std::atomic<bool> go{false};
    QVERIFY(stepped.advance(target, &go, &error));
    QCOMPARE(stepped.encoded(), whole.encoded());
    QCOMPARE(stepped.queuedPackets().size(), whole.queuedPackets().size());
    for (size_t i = 0; i < whole.queuedPackets().size(); ++i)
      QVERIFY(stepped.queuedPackets()[i].data == whole.queuedPackets()[i].data);
    QVERIFY(stepped.pendingSamples().size() < size_t(960) * 2);

    auto src3 = audioSource(rate, 2, ztest::sineBlocks(rate, 2, 0, 1, 1024));
    zwebm::WebmAudio cancelled(src3.get(), rate, 2);
    QVERIFY(cancelled.addTrack(m3.segment, &error));
    const std::atomic<bool> stop{true};
    error.clear();
    QVERIFY(!cancelled.advance(target, &stop, &error));
    QVERIFY(error.isEmpty());
    QVERIFY(cancelled.produced() < 48000 * 3);
  }

  // --- whole conversions --------------------------------------------------

  // Generated pictures at 30 fps with audio blocks as given; the decoded
  // Opus track must be exactly as long as the video, pre-skip and padding
  // dropped, with the source's tone in place and silence where it has none.
  void convertedLength_data() {
    QTest::addColumn<int>("rate");
    QTest::addColumn<int>("channels");
    QTest::addColumn<double>("audioStart");
    QTest::addColumn<double>("audioSeconds");
    QTest::addColumn<int>("frames");  // of the video at 30 fps
    QTest::addColumn<int>("outChannels");
    QTest::newRow("48 kHz stereo, 1 s") << 48000 << 2 << 0.0 << 1.0 << 30 << 2;
    QTest::newRow("44.1 kHz stereo") << 44100 << 2 << 0.0 << 1.0 << 30 << 2;
    QTest::newRow("96 kHz stereo") << 96000 << 2 << 0.0 << 1.0 << 30 << 2;
    QTest::newRow("six channels") << 48000 << 6 << 0.0 << 1.0 << 30 << 2;
    QTest::newRow("mono stays mono") << 48000 << 1 << 0.0 << 1.0 << 30 << 1;
    QTest::newRow("audio shorter than video") << 48000 << 2 << 0.0 << 0.5 << 60 << 2;
    QTest::newRow("44.1 kHz shorter than video") << 44100 << 2 << 0.0 << 0.5 << 60 << 2;
    QTest::newRow("audio longer than video") << 48000 << 2 << 0.0 << 3.0 << 30 << 2;
    QTest::newRow("audio starts at 0.5 s") << 48000 << 2 << 0.5 << 1.5 << 60 << 2;
    QTest::newRow("no audio blocks") << 48000 << 2 << 0.0 << 0.0 << 45 << 2;
    QTest::newRow("31 frames") << 48000 << 2 << 0.0 << 2.0 << 31 << 2;
  }
  void convertedLength() {
    QFETCH(int, rate);
    QFETCH(int, channels);
    QFETCH(double, audioStart);
    QFETCH(double, audioSeconds);
    QFETCH(int, frames);
    QFETCH(int, outChannels);
    auto src = std::make_unique<FakeSource>(64, 48, 30, 1, frames);
    src->setAudio(rate, channels, ztest::sineBlocks(rate, channels, audioStart, audioSeconds, 1000));
    const QString out = at(QStringLiteral("len-%1.webm").arg(QTest::currentDataTag()).replace(' ', '_'));
    const zwebm::ConvertResult r = zwebm::convertSource(std::move(src), out, {}, {}, noCancel);
    QVERIFY2(r.ok, qPrintable(r.error));
    QVERIFY(r.audio);
    QCOMPARE(r.frames, (long long)frames);

    int decodedChannels = 0;
    std::vector<float> pcm;
    QVERIFY(decodeAudio(out, &decodedChannels, &pcm));
    QCOMPARE(decodedChannels, outChannels);
    const long long length = std::llround(48000.0 * frames / 30);
    QCOMPARE((long long)(pcm.size() / size_t(decodedChannels)), length);

    // Where the source has its tone, it is there, in place; elsewhere silence.
    const long long toneFrom = std::llround(audioStart * 48000),
                    toneTo = std::min(length, std::llround((audioStart + audioSeconds) * 48000));
    if (toneTo - toneFrom > 9600) {
      QVERIFY(rms(pcm, decodedChannels, toneFrom + 2400, toneTo - 2400) > 0.2);
      if (channels <= 2) {
        const int lag = bestLag(pcm, decodedChannels, 440, toneFrom + 2400, toneFrom + 7200, 40);
        QVERIFY2(std::abs(lag) <= 1, qPrintable(QString::number(lag)));
      }
    }
    if (audioSeconds == 0) QVERIFY(rms(pcm, decodedChannels, 0, length) < 0.01);
    if (toneFrom > 4800) QVERIFY(rms(pcm, decodedChannels, 0, toneFrom - 2400) < 0.01);
    if (length - toneTo > 4800) QVERIFY(rms(pcm, decodedChannels, toneTo + 2400, length) < 0.01);
  }

  // The Opus track's bit rate follows the channel count: noise fills the
  // 64 kbit/s of mono and the 128 kbit/s of stereo.
  void bitRate_data() {
    QTest::addColumn<int>("channels");
    QTest::addColumn<int>("lowKbps");
    QTest::addColumn<int>("highKbps");
    QTest::newRow("mono") << 1 << 50 << 80;
    QTest::newRow("stereo") << 2 << 100 << 150;
  }
  void bitRate() {
    QFETCH(int, channels);
    QFETCH(int, lowKbps);
    QFETCH(int, highKbps);
    FakeBlock noise;
    noise.start = 0;
    QRandomGenerator rng(3);
    noise.samples.resize(size_t(96000 * channels));
    for (float& x : noise.samples) x = float(rng.generateDouble() - 0.5);
    auto src = std::make_unique<FakeSource>(64, 48, 30, 1, 60);
    src->setAudio(48000, channels, {noise});
    const QString out = at(QStringLiteral("rate-%1.webm").arg(channels));
    const zwebm::ConvertResult r = zwebm::convertSource(std::move(src), out, {}, {}, noCancel);
    QVERIFY2(r.ok, qPrintable(r.error));
    long long bytes = 0;
    for (int size : ztest::blockSizes(ztest::mkvinfo(out), 2)) bytes += size;
    const double kbps = bytes * 8 / 2.0 / 1000;
    QVERIFY2(kbps >= lowKbps && kbps <= highKbps, qPrintable(QString::number(kbps)));
  }

  // The 1 s example in the file: 51 packets, the last with 13.5 ms of
  // discard padding, CodecDelay 6.5 ms, SeekPreRoll 80 ms, the OpusHead.
  void oneSecondFile() {
    auto src = std::make_unique<FakeSource>(64, 48, 30, 1, 30);
    src->setAudio(48000, 2, ztest::sineBlocks(48000, 2, 0, 1, 4800));
    const QString out = at("one-second.webm");
    const zwebm::ConvertResult r = zwebm::convertSource(std::move(src), out, {}, {}, noCancel);
    QVERIFY2(r.ok, qPrintable(r.error));
    const QString info = ztest::mkvinfo(out);
    QCOMPARE(ztest::blockSizes(info, 2).size(), 51);
    QVERIFY(info.contains("Codec ID: A_OPUS"));
    QVERIFY(info.contains("Codec-inherent delay: 00:00:00.006500000"));
    QVERIFY(info.contains("Seek pre-roll: 00:00:00.080000000"));
    QVERIFY(info.contains("Sampling frequency: 48000"));
    QVERIFY(info.contains("Bit depth: 32"));
    // "OpusHead", version 1, 2 channels, pre-skip 312, 48000 Hz, gain 0, family 0.
    QVERIFY(
        info.contains("Codec's private data: size 19 hexdump "
                      "4f 70 75 73 48 65 61 64 01 02 38 01 80 bb 00 00 00 00 00\n"));
    QCOMPARE(info.count("Discard padding:"), 1);
    QVERIFY(info.contains("Discard padding: 13500000\n"));
  }

  void audioFailureMidRun() {
    auto src = std::make_unique<FakeSource>(64, 48, 30, 1, 60);
    src->setAudio(48000, 2, ztest::sineBlocks(48000, 2, 0, 2, 4800));
    src->failAudioAt = 5;
    const QString out = at("audio-fail.webm");
    const zwebm::ConvertResult r = zwebm::convertSource(std::move(src), out, {}, {}, noCancel);
    QVERIFY(!r.ok);
    QVERIFY(!r.cancelled);
    QVERIFY(!r.audio);
    QCOMPARE(r.error, QStringLiteral("Audio: fake audio block 5 unreadable"));
    QVERIFY(!QFile::exists(out));
    QCOMPARE(QDir(dir.path()).entryList({"*.part"}, QDir::Files | QDir::Hidden), QStringList());
  }

  // With audio switched off the file has no audio track.
  void audioSwitchedOff() {
    auto src = std::make_unique<FakeSource>(64, 48, 30, 1, 15);
    src->setAudio(48000, 2, ztest::sineBlocks(48000, 2, 0, 0.5, 4800));
    zwebm::ConvertOptions o;
    o.audio = false;
    const QString out = at("no-audio.webm");
    const zwebm::ConvertResult r = zwebm::convertSource(std::move(src), out, o, {}, noCancel);
    QVERIFY2(r.ok, qPrintable(r.error));
    QVERIFY(!r.audio);
    const QString info = ztest::mkvinfo(out);
    QVERIFY(info.contains("Codec ID: V_VP9"));
    QVERIFY(!info.contains("Track type: audio"));
  }

  // A source that claims audio at a rate or channel count of zero is
  // converted without audio rather than divided by.
  void nonPositiveAudioRate() {
    auto src = std::make_unique<FakeSource>(64, 48, 30, 1, 15);
    src->setAudio(0, 2, ztest::sineBlocks(48000, 2, 0, 0.5, 4800));
    const QString out = at("zero-rate.webm");
    const zwebm::ConvertResult r = zwebm::convertSource(std::move(src), out, {}, {}, noCancel);
    QVERIFY2(r.ok, qPrintable(r.error));
    QVERIFY(!r.audio);
  }
};

QTEST_GUILESS_MAIN(TestWebmAudio)
#include "tst_webmaudio.moc"
