#include "media/Media.h"

#include "media/SourceImages.h"
#include "media/SourceWebm.h"
#include "toolkit/base/FileWrite.h"
#include "toolkit/base/SystemError.h"
#include "toolkit/core/Failure.h"
#include "toolkit/core/Localize.h"
#include "toolkit/media/SourceMf.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>

namespace zwebm {

QString sourceFileRefusal() { return ztool::L("The original cannot be overwritten."); }

QString inexactName(const QString& path) {
  return ztool::L("The name is not valid UTF-8 and cannot be used:\n%1").arg(QDir::toNativeSeparators(path));
}

// The reader is chosen by the path alone:
//   folder, .png/.tif/.tiff   image sequence
//   .webm                     WebM reader only (never the video-file reader)
//   .mkv                      WebM reader, then the video-file reader
//   anything else             video-file reader
std::unique_ptr<ztool::MediaSource> openSource(const QString& path, int fps, const QString& wav,
                                               QString* error, bool* hevcMissing) {
  if (hevcMissing) *hevcMissing = false;

  // Text decoded from a name that is not UTF-8 would open another file.
  for (const QString& named : {path, wav}) {
    if (!zorvane::platform::exactPath(named)) {
      if (error) *error = inexactName(named);
      return nullptr;
    }
  }
  const QFileInfo file(path);
  if (path.isEmpty() || !file.exists()) {
    if (error) *error = ztool::L("File not found:\n%1").arg(QDir::toNativeSeparators(path));
    return nullptr;
  }
  // Only a folder or a regular file is opened: a FIFO or a device would
  // block the reader or never end.
  if (!file.isDir() && !file.isFile()) {
    if (error) *error = ztool::L("File not readable");
    return nullptr;
  }
  // A file the user may not read is not readable, whatever its format.
  if (file.isFile() && !file.isReadable()) {
    if (error)
      *error = ztool::lineWithReason(ztool::L("File not readable"), zorvane::platform::errorText(EACCES));
    return nullptr;
  }
  if (file.isDir() || ztool::isImageFile(path)) return openImageSource(path, fps, wav, error);

  const QString suffix = file.suffix().toLower();
  if (suffix == QLatin1String("webm")) {
    QString webmError;
    std::unique_ptr<ztool::MediaSource> source = openWebmSource(path, &webmError);
    if (!source && error) *error = webmError;
    return source;
  }
  if (suffix == QLatin1String("mkv")) {
    QString webmError;
    std::unique_ptr<ztool::MediaSource> source = openWebmSource(path, &webmError);
    if (source) return source;
    source = ztool::openMfSource(path, error, hevcMissing);
    if (!source && error && !webmError.isEmpty()) *error = webmError + QLatin1String("\n\n") + *error;
    return source;
  }
  return ztool::openMfSource(path, error, hevcMissing);
}

}  // namespace zwebm
