// SPDX-License-Identifier: MIT
#pragma once

#include <utf8proc.h>

#include <cstddef>
#include <string_view>

// The character a text starts with, read as well-formed UTF-8: its code point and its
// length in bytes.
struct Utf8Character {
  char32_t CodePoint = 0;
  std::size_t Length = 0;  // 0: text is empty or starts with no well-formed sequence
};

// Decodes the first character of text with the Unicode library's decoder, the one UTF-8
// decoder of the product. Not well-formed, so Length 0: a continuation byte without its
// lead, a cut sequence, an overlong form, a UTF-16 surrogate, a code point past U+10FFFF.
[[nodiscard]] inline Utf8Character decodeUtf8(std::string_view text) {
  utf8proc_int32_t codePoint = 0;
  const utf8proc_ssize_t length =
      utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data()),
                       static_cast<utf8proc_ssize_t>(text.size()), &codePoint);
  if (length <= 0) return {};
  return {static_cast<char32_t>(codePoint), static_cast<std::size_t>(length)};
}
