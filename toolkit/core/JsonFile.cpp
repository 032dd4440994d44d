/*
 * Reads JSON objects and drops the reader's result, so callers see a failure as an empty object.
 */
#include "toolkit/core/JsonFile.h"

namespace ztool {

QJsonObject readJson(const QString& path) {
  QJsonObject object;
  zorvane::platform::readJsonFile(path, &object);
  return object;
}

QJsonObject withoutName(const QJsonObject& object) {
  QJsonObject copy = object;
  copy.remove(QLatin1String("name"));
  return copy;
}

}  // namespace ztool
