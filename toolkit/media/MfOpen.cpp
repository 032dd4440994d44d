// How the FFmpeg reader opens a file; see MfOpen.h.

#include "toolkit/media/MfOpen.h"

#include <algorithm>
#include <string>

namespace ztool::mfav {

namespace {

struct IoCloser {
  void operator()(AVIOContext* io) const { avio_closep(&io); }
};

}  // namespace

// A demuxer may carry several names: any one refused counts.
bool refusedDemuxer(const char* names) {
  static const char* const kRefused[] = {"tty", "image2", "image2pipe", "lavfi", "concat", "hls"};
  const std::string all(names ? names : "");
  size_t start = 0;
  // The bound includes all.size(), so the last name is checked as well: "mov,mp4" (7 characters)
  // gives start 0, then 4, then 8, which ends the loop.
  while (start <= all.size()) {
    const size_t end = std::min(all.find(',', start), all.size());
    const std::string name = all.substr(start, end - start);
    for (const char* r : kRefused)
      if (name == r) return true;
    // Catches demuxers named by suffix, such as "png_pipe"; the length test keeps size() - 5 from
    // wrapping on shorter names.
    if (name.size() >= 5 && name.compare(name.size() - 5, 5, "_pipe") == 0) return true;
    start = end + 1;
  }
  return false;
}

// Probes the file's format the way avformat_open_input would, so that a
// refused demuxer is turned away before it reads anything.
int probeFormat(const char* url, const AVInputFormat** out) {
  AVDictionary* raw = nullptr;
  av_dict_set(&raw, "protocol_whitelist", "file", 0);
  AVIOContext* io = nullptr;
  const int r = avio_open2(&io, url, AVIO_FLAG_READ, nullptr, &raw);
  // avio_open2 leaves the options it did not use in the dictionary, so it is freed before the
  // result is looked at.
  av_dict_free(&raw);
  if (r < 0) return r;
  std::unique_ptr<AVIOContext, IoCloser> guard(io);
  return av_probe_input_buffer2(io, out, url, nullptr, 0, 0);
}

std::unique_ptr<FileView> FileView::open(const QString& path, long long end) {
  std::unique_ptr<FileView> view(new FileView);
  view->file_.setFileName(path);
  view->end_ = end;
  if (end < 0 || !view->file_.open(QIODevice::ReadOnly)) return nullptr;
  constexpr int kBuffer = 1 << 16;
  auto* buffer = static_cast<unsigned char*>(av_malloc(kBuffer));
  if (!buffer) return nullptr;
  // The context keeps the view's raw address for its callbacks, so the view must stay where it is
  // on the heap; the null write callback makes it read-only.
  view->io_ = avio_alloc_context(buffer, kBuffer, 0, view.get(), &FileView::read, nullptr, &FileView::seek);
  if (!view->io_) {
    av_free(buffer);
    return nullptr;
  }
  return view;
}

FileView::~FileView() {
  // FFmpeg may have replaced the buffer since open, so the context's current one is freed, and
  // first, because avio_context_free leaves it alone.
  if (io_) av_freep(&io_->buffer);
  avio_context_free(&io_);
}

int FileView::read(void* opaque, uint8_t* buffer, int size) {
  auto* view = static_cast<FileView*>(opaque);
  const long long left = view->end_ - view->file_.pos();
  // The media's end is reported as the end of the file: with end_ 1000 and position 900, a request
  // for 4096 bytes gets at most 100.
  if (left <= 0 || size <= 0) return AVERROR_EOF;
  const qint64 n = view->file_.read(reinterpret_cast<char*>(buffer), std::min<long long>(size, left));
  return n > 0 ? int(n) : AVERROR_EOF;
}

int64_t FileView::seek(void* opaque, int64_t offset, int whence) {
  auto* view = static_cast<FileView*>(opaque);
  // A size query moves nothing and gets the view's length, so the bytes after it stay unknown to
  // the demuxer.
  if (whence & AVSEEK_SIZE) return view->end_;
  long long base = 0;
  switch (whence & ~AVSEEK_FORCE) {
    case SEEK_SET:
      base = 0;
      break;
    case SEEK_CUR:
      base = view->file_.pos();
      break;
    case SEEK_END:
      base = view->end_;
      break;
    default:
      return AVERROR(EINVAL);
  }
  // Subtracting from end_ avoids overflow in base + offset for a large offset. With end_ 1000 and
  // base 900, offset 100 is accepted and 101 refused.
  if ((offset > 0 && base > view->end_ - offset) || base + offset < 0) return AVERROR(EINVAL);
  const long long to = std::min(base + offset, view->end_);
  return view->file_.seek(to) ? to : AVERROR(EIO);
}

// Edit lists are left unapplied (the source applies the audio shift of edit
// lists itself).
int openFormat(const QByteArray& url, const AVInputFormat* format, FileView* view, AVFormatContext** out) {
  AVDictionary* raw = nullptr;
  av_dict_set(&raw, "protocol_whitelist", "file", 0);
  av_dict_set(&raw, "ignore_editlist", "1", 0);
  // AVFMT_FLAG_CUSTOM_IO keeps FFmpeg from closing the view's context, which FileView's destructor
  // frees.
  if (view) {
    *out = avformat_alloc_context();
    if (!*out) {
      av_dict_free(&raw);
      return AVERROR(ENOMEM);
    }
    (*out)->pb = view->io_;
    (*out)->flags |= AVFMT_FLAG_CUSTOM_IO;
  }
  // On failure this call itself frees a context allocated above and sets *out to null.
  const int r = avformat_open_input(out, url.constData(), format, &raw);
  av_dict_free(&raw);
  return r;
}

}  // namespace ztool::mfav
