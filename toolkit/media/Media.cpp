#include "toolkit/media/Media.h"

#include "toolkit/core/Localize.h"
#include "toolkit/core/ToolInfo.h"
#include "toolkit/media/FfmpegRuntime.h"

#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <thread>

namespace ztool {

namespace {

// Calls fn(begin, end) over half-open row ranges that cover 0..rows once:
// inline below 64 rows or on a single-core machine, else on up to 8 threads
// of one chunk each. Returns when all rows are done.
template <typename F>
void parallelRows(int rows, F fn) {
  int t = int(std::thread::hardware_concurrency());
  if (t <= 1 || rows < 64) {
    fn(0, rows);
    return;
  }
  t = std::min(t, 8);
  const int chunk = (rows + t - 1) / t;
  std::vector<std::thread> workers;
  workers.reserve(size_t(t));
  for (int i = 0; i < t; ++i) {
    const int begin = i * chunk;
    const int end = std::min(begin + chunk, rows);
    if (begin < rows) workers.emplace_back(fn, begin, end);
  }
  for (std::thread& w : workers) w.join();
}

inline uint8_t clamp8(int v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); }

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

bool isImageFile(const QString& path) {
  const QString s = QFileInfo(path).suffix().toLower();
  return s == QLatin1String("png") || s == QLatin1String("tif") || s == QLatin1String("tiff");
}

void rgbaToFrame(const uint8_t* rgba, int stride, int width, int height, bool alpha, Frame& out) {
  out.alloc(width, height, alpha);
  out.matrix = 709;
  out.fullRange = false;
  if (out.width == 0 || out.height == 0) return;
  const int w = out.width, h = out.height, cw = (w + 1) / 2;
  auto pixel = [&](int row, int col) { return rgba + ptrdiff_t(row) * stride + ptrdiff_t(col) * 4; };

  parallelRows((h + 1) / 2, [&](int begin, int end) {
    for (int p = begin; p < end; ++p) {
      for (int k = 2 * p; k < std::min(2 * p + 2, h); ++k) {
        uint8_t* yRow = out.y.data() + size_t(k) * size_t(w);
        uint8_t* aRow = alpha ? out.a.data() + size_t(k) * size_t(w) : nullptr;
        const uint8_t* src = pixel(k, 0);
        for (int x = 0; x < w; ++x, src += 4) {
          yRow[x] = uint8_t(((11966 * src[0] + 40254 * src[1] + 4064 * src[2] + 32768) >> 16) + 16);
          if (aRow) aRow[x] = src[3];
        }
      }
      const int r0 = std::min(2 * p, h - 1), r1 = std::min(2 * p + 1, h - 1);
      uint8_t* uRow = out.u.data() + size_t(p) * size_t(cw);
      uint8_t* vRow = out.v.data() + size_t(p) * size_t(cw);
      for (int c = 0; c < cw; ++c) {
        const int c0 = std::min(2 * c, w - 1), c1 = std::min(2 * c + 1, w - 1);
        const uint8_t* px[4] = {pixel(r0, c0), pixel(r0, c1), pixel(r1, c0), pixel(r1, c1)};
        int n = 0, sr = 0, sg = 0, sb = 0;
        for (const uint8_t* q : px) {
          const int wgt = alpha ? q[3] + 1 : 1;
          n += wgt;
          sr += wgt * q[0];
          sg += wgt * q[1];
          sb += wgt * q[2];
        }
        const int r = (sr + n / 2) / n, g = (sg + n / 2) / n, b = (sb + n / 2) / n;
        uRow[c] = clamp8(((-6596 * r - 22189 * g + 28784 * b + 32768) >> 16) + 128);
        vRow[c] = clamp8(((28784 * r - 26145 * g - 2639 * b + 32768) >> 16) + 128);
      }
    }
  });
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
