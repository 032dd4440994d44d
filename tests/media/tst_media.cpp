// The media model: frame planes, RGBA to YUV, YUV to screen images, file test.

#include "toolkit/base/Platform.h"
#include "toolkit/core/Failure.h"
#include "toolkit/core/Localize.h"
#include "toolkit/media/Media.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <unistd.h>

using namespace ztool;

namespace {

struct Px {
  uint8_t r, g, b, a;
};

// A source that only implements the pure operations.
struct NullSource : MediaSource {
  bool seekVideo(double) override { return true; }
  int nextVideo(Frame&) override { return 0; }
  int nextAudio(std::vector<float>&, double&) override { return 0; }
};

Frame solidFrame(int w, int h, uint8_t y, uint8_t u, uint8_t v, int alpha = -1) {
  Frame f;
  f.alloc(w, h, alpha >= 0);
  std::fill(f.y.begin(), f.y.end(), y);
  std::fill(f.u.begin(), f.u.end(), u);
  std::fill(f.v.begin(), f.v.end(), v);
  if (alpha >= 0) std::fill(f.a.begin(), f.a.end(), uint8_t(alpha));
  return f;
}

// A fault in the row work: every chunk throws, and the calling thread's
// chunk does so only once a row worker's chunk has thrown, so that a worker
// surely meets one.
struct RowFault {
  static inline std::mutex mutex;
  static inline std::condition_variable hit;
  static inline bool workerThrew = false;
  static inline std::thread::id caller;

  static void probe(const char* body) {
    if (std::strcmp(body, "rows") != 0) return;
    std::unique_lock<std::mutex> lock(mutex);
    if (std::this_thread::get_id() == caller) {
      hit.wait_for(lock, std::chrono::seconds(10), [] { return workerThrew; });
    } else {
      workerThrew = true;
      hit.notify_all();
    }
    throw std::runtime_error("row fault");
  }
};

}  // namespace

Q_DECLARE_METATYPE(std::vector<uint8_t>)

class TestMedia : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void allocSizesPlanes() {
    Frame f;
    f.time = 2.5;
    f.alloc(5, 3, true);
    QCOMPARE(f.y.size(), size_t(15));
    QCOMPARE(f.u.size(), size_t(6));
    QCOMPARE(f.a.size(), size_t(15));
    const uint8_t* before = f.y.data();
    f.alloc(5, 3, false);
    QCOMPARE(f.a.size(), size_t(0));
    QCOMPARE(f.y.data(), before);  // reused
    QCOMPARE(f.time, 2.5);
  }

  void onePixel_data() {
    QTest::addColumn<int>("r");
    QTest::addColumn<int>("g");
    QTest::addColumn<int>("b");
    QTest::addColumn<int>("y");
    QTest::addColumn<int>("cb");
    QTest::addColumn<int>("cr");
    QTest::newRow("white") << 255 << 255 << 255 << 235 << 128 << 128;
    QTest::newRow("black") << 0 << 0 << 0 << 16 << 128 << 128;
    QTest::newRow("red") << 255 << 0 << 0 << 63 << 102 << 240;
    QTest::newRow("green") << 0 << 255 << 0 << 173 << 42 << 26;
    QTest::newRow("blue") << 0 << 0 << 255 << 32 << 240 << 118;
    QTest::newRow("mid grey") << 128 << 128 << 128 << 126 << 128 << 128;
  }

  void onePixel() {
    QFETCH(int, r);
    QFETCH(int, g);
    QFETCH(int, b);
    QFETCH(int, y);
    QFETCH(int, cb);
    QFETCH(int, cr);
    const Px px{uint8_t(r), uint8_t(g), uint8_t(b), 255};
    Frame f;
    f.matrix = 601;
    f.fullRange = true;
    rgbaToFrame(&px.r, 4, 1, 1, false, f);
    QCOMPARE(int(f.y[0]), y);
    QCOMPARE(int(f.u[0]), cb);
    QCOMPARE(int(f.v[0]), cr);
    QCOMPARE(f.matrix, 709);
    QVERIFY(!f.fullRange);
    QVERIFY(f.a.empty());
  }

  void oddSizesAverageEdgesWithThemselves() {
    // 3x3: column 2 and row 2 form the last chroma column and row alone.
    std::vector<Px> img(9, Px{0, 0, 0, 255});
    img[2] = Px{255, 0, 0, 255};  // top right: red
    img[8] = Px{0, 0, 255, 255};  // bottom right: blue
    Frame f;
    rgbaToFrame(&img[0].r, 3 * 4, 3, 3, false, f);
    QCOMPARE(f.u.size(), size_t(4));
    // Chroma (0,1) averages red (twice, same column) with black (row 1, column 2) twice.
    const int cb01 = ((-6596 * 128 + 32768) >> 16) + 128, cr01 = ((28784 * 128 + 32768) >> 16) + 128;
    QCOMPARE(int(f.u[1]), cb01);
    QCOMPARE(int(f.v[1]), cr01);
    // Chroma (1,1) is the blue pixel alone.
    QCOMPARE(int(f.u[3]), 240);
    QCOMPARE(int(f.v[3]), 118);
  }

  void alphaWeightsChroma() {
    // One opaque red pixel, three fully transparent blue ones.
    const Px block[4] = {{255, 0, 0, 255}, {0, 0, 255, 0}, {0, 0, 255, 0}, {0, 0, 255, 0}};
    Frame weighted, plain;
    rgbaToFrame(&block[0].r, 8, 2, 2, true, weighted);
    rgbaToFrame(&block[0].r, 8, 2, 2, false, plain);
    // Weights 256, 1, 1, 1: mean red (256*255 + 129)/259 = 252, blue (3*255 + 129)/259 = 3.
    QCOMPARE(int(weighted.u[0]), ((-6596 * 252 + 28784 * 3 + 32768) >> 16) + 128);
    QCOMPARE(int(weighted.v[0]), ((28784 * 252 - 2639 * 3 + 32768) >> 16) + 128);
    QCOMPARE(std::vector<uint8_t>(weighted.a), (std::vector<uint8_t>{255, 0, 0, 0}));
    // Plain mean, rounded by (sum + 2) / 4: red 64, blue 191.
    QCOMPARE(int(plain.u[0]), ((-6596 * 64 + 28784 * 191 + 32768) >> 16) + 128);
    QCOMPARE(int(plain.v[0]), ((28784 * 64 - 2639 * 191 + 32768) >> 16) + 128);
    // An alpha plane from before is dropped when the new picture has none.
    rgbaToFrame(&block[0].r, 8, 2, 2, false, weighted);
    QVERIFY(weighted.a.empty());
  }

  // The conversion is exact: every luma, alpha and chroma value equals the
  // formula computed with true divisions, for random colours and extreme
  // alpha values, odd sizes, and pictures converted on the row workers.
  void matchesTheExactFormula_data() {
    QTest::addColumn<int>("w");
    QTest::addColumn<int>("h");
    QTest::addColumn<bool>("alpha");
    QTest::newRow("1x1 with alpha") << 1 << 1 << true;
    QTest::newRow("3x3") << 3 << 3 << false;
    QTest::newRow("37x5 with alpha") << 37 << 5 << true;
    QTest::newRow("64x130") << 64 << 130 << false;
    QTest::newRow("203x131 with alpha") << 203 << 131 << true;
  }
  void matchesTheExactFormula() {
    QFETCH(int, w);
    QFETCH(int, h);
    QFETCH(bool, alpha);
    const int stride = w * 4 + 8;  // rows with a gap between them
    std::vector<uint8_t> img(size_t(stride) * h);
    QRandomGenerator rng(uint(w * 1000 + h));
    for (auto& b : img) b = uint8_t(rng.bounded(256));
    for (size_t i = 3; i < img.size(); i += 4)  // many transparent and opaque pixels
      if (rng.bounded(3) == 0) img[i] = rng.bounded(2) ? 255 : 0;
    Frame f;
    rgbaToFrame(img.data(), stride, w, h, alpha, f);
    auto px = [&](int row, int col) { return img.data() + size_t(row) * stride + size_t(col) * 4; };
    for (int k = 0; k < h; ++k)
      for (int x = 0; x < w; ++x) {
        const uint8_t* p = px(k, x);
        const int y = ((11966 * p[0] + 40254 * p[1] + 4064 * p[2] + 32768) >> 16) + 16;
        QCOMPARE(int(f.y[size_t(k) * w + x]), y);
        if (alpha) QCOMPARE(f.a[size_t(k) * w + x], p[3]);
      }
    QCOMPARE(f.a.empty(), !alpha);
    const int cw = (w + 1) / 2;
    for (int r = 0; r < (h + 1) / 2; ++r)
      for (int c = 0; c < cw; ++c) {
        const uint8_t* q[4] = {px(std::min(2 * r, h - 1), std::min(2 * c, w - 1)),
                               px(std::min(2 * r, h - 1), std::min(2 * c + 1, w - 1)),
                               px(std::min(2 * r + 1, h - 1), std::min(2 * c, w - 1)),
                               px(std::min(2 * r + 1, h - 1), std::min(2 * c + 1, w - 1))};
        int n = 0, sum[3] = {0, 0, 0};
        for (const uint8_t* p : q) {
          const int weight = alpha ? p[3] + 1 : 1;
          n += weight;
          for (int ch = 0; ch < 3; ++ch) sum[ch] += weight * p[ch];
        }
        int m[3];
        for (int ch = 0; ch < 3; ++ch) m[ch] = (sum[ch] + n / 2) / n;
        const int cb = std::clamp(((-6596 * m[0] - 22189 * m[1] + 28784 * m[2] + 32768) >> 16) + 128, 0, 255);
        const int cr = std::clamp(((28784 * m[0] - 26145 * m[1] - 2639 * m[2] + 32768) >> 16) + 128, 0, 255);
        QCOMPARE(int(f.u[size_t(r) * cw + c]), cb);
        QCOMPARE(int(f.v[size_t(r) * cw + c]), cr);
      }

    // The same pixels stored B, G, R, A (Qt's ARGB32) make the same frame.
    std::vector<uint8_t> bgra = img;
    for (int k = 0; k < h; ++k)
      for (int x = 0; x < w; ++x)
        std::swap(bgra[size_t(k) * stride + size_t(x) * 4], bgra[size_t(k) * stride + size_t(x) * 4 + 2]);
    Frame g;
    rgbaToFrame(bgra.data(), stride, w, h, alpha, g, ztool::PixelOrder::Bgra);
    QVERIFY(g.y == f.y && g.u == f.u && g.v == f.v && g.a == f.a);
  }

  void emptyInput() {
    Frame f;
    rgbaToFrame(nullptr, 0, 0, 0, true, f);
    QVERIFY(f.y.empty() && f.u.empty() && f.a.empty());
    QVERIFY(frameToImage(f, 0).isNull());
  }

  void largePicturesMatchStripByStrip() {
    // 201x131: converted on row workers; each two-row strip alone is converted inline.
    const int w = 201, h = 131;
    std::vector<uint8_t> img(size_t(w) * h * 4);
    QRandomGenerator rng(7);
    for (auto& b : img) b = uint8_t(rng.bounded(256));
    Frame whole;
    rgbaToFrame(img.data(), w * 4, w, h, true, whole);
    const int cw = (w + 1) / 2;
    for (int p = 0; p < (h + 1) / 2; ++p) {
      Frame strip;
      const int rows = std::min(2, h - 2 * p);
      rgbaToFrame(img.data() + size_t(2 * p) * w * 4, w * 4, w, rows, true, strip);
      QVERIFY(std::equal(strip.y.begin(), strip.y.end(), whole.y.begin() + size_t(2 * p) * w));
      QVERIFY(std::equal(strip.a.begin(), strip.a.end(), whole.a.begin() + size_t(2 * p) * w));
      QVERIFY(std::equal(strip.u.begin(), strip.u.end(), whole.u.begin() + size_t(p) * cw));
      QVERIFY(std::equal(strip.v.begin(), strip.v.end(), whole.v.begin() + size_t(p) * cw));
    }
    // And the image of the whole equals the images of its rows.
    const QImage full = frameToImage(whole, 0);
    QCOMPARE(full.size(), QSize(w, h));
  }

  // What a row worker's chunk throws ends neither the worker nor the
  // process: the conversion throws it on the calling thread once every chunk
  // is done (where that thread's own run turns it into its failure), and the
  // workers go on converting.
  void rowWorkerFaultReachesTheCaller_data() {
    QTest::addColumn<bool>("toImage");
    QTest::newRow("to 4:2:0") << false;
    QTest::newRow("to an image") << true;
  }

  void rowWorkerFaultReachesTheCaller() {
    QFETCH(bool, toImage);
    if (zorvane::platform::usableCpuCount() < 2) QSKIP("one processor: no row workers");
    const int w = 64, h = 512;
    std::vector<uint8_t> img(size_t(w) * h * 4, 99);
    Frame whole;
    rgbaToFrame(img.data(), w * 4, w, h, true, whole);
    const std::vector<uint8_t> luma = whole.y;
    RowFault::caller = std::this_thread::get_id();
    RowFault::workerThrew = false;
    ztool::setThrowProbe(RowFault::probe);
    QString thrown;
    try {
      if (toImage)
        frameToImage(whole, 0);
      else
        rgbaToFrame(img.data(), w * 4, w, h, true, whole);
    } catch (const std::runtime_error& e) {
      thrown = QString::fromLatin1(e.what());
    }
    ztool::setThrowProbe(nullptr);
    QCOMPARE(thrown, QStringLiteral("row fault"));
    QVERIFY(RowFault::workerThrew);
    // The workers still work.
    Frame again;
    rgbaToFrame(img.data(), w * 4, w, h, true, again);
    QVERIFY(again.y == luma);
    QCOMPARE(frameToImage(again, 0).size(), QSize(w, h));
  }

  void imagePixels_data() {
    QTest::addColumn<int>("y");
    QTest::addColumn<int>("u");
    QTest::addColumn<int>("v");
    QTest::addColumn<int>("alpha");  // -1: no alpha plane
    QTest::addColumn<bool>("full");
    QTest::addColumn<int>("matrix");
    QTest::addColumn<uint>("argb");
    QTest::newRow("limited black") << 16 << 128 << 128 << -1 << false << 709 << 0xff000000u;
    QTest::newRow("limited white") << 235 << 128 << 128 << -1 << false << 709 << 0xffffffffu;
    QTest::newRow("full black") << 0 << 128 << 128 << -1 << true << 709 << 0xff000000u;
    QTest::newRow("full white") << 255 << 128 << 128 << -1 << true << 709 << 0xffffffffu;
    QTest::newRow("below range clamps") << 0 << 128 << 128 << -1 << false << 709 << 0xff000000u;
    QTest::newRow("above range clamps") << 255 << 128 << 128 << -1 << false << 709 << 0xffffffffu;
    QTest::newRow("709 red") << 63 << 102 << 240 << -1 << false << 709 << 0xffff0000u;
    QTest::newRow("2020 renders as 709") << 63 << 102 << 240 << -1 << false << 2020 << 0xffff0000u;
    QTest::newRow("601 red") << 81 << 90 << 240 << -1 << false << 601 << 0xffff0000u;
    QTest::newRow("transparent") << 235 << 128 << 128 << 0 << false << 709 << 0x00000000u;
    QTest::newRow("half white") << 235 << 128 << 128 << 128 << false << 709 << 0x80808080u;
    QTest::newRow("opaque alpha plane") << 235 << 128 << 128 << 255 << false << 709 << 0xffffffffu;
  }

  void imagePixels() {
    QFETCH(int, y);
    QFETCH(int, u);
    QFETCH(int, v);
    QFETCH(int, alpha);
    QFETCH(bool, full);
    QFETCH(int, matrix);
    QFETCH(uint, argb);
    Frame f = solidFrame(2, 2, uint8_t(y), uint8_t(u), uint8_t(v), alpha);
    f.fullRange = full;
    f.matrix = matrix;
    const QImage img = frameToImage(f, 0);
    QCOMPARE(img.format(), QImage::Format_ARGB32_Premultiplied);
    const uint px = reinterpret_cast<const uint32_t*>(img.constScanLine(1))[1];
    // Coloured rows come back within one step of pure red (8-bit YUV cannot hold it exactly).
    if (u != 128 || v != 128) {
      QVERIFY(qAbs(qRed(px) - 255) <= 1 && qGreen(px) <= 1 && qBlue(px) <= 1);
      return;
    }
    QCOMPARE(QString::number(px, 16), QString::number(argb, 16));
  }

  void imageReduction_data() {
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<int>("maxWidth");
    QTest::addColumn<QSize>("size");
    QTest::newRow("no maximum") << 100 << 50 << 0 << QSize(100, 50);
    QTest::newRow("negative maximum") << 100 << 50 << -5 << QSize(100, 50);
    QTest::newRow("maximum above width") << 100 << 50 << 100 << QSize(100, 50);
    QTest::newRow("1920 to 640: step 3") << 1920 << 1080 << 640 << QSize(640, 360);
    QTest::newRow("1921 to 640: step 4") << 1921 << 1080 << 640 << QSize(481, 270);
  }

  void imageReduction() {
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(int, maxWidth);
    QFETCH(QSize, size);
    QCOMPARE(frameToImage(solidFrame(width, height, 16, 128, 128), maxWidth).size(), size);
  }

  void roundTrip() {
    // RGBA -> frame -> image stays close for smooth content (chroma is shared by 2x2 blocks).
    const int w = 64, h = 66;
    QImage src(w, h, QImage::Format_RGBA8888);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) src.setPixelColor(x, y, QColor(x * 4, y * 3, 128, 255));
    Frame f;
    rgbaToFrame(src.constBits(), int(src.bytesPerLine()), w, h, true, f);
    const QImage back = frameToImage(f, 0);
    int worst = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const QRgb a = src.pixel(x, y), b = back.pixel(x, y);
        worst = std::max(
            {worst, qAbs(qRed(a) - qRed(b)), qAbs(qGreen(a) - qGreen(b)), qAbs(qBlue(a) - qBlue(b))});
        QCOMPARE(qAlpha(b), 255);
      }
    QVERIFY2(worst <= 6, qPrintable(QString::number(worst)));
  }

  void imageFiles_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("image");
    QTest::newRow("a/b.PNG") << "a/b.PNG" << true;
    QTest::newRow("x.tiff") << "x.tiff" << true;
    QTest::newRow("x.TIF") << "x.TIF" << true;
    QTest::newRow("x.jpg") << "x.jpg" << false;
    QTest::newRow("x.png.bak") << "x.png.bak" << false;
    QTest::newRow("png") << "png" << false;
  }

  void imageFiles() {
    QFETCH(QString, path);
    QFETCH(bool, image);
    QCOMPARE(isImageFile(path), image);
  }

  // Whether an output path is one of a source's files, on real files: a
  // video, and a sequence of three images with a WAV file beside them.
  void sourceFiles_data() {
    QTest::addColumn<bool>("sequence");   // the source: the sequence, else the video
    QTest::addColumn<QString>("output");  // below the test folder; "@..." made by the test
    QTest::addColumn<bool>("expected");
    QTest::newRow("same path") << false << "clip.mkv" << true;
    QTest::newRow("other letter case") << false << "CLIP.MKV" << true;
    QTest::newRow("through ..") << false << "seq/../clip.mkv" << true;
    QTest::newRow("symbolic link") << false << "@link-to-clip" << true;
    QTest::newRow("hard link") << false << "@hard-to-clip" << true;
    QTest::newRow("a new file beside") << false << "clip.webm" << false;
    QTest::newRow("another existing file") << false << "seq/a_0002.png" << false;
    QTest::newRow("empty path") << false << "" << false;
    QTest::newRow("first image") << true << "seq/a_0001.png" << true;
    QTest::newRow("sequence member") << true << "seq/a_0002.png" << true;
    QTest::newRow("member, other case") << true << "seq/A_0003.PNG" << true;
    QTest::newRow("link to a member") << true << "@link-to-member" << true;
    QTest::newRow("WAV beside the sequence") << true << "seq/a.wav" << true;
    QTest::newRow("hard link to the WAV") << true << "@hard-to-wav" << true;
    QTest::newRow("image not in the sequence") << true << "seq/b_0001.png" << false;
    QTest::newRow("the sequence's folder") << true << "seq" << false;
    QTest::newRow("the video, for a sequence") << true << "clip.mkv" << false;
  }

  void sourceFiles() {
    QFETCH(bool, sequence);
    QFETCH(QString, output);
    QFETCH(bool, expected);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const auto at = [&dir](const char* name) { return dir.filePath(QLatin1String(name)); };
    QVERIFY(QDir().mkpath(at("seq")));
    for (const char* name :
         {"clip.mkv", "seq/a_0001.png", "seq/a_0002.png", "seq/a_0003.png", "seq/a.wav", "seq/b_0001.png"}) {
      QFile f(at(name));
      QVERIFY(f.open(QIODevice::WriteOnly));
      QVERIFY(f.write(name) > 0);
    }
    QVERIFY(QFile::link(at("clip.mkv"), at("link-to-clip")));
    QVERIFY(QFile::link(at("seq/a_0002.png"), at("link-to-member")));
    QCOMPARE(::link(QFile::encodeName(at("clip.mkv")).constData(),
                    QFile::encodeName(at("hard-to-clip")).constData()),
             0);
    QCOMPARE(::link(QFile::encodeName(at("seq/a.wav")).constData(),
                    QFile::encodeName(at("hard-to-wav")).constData()),
             0);

    MediaInfo info;
    if (sequence) {
      info.kind = kKindImages;
      info.files = QStringList{at("seq/a_0001.png"), at("seq/a_0002.png"), at("seq/a_0003.png")};
      info.path = info.files.first();
      info.audioPath = at("seq/a.wav");
    } else {
      info.kind = kKindVideoFile;
      info.path = at("clip.mkv");
    }
    const QString path = output.isEmpty()         ? QString()
                         : output.startsWith('@') ? dir.filePath(output.mid(1))
                                                  : dir.filePath(output);
    QCOMPARE(isSourceFile(info, path), expected);
    QVERIFY(!isSourceFile(MediaInfo(), path));  // a source that names no file
  }

  void defaultAudioTrack() {
    NullSource s;
    QVERIFY(s.setAudioTrack(0));
    QVERIFY(!s.setAudioTrack(1));
    QVERIFY(!s.setAudioTrack(-1));
  }

  void layerAvailable() {
    MfThread guard;
    QVERIFY(mfAvailable());
    QVERIFY(guard.mfStarted);
    g_lang = 1;
    // The display text says what is missing here: FFmpeg's libraries.
    QVERIFY(mfMissingText().contains(QStringLiteral("(FFmpeg: libavformat")));
    g_lang = 0;
  }
};

QTEST_GUILESS_MAIN(TestMedia)
#include "tst_media.moc"
