#include "toolkit/base/FileWriteLinux.h"
#include "toolkit/base/SystemError.h"
#include "toolkit/base/UnixFd.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QRandomGenerator>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <vector>

namespace zorvane::platform {

namespace filewrite {

namespace {

std::atomic<WriteProbe> g_probe{nullptr};

}  // namespace

int probe(WriteStep step, const QByteArray& file) {
  const WriteProbe p = g_probe.load();
  return p ? p(step, file) : 0;
}

bool failsAs(int code) {
  errno = code;
  return code != 0;
}

void setError(QString* error, const QString& text) {
  if (error) *error = text;
}

bool refuse(QString* error, const char* text) {
  setError(error, QString::fromLatin1(text));
  return false;
}

bool failWith(QString* error, int code) {
  setError(error, errorText(code));
  return false;
}

bool renameNoReplaceAt(int fromDir, const char* from, int toDir, const char* to, Unguarded unguarded) {
  if (!failsAs(probe(WriteStep::NoReplace, to)) &&
      ::renameat2(fromDir, from, toDir, to, RENAME_NOREPLACE) == 0)
    return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  if (!failsAs(probe(WriteStep::Link, to)) && ::linkat(fromDir, from, toDir, to, 0) == 0) {
    ::unlinkat(fromDir, from, 0);
    return true;
  }
  if (errno == EEXIST) return false;
  if (unguarded == Unguarded::Refuse) {
    errno = EOPNOTSUPP;
    return false;
  }
  struct stat st {};
  if (::fstatat(toDir, to, &st, AT_SYMLINK_NOFOLLOW) == 0) {
    errno = EEXIST;
    return false;
  }
  return ::renameat(fromDir, from, toDir, to) == 0;
}

}  // namespace filewrite

using namespace filewrite;

namespace {

// Copies go in steps of this many bytes.
constexpr size_t kCopyStep = size_t(1) << 20;

const char kTaken[] = "Another file arrived under that name meanwhile.";

char kindLetter(PartFile::Kind kind) { return kind == PartFile::Kind::Conversion ? 'c' : 'd'; }

// The moment to name a file put aside by: nanoseconds since 1970, later than
// any this process gave before (a later attempt after a clash takes the
// next), which orders those of one name.
quint64 nextMoment() {
  static std::atomic<quint64> last{0};
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  const quint64 moment = quint64(now.tv_sec) * 1000000000ULL + quint64(now.tv_nsec);
  quint64 seen = last.load();
  quint64 next = 0;
  do {
    next = std::max(moment, seen + 1);
  } while (!last.compare_exchange_weak(seen, next));
  return next;
}

// A free temporary name for `target` in the folder: the name part gives way
// so that the whole fits the folder's name limit (never splitting a UTF-8
// character); the unique part keeps its width. A kAsideKind name keeps the
// whole target name: empty when it does not fit.
QByteArray partName(int dirFd, const QByteArray& target, char kind) {
  long nameMax = ::fpathconf(dirFd, _PC_NAME_MAX);
  if (nameMax <= 0) nameMax = NAME_MAX;
  const QByteArray mark = '.' + ownPartMark() + '.' + kind;
  const long room = nameMax - long(1 + mark.size() + kPartHexDigits + kPartSuffixLength);
  QByteArray base = target;
  if (base.size() > room && kind == kAsideKind) return {};
  if (base.size() > room) {
    qsizetype cut = std::max<qsizetype>(0, room);
    while (cut > 0 && (uchar(base[cut]) & 0xC0) == 0x80) --cut;
    base.truncate(cut);
  }
  const quint64 value = kind == kAsideKind ? nextMoment() : QRandomGenerator::global()->generate64();
  const QByteArray unique = QByteArray::number(value, 16).rightJustified(kPartHexDigits, '0');
  return '.' + base + mark + unique + kPartSuffix;
}

// The process's file mode creation mask, read without changing it (which
// would open files that other threads create meanwhile).
mode_t currentUmask() {
  QFile status(QStringLiteral("/proc/self/status"));
  if (status.open(QIODevice::ReadOnly)) {
    for (const QByteArray& line : status.readAll().split('\n')) {
      if (!line.startsWith("Umask:")) continue;
      bool ok = false;
      const uint mask = line.mid(6).trimmed().toUInt(&ok, 8);
      if (ok) return mode_t(mask & 0777);
    }
  }
  return mode_t(077);  // unknown: the new file stays private
}

// Whether the user owns the file of `st`: only then are its mode and group
// taken over.
bool ownFile(const struct stat& st) { return st.st_uid == ::geteuid(); }

// The mode a new file beside an existing one starts with: no more open than
// that file (its bits when the user owns it), else private.
mode_t startMode(bool existed, const struct stat& old) {
  return existed && ownFile(old) ? mode_t(old.st_mode & 0777) : mode_t(0600);
}

// Gives the file `fd` the mode `mode` and, when `group` is not -1, that
// group, where the file system and the user's rights allow; a file system
// that cannot keep modes (FAT, some FUSE mounts) leaves them as they are.
void applyMode(int fd, const QByteArray& file, mode_t mode, gid_t group) {
  if (group != gid_t(-1) && ::fchown(fd, uid_t(-1), group) != 0) {
    // Not a member of that group, or no owners here: the file keeps the user's.
  }
  if (failsAs(probe(WriteStep::ModeChange, file)) || ::fchmod(fd, mode) != 0) {
    // Best effort, as the content's safety does not depend on it.
  }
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
  QByteArray at;
  if (!landingOf(path, &at, error)) return false;
  const QByteArray folder = folderPart(at);
  dirFd_ = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd_ < 0) return failWith(error, errno);
  targetName_ = namePart(at);
  // A previous target that a killed swap left aside is back before the
  // target is looked at: the file there now is the one this write replaces.
  sweep(dirFd_);
  struct stat old {};
  bool existed = false;
  if (!mayReplace(dirFd_, targetName_, &old, &existed, error)) {
    discard();
    return false;
  }
  startedOver_ = existed;
  startDev_ = existed ? quint64(old.st_dev) : 0;
  startIno_ = existed ? quint64(old.st_ino) : 0;
  newMode_ = mode & 07777;
  // No more open than the target (and any limit) from the first byte on;
  // private when there is none yet. commit() gives it its final mode.
  const mode_t first = startMode(existed, old) & mode_t(limit_);
  for (int attempt = 0; attempt < 16 && fd_ < 0; ++attempt) {
    name_ = partName(dirFd_, targetName_, kindLetter(kind));
    fd_ = ::openat(dirFd_, name_.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, first);
    if (fd_ < 0 && errno != EEXIST) break;
  }
  if (fd_ < 0) {
    const int code = errno;
    discard();
    return failWith(error, code);
  }
  ::flock(fd_, LOCK_EX | LOCK_NB);  // tells a live file from a leftover; a folder without locks still works
  file_ = folder + '/' + name_;
  target_ = QDir::cleanPath(QFile::decodeName(at));
  path_ = QFile::decodeName(file_);
  probe(WriteStep::Created, file_);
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

bool PartFile::keepAside(QString* error) {
  // Locked while this object keeps it, so that no sweep puts it back meanwhile.
  oldFd_ = ::openat(dirFd_, targetName_.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (oldFd_ >= 0) ::flock(oldFd_, LOCK_EX | LOCK_NB);
  for (int attempt = 0; attempt < 16; ++attempt) {
    const QByteArray aside = partName(dirFd_, targetName_, kAsideKind);
    if (aside.isEmpty()) return failWith(error, ENAMETOOLONG);
    // A second name where the file system has links: the target never goes missing.
    if (!failsAs(probe(WriteStep::Link, file_)) &&
        ::linkat(dirFd_, targetName_.constData(), dirFd_, aside.constData(), 0) == 0) {
      oldName_ = aside;
      return true;
    }
    if (errno == EEXIST) continue;
    // None (exFAT): renamed aside under a name the sweep puts back.
    if (renameNoReplaceAt(dirFd_, targetName_.constData(), dirFd_, aside.constData())) {
      oldName_ = aside;
      oldAside_ = true;
      probe(WriteStep::Aside, file_);
      return true;
    }
    if (errno != EEXIST) break;
  }
  return failWith(error, errno);
}

bool PartFile::commit(QString* error, bool keepOld) {
  flushFailed_ = false;
  if (fd_ < 0) return failWith(error, EBADF);
  struct stat old {};
  bool existed = false;
  if (!mayReplace(dirFd_, targetName_, &old, &existed, error)) return false;
  if (existed && keepExisting_) return refuse(error, kTaken);
  // A replaced file of the user's keeps its mode and group, when it is the
  // file that was there when the write began; anything else (a file that
  // arrived meanwhile) gets the mode of a new file.
  const bool takeOver = existed && ownFile(old) && startedOver_ && quint64(old.st_dev) == startDev_ &&
                        quint64(old.st_ino) == startIno_;
  const mode_t mode = (sourceMode_ ? mode_t(newMode_)
                       : takeOver  ? mode_t(old.st_mode & 07777)
                                   : mode_t(newMode_) & ~currentUmask()) &
                      mode_t(limit_ | ~0777);
  applyMode(fd_, file_, mode, takeOver ? old.st_gid : gid_t(-1));
  struct stat written {};
  flushFailed_ = failsAs(probe(WriteStep::Flush, file_)) || ::fsync(fd_) != 0;
  if (flushFailed_ || ::fstat(fd_, &written) != 0) return failWith(error, errno);
  oldName_.clear();
  oldAside_ = false;
  if (keepOld && existed && !keepAside(error)) {
    closeOld();
    return false;
  }
  probe(WriteStep::Placing, file_);
  const bool placed = keepExisting_
                          ? renameNoReplaceAt(dirFd_, name_.constData(), dirFd_, targetName_.constData())
                          : ::renameat(dirFd_, name_.constData(), dirFd_, targetName_.constData()) == 0;
  if (!placed) {
    const int code = errno;
    if (oldAside_)
      ::renameat(dirFd_, oldName_.constData(), dirFd_, targetName_.constData());
    else if (!oldName_.isEmpty())
      ::unlinkat(dirFd_, oldName_.constData(), 0);
    closeOld();
    return code == EEXIST ? refuse(error, kTaken) : failWith(error, code);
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

void PartFile::closeOld() {
  if (oldFd_ >= 0) ::close(oldFd_);
  oldFd_ = -1;
  oldName_.clear();
  oldAside_ = false;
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
  closeOld();
  if (dirFd_ >= 0) ::close(dirFd_);
  dirFd_ = -1;
  sourceMode_ = false;
  keepExisting_ = false;
  name_.clear();
  targetName_.clear();
  file_.clear();
  target_.clear();
  path_.clear();
}

bool writeFile(const QString& path, const QByteArray& bytes, QString* error, int mode) {
  PartFile part;
  return part.open(path, error, PartFile::Kind::Data, mode) && part.write(bytes, error) && part.commit(error);
}

bool copyFile(const QString& from, const QString& path, QString* error, const std::atomic<bool>* cancel,
              AtTarget atTarget) {
  PartFile part;
  if (!part.open(path, error)) return false;
  if (atTarget == AtTarget::Keep) part.keepExisting();
  return part.copyFrom(from, error, cancel) && part.commit(error);
}

namespace {

// The rename step of moveFile: `from` (open as `in`, stat `st`) onto `name`
// in the open folder, with the target's mode where it is the user's and the
// file that was there when the move began (`start`, null: none), flushed
// first; the folders are flushed after. False with errno set, and `from` as
// it was, when the rename failed.
bool renameInto(const QByteArray& from, int in, const struct stat& st, int dirFd, const QByteArray& name,
                AtTarget atTarget, const struct stat* start) {
  struct stat old {};
  const bool existed = ::fstatat(dirFd, name.constData(), &old, AT_SYMLINK_NOFOLLOW) == 0;
  const bool takeOver = existed && ownFile(old) && start && sameFile(old, *start);
  if (takeOver) applyMode(in, from, mode_t(old.st_mode & 07777), old.st_gid);
  if (failsAs(probe(WriteStep::Flush, from)) || ::fsync(in) != 0) return false;
  probe(WriteStep::Placing, from);
  const bool placed = atTarget == AtTarget::Keep
                          ? renameNoReplaceAt(AT_FDCWD, from.constData(), dirFd, name.constData())
                          : ::renameat(AT_FDCWD, from.constData(), dirFd, name.constData()) == 0;
  if (!placed) {
    const int code = errno;
    if (takeOver && ::fchmod(in, st.st_mode & 07777) != 0) {
      // The source keeps the target's mode; its content is untouched.
    }
    errno = code;
    return false;
  }
  ::fsync(dirFd);  // a failure to flush the folders is not reported
  const Fd fromDir(::open(folderPart(from).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fromDir.fd >= 0) ::fsync(fromDir.fd);
  return true;
}

}  // namespace

bool moveFile(const QString& from, const QString& path, QString* error, const std::atomic<bool>* cancel,
              AtTarget atTarget, bool* sourceLeft) {
  if (sourceLeft) *sourceLeft = false;
  QByteArray at;
  if (!landingOf(path, &at, error)) return false;
  const Fd dir(::open(folderPart(at).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.fd < 0) return failWith(error, errno);
  const QByteArray name = namePart(at);
  struct stat old {};
  bool existed = false;
  if (!mayReplace(dir.fd, name, &old, &existed, error)) return false;
  if (existed && atTarget == AtTarget::Keep) return refuse(error, kTaken);
  const QByteArray source = QFile::encodeName(QDir::cleanPath(QFileInfo(from).absoluteFilePath()));
  struct stat st {};
  const Fd in(openRegularFile(source.constData(), O_RDONLY | O_NOFOLLOW, &st));
  if (in.fd < 0) return failWith(error, errno);
  if (renameInto(source, in.fd, st, dir.fd, name, atTarget, existed ? &old : nullptr)) return true;
  // Another file system, or a source folder the user may not change: a copy.
  if (errno == EEXIST) return refuse(error, kTaken);
  if (!copyFile(from, path, error, cancel, atTarget)) return false;
  // Gone already (another run moved it meanwhile): not left.
  if (::unlink(source.constData()) != 0 && errno != ENOENT && sourceLeft) *sourceLeft = true;
  return true;
}

bool PartFile::limitModeTo(const QString& file) {
  struct stat st {};
  if (::stat(QFile::encodeName(file).constData(), &st) != 0) return false;
  limit_ = int(st.st_mode & 0777);
  return true;
}

void setWriteProbe(WriteProbe probe) { g_probe.store(probe); }

}  // namespace zorvane::platform