/*
 * Picks who opens a file: a factory installed for the whole process, or FFmpeg when the slot is
 * empty.
 */
#include "toolkit/media/MfReader.h"

#include "toolkit/media/MfReaderFfmpeg.h"

#include <mutex>
#include <utility>

namespace ztool {

namespace {

std::mutex& factoryMutex() {
  static std::mutex m;
  return m;
}

MfReaderFactory& factorySlot() {
  static MfReaderFactory f;
  return f;
}

}  // namespace

std::unique_ptr<MfReader> openMfReader(const QString& path, QString* detail,
                                       std::shared_ptr<const Mp4Index> mp4) {
  MfReaderFactory f;
  {
    std::lock_guard<std::mutex> lock(factoryMutex());
    // Copied under the lock and called outside it, so a slow open holds up no other thread.
    f = factorySlot();
  }
  if (f) return f(path, detail);
  return openFfmpegReader(path, detail, std::move(mp4));
}

void setMfReaderFactory(MfReaderFactory factory) {
  std::lock_guard<std::mutex> lock(factoryMutex());
  factorySlot() = std::move(factory);
}

}  // namespace ztool
