#include "toolkit/media/Media.h"

#include "toolkit/base/Platform.h"
#include "toolkit/core/Failure.h"
#include "toolkit/core/Localize.h"
#include "toolkit/core/SamePath.h"
#include "toolkit/core/ToolInfo.h"
#include "toolkit/media/FfmpegRuntime.h"

#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>

namespace ztool {

namespace {

// Row workers that live for the whole process: each call of parallelRows
// hands its chunks to them and works on the chunks itself too, so that a
// picture costs no thread start-ups. Several calls (conversion, previews)
// may share the workers at once. What a chunk throws (on a worker or on the
// caller) is caught there; once all chunks are done, the first of it is
// thrown again on the calling thread, whose own run then fails with it.
class RowWorkers {
 public:
  struct Batch {
    const std::function<void(int, int)>* fn = nullptr;
    int rows = 0, chunk = 0, count = 0;
    int next = 0;               // the chunk to start next
    int finished = 0;           // chunks done
    std::exception_ptr thrown;  // what a chunk threw first; null when none did
  };

  // The process's workers: one less than `threads` (the caller is the last).
  static RowWorkers& instance(int threads) {
    // Never destroyed: the workers may still wait on it while the process ends.
    static RowWorkers* workers = new RowWorkers(threads - 1);
    return *workers;
  }

  void run(Batch& b) {
    std::unique_lock<std::mutex> lock(mutex);
    queue.push_back(&b);
    wake.notify_all();
    work(b, lock);
    finished.wait(lock, [&] { return b.finished == b.count; });
    lock.unlock();
    if (b.thrown) std::rethrow_exception(b.thrown);
  }

 private:
  explicit RowWorkers(int threads) {
    try {
      for (int i = 0; i < threads; ++i) std::thread([this] { loop(); }).detach();
    } catch (const std::system_error&) {
      // Fewer workers (or none): every caller works on its own chunks too.
    }
  }

  // Works on chunks of `b` until none is left to start; called locked.
  void work(Batch& b, std::unique_lock<std::mutex>& lock) {
    while (b.next < b.count) {
      const int i = b.next++;
      if (b.next == b.count) queue.erase(std::find(queue.begin(), queue.end(), &b));
      lock.unlock();
      const int begin = i * b.chunk;
      std::exception_ptr thrown =
          ztool::catchThrown("rows", [&] { (*b.fn)(begin, std::min(begin + b.chunk, b.rows)); });
      lock.lock();
      if (thrown && !b.thrown) b.thrown = std::move(thrown);
      if (++b.finished == b.count) finished.notify_all();
    }
  }

  void loop() {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
      wake.wait(lock, [&] { return !queue.empty(); });
      work(*queue.front(), lock);
    }
  }

  std::mutex mutex;
  std::condition_variable wake;      // a batch was queued
  std::condition_variable finished;  // a batch's last chunk was done
  std::deque<Batch*> queue;          // batches with chunks left to start
};

// Calls fn(begin, end) over half-open row ranges that cover 0..rows once:
// inline below 64 rows or where the process may use one processor only,
// else in up to 8 chunks worked on by as many threads at once as it may use
// processors (the caller and the row workers; 8 at most).
// Returns when all rows are done; throws what a chunk threw.
template <typename F>
void parallelRows(int rows, F fn) {
  int t = zorvane::platform::usableCpuCount();
  if (t <= 1 || rows < 64) {
    fn(0, rows);
    return;
  }
  t = std::min(t, 8);
  const std::function<void(int, int)> call = fn;
  RowWorkers::Batch batch;
  batch.fn = &call;
  batch.rows = rows;
  batch.chunk = (rows + t - 1) / t;
  batch.count = (rows + batch.chunk - 1) / batch.chunk;
  RowWorkers::instance(t).run(batch);
}

inline uint8_t clamp8(int v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); }

// ---- RGBA to BT.709 limited-range YUV (rgbaToFrame) ----
// Plain loops over one row (pair) that the compiler turns into vector code,
// for AVX2 where the processor has it; every path computes the same exact
// integers.

#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__)
#define ZTOOL_PIXEL_LOOP __attribute__((target_clones("avx2", "default"), optimize("O3")))
#else
#define ZTOOL_PIXEL_LOOP
#endif

// One row's luma (and alpha when `a` is set) from `w` pixels of four bytes,
// red at byte R, green at 1, blue at B and alpha at 3.
template <int R, int B>
ZTOOL_PIXEL_LOOP void lumaRow(const uint8_t* src, int w, uint8_t* y, uint8_t* a) {
  for (int x = 0; x < w; ++x) {
    const uint32_t r = src[4 * x + R], g = src[4 * x + 1], b = src[4 * x + B];
    y[x] = uint8_t(((11966 * r + 40254 * g + 4064 * b + 32768) >> 16) + 16);
  }
  if (a)
    for (int x = 0; x < w; ++x) a[x] = src[4 * x + 3];
}

// Exact reciprocals for the alpha-weighted means: for every sum of four
// weights n (4..1024) and every numerator x below 2^18 (at most
// 4 * 256 * 255 + 512), (x * kReciprocal[n]) >> 32 is x / n truncated, because
// ceil(2^32 / n) exceeds 2^32 / n by less than 1 and x / 2^32 < 1 / n.
struct Reciprocals {
  uint32_t m[1025];
  constexpr Reciprocals() : m() {
    for (uint64_t n = 1; n <= 1024; ++n) m[n] = uint32_t(((uint64_t(1) << 32) + n - 1) / n);
    m[1] = 0xFFFFFFFFu;  // unused: every weight is at least 1
  }
};
constexpr Reciprocals kReciprocal;

inline uint32_t divided(uint32_t x, uint32_t n) { return uint32_t((uint64_t(x) * kReciprocal.m[n]) >> 32); }

// Cb and Cr of one chroma sample from its mean colour.
inline void chromaOf(uint32_t r, uint32_t g, uint32_t b, uint8_t* u, uint8_t* v) {
  const int ri = int(r), gi = int(g), bi = int(b);
  *u = clamp8(((-6596 * ri - 22189 * gi + 28784 * bi + 32768) >> 16) + 128);
  *v = clamp8(((28784 * ri - 26145 * gi - 2639 * bi + 32768) >> 16) + 128);
}

// The mean of four pixels (red at byte R, blue at B), weighted by alpha + 1
// (or equally), as Cb and Cr.
template <bool Weighted, int R, int B>
inline void chromaOfFour(const uint8_t* p0, const uint8_t* p1, const uint8_t* p2, const uint8_t* p3,
                         uint8_t* u, uint8_t* v) {
  const uint32_t w0 = Weighted ? p0[3] + 1u : 1u, w1 = Weighted ? p1[3] + 1u : 1u;
  const uint32_t w2 = Weighted ? p2[3] + 1u : 1u, w3 = Weighted ? p3[3] + 1u : 1u;
  const uint32_t n = w0 + w1 + w2 + w3, half = n / 2;
  const uint32_t sr = w0 * p0[R] + w1 * p1[R] + w2 * p2[R] + w3 * p3[R];
  const uint32_t sg = w0 * p0[1] + w1 * p1[1] + w2 * p2[1] + w3 * p3[1];
  const uint32_t sb = w0 * p0[B] + w1 * p1[B] + w2 * p2[B] + w3 * p3[B];
  if (Weighted)
    chromaOf(divided(sr + half, n), divided(sg + half, n), divided(sb + half, n), u, v);
  else
    chromaOf((sr + 2) >> 2, (sg + 2) >> 2, (sb + 2) >> 2, u, v);
}

// One row of Cb and Cr from the row pair `row0`, `row1` of `w` pixels (red
// at byte R, blue at B); an odd last column uses its pixels twice.
template <bool Weighted, int R, int B>
ZTOOL_PIXEL_LOOP void chromaRow(const uint8_t* row0, const uint8_t* row1, int w, uint8_t* u, uint8_t* v) {
  const int pairs = w / 2;
  for (int c = 0; c < pairs; ++c) {
    const uint8_t* p = row0 + 8 * c;
    const uint8_t* q = row1 + 8 * c;
    chromaOfFour<Weighted, R, B>(p, p + 4, q, q + 4, u + c, v + c);
  }
  if (w & 1) {
    const uint8_t* p = row0 + 4 * (w - 1);
    const uint8_t* q = row1 + 4 * (w - 1);
    chromaOfFour<Weighted, R, B>(p, p, q, q, u + pairs, v + pairs);
  }
}

}  // namespace

void Frame::alloc(int w, int h, bool alpha) {
  width = std::max(w, 0);
  height = std::max(h, 0);
  const size_t luma = size_t(width) * size_t(height);
  const size_t chroma = size_t((width + 1) / 2) * size_t((height + 1) / 2);
  y.resize(luma);
  u.resize(chroma);
  v.resize(chroma);
  a.resize(alpha ? luma : 0);
}

MfThread::MfThread() {
  ffmpeg::prepare();
  comInitialized = true;
  mfStarted = mfAvailable();
}

MfThread::~MfThread() = default;

bool mfAvailable() { return ffmpeg::usable(); }

QString mfMissingText() {
  return L("Windows Media Foundation is missing for %1 (Windows N edition). Please install the \"Media "
           "Feature Pack\" (Windows Settings > Optional features > Add a feature) and restart the PC.")
      .arg(toolInfo().name);
}

QStringList imageSuffixes() { return {QStringLiteral("png"), QStringLiteral("tif"), QStringLiteral("tiff")}; }

QStringList imagePatterns() {
  QStringList patterns;
  for (const QString& suffix : imageSuffixes()) patterns.append(QStringLiteral("*.") + suffix);
  return patterns;
}

bool isImageFile(const QString& path) { return imageSuffixes().contains(QFileInfo(path).suffix().toLower()); }

bool isSourceFile(const MediaInfo& info, const QString& path) {
  const auto same = [&path](const QString& file) { return samePath(file, path); };
  return same(info.path) || same(info.audioPath) || std::any_of(info.files.cbegin(), info.files.cend(), same);
}

ZTOOL_PIXEL_LOOP void splitPairs(const uint8_t* pairs, long long count, uint8_t* first, uint8_t* second) {
  for (long long i = 0; i < count; ++i) {
    first[i] = pairs[2 * i];
    second[i] = pairs[2 * i + 1];
  }
}

namespace {

// rgbaToFrame for pixels with red at byte R and blue at byte B.
template <int R, int B>
void pixelsToFrame(const uint8_t* pixels, int stride, bool alpha, Frame& out) {
  const int w = out.width, h = out.height, cw = (w + 1) / 2;
  parallelRows((h + 1) / 2, [&](int begin, int end) {
    for (int p = begin; p < end; ++p) {
      const int k0 = 2 * p, k1 = std::min(2 * p + 1, h - 1);  // an odd last row pairs with itself
      const uint8_t* row0 = pixels + ptrdiff_t(k0) * stride;
      const uint8_t* row1 = pixels + ptrdiff_t(k1) * stride;
      for (int k = k0; k <= k1; ++k)
        lumaRow<R, B>(pixels + ptrdiff_t(k) * stride, w, out.y.data() + size_t(k) * size_t(w),
                      alpha ? out.a.data() + size_t(k) * size_t(w) : nullptr);
      uint8_t* uRow = out.u.data() + size_t(p) * size_t(cw);
      uint8_t* vRow = out.v.data() + size_t(p) * size_t(cw);
      if (alpha)
        chromaRow<true, R, B>(row0, row1, w, uRow, vRow);
      else
        chromaRow<false, R, B>(row0, row1, w, uRow, vRow);
    }
  });
}

}  // namespace

void rgbaToFrame(const uint8_t* pixels, int stride, int width, int height, bool alpha, Frame& out,
                 PixelOrder order) {
  out.alloc(width, height, alpha);
  out.matrix = 709;
  out.fullRange = false;
  if (out.width == 0 || out.height == 0) return;
  if (order == PixelOrder::Bgra)
    pixelsToFrame<2, 0>(pixels, stride, alpha, out);
  else
    pixelsToFrame<0, 2>(pixels, stride, alpha, out);
}

QImage frameToImage(const Frame& f, int maxWidth) {
  if (f.width < 1 || f.height < 1 || f.y.empty()) return {};
  const size_t luma = size_t(f.width) * size_t(f.height);
  const size_t chroma = size_t((f.width + 1) / 2) * size_t((f.height + 1) / 2);
  if (f.y.size() < luma || f.u.size() < chroma || f.v.size() < chroma) return {};
  const bool hasAlpha = f.a.size() >= luma;

  const int s = (maxWidth > 0 && maxWidth < f.width) ? (f.width + maxWidth - 1) / maxWidth : 1;
  const int outW = (f.width + s - 1) / s, outH = (f.height + s - 1) / s;
  QImage img(outW, outH, QImage::Format_ARGB32_Premultiplied);
  if (img.isNull()) return {};

  const bool bt601 = f.matrix == 601;
  const double kr = bt601 ? 0.299 : 0.2126, kb = bt601 ? 0.114 : 0.0722, kg = (1.0 - kr) - kb;
  const double o = f.fullRange ? 0 : 16, ys = f.fullRange ? 1 : 255.0 / 219,
               cs = f.fullRange ? 1 : 255.0 / 224;
  int32_t lY[256], crR[256], cbB[256], cbG[256], crG[256];
  for (int n = 0; n < 256; ++n) {
    const double d = (n - 128) * cs;
    lY[n] = int32_t(std::lround((n - o) * ys * 65536));
    crR[n] = int32_t(std::lround(2 * (1 - kr) * d * 65536));
    cbB[n] = int32_t(std::lround(2 * (1 - kb) * d * 65536));
    cbG[n] = int32_t(std::lround(((-2 * (1 - kb)) * kb / kg) * d * 65536));
    crG[n] = int32_t(std::lround(((-2 * (1 - kr)) * kr / kg) * d * 65536));
  }

  const int cw = (f.width + 1) / 2;
  // The non-const scanLine may detach and touches the image's shared data:
  // take the base and the row pitch once here, so that the row workers only
  // write pixels.
  uchar* const base = img.bits();
  const qsizetype pitch = img.bytesPerLine();
  parallelRows(outH, [&](int begin, int end) {
    for (int i = begin; i < end; ++i) {
      const int sy = i * s;
      const uint8_t* yRow = f.y.data() + size_t(sy) * size_t(f.width);
      const uint8_t* aRow = hasAlpha ? f.a.data() + size_t(sy) * size_t(f.width) : nullptr;
      const uint8_t* uRow = f.u.data() + size_t(sy / 2) * size_t(cw);
      const uint8_t* vRow = f.v.data() + size_t(sy / 2) * size_t(cw);
      auto* line = reinterpret_cast<uint32_t*>(base + pitch * i);
      for (int j = 0; j < outW; ++j) {
        const int sx = j * s;
        const int l = lY[yRow[sx]], u = uRow[sx / 2], v = vRow[sx / 2];
        int r = clamp8((l + crR[v] + 32768) >> 16);
        int g = clamp8((l + cbG[u] + crG[v] + 32768) >> 16);
        int b = clamp8((l + cbB[u] + 32768) >> 16);
        const int alpha = aRow ? aRow[sx] : 255;
        if (alpha == 0) {
          line[j] = 0;
          continue;
        }
        if (alpha != 255) {
          r = (r * alpha + 127) / 255;
          g = (g * alpha + 127) / 255;
          b = (b * alpha + 127) / 255;
        }
        line[j] = (uint32_t(alpha) << 24) | (uint32_t(r) << 16) | (uint32_t(g) << 8) | uint32_t(b);
      }
    }
  });
  return img;
}

}  // namespace ztool
