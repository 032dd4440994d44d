#include "toolkit/base/FileWriteLinux.h"
#include "toolkit/base/Platform.h"
#include "toolkit/base/SystemError.h"
#include "toolkit/base/UnixFd.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSocketNotifier>
#include <QStandardPaths>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <thread>

namespace zorvane::platform {

const char kExeSuffix[] = "";
const char kHevcStoreLink[] = "";
const char kQtCoreLibrary[] = "libQt6Core.so.6";

namespace {

// The executable name of a process: the file name of its /proc/PID/exe link,
// else its command name (kernel threads and other users' processes).
QString exeNameOf(const QByteArray& procDir) {
  char buf[4096];
  const ssize_t n = ::readlink(QByteArray(procDir + "/exe").constData(), buf, sizeof buf - 1);
  if (n > 0) {
    QString path = QFile::decodeName(QByteArray(buf, int(n)));
    const QString deleted = QStringLiteral(" (deleted)");
    if (path.endsWith(deleted)) path.chop(deleted.size());
    return QFileInfo(path).fileName();
  }
  QFile comm(QFile::decodeName(procDir + "/comm"));
  if (comm.open(QIODevice::ReadOnly)) return QString::fromUtf8(comm.readAll()).trimmed();
  return {};
}

// The parent pid from /proc/PID/stat: the fourth field, counted after the
// command name in parentheses (which may itself hold blanks and ')').
uint32_t parentPidOf(const QByteArray& procDir) {
  QFile stat(QFile::decodeName(procDir + "/stat"));
  if (!stat.open(QIODevice::ReadOnly)) return 0;
  const QByteArray text = stat.readAll();
  const int close = text.lastIndexOf(')');
  if (close < 0) return 0;
  const QList<QByteArray> fields = text.mid(close + 2).split(' ');
  return fields.size() > 1 ? fields[1].toUInt() : 0;
}

int64_t nowMs() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Whether `path` is an item inside a freedesktop trash: .../Trash/files/x (the
// home trash), .../.Trash-UID/files/x or .../.Trash/UID/files/x (a volume's).
bool inTrashFolder(const QString& path) {
  if (!QFileInfo(path).isAbsolute()) return false;
  const QStringList parts = QDir::cleanPath(path).split(QLatin1Char('/'));
  const qsizetype n = parts.size();
  if (n < 4 || parts[n - 2] != QLatin1String("files")) return false;
  const QString top = parts[n - 3];
  if (top == QLatin1String("Trash") || top.startsWith(QLatin1String(".Trash-"))) return true;
  return n >= 5 && parts[n - 4] == QLatin1String(".Trash");
}

}  // namespace

QString ownExecutablePath() {
  char buf[4096];
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {};
  return QDir::fromNativeSeparators(QFile::decodeName(QByteArray(buf, int(n))));
}

QList<ProcessInfo> processSnapshot(bool* ok) {
  QList<ProcessInfo> list;
  DIR* dir = ::opendir("/proc");
  if (!dir) {
    if (ok) *ok = false;
    return list;
  }
  while (dirent* e = ::readdir(dir)) {
    char* end = nullptr;
    const unsigned long pid = std::strtoul(e->d_name, &end, 10);
    if (!end || *end != '\0' || pid == 0) continue;
    const QByteArray procDir = QByteArray("/proc/") + e->d_name;
    ProcessInfo p;
    p.pid = uint32_t(pid);
    p.parentPid = parentPidOf(procDir);
    p.exeName = exeNameOf(procDir);
    if (!p.exeName.isEmpty()) list.append(p);  // gone meanwhile
  }
  ::closedir(dir);
  if (ok) *ok = true;
  return list;
}

bool renameReplacing(const QString& from, const QString& to, QString* error) {
  if (::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0) return true;
  if (error) *error = errorText(errno);
  return false;
}

bool makeFolders(const QString& path, QString* error) {
  const QString full = QDir::cleanPath(QDir(path).absolutePath());
  int code = ENOENT;
  if (!path.isEmpty()) {
    // Each folder from the top down: a missing one is made, one that is
    // there is gone through, except in a sticky folder (/tmp) where it, or
    // a link in its place, belongs to another user (filewrite::mayFill):
    // what is made below it would be theirs to replace.
    struct stat st {};
    bool inSticky = ::stat("/", &st) == 0 && (st.st_mode & S_ISVTX);
    for (qsizetype from = 1;; from = full.indexOf(QLatin1Char('/'), from) + 1) {
      const qsizetype slash = full.indexOf(QLatin1Char('/'), from);
      const QByteArray name = QFile::encodeName(slash < 0 ? full : full.left(slash));
      if (::lstat(name.constData(), &st) != 0 &&
          (errno != ENOENT || (::mkdir(name.constData(), 0777) != 0 && errno != EEXIST))) {
        code = errno;
        break;
      }
      if (::stat(name.constData(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        code = ENOTDIR;
        break;
      }
      if (inSticky && !filewrite::mayFill(name, error)) return false;
      if (slash < 0) return true;
      inSticky = st.st_mode & S_ISVTX;
    }
  }
  if (error) *error = errorText(code);
  return false;
}

QVersionNumber libraryVersion(const QString& path) {
  const QString target = QFileInfo(path).canonicalFilePath();
  if (target.isEmpty()) return {};
  static const QRegularExpression versioned(QStringLiteral("\\.so\\.(\\d{1,9})\\.(\\d{1,9})\\.(\\d{1,9})$"));
  const QRegularExpressionMatch m = versioned.match(QFileInfo(target).fileName());
  if (!m.hasMatch()) return {};
  return QVersionNumber(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
}

bool waitForProcessEnd(uint32_t pid, int timeoutMs) {
  if (pid == 0 || pid > uint32_t(INT_MAX)) return true;  // no such pid on Linux
  const int64_t deadline = nowMs() + (timeoutMs > 0 ? timeoutMs : 0);
  const Fd pidfd(int(::syscall(SYS_pidfd_open, pid_t(pid), 0)));
  if (pidfd.fd < 0 && errno == ESRCH) return true;
  if (pidfd.fd >= 0) {
    // The descriptor becomes readable when the process ends.
    for (;;) {
      const int64_t left = deadline - nowMs();
      pollfd p{pidfd.fd, POLLIN, 0};
      const int r = ::poll(&p, 1, int(left > 0 ? left : 0));
      if (r > 0) return true;
      if (r == 0) return false;
      if (errno != EINTR) break;  // fall back to probing
    }
  }
  // Kernels without pidfd_open: probe every 20 ms.
  for (;;) {
    if (::kill(pid_t(pid), 0) != 0 && errno == ESRCH) return true;
    if (nowMs() >= deadline) return false;
    const timespec pause{0, 20 * 1000 * 1000};
    ::nanosleep(&pause, nullptr);
  }
}

bool moveToTrash(const QString& path, QString* trashedPath) {
  // Qt 6.4 looks for the home trash below the data folder; when that folder
  // is missing it "trashes" into "./files" under the current folder and
  // reports success. Creating the folder first avoids that, and a move that
  // still lands outside a trash folder is undone.
  if (!makeFolders(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation), nullptr))
    return false;
  QString where;
  if (!QFile::moveToTrash(path, &where)) return false;
  if (inTrashFolder(where)) {
    if (trashedPath) *trashedPath = where;
    return true;
  }
  const QFileInfo landed(where);
  const QString moved = landed.absoluteFilePath();
  const QString top = QFileInfo(landed.absolutePath()).absolutePath();
  ::rename(QFile::encodeName(moved).constData(), QFile::encodeName(path).constData());
  QFile::remove(top + QStringLiteral("/info/") + landed.fileName() + QStringLiteral(".trashinfo"));
  QDir(top).rmdir(QStringLiteral("files"));
  QDir(top).rmdir(QStringLiteral("info"));
  return false;
}

namespace {

// Opens `file` by its name with `flags` (creating it with `create`) only when
// it is a regular file, and hands the descriptor to it with `mode`.
bool openRegularAs(QFile& file, int flags, QIODevice::OpenMode mode, mode_t create = 0) {
  struct stat st {};
  const int fd = openRegularFile(QFile::encodeName(file.fileName()).constData(), flags, &st, create);
  if (fd < 0) return false;
  if (file.open(fd, mode, QFileDevice::AutoCloseHandle)) return true;
  ::close(fd);
  return false;
}

}  // namespace

bool openAppendShared(QFile& file, QIODevice::OpenMode mode) {
  return openRegularAs(file, O_WRONLY | O_APPEND | O_CREAT, mode, 0644);
}

bool writeStdout(const char* data, qint64 size) {
  static const bool sigpipeIgnored = [] {
    ::signal(SIGPIPE, SIG_IGN);
    return true;
  }();
  (void)sigpipeIgnored;
  while (size > 0) {
    const ssize_t n = ::write(1, data, size_t(size));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= n;
  }
  return true;
}

bool sameFile(const QString& a, const QString& b) {
  struct stat sa {
  }, sb{};
  if (::stat(QFile::encodeName(a).constData(), &sa) != 0 ||
      ::stat(QFile::encodeName(b).constData(), &sb) != 0)
    return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

FileIdentity fileIdentity(const QString& path) {
  struct stat st {};
  if (::stat(QFile::encodeName(path).constData(), &st) != 0) return {};
  return {uint64_t(st.st_dev), uint64_t(st.st_ino)};
}

bool openRegularForReading(QFile& file) { return openRegularAs(file, O_RDONLY, QIODevice::ReadOnly); }

namespace {
// The requests to end the process; SIGHUP: the terminal was closed.
constexpr int kTerminationSignals[] = {SIGTERM, SIGINT, SIGHUP};

// Gives the termination signals `handler` (with SA_RESTART, see Platform.h),
// all but those the process was started with ignored (as under nohup), which
// stay ignored. Bit i of the result: kTerminationSignals[i] got it, and, when
// `previous` is given, previous[i] holds the handling it had before.
unsigned takeTerminationSignals(void (*handler)(int), struct sigaction* previous = nullptr) {
  struct sigaction sa {};
  sa.sa_handler = handler;
  sa.sa_flags = SA_RESTART;
  sigemptyset(&sa.sa_mask);
  unsigned taken = 0;
  for (size_t i = 0; i < std::size(kTerminationSignals); ++i) {
    struct sigaction now {};
    if (::sigaction(kTerminationSignals[i], nullptr, &now) == 0 && now.sa_handler == SIG_IGN) continue;
    if (::sigaction(kTerminationSignals[i], &sa, previous ? &previous[i] : nullptr) == 0) taken |= 1u << i;
  }
  return taken;
}

std::atomic<std::atomic<bool>*> g_cancelFlag{nullptr};
extern "C" void storeCancel(int) {
  if (std::atomic<bool>* flag = g_cancelFlag.load()) flag->store(true);
}
}  // namespace

void cancelOnTerminationSignals(std::atomic<bool>* flag) {
  g_cancelFlag.store(flag);
  takeTerminationSignals(flag ? storeCancel : SIG_DFL);
}

namespace {
// The live notice's state. One notice at a time, so one set; the handler
// reads only the two atomics.
std::atomic<bool> g_noticeLives{false};
std::atomic<int> g_signalPipe{-1};      // write end of the live notice's pipe, or -1
std::atomic<int> g_handlersWriting{0};  // handlers between reading g_signalPipe and their write
struct sigaction g_handlingBefore[std::size(kTerminationSignals)];  // the notice's thread only
static_assert(std::atomic<int>::is_always_lock_free, "used inside a signal handler");

// The handler may run on any thread, also while the notice is being
// destroyed: it announces itself before it reads the pipe's number, and the
// destructor closes the pipe only once no handler is between that read and
// its write (so the byte never lands in a file that got the number since).
extern "C" void writeSignal(int signal) {
  const int saved = errno;
  g_handlersWriting.fetch_add(1);
  const int fd = g_signalPipe.load();
  if (fd >= 0) {
    const unsigned char byte = static_cast<unsigned char>(signal);
    [[maybe_unused]] const ssize_t n = ::write(fd, &byte, 1);  // full pipe: one is pending anyway
  }
  g_handlersWriting.fetch_sub(1);
  errno = saved;
}
}  // namespace

TerminationNotice::TerminationNotice(std::function<void(int)> onSignal) : onSignal_(std::move(onSignal)) {
  [[maybe_unused]] const bool another = g_noticeLives.exchange(true);
  Q_ASSERT_X(!another, "TerminationNotice", "only one notice may exist at a time");
  if (::pipe2(fds_, O_CLOEXEC | O_NONBLOCK) != 0) {
    fds_[0] = fds_[1] = -1;
    return;
  }
  notifier_ = std::make_unique<QSocketNotifier>(fds_[0], QSocketNotifier::Read);
  QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(), [this] { takeSignals(); });
  g_signalPipe.store(fds_[1]);
  handled_ = takeTerminationSignals(writeSignal, g_handlingBefore);
}

TerminationNotice::~TerminationNotice() {
  if (notifier_) {
    // First no new handler: the signals get their former handling back.
    for (size_t i = 0; i < std::size(kTerminationSignals); ++i)
      if (handled_ & (1u << i)) ::sigaction(kTerminationSignals[i], &g_handlingBefore[i], nullptr);
    // Then no new write, and the handlers already writing are waited out
    // (a few instructions each) before the pipe's numbers are given back.
    g_signalPipe.store(-1);
    while (g_handlersWriting.load() != 0) std::this_thread::yield();
    notifier_.reset();
    for (int fd : fds_) ::close(fd);
  }
  g_noticeLives.store(false);
}

void TerminationNotice::takeSignals() {
  unsigned char bytes[64];
  int last = 0;
  for (;;) {
    const ssize_t n = ::read(fds_[0], bytes, sizeof bytes);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    last = bytes[n - 1];
  }
  if (last && onSignal_) onSignal_(last);
}

QStringList ownArguments() {
  QFile file(QStringLiteral("/proc/self/cmdline"));
  if (!file.open(QIODevice::ReadOnly)) return {};
  // The file is generated by the kernel, so its size is unknown until read;
  // each argument ends with a NUL byte.
  const QByteArray bytes = file.readAll();
  QStringList list;
  qsizetype start = 0;
  while (start < bytes.size()) {
    qsizetype end = bytes.indexOf('\0', start);
    if (end < 0) end = bytes.size();
    list.append(QFile::decodeName(bytes.mid(start, end - start)));
    start = end + 1;
  }
  return list;
}

QString uiLanguage() { return QLocale::system().uiLanguages().value(0); }

// The lock file, open while the lock is held.
struct NamedLock::Handle {
  explicit Handle(int fd) : file(fd) {}
  Fd file;
};

NamedLock::NamedLock(const QString& name) {
  QString file = name;
  for (const QLatin1String prefix : {QLatin1String("Local\\"), QLatin1String("Global\\")})
    if (file.startsWith(prefix)) file = file.mid(prefix.size());
  file.replace(QLatin1Char('/'), QLatin1Char('_'));
  file.replace(QLatin1Char('\\'), QLatin1Char('_'));
  file.replace(QChar(0), QLatin1Char('_'));
  const QString dir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
  if (file.isEmpty() || dir.isEmpty()) return;
  path_ = dir + QLatin1Char('/') + file + QStringLiteral(".lock");
  // O_NONBLOCK: a FIFO put in the file's place must not block the open.
  const int fd =
      openRetrying(QFile::encodeName(path_).constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK, 0600);
  if (fd < 0) return;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return;
  }
  int r;
  do {
    r = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (r != 0 && errno == EINTR);
  if (r == 0) {
    handle_ = std::make_unique<Handle>(fd);
    state_ = State::Held;
    return;
  }
  state_ = errno == EWOULDBLOCK ? State::Taken : State::Unavailable;
  ::close(fd);
}

NamedLock::~NamedLock() = default;  // closing the file releases the lock

// The two ends of a pipe; a byte written to `writeEnd` wakes a poll on `readEnd`.
struct StdinReader::WakePipe {
  Fd readEnd{-1};
  Fd writeEnd{-1};
};

StdinReader::StdinReader() : wake_(std::make_unique<WakePipe>()) {
  int fds[2];
  if (::fcntl(0, F_GETFD) == -1 || ::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return;
  wake_->readEnd.fd = fds[0];
  wake_->writeEnd.fd = fds[1];
  usable_ = true;
}

StdinReader::~StdinReader() = default;

qint64 StdinReader::read(char* buffer, qint64 size) {
  if (!usable_) return -1;
  pollfd fds[2] = {{0, POLLIN, 0}, {wake_->readEnd.fd, POLLIN, 0}};
  for (;;) {
    const int r = ::poll(fds, 2, -1);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return -1;
    if (fds[1].revents) return 0;
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) break;
  }
  for (;;) {
    const ssize_t n = ::read(0, buffer, size_t(size));
    if (n < 0 && errno == EINTR) continue;
    return n < 0 ? -1 : qint64(n);
  }
}

void StdinReader::wake() {
  if (wake_->writeEnd.fd < 0) return;
  const char byte = 1;
  while (::write(wake_->writeEnd.fd, &byte, 1) < 0 && errno == EINTR) {
  }
}

}  // namespace zorvane::platform
