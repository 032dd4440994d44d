#include "toolkit/media/MfVideoFfmpeg.h"

#include "toolkit/base/Platform.h"

#include <QtGlobal>

#include <algorithm>
#include <cstring>
#include <limits>

extern "C" {
#include <libavutil/display.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

#include <cstring>

namespace ztool::mfav {

namespace {

bool sameTag(uint32_t tag, const char* code) {
  const uint32_t a = mfFourCC(code[0], code[1], code[2], code[3]);
  const uint32_t b = mfFourCC(code[3], code[2], code[1], code[0]);
  return tag == a || tag == b;
}

// The stream's display matrix (nine 32-bit numbers), or null.
const int32_t* displayMatrixOf(const AVStream* st) {
  size_t size = 0;
#if LIBAVFORMAT_VERSION_MAJOR >= 61
  const AVPacketSideData* sd = av_packet_side_data_get(
      st->codecpar->coded_side_data, st->codecpar->nb_coded_side_data, AV_PKT_DATA_DISPLAYMATRIX);
  const uint8_t* data = sd ? sd->data : nullptr;
  size = sd ? sd->size : 0;
#else
  const uint8_t* data = av_stream_get_side_data(st, AV_PKT_DATA_DISPLAYMATRIX, &size);
#endif
  if (!data || size < 9 * sizeof(int32_t)) return nullptr;
  return reinterpret_cast<const int32_t*>(data);
}

// Copies a plane of w x h elements of `bytes` bytes each, turned by `t`, to
// `dst` (shown size, rows `dstPitch` apart). The shown picture is written in
// squares of kTurnBlock x kTurnBlock elements: a quarter turn reads a column
// of the decoded picture for each shown row, and within a square the few
// dozen decoded rows it reads stay in the cache from one shown row to the
// next, instead of being fetched again for every element.
constexpr int kTurnBlock = 64;

template <int bytes>
void turnElements(const uint8_t* src, long long srcPitch, int w, int h, const MfTurn& t, uint8_t* dst,
                  long long dstPitch) {
  const MfTurnSteps steps = turnSteps(t, srcPitch, w, h, bytes);
  const int shownW = steps.shownW, shownH = steps.shownH;
  const long long across = steps.across, down = steps.down;
  const uint8_t* origin = src + steps.origin;
  for (int by = 0; by < shownH; by += kTurnBlock) {
    const int endY = std::min(shownH, by + kTurnBlock);
    for (int bx = 0; bx < shownW; bx += kTurnBlock) {
      const int endX = std::min(shownW, bx + kTurnBlock);
      for (int y = by; y < endY; ++y) {
        const uint8_t* from = origin + y * down + bx * across;
        uint8_t* to = dst + y * dstPitch + bx * bytes;
        for (int x = bx; x < endX; ++x, from += across, to += bytes) std::memcpy(to, from, bytes);
      }
    }
  }
}

}  // namespace

MfTurnSteps turnSteps(const MfTurn& t, long long pitch, int w, int h, int bytes) {
  MfTurnSteps s;
  s.shownW = t.sideways() ? h : w;
  s.shownH = t.sideways() ? w : h;
  const long long p0 = (t.a != 0 ? t.a : t.b) > 0 ? 0 : w - 1;
  const long long q0 = (t.c != 0 ? t.c : t.d) > 0 ? 0 : h - 1;
  s.origin = q0 * pitch + p0 * bytes;
  s.across = t.a * bytes + t.c * pitch;
  s.down = t.b * bytes + t.d * pitch;
  return s;
}

void turnPlane(const uint8_t* src, long long srcPitch, int w, int h, int bytes, const MfTurn& t, uint8_t* dst,
               long long dstPitch) {
  if (bytes == 1)
    turnElements<1>(src, srcPitch, w, h, t, dst, dstPitch);
  else if (bytes == 2)
    turnElements<2>(src, srcPitch, w, h, t, dst, dstPitch);
  else
    turnElements<4>(src, srcPitch, w, h, t, dst, dstPitch);
}

MfTurn displayTurnOf(const AVStream* st) {
  const int32_t* m = displayMatrixOf(st);
  if (!m) return {};
  // Only the signs count: a matrix that also scales turns the same way. A
  // part below 1/16 is none.
  auto sign = [](int32_t v) { return v >= 0x1000 ? 1 : v <= -0x1000 ? -1 : 0; };
  MfTurn t;
  t.a = sign(m[0]);
  t.b = sign(m[1]);
  t.c = sign(m[3]);
  t.d = sign(m[4]);
  const bool straight = t.a != 0 && t.d != 0 && t.b == 0 && t.c == 0;
  const bool sideways = t.a == 0 && t.d == 0 && t.b != 0 && t.c != 0;
  return straight || sideways ? t : MfTurn{};
}

AVPixelFormat withoutJpegRange(AVPixelFormat f, bool* full) {
  *full = true;
  switch (f) {
    case AV_PIX_FMT_YUVJ420P:
      return AV_PIX_FMT_YUV420P;
    case AV_PIX_FMT_YUVJ422P:
      return AV_PIX_FMT_YUV422P;
    case AV_PIX_FMT_YUVJ444P:
      return AV_PIX_FMT_YUV444P;
    case AV_PIX_FMT_YUVJ440P:
      return AV_PIX_FMT_YUV440P;
    case AV_PIX_FMT_YUVJ411P:
      return AV_PIX_FMT_YUV411P;
    default:
      *full = false;
      return f;
  }
}

// Pictures whose samples are RGB (or palette indices into RGB) are delivered
// as 32-bit RGB, so that the toolkit's own converter makes their YUV.
bool rgbNative(int format) {
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(AVPixelFormat(format));
  return d && (d->flags & (AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_BAYER));
}

// 8-bit planar 4:2:0 in either range: what I420 output hands over as it is.
bool planar420(int format) { return format == AV_PIX_FMT_YUV420P || format == AV_PIX_FMT_YUVJ420P; }

// The codec FourCC the platform reader reports for a video stream.
uint32_t videoSubtype(const AVCodecParameters* p) {
  const uint32_t tag = p->codec_tag;
  switch (p->codec_id) {
    case AV_CODEC_ID_H264:
      return mfFourCC('H', '2', '6', '4');
    case AV_CODEC_ID_HEVC:
      return mfFourCC('H', 'E', 'V', 'C');
    case AV_CODEC_ID_VP9:
      return mfFourCC('V', 'P', '9', '0');
    case AV_CODEC_ID_VP8:
      return mfFourCC('V', 'P', '8', '0');
    case AV_CODEC_ID_AV1:
      return mfFourCC('A', 'V', '0', '1');
    case AV_CODEC_ID_MPEG4:
      return mfFourCC('M', 'P', '4', 'V');
    case AV_CODEC_ID_MPEG2VIDEO:
      return mfFourCC('M', 'P', 'G', '2');
    case AV_CODEC_ID_MPEG1VIDEO:
      return mfFourCC('M', 'P', 'G', '1');
    case AV_CODEC_ID_WMV3:
      return mfFourCC('W', 'M', 'V', '3');
    case AV_CODEC_ID_VC1:
      return mfFourCC('W', 'V', 'C', '1');
    case AV_CODEC_ID_MJPEG:
      return mfFourCC('M', 'J', 'P', 'G');
    case AV_CODEC_ID_PRORES:
      for (const char* c : {"apch", "apcs", "ap4h", "ap4x", "apcn", "apco"})
        if (sameTag(tag, c)) return tag;
      return mfFourCC('a', 'p', 'c', 'n');
    case AV_CODEC_ID_CFHD:
      return mfFourCC('C', 'F', 'H', 'D');
    case AV_CODEC_ID_DNXHD:
      if (sameTag(tag, "AVdn") || sameTag(tag, "AVdh")) return tag;
      return mfFourCC('A', 'V', 'd', 'n');
    case AV_CODEC_ID_QTRLE:
      return mfFourCC('r', 'l', 'e', ' ');
    case AV_CODEC_ID_RAWVIDEO:
      switch (p->format) {
        case AV_PIX_FMT_NV12:
          return mfFourCC('N', 'V', '1', '2');
        case AV_PIX_FMT_YUYV422:
          return mfFourCC('Y', 'U', 'Y', '2');
        case AV_PIX_FMT_UYVY422:
          return mfFourCC('U', 'Y', 'V', 'Y');
        case AV_PIX_FMT_YUV420P:
          return mfFourCC('I', '4', '2', '0');
        case AV_PIX_FMT_BGRA:
        case AV_PIX_FMT_BGR0:
          return kMfSubtypeRgb32;
        default:
          break;
      }
      break;
    default:
      break;
  }
  if (tag) return tag;
  // A codec FFmpeg does not know, without a container tag: no label.
  if (p->codec_id == AV_CODEC_ID_NONE) return 0;
  // No container tag: the first four letters of FFmpeg's codec name.
  const char* name = avcodec_get_name(p->codec_id);
  char c[4] = {0, 0, 0, 0};
  for (int i = 0; i < 4 && name && name[i]; ++i) c[i] = name[i];
  return mfFourCC(c[0], c[1], c[2], c[3]);
}

int yuvMatrixOf(const AVCodecParameters* p) {
  // Containers may carry any number here (Matroska passes its field on
  // unchecked): read it as the integer it is stored as, never as the enum.
  static_assert(sizeof p->color_space == sizeof(int));
  int c = AVCOL_SPC_UNSPECIFIED;
  std::memcpy(&c, &p->color_space, sizeof c);
  if (c < 0 || c >= AVCOL_SPC_NB) return 0;
  switch (AVColorSpace(c)) {
    case AVCOL_SPC_BT709:
      return 1;
    case AVCOL_SPC_BT470BG:
    case AVCOL_SPC_SMPTE170M:
      return 2;
    case AVCOL_SPC_SMPTE240M:
      return 3;
    case AVCOL_SPC_BT2020_NCL:
    case AVCOL_SPC_BT2020_CL:
      return 4;
    default:
      return 0;
  }
}

void prepareVideoDecoder(AVCodecContext* ctx, const AVCodecParameters* p) {
  // One frame thread per processor the process may use (FFmpeg's automatic
  // count adds one more, and heeds no CPU quota), and at most four for
  // pictures above 1920 x 1080: every frame thread holds a picture of its
  // own (12 MB at 3840 x 2160), while in a conversion the far slower encoder
  // sets the pace.
  const int cores = zorvane::platform::usableCpuCount();
  const bool large = int64_t(p->width) * int64_t(p->height) > 1920 * 1080;
  ctx->thread_count = large ? std::min(cores, 4) : cores;
  // ZWEBM_DECODER_THREADS (1 to 64) sets the count, for tests: what is read
  // never depends on it.
  const int pinned = qEnvironmentVariableIntValue(kDecoderThreadsVariable);
  if (pinned >= 1 && pinned <= 64) ctx->thread_count = pinned;
  ctx->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
}

long long MfVideoOut::timeOf(const AVStream* st, const AVFrame* f) {
  long long t = f->best_effort_timestamp;
  if (t != AV_NOPTS_VALUE) {
    t = av_rescale_q(t, st->time_base, kHnsBase);
  } else if (lastTime != AV_NOPTS_VALUE) {
    const AVRational rate = positive(st->avg_frame_rate) ? st->avg_frame_rate : AVRational{25, 1};
    t = lastTime + av_rescale(kHns, rate.den, rate.num);
  } else {
    return AV_NOPTS_VALUE;  // the caller knows where decoding began
  }
  lastTime = t;
  return t;
}

int MfVideoOut::deliver(AVFrame* f, long long time, MfSample& out) {
  const int w = f->width, h = f->height;
  if (w <= 0 || h <= 0 || f->format < 0) return 0;
  const int shownW = turn.sideways() ? h : w, shownH = turn.sideways() ? w : h;
  if (shownW != curWidth || shownH != curHeight) {
    curWidth = shownW;
    curHeight = shownH;
    out.typeChanged = true;
  }
  const int r = output == MfOutput::I420 && planar420(f->format) && f->linesize[0] > 0 &&
                        f->linesize[1] > 0 && f->linesize[2] > 0
                    ? handOver(f, time, out)
                    : convert(f, time, out);
  return r == 1 && !turn.none() ? turnPicture(w, h, out) : r;
}

int MfVideoOut::turnPicture(int w, int h, MfSample& out) {
  const int shownW = turn.sideways() ? h : w, shownH = turn.sideways() ? w : h;
  const long long cw = (w + 1) / 2, ch = (h + 1) / 2;
  const long long shownCh = (shownH + 1) / 2;
  MfBuffer& b = out.buffer;
  const bool i420 = output == MfOutput::I420, nv12 = output == MfOutput::NV12;
  const long long rowBytes = output == MfOutput::RGB32 ? 4LL * shownW : shownW;
  const long long rowPitch = (rowBytes + 63) / 64 * 64;
  const long long rows = i420 || nv12 ? shownH + shownCh : shownH;
  if (rowPitch > std::numeric_limits<int>::max()) return -1;
  if (!turned || turnedSize < rowPitch * rows) {
    turned.reset(static_cast<uint8_t*>(av_malloc(size_t(rowPitch * rows + 64))));
    turnedSize = turned ? rowPitch * rows : 0;
    if (!turned) return -1;
  }
  uint8_t* dst = turned.get();
  if (i420) {
    uint8_t* planes[3] = {dst, dst + rowPitch * shownH, dst + rowPitch * shownH + rowPitch / 2 * shownCh};
    const int pitches[3] = {int(rowPitch), int(rowPitch / 2), int(rowPitch / 2)};
    for (int i = 0; i < 3; ++i) {
      if (i == 0)
        turnPlane(b.planes[0], b.planePitches[0], w, h, 1, turn, planes[0], pitches[0]);
      else
        turnPlane(b.planes[i], b.planePitches[i], int(cw), int(ch), 1, turn, planes[i], pitches[i]);
      b.planes[i] = planes[i];
      b.planePitches[i] = pitches[i];
      b.planeBytes[i] = rowPitch * rows - (planes[i] - dst);
    }
    return 1;
  }
  if (nv12) {
    turnPlane(b.data, b.pitch, w, h, 1, turn, dst, rowPitch);
    turnPlane(b.data + static_cast<ptrdiff_t>(b.pitch) * h, b.pitch, int(cw), int(ch), 2, turn,
              dst + rowPitch * shownH, rowPitch);
  } else {
    turnPlane(b.data, b.pitch, w, h, 4, turn, dst, rowPitch);
  }
  b.data = dst;
  b.length = rowPitch * rows;
  b.pitch = int(rowPitch);
  b.firstRow = 0;
  return 1;
}

int MfVideoOut::handOver(AVFrame* f, long long time, MfSample& out) {
  // The decoder's own planes, kept referenced until the next read.
  if (!shown) shown.reset(av_frame_alloc());
  if (!shown) return -1;
  av_frame_unref(shown.get());
  av_frame_move_ref(shown.get(), f);
  const AVFrame* pic = shown.get();
  const long long chromaRows = (pic->height + 1) / 2;
  for (int i = 0; i < 3; ++i) {
    out.buffer.planes[i] = pic->data[i];
    out.buffer.planePitches[i] = pic->linesize[i];
    out.buffer.planeBytes[i] = static_cast<long long>(pic->linesize[i]) * (i == 0 ? pic->height : chromaRows);
  }
  out.present = true;
  out.time = time;
  return 1;
}

bool MfVideoOut::prepareConversion(const AVFrame* f) {
  const int w = f->width, h = f->height;
  if ((sws || copyFormat != AV_PIX_FMT_NONE) && swsWidth == w && swsHeight == h && swsFormat == f->format)
    return true;
  resetConversion();
  const bool i420 = output == MfOutput::I420;
  const bool nv12 = output != MfOutput::RGB32;
  bool jpeg = false;
  const AVPixelFormat src = withoutJpegRange(AVPixelFormat(f->format), &jpeg);
  const AVPixelFormat dst = i420 ? AV_PIX_FMT_YUV420P : nv12 ? AV_PIX_FMT_NV12 : AV_PIX_FMT_BGRA;
  if (src == dst) {
    // Pictures already in the output's layout are copied plane by plane:
    // libswscale leaves the chroma plane of NV12 to NV12 unwritten.
    copyFormat = dst;
  } else {
    sws.reset(sws_getContext(w, h, src, w, h, dst, SWS_BILINEAR, nullptr, nullptr, nullptr));
    if (!sws) {
      return false;
    }
  }
  if (sws && jpeg && nv12) {
    // Keep the full range: the picture's range travels with the type, not in the samples.
    const int* coeffs = sws_getCoefficients(SWS_CS_DEFAULT);
    sws_setColorspaceDetails(sws.get(), coeffs, 1, coeffs, 1, 0, 1 << 16, 1 << 16);
  }
  swsWidth = w;
  swsHeight = h;
  swsFormat = f->format;
  const long long rowBytes = nv12 ? w : 4LL * w;
  const long long rowPitch = (rowBytes + 63) / 64 * 64;
  // The chroma rows follow the luma: NV12 at the full pitch, I420 Cb then Cr at half of it.
  const long long rows = nv12 ? h + (h + 1) / 2 : h;
  if (rowPitch > std::numeric_limits<int>::max()) {
    return false;
  }
  buffer.reset(static_cast<uint8_t*>(av_malloc(size_t(rowPitch * rows + 64))));
  if (!buffer) {
    return false;
  }
  pitch = int(rowPitch);
  bufferSize = rowPitch * rows;
  return true;
}

int MfVideoOut::convert(const AVFrame* f, long long time, MfSample& out) {
  // NV12 and I420 (another format within the stream) into the one buffer,
  // RGB32 too.
  const bool i420 = output == MfOutput::I420;
  const bool nv12 = output != MfOutput::RGB32;
  if (!prepareConversion(f)) return -1;
  const int h = f->height;
  const long long chromaRows = (h + 1) / 2;
  uint8_t* dst[4] = {buffer.get(), nullptr, nullptr, nullptr};
  int dstStride[4] = {pitch, 0, 0, 0};
  if (i420) {
    dst[1] = buffer.get() + static_cast<ptrdiff_t>(pitch) * h;
    dst[2] = dst[1] + static_cast<ptrdiff_t>(pitch / 2) * chromaRows;
    dstStride[1] = dstStride[2] = pitch / 2;
  } else if (nv12) {
    dst[1] = buffer.get() + static_cast<ptrdiff_t>(pitch) * h;
    dstStride[1] = pitch;
  }
  if (copyFormat != AV_PIX_FMT_NONE) {
    av_image_copy(dst, dstStride, const_cast<const uint8_t**>(f->data), f->linesize, copyFormat, f->width, h);
  } else if (sws_scale(sws.get(), f->data, f->linesize, 0, h, dst, dstStride) <= 0) {
    return -1;
  }
  out.present = true;
  out.time = time;
  if (i420) {
    for (int i = 0; i < 3; ++i) {
      out.buffer.planes[i] = dst[i];
      out.buffer.planePitches[i] = dstStride[i];
      out.buffer.planeBytes[i] = bufferSize - (dst[i] - buffer.get());
    }
    return 1;
  }
  out.buffer.data = buffer.get();
  out.buffer.length = bufferSize;
  out.buffer.pitch = pitch;
  out.buffer.firstRow = 0;
  return 1;
}

void MfVideoOut::release() {
  if (shown) av_frame_unref(shown.get());
}

}  // namespace ztool::mfav
