#pragma once
// Test helpers that run outside tools (ffmpeg, ffprobe, ImageMagick, mkvinfo)
// to make fixtures and check outputs.

#include <QHash>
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

// The "name=value" fields of one output line of the program, by name.
QHash<QString, QString> lineFields(const QString& line);

// Copies the built program `built` into `toolFolder` (created) as a
// stand-alone tool, as a user would have it; returns the copy's path, or an
// empty string on failure.
QString copyProgram(const QString& built, const QString& toolFolder);

}  // namespace ztest
