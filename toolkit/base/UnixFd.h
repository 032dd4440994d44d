#pragma once
// File descriptor helpers for the Linux implementation files of the platform
// layer only.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>

namespace zorvane::platform {

// A file descriptor owned by an object that closes it.
struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
};

// open(2) with O_CLOEXEC, retried when a signal interrupts it.
inline int openRetrying(const char* path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::open(path, flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Opens `path` with `flags` only when it is a regular file, which `st`
// receives: a FIFO or device in its place is refused without blocking (the
// open itself is non-blocking; the file then blocks as usual). -1 when it
// cannot be opened, and with errno EISDIR for a folder and EINVAL for
// anything else that is not a regular file.
inline int openRegularFile(const char* path, int flags, struct stat* st, mode_t mode = 0) {
  const int fd = openRetrying(path, flags | O_NONBLOCK, mode);
  if (fd < 0) return -1;
  const bool known = ::fstat(fd, st) == 0;
  if (!known || !S_ISREG(st->st_mode) || ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
    const bool folder = known && S_ISDIR(st->st_mode);
    ::close(fd);
    errno = folder ? EISDIR : EINVAL;
    return -1;
  }
  return fd;
}

}  // namespace zorvane::platform
