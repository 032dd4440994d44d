#include "toolkit/core/SamePath.h"

#include "toolkit/base/Platform.h"
#include "toolkit/core/PathText.h"

#include <QDir>
#include <QFileInfo>

namespace ztool {

namespace {

// The path made absolute against the current folder, with forward slashes and
// without trailing separators ("/" stays); nothing resolved or cleaned yet.
QString absoluteOf(const QString& path) {
  QString p = path.trimmed().replace(QLatin1Char('\\'), QLatin1Char('/'));
  if (p.isEmpty()) return {};
  if (!QDir::isAbsolutePath(p)) p = QDir::currentPath() + QLatin1Char('/') + p;
  while (p.size() > 1 && p.endsWith(QLatin1Char('/'))) p.chop(1);
  return p;
}

// The path as written: absolute and cleaned, ".." taken lexically.
QString writtenPath(const QString& path) { return clean(absoluteOf(path)); }

// Whether `a` equals `b` or starts with `b` and a separator, ignoring case.
bool within(const QString& a, const QString& b) {
  if (a.isEmpty() || b.isEmpty()) return false;
  if (a.compare(b, Qt::CaseInsensitive) == 0) return true;
  const QString prefix = b.endsWith(QLatin1Char('/')) ? b : b + QLatin1Char('/');
  return a.startsWith(prefix, Qt::CaseInsensitive);
}

// The folder above `path` ("/" for a top-level entry); empty above "/".
QString parentOf(const QString& path) {
  if (path == QLatin1String("/")) return {};
  const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
  if (slash < 0) return {};
  return slash == 0 ? QStringLiteral("/") : path.left(slash);
}

}  // namespace

QString resolvedPath(const QString& path) {
  const QString absolute = absoluteOf(path);
  if (absolute.isEmpty()) return {};
  QString head = absolute, tail;
  while (!head.isEmpty()) {
    const QString canonical = QFileInfo(head).canonicalFilePath();
    if (!canonical.isEmpty()) return clean(canonical + tail);
    const QString up = parentOf(head);
    if (up.isEmpty()) break;
    tail = head.mid(up == QLatin1String("/") ? 0 : up.size()) + tail;
    head = up;
  }
  return clean(absolute);
}

bool sameFile(const QString& a, const QString& b) {
  if (a.trimmed().isEmpty() || b.trimmed().isEmpty()) return false;
  return zorvane::platform::sameFile(a, b);
}

bool samePath(const QString& a, const QString& b) {
  if (a.trimmed().isEmpty() || b.trimmed().isEmpty()) return false;
  const QString wa = writtenPath(a), wb = writtenPath(b);
  if (wa.compare(wb, Qt::CaseInsensitive) == 0) return true;
  const QString ra = resolvedPath(a), rb = resolvedPath(b);
  if (ra.compare(rb, Qt::CaseInsensitive) == 0) return true;
  if (sameFile(a, b)) return true;
  // Not there (yet), but in one folder reached two ways (a bind mount).
  const QString parentA = parentOf(ra), parentB = parentOf(rb);
  return !parentA.isEmpty() && !parentB.isEmpty() &&
         ra.mid(parentA.size()).compare(rb.mid(parentB.size()), Qt::CaseInsensitive) == 0 &&
         zorvane::platform::sameFile(parentA, parentB);
}

bool insideOrSame(const QString& a, const QString& b) {
  if (samePath(a, b)) return true;
  if (a.trimmed().isEmpty() || b.trimmed().isEmpty()) return false;
  if (within(writtenPath(a), writtenPath(b))) return true;
  const QString resolvedB = resolvedPath(b);
  if (within(resolvedPath(a), resolvedB)) return true;
  // A bind mount (or a hard-linked folder) of `b` on the way up from `a`.
  if (!QFileInfo::exists(resolvedB)) return false;
  for (QString up = resolvedPath(a); !up.isEmpty(); up = parentOf(up))
    if (zorvane::platform::sameFile(up, resolvedB)) return true;
  return false;
}

}  // namespace ztool
