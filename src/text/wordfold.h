// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// text with each line folded between words into rows of at most columns (0: unchanged):
// a space where a row ends becomes a line end, every other byte stays; a word longer than
// a row gets a row of its own, which the terminal wraps. A byte counts as a column, never
// fewer than a terminal draws for the printable UTF-8 of orvex's notices.
[[nodiscard]] std::string foldedBetweenWords(std::string_view text, std::size_t columns);
