#include "toolkit/media/FfmpegRuntime.h"

#include "toolkit/core/LibraryLog.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/log.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

namespace ztool::ffmpeg {

bool usable() {
  static const bool ok = AV_VERSION_MAJOR(avformat_version()) == LIBAVFORMAT_VERSION_MAJOR &&
                         AV_VERSION_MAJOR(avcodec_version()) == LIBAVCODEC_VERSION_MAJOR &&
                         AV_VERSION_MAJOR(avutil_version()) == LIBAVUTIL_VERSION_MAJOR &&
                         AV_VERSION_MAJOR(swresample_version()) == LIBSWRESAMPLE_VERSION_MAJOR &&
                         AV_VERSION_MAJOR(swscale_version()) == LIBSWSCALE_VERSION_MAJOR;
  return ok;
}

void prepare() {
  static const bool done = [] {
    // A damaged file makes the decoders report every bad packet: only
    // asked for (ZWEBM_LIBRARY_LOG); the reader's own error text says what
    // failed.
    av_log_set_level(libraryLog() ? AV_LOG_ERROR : AV_LOG_QUIET);
    return true;
  }();
  (void)done;
}

}  // namespace ztool::ffmpeg
