/*
 * Turns a file path into the text given to the host, shortening paths below the root.
 */
#include "app/HostFiles.h"

#include "toolkit/core/Host.h"

#include <QDir>
#include <QFileInfo>

namespace zwebm::app {

QString hostFileText(const QString& file, QString root) {
  const QString path = QDir::fromNativeSeparators(QFileInfo(file).absoluteFilePath());
  while (root.endsWith(QLatin1Char('/'))) root.chop(1);
  // The appended slash keeps root "/data" from matching "/data2/a.webm".
  if (!root.isEmpty() && path.startsWith(root + QLatin1Char('/'), Qt::CaseInsensitive))
    return QLatin1String(ztool::host::kRootPlaceholder) + path.mid(root.size());
  return path;
}

}  // namespace zwebm::app
