#include "toolkit/base/FileWrite.h"
#include "toolkit/base/SystemError.h"
#include "toolkit/base/UnixFd.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QRandomGenerator>
#include <QStringDecoder>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

namespace zorvane::platform {

namespace {

constexpr int kPartHexDigits = 16;
constexpr char kPartSuffix[] = ".part";
constexpr size_t kPartSuffixLength = sizeof kPartSuffix - 1;
// A leftover of this scheme that is locked by no process but was written to
// within this many seconds may be one whose writer has only just created it
// and not yet locked it; it is left alone.
constexpr time_t kPartQuietSeconds = 60;
// The links followed at most from one path, as the kernel does.
constexpr int kMaxLinks = 40;
// Copies go in steps of this many bytes.
constexpr size_t kCopyStep = size_t(1) << 20;
// The first bytes of every WebM (EBML) file.
constexpr unsigned char kWebmHeader[4] = {0x1A, 0x45, 0xDF, 0xA3};

const char kDangling[] = "The link leads to nothing.";
const char kLoop[] = "The links lead in a circle.";
const char kNotRegular[] = "It is not a regular file.";
const char kForeignLink[] = "The link belongs to another user in a shared folder.";
const char kInexact[] = "The name is not valid UTF-8.";

QString systemText(int code) { return errorText(code); }

void setError(QString* error, const QString& text) {
  if (error) *error = text;
}

bool refuse(QString* error, const char* text) {
  setError(error, QString::fromLatin1(text));
  return false;
}

bool failWith(QString* error, int code) {
  setError(error, systemText(code));
  return false;
}

// This machine, as a stable tag: from the system's machine id where there is
// one, else the host name.
QByteArray machineTag() {
  static const QByteArray tag = [] {
    QByteArray id;
    for (const char* file : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
      QFile f(QString::fromLatin1(file));
      if (f.open(QIODevice::ReadOnly)) id = f.read(256).trimmed();
      if (!id.isEmpty()) break;
    }
    if (id.isEmpty()) {
      char host[256] = {};
      ::gethostname(host, sizeof host - 1);
      id = host;
    }
    return QCryptographicHash::hash(id, QCryptographicHash::Sha256).toHex().left(8);
  }();
  return tag;
}

char kindLetter(PartFile::Kind kind) { return kind == PartFile::Kind::Conversion ? 'c' : 'd'; }

// Whether `name` is a temporary file of this machine and user, whose names
// carry `mark` ("." + ownPartMark() + "."); `kind` receives its kind letter.
bool isOwnPartName(const char* name, const QByteArray& mark, char* kind) {
  const size_t n = std::strlen(name);
  const size_t tail = size_t(mark.size()) + 1 + kPartHexDigits + kPartSuffixLength;
  if (n < 1 + tail || name[0] != '.') return false;
  const char* t = name + n - tail;
  if (std::memcmp(t, mark.constData(), size_t(mark.size())) != 0) return false;
  t += mark.size();
  if (*t != 'c' && *t != 'd') return false;
  *kind = *t++;
  for (int i = 0; i < kPartHexDigits; ++i, ++t)
    if (!((*t >= '0' && *t <= '9') || (*t >= 'a' && *t <= 'f'))) return false;
  return std::strcmp(t, kPartSuffix) == 0;
}

// Whether a conversion's leftover holds nothing or starts as a WebM file.
bool looksLikeWebm(int fd, const struct stat& st) {
  if (st.st_size == 0) return true;
  unsigned char head[sizeof kWebmHeader] = {};
  return ::pread(fd, head, sizeof head, 0) == ssize_t(sizeof head) &&
         std::memcmp(head, kWebmHeader, sizeof head) == 0;
}

// Removes this machine's and this user's leftovers in the folder (see the header).
void sweep(int dirFd) {
  const int listFd = ::fcntl(dirFd, F_DUPFD_CLOEXEC, 0);
  if (listFd < 0) return;
  DIR* dir = ::fdopendir(listFd);
  if (!dir) {
    ::close(listFd);
    return;
  }
  const time_t now = ::time(nullptr);
  const uid_t me = ::geteuid();
  const QByteArray mark = '.' + ownPartMark() + '.';
  while (const dirent* entry = ::readdir(dir)) {
    char kind = 0;
    if (!isOwnPartName(entry->d_name, mark, &kind)) continue;
    const Fd file(::openat(dirFd, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat held {};
    if (file.fd < 0 || ::fstat(file.fd, &held) != 0 || !S_ISREG(held.st_mode) || held.st_uid != me) continue;
    if (now - held.st_mtime < kPartQuietSeconds) continue;
    if (kind == 'c' && !looksLikeWebm(file.fd, held)) continue;
    if (::flock(file.fd, LOCK_EX | LOCK_NB) != 0) continue;  // a running writer holds it
    // Still the same file under that name: remove it while holding its lock.
    struct stat named {};
    if (::fstatat(dirFd, entry->d_name, &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_dev == held.st_dev &&
        named.st_ino == held.st_ino)
      ::unlinkat(dirFd, entry->d_name, 0);
  }
  ::closedir(dir);
}

// A free temporary name for `target` in the folder: the name part gives way
// so that the whole fits the folder's name limit (never splitting a UTF-8
// character); the unique part keeps its width.
QByteArray partName(int dirFd, const QByteArray& target, char kind) {
  long nameMax = ::fpathconf(dirFd, _PC_NAME_MAX);
  if (nameMax <= 0) nameMax = NAME_MAX;
  const QByteArray mark = '.' + ownPartMark() + '.' + kind;
  const long room = nameMax - long(1 + mark.size() + kPartHexDigits + kPartSuffixLength);
  QByteArray base = target;
  if (base.size() > room) {
    qsizetype cut = std::max<qsizetype>(0, room);
    while (cut > 0 && (uchar(base[cut]) & 0xC0) == 0x80) --cut;
    base.truncate(cut);
  }
  const QByteArray unique =
      QByteArray::number(QRandomGenerator::global()->generate64(), 16).rightJustified(kPartHexDigits, '0');
  return '.' + base + mark + unique + kPartSuffix;
}

// The folder of `path` and its stat; false when it cannot be looked at.
bool folderOf(const QByteArray& path, struct stat* st) {
  const qsizetype slash = path.lastIndexOf('/');
  const QByteArray dir = slash < 0 ? QByteArray(".") : slash == 0 ? QByteArray("/") : path.left(slash);
  return ::stat(dir.constData(), st) == 0;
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

qint64 readAll(int fd, char* buffer, qint64 size) {
  ssize_t n;
  do {
    n = ::read(fd, buffer, size_t(size));
  } while (n < 0 && errno == EINTR);
  return n;
}

bool writeAll(int fd, const char* data, qint64 size, QString* error) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size_t(size));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return failWith(error, errno);
    if (n == 0) return failWith(error, ENOSPC);
    data += n;
    size -= n;
  }
  return true;
}

}  // namespace

QByteArray ownPartMark() { return "zw" + machineTag() + 'u' + QByteArray::number(qulonglong(::geteuid())); }

QString writeTarget(const QString& path, QString* error) {
  if (!exactPath(path)) {
    setError(error, QString::fromLatin1(kInexact));
    return {};
  }
  QByteArray at = QFile::encodeName(QDir::cleanPath(QFileInfo(path).absoluteFilePath()));
  for (int hops = 0;; ++hops) {
    struct stat st {};
    if (::lstat(at.constData(), &st) != 0) {
      if (errno == ENOENT && hops == 0) return path;  // a new file
      setError(error, errno == ENOENT ? QString::fromLatin1(kDangling) : systemText(errno));
      return {};
    }
    if (S_ISREG(st.st_mode)) return hops == 0 ? path : QFile::decodeName(at);
    if (!S_ISLNK(st.st_mode)) {
      setError(error, QString::fromLatin1(kNotRegular));
      return {};
    }
    if (hops == kMaxLinks) {
      setError(error, QString::fromLatin1(kLoop));
      return {};
    }
    if (!mayFollow(at, st)) {
      setError(error, QString::fromLatin1(kForeignLink));
      return {};
    }
    QByteArray to(PATH_MAX, '\0');
    const ssize_t n = ::readlink(at.constData(), to.data(), size_t(to.size()));
    if (n <= 0 || n >= to.size()) {
      setError(error, systemText(n < 0 ? errno : ENAMETOOLONG));
      return {};
    }
    to.truncate(n);
    if (!to.startsWith('/')) to = at.left(at.lastIndexOf('/') + 1) + to;
    at = QFile::encodeName(QDir::cleanPath(QFile::decodeName(to)));
  }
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

bool readBounded(const QString& path, qint64 limit, QByteArray* bytes) {
  struct stat st {};
  const Fd file(openRegularFile(QFile::encodeName(path).constData(), O_RDONLY, &st));
  if (file.fd < 0 || st.st_size > limit) return false;
  QByteArray data;
  char step[65536];
  for (;;) {
    const qint64 got = readAll(file.fd, step, sizeof step);
    if (got < 0) return false;
    if (got == 0) break;
    if (data.size() + got > limit) return false;
    data.append(step, got);
  }
  *bytes = data;
  return true;
}

bool readJsonFile(const QString& path, QJsonObject* object) {
  QByteArray bytes;
  if (!readBounded(path, kMaxJsonBytes, &bytes)) return false;
  QJsonParseError error{};
  const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
  if (error.error != QJsonParseError::NoError || !doc.isObject()) return false;
  *object = doc.object();
  return true;
}

PartFile::~PartFile() { discard(); }

bool PartFile::open(const QString& path, QString* error, Kind kind, int mode) {
  discard();
  const QString target = writeTarget(path, error);
  if (target.isEmpty()) return false;
  const QFileInfo info(target);
  const QByteArray folder = QFile::encodeName(info.absolutePath());
  dirFd_ = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd_ < 0) return failWith(error, errno);
  sweep(dirFd_);
  targetName_ = QFile::encodeName(info.fileName());
  newMode_ = mode & 07777;
  for (int attempt = 0; attempt < 16 && fd_ < 0; ++attempt) {
    name_ = partName(dirFd_, targetName_, kindLetter(kind));
    fd_ = ::openat(dirFd_, name_.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                   mode_t(newMode_));
    if (fd_ < 0 && errno != EEXIST) break;
  }
  if (fd_ < 0) {
    const int code = errno;
    discard();
    return failWith(error, code);
  }
  ::flock(fd_, LOCK_EX | LOCK_NB);  // tells a live file from a leftover; a folder without locks still works
  target_ = info.absoluteFilePath();
  path_ = QFile::decodeName(folder + '/' + name_);
  return true;
}

std::FILE* PartFile::stream() {
  if (fd_ < 0) return nullptr;
  // The stream gets a descriptor of its own; ours keeps the lock until the
  // file is renamed or removed.
  const int streamFd = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
  std::FILE* f = streamFd >= 0 ? ::fdopen(streamFd, "wb") : nullptr;
  if (!f && streamFd >= 0) ::close(streamFd);
  return f;
}

bool PartFile::write(const QByteArray& bytes, QString* error) {
  if (fd_ < 0) return failWith(error, EBADF);
  return writeAll(fd_, bytes.constData(), bytes.size(), error);
}

bool PartFile::copyFrom(const QString& from, QString* error, const std::atomic<bool>* cancel) {
  if (fd_ < 0) return failWith(error, EBADF);
  struct stat st {};
  const Fd in(openRegularFile(QFile::encodeName(from).constData(), O_RDONLY, &st));
  if (in.fd < 0) return failWith(error, errno);
  newMode_ = int(st.st_mode & 0777);
  QByteArray buffer(qsizetype(kCopyStep), Qt::Uninitialized);
  for (;;) {
    if (cancel && cancel->load()) return failWith(error, ECANCELED);
    const qint64 got = readAll(in.fd, buffer.data(), buffer.size());
    if (got < 0) return failWith(error, errno);
    if (got == 0) return true;
    if (!writeAll(fd_, buffer.constData(), got, error)) return false;
  }
}

bool PartFile::commit(QString* error, bool keepOld) {
  if (fd_ < 0) return failWith(error, EBADF);
  // A replaced file keeps its permissions, and its owner where the process may set it.
  struct stat old {};
  const bool existed = ::fstatat(dirFd_, targetName_.constData(), &old, AT_SYMLINK_NOFOLLOW) == 0;
  if (existed && !S_ISREG(old.st_mode)) return refuse(error, kNotRegular);
  if (existed) {
    if (::fchown(fd_, old.st_uid, old.st_gid) != 0 && ::fchown(fd_, uid_t(-1), old.st_gid) != 0) {
      // Not allowed: the file stays the writer's own.
    }
    if (::fchmod(fd_, sourceMode_ ? mode_t(newMode_) : old.st_mode & 07777) != 0)
      return failWith(error, errno);
  } else {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    if (::fchmod(fd_, mode_t(newMode_) & ~mask) != 0) return failWith(error, errno);
  }
  struct stat written {};
  if (::fsync(fd_) != 0 || ::fstat(fd_, &written) != 0) return failWith(error, errno);
  oldName_.clear();
  bool movedAside = false;  // the previous file was renamed, not linked, aside
  if (keepOld && existed) {
    // The previous file stays under a temporary name of its own until the
    // caller drops or restores it: a second link where the file system has
    // them (the target never goes missing), else renamed aside.
    QByteArray backup;
    int r = -1;
    for (int attempt = 0; attempt < 16 && r != 0; ++attempt) {
      backup = partName(dirFd_, targetName_, 'd');
      r = ::linkat(dirFd_, targetName_.constData(), dirFd_, backup.constData(), 0);
      if (r != 0 && errno != EEXIST) {
        r = ::renameat(dirFd_, targetName_.constData(), dirFd_, backup.constData());
        movedAside = r == 0;
        break;
      }
    }
    if (r != 0) return failWith(error, errno);
    oldName_ = backup;
  }
  if (::renameat(dirFd_, name_.constData(), dirFd_, targetName_.constData()) != 0) {
    const int code = errno;
    if (movedAside)
      ::renameat(dirFd_, oldName_.constData(), dirFd_, targetName_.constData());
    else if (!oldName_.isEmpty())
      ::unlinkat(dirFd_, oldName_.constData(), 0);
    oldName_.clear();
    return failWith(error, code);
  }
  committedSize_ = qint64(written.st_size);
  ::fsync(dirFd_);  // the rename is complete; a failure to flush it is not reported
  ::close(fd_);
  fd_ = -1;
  name_.clear();
  if (keepOld) {
    hasOld_ = true;  // the folder stays open for restoreOld()
    return true;
  }
  discard();
  return true;
}

bool PartFile::restoreOld() {
  if (!hasOld_) return false;
  const bool ok = oldName_.isEmpty()
                      ? ::unlinkat(dirFd_, targetName_.constData(), 0) == 0
                      : ::renameat(dirFd_, oldName_.constData(), dirFd_, targetName_.constData()) == 0;
  if (ok) {
    ::fsync(dirFd_);
    oldName_.clear();
  }
  hasOld_ = false;
  discard();
  return ok;
}

void PartFile::dropOld() {
  if (hasOld_ && !oldName_.isEmpty()) ::unlinkat(dirFd_, oldName_.constData(), 0);
  oldName_.clear();
  hasOld_ = false;
  discard();
}

void PartFile::discard() {
  if (fd_ >= 0) {
    ::unlinkat(dirFd_, name_.constData(), 0);
    ::close(fd_);
    fd_ = -1;
  }
  if (hasOld_) {
    if (!oldName_.isEmpty()) ::unlinkat(dirFd_, oldName_.constData(), 0);
    hasOld_ = false;
  }
  if (dirFd_ >= 0) ::close(dirFd_);
  dirFd_ = -1;
  sourceMode_ = false;
  name_.clear();
  oldName_.clear();
  targetName_.clear();
  target_.clear();
  path_.clear();
}

bool writeFile(const QString& path, const QByteArray& bytes, QString* error, int mode) {
  PartFile part;
  return part.open(path, error, PartFile::Kind::Data, mode) && part.write(bytes, error) && part.commit(error);
}

bool copyFile(const QString& from, const QString& path, QString* error, const std::atomic<bool>* cancel) {
  PartFile part;
  return part.open(path, error) && part.copyFrom(from, error, cancel) && part.commit(error);
}

bool moveFile(const QString& from, const QString& path, QString* error, const std::atomic<bool>* cancel) {
  const QString to = writeTarget(path, error);
  if (to.isEmpty()) return false;
  if (::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0) return true;
  if (errno != EXDEV) return failWith(error, errno);
  if (!copyFile(from, to, error, cancel)) return false;
  ::unlink(QFile::encodeName(from).constData());
  return true;
}

}  // namespace zorvane::platform
