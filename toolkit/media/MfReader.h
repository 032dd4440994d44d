#pragma once
// The reader layer under the video-file source: the small set of operations
// MfSource and MfAudio need from a platform source reader (select streams,
// read a stream's native type, ask for an output type, read decoded samples
// with their time stamps, seek). One implementation decodes with FFmpeg
// (MfReaderFfmpeg.h); tests may install a factory of their own to feed the
// source synthetic readers. The names beginning with Mf stand for this reader
// layer over FFmpeg, named after the platform reader it stands in for.
//
// Units: times and durations are 100 ns units on the file's own time line
// (edit lists are not applied). Stream indices are the container's stream
// numbers, or one of the selectors below.

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

namespace ztool {

struct Mp4Index;  // what the program read of an MP4/MOV file's boxes (Mp4Index.h)

// Stream selectors.
constexpr uint32_t kMfFirstVideoStream = 0xFFFFFFFCu;  // lowest video stream that is not cover art
constexpr uint32_t kMfFirstAudioStream = 0xFFFFFFFDu;  // lowest audio stream
constexpr uint32_t kMfAllStreams = 0xFFFFFFFEu;        // every stream (selection only)

// The video subtype of uncompressed 32-bit RGB (B, G, R, x in memory).
constexpr uint32_t kMfSubtypeRgb32 = 22;

// Builds a FourCC with its first character in the lowest byte.
constexpr uint32_t mfFourCC(char a, char b, char c, char d) {
  return uint32_t(uint8_t(a)) | (uint32_t(uint8_t(b)) << 8) | (uint32_t(uint8_t(c)) << 16) |
         (uint32_t(uint8_t(d)) << 24);
}

enum class MfMajor { Other, Video, Audio };

// Result of asking for a stream's native type.
enum class MfStatus {
  Ok,
  InvalidStream,  // no stream with this index (ends a scan over indices)
  Failed          // the stream exists but has no readable type
};

// What a stream holds before decoding.
struct MfNativeType {
  MfMajor major = MfMajor::Other;
  // Video: the codec's FourCC (first character in the lowest byte), or
  // kMfSubtypeRgb32. Audio: the WAVE format tag (1 PCM, 3 float, 0x1610 AAC ...).
  uint32_t subtype = 0;
  int width = 0;  // coded picture size; 0 when unknown
  int height = 0;
  int fpsNum = 0;  // frame rate; both positive, or both 0 when unknown
  int fpsDen = 0;
  int yuvMatrix = 0;     // 0 unknown, 1 BT.709, 2 BT.601, 3 SMPTE 240M, 4 BT.2020
  int nominalRange = 0;  // 0 unknown, 1 full (0..255), 2 limited (16..235)
  bool alpha = false;    // video: the decoder's pictures carry an alpha plane
  long long frames = 0;  // video frames the container counts; 0 when unknown
  // Where the stream's media time 0 lies on the movie's time line by the
  // MP4/MOV edit list the reader follows for it, 100 ns; 0 when it follows none.
  long long editStart = 0;
  int sampleRate = 0;  // audio; 0 when unknown
  int channels = 0;    // audio; 0 when unknown
};

// Output formats a stream can be asked for.
enum class MfOutput {
  NV12,   // video: 8-bit Y plane, then interleaved Cb/Cr plane (half height), one pitch
  RGB32,  // video: 4 bytes per pixel, B, G, R, x
  Float,  // audio: interleaved 32-bit float
  // video: 8-bit planar 4:2:0, the Y, Cb and Cr planes each with its own
  // pitch (MfBuffer::planes). Offered only for streams whose decoder makes
  // such pictures itself; they are then handed over as decoded, uncopied.
  I420
};

// The output type in effect.
struct MfCurrentType {
  int width = 0;  // size of the decoded buffers (video)
  int height = 0;
  bool hasAperture = false;  // the visible picture is a part of the buffer
  int apertureX = 0;         // offset and size of the visible part
  int apertureY = 0;
  int apertureWidth = 0;
  int apertureHeight = 0;
  bool hasStride = false;  // default row pitch of buffers that carry none
  int stride = 0;          // bytes; negative: bottom-up rows
  int sampleRate = 0;      // audio
  int channels = 0;        // audio
};

// One locked sample buffer. It stays valid until the next readSample or the
// reader's destruction and is owned by the reader.
struct MfBuffer {
  bool readable = true;           // false: the buffer could not be made contiguous or locked
  const uint8_t* data = nullptr;  // start of the locked bytes
  long long length = 0;           // number of bytes readable from `data`
  // Non-zero when the buffer knows its own layout (a 2-D buffer): bytes from
  // one row to the next, negative for bottom-up; the top row then starts at
  // data + firstRow. 0: use the type's stride.
  int pitch = 0;
  long long firstRow = 0;
  // I420 output (`data` is then null): the top row of the Y, Cb and Cr
  // planes, their pitches (positive) and the bytes readable from each start.
  const uint8_t* planes[3] = {nullptr, nullptr, nullptr};
  int planePitches[3] = {0, 0, 0};
  long long planeBytes[3] = {0, 0, 0};
};

// The outcome of one readSample call.
struct MfSample {
  bool endOfStream = false;  // no more samples
  bool typeChanged = false;  // the current output type changed with this sample
  bool error = false;        // the stream failed
  bool present = false;      // a sample is delivered (false: a gap without data)
  long long time = 0;        // presentation time, 100 ns units
  long long duration = 0;    // video: how long the picture is shown, 100 ns units; 0 unknown
  MfBuffer buffer;
};

// A source reader opened on one file. Used by one thread at a time.
class MfReader {
 public:
  virtual ~MfReader() = default;

  // Selects or deselects a stream (an index, a first-stream selector or
  // kMfAllStreams). False when there is no such stream.
  virtual bool setStreamSelection(uint32_t stream, bool selected) = 0;
  // The native type of a stream.
  virtual MfStatus nativeType(uint32_t stream, MfNativeType& out) = 0;
  // Asks for an output format. Audio: `rate` and `channels` 0 keep the
  // stream's own. False when the reader refuses (for example no decoder).
  virtual bool setOutputType(uint32_t stream, MfOutput format, int rate = 0, int channels = 0) = 0;
  // The output type in effect; false when the stream has none.
  virtual bool currentType(uint32_t stream, MfCurrentType& out) = 0;
  // The file's duration in 100 ns units; false when unknown.
  virtual bool duration(long long& out) = 0;
  // Moves the selected streams to `time` (100 ns). With a video stream selected
  // the first picture read is the last one at or before `time` (decoding
  // starts at the key frame before it), or the stream's first picture when
  // `time` lies before it.
  virtual bool setPosition(long long time) = 0;
  // Reads the next sample of a selected stream. False when the call failed,
  // also when the stream ends early because the file is damaged or cut short
  // (the reader tells such an end from the stream's own wherever it can).
  virtual bool readSample(uint32_t stream, MfSample& out) = 0;
};

// Creates readers for paths; null (with an untranslated reason in `detail`,
// which may be null) when the file is not a media container it can read.
using MfReaderFactory = std::function<std::unique_ptr<MfReader>(const QString& path, QString* detail)>;

// Opens a reader through the installed factory (FFmpeg unless replaced).
// `mp4` (may be null) is the file's own boxes as its source read them, so
// that an MP4/MOV's index is parsed once per source, not once per reader.
std::unique_ptr<MfReader> openMfReader(const QString& path, QString* detail = nullptr,
                                       std::shared_ptr<const Mp4Index> mp4 = {});

// Replaces the factory for the whole process; an empty function restores the
// FFmpeg reader. Meant for tests; call it before sources are opened.
void setMfReaderFactory(MfReaderFactory factory);

}  // namespace ztool
