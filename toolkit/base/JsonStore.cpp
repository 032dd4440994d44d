/*
 * Sorts a failed parse into nothing to lose and something a writer must not overwrite.
 */
#include "toolkit/base/JsonStore.h"

#include "toolkit/base/FileWrite.h"

namespace zorvane::platform {

StoreRead readJsonStore(const QString& path, QJsonObject* object) {
  if (readJsonFile(path, object)) return StoreRead::Read;
  *object = QJsonObject();
  if (!occupied(path)) return StoreRead::Absent;
  QByteArray bytes;
  // A failed read falls through to Unreadable, not to Absent.
  if (readBounded(path, kMaxJsonBytes, &bytes) && bytes.trimmed().isEmpty()) return StoreRead::Absent;
  return StoreRead::Unreadable;
}

}  // namespace zorvane::platform
