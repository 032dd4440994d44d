#pragma once
// Process-wide state of the FFmpeg libraries behind the media layer.

namespace ztool::ffmpeg {

// Whether the FFmpeg libraries loaded at run time match the major versions
// the program was built against.
bool usable();

// One-time set-up per process (idempotent, thread-safe): FFmpeg's own log is
// limited to errors on standard error, so nothing reaches standard output.
void prepare();

}  // namespace ztool::ffmpeg
