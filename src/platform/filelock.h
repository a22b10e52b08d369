#pragma once

#include <utility>

// An exclusive flock(2) on an open file, held for as long as this lives. Another
// process asking for it waits until it is released; the lock goes with the open file,
// so closing the file releases it too.
class FileLock {
public:
  FileLock() = default;
  // Waits for the lock on fd, retrying EINTR; held() is false, with errno set, when
  // flock fails.
  explicit FileLock(int fd);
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
