#include "toolkit/media/FfmpegRuntime.h"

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
    av_log_set_level(AV_LOG_ERROR);
    return true;
  }();
  (void)done;
}

}  // namespace ztool::ffmpeg
