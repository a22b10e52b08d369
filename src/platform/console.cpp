/*
 * Sends text to standard output and asks what kind of terminal is there. Text held in one piece
 * goes through writeAll, while a list of parts goes through its own writev loop. Neither tells the
 * caller about a failure.
 */
#include "platform/console.h"

#include <asm-generic/ioctls.h>
#include <sys/ioctl.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <span>
#include <string_view>
#include <vector>

#include "platform/fd.h"

void writeOut(std::string_view text) { static_cast<void>(writeAll(STDOUT_FILENO, text)); }

void writeOut(std::span<const std::string_view> parts) {
  std::vector<iovec> pending;
  for (std::string_view part : parts)
    if (!part.empty()) pending.push_back({const_cast<char*>(part.data()), part.size()});
  std::size_t first = 0;
  while (first < pending.size()) {
    // One writev takes at most IOV_MAX entries, so a longer list goes out over several rounds.
    const int count = static_cast<int>(std::min<std::size_t>(pending.size() - first, IOV_MAX));
    const ssize_t written = ::writev(STDOUT_FILENO, &pending[first], count);
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return;
    // Step past what went out: whole parts, then into the part a short write stopped in.
    auto left = static_cast<std::size_t>(written);
    // With parts of 5 and 3 bytes and 6 written, this passes the first part and leaves 1, so the
    // next round starts at the second part's second byte.
    while (first < pending.size() && left >= pending[first].iov_len)
      left -= pending[first++].iov_len;
    if (left > 0) {
      pending[first].iov_base = static_cast<char*>(pending[first].iov_base) + left;
      pending[first].iov_len -= left;
    }
  }
}

bool stdoutIsTerminal() { return ::isatty(STDOUT_FILENO) == 1; }

TerminalSize stdoutTerminalSize() {
  winsize size{};
  if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_row == 0 || size.ws_col == 0)
    return {};
  return {size.ws_row, size.ws_col};
}
