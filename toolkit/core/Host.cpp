#include "toolkit/core/Host.h"

#include "toolkit/base/Platform.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

namespace ztool::host {

QString processName() {
  return QStringLiteral("Zorvane") + QLatin1String(zorvane::platform::kExeSuffix);
}

QString programPath(const QString& root) { return root + QStringLiteral("/bin/") + processName(); }

QString qtCorePath(const QString& root) {
  return root + QStringLiteral("/bin/") + QLatin1String(zorvane::platform::kQtCoreLibrary);
}

QString settingsFile(const QString& root) { return root + QStringLiteral("/Zorvane.json"); }

QString languageCode(const QString& root) {
  QFile file(settingsFile(root));
  if (root.isEmpty() || !file.open(QIODevice::ReadOnly)) return {};
  const QJsonObject config = QJsonDocument::fromJson(file.readAll()).object().value(QLatin1String("Config")).toObject();
  return config.value(QLatin1String("Language")).toString();
}

QString footageDir(const QString& root) { return root + QStringLiteral("/Footage"); }

}  // namespace ztool::host
