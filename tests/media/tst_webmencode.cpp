// The VP9 encoder wrapper and the conversion into WebM: the quality and speed
// rules, the file's layout as mkvinfo and ffprobe read it, the pacing of
// pictures onto the output frame rate (bar-coded pictures decoded again),
// key frames, the alpha stream, progress, and every failure, each leaving
// no output behind and a file that was already there untouched.

#include "media/WebmEncode.h"
#include "toolkit/core/Localize.h"

#include "tests/media/FakeSource.h"
#include "tests/media/WebmCheck.h"
#include "tests/support/Tools.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <cstring>

using ztest::Decoded;
using ztest::FakeSource;
using ztest::leftovers;
using ztest::mkvinfo;
using ztest::readFile;
using ztest::writeFile;

namespace {

// The index a bar-coded picture shows (see FakeSource::paintIndex).
int barCode(const Decoded& d, int i) {
  const int stripe = d.width / 8, row = d.height / 2;
  int value = 0;
  for (int b = 0; b < 8; ++b)
    value = value * 2 + (d.y(i)[row * d.width + b * stripe + stripe / 2] > 128 ? 1 : 0);
  return value;
}

// Flags ("K" or "_") of the video packets in file order.
QStringList videoKeys(const QString& path) {
  QByteArray out;
  ztest::run(
      "ffprobe",
      {"-v", "error", "-select_streams", "v:0", "-show_entries", "packet=flags", "-of", "csv=p=0", path},
      &out);
  QStringList keys;
  for (const QByteArray& line : out.trimmed().split('\n')) keys << QString::fromLatin1(line.left(1));
  return keys;
}

vpx_image_t* grayImage(int w, int h, int value) {
  vpx_image_t* img = vpx_img_alloc(nullptr, VPX_IMG_FMT_I420, unsigned(w), unsigned(h), 16);
  for (int p = 0; p < 3; ++p) {
    const int rows = p ? (h + 1) / 2 : h, cols = p ? (w + 1) / 2 : w;
    for (int r = 0; r < rows; ++r)
      std::memset(img->planes[p] + r * img->stride[p], p ? 128 : value, size_t(cols));
  }
  return img;
}

// A writer in front of the output file that passes every call on until the
// n-th write or seek (`failAt`; 0 never), and from then on fails every call
// of that kind, as a full disk does. It counts the calls as they come.
class FailingWriter : public mkvmuxer::IMkvWriter {
 public:
  enum Call { Writes, Seeks };

  FailingWriter(Call kind, int failAt) : kind(kind), failAt(failAt) {}

  mkvmuxer::int32 Write(const void* buffer, mkvmuxer::uint32 length) override {
    ++writes;
    if (kind == Writes && failAt > 0 && writes >= failAt) return -1;
    return file->Write(buffer, length);
  }
  mkvmuxer::int64 Position() const override { return file->Position(); }
  mkvmuxer::int32 Position(mkvmuxer::int64 position) override {
    ++seeks;
    if (seeks == 1) writesBeforeFirstSeek = writes;
    if (kind == Seeks && failAt > 0 && seeks >= failAt) return -1;
    return file->Position(position);
  }
  bool Seekable() const override { return file->Seekable(); }
  void ElementStartNotify(mkvmuxer::uint64 id, mkvmuxer::int64 position) override {
    file->ElementStartNotify(id, position);
  }

  // The filter that puts this writer in front of the conversion's file.
  zwebm::WriterFilter filter() {
    return [this](mkvmuxer::IMkvWriter& output) {
      file = &output;
      return this;
    };
  }

  const Call kind;
  const int failAt;
  mkvmuxer::IMkvWriter* file = nullptr;
  int writes = 0;
  int seeks = 0;
  int writesBeforeFirstSeek = 0;
};

// Which call of a clean run a container failure row makes fail.
enum FailAt {
  FirstCall = 1,         // the first (the segment header's first write)
  LastWrite = -1,        // the last write of a clean run (inside finalization)
  MidClusterWrite = -2,  // half-way through the writes before the first seek (a block)
};

enum Failure {
  NoFrames,
  SizeChangeSecond,
  SizeChangeLater,
  ReadErrorSecond,
  ReadErrorLater,
  CancelBefore,
  CancelMidRun,
  OutputIsFolder,
  OutputIsDevice,
  OutputIsFifo,
  OutputFolderMissing,
};

}  // namespace

class TestWebmEncode : public QObject {
  Q_OBJECT

  QTemporaryDir dir;
  std::atomic<bool> noCancel{false};

  QString at(const QString& name) const { return dir.filePath(name); }

  zwebm::ConvertResult convert(std::unique_ptr<FakeSource> src, const QString& out,
                               zwebm::ConvertOptions o = {}) {
    return zwebm::convertSource(std::move(src), out, o, {}, noCancel);
  }

 private Q_SLOTS:
  void initTestCase() {
    QVERIFY(dir.isValid());
    ztool::g_lang = 1;
  }

  // --- encoder rules and wrapper -------------------------------------------

  void rules() {
    QCOMPARE(zwebm::cqLevel(-1), 32);
    QCOMPARE(zwebm::cqLevel(0), 32);
    QCOMPARE(zwebm::cqLevel(1), 36);
    QCOMPARE(zwebm::cqLevel(2), 40);
    QCOMPARE(zwebm::cqLevel(7), 40);
    QCOMPARE(zwebm::cpuUsed(1920, 1080), 3);
    QCOMPARE(zwebm::cpuUsed(1080, 1920), 3);
    QCOMPARE(zwebm::cpuUsed(1920, 1081), 4);
    QCOMPARE(zwebm::cpuUsed(2560, 1440), 4);
    QCOMPARE(zwebm::cpuUsed(100000, 100000), 4);  // no 32-bit overflow
    QCOMPARE(zwebm::vp9TileColumns(511), 0);
    QCOMPARE(zwebm::vp9TileColumns(512), 1);
    QCOMPARE(zwebm::vp9TileColumns(1023), 1);
    QCOMPARE(zwebm::vp9TileColumns(1024), 2);
    QCOMPARE(zwebm::vp9Threads(0), 2);  // one thread would encode other bytes
    QCOMPARE(zwebm::vp9Threads(1), 2);
    QCOMPARE(zwebm::vp9Threads(3), 3);
    QCOMPARE(zwebm::vp9Threads(8), 8);
    QCOMPARE(zwebm::vp9Threads(32), 16);
    QCOMPARE(zwebm::vp9Threads(0, zwebm::VpxStream::Alpha), 2);
    QCOMPARE(zwebm::vp9Threads(1, zwebm::VpxStream::Alpha), 2);
    QCOMPARE(zwebm::vp9Threads(5, zwebm::VpxStream::Alpha), 2);
    QCOMPARE(zwebm::vp9Threads(8, zwebm::VpxStream::Alpha), 4);
    QCOMPARE(zwebm::vp9Threads(32, zwebm::VpxStream::Alpha), 8);
  }

  // Forced key frames come out with their pts after the look-ahead; a flush
  // returns the rest and a second flush adds nothing; only frames are queued.
  void encoderKeysAndFlush() {
    zwebm::VpxEnc enc;
    QString error;
    QVERIFY2(enc.open(64, 48, 1, 30, 36, 709, false, &error), qPrintable(error));
    for (int i = 0; i < 12; ++i) {
      vpx_image_t* img = grayImage(64, 48, 16 + i * 10);
      QVERIFY2(enc.encode(img, i, i == 0 || i == 7, &error), qPrintable(error));
      vpx_img_free(img);
    }
    QVERIFY(enc.packets.empty());  // still in the look-ahead
    size_t before;
    do {
      before = enc.packets.size();
      QVERIFY(enc.encode(nullptr, -1, false, &error));
    } while (enc.packets.size() != before);
    QCOMPARE(enc.packets.size(), size_t(12));
    for (int i = 0; i < 12; ++i) {
      QCOMPARE(enc.packets[size_t(i)].pts, int64_t(i));
      QCOMPARE(enc.packets[size_t(i)].key, i == 0 || i == 7);
      QVERIFY(!enc.packets[size_t(i)].data.empty());
    }
    QVERIFY(enc.encode(nullptr, -1, false, &error));
    QCOMPARE(enc.packets.size(), size_t(12));
  }

  void encoderOpenFails() {
    zwebm::VpxEnc enc;
    QString error;
    QVERIFY(!enc.open(0, 48, 1, 30, 36, 709, false, &error));
    QVERIFY2(error.startsWith(QStringLiteral("VP9: ")), qPrintable(error));
    QVERIFY(!enc.encode(nullptr, 0, false, &error));  // closed: refused, not crashed
  }

  // A full disk shows as a failed write or close, never as success.
  void writerReportsFullDisk() {
    zwebm::FileWriter full(std::fopen("/dev/full", "wb"));
    QVERIFY(full.file);
    QVERIFY(full.Seekable());
    const QByteArray block(3 << 20, 'x');
    const bool writeFailed = full.Write(block.constData(), mkvmuxer::uint32(block.size())) != 0;
    const bool closeFailed = !full.close();
    QVERIFY(writeFailed || closeFailed);
    QVERIFY(!full.file);
    QCOMPARE(full.Write("x", 1), -1);
    QCOMPARE(full.Position(), 0LL);

    zwebm::FileWriter ok(std::fopen(QFile::encodeName(at("writer.bin")).constData(), "wb"));
    QCOMPARE(ok.Write("abcdef", 6), 0);
    QCOMPARE(ok.Write("", 0), 0);
    QCOMPARE(ok.Position(), 6LL);
    QCOMPARE(ok.Position(2), 0);
    QCOMPARE(ok.Write("XY", 2), 0);
    QVERIFY(ok.close());
    QVERIFY(!ok.failed);
    QCOMPARE(readFile(at("writer.bin")), QByteArray("abXYef"));
  }

  // --- layout -------------------------------------------------------------

  void layout_data() {
    QTest::addColumn<bool>("alpha");
    QTest::addColumn<bool>("audio");
    QTest::addColumn<int>("matrix");
    QTest::addColumn<bool>("fullRange");
    QTest::addColumn<QString>("app");
    QTest::addColumn<QString>("shownApp");
    QTest::newRow("video only, 709 limited") << false << false << 709 << false << QString() << "ZWebm";
    QTest::newRow("alpha and audio") << true << true << 709 << false << "ZWebm 0.6 alpha"
                                     << "ZWebm 0.6 alpha";
    QTest::newRow("601 full range") << false << true << 601 << true << "ZWebm 0.6 alpha"
                                    << "ZWebm 0.6 alpha";
    QTest::newRow("2020 counts as 709") << true << false << 2020 << false << QString() << "ZWebm";
  }
  void layout() {
    QFETCH(bool, alpha);
    QFETCH(bool, audio);
    QFETCH(int, matrix);
    QFETCH(bool, fullRange);
    QFETCH(QString, app);
    QFETCH(QString, shownApp);
    auto src = std::make_unique<FakeSource>(64, 48, 30, 1, 30);
    src->info.alpha = alpha;
    src->matrix = matrix;
    src->fullRange = fullRange;
    if (audio) src->setAudio(48000, 2, ztest::sineBlocks(48000, 2, 0, 1, 4800));
    zwebm::ConvertOptions o;
    o.writingApp = app;
    const QString out = at("layout.webm");
    const zwebm::ConvertResult r = convert(std::move(src), out, o);
    QVERIFY2(r.ok, qPrintable(r.error));
    QCOMPARE(r.frames, 30LL);
    QCOMPARE(r.width, 64);
    QCOMPARE(r.height, 48);
    QCOMPARE(r.duration, 1.0);
    QCOMPARE(r.alpha, alpha);
    QCOMPARE(r.audio, audio);
    QCOMPARE(r.bytes, QFileInfo(out).size());
    QVERIFY(r.elapsed > 0);

    const QString info = mkvinfo(out);
    auto has = [&](const QString& text) { return info.contains(text); };
    QVERIFY2(has("Writing application: " + shownApp + "\n"), qPrintable(info));
    QVERIFY(has("Duration: 00:00:01.000000000"));
    QVERIFY(has("Track number: 1 "));
    QVERIFY(has("Codec ID: V_VP9"));
    QVERIFY(has("Default duration: 00:00:00.033333333"));
    QVERIFY(has("Pixel width: 64"));
    QVERIFY(has("Pixel height: 48"));
    QVERIFY(has("Frame rate: 30"));
    const QString code = QString::number(matrix == 601 ? 6 : 1);
    QVERIFY2(has("Color matrix coefficients: " + code), qPrintable(info));
    QVERIFY(has("Color transfer: " + code));
    QVERIFY(has("Color primaries: " + code));
    QVERIFY(has(QStringLiteral("Color range: %1").arg(fullRange ? 2 : 1)));
    QCOMPARE(has("Maximum block additional ID: 1"), alpha);
    QCOMPARE(info.count(QStringLiteral("Block additional ID: 1")), alpha ? 30 : 0);
    QCOMPARE(has("Codec ID: A_OPUS"), audio);
    QVERIFY(has("+ Cues\n"));
    QVERIFY(has("Cue track: 1\n"));

    QByteArray tags;
    QVERIFY(ztest::run("ffprobe",
                       {"-v", "error", "-select_streams", "v:0", "-show_entries",
                        "stream=codec_name:stream_tags=alpha_mode", "-of", "default=nw=1", out},
                       &tags));
    QVERIFY(tags.contains("codec_name=vp9"));
    QCOMPARE(tags.contains("alpha_mode=1"), alpha);
  }

  // --- pacing -------------------------------------------------------------

  // Output frame k shows the picture for time k / rate; `shown` lists the
  // bar code read back from each decoded frame (checked where `readBack`).
  void pacing_data() {
    QTest::addColumn<int>("fpsNum");
    QTest::addColumn<int>("fpsDen");
    QTest::addColumn<QList<double>>("times");  // empty: the nominal grid
    QTest::addColumn<int>("pictures");
    QTest::addColumn<bool>("to30");
    QTest::addColumn<QList<int>>("shown");     // picture index of each output frame
    QTest::addColumn<double>("frameSeconds");  // output frame duration
    QTest::addColumn<bool>("readBack");

    QList<int> all90, even, all20, gap, fast;
    for (int i = 0; i < 90; ++i) all90 << i;
    for (int i = 0; i < 120; i += 2) even << i;
    for (int i = 0; i < 20; ++i) all20 << i;
    const QList<double> grid;
    QTest::newRow("30 fps, 90 pictures") << 30 << 1 << grid << 90 << false << all90 << 1 / 30.0 << true;
    QTest::newRow("60 fps halved") << 60 << 1 << grid << 120 << true << even << 1 / 30.0 << true;
    QTest::newRow("60 fps kept") << 60 << 1 << grid << 20 << false << all20 << 1 / 60.0 << false;
    QTest::newRow("59.94 fps is not halved")
        << 60000 << 1001 << grid << 20 << true << all20 << 1001 / 60000.0 << false;

    // Pictures 10.. come a third of a second late: picture 9 is held.
    QList<double> late;
    for (int i = 0; i < 20; ++i) late << (i < 10 ? i : i + 10) / 30.0;
    for (int i = 0; i < 10; ++i) gap << i;
    for (int i = 0; i < 10; ++i) gap << 9;
    for (int i = 10; i < 20; ++i) gap << i;
    QTest::newRow("timestamp gap repeats") << 30 << 1 << late << 20 << false << gap << 1 / 30.0 << true;

    // Every picture slightly ahead of its grid time still maps one to one.
    QList<double> ahead;
    QList<int> ten;
    for (int i = 0; i < 10; ++i) ahead << i / 30.0 + (i ? 0.0007 : 0), ten << i;
    QTest::newRow("pictures slightly ahead") << 30 << 1 << ahead << 10 << false << ten << 1 / 30.0 << true;

    // Pictures twice as dense as the nominal rate: every second one is
    // dropped, and the last one is shown until its own end.
    QList<double> dense;
    for (int i = 0; i < 20; ++i) dense << i / 60.0;
    for (int i = 0; i < 20; i += 2) fast << i;
    fast << 19;
    QTest::newRow("dense pictures dropped") << 30 << 1 << dense << 20 << false << fast << 1 / 30.0 << true;

    QTest::newRow("single picture") << 30 << 1 << grid << 1 << false << QList<int>{0} << 1 / 30.0 << false;
    // A rate the source cannot give falls back to 30 fps.
    QTest::newRow("zero rate falls back") << 0 << 1 << ahead << 10 << false << ten << 1 / 30.0 << false;
    QTest::newRow("negative rate falls back") << 30 << -1 << ahead << 10 << false << ten << 1 / 30.0 << false;
  }
  void pacing() {
    QFETCH(int, fpsNum);
    QFETCH(int, fpsDen);
    QFETCH(QList<double>, times);
    QFETCH(int, pictures);
    QFETCH(bool, to30);
    QFETCH(QList<int>, shown);
    QFETCH(double, frameSeconds);
    QFETCH(bool, readBack);
    const auto checkPacing = [&](const QString& out,
                                 const std::vector<std::pair<long long, long long>>& reports) {
      if (readBack) {
        Decoded d;
        QVERIFY(ztest::decodeVideo(out, 64, 48, false, &d));
        QList<int> seen;
        for (int i = 0; i < d.count(); ++i) seen << barCode(d, i);
        QCOMPARE(seen, shown);
      }

      // Progress: first at frame 1, rising, never above the total, last (n, n).
      QVERIFY(!reports.empty());
      QCOMPARE(reports.front().first, 1LL);
      for (size_t i = 1; i < reports.size(); ++i) QVERIFY(reports[i].first >= reports[i - 1].first);
      for (const auto& p : reports) QVERIFY(p.first <= p.second);
      QCOMPARE(reports.back(), std::make_pair((long long)shown.size(), (long long)shown.size()));
    };
    // Where the source knows its coming pictures' times, the pictures the
    // pacing drops are stepped over unpainted, and the output is the same.
    for (const bool timesAhead : {false, true}) {
      auto src = std::make_unique<FakeSource>(64, 48, fpsNum, fpsDen, pictures);
      if (!times.isEmpty()) src->times.assign(times.begin(), times.end());
      src->timesAhead = timesAhead;
      const FakeSource* source = src.get();
      int painted = 0;
      zwebm::ConvertOptions o;
      o.to30 = to30;
      std::vector<std::pair<long long, long long>> reports;
      const QString out = at("pacing.webm");
      const zwebm::ConvertResult r = zwebm::convertSource(
          std::move(src), out, o,
          [&](long long done, long long total) {
            reports.emplace_back(done, total);
            painted = source->painted;
          },
          noCancel);
      QVERIFY2(r.ok, qPrintable(r.error));
      QCOMPARE(r.frames, (long long)shown.size());
      QCOMPARE(r.duration, shown.size() * frameSeconds);
      const int distinct = int(QSet<int>(shown.begin(), shown.end()).size());
      if (timesAhead) QVERIFY2(painted <= distinct + 1, qPrintable(QString::number(painted)));
      checkPacing(out, reports);
    }
  }

  void keyFrames_data() {
    QTest::addColumn<int>("fpsNum");
    QTest::addColumn<int>("fpsDen");
    QTest::addColumn<int>("pictures");
    QTest::addColumn<QList<int>>("keys");
    QTest::newRow("30 fps") << 30 << 1 << 121 << QList<int>{0, 60, 120};
    QTest::newRow("12.5 fps") << 25 << 2 << 51 << QList<int>{0, 25, 50};
    QTest::newRow("0.2 fps: every frame") << 1 << 5 << 3 << QList<int>{0, 1, 2};
  }
  void keyFrames() {
    QFETCH(int, fpsNum);
    QFETCH(int, fpsDen);
    QFETCH(int, pictures);
    QFETCH(QList<int>, keys);
    const QString out = at("keys.webm");
    const zwebm::ConvertResult r =
        convert(std::make_unique<FakeSource>(64, 48, fpsNum, fpsDen, pictures), out);
    QVERIFY2(r.ok, qPrintable(r.error));
    const QStringList flags = videoKeys(out);
    QCOMPARE(flags.size(), pictures);
    QList<int> found;
    for (int i = 0; i < flags.size(); ++i)
      if (flags[i] == "K") found << i;
    QCOMPARE(found, keys);
  }

  // --- alpha --------------------------------------------------------------

  // The decoded alpha plane follows the source's ramp; a picture delivered
  // without an alpha plane is fully opaque.
  void alphaPlane_data() {
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::newRow("64x48") << 64 << 48;
    QTest::newRow("odd size 63x47") << 63 << 47;
  }
  void alphaPlane() {
    QFETCH(int, width);
    QFETCH(int, height);
    auto src = std::make_unique<FakeSource>(width, height, 30, 1, 10);
    src->info.alpha = true;
    src->opaqueAt = 4;
    const QString out = at("alpha.webm");
    const zwebm::ConvertResult r = convert(std::move(src), out);
    QVERIFY2(r.ok, qPrintable(r.error));
    QVERIFY(r.alpha);
    QCOMPARE(r.width, width);
    QCOMPARE(r.height, height);
    Decoded d;
    QVERIFY(ztest::decodeVideo(out, width, height, true, &d));
    QCOMPARE(d.count(), 10);
    for (int i = 0; i < 10; ++i) {
      int worst = 0;
      for (int y = 2; y < height - 2; ++y)
        for (int x = 2; x < width - 2; ++x) {
          const int want = i == 4 ? 255 : x * 255 / (width - 1);
          worst = std::max(worst, std::abs(int(d.a(i)[y * width + x]) - want));
        }
      QVERIFY2(worst <= (i == 4 ? 2 : 12), qPrintable(QStringLiteral("frame %1: %2").arg(i).arg(worst)));
      QCOMPARE(barCode(d, i), i);
    }
  }

  // --- failures -----------------------------------------------------------

  void failures_data() {
    QTest::addColumn<int>("failure");
    QTest::addColumn<QString>("error");  // %1: the output path, native
    QTest::addColumn<bool>("cancelled");
    QTest::newRow("no frames") << int(NoFrames) << "The source contains no frames." << false;
    QTest::newRow("size change at the second picture")
        << int(SizeChangeSecond) << "The frame size changes within the video." << false;
    QTest::newRow("size change later")
        << int(SizeChangeLater) << "The frame size changes within the video." << false;
    QTest::newRow("read error at the second picture")
        << int(ReadErrorSecond) << "fake picture 1 unreadable" << false;
    QTest::newRow("read error later") << int(ReadErrorLater) << "fake picture 40 unreadable" << false;
    QTest::newRow("cancel before the first frame") << int(CancelBefore) << QString() << true;
    QTest::newRow("cancel mid-run") << int(CancelMidRun) << QString() << true;
    QTest::newRow("output is a folder") << int(OutputIsFolder) << "Output file not writable:\n%1" << false;
    QTest::newRow("output is a device") << int(OutputIsDevice) << "Output file not writable:\n%1" << false;
    QTest::newRow("output is a FIFO") << int(OutputIsFifo) << "Output file not writable:\n%1" << false;
    QTest::newRow("output folder missing")
        << int(OutputFolderMissing) << "Output file not writable:\n%1" << false;
  }
  void failures() {
    QFETCH(int, failure);
    QFETCH(QString, error);
    QFETCH(bool, cancelled);
    QTemporaryDir folder;
    QString out = folder.filePath("out.webm");
    const QByteArray precious("a file that was there before\n");
    QVERIFY(writeFile(out, precious));
    if (failure == OutputIsFolder) {
      QVERIFY(QFile::remove(out));
      QVERIFY(QDir().mkpath(out + "/inside"));
    } else if (failure == OutputIsDevice) {
      out = QStringLiteral("/dev/null");
    } else if (failure == OutputIsFifo) {
      QVERIFY(QFile::remove(out));
      QVERIFY(ztest::run("mkfifo", {out}));
    } else if (failure == OutputFolderMissing) {
      out = folder.filePath("missing/out.webm");
    }

    auto src = std::make_unique<FakeSource>(64, 48, 30, 1, failure == NoFrames ? 0 : 60);
    src->setAudio(48000, 2, ztest::sineBlocks(48000, 2, 0, 2, 4800));
    if (failure == SizeChangeSecond) src->sizeChangeAt = 1;
    if (failure == SizeChangeLater) src->sizeChangeAt = 40;
    if (failure == ReadErrorSecond) src->failVideoAt = 1;
    if (failure == ReadErrorLater) src->failVideoAt = 40;
    std::atomic<bool> cancel{failure == CancelBefore};
    long long calls = 0;
    const zwebm::ConvertResult r = zwebm::convertSource(
        std::move(src), out, {},
        [&](long long, long long) {
          ++calls;
          if (failure == CancelMidRun) cancel = true;
        },
        cancel);
    QVERIFY(!r.ok);
    QCOMPARE(r.cancelled, cancelled);
    QCOMPARE(r.error, error.contains("%1") ? error.arg(QDir::toNativeSeparators(out)) : error);
    QCOMPARE(r.bytes, 0LL);
    QVERIFY(!r.audio);
    if (failure == CancelBefore || failure == SizeChangeSecond || failure == ReadErrorSecond) {
      QCOMPARE(r.frames, 0LL);
      QCOMPARE(calls, 0LL);
    }
    if (failure == CancelMidRun) QCOMPARE(r.duration, 1 / 30.0);

    // Nothing of the run is left; what was there is untouched.
    QCOMPARE(leftovers(folder.path()), QStringList());
    if (failure == OutputIsFolder) {
      QVERIFY(QFileInfo(out).isDir());
      QVERIFY(QFileInfo(out + "/inside").isDir());
    } else if (failure == OutputIsFifo) {
      QVERIFY(!QFileInfo(out).isFile() && QFileInfo::exists(out));
    } else if (failure == OutputFolderMissing) {
      QVERIFY(!QFileInfo::exists(folder.filePath("missing")));
    } else if (failure != OutputIsDevice) {
      QCOMPARE(readFile(out), precious);
    }
  }

  // The muxer's refusals, provoked by a writer that fails from its n-th
  // write or seek on: each gives its own text, and each run leaves only the
  // file that was already there, untouched.
  void containerFailures_data() {
    QTest::addColumn<bool>("audio");
    QTest::addColumn<bool>("alpha");
    QTest::addColumn<int>("call");
    QTest::addColumn<int>("failAt");
    QTest::addColumn<QString>("error");
    const int write = FailingWriter::Writes, seek = FailingWriter::Seeks;
    // With audio the first block written is audio, and it writes the header.
    QTest::newRow("audio block cannot write the header")
        << true << false << write << int(FirstCall) << "Container: audio";
    QTest::newRow("video block cannot write the header")
        << false << false << write << int(FirstCall) << "Container: frame";
    QTest::newRow("alpha block cannot write the header")
        << false << true << write << int(FirstCall) << "Container: frame";
    QTest::newRow("a block mid-run") << true << true << write << int(MidClusterWrite) << "Container: frame";
    QTest::newRow("the last write") << true << false << write << int(LastWrite)
                                    << "Container: finalization (disk full?)";
    QTest::newRow("the seek back to fill in sizes")
        << false << false << seek << int(FirstCall) << "Container: finalization (disk full?)";
  }
  void containerFailures() {
    QFETCH(bool, audio);
    QFETCH(bool, alpha);
    QFETCH(int, call);
    QFETCH(int, failAt);
    QFETCH(QString, error);
    // Two seconds at 30 fps: one cluster, so the first seek is in finalization.
    auto source = [&] {
      auto src = std::make_unique<FakeSource>(64, 48, 30, 1, 60);
      src->info.alpha = alpha;
      if (audio) src->setAudio(48000, 2, ztest::sineBlocks(48000, 2, 0, 2, 4800));
      return src;
    };
    QTemporaryDir folder;
    const QString out = folder.filePath("out.webm");
    if (failAt < 0) {
      FailingWriter counter(FailingWriter::Writes, 0);
      const zwebm::ConvertResult clean =
          zwebm::convertSource(source(), out, {}, {}, noCancel, counter.filter());
      QVERIFY2(clean.ok, qPrintable(clean.error));
      QVERIFY(counter.writesBeforeFirstSeek > 10);
      failAt = failAt == LastWrite ? counter.writes : counter.writesBeforeFirstSeek / 2;
    }
    const QByteArray precious("a file that was there before\n");
    QVERIFY(writeFile(out, precious));

    FailingWriter writer(FailingWriter::Call(call), failAt);
    const zwebm::ConvertResult r = zwebm::convertSource(source(), out, {}, {}, noCancel, writer.filter());
    QVERIFY(!r.ok);
    QVERIFY(!r.cancelled);
    QCOMPARE(r.error, error);
    QCOMPARE(r.bytes, 0LL);
    QVERIFY(!r.audio);
    QCOMPARE(
        QDir(folder.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
        QStringList{"out.webm"});
    QCOMPARE(readFile(out), precious);
  }

  // The muxing step pairs each colour packet with the alpha packet of the
  // same pts and refuses pairs that disagree or blocks the muxer refuses.
  void muxingStep_data() {
    QTest::addColumn<QList<int>>("colour");
    QTest::addColumn<QList<int>>("alpha");  // empty: no alpha stream
    QTest::addColumn<QString>("error");     // empty: success
    QTest::addColumn<int>("frames");
    QTest::addColumn<int>("colourLeft");
    QTest::newRow("pairs in step") << QList<int>{0, 1, 2} << QList<int>{0, 1, 2} << QString() << 3 << 0;
    QTest::newRow("a colour packet waits for its partner")
        << QList<int>{0, 1, 2} << QList<int>{0, 1} << QString() << 2 << 1;
    QTest::newRow("partners out of step")
        << QList<int>{0, 1} << QList<int>{1, 2} << "Alpha stream out of sync" << 0 << 2;
    QTest::newRow("out of step later")
        << QList<int>{0, 1, 2} << QList<int>{0, 2} << "Alpha stream out of sync" << 1 << 2;
    QTest::newRow("without alpha") << QList<int>{0, 1, 2} << QList<int>{} << QString() << 3 << 0;
    QTest::newRow("a block going back in time")
        << QList<int>{1, 0} << QList<int>{} << "Container: frame" << 1 << 0;
  }
  void muxingStep() {
    QFETCH(QList<int>, colour);
    QFETCH(QList<int>, alpha);
    QFETCH(QString, error);
    QFETCH(int, frames);
    QFETCH(int, colourLeft);
    auto packets = [](const QList<int>& pts) {
      std::deque<zwebm::Pkt> queue;
      for (int p : pts) queue.push_back(zwebm::Pkt{p, p == 0, {0x82, 0x49, 0x83, uint8_t(p)}});
      return queue;
    };
    std::deque<zwebm::Pkt> colourQueue = packets(colour), alphaQueue = packets(alpha);
    zwebm::FileWriter file(std::fopen(QFile::encodeName(at("mux.webm")).constData(), "wb"));
    QVERIFY(file.file);
    mkvmuxer::Segment segment;
    QVERIFY(segment.Init(&file));
    QCOMPARE(segment.AddVideoTrack(64, 48, 1), mkvmuxer::uint64(1));
    long long written = 0;
    QString why;
    const bool ok = zwebm::muxVideoPackets(segment, colourQueue, alpha.isEmpty() ? nullptr : &alphaQueue,
                                           nullptr, 1e9 / 30, written, &why);
    QCOMPARE(ok, error.isEmpty());
    QCOMPARE(why, error);
    QCOMPARE(written, (long long)frames);
    QCOMPARE(int(colourQueue.size()), colourLeft);
  }

  // A finished file replaces what was at the output path; a link to a file
  // stays a link and its file gets the result.
  void replacesOnSuccess() {
    QTemporaryDir folder;
    const QString out = folder.filePath("out.webm");
    QVERIFY(writeFile(out, "old"));
    zwebm::ConvertResult r = convert(std::make_unique<FakeSource>(64, 48, 30, 1, 5), out);
    QVERIFY2(r.ok, qPrintable(r.error));
    QCOMPARE(r.bytes, QFileInfo(out).size());
    QVERIFY(readFile(out).startsWith("\x1a\x45\xdf\xa3"));  // EBML
    QCOMPARE(leftovers(folder.path()), QStringList());

    const QString target = folder.filePath("target.webm"), link = folder.filePath("link.webm");
    QVERIFY(writeFile(target, "old"));
    QVERIFY(QFile::link(target, link));
    r = convert(std::make_unique<FakeSource>(64, 48, 30, 1, 5), link);
    QVERIFY2(r.ok, qPrintable(r.error));
    QVERIFY(QFileInfo(link).isSymLink());
    QVERIFY(readFile(target).startsWith("\x1a\x45\xdf\xa3"));
  }
};

QTEST_GUILESS_MAIN(TestWebmEncode)
#include "tst_webmencode.moc"
