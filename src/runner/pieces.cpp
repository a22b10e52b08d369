// SPDX-License-Identifier: MIT
#include "runner/pieces.h"

#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <memory>
#include <string_view>
#include <vector>

namespace {

// Pieces grow with what has been read, so a large output takes a few dozen of them.
constexpr std::size_t SMALLEST_PIECE = 64 << 10;
constexpr std::size_t LARGEST_PIECE = 16 << 20;

}  // namespace

ssize_t PieceBuffer::readFrom(int fd) {
  if (pieces_.empty() || pieces_.back().Size == pieces_.back().Capacity) {
    // Each piece is as large as everything before it, within the limits: 64, 64, 128, then 256
    // KiB, up to 16 MiB.
    const std::size_t capacity = std::clamp(size_, SMALLEST_PIECE, LARGEST_PIECE);
    pieces_.push_back({std::make_unique_for_overwrite<char[]>(capacity), 0, capacity});
  }
  Piece& last = pieces_.back();
  // There is room for at least one byte here, so a result of 0 means end of input.
  const ssize_t got = ::read(fd, last.Data.get() + last.Size, last.Capacity - last.Size);
  if (got > 0) {
    last.Size += static_cast<std::size_t>(got);
    size_ += static_cast<std::size_t>(got);
  }
  return got;
}

std::vector<std::string_view> PieceBuffer::views() const {
  std::vector<std::string_view> views;
  // The last piece is still empty when the read it was made for got nothing.
  for (const Piece& piece : pieces_)
    if (piece.Size > 0) views.emplace_back(piece.Data.get(), piece.Size);
  return views;
}
