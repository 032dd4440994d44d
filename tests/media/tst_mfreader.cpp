// The FFmpeg reader layer on its own: which files it opens, which stream
// counts as the video, the types it reports and the samples it delivers.
// Media files are made with ffmpeg when the test starts.

#include "tests/media/FfmpegBatch.h"
#include "toolkit/media/MfReaderFfmpeg.h"

#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <cstring>

using namespace ztool;

namespace {

constexpr long long kHns = 10000000;  // 100 ns units per second

// Reads the next sample, failing the test when the call fails.
bool readOk(MfReader& r, uint32_t stream, MfSample& s) { return r.readSample(stream, s); }

}  // namespace

class TestMfReader : public QObject {
  Q_OBJECT

  QTemporaryDir dir_;
  QString path(const QString& name) const { return dir_.filePath(name); }

 private Q_SLOTS:
  void initTestCase() {
    QVERIFY(dir_.isValid());
    QImage red(32, 32, QImage::Format_RGB32);
    red.fill(Qt::red);
    QVERIFY(red.save(path("cover.png")));
    ztest::FfmpegBatch batch;
    auto make = [&](const char* name, const QStringList& args) { batch.add(args + QStringList{path(name)}); };
    const QString src = QStringLiteral("testsrc2=s=160x120:r=25:d=2");
    // H.264 with B-frames and AAC in MP4: both tracks carry edit lists.
    make("bframes.mp4", {"-f", "lavfi", "-i", src, "-f", "lavfi", "-i", "sine=f=440:r=44100:d=2", "-c:v",
                         "libx264", "-bf", "2", "-pix_fmt", "yuv420p", "-c:a", "aac"});
    // Cover art: beside a video, and as the only picture of an audio file.
    make("cover.mp4", {"-i", path("cover.png"), "-f", "lavfi", "-i", src, "-map", "0", "-map", "1", "-c:v:0",
                       "png", "-c:v:1", "libx264", "-disposition:v:0", "attached_pic"});
    make("cover.m4a", {"-i", path("cover.png"), "-f", "lavfi", "-i", "sine=r=44100:d=1", "-map", "0", "-map",
                       "1", "-c:v", "png", "-c:a", "aac", "-disposition:v:0", "attached_pic"});
    // RGB-native video (QuickTime Animation, rgb24).
    make("rgb.mov",
         {"-f", "lavfi", "-i", "color=c=0x3366CC:s=16x8:r=10:d=0.5,format=rgb24", "-c:v", "qtrle"});
    // Full-range YUV (Motion JPEG) with a white picture.
    make("full.avi",
         {"-f", "lavfi", "-i", "color=c=white:s=32x16:r=10:d=0.5", "-c:v", "mjpeg", "-pix_fmt", "yuvj420p"});
    // Odd sizes in planar 4:2:0 and a 4:2:2 stream (lossless FFV1).
    make("odd.mkv",
         {"-f", "lavfi", "-i", "testsrc2=s=35x19:r=10:d=0.5", "-c:v", "ffv1", "-pix_fmt", "yuv420p"});
    make("yuv422.mkv", {"-f", "lavfi", "-i", src, "-t", "0.3", "-c:v", "ffv1", "-pix_fmt", "yuv422p"});
    // NTSC frame rate.
    make("ntsc.mkv", {"-f", "lavfi", "-i", "testsrc2=s=64x48:r=30000/1001:d=1", "-c:v", "libx264"});
    // Audio: 5.1 and mono 22.05 kHz.
    make("surround.m4a", {"-f", "lavfi", "-i", "sine=f=300:r=48000:d=1", "-af",
                          "pan=5.1|FL=c0|FR=c0|FC=c0|LFE=c0|BL=c0|BR=c0", "-c:a", "aac"});
    make("mono.wav", {"-f", "lavfi", "-i", "sine=f=300:r=22050:d=1", "-c:a", "pcm_s16le"});

    // MPEG-TS with a key frame every 30 pictures, and the same from 0.4 s on
    // without its first key frame: the first 0.6 s cannot be decoded.
    make("g30.ts", {"-f", "lavfi", "-i", "testsrc2=s=64x48:r=30:d=3", "-c:v", "libx264", "-bf", "0", "-g",
                    "30", "-sc_threshold", "0"});
    QVERIFY(batch.wait());
    make("headless.ts", {"-i", path("g30.ts"), "-ss", "0.4", "-copyinkf", "-c", "copy"});
    QVERIFY(batch.wait());

    // Files that must not open as media.
    QFile text(path("notes.txt"));
    QVERIFY(text.open(QIODevice::WriteOnly));
    for (int i = 0; i < 80; ++i) text.write("This is a line of plain text, nothing more.\n");
    text.close();
    QVERIFY(QFile::copy(path("cover.png"), path("picture.jpg")));
    QVERIFY(QFile::copy(path("cover.png"), path("picture.mp4")));
    QVERIFY(QFile::copy(path("cover.png"), path("picture2.png")));
    QFile concat(path("list.ffconcat"));
    QVERIFY(concat.open(QIODevice::WriteOnly));
    concat.write("ffconcat version 1.0\nfile bframes.mp4\n");
    concat.close();
    QFile hls(path("play.m3u8"));
    QVERIFY(hls.open(QIODevice::WriteOnly));
    hls.write("#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:2.0,\nbframes.mp4\n#EXT-X-ENDLIST\n");
    hls.close();
    QFile empty(path("empty.mp4"));
    QVERIFY(empty.open(QIODevice::WriteOnly));
    empty.close();
  }

  void refusesNonMedia_data() {
    QTest::addColumn<QString>("name");
    QTest::newRow("text file (tty demuxer)") << "notes.txt";
    QTest::newRow("PNG renamed .jpg (image pipe)") << "picture.jpg";
    QTest::newRow("PNG renamed .mp4") << "picture.mp4";
    QTest::newRow("lone PNG (image2)") << "picture2.png";
    QTest::newRow("concat script") << "list.ffconcat";
    QTest::newRow("HLS playlist") << "play.m3u8";
    QTest::newRow("zero bytes") << "empty.mp4";
    QTest::newRow("missing file") << "nothing-here.mp4";
  }
  void refusesNonMedia() {
    QFETCH(QString, name);
    QString detail;
    QVERIFY(!openFfmpegReader(path(name), &detail));
    QVERIFY(!detail.isEmpty());
  }

  void colonInNameIsNoProtocol() {
    QVERIFY(QFile::copy(path("bframes.mp4"), path("a:b.mp4")));
    QVERIFY(openFfmpegReader(path("a:b.mp4")));
  }

  // Raw container times: the B-frame delay of the first picture and the AAC
  // priming stay in the times, because edit lists are not applied.
  void rawTimesWithoutEditLists() {
    auto r = openFfmpegReader(path("bframes.mp4"));
    QVERIFY(r);
    r->setStreamSelection(kMfAllStreams, false);
    QVERIFY(r->setStreamSelection(kMfFirstVideoStream, true));
    QVERIFY(r->setOutputType(kMfFirstVideoStream, MfOutput::NV12));
    MfSample s;
    QVERIFY(readOk(*r, kMfFirstVideoStream, s));
    QVERIFY(s.present);
    // Two B-frames: the first picture is shown two frames (80 ms) after the first decode time.
    QCOMPARE(s.time, 800000LL);
    long long last = s.time;
    int frames = 1;
    for (;;) {
      QVERIFY(readOk(*r, kMfFirstVideoStream, s));
      if (s.endOfStream) break;
      QVERIFY(s.present);
      QVERIFY2(s.time > last, "frame times rise");
      QCOMPARE(s.time - last, 400000LL);
      last = s.time;
      ++frames;
    }
    QCOMPARE(frames, 50);

    auto a = openFfmpegReader(path("bframes.mp4"));
    QVERIFY(a);
    a->setStreamSelection(kMfAllStreams, false);
    QVERIFY(a->setStreamSelection(kMfFirstAudioStream, true));
    QVERIFY(a->setOutputType(kMfFirstAudioStream, MfOutput::Float, 48000, 2));
    QVERIFY(readOk(*a, kMfFirstAudioStream, s));
    QVERIFY(s.present);
    QVERIFY2(std::llabs(s.time) < 10000,
             qPrintable(QString::number(s.time)));  // the priming is still there at 0
  }

  void nativeTypes() {
    auto r = openFfmpegReader(path("bframes.mp4"));
    QVERIFY(r);
    MfNativeType t;
    QCOMPARE(r->nativeType(kMfFirstVideoStream, t), MfStatus::Ok);
    QCOMPARE(t.major, MfMajor::Video);
    QCOMPARE(t.subtype, mfFourCC('H', '2', '6', '4'));
    QCOMPARE(t.width, 160);
    QCOMPARE(t.height, 120);
    QCOMPARE(t.fpsNum, 25);
    QCOMPARE(t.fpsDen, 1);
    QCOMPARE(t.frames, 50LL);
    QCOMPARE(r->nativeType(kMfFirstAudioStream, t), MfStatus::Ok);
    QCOMPARE(t.major, MfMajor::Audio);
    QCOMPARE(t.subtype, 0x1610u);
    QCOMPARE(t.sampleRate, 44100);
    QCOMPARE(t.channels, 1);
    QCOMPARE(r->nativeType(2, t), MfStatus::InvalidStream);
    long long d = 0;
    QVERIFY(r->duration(d));
    QVERIFY2(d >= 19900000 && d <= 20500000, qPrintable(QString::number(d)));

    auto n = openFfmpegReader(path("ntsc.mkv"));
    QVERIFY(n);
    QCOMPARE(n->nativeType(kMfFirstVideoStream, t), MfStatus::Ok);
    QCOMPARE(t.fpsNum, 30000);
    QCOMPARE(t.fpsDen, 1001);
    QCOMPARE(n->nativeType(kMfFirstAudioStream, t), MfStatus::InvalidStream);
  }

  void coverArtIsNotTheVideo() {
    auto r = openFfmpegReader(path("cover.mp4"));
    QVERIFY(r);
    MfNativeType t;
    int covers = 0;
    for (uint32_t i = 0; r->nativeType(i, t) == MfStatus::Ok; ++i)
      if (t.major == MfMajor::Video && t.width == 32) ++covers;
    QCOMPARE(covers, 1);  // the cover is a stream of its own
    QCOMPARE(r->nativeType(kMfFirstVideoStream, t), MfStatus::Ok);
    QCOMPARE(t.width, 160);
    QCOMPARE(t.subtype, mfFourCC('H', '2', '6', '4'));

    auto a = openFfmpegReader(path("cover.m4a"));
    QVERIFY(a);
    QCOMPARE(a->nativeType(0, t), MfStatus::Ok);
    QCOMPARE(a->nativeType(1, t), MfStatus::Ok);
    QCOMPARE(a->nativeType(kMfFirstVideoStream, t), MfStatus::InvalidStream);
    QVERIFY(!a->setStreamSelection(kMfFirstVideoStream, true));
  }

  // NV12 buffer layout: Y rows then the interleaved chroma rows, one pitch.
  void nv12Layout() {
    auto r = openFfmpegReader(path("full.avi"));
    QVERIFY(r);
    MfNativeType t;
    QCOMPARE(r->nativeType(kMfFirstVideoStream, t), MfStatus::Ok);
    QCOMPARE(t.subtype, mfFourCC('M', 'J', 'P', 'G'));
    QCOMPARE(t.nominalRange, 1);
    QVERIFY(r->setStreamSelection(kMfFirstVideoStream, true));
    QVERIFY(r->setOutputType(kMfFirstVideoStream, MfOutput::NV12));
    MfCurrentType c;
    QVERIFY(r->currentType(kMfFirstVideoStream, c));
    QCOMPARE(c.width, 32);
    QCOMPARE(c.height, 16);
    MfSample s;
    QVERIFY(readOk(*r, kMfFirstVideoStream, s));
    QVERIFY(s.present);
    const MfBuffer& b = s.buffer;
    QVERIFY(b.pitch >= 32);
    QVERIFY(b.length >= 1LL * b.pitch * (16 + 8));
    // Full range stays full range: white is 255, not 235.
    QVERIFY2(b.data[0] >= 253, qPrintable(QString::number(b.data[0])));
    const uint8_t* uv = b.data + b.pitch * 16;
    QVERIFY(std::abs(uv[0] - 128) <= 2 && std::abs(uv[1] - 128) <= 2);
  }

  // Planar output hands over the decoder's own 4:2:0 planes: the same
  // bytes as the NV12 output's luma and split chroma, picture by picture.
  void planarPicturesMatchNv12_data() {
    QTest::addColumn<QString>("name");
    QTest::newRow("H.264 with B-frames") << "bframes.mp4";
    QTest::newRow("full-range Motion JPEG") << "full.avi";
    QTest::newRow("odd size") << "odd.mkv";
  }
  void planarPicturesMatchNv12() {
    QFETCH(QString, name);
    auto planar = openFfmpegReader(path(name));
    auto nv12 = openFfmpegReader(path(name));
    QVERIFY(planar && nv12);
    QVERIFY(planar->setStreamSelection(kMfFirstVideoStream, true));
    QVERIFY(nv12->setStreamSelection(kMfFirstVideoStream, true));
    QVERIFY(planar->setOutputType(kMfFirstVideoStream, MfOutput::I420));
    QVERIFY(nv12->setOutputType(kMfFirstVideoStream, MfOutput::NV12));
    int pictures = 0;
    for (;;) {
      MfSample p, n;
      QVERIFY(readOk(*planar, kMfFirstVideoStream, p));
      QVERIFY(readOk(*nv12, kMfFirstVideoStream, n));
      QCOMPARE(p.endOfStream, n.endOfStream);
      if (p.endOfStream) break;
      QVERIFY(p.present && n.present);
      QCOMPARE(p.time, n.time);
      MfCurrentType c;
      QVERIFY(planar->currentType(kMfFirstVideoStream, c));
      const int w = c.width, h = c.height, cw = (w + 1) / 2, ch = (h + 1) / 2;
      const MfBuffer& a = p.buffer;
      const MfBuffer& b = n.buffer;
      QVERIFY(!a.data && a.planes[0] && a.planes[1] && a.planes[2]);
      QVERIFY(a.planePitches[0] >= w && a.planePitches[1] >= cw && a.planePitches[2] >= cw);
      QVERIFY(a.planeBytes[0] >= 1LL * a.planePitches[0] * (h - 1) + w);
      for (int k = 0; k < h; ++k)
        QVERIFY(std::memcmp(a.planes[0] + k * a.planePitches[0], b.data + k * b.pitch, size_t(w)) == 0);
      for (int k = 0; k < ch; ++k) {
        const uint8_t* uv = b.data + b.pitch * (h + k);
        for (int x = 0; x < cw; ++x) {
          QCOMPARE(a.planes[1][k * a.planePitches[1] + x], uv[2 * x]);
          QCOMPARE(a.planes[2][k * a.planePitches[2] + x], uv[2 * x + 1]);
        }
      }
      ++pictures;
    }
    QVERIFY(pictures >= 5);
  }

  void planarOnlyWhereTheDecoderMakesIt_data() {
    QTest::addColumn<QString>("name");
    QTest::newRow("4:2:2") << "yuv422.mkv";
    QTest::newRow("RGB") << "rgb.mov";
  }
  void planarOnlyWhereTheDecoderMakesIt() {
    QFETCH(QString, name);
    auto r = openFfmpegReader(path(name));
    QVERIFY(r);
    QVERIFY(r->setStreamSelection(kMfFirstVideoStream, true));
    QVERIFY(!r->setOutputType(kMfFirstVideoStream, MfOutput::I420));
  }

  void rgbNativeStreamsTakeRgb32() {
    auto r = openFfmpegReader(path("rgb.mov"));
    QVERIFY(r);
    QVERIFY(r->setStreamSelection(kMfFirstVideoStream, true));
    QVERIFY(!r->setOutputType(kMfFirstVideoStream, MfOutput::NV12));
    QVERIFY(r->setOutputType(kMfFirstVideoStream, MfOutput::RGB32));
    MfSample s;
    QVERIFY(readOk(*r, kMfFirstVideoStream, s));
    QVERIFY(s.present);
    QVERIFY(s.buffer.pitch >= 16 * 4);
    // B, G, R, x of 0x3366CC.
    QCOMPARE(int(s.buffer.data[0]), 0xCC);
    QCOMPARE(int(s.buffer.data[1]), 0x66);
    QCOMPARE(int(s.buffer.data[2]), 0x33);
  }

  void audioTypes_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("nativeChannels");
    QTest::addColumn<int>("askRate");
    QTest::addColumn<int>("askChannels");
    QTest::addColumn<int>("rate");
    QTest::addColumn<int>("channels");
    QTest::newRow("5.1 to stereo 48k") << "surround.m4a" << 6 << 48000 << 2 << 48000 << 2;
    QTest::newRow("5.1 native") << "surround.m4a" << 6 << 0 << 0 << 48000 << 6;
    QTest::newRow("mono 22.05k to mono 48k") << "mono.wav" << 1 << 48000 << 1 << 48000 << 1;
    QTest::newRow("mono native") << "mono.wav" << 1 << 0 << 0 << 22050 << 1;
  }
  void audioTypes() {
    QFETCH(QString, name);
    QFETCH(int, nativeChannels);
    QFETCH(int, askRate);
    QFETCH(int, askChannels);
    QFETCH(int, rate);
    QFETCH(int, channels);
    auto r = openFfmpegReader(path(name));
    QVERIFY(r);
    MfNativeType t;
    QCOMPARE(r->nativeType(kMfFirstAudioStream, t), MfStatus::Ok);
    QCOMPARE(t.channels, nativeChannels);
    QVERIFY(!r->setStreamSelection(kMfFirstVideoStream, true));
    QVERIFY(r->setStreamSelection(kMfFirstAudioStream, true));
    QVERIFY(r->setOutputType(kMfFirstAudioStream, MfOutput::Float, askRate, askChannels));
    MfCurrentType c;
    QVERIFY(r->currentType(kMfFirstAudioStream, c));
    QCOMPARE(c.sampleRate, rate);
    QCOMPARE(c.channels, channels);
    // The blocks follow each other without gaps and add up to one second.
    long long total = 0;
    long long expected = -1;
    MfSample s;
    for (;;) {
      QVERIFY(readOk(*r, kMfFirstAudioStream, s));
      if (s.endOfStream) break;
      if (!s.present) continue;
      const long long n = s.buffer.length / (4 * channels);
      QCOMPARE(s.buffer.length % (4 * channels), 0LL);
      if (expected >= 0)
        QVERIFY2(std::llabs(s.time - expected) <= 1000, qPrintable(QString::number(s.time - expected)));
      expected = s.time + n * 10000000LL / rate;
      total += n;
    }
    QVERIFY2(std::llabs(total - rate) <= rate / 20, qPrintable(QString::number(total)));
  }

  void seekLandsAtOrBefore() {
    auto r = openFfmpegReader(path("ntsc.mkv"));
    QVERIFY(r);
    QVERIFY(r->setStreamSelection(kMfFirstVideoStream, true));
    QVERIFY(r->setOutputType(kMfFirstVideoStream, MfOutput::NV12));
    MfSample s;
    QVERIFY(r->setPosition(5000000));
    QVERIFY(readOk(*r, kMfFirstVideoStream, s));
    QVERIFY(s.present);
    QVERIFY(s.time <= 5000000);
    QVERIFY(r->setPosition(0));
    QVERIFY(readOk(*r, kMfFirstVideoStream, s));
    QVERIFY(s.present);
    QCOMPARE(s.time, 0LL);
  }

  // A stream whose first pictures cannot be decoded: a seek to a time before
  // the first decodable picture retries further back until it reaches the
  // start, and gives that picture; later times give the picture at them.
  void seekBeforeTheFirstDecodablePicture() {
    auto r = openFfmpegReader(path("headless.ts"));
    QVERIFY(r);
    QVERIFY(r->setStreamSelection(kMfFirstVideoStream, true));
    QVERIFY(r->setOutputType(kMfFirstVideoStream, MfOutput::NV12));
    MfSample s;
    QVERIFY(readOk(*r, kMfFirstVideoStream, s));
    QVERIFY(s.present);
    const long long first = s.time;  // the key frame, 0.6 s after the stream's first packet
    const long long frame = kHns / 30;
    for (long long target : {first - 18 * frame, first - 1, first, first + 20 * frame, first + 45 * frame}) {
      QElapsedTimer clock;
      clock.start();
      QVERIFY(r->setPosition(target));
      QVERIFY(readOk(*r, kMfFirstVideoStream, s));
      QVERIFY(s.present);
      QVERIFY2(clock.elapsed() < 20000, "the seek does not end");
      const long long expected = target < first ? first : target;
      QVERIFY2(std::llabs(s.time - expected) < 1000,
               qPrintable(QStringLiteral("%1 for %2").arg(s.time).arg(target)));
    }
  }
};

QTEST_GUILESS_MAIN(TestMfReader)
#include "tst_mfreader.moc"
