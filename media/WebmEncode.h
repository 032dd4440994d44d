#pragma once
// The conversion of any source into a WebM file: VP9 video with an optional
// alpha stream (a second VP9 stream stored as BlockAdditional 1) and an
// optional 48 kHz Opus track (WebmAudio.h), written through mkvmuxer.
//
// Pictures are paced onto a constant output frame rate: a slower source has
// pictures repeated, a faster one has pictures dropped, and a 60 fps source
// can be halved to 30 fps. A key frame is forced every two seconds of output.

#include "media/Media.h"
#include "toolkit/media/Media.h"

#include <QString>

#include <mkvmuxer/mkvmuxer.h>
#include <vpx/vpx_encoder.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

namespace zwebm {

class WebmAudio;

// The VP9 cq-level of a quality index: 32 (0, High), 36 (1, Medium),
// 40 (2, Low). The index is clamped to 0..2 first.
int cqLevel(int quality);

// The VP9 speed (cpu-used) for a picture size: 3 up to 1920 x 1080 pixels
// (the product, in 64 bits), else 4.
int cpuUsed(int width, int height);

// Which of a conversion's two VP9 streams an encoder makes.
enum class VpxStream { Colour, Alpha };

// The encoder's worker-thread count for `reported` processors
// (zorvane::platform::usableCpuCount): limited to 16. The alpha stream's
// encoder, which runs beside the colour one and has less to do, gets half
// of that: the two then keep the processors about as busy as one encoder
// with every thread, without the CPU time that twice as many workers as
// processors cost in switching and shared caches. Never fewer than 2 for
// either stream: with one thread libvpx does not multithread by rows and
// encodes other bytes, while from two threads up (with the tile columns set
// by the width alone) the stream's bytes do not depend on the count, so a
// conversion gives the same file on any number of processors.
int vp9Threads(unsigned reported, VpxStream stream = VpxStream::Colour);

// The log2 of the tile-column count for a picture width: 0 below 512,
// 1 below 1024, else 2.
int vp9TileColumns(int width);

// One compressed VP9 frame.
struct Pkt {
  int64_t pts = 0;            // presentation time in time-base units (the output frame index)
  bool key = false;           // the frame is a key frame
  std::vector<uint8_t> data;  // the frame's bytes (a superframe when an alt-ref is packed in)
};

// One libvpx VP9 encoder with the converter's fixed configuration: one pass,
// constant quality (quantizer 0..63, the given cq-level), 25 frames of
// look-ahead with automatic alt-ref frames, key frames only where forced,
// row multithreading, tile columns by width and the worker threads of
// vp9Threads for its stream. The compressed frames are queued in
// `packets` in the order the encoder hands them out. Used by one thread at a
// time.
class VpxEnc {
 public:
  explicit VpxEnc(VpxStream stream = VpxStream::Colour) : stream(stream) {}
  ~VpxEnc();
  VpxEnc(const VpxEnc&) = delete;
  VpxEnc& operator=(const VpxEnc&) = delete;

  // Configures and starts the encoder for width x height pictures with a
  // time base of timebaseNum/timebaseDen seconds per unit. `matrix` (601 or
  // 709, as in ztool::Frame) and `fullRange` are written into the stream's
  // colour description. Call once. False with the reason in `error` (never
  // null): "VP9: default values missing" or "VP9: <libvpx text>"; the object
  // then stays closed and harmless to destroy.
  bool open(int width, int height, int timebaseNum, int timebaseDen, int cqLevel, int matrix, bool fullRange,
            QString* error);

  // Encodes `image` (I420, the size given to open) at `pts` for one time-base
  // unit, as a key frame when `forceKey`; a null `image` flushes the encoder.
  // Every frame packet that comes out is appended to `packets`; because of
  // the look-ahead they come out about 25 pictures late, so a caller drains
  // the encoder at the end by flushing until a call adds no packet. The
  // encoder copies the picture: `image` may be reused at once. False with
  // "VP9: <libvpx text>" in `error` (never null); nothing is queued then.
  bool encode(vpx_image_t* image, int64_t pts, bool forceKey, QString* error);

  // Compressed frames in encoder order; the muxing step takes them from the front.
  std::deque<Pkt> packets;

 private:
  VpxStream stream;
  vpx_codec_ctx_t ctx{};
  bool opened = false;  // ctx was initialised and must be destroyed
};

// What the caller asks of a conversion.
struct ConvertOptions {
  int quality = 1;        // 0 High, 1 Medium, 2 Low (cqLevel; clamped)
  bool to30 = false;      // halve a source running at 60 fps (within 0.01)
  bool audio = true;      // write the source's audio when it has some
  int fps = kDefaultFps;  // frame rate for image sequences (handed to openSource)
  QString wav;            // WAV choice for image sequences: "auto" or a path (handed to openSource)
  QString writingApp;     // the file's writing application; empty writes "ZWebm"
};

// The outcome of a conversion.
struct ConvertResult {
  bool ok = false;         // the file was written completely
  bool cancelled = false;  // the run stopped because the cancel flag was seen
  QString error;           // translated text of the failure; empty on success and on cancel
  // Why the output could not be written, as the file-writing module or the
  // system gave it (an English key, shown with ztool::withReason or
  // ztool::lineWithReason after `error`); empty when the failure has no
  // such cause.
  QString reason;
  long long frames = 0;  // video frames written into the container
  int width = 0;         // size of the first picture
  int height = 0;
  double duration = 0;  // seconds: output frames x output frame duration
  long long bytes = 0;  // size of the finished file; 0 unless ok
  bool alpha = false;   // the output carries an alpha stream
  bool audio = false;   // an audio track was completed
  double elapsed = 0;   // wall-clock seconds of the call, opening included
  // Refused before anything was written: the output is one of the source's
  // files (ztool::isSourceFile); `error` holds sourceFileRefusal().
  bool overSource = false;
  // The source's pictures have alpha that its reader does not deliver: the
  // output is opaque although the file is not.
  bool alphaNotRead = false;
};

// The muxer's writer over a C stream, which it owns. Writes that come out
// short set `failed`; the muxer seeks back to fill in sizes, cues and the
// duration, so the stream must be seekable.
class FileWriter : public mkvmuxer::IMkvWriter {
 public:
  // Takes ownership of `stream` (may be null).
  explicit FileWriter(std::FILE* stream = nullptr) : file(stream) {}
  ~FileWriter() override;
  FileWriter(const FileWriter&) = delete;
  FileWriter& operator=(const FileWriter&) = delete;

  // 0 when all `length` bytes were written (or length is 0); -1 when the
  // stream is closed or the write came out short (then `failed` is set and
  // `errorCode` holds the system's reason).
  mkvmuxer::int32 Write(const void* buffer, mkvmuxer::uint32 length) override;
  // The stream position in bytes; 0 when closed.
  mkvmuxer::int64 Position() const override;
  // Moves to byte `position` (writing what is buffered): 0 on success, -1
  // when closed or refused (then `errorCode` holds the system's reason).
  mkvmuxer::int32 Position(mkvmuxer::int64 position) override;
  // Always true.
  bool Seekable() const override;
  // Does nothing.
  void ElementStartNotify(mkvmuxer::uint64 elementId, mkvmuxer::int64 position) override;

  // Closes the stream (buffered bytes are written). True when it closed
  // without error; false when it was not open or the close failed (then
  // `errorCode` holds the system's reason).
  bool close();

  std::FILE* file = nullptr;  // the open output; null after closing
  bool failed = false;        // a write came out short
  int errorCode = 0;          // errno of the first failed write, seek or close; 0 when none

 private:
  void noteError();  // keeps errno (EIO when none is set) unless a reason is kept already
};

// The text of an output that cannot be written: "Output file not
// writable:\n%1" with `path` in native separators.
QString notWritable(const QString& path);

// Progress of a conversion: output frames done and the expected total
// (never below done). Called on the converting thread.
using ConvertProgress = std::function<void(long long done, long long total)>;

// Converts `input` into the WebM file `output`, synchronously in the calling
// thread. The source is opened with zwebm::openSource(input, options.fps,
// options.wav) in this thread and only read. `progress` (may be empty) is
// called at the first frame, then at most every 100 ms, and with (n, n) after
// success; its total counts the output frames of the source's duration (or
// of its picture count, where that says more) from the first report on, and
// grows beyond that only where the pictures' own times run past the
// duration, so the percentage never falls. `cancel` is read
// at the start of every output frame, between the steps of the audio work
// (at least once per second of audio) and before the file is finished.
//
// The file is written through zorvane::platform::PartFile (FileWrite.h):
// under a temporary name in the output's folder, renamed over `output` only
// when it is complete, with the mode (and where allowed the owner) of a file
// it replaces, under its one link rule (a link to a file stays a link and its
// file is replaced; a dangling link, a loop or another user's link in a
// shared sticky folder is refused). So a run that fails or is cancelled
// leaves whatever was at `output` untouched and removes only its own
// temporary file, also when the folder was renamed meanwhile; the leftovers
// of this user's killed runs on this machine are removed. A source whose times would make the output longer
// than 24 hours fails ("The source's times would make the video longer than
// 24 hours."). An output path that exists but is not a writable
// regular file is refused ("Output file not writable:\n%1"); one that is one
// of the source's files (ztool::isSourceFile) is refused before anything is
// written, with sourceFileRefusal() and `overSource` set. Every expected
// failure ends in the result; nothing throws.
// The source is read, and the file written, only in this thread; the VP9
// streams are encoded on one thread per stream, kept for the run (colour and
// alpha side by side), while this thread reads and copies the next picture.
ConvertResult convertToWebm(const QString& input, const QString& output, const ConvertOptions& options,
                            const ConvertProgress& progress, const std::atomic<bool>& cancel);

// Puts a writer of the caller's between the muxer and the output file:
// called once per run with the file's own writer, it returns the writer the
// muxer writes through, which passes on to `file` what it accepts. The caller
// owns that writer and keeps it until the conversion returns (as the muxer
// never owns its writer); `file` lives until then too. Empty, or a null
// result: the muxer writes to the file.
using WriterFilter = std::function<mkvmuxer::IMkvWriter*(mkvmuxer::IMkvWriter& file)>;

// The same conversion from a source that is already open (the seam for
// sources that do not come from a path, such as the tests' generated ones),
// optionally writing through `filter` (the seam for writers that fail).
// Takes ownership of `source`, reads it only in the calling thread and
// destroys it before returning; options.fps and options.wav are not used.
// A null source fails with "Conversion failed". `elapsed` counts from this
// call.
ConvertResult convertSource(std::unique_ptr<ztool::MediaSource> source, const QString& output,
                            const ConvertOptions& options, const ConvertProgress& progress,
                            const std::atomic<bool>& cancel, const WriterFilter& filter = {});

// One muxing step of the conversion: moves every complete video packet from
// the encoders' queues into `segment` as a block of video track 1 at
// pts x frameDurationNs ns, each after the audio due by its time (`audio`
// may be null). With `alpha` (may be null) a colour packet waits for the
// alpha packet of the same pts, and the pair goes into one block (alpha as
// BlockAdditional 1). True when a queue has run empty; `frames` grows by one
// per block. False with "Container: audio", "Alpha stream out of sync" or
// "Container: frame" in `error` (never null); only a block the muxer
// refused has left the queues.
bool muxVideoPackets(mkvmuxer::Segment& segment, std::deque<Pkt>& colour, std::deque<Pkt>* alpha,
                     WebmAudio* audio, double frameDurationNs, long long& frames, QString* error);

}  // namespace zwebm
