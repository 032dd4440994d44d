#pragma once
// How the FFmpeg reader (MfReaderFfmpeg.h) opens a file: which demuxers it
// refuses, the probe that turns them away before they read anything, and the
// open itself, through the file protocol only, with MP4/MOV edit lists left
// unapplied, and where bytes that are no part of the container follow the
// media (StatedLength.h), through a view that ends with the media, so that
// no demuxer searches the appended bytes for its structures.
//
// Used by one thread at a time per opened file.

#include "toolkit/media/MfFfmpeg.h"

#include <QByteArray>
#include <QFile>

#include <memory>

namespace ztool::mfav {

// Whether any of a demuxer's names ("mov,mp4,m4a,...") is one that would turn
// files that are no videos into videos: text renderers, single images, raw
// pipes, and playlists that open other files.
bool refusedDemuxer(const char* names);

// Probes the format of `url` ("file:" and a path) the way
// avformat_open_input would; FFmpeg's error code, or 0 with `out` set.
int probeFormat(const char* url, const AVInputFormat** out);

// The first bytes of a file, up to where its media ends, as FFmpeg reads
// them. Outlives the demuxer it is given to.
class FileView {
 public:
  // The first `end` bytes of `path`; null when it cannot be read.
  static std::unique_ptr<FileView> open(const QString& path, long long end);
  ~FileView();
  long long end() const { return end_; }
  FileView(const FileView&) = delete;
  FileView& operator=(const FileView&) = delete;

 private:
  FileView() = default;
  static int read(void* opaque, uint8_t* buffer, int size);
  static int64_t seek(void* opaque, int64_t offset, int whence);
  friend int openFormat(const QByteArray&, const AVInputFormat*, FileView*, AVFormatContext**);

  QFile file_;
  long long end_ = 0;
  AVIOContext* io_ = nullptr;  // owned, with its buffer
};

// Opens `url` with the demuxer `format`: through `view` when one is given,
// else through the file protocol. FFmpeg's error code, or 0 with `out` set.
int openFormat(const QByteArray& url, const AVInputFormat* format, FileView* view, AVFormatContext** out);

}  // namespace ztool::mfav
