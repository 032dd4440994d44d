#pragma once
// The toolkit's media core: the decoded picture, the facts of an opened
// source, the abstract source, the per-thread media guard, and the pixel
// converters between RGBA, planar YUV 4:2:0 and screen images.

#include <QImage>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <vector>

namespace ztool {

// One decoded picture: planar 8-bit YUV 4:2:0 with an optional full-size
// alpha plane. Planes are packed (stride = width, chroma stride = (width+1)/2).
// Chroma sample (r, c) covers luma rows 2r, 2r+1 and columns 2c, 2c+1.
struct Frame {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> y;  // width*height
  std::vector<uint8_t> u;  // ((width+1)/2)*((height+1)/2), Cb
  std::vector<uint8_t> v;  // same, Cr
  std::vector<uint8_t> a;  // width*height (0 transparent .. 255 opaque), or empty when opaque
  int matrix = 709;        // 601 means BT.601; any other value BT.709
  bool fullRange = false;  // false: luma 16..235, chroma 16..240
  double time = 0;         // presentation time in seconds from the source's first video frame
  // How long the picture is shown, in seconds, where the source says (a
  // video file's packet durations); 0 where it does not.
  double duration = 0;

  // Sizes the planes for a width x height picture; `a` gets width*height
  // bytes when `alpha`, else none. Capacity is kept, so reuse allocates once.
  // matrix, fullRange, time and duration are untouched.
  void alloc(int width, int height, bool alpha);
};

// The kinds of source (MediaInfo::kind).
constexpr int kKindNone = 0;       // nothing opened
constexpr int kKindVideoFile = 1;  // a video file, through the reader layer (SourceMf)
constexpr int kKindWebm = 2;       // a WebM or Matroska file, through the program's own reader
constexpr int kKindImages = 3;     // a numbered PNG or TIFF sequence

// What a source reports after opening.
struct MediaInfo {
  int kind = kKindNone;  // one of the kinds above
  QString path;          // the opened file (image sequence: its first image)
  QString codec;         // video codec label (not translated)
  int width = 0;         // picture size as delivered by nextVideo
  int height = 0;
  int fpsNum = 30;  // frame rate as a ratio, both positive
  int fpsDen = 1;
  double fps = 30.0;      // fpsNum / fpsDen
  double duration = 0;    // seconds
  long long frames = 0;   // number of video frames
  bool alpha = false;     // frames carry an alpha plane
  bool audio = false;     // the source has usable audio
  int audioRate = 0;      // rate of the samples nextAudio delivers
  int audioChannels = 0;  // channels of the samples nextAudio delivers
  QString audioCodec;     // audio codec label
  double bytes = 0;       // size on disk in bytes
  QStringList files;      // image sequence: one path per frame
  QString audioPath;      // image sequence: the WAV file used
  double avShift = 0;     // audio start minus video start, seconds
  int audioTracks = 0;    // number of audio streams (video-file source)
  // The file's pictures have an alpha plane that the source does not read
  // (`alpha` is then false).
  bool alphaNotRead = false;
};

// Whether writing `path` would write over one of the files the source with
// the facts `info` reads: the opened file, an image of its sequence or its
// WAV file. One place counts as one by the rules of ztool::samePath
// (SamePath.h): letter case, "..", symbolic and hard links, a path that does
// not exist yet. False for an empty path or when `info` names no file. Looks
// at the file system afresh; opens nothing. Any thread.
bool isSourceFile(const MediaInfo& info, const QString& path);

// The abstract source of frames and audio. A source is used by one thread at
// a time. Results: 1 data, 0 end (or no audio), -1 failure with `error` set
// to a translated text.
class MediaSource {
 public:
  virtual ~MediaSource() = default;

  // Positions the video so that the next nextVideo delivers a frame at or
  // before `seconds`. False when the source refused.
  virtual bool seekVideo(double seconds) = 0;
  // Fills `out` (planes, matrix, fullRange, time, duration). 1 / 0 end / -1 failure.
  virtual int nextVideo(Frame& out) = 0;
  // Replaces `samples` with one block of interleaved float samples
  // (info.audioChannels at info.audioRate) starting at `startSeconds` on the
  // video's time line. 1 / 0 end or no audio / -1 failure.
  virtual int nextAudio(std::vector<float>& samples, double& startSeconds) = 0;
  // Chooses the audio stream by index before reading audio; the default
  // accepts only track 0.
  virtual bool setAudioTrack(int track) { return track == 0; }
  // The time of the picture `ahead` places after the one the next nextVideo
  // delivers (0: that one), where the source knows it without decoding;
  // false otherwise (the default) and past the end.
  virtual bool upcomingTime(int ahead, double& seconds) {
    (void)ahead;
    (void)seconds;
    return false;
  }
  // Steps over the picture the next nextVideo would deliver, sparing what it
  // can of its decoding and conversion. 1 / 0 end / -1 failure, as nextVideo;
  // the default reads it into a scratch frame.
  virtual int skipVideo() {
    Frame scratch;
    return nextVideo(scratch);
  }

  MediaInfo info;
  QString error;
};

// Held by every thread (or object) for the span in which it uses the media
// decoding layer. On Linux it only prepares the layer for the thread; guards nest.
// The names beginning with Mf stand for the reader layer over FFmpeg.
class MfThread {
 public:
  MfThread();
  ~MfThread();
  MfThread(const MfThread&) = delete;
  MfThread& operator=(const MfThread&) = delete;

  bool comInitialized = false;
  bool mfStarted = false;
};

// Whether the media decoding layer's libraries are usable.
bool mfAvailable();
// The translated message shown when they are not.
QString mfMissingText();

// The file name endings of image-sequence files, lower case: "png", "tif"
// and "tiff"; imagePatterns() gives them as "*.png", "*.tif", "*.tiff".
QStringList imageSuffixes();
QStringList imagePatterns();
// True for a file name ending in one of imageSuffixes() (any case); the file is not opened.
bool isImageFile(const QString& path);

// The byte order of a pixel of four bytes in memory.
enum class PixelOrder {
  Rgba,  // R, G, B, A (QImage::Format_RGBA8888)
  Bgra,  // B, G, R, A (QImage::Format_ARGB32 and Format_RGB32 on a little-endian machine)
};

// Converts width x height pixels of four bytes (straight alpha, in `order`;
// rows `stride` bytes apart, top row first) into a BT.709 limited-range
// frame; chroma is weighted by alpha + 1 when `alpha`. Sets matrix 709 and
// limited range; leaves time. Large pictures are shared with the row
// workers; what their work throws is thrown here, on the calling thread.
void rgbaToFrame(const uint8_t* pixels, int stride, int width, int height, bool alpha, Frame& out,
                 PixelOrder order = PixelOrder::Rgba);

// Splits `count` interleaved byte pairs (an NV12 chroma row): the first byte
// of each pair to `first`, the second to `second`.
void splitPairs(const uint8_t* pairs, long long count, uint8_t* first, uint8_t* second);

// Folds one frame of `channels` (three or more) interleaved samples at `s`
// into stereo at `lr`: left = 0.5 x (s0 + 0.707 x s2 + 0.707 x s4), right =
// 0.5 x (s1 + 0.707 x s2 + 0.707 x s5), s4 and s5 only with six or more
// channels; the other channels are dropped. No mix of channels within full
// scale goes above 1.21 of it, a tone in every channel at -6 dBFS to 0.60.
// Every source's surround sound is folded by it. `lr` may overlap `s`: both
// sides are computed before either is written.
inline void foldToStereo(const float* s, int channels, float* lr) {
  float left = s[0] + 0.707f * s[2];
  float right = s[1] + 0.707f * s[2];
  if (channels >= 6) {
    left += 0.707f * s[4];
    right += 0.707f * s[5];
  }
  lr[0] = 0.5f * left;
  lr[1] = 0.5f * right;
}

// Converts a frame into a premultiplied ARGB image, reduced by a whole step
// (point sampling) so that it is at most about `maxWidth` wide when
// 0 < maxWidth < width. A null image for an empty frame. Throws what the
// row workers' work throws, as rgbaToFrame does.
QImage frameToImage(const Frame& frame, int maxWidth);

}  // namespace ztool
