#include "platform/filelock.h"

#include <sys/file.h>

#include <cerrno>
#include <utility>

FileLock::FileLock(int fd) {
  int result = 0;
  while ((result = ::flock(fd, LOCK_EX)) != 0 && errno == EINTR) {
  }
  if (result == 0) fd_ = fd;
}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    release();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

void FileLock::release() {
  if (fd_ >= 0) ::flock(std::exchange(fd_, -1), LOCK_UN);
}
