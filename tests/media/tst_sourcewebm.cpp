// The WebM source against files that ffmpeg makes at test time: facts,
// pictures and alpha planes against ffmpeg's own libvpx decode, Opus audio
// against ffmpeg's libopus decode, seeking, chroma reduction, and refused,
// cut-off and corrupt files.

#include "media/SourceWebm.h"
#include "tests/support/Tools.h"
#include "toolkit/core/Localize.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

using ztool::Frame;
using ztool::MediaSource;

namespace {

// A 64x48 VP9 clip at 25 fps with key frames every 5 frames, an alpha plane
// of 255 on the left half and 64 on the right half, and 0.6 s of stereo Opus.
const QStringList kAlphaClip = {
    QStringLiteral("-f"),
    QStringLiteral("lavfi"),
    QStringLiteral("-i"),
    QStringLiteral("testsrc2=s=64x48:r=25:d=0.6,format=yuva420p,"
                   "geq=lum='lum(X,Y)':cb='cb(X,Y)':cr='cr(X,Y)':a='if(lt(X,32),255,64)'"),
    QStringLiteral("-f"),
    QStringLiteral("lavfi"),
    QStringLiteral("-i"),
    QStringLiteral("sine=frequency=440:sample_rate=48000:duration=0.6"),
    QStringLiteral("-ac"),
    QStringLiteral("2"),
    QStringLiteral("-c:v"),
    QStringLiteral("libvpx-vp9"),
    QStringLiteral("-pix_fmt"),
    QStringLiteral("yuva420p"),
    QStringLiteral("-g"),
    QStringLiteral("5"),
    QStringLiteral("-c:a"),
    QStringLiteral("libopus")};

// 0.2 s of video of `size` (WxH, odd sizes allowed).
QStringList videoOnly(const QString& size, const QString& codec, const QString& pixFmt) {
  const QStringList wh = size.split(QLatin1Char('x'));
  return {
      QStringLiteral("-f"),
      QStringLiteral("lavfi"),
      QStringLiteral("-i"),
      QStringLiteral("testsrc2=s=64x48:r=25:d=0.2,format=rgb24,crop=%1:%2:0:0").arg(wh.value(0), wh.value(1)),
      QStringLiteral("-c:v"),
      codec,
      QStringLiteral("-pix_fmt"),
      pixFmt};
}

QByteArray readFile(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool writeFile(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// ffmpeg's own decode of the video through libvpx, as raw frames of `pixFmt`.
QByteArray ffmpegPictures(const QString& path, const QString& pixFmt) {
  QByteArray out;
  ztest::run(QStringLiteral("ffmpeg"),
             {QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"), QStringLiteral("error"),
              QStringLiteral("-nostdin"), QStringLiteral("-c:v"), QStringLiteral("libvpx-vp9"),
              QStringLiteral("-i"), path, QStringLiteral("-map"), QStringLiteral("0:v"),
              QStringLiteral("-fps_mode"), QStringLiteral("passthrough"), QStringLiteral("-f"),
              QStringLiteral("rawvideo"), QStringLiteral("-pix_fmt"), pixFmt, QStringLiteral("-")},
             &out);
  return out;
}

// ffmpeg's decode of the audio through libopus as interleaved 32-bit floats.
std::vector<float> ffmpegSamples(const QString& path) {
  QByteArray out;
  ztest::run(QStringLiteral("ffmpeg"),
             {QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"), QStringLiteral("error"),
              QStringLiteral("-nostdin"), QStringLiteral("-c:a"), QStringLiteral("libopus"),
              QStringLiteral("-i"), path, QStringLiteral("-map"), QStringLiteral("0:a"), QStringLiteral("-f"),
              QStringLiteral("f32le"), QStringLiteral("-")},
             &out);
  std::vector<float> samples(size_t(out.size()) / sizeof(float));
  std::memcpy(samples.data(), out.constData(), samples.size() * sizeof(float));
  return samples;
}

std::unique_ptr<MediaSource> openSource(const QString& path, QString* error = nullptr) {
  QString text;
  auto source = zwebm::openWebmSource(path, &text);
  if (error) *error = text;
  if (!source && !error) qWarning().noquote() << "open failed:" << text;
  return source;
}

// Every picture from the current position to the end. Stops at a failure,
// which `failure` receives.
std::vector<Frame> readPictures(MediaSource& source, QString* failure = nullptr) {
  std::vector<Frame> frames;
  for (;;) {
    Frame f;
    const int r = source.nextVideo(f);
    if (r == 1) {
      frames.push_back(std::move(f));
      continue;
    }
    if (r < 0 && failure) *failure = source.error;
    return frames;
  }
}

bool samePicture(const Frame& a, const Frame& b) {
  return a.width == b.width && a.height == b.height && a.y == b.y && a.u == b.u && a.v == b.v && a.a == b.a;
}

// Peak resident memory of this process in KiB.
long peakKiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// An EBML size field of 8 bytes holding `value`.
QByteArray size8(quint64 value) {
  QByteArray b(8, '\0');
  b[0] = char(0x01);
  for (int i = 7; i >= 1; --i, value >>= 8) b[i] = char(value & 0xFF);
  return b;
}

// A small EBML element with a one-byte size.
QByteArray element(const QByteArray& id, const QByteArray& body) {
  return id + char(0x80 | body.size()) + body;
}

// Replaces the size field that follows the first occurrence of `id` at or
// after `from` by the largest known size of the same length. -1 when not found.
int corruptSize(QByteArray& bytes, const QByteArray& id, int from = 0) {
  const int at = bytes.indexOf(id, from);
  if (at < 0 || at + id.size() >= bytes.size()) return -1;
  const int field = at + id.size();
  const auto lead = uchar(bytes[field]);
  int length = 1;
  while (length <= 8 && !(lead & (0x80 >> (length - 1)))) ++length;
  if (length > 8 || field + length > bytes.size()) return -1;
  bytes[field] = char((0x80 >> (length - 1)) | ((0xFF >> length) & 0xFF));
  for (int i = 1; i < length; ++i) bytes[field + i] = char(0xFF);
  bytes[field + length - 1] = char(0xFE);  // all ones would mean "unknown size"
  return at;
}

}  // namespace

class TestSourceWebm : public QObject {
  Q_OBJECT

  QTemporaryDir dir_;
  QString alphaClip_;               // kAlphaClip as .webm
  std::vector<Frame> alphaFrames_;  // its pictures, read from the start

  QString path(const QString& name) const { return dir_.filePath(name); }

  // Makes `name` with ffmpeg once; returns its path, or an empty text.
  QString make(const QString& name, const QStringList& args) {
    const QString out = path(name);
    if (QFileInfo::exists(out)) return out;
    return ztest::ffmpeg(args + QStringList{out}) ? out : QString();
  }

 private Q_SLOTS:
  void initTestCase() {
    ztool::g_lang = 1;  // English texts
    QVERIFY(dir_.isValid());
    alphaClip_ = make(QStringLiteral("alpha.webm"), kAlphaClip);
    QVERIFY(!alphaClip_.isEmpty());
    auto source = openSource(alphaClip_);
    QVERIFY(source);
    QString failure;
    alphaFrames_ = readPictures(*source, &failure);
    QCOMPARE(failure, QString());
    QCOMPARE(int(alphaFrames_.size()), 15);
  }

  // The two VP9 decoders share one thread budget: the hardware threads, 1..8.
  void decoderThreads_data() {
    QTest::addColumn<unsigned>("reported");
    QTest::addColumn<bool>("alpha");
    QTest::addColumn<unsigned>("colour");
    QTest::addColumn<unsigned>("alphaThreads");
    QTest::newRow("none reported counts as one") << 0u << false << 1u << 0u;
    QTest::newRow("8 cores, no alpha: all 8") << 8u << false << 8u << 0u;
    QTest::newRow("32 cores, no alpha: at most 8") << 32u << false << 8u << 0u;
    QTest::newRow("8 cores with alpha: 6 and 2") << 8u << true << 6u << 2u;
    QTest::newRow("32 cores with alpha: 8 shared") << 32u << true << 6u << 2u;
    QTest::newRow("3 cores with alpha: 2 and 1") << 3u << true << 2u << 1u;
    QTest::newRow("1 core with alpha: one each") << 1u << true << 1u << 1u;
    QTest::newRow("none reported with alpha: one each") << 0u << true << 1u << 1u;
  }
  void decoderThreads() {
    QFETCH(unsigned, reported);
    QFETCH(bool, alpha);
    QFETCH(unsigned, colour);
    QFETCH(unsigned, alphaThreads);
    const zwebm::DecoderThreads t = zwebm::decoderThreads(reported, alpha);
    QCOMPARE(t.colour, colour);
    QCOMPARE(t.alpha, alphaThreads);
  }

  // Files that open: their facts, and every picture equal to ffmpeg's decode.
  void opens_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<int>("fpsNum");
    QTest::addColumn<int>("fpsDen");
    QTest::addColumn<bool>("alpha");
    QTest::addColumn<bool>("audio");
    QTest::addColumn<int>("channels");
    QTest::addColumn<QString>("audioCodec");

    QTest::newRow("VP9 with alpha, stereo Opus")
        << "alpha.webm" << kAlphaClip << 64 << 48 << 25 << 1 << true << true << 2 << "Opus";
    QTest::newRow("VP9 without alpha, odd size, mono Opus, 29.97 fps")
        << "plain.webm"
        << QStringList{"-f",       "lavfi",
                       "-i",       "testsrc2=s=64x48:r=30000/1001:d=0.5,format=rgb24,crop=63:47:0:0",
                       "-f",       "lavfi",
                       "-i",       "sine=sample_rate=48000:duration=0.5",
                       "-ac",      "1",
                       "-c:v",     "libvpx-vp9",
                       "-pix_fmt", "yuv420p",
                       "-c:a",     "libopus"}
        << 63 << 47 << 30000 << 1001 << false << true << 1 << "Opus";
    QTest::newRow("VP9 in Matroska with Vorbis audio (not read)")
        << "vorbis.mkv" << QStringList{"-f",   "lavfi",      "-i",   "testsrc2=s=64x48:r=25:d=0.3",
                                       "-f",   "lavfi",      "-i",   "sine=duration=0.3",
                                       "-c:v", "libvpx-vp9", "-c:a", "libvorbis"}
        << 64 << 48 << 25 << 1 << false << false << 0 << "Vorbis (not read)";
  }

  void opens() {
    QFETCH(QString, name);
    QFETCH(QStringList, args);
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(int, fpsNum);
    QFETCH(int, fpsDen);
    QFETCH(bool, alpha);
    QFETCH(bool, audio);
    QFETCH(int, channels);
    QFETCH(QString, audioCodec);

    const QString file = make(name, args);
    QVERIFY(!file.isEmpty());
    auto source = openSource(file);
    QVERIFY(source);
    const ztool::MediaInfo& info = source->info;
    QCOMPARE(info.kind, 2);
    QCOMPARE(info.path, file);
    QCOMPARE(info.codec, QStringLiteral("VP9"));
    QCOMPARE(info.width, width);
    QCOMPARE(info.height, height);
    QCOMPARE(info.fpsNum, fpsNum);
    QCOMPARE(info.fpsDen, fpsDen);
    QCOMPARE(info.fps, double(fpsNum) / fpsDen);
    QCOMPARE(info.alpha, alpha);
    QCOMPARE(info.audio, audio);
    QCOMPARE(info.audioRate, audio ? 48000 : 0);
    QCOMPARE(info.audioChannels, channels);
    QCOMPARE(info.audioCodec, audioCodec);
    QCOMPARE(info.bytes, double(QFileInfo(file).size()));

    // Pictures: bit for bit what ffmpeg's libvpx decode gives, alpha included.
    const QByteArray raw =
        ffmpegPictures(file, alpha ? QStringLiteral("yuva420p") : QStringLiteral("yuv420p"));
    const int cw = (width + 1) / 2, ch = (height + 1) / 2;
    const int luma = width * height, chroma = cw * ch;
    const int frameBytes = luma + 2 * chroma + (alpha ? luma : 0);
    QVERIFY(raw.size() > 0 && raw.size() % frameBytes == 0);
    const long long count = raw.size() / frameBytes;
    QCOMPARE(info.frames, count);
    QVERIFY2(std::fabs(info.duration - double(count) / info.fps) < 0.02,
             qPrintable(QString::number(info.duration)));

    QString failure;
    const std::vector<Frame> frames = readPictures(*source, &failure);
    QCOMPARE(failure, QString());
    QCOMPARE(static_cast<long long>(frames.size()), count);
    for (size_t i = 0; i < frames.size(); ++i) {
      const Frame& f = frames[i];
      const char* p = raw.constData() + i * size_t(frameBytes);
      QCOMPARE(f.width, width);
      QCOMPARE(f.height, height);
      QVERIFY(std::memcmp(f.y.data(), p, size_t(luma)) == 0);
      QVERIFY(std::memcmp(f.u.data(), p + luma, size_t(chroma)) == 0);
      QVERIFY(std::memcmp(f.v.data(), p + luma + chroma, size_t(chroma)) == 0);
      if (alpha) {
        QCOMPARE(int(f.a.size()), luma);
        QVERIFY(std::memcmp(f.a.data(), p + luma + 2 * chroma, size_t(luma)) == 0);
      } else {
        QVERIFY(f.a.empty());
      }
      QCOMPARE(f.matrix, 601);  // no colour facts in these files, under 720 lines
      QCOMPARE(f.fullRange, false);
      QVERIFY2(std::fabs(f.time - double(i) / info.fps) <= 0.0015, qPrintable(QString::number(f.time)));
    }
    if (!audio) {
      std::vector<float> samples;
      double start = -1;
      QCOMPARE(source->nextAudio(samples, start), 0);
      QVERIFY(samples.empty());
    }
  }

  // The alpha planes hold what was encoded: 255 on the left, 64 on the right.
  void alphaMatchesEncodedValues() {
    for (const Frame& f : alphaFrames_) {
      QCOMPARE(int(f.a.size()), 64 * 48);
      for (int row = 0; row < 48; ++row) {
        for (int x = 0; x < 64; ++x) {
          const int a = f.a[size_t(row) * 64 + size_t(x)];
          if (x < 28) QVERIFY2(std::abs(a - 255) <= 4, qPrintable(QString::number(a)));
          if (x >= 36) QVERIFY2(std::abs(a - 64) <= 4, qPrintable(QString::number(a)));
        }
      }
    }
  }

  // Opus: 48 kHz samples with the pre-skip and the last frame's discard
  // padding dropped, so the count equals the input's and the samples line up
  // with ffmpeg's libopus decode.
  void audioDropsPreSkipAndPadding() {
    auto source = openSource(alphaClip_);
    QVERIFY(source);
    std::vector<float> all, block;
    double start = 0, expectedStart = 0;
    bool firstBlock = true;
    int r;
    while ((r = source->nextAudio(block, start)) == 1) {
      QVERIFY(!block.empty());
      QCOMPARE(block.size() % 2, size_t(0));
      if (firstBlock) {
        // The audio starts with the file; the first video frame is a few ms later.
        QVERIFY2(std::fabs(start) < 0.02, qPrintable(QString::number(start)));
        firstBlock = false;
      } else {
        QVERIFY(std::fabs(start - expectedStart) < 1e-9);  // a running count of samples
      }
      expectedStart = start + double(block.size() / 2) / 48000.0;
      all.insert(all.end(), block.begin(), block.end());
    }
    QCOMPARE(r, 0);
    QCOMPARE(int(all.size() / 2), 28800);  // 0.6 s at 48 kHz

    const std::vector<float> reference = ffmpegSamples(alphaClip_);
    QCOMPARE(reference.size(), all.size());
    float worst = 0;
    for (size_t i = 0; i < all.size(); ++i) worst = std::max(worst, std::fabs(all[i] - reference[i]));
    QVERIFY2(worst < 1e-3f, qPrintable(QString::number(worst)));
    QCOMPARE(source->nextAudio(block, start), 0);  // stays at the end
  }

  // A seek restarts at the last key frame at or before the time (key frames
  // at 0, 0.2 and 0.4 s), and decoding on from there, alpha included, gives
  // the same pictures as reading from the start.
  void seekRestartsAtKeyFrame_data() {
    QTest::addColumn<double>("seconds");
    QTest::addColumn<int>("firstIndex");
    QTest::newRow("start") << 0.0 << 0;
    QTest::newRow("between key frames") << 0.3 << 5;
    QTest::newRow("just before a key frame") << 0.38 << 5;
    QTest::newRow("a quarter frame before a key frame counts") << 0.395 << 10;
    QTest::newRow("last key frame") << 0.5 << 10;
    QTest::newRow("past the end") << 60.0 << 10;
    QTest::newRow("before the start") << -1.0 << 0;
    QTest::newRow("not a number") << std::nan("") << 0;
  }

  void seekRestartsAtKeyFrame() {
    QFETCH(double, seconds);
    QFETCH(int, firstIndex);
    auto source = openSource(alphaClip_);
    QVERIFY(source);
    Frame f;
    for (int i = 0; i < 12; ++i) QCOMPARE(source->nextVideo(f), 1);  // decoders in use
    QVERIFY(source->seekVideo(seconds));
    QString failure;
    const std::vector<Frame> frames = readPictures(*source, &failure);
    QCOMPARE(failure, QString());
    QCOMPARE(int(frames.size()), 15 - firstIndex);
    QVERIFY(std::fabs(frames.front().time - firstIndex * 0.04) < 1e-6);
    for (size_t i = 0; i < frames.size(); ++i)
      QVERIFY2(samePicture(frames[i], alphaFrames_[size_t(firstIndex) + i]), qPrintable(QString::number(i)));
  }

  // 4:4:4, 4:2:2 and 4:4:0 pictures come out as 4:2:0, their chroma taken
  // from even rows and columns.
  void chromaReducedByPointSampling_data() {
    QTest::addColumn<QString>("pixFmt");
    QTest::addColumn<int>("xShift");
    QTest::addColumn<int>("yShift");
    QTest::newRow("4:4:4") << "yuv444p" << 0 << 0;
    QTest::newRow("4:2:2") << "yuv422p" << 1 << 0;
    QTest::newRow("4:4:0") << "yuv440p" << 0 << 1;
  }

  void chromaReducedByPointSampling() {
    QFETCH(QString, pixFmt);
    QFETCH(int, xShift);
    QFETCH(int, yShift);
    const int w = 61, h = 45;  // odd: the last chroma column and row take the last pixel
    const QString file = make(pixFmt + QStringLiteral(".webm"),
                              videoOnly(QStringLiteral("61x45"), QStringLiteral("libvpx-vp9"), pixFmt));
    QVERIFY(!file.isEmpty());
    auto source = openSource(file);
    QVERIFY(source);
    const QByteArray raw = ffmpegPictures(file, pixFmt);
    const int sw = xShift ? (w + 1) / 2 : w, sh = yShift ? (h + 1) / 2 : h;
    const int frameBytes = w * h + 2 * sw * sh;
    QString failure;
    const std::vector<Frame> frames = readPictures(*source, &failure);
    QCOMPARE(failure, QString());
    QCOMPARE(int(frames.size()), int(raw.size() / frameBytes));
    QVERIFY(!frames.empty());
    const int cw = (w + 1) / 2, ch = (h + 1) / 2;
    for (size_t i = 0; i < frames.size(); ++i) {
      const Frame& f = frames[i];
      const auto* p = reinterpret_cast<const uchar*>(raw.constData()) + i * size_t(frameBytes);
      QCOMPARE(int(f.u.size()), cw * ch);
      QVERIFY(std::memcmp(f.y.data(), p, size_t(w * h)) == 0);
      for (int plane = 0; plane < 2; ++plane) {
        const uchar* src = p + w * h + plane * sw * sh;
        const std::vector<uint8_t>& dst = plane == 0 ? f.u : f.v;
        for (int k = 0; k < ch; ++k) {
          const int row = yShift ? k : std::min(2 * k, h - 1);
          for (int l = 0; l < cw; ++l) {
            const int col = xShift ? l : std::min(2 * l, w - 1);
            if (dst[size_t(k * cw + l)] != src[row * sw + col])
              QFAIL(qPrintable(QStringLiteral("frame %1 plane %2 at %3,%4")
                                   .arg(QString::number(i), QString::number(plane), QString::number(k),
                                        QString::number(l))));
          }
        }
      }
    }
  }

  // Files the source refuses, with the reason.
  void refused_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("args");  // ffmpeg arguments; empty: made by the test
    QTest::addColumn<QString>("message");
    QTest::newRow("VP8") << "vp8.webm" << videoOnly("64x48", "libvpx", "yuv420p")
                         << "Video codec V_VP8 is not supported in .webm/.mkv.";
    QTest::newRow("Matroska with MPEG-4 video")
        << "mpeg4.mkv" << videoOnly("64x48", "mpeg4", "yuv420p")
        << "Video codec V_MPEG4/ISO/ASP is not supported in .webm/.mkv.";
    QTest::newRow("10-bit VP9") << "vp9-10bit.webm" << videoOnly("64x48", "libvpx-vp9", "yuv420p10le")
                                << "The first frame cannot be decoded: VP9 with more than 8 bits is not read";
    QTest::newRow("audio only") << "audio-only.webm"
                                << QStringList{"-f",   "lavfi",  "-i", "sine=sample_rate=48000:duration=0.2",
                                               "-c:a", "libopus"}
                                << "The .webm file contains no video.";
    QTest::newRow("text file") << "text.webm" << QStringList() << "Not a valid .webm file.";
    QTest::newRow("empty file") << "empty.webm" << QStringList() << "The .webm file contains no video.";
    QTest::newRow("missing file") << "missing.webm" << QStringList() << "File not readable";
    QTest::newRow("cut before the first cluster")
        << "headers-only.webm" << QStringList() << "Not a valid .webm file.";
    QTest::newRow("cut inside the first cluster")
        << "first-cluster-cut.webm" << QStringList() << "Not a valid .webm file.";
    QTest::newRow("corrupt first cluster size")
        << "first-cluster-corrupt.webm" << QStringList() << "Not a valid .webm file.";
  }

  void refused() {
    QFETCH(QString, name);
    QFETCH(QStringList, args);
    QFETCH(QString, message);
    QString file = path(name);
    if (!args.isEmpty()) {
      file = make(name, args);
      QVERIFY(!file.isEmpty());
    } else {
      const QByteArray clip = readFile(alphaClip_);
      const int firstCluster = clip.indexOf(QByteArray("\x1F\x43\xB6\x75"));
      QVERIFY(firstCluster > 0);
      QByteArray bytes;
      if (name == QLatin1String("text.webm")) bytes = "This is not a WebM file.\n";
      if (name == QLatin1String("headers-only.webm")) bytes = clip.left(firstCluster);
      if (name == QLatin1String("first-cluster-cut.webm")) bytes = clip.left(firstCluster + 64);
      if (name == QLatin1String("first-cluster-corrupt.webm")) {
        bytes = clip;
        QCOMPARE(corruptSize(bytes, QByteArray("\x1F\x43\xB6\x75")), firstCluster);
      }
      if (name != QLatin1String("missing.webm")) QVERIFY(writeFile(file, bytes));
    }
    QString error;
    QVERIFY(!openSource(file, &error));
    QCOMPARE(error, message);
  }

  // Texts come from the program's translation table.
  void refusalIsTranslated() {
    const QString file = path(QStringLiteral("text.webm"));
    QVERIFY(writeFile(file, "not a WebM file"));
    ztool::g_lang = 0;
    QString error;
    const bool opened = bool(openSource(file, &error));
    ztool::g_lang = 1;
    QVERIFY(!opened);
    QCOMPARE(error, QStringLiteral("Keine gültige .webm-Datei."));
  }

  // A file cut short opens with the frames it still holds whole; every one of
  // them decodes. Where the cut took frames, video and audio then end in a
  // read error, not at an end; a cut that took only what follows the frames
  // loses nothing.
  void truncatedKeepsWhatItHolds_data() {
    QTest::addColumn<double>("fraction");
    QTest::addColumn<bool>("framesLost");
    QTest::newRow("a third") << 1.0 / 3 << true;
    QTest::newRow("a half") << 0.5 << true;
    QTest::newRow("two thirds") << 2.0 / 3 << true;
    QTest::newRow("all but 10 bytes") << -10.0 << false;
  }

  void truncatedKeepsWhatItHolds() {
    QFETCH(double, fraction);
    QFETCH(bool, framesLost);
    const QByteArray clip = readFile(alphaClip_);
    const int keep = fraction < 0 ? clip.size() + int(fraction) : int(clip.size() * fraction);
    const QString file = path(QStringLiteral("cut-%1.webm").arg(keep));
    QVERIFY(writeFile(file, clip.left(keep)));

    QString error;
    auto source = openSource(file, &error);
    QVERIFY2(source, qPrintable(error));
    QVERIFY(source->info.frames > 0 && source->info.frames <= 15);
    QVERIFY(source->info.duration > 0);
    QString failure;
    const std::vector<Frame> frames = readPictures(*source, &failure);
    QCOMPARE(failure, framesLost ? QStringLiteral("Read error") : QString());
    QCOMPARE(static_cast<long long>(frames.size()), source->info.frames);
    for (size_t i = 0; i < frames.size(); ++i) QVERIFY(samePicture(frames[i], alphaFrames_[i]));

    std::vector<float> samples;
    double start = 0;
    int r, blocks = 0;
    while ((r = source->nextAudio(samples, start)) == 1) ++blocks;
    QCOMPARE(r, framesLost ? -1 : 0);
    QVERIFY(blocks > 0);
  }

  // A cluster whose size runs past the segment ends the index there; the
  // frames before it stay readable, and the frames lost behind it make the
  // end a read error.
  void corruptClusterSizeKeepsEarlierFrames() {
    QByteArray bytes = readFile(alphaClip_);
    const int first = bytes.indexOf(QByteArray("\x1F\x43\xB6\x75"));
    QVERIFY(first > 0);
    QVERIFY(corruptSize(bytes, QByteArray("\x1F\x43\xB6\x75"), first + 4) > first);
    const QString file = path(QStringLiteral("second-cluster-corrupt.webm"));
    QVERIFY(writeFile(file, bytes));

    QString error;
    auto source = openSource(file, &error);
    QVERIFY2(source, qPrintable(error));
    QCOMPARE(source->info.frames, 5LL);  // the first cluster: frames 0..4
    QString failure;
    const std::vector<Frame> frames = readPictures(*source, &failure);
    QCOMPARE(failure, QStringLiteral("Read error"));
    QCOMPARE(int(frames.size()), 5);
    for (size_t i = 0; i < frames.size(); ++i) QVERIFY(samePicture(frames[i], alphaFrames_[i]));
  }

  // Element sizes far beyond the file (here a 1 GiB CodecPrivate inside
  // unsized and oversized parents) are refused before anything is allocated.
  void hugeElementSizeAllocatesNothing() {
    QByteArray trackEntry = element("\xD7", "\x01") + element("\x83", "\x01") + element("\x86", "V_VP9") +
                            QByteArray("\xE0\x80", 2) + QByteArray("\x63\xA2") + size8(quint64(1) << 30) +
                            QByteArray(16, 'x');
    QByteArray bytes = element("\x1A\x45\xDF\xA3", element("\x42\x82", "webm")) +
                       QByteArray("\x18\x53\x80\x67\x01\xFF\xFF\xFF\xFF\xFF\xFF\xFF", 12) +
                       QByteArray("\x16\x54\xAE\x6B") + size8(quint64(1) << 31) + QByteArray("\xAE") +
                       size8((quint64(1) << 31) - 100) + trackEntry;
    const QString file = path(QStringLiteral("huge-size.webm"));
    QVERIFY(writeFile(file, bytes));

    const long before = peakKiB();
    QString error;
    QVERIFY(!openSource(file, &error));
    QCOMPARE(error, QStringLiteral("Not a valid .webm file."));
    QVERIFY2(peakKiB() - before < 200 * 1024, qPrintable(QString::number(peakKiB() - before)));
  }

  // The stated duration counts from the first frame; when it comes out zero
  // or negative, the span of the frames plus one frame is used.
  void duration_data() {
    QTest::addColumn<double>("statedMs");  // Info Duration in ms; negative: as written by ffmpeg
    QTest::addColumn<double>("expected");
    QTest::addColumn<double>("tolerance");
    // ffmpeg states about 0.608 s and puts the first frame a few ms in.
    QTest::newRow("as written") << -1.0 << 0.6 << 0.01;
    // 14 frame steps of 0.04 s plus one frame.
    QTest::newRow("zero") << 0.0 << 0.6 << 0.0015;
    QTest::newRow("shorter than the first frame's time") << 1.0 << 0.6 << 0.0015;
  }

  void duration() {
    QFETCH(double, statedMs);
    QFETCH(double, expected);
    QFETCH(double, tolerance);
    QByteArray bytes = readFile(alphaClip_);
    if (statedMs >= 0) {
      const int at = bytes.indexOf(QByteArray("\x44\x89\x88"));
      QVERIFY(at > 0);
      quint64 bits;
      std::memcpy(&bits, &statedMs, 8);
      for (int i = 0; i < 8; ++i) bytes[at + 3 + i] = char((bits >> (56 - 8 * i)) & 0xFF);
    }
    const QString file = path(QStringLiteral("duration-%1.webm").arg(statedMs));
    QVERIFY(writeFile(file, bytes));
    auto source = openSource(file);
    QVERIFY(source);
    QVERIFY2(std::fabs(source->info.duration - expected) <= tolerance,
             qPrintable(QString::number(source->info.duration)));
  }
};

QTEST_GUILESS_MAIN(TestSourceWebm)
#include "tst_sourcewebm.moc"
