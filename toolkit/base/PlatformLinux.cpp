#include "toolkit/base/Platform.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <unistd.h>

namespace zorvane::platform {

const char kExeSuffix[] = "";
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
  if (::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0)
    return true;
  if (error) *error = QString::fromLocal8Bit(std::strerror(errno));
  return false;
}

int openAppendShared(const QString& path) {
  int fd;
  do {
    fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  } while (fd < 0 && errno == EINTR);
  return fd;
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

StdinReader::StdinReader() {
  usable_ = ::fcntl(0, F_GETFD) != -1 && ::pipe2(wakeFds_, O_CLOEXEC | O_NONBLOCK) == 0;
}

StdinReader::~StdinReader() {
  for (int fd : wakeFds_)
    if (fd >= 0) ::close(fd);
}

qint64 StdinReader::read(char* buffer, qint64 size) {
  if (!usable_) return -1;
  pollfd fds[2] = {{0, POLLIN, 0}, {wakeFds_[0], POLLIN, 0}};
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
  if (wakeFds_[1] < 0) return;
  const char byte = 1;
  while (::write(wakeFds_[1], &byte, 1) < 0 && errno == EINTR) {
  }
}

}  // namespace zorvane::platform
