// SPDX-License-Identifier: MIT
#include "platform/fd.h"

#include <fcntl.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>  // IWYU pragma: keep (IOV_MAX)
#include <cstddef>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

// Carries descriptor transfers through to their end: the loops go on after a short count and
// repeat a call that EINTR cut off. Reads and writes report failure by what they return, and only
// fillClosedStandardStreams throws. readToEnd and writeAll move the descriptor's own offset, while
// writeAt and readAt work out each position from the bytes done so far. Descriptors passed in stay
// the caller's to close.
std::optional<std::array<Fd, 2>> makePipe(int flags) {
  std::array<int, 2> ends{};
  if (::pipe2(ends.data(), flags) != 0) return std::nullopt;
  return std::array<Fd, 2>{Fd(ends[0]), Fd(ends[1])};
}

std::optional<std::string> readToEnd(int fd, std::size_t limit) {
  std::string content;
  char buffer[65536];
  for (;;) {
    // One byte past the limit tells a file that is too long from one that just fits.
    const std::size_t room = limit - content.size();
    // Comparing before adding keeps room + 1 from overflowing at the default limit. With limit 10
    // and 10 bytes read, room is 0 and one byte is asked for: end of file returns the content, an
    // eleventh byte fails the check below.
    const std::size_t wanted = room < sizeof buffer ? room + 1 : sizeof buffer;
    const ssize_t got = ::read(fd, buffer, wanted);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::nullopt;
    if (got == 0) return content;
    content.append(buffer, static_cast<std::size_t>(got));
    // Past this check the size is at most limit, so the subtraction at the top of the loop cannot
    // wrap.
    if (content.size() > limit) return std::nullopt;
  }
}

bool writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t written = ::write(fd, data.data(), data.size());
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return false;
    data.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

bool writeAll(int fd, std::span<const std::string_view> parts) {
  std::vector<iovec> pending;
  // iovec has no const form, hence the cast; writev only reads from the parts.
  for (std::string_view part : parts)
    if (!part.empty()) pending.push_back({const_cast<char*>(part.data()), part.size()});
  std::size_t first = 0;
  while (first < pending.size()) {
    // writev refuses more than IOV_MAX entries with EINVAL, so the rest wait for a later turn.
    const int count = static_cast<int>(std::min<std::size_t>(pending.size() - first, IOV_MAX));
    const ssize_t written = ::writev(fd, &pending[first], count);
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return false;
    // Step past what went out: whole parts, then into the part a short write stopped in.
    auto left = static_cast<std::size_t>(written);
    // With parts of 3, 5 and 4 bytes and 6 written, the first part is passed and left drops to 3;
    // the second then keeps its last 2 bytes for the next call.
    while (first < pending.size() && left >= pending[first].iov_len)
      left -= pending[first++].iov_len;
    if (left > 0) {
      pending[first].iov_base = static_cast<char*>(pending[first].iov_base) + left;
      pending[first].iov_len -= left;
    }
  }
  return true;
}

std::size_t writeAt(int fd, std::string_view data, off_t offset) {
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t written =
        ::pwrite(fd, data.data() + done, data.size() - done, offset + static_cast<off_t>(done));
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) break;
    // Not seen on a regular file; without this it would loop for ever.
    if (written == 0) {
      // A return of 0 sets no errno, so one is supplied for the caller who sees a short count.
      errno = EIO;
      break;
    }
    done += static_cast<std::size_t>(written);
  }
  return done;
}

std::optional<std::string> readAt(int fd, std::size_t length, off_t offset) {
  std::string content(length, '\0');
  std::size_t done = 0;
  while (done < length) {
    const ssize_t got =
        ::pread(fd, content.data() + done, length - done, offset + static_cast<off_t>(done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::nullopt;
    // End of file is no failure: 100 bytes asked for at offset 950 of a 1000-byte file come back
    // as 50.
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  content.resize(done);
  return content;
}

void fillClosedStandardStreams() {
  for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    // The lower ones are open by now, so the lowest free number is fd itself.
    const int opened = ::open("/dev/null", fd == STDIN_FILENO ? O_WRONLY : O_RDONLY);
    if (opened < 0) throwSystemError("open", "/dev/null", errno);
    if (opened != fd) {
      const int moved = ::dup2(opened, fd);
      // close may change errno, so dup2's is kept for the message.
      const int error = errno;
      ::close(opened);
      if (moved < 0) throwSystemError("dup2", "/dev/null", error);
    }
  }
}
