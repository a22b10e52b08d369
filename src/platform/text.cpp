// SPDX-License-Identifier: MIT
#include "platform/text.h"

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace {

// The multi-byte members of the set, in UTF-8.
constexpr std::array<std::string_view, 19> MULTI_BYTE_SPACES = {
    "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81",
    "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86",
    "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8",
    "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80",
};

// The range '\t' to '\r' is the five codes 9 to 13. Bytes of multi-byte characters lie outside it,
// whether char is signed or not.
bool isAsciiSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// No entry begins or ends with another, so at most one can match and the table's order does not
// matter.
template <typename Match>
std::size_t matchSpace(std::string_view text, Match matches) {
  for (std::string_view space : MULTI_BYTE_SPACES)
    if (matches(text, space)) return space.size();
  return 0;
}

}  // namespace

std::size_t whiteSpacePrefixLength(std::string_view text) {
  if (text.empty()) return 0;
  if (isAsciiSpace(text.front())) return 1;
  return matchSpace(text, [](std::string_view t, std::string_view s) { return t.starts_with(s); });
}

std::size_t whiteSpaceSuffixLength(std::string_view text) {
  if (text.empty()) return 0;
  if (isAsciiSpace(text.back())) return 1;
  return matchSpace(text, [](std::string_view t, std::string_view s) { return t.ends_with(s); });
}

// Each turn drops one whole character. Text that is all white space is emptied by the first loop,
// and the second then stops at once. The result points into the caller's storage.
std::string_view trimWhiteSpace(std::string_view text) {
  while (std::size_t n = whiteSpacePrefixLength(text)) text.remove_prefix(n);
  while (std::size_t n = whiteSpaceSuffixLength(text)) text.remove_suffix(n);
  return text;
}

std::string_view firstWord(std::string_view text) {
  while (std::size_t n = whiteSpacePrefixLength(text)) text.remove_prefix(n);
  // Stepping by single bytes cannot stop inside a character, since each table entry starts with a
  // lead byte. For "get\xC2\xA0key" end stops at 3, giving "get".
  std::size_t end = 0;
  while (end < text.size() && whiteSpacePrefixLength(text.substr(end)) == 0) ++end;
  return text.substr(0, end);
}

// Line ends stay, unlike in trimWhiteSpace.
std::string_view trimBlanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

std::string toLowerAscii(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = toLowerAscii(c);
  return lower;
}
