// SPDX-License-Identifier: MIT
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <array>
#include <cstddef>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

// Owns a file descriptor and closes it when it goes out of scope.
class Fd {
public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }

  [[nodiscard]] int get() const { return fd_; }
  [[nodiscard]] bool valid() const { return fd_ >= 0; }
  // Gives up ownership without closing.
  int release() { return std::exchange(fd_, -1); }

private:
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }
  int fd_ = -1;
};

// A pipe's reading and writing ends, made by pipe2(2) with flags; nullopt, errno set, when
// it cannot be made.
[[nodiscard]] std::optional<std::array<Fd, 2>> makePipe(int flags);

// Everything left to read from fd, or nullopt when a read fails or there is more than
// limit bytes.
[[nodiscard]] std::optional<std::string> readToEnd(
    int fd, std::size_t limit = std::numeric_limits<std::size_t>::max());

// Writes all of data to fd, retrying short writes and EINTR. false, with errno set,
// when a write fails.
[[nodiscard]] bool writeAll(int fd, std::string_view data);

// Writes all of parts to fd in order, gathered into single writev(2) calls (IOV_MAX parts
// each) without joining them into one copy first, so text written in parts reaches a
// terminal at once. Retries short writes and EINTR; false, with errno set, when a write
// fails.
[[nodiscard]] bool writeAll(int fd, std::span<const std::string_view> parts);

// Writes data to fd at offset, retrying short writes and EINTR, without moving the file
// offset. Returns how many bytes went out: fewer than data.size() only when a write
// failed, with errno set.
[[nodiscard]] std::size_t writeAt(int fd, std::string_view data, off_t offset);

// Up to length bytes of fd from offset (fewer at the end of the file), retrying EINTR,
// or nullopt when a read fails.
[[nodiscard]] std::optional<std::string> readAt(int fd, std::size_t length, off_t offset);

// Opens /dev/null over each of the standard descriptors 0, 1 and 2 that is closed, so that
// no file opened later (the key file, its lock, a pipe) takes its number and gets what is
// meant for standard input, output or error. Standard input is opened for writing only and
// the other two for reading only, so a read or a write on them still fails as on a closed
// descriptor (EBADF). Throws FatalError when /dev/null cannot be opened.
void fillClosedStandardStreams();
