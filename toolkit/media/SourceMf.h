#pragma once
// The source for every video file that is neither WebM nor an image
// sequence, decoded through the reader layer (MfReader.h), and the audio-only
// reader that the image-sequence source also uses for its WAV file. The
// names beginning with Mf stand for the reader layer over FFmpeg, named after
// the platform reader it stands in for.

#include "toolkit/media/Media.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

namespace ztool {

class MfReader;   // the decoding reader layer (MfReader.h)
struct Mp4Index;  // an MP4/MOV file's own boxes (Mp4Index.h)
struct MfBuffer;
struct MfSample;

// Reads one audio stream of a file as 32-bit float PCM at 48 kHz (stereo, or
// mono for a mono stream).
class MfAudio {
 public:
  MfAudio();
  ~MfAudio();
  MfAudio(const MfAudio&) = delete;
  MfAudio& operator=(const MfAudio&) = delete;

  // Opens audio stream `track` (0-based among the audio streams) of `path`.
  // False with a translated, non-empty text in `error` (may be null) on
  // failure. `mp4` (may be null): the file's boxes as its source read them.
  bool open(const QString& path, QString* error, int track, std::shared_ptr<const Mp4Index> mp4 = {});
  // Replaces `samples` with the next non-empty block; `time` is its time stamp
  // in 100 ns units. 1 data, 0 end of stream or not open, -1 failure.
  int read(std::vector<float>& samples, long long& time);

  int rate = 0;
  int channels = 0;
  QString codecName;

 private:
  std::unique_ptr<MfReader> reader;
  unsigned stream = 0;
};

// A video file read through the reader layer. Create it with openMfSource;
// create, use and destroy it on one thread. Never delivers an alpha plane.
class MfSource : public MediaSource {
 public:
  MfSource();
  ~MfSource() override;
  MfSource(const MfSource&) = delete;
  MfSource& operator=(const MfSource&) = delete;

  // Opens `path` once, fills `info` and decodes the first picture. False with
  // a translated text in `error` (may be null); `hevcMissing` (may be null) is
  // set when the failure is the missing HEVC decoder.
  bool open(const QString& path, QString* error, bool* hevcMissing);
  // Re-reads the current output type (size, aperture, stride); true when the
  // picture size is positive.
  bool readType();
  // Reads and converts the next decoded picture: 1, 0 end, -1 failure with `error`.
  int readFrame(Frame& out);
  // Copies the visible part of a planar 4:2:0 buffer into `out`; false when
  // the planes do not hold it.
  bool copyPlanes(const MfBuffer& b, Frame& out);

  // Seeks so that the next picture is the last one at or before `seconds`
  // (NaN and negative count as 0). False when the reader refused.
  bool seekVideo(double seconds) override;
  int nextVideo(Frame& out) override;
  // Audio comes from a reader of its own, so video seeks do not move it.
  // When the facts say the file has audio but that reader cannot be opened,
  // every call fails with the reason (-1); without audio the result is 0.
  int nextAudio(std::vector<float>& samples, double& startSeconds) override;
  // Chooses audio stream `track` (0-based); false when there is no such stream.
  bool setAudioTrack(int track) override;

  MfThread mfThread;
  std::unique_ptr<MfReader> reader;
  std::unique_ptr<MfAudio> audioReader;  // opened by the first nextAudio
  bool audioOpened = false;
  QString audioFailure;  // why the audio reader did not open
  int audioTrack = 0;
  double videoStart = 0;            // first video track's start by its edit list, seconds
  std::vector<double> audioStarts;  // each sound track's start by its edit list, seconds
  // The file's own boxes, read once when it is opened and shared by its readers.
  std::shared_ptr<const Mp4Index> mp4Index;
  QString sourcePath;
  bool rgb32 = false;   // the reader delivers RGB32 instead of NV12
  bool planar = false;  // the reader hands over planar 4:2:0 pictures (I420) where it can
  int codedWidth = 0;   // size of the decoded buffer
  int codedHeight = 0;
  int cropX = 0;  // visible picture inside the decoded buffer
  int cropY = 0;
  int stride = 0;  // bytes per row of buffers without a pitch; negative: bottom-up
  int videoMatrix = 709;
  bool videoFullRange = false;
  long long firstSampleTime = 0;  // 100 ns; time zero of the source
  double audioShift = 0;          // seconds added to every audio time
  bool pendingFirst = false;      // firstFrame still has to be delivered
  Frame firstFrame;

 private:
  struct PackedRows;  // where the visible picture lies in a packed buffer (SourceMf.cpp)
  // Takes the start times of the video and the sound streams from the edit
  // lists the reader follows (MP4/MOV files, by their container); the audio
  // shift is the difference.
  void readEditLists();
  // Reads samples into `s` until a picture: 1, 0 end, -1 failure with `error`.
  int readPicture(MfSample& s);
  // Finds the visible picture in the packed (NV12 or RGB32) buffer `b` into
  // `rows`; false when the buffer does not hold it.
  bool locatePacked(const MfBuffer& b, PackedRows& rows) const;
  // Copies the visible picture located by locatePacked into `out`.
  void copyPacked(const MfBuffer& b, const PackedRows& rows, Frame& out);
};

// Opens a video file. Null on failure, with a translated text in `error` and
// `hevcMissing` set when the HEVC decoder is missing (both may be null and are
// written only on failure).
std::unique_ptr<MfSource> openMfSource(const QString& path, QString* error, bool* hevcMissing);

// The label of a WAVE format tag ("AAC", "PCM", ..., else "Audio 0x..").
QString audioCodecName(unsigned long formatTag);
// The label of a video codec FourCC (first character in the lowest byte).
QString videoCodecName(uint32_t fourcc);

}  // namespace ztool
