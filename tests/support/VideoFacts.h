#pragma once
// The facts of a loaded video for menu tests that read no file: 1920x1080,
// H.264, 12.5 s, stereo 48 kHz audio, at the frame rate given.

#include "toolkit/media/Media.h"

namespace ztest {

// A whole `fps` (60 gives the menu's frame-rate box); `bytes` is the file's
// size.
inline ztool::MediaInfo videoFacts(double fps, double bytes) {
  ztool::MediaInfo info;
  info.kind = ztool::kKindVideoFile;
  info.path = QStringLiteral("/footage/clip.mp4");
  info.codec = QStringLiteral("H.264");
  info.width = 1920;
  info.height = 1080;
  info.fps = fps;
  info.fpsNum = int(fps);
  info.fpsDen = 1;
  info.duration = 12.5;
  info.frames = int(fps * 12.5);
  info.audio = true;
  info.audioChannels = 2;
  info.audioRate = 48000;
  info.bytes = bytes;
  return info;
}

}  // namespace ztest
