#pragma once
// Small JSON files the toolkit reads (the tool's settings, the host's
// settings, data files merged on a move), on their own so that the location
// rules (ToolInfo) and the host facts (Host) can both use them without
// depending on each other.

#include "toolkit/base/FileWrite.h"

#include <QJsonObject>
#include <QString>

namespace ztool {

// The JSON object stored in the file at `path` (zorvane::platform::
// readJsonFile); an empty object when the path is not a regular file (a FIFO
// or device in its place is refused without blocking), cannot be read, is
// larger than kMaxJsonFileBytes, or does not hold a JSON object. Parse errors
// are not reported.
QJsonObject readJson(const QString& path);
// Larger files are not read by readJson (no settings file comes near it).
inline constexpr qint64 kMaxJsonFileBytes = zorvane::platform::kMaxJsonBytes;
// The object without its member "name".
QJsonObject withoutName(const QJsonObject& object);

}  // namespace ztool
