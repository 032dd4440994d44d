#pragma once
// The source for a numbered sequence of PNG or TIFF images, named by its
// folder or by one of its images, with an optional WAV file as its sound.
// Each image is one frame at a frame rate the caller chooses; numbers missing
// from the sequence repeat the previous image while at least half of the
// numbers are present.
//
// Pictures are read with QImageReader (8 and 16 bits per channel, palette
// images with their transparent colours), PNG files (by their content) with
// libpng, whose messages the program keeps (PngPicture.h), and TIFF layouts
// that Qt does not read faithfully (any alpha channel, CMYK, 16-bit separate
// planes, tiled pictures) with libtiff; 16-bit values are rounded to 8 bits. Only the
// first picture of a file (the first page of a multi-page TIFF) is read, and
// pictures larger than 16384 pixels on a side are refused.

#include "toolkit/media/Media.h"

#include <QImage>
#include <QString>

#include <memory>
#include <vector>

namespace ztool {
class MfAudio;
}

namespace zwebm {

class Readahead;

class ImageSource : public ztool::MediaSource {
 public:
  ImageSource();
  ~ImageSource() override;
  ImageSource(const ImageSource&) = delete;
  ImageSource& operator=(const ImageSource&) = delete;

  // Finds the sequence for `path` (a folder, or one image of the sequence),
  // decodes its first image and fills `info`: kind 3, one path per frame in
  // info.files (held frames repeat a path), size and alpha of the sequence,
  // frame rate `fps` (below 1 gives 30, above 240 gives 240), and the sound
  // chosen by `wav`: empty for none, "auto" for the single .wav file beside
  // the images (none when there are zero or several), else the path of a
  // sound file. A sound file that cannot be read leaves the source without
  // sound. False with a translated text in `error` (may be null). Call once,
  // on the thread that goes on to use the source.
  bool open(const QString& path, int fps, const QString& wav, QString* error);

  // Positions the video at frame floor(seconds * fps + 0.000001), limited to
  // 0..frames (a time at or past the end gives the end; NaN gives frame 0).
  // The sound is not moved. Always true.
  bool seekVideo(double seconds) override;
  // 1 the next frame (time = index / fps; with an alpha plane exactly when
  // info.alpha, opaque where an image has none), 0 end, -1 an image that
  // cannot be read or has another size than the first, with `error` set. A
  // failure does not advance: calling again reports it again.
  int nextVideo(ztool::Frame& out) override;
  // Frame times are index / fps: known for every coming frame.
  bool upcomingTime(int ahead, double& seconds) override;
  // Steps over the next frame without decoding its image; only the image's
  // size is read from its header and checked, as nextVideo checks it.
  int skipVideo() override;
  // 1 a block of the sound file's samples (info.audioChannels interleaved at
  // info.audioRate) starting at `startSeconds` on the sound's own time line,
  // whose zero is the first image; 0 end or no sound; -1 failure with `error`.
  // Reads forward only.
  int nextAudio(std::vector<float>& samples, double& startSeconds) override;

  // Decodes image `index` of info.files into `rgba`; `hasAlpha` (may be null)
  // receives whether the image's format carries transparency. On failure
  // returns false with a translated reason in `error` and leaves `rgba` as it
  // was. Does not change the held path.
  bool load(long long index, bool* hasAlpha);
  // Whether image `index`'s format carries transparency, decoding pixels only
  // for palette images (to see their transparent colours). False on failure.
  bool formatHasAlpha(long long index);

 private:
  ztool::MfThread mfThread;                     // first member: released last
  std::unique_ptr<ztool::MfAudio> audioReader;  // created by the first nextAudio
  QImage rgba;         // last decoded image: RGBA8888, ARGB32 or RGB32 (straight alpha)
  QString heldPath;    // the file whose pixels `rgba` holds; empty when none
  int imageWidth = 0;  // size of the image in `rgba`
  int imageHeight = 0;
  long long nextImage = 0;  // index into info.files of the next frame
  // Reading forward, the following images are decoded ahead on threads of
  // their own, within the read-ahead's byte budget; created by the first
  // nextVideo, stopped first.
  std::unique_ptr<Readahead> ahead;
  long long lastDelivered = -2;  // index of the frame delivered last
  long long step = 1;            // index steps between the last deliveries (skips in between)
  int streak = 0;                // deliveries in a row with that step
};

// The codec label of an opened image sequence in the current language, from
// its facts: the images' format and how many there are ("PNG sequence (60
// images)"), with the number of missing images when some are held.
QString sequenceLabel(const ztool::MediaInfo& info);

// Creates an image-sequence source and opens it (see ImageSource::open). The
// caller owns the result; null with a translated text in `error` (may be
// null) on failure. The source must be used and destroyed on the calling
// thread.
std::unique_ptr<ztool::MediaSource> openImageSource(const QString& path, int fps, const QString& wav,
                                                    QString* error);

}  // namespace zwebm
