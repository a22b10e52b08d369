// SPDX-License-Identifier: MIT
#include "text/wordfold.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace {

// line (no line end) into folded, row by row: the last space that lets the row fit becomes
// a line end, or, for a word longer than a row, the space after it.
void foldLine(std::string_view line, std::size_t columns, std::string& folded) {
  std::size_t rowStart = 0;
  while (line.size() - rowStart > columns) {
    std::size_t space = line.rfind(' ', rowStart + columns);
    if (space == std::string_view::npos || space <= rowStart) space = line.find(' ', rowStart + 1);
    if (space == std::string_view::npos) break;
    folded += line.substr(rowStart, space - rowStart);
    folded += '\n';
    rowStart = space + 1;
  }
  folded += line.substr(rowStart);
}

}  // namespace

std::string foldedBetweenWords(std::string_view text, std::size_t columns) {
  if (columns == 0) return std::string(text);
  std::string folded;
  folded.reserve(text.size());
  for (;;) {
    const std::size_t end = text.find('\n');
    foldLine(text.substr(0, end), columns, folded);
    if (end == std::string_view::npos) return folded;
    folded += '\n';
    text.remove_prefix(end + 1);
  }
}
