#include "toolkit/base/FileWriteLinux.h"
#include "toolkit/base/SystemError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <climits>

namespace zorvane::platform {

namespace filewrite {

namespace {

// The links followed at most from one path, as the kernel does.
constexpr int kMaxLinks = 40;

const char kDangling[] = "The link leads to nothing.";
const char kLoop[] = "The links lead in a circle.";
const char kNotRegular[] = "It is not a regular file.";
const char kForeignLink[] = "The link belongs to another user in a shared folder.";
const char kInexact[] = "The name is not valid UTF-8.";
const char kWriteProtected[] = "The file is write-protected.";
const char kForeignFile[] = "The file belongs to another user in a shared folder.";
const char kForeignFolder[] = "The folder belongs to another user.";
const char kForeignFolderLink[] = "The folder is a link that belongs to another user.";

// Whether what belongs to `uid` may hold the user's files: the user's own and
// root's only; anyone else who owns a folder can replace what is in it.
bool trustedOwner(uid_t uid) { return uid == ::geteuid() || uid == 0; }

// The stat of the folder of the absolute path `path`; false when it cannot
// be looked at.
bool folderOf(const QByteArray& path, struct stat* st) {
  return ::stat(folderPart(path).constData(), st) == 0;
}

// Whether the link at `link` (stat `st`) may be followed: outside a sticky,
// world-writable folder always; inside one only when the user or the
// folder's owner owns it.
bool mayFollow(const QByteArray& link, const struct stat& st) {
  struct stat dir {};
  if (!folderOf(link, &dir)) return false;
  if (!(dir.st_mode & S_ISVTX) || !(dir.st_mode & S_IWOTH)) return true;
  return st.st_uid == ::geteuid() || st.st_uid == dir.st_uid;
}

// Follows the links at the absolute path `at` (bytes) to where a write
// lands, by the link rule of the header, bytes for bytes: a link's target
// never passes through text. `at` receives the end of the chain. False with
// the reason when refused.
bool followLinks(QByteArray* at, QString* error) {
  for (int hops = 0;; ++hops) {
    struct stat st {};
    if (::lstat(at->constData(), &st) != 0) {
      if (errno == ENOENT && hops == 0) return true;  // a new file
      return errno == ENOENT ? refuse(error, kDangling) : failWith(error, errno);
    }
    if (S_ISREG(st.st_mode)) return true;
    if (!S_ISLNK(st.st_mode)) return refuse(error, kNotRegular);
    if (hops == kMaxLinks) return refuse(error, kLoop);
    if (!mayFollow(*at, st)) return refuse(error, kForeignLink);
    QByteArray to(PATH_MAX, '\0');
    const ssize_t n = ::readlink(at->constData(), to.data(), size_t(to.size()));
    if (n <= 0 || n >= to.size()) return failWith(error, n < 0 ? errno : ENAMETOOLONG);
    to.truncate(n);
    *at = to.startsWith('/') ? to : at->left(at->lastIndexOf('/') + 1) + to;
  }
}

}  // namespace

QByteArray folderPart(const QByteArray& at) {
  const qsizetype slash = at.lastIndexOf('/');
  return slash <= 0 ? QByteArray("/") : at.left(slash);
}
QByteArray namePart(const QByteArray& at) { return at.mid(at.lastIndexOf('/') + 1); }

bool landingOf(const QString& path, QByteArray* at, QString* error) {
  if (!exactPath(path)) return refuse(error, kInexact);
  *at = QFile::encodeName(QDir::cleanPath(QFileInfo(path).absoluteFilePath()));
  return followLinks(at, error);
}

// It may not be replaced when it is not a regular file, the user may not
// write it (the kernel's answer for the effective ids: root may), its file
// system is read-only, or it lies in a sticky folder (/tmp) where the kernel
// lets the user rename over it only when the user owns the file or the
// folder (or is root), however open the file's mode.
bool mayReplace(int dirFd, const QByteArray& name, struct stat* st, bool* existed, QString* error) {
  *existed = ::fstatat(dirFd, name.constData(), st, AT_SYMLINK_NOFOLLOW) == 0;
  if (!*existed) return errno == ENOENT || failWith(error, errno);
  if (!S_ISREG(st->st_mode)) return refuse(error, kNotRegular);
  if (::faccessat(dirFd, name.constData(), W_OK, AT_EACCESS) != 0)
    return errno == EACCES || errno == EPERM ? refuse(error, kWriteProtected) : failWith(error, errno);
  const uid_t me = ::geteuid();
  struct stat dir {};
  if (me != 0 && st->st_uid != me && ::fstat(dirFd, &dir) == 0 && (dir.st_mode & S_ISVTX) && dir.st_uid != me)
    return refuse(error, kForeignFile);
  return true;
}

bool mayFill(const QByteArray& folder, QString* error) {
  struct stat st {};
  if (::lstat(folder.constData(), &st) != 0) return true;  // nothing to judge: writing there fails on its own
  if (S_ISLNK(st.st_mode)) {
    if (!trustedOwner(st.st_uid)) return refuse(error, kForeignFolderLink);
    if (::stat(folder.constData(), &st) != 0) return true;  // leads to nothing: no folder to judge
  }
  return !S_ISDIR(st.st_mode) || trustedOwner(st.st_uid) || refuse(error, kForeignFolder);
}

}  // namespace filewrite

using namespace filewrite;

namespace {

const char kInexactTarget[] = "The link leads to a name that is not valid UTF-8.";

}  // namespace

QString writeTarget(const QString& path, QString* error) {
  QByteArray at;
  if (!landingOf(path, &at, error)) return {};
  if (at == QFile::encodeName(QDir::cleanPath(QFileInfo(path).absoluteFilePath()))) return path;
  if (!exactName(at)) {
    setError(error, QString::fromLatin1(kInexactTarget));
    return {};
  }
  return QFile::decodeName(at);
}

bool trustedFolder(const QString& path, QString* error) {
  return mayFill(QFile::encodeName(QDir::cleanPath(QFileInfo(path).absoluteFilePath())), error);
}

bool occupied(const QString& path) {
  struct stat st {};
  return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

bool exactName(const QByteArray& bytes) {
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  const QString text = decoder(bytes);
  return !decoder.hasError() && QFile::encodeName(text) == bytes;
}

bool exactPath(const QString& path) {
  if (!path.contains(QChar::ReplacementCharacter)) return true;
  const QStringList parts = QDir::cleanPath(QFileInfo(path).absoluteFilePath()).split(QLatin1Char('/'));
  QByteArray folder = "/";
  for (const QString& part : parts) {
    if (part.isEmpty()) continue;
    const QByteArray encoded = QFile::encodeName(part);
    if (part.contains(QChar::ReplacementCharacter)) {
      DIR* dir = ::opendir(folder.constData());
      if (dir) {
        bool other = false;
        while (const dirent* entry = ::readdir(dir)) {
          if (encoded != entry->d_name && QFile::decodeName(entry->d_name) == part) other = true;
        }
        ::closedir(dir);
        if (other) return false;
      }
    }
    folder += (folder.endsWith('/') ? "" : "/") + encoded;
  }
  return true;
}

}  // namespace zorvane::platform
