// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Small text helpers that both the front end and the client use.

// White space is the Unicode set: tab, line feed, vertical tab, form feed, carriage
// return, space, U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F,
// U+205F and U+3000, recognised in their UTF-8 forms. Bytes that are not valid UTF-8
// are never white space.

// Length in bytes of the white-space character that starts text, or 0.
[[nodiscard]] std::size_t whiteSpacePrefixLength(std::string_view text);

// Length in bytes of the white-space character that ends text, or 0.
[[nodiscard]] std::size_t whiteSpaceSuffixLength(std::string_view text);

// text without white space at either end.
[[nodiscard]] std::string_view trimWhiteSpace(std::string_view text);

// The first white-space-separated word of text, or the empty view when it has none.
[[nodiscard]] std::string_view firstWord(std::string_view text);

// text without spaces and tabs at either end, as HTTP trims header values.
[[nodiscard]] std::string_view trimBlanks(std::string_view text);

// c, or its lower-case letter when it is an ASCII capital; other bytes are unchanged.
[[nodiscard]] constexpr char toLowerAscii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// text with its ASCII capitals lowered.
[[nodiscard]] std::string toLowerAscii(std::string_view text);
