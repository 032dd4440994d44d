#pragma once
// The reader layer's implementation over FFmpeg (MfReader.h): libavformat
// demuxes and seeks (MfReaderFfmpeg.cpp), libavcodec decodes with frame and
// slice threads, pictures become NV12, I420 or 32-bit RGB (MfVideoFfmpeg.h)
// and audio interleaved float (MfAudioFfmpeg.h). The names beginning with Mf
// stand for the reader layer over FFmpeg.
//
// Its promises beyond MfReader's:
// - Only real media containers open: text renderers, single images, raw
//   pipes and playlists that open other files are refused (with the
//   demuxer's name in `detail`), and so is anything that is not a regular
//   file (a FIFO or a device would block or never end). Only the "file"
//   protocol is used, so a colon in a name is never read as a protocol.
// - Times are the container's own presentation times: MP4/MOV edit lists are
//   not applied by the demuxer (the source applies the audio shift of edit
//   lists itself, from each stream's editStart). What the first video
//   stream's edit list shows is kept all the same (Mp4EditList.h): pictures
//   outside its spans are decoded but not delivered, the spans follow one
//   another (the times of a later span are moved back to follow the one
//   before), the stream ends where the last span ends, its frame count
//   (nativeType) is the pictures in the spans, and a seek stays inside them.
//   A sound stream whose list shows several spans is cut and moved the same
//   way by its own list, a block at a time. An edit that only removes the
//   decoder's delay leaves every picture. Whether edit lists are read is the
//   demuxer's choice (the MP4/MOV one), never the file's name.
// - Pictures are delivered as they are shown: the quarter turns and
//   mirrorings of a stream's display matrix (MP4/MOV) are applied, and the
//   current type's size is the shown size (the native type keeps the coded
//   one). A matrix of another angle is not applied.
// - With several streams selected, packets of the stream not being read wait
//   in a queue of at most 4096 packets per stream; beyond it they are dropped.
// - An MP4/MOV track whose sample tables are empty in a file whose bytes are
//   whole (a recorder that got no sound) is no damage and no stream to read:
//   its native type is neither video nor audio.
// - A damaged frame is skipped as players do; a read fails after 1000 in a row.
// - A stream that ends early because of damage ends in a failed read, not at
//   its end: when the file ends before the stream's own index (MP4, MOV,
//   AVI), when the demuxer stops on an error other than the end of the
//   file, when the stream's last two or more pictures (frames) in the order
//   of their times could not be decoded (the same however many threads
//   decode), or when the file delivers clearly less than its container
//   states by the verdict of StatedLength.h (handed its facts by
//   MfDamage.h); after a seek, a stream whose packets were skipped and
//   that gave nothing since is not judged by its length. The pictures
//   before are delivered first. A stream that ends before the container's duration for its own
//   reasons (a longer sound track, edit lists, a late start) ends normally.
// - The decoder's thread count follows the cores; ZWEBM_DECODER_THREADS
//   (1 to 64) sets it (MfVideoFfmpeg.h).
// - setPosition on a video stream keeps MfReader's promise in containers
//   whose index holds decoding times (MP4, MOV, AVI), in those searched by
//   time (MPEG-TS, MPEG-PS) and where a key frame carries no time stamp: a
//   landing after the target is retried further back, down to the start of
//   the file. Raw streams, which cannot be sought, are read again from their
//   first byte. A picture counts as at the target when it lies after it by
//   no more than the container's rounding: half a tick of its clock, at most
//   one millisecond (and less than half a frame). A time past the end gives
//   the last picture.
// - A picture without a time stamp comes one frame period after the one
//   before it; the first picture of the stream at the stream's start.
// - duration: the container's, else the longest stream's, else (raw streams)
//   the pictures of the first video stream counted once by their packets,
//   one frame period each; false only when none of these is known.
//
// A reader is used by one thread at a time; readers of one file on several
// threads are independent.

#include "toolkit/media/MfReader.h"

#include <QString>

#include <memory>

namespace ztool {

// Opens `path` with FFmpeg; null with an untranslated reason in `detail`
// (may be null) when it is not a media container it can read. `mp4` (may be
// null) is the file's boxes as read already; for a file the MP4/MOV demuxer
// opens it is read here when not given.
std::unique_ptr<MfReader> openFfmpegReader(const QString& path, QString* detail = nullptr,
                                           std::shared_ptr<const Mp4Index> mp4 = {});

}  // namespace ztool
