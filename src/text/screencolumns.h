// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <string_view>

// The columns a terminal draws a character in, counted so that they are never fewer: the
// wider of the Unicode library's width (utf8proc) and the C library's wcwidth in the
// C.UTF-8 locale, whatever locale the user has, and at least 1 for a spacing mark (Mc).
// A code point wcwidth does not know counts as utf8proc has it. Every count of the box
// that depends on widths goes through here.
[[nodiscard]] std::size_t screenColumns(char32_t codePoint);

// The columns of text (UTF-8) drawn on one row, screenColumns' sum over its characters;
// a byte that starts no well-formed sequence counts as one column.
[[nodiscard]] std::size_t screenColumns(std::string_view text);
