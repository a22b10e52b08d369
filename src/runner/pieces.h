// SPDX-License-Identifier: MIT
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <memory>
#include <string_view>
#include <vector>

// Bytes gathered from a descriptor in pieces that never move once filled, so holding
// a large output costs about its own size in memory: a growing string would copy all
// of it at each doubling, and need a third copy to add a line end.
class PieceBuffer {
public:
  // Reads once from fd into the buffer: the number of bytes read, 0 at end of input,
  // or -1 with errno set when the read fails.
  ssize_t readFrom(int fd);

  // The bytes in order, as views into the pieces; valid until the next read.
  [[nodiscard]] std::vector<std::string_view> views() const;

private:
  struct Piece {
    std::unique_ptr<char[]> Data;  // left uninitialised, so untouched pages stay unused
    std::size_t Size = 0;
    std::size_t Capacity = 0;
  };
  std::vector<Piece> pieces_;
  std::size_t size_ = 0;  // bytes read so far; the next piece grows with it
};
