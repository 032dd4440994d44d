#pragma once
// The source for WebM and Matroska files with VP9 video: the colour stream,
// its alpha stream (VP9 frames stored as BlockAdditional with BlockAddID 1 on
// a track with AlphaMode 1) and Opus audio.
//
// The file's structure is read once while opening; the index keeps the byte
// position and length of every video frame, of its alpha frame and of every
// audio frame. Payloads are read by position when they are decoded, so memory
// does not grow with the length of the file's payload.

#include "media/JobThread.h"
#include "toolkit/media/Media.h"

#include <QString>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

struct vpx_codec_ctx;
struct vpx_image;
struct OpusDecoder;

namespace zwebm {

class WebmSource : public ztool::MediaSource {
 public:
  WebmSource();
  ~WebmSource() override;
  WebmSource(const WebmSource&) = delete;
  WebmSource& operator=(const WebmSource&) = delete;

  // Parses `path`, checks that its first video track is VP9, starts the
  // decoders and decodes the first picture (to learn its size). Fills `info`.
  // False with a translated text in `error` (may be null) on failure; the
  // source's own `error` member is not touched. Call once, before anything else.
  bool open(const QString& path, QString* error);

  // Positions the video at the last key frame at or before `seconds` (plus a
  // quarter frame); the next nextVideo delivers that key frame, and the caller
  // decodes forward to the time it wants. The audio position is not touched.
  // Always true.
  bool seekVideo(double seconds) override;
  // 1 a picture (4:2:0, with an alpha plane exactly when info.alpha; opaque
  // where a picture lacks its alpha frame), 0 end, -1 failure with `error`.
  // A failure has moved past its frame: the next call goes on after it. In a
  // file cut short or damaged inside its segment, the end of the index is a
  // "Read error" (-1), not the end, for video and audio alike.
  int nextVideo(ztool::Frame& out) override;
  // 1 a block of 48 kHz float samples with info.audioChannels interleaved
  // channels, starting at `startSeconds` (a running count of delivered samples
  // from the first audio frame); 0 end or no audio; -1 failure with `error`.
  // Audio cannot be rewound.
  int nextAudio(std::vector<float>& samples, double& startSeconds) override;

 private:
  struct IndexCb;  // tracks and frame index, filled by the parse (SourceWebm.cpp)
  struct FileClose {
    void operator()(std::FILE* file) const;
  };
  struct VpxDestroy {
    void operator()(vpx_codec_ctx* decoder) const;
  };
  struct OpusDestroy {
    void operator()(OpusDecoder* decoder) const;
  };
  using File = std::unique_ptr<std::FILE, FileClose>;
  using Vpx = std::unique_ptr<vpx_codec_ctx, VpxDestroy>;

  // Reads the alpha frame of the video entry at `entry` into alphaPacket;
  // false when there is none or it cannot be read.
  bool readAlpha(uint64_t entry);
  // Feeds alphaPacket to the alpha decoder; returns its picture, or null.
  // Runs on alphaThread beside the colour stream's decoding (it touches only the alpha
  // decoder and alphaPacket).
  const vpx_image* decodeAlpha();

  std::unique_ptr<IndexCb> index;
  File videoFile;               // open from `open` on, for video reads
  File audioFile;               // opened by the first nextAudio
  Vpx decoder;                  // colour stream; set once started
  Vpx alphaDecoder;             // alpha stream; set once started (only with alpha)
  bool hasAlpha = false;        // the video track's AlphaMode is 1
  bool endsEarly = false;       // the file was cut short or damaged: the index ends before the file's streams
  uint64_t nextFrame = 0;       // video entry the next nextVideo reads
  uint64_t nextPacket = 0;      // audio entry the next nextAudio reads
  double startTime = 0;         // seconds: time of the first video frame, time zero of the source
  double audioClock = 0;        // seconds: start of the next audio block on the source's time line
  std::vector<uint8_t> packet;  // one frame's data, video and audio reads
  std::vector<uint8_t> alphaPacket;                // one alpha frame's data
  std::unique_ptr<OpusDecoder, OpusDestroy> opus;  // created by the first nextAudio
  int preSkipLeft = 0;                             // decoded samples per channel still to drop at the start
  // Decodes the alpha frames beside the colour stream, for the source's
  // life; declared last, so that it goes before the decoder it uses.
  JobThread alphaThread;
};

// The worker threads of the two VP9 decoders, which share one budget: the
// `reported` processors (zorvane::platform::usableCpuCount), limited
// to 1..8 (0 counts as 1). Without alpha the colour decoder has all of it
// (alpha 0); with alpha the alpha decoder has a third (at least one) and the
// colour decoder the rest (at least one).
struct DecoderThreads {
  unsigned colour = 1;
  unsigned alpha = 0;
};
DecoderThreads decoderThreads(unsigned reported, bool alpha);

// Creates and opens a WebmSource for `path`. Null with the reason in `error`
// (may be null) when the file cannot be read as VP9 WebM/Matroska. The caller
// owns the source.
std::unique_ptr<ztool::MediaSource> openWebmSource(const QString& path, QString* error);

}  // namespace zwebm
