#include "platform/visibletext.h"

#include <cstdio>
#include <string>
#include <string_view>
#include <utility>

namespace {

// Characters a terminal acts on or applies unseen: the C1 controls and the
// bidirectional controls, which can reorder what is shown.
bool isHiddenCodePoint(unsigned cp) {
  return (cp >= 0x80 && cp <= 0x9F) || cp == 0x61C || cp == 0x200E || cp == 0x200F ||
         (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069);
}

// The code point of the two- or three-byte UTF-8 sequence text starts with, and its
// length; a length of 0 when text starts with no such sequence.
std::pair<unsigned, std::size_t> twoOrThreeByteSequence(std::string_view text) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const auto continues = [&](std::size_t i) { return i < text.size() && (byte(i) & 0xC0) == 0x80; };
  if (text.empty()) return {0, 0};
  if ((byte(0) & 0xE0) == 0xC0 && continues(1))
    return {(byte(0) & 0x1Fu) << 6 | (byte(1) & 0x3Fu), 2};
  if ((byte(0) & 0xF0) == 0xE0 && continues(1) && continues(2))
    return {(byte(0) & 0x0Fu) << 12 | (byte(1) & 0x3Fu) << 6 | (byte(2) & 0x3Fu), 3};
  return {0, 0};
}

}  // namespace

std::string visibleText(std::string_view text) {
  std::string shown;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if ((c < 0x20 && c != '\n' && c != '\t') || c == 0x7F) {
      shown += '^';
      shown += static_cast<char>(c ^ 0x40);
      continue;
    }
    const auto [cp, length] = twoOrThreeByteSequence(text.substr(i));
    if (length > 0 && isHiddenCodePoint(cp)) {
      char name[16];
      std::snprintf(name, sizeof name, "<U+%04X>", cp);
      shown += name;
      i += length - 1;
      continue;
    }
    shown += static_cast<char>(c);
  }
  return shown;
}
