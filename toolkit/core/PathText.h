#pragma once
// The spelling rule every path of the toolkit goes through before it is
// compared, stored or shown: the one text form of a path, on its own so that
// the location rules (ToolInfo) and the same-place rule (SamePath) can both use
// it without depending on each other.

#include <QString>

namespace ztool {

// Trims, turns backslashes into slashes, resolves "." and "..", and drops a
// trailing slash (a drive root such as "C:/" keeps it). Empty for a path of
// blanks. Pure: the file system is not looked at.
QString clean(const QString& path);

// `path` with every backslash turned into a slash; nothing else changes.
QString slashes(QString path);

}  // namespace ztool
