#pragma once
// Test helpers that run outside tools (ffmpeg, ffprobe, ImageMagick, mkvinfo)
// to make fixtures and check outputs.

#include <QString>
#include <QStringList>

namespace ztest {

// Runs `program` with `args`, waiting up to `timeoutMs`. True when it exited
// with code 0. `output` (may be null) receives standard output, `errors` (may
// be null) standard error.
bool run(const QString& program, const QStringList& args, QByteArray* output = nullptr,
         QByteArray* errors = nullptr, int timeoutMs = 120000);

// ffmpeg -hide_banner -loglevel error -y ARGS; true on success. Failures are
// printed with ffmpeg's own message.
bool ffmpeg(const QStringList& args);

// Lays out a stand-alone tool folder for process-level tests: copies the
// built `program` to folder/tool/ZWebm (owner read, write, execute) and
// creates folder/media and folder/out. Returns the copy's path, or an empty
// string when the copy failed.
QString toolFolderCopy(const QString& program, const QString& folder);

}  // namespace ztest
