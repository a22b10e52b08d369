// SPDX-License-Identifier: MIT
#pragma once

#include <utility>

// Whether a FileLock shuts out every other holder or only exclusive ones.
enum class LockKind {
  Shared,     // for reading: readers hold it together, a writer waits for all of them
  Exclusive,  // for changing the file: one holder at a time
};

// Whether taking a FileLock waits while another process holds it.
enum class LockWait { Wait, DontWait };

// A flock(2) on an open file, held for as long as this lives. The lock goes with the
// open file, so closing the file releases it too.
class FileLock {
public:
  FileLock() = default;
  // Takes the lock on fd, retrying EINTR. With LockWait::Wait it waits until the lock
  // is free; with LockWait::DontWait a lock another process holds fails at once with
  // EWOULDBLOCK. held() is false, with errno set, when flock fails.
  FileLock(int fd, LockKind kind, LockWait wait = LockWait::Wait);
  FileLock(FileLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock() { release(); }

  [[nodiscard]] bool held() const { return fd_ >= 0; }

private:
  void release();
  int fd_ = -1;
};
