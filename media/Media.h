#pragma once
// The choice of source for a path: image sequence, WebM reader or the
// video-file reader.

#include "toolkit/media/Media.h"

#include <QString>

#include <memory>

namespace zwebm {

// The frame rate of an image sequence unless one is chosen; also what a
// caller passes to openSource where the rate cannot matter (a video file).
constexpr int kDefaultFps = 30;

// The one translated text that refuses to write over one of the source's
// files (ztool::isSourceFile): "The original cannot be overwritten."
QString sourceFileRefusal();

// Opens `path` with the right source and returns it, or null with a
// translated text in `error` (may be null). `fps` and `wav` ("auto" or a
// path) matter only for image sequences. `hevcMissing` (may be null) is set
// when the failure is a missing HEVC decoder. A path (or WAV path) whose
// text stands for a name that is not valid UTF-8 (FileWrite.h: exactPath) is
// refused with inexactName; a file the user may not read, with "File not
// readable" and the reason.
std::unique_ptr<ztool::MediaSource> openSource(const QString& path, int fps, const QString& wav,
                                               QString* error, bool* hevcMissing);

// The text of a name that was refused because it is not valid UTF-8: "The
// name is not valid UTF-8 and cannot be used:\n%1" with `path` in native
// separators.
QString inexactName(const QString& path);

}  // namespace zwebm
