// SPDX-License-Identifier: MIT
#include "platform/filelock.h"

#include <sys/file.h>

#include <cerrno>
#include <utility>

// Takes and drops a flock(2) lock on a descriptor that the caller still owns; fd_ is set only once
// the lock is taken, so -1 means there is nothing to release.
FileLock::FileLock(int fd, LockKind kind, LockWait wait) {
  const int operation =
      (kind == LockKind::Shared ? LOCK_SH : LOCK_EX) | (wait == LockWait::DontWait ? LOCK_NB : 0);
  int result = 0;
  while ((result = ::flock(fd, operation)) != 0 && errno == EINTR) {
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
