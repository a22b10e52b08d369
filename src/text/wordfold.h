// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// text with each line folded between words into rows of at most columns (0: unchanged):
// a space where a row ends becomes a line end, every other byte stays; a word longer than
// a row gets a row of its own, which the terminal wraps. Widths are screenColumns', so a
// style's control sequence (the reverse video of a notice's form) takes no column.
[[nodiscard]] std::string foldedBetweenWords(std::string_view text, std::size_t columns);
