// SPDX-License-Identifier: MIT
#include "text/wordfold.h"

#include <cstddef>
#include <string>
#include <string_view>

#include "text/screencolumns.h"

namespace {

// line (no line end) into folded, word by word: a word that does not fit after the row's
// words and a space starts the next row, the space becoming its line end.
void foldLine(std::string_view line, std::size_t columns, std::string& folded) {
  std::size_t rowWidth = 0;
  for (bool first = true;; first = false) {
    const std::size_t end = line.find(' ');
    const std::string_view word = line.substr(0, end);
    const std::size_t width = screenColumns(word);
    if (first) {
      rowWidth = width;
    } else if (rowWidth > 0 && rowWidth + 1 + width > columns) {
      folded += '\n';
      rowWidth = width;
    } else {
      folded += ' ';
      rowWidth += 1 + width;
    }
    folded += word;
    if (end == std::string_view::npos) return;
    line.remove_prefix(end + 1);
  }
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
