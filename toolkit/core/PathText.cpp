#include "toolkit/core/PathText.h"

#include <QDir>

namespace ztool {

QString slashes(QString path) { return path.replace(QLatin1Char('\\'), QLatin1Char('/')); }

QString clean(const QString& path) {
  const QString trimmed = path.trimmed();
  if (trimmed.isEmpty()) return {};
  QString p = QDir::cleanPath(slashes(trimmed));
  // A drive root ("C:/") keeps its slash, which cleanPath drops off Windows.
  if (p.size() == 2 && p[1] == QLatin1Char(':') && slashes(trimmed).startsWith(p + QLatin1Char('/')))
    p += QLatin1Char('/');
  while (p.size() > 3 && p.endsWith(QLatin1Char('/'))) p.chop(1);
  return p;
}

}  // namespace ztool
