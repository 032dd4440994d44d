#pragma once
// Where the pictures and sound of a file end, where the file states only its
// whole length (sized Matroska, FLV): that length is its longest track's, and
// a subtitle or data track may outlast the pictures and sound by far. The
// source's length and picture count are those of its pictures and sound,
// never a subtitle's: where the stated length runs clearly past them (more
// than a stale header explains, StatedLength.h), they come from the packets
// at the end of the file, read on a second demuxer from the last key frame
// before the stated end (the container's index, or its own search where it
// has none) with every other track left out.
//
// Used by the reader's one thread while it opens a file.

#include "toolkit/media/MfFfmpeg.h"
#include "toolkit/media/StatedLength.h"

#include <QByteArray>
#include <QString>

namespace ztool::mfav {

struct PictureSoundEnd {
  // Where the pictures and sound end, from the time line's zero (100 ns);
  // kNoTime: the stated length stands.
  long long end = kNoTime;
  // The first video stream's pictures, by its length and picture rate; 0
  // when not known.
  long long pictures = 0;
};

// The end of the pictures and sound of the file at `url`, opened as `ctx`
// with its streams found (demuxer `format`; `mediaEnd` >= 0: its media ends
// there, StatedLength.h), whose whole stated length is `statedHns`; `video`
// is its first video stream (-1: none) and `rate` that stream's picture rate.
// Nothing when no track other than pictures and sound carries packets, or
// the pictures and sound reach the stated length.
PictureSoundEnd pictureSoundEnd(const QString& path, const QByteArray& url, const AVInputFormat* format,
                                long long mediaEnd, const AVFormatContext* ctx, long long statedHns,
                                int video, AVRational rate);

}  // namespace ztool::mfav
