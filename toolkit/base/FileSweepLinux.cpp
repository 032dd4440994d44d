#include "toolkit/base/FileWriteLinux.h"
#include "toolkit/base/UnixFd.h"

#include <QCryptographicHash>
#include <QFile>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace zorvane::platform {

using namespace filewrite;

namespace {

// A leftover of this scheme that is locked by no process but was written to
// within this many seconds may be one whose writer has only just created it
// and not yet locked it; it is left alone.
constexpr time_t kPartQuietSeconds = 60;
// The first bytes of every WebM (EBML) file.
constexpr unsigned char kWebmHeader[4] = {0x1A, 0x45, 0xDF, 0xA3};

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

// Whether `name` is a temporary file of this machine and user, whose names
// carry `mark` ("." + ownPartMark() + "."); `kind` receives its kind letter
// and `target` (may be null) the target name it was made for (cut short
// where it did not fit, except for kAsideKind).
bool isOwnPartName(const char* name, const QByteArray& mark, char* kind, QByteArray* target = nullptr) {
  const size_t n = std::strlen(name);
  const size_t tail = size_t(mark.size()) + 1 + kPartHexDigits + kPartSuffixLength;
  if (n < 1 + tail || name[0] != '.') return false;
  const char* t = name + n - tail;
  if (std::memcmp(t, mark.constData(), size_t(mark.size())) != 0) return false;
  if (target) *target = QByteArray(name + 1, qsizetype(n - 1 - tail));
  t += mark.size();
  if (*t != 'c' && *t != 'd' && *t != kAsideKind) return false;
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

// The moment a previous target was put aside, from the unique part of its
// kAsideKind name (nanoseconds since 1970, which orders them); 0 when the
// part is not such a moment (a name of an older scheme).
quint64 asideMoment(const char* name) {
  const size_t n = std::strlen(name);
  if (n < kPartHexDigits + kPartSuffixLength) return 0;
  bool ok = false;
  const quint64 at =
      QByteArray(name + n - kPartSuffixLength - kPartHexDigits, kPartHexDigits).toULongLong(&ok, 16);
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  const quint64 limit = (quint64(now.tv_sec) + 86400) * 1000000000ULL;
  return ok && at <= limit ? at : 0;
}

// A previous target that a killed swap left aside, found by the sweep.
struct AsideLeftover {
  QByteArray name;     // its name in the folder
  QByteArray target;   // the name it goes back to
  quint64 moment = 0;  // when it was put aside (asideMoment)
};

// Whether the sweep may act on the leftover `name` in the folder, opened as
// `file`: a regular file of this user's, quiet for a minute, of its kind's
// content, locked by nobody (the lock is then held by `file`) and still the
// file under that name. `held` receives its stat.
bool mayTouch(int dirFd, const char* name, char kind, int fd, time_t now, struct stat* held) {
  if (fd < 0 || ::fstat(fd, held) != 0 || !S_ISREG(held->st_mode) || held->st_uid != ::geteuid())
    return false;
  if (now - held->st_mtime < kPartQuietSeconds) return false;
  if (kind == 'c' && !looksLikeWebm(fd, *held)) return false;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return false;  // a running writer holds it
  struct stat named {};
  return ::fstatat(dirFd, name, &named, AT_SYMLINK_NOFOLLOW) == 0 && sameFile(named, *held);
}

// Puts the previous targets that killed swaps left aside back, the one put
// aside last for each name first: it goes back only while that name is free
// and only as the file the module renamed aside (the user's own, with no
// other name: a hard link that someone placed under such a name is no
// previous target). The others of that name are removed once it is back or
// the name holds another file. While the last one may still belong to a
// running swap, none of that name is touched.
void putBack(int dirFd, std::vector<AsideLeftover> found, time_t now) {
  std::sort(found.begin(), found.end(), [](const AsideLeftover& a, const AsideLeftover& b) {
    return a.target != b.target ? a.target < b.target : a.moment > b.moment;
  });
  for (size_t i = 0; i < found.size();) {
    size_t end = i;
    while (end < found.size() && found[end].target == found[i].target) ++end;
    bool settled = false;  // the name is taken (by the one put back or another file)
    for (size_t k = i; k < end; ++k) {
      const AsideLeftover& left = found[k];
      const Fd file(::openat(dirFd, left.name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
      struct stat held {};
      if (!mayTouch(dirFd, left.name.constData(), kAsideKind, file.fd, now, &held)) {
        if (k == i) break;  // the last one put aside is not free yet: leave the name's all
        continue;
      }
      if (held.st_nlink > 1) {
        // A second name of a file that is still elsewhere: no previous target.
        ::unlinkat(dirFd, left.name.constData(), 0);
        continue;
      }
      if (!settled) {
        if (renameNoReplaceAt(dirFd, left.name.constData(), dirFd, left.target.constData(),
                              Unguarded::Refuse)) {
          ::fsync(dirFd);
          settled = true;
          continue;
        }
        if (errno != EEXIST) break;  // no safe way to put it back here: it stays aside
        settled = true;
      }
      ::unlinkat(dirFd, left.name.constData(), 0);
    }
    i = end;
  }
}

}  // namespace

void filewrite::sweep(int dirFd) {
  const int listFd = ::fcntl(dirFd, F_DUPFD_CLOEXEC, 0);
  if (listFd < 0) return;
  DIR* dir = ::fdopendir(listFd);
  if (!dir) {
    ::close(listFd);
    return;
  }
  const time_t now = ::time(nullptr);
  const QByteArray mark = '.' + ownPartMark() + '.';
  std::vector<AsideLeftover> aside;
  while (const dirent* entry = ::readdir(dir)) {
    char kind = 0;
    QByteArray target;
    if (!isOwnPartName(entry->d_name, mark, &kind, &target)) continue;
    if (kind == kAsideKind) {
      aside.push_back({QByteArray(entry->d_name), target, asideMoment(entry->d_name)});
      continue;
    }
    const Fd file(::openat(dirFd, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat held {};
    // Still the same file under that name: removed while its lock is held.
    if (mayTouch(dirFd, entry->d_name, kind, file.fd, now, &held)) ::unlinkat(dirFd, entry->d_name, 0);
  }
  ::closedir(dir);
  putBack(dirFd, std::move(aside), now);
}

QByteArray ownPartMark() { return "zw" + machineTag() + 'u' + QByteArray::number(qulonglong(::geteuid())); }

void sweepFolder(const QString& folder) {
  const Fd dir(::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.fd >= 0) sweep(dir.fd);
}

}  // namespace zorvane::platform
