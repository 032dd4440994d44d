#pragma once
// A file descriptor owned by an object that closes it, for the Linux
// implementation files of the platform layer only.

#include <unistd.h>

namespace zorvane::platform {

struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
};

}  // namespace zorvane::platform
