/*
 * Builds the host's paths by appending fixed names to a root folder without checking that they
 * exist; only languageCode reads a file.
 */
#include "toolkit/core/Host.h"

#include "toolkit/base/Platform.h"
#include "toolkit/core/JsonFile.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

namespace ztool::host {

QString processName() { return QStringLiteral("Zorvane") + QLatin1String(zorvane::platform::kExeSuffix); }

QString programPath(const QString& root) { return root + QStringLiteral("/bin/") + processName(); }

QString qtCorePath(const QString& root) {
  return root + QStringLiteral("/bin/") + QLatin1String(zorvane::platform::kQtCoreLibrary);
}

QString settingsFile(const QString& root) { return root + QStringLiteral("/Zorvane.json"); }

QString languageCode(const QString& root) {
  // An empty root would otherwise lead to "/Zorvane.json". Below, a missing file, section or value
  // passes through the chain as an empty string.
  if (root.isEmpty()) return {};
  return readJson(settingsFile(root))
      .value(QLatin1String("Config"))
      .toObject()
      .value(QLatin1String("Language"))
      .toString();
}

QString footageDir(const QString& root) { return root + QStringLiteral("/Footage"); }

}  // namespace ztool::host
