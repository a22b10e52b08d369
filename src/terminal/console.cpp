// SPDX-License-Identifier: MIT
#include "terminal/console.h"

#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>  // IWYU pragma: keep (IOV_MAX)
#include <cstddef>
#include <span>
#include <string_view>
#include <vector>

void writeTo(int fd, std::span<const std::string_view> parts) {
  std::vector<iovec> pending;
  for (std::string_view part : parts)
    if (!part.empty()) pending.push_back({const_cast<char*>(part.data()), part.size()});
  std::size_t first = 0;
  while (first < pending.size()) {
    const int count = static_cast<int>(std::min<std::size_t>(pending.size() - first, IOV_MAX));
    const ssize_t written = ::writev(fd, &pending[first], count);
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return;
    // Step past what went out: whole parts, then into the part a short write stopped in.
    auto left = static_cast<std::size_t>(written);
    while (first < pending.size() && left >= pending[first].iov_len)
      left -= pending[first++].iov_len;
    if (left > 0) {
      pending[first].iov_base = static_cast<char*>(pending[first].iov_base) + left;
      pending[first].iov_len -= left;
    }
  }
}

void writeOut(std::string_view text) { writeTo(STDOUT_FILENO, std::span(&text, 1)); }

void writeOut(std::span<const std::string_view> parts) { writeTo(STDOUT_FILENO, parts); }
