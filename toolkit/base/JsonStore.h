#pragma once
// A JSON object kept in a file that its writers replace whole (the registry
// store, the settings file). A writer reads the file before it writes it, and
// one that finds something it cannot read must not write over it as if it
// were empty: what it holds would be lost.

#include <QJsonObject>
#include <QString>

namespace zorvane::platform {

enum class StoreRead {
  Absent,      // nothing at the path, or a file holding nothing but white space
  Read,        // a JSON object of at most kMaxJsonBytes
  Unreadable,  // anything else: cut off, too large, not an object, not a
               // regular file, a dangling link, no permission to read
};

// Reads the store at `path` into `object` (emptied unless Read). Opens
// regular files only, so a FIFO in its place never blocks.
StoreRead readJsonStore(const QString& path, QJsonObject* object);

}  // namespace zorvane::platform
