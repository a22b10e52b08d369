#include "cli/resultbox.h"

#include <array>
#include <cstdio>

namespace {

// The UTF-8 forms of the bidirectional controls, which a terminal applies unseen.
constexpr std::array<std::string_view, 12> BIDI_CONTROLS = {
    "\xD8\x9C",     "\xE2\x80\x8E", "\xE2\x80\x8F", "\xE2\x80\xAA", "\xE2\x80\xAB", "\xE2\x80\xAC",
    "\xE2\x80\xAD", "\xE2\x80\xAE", "\xE2\x81\xA6", "\xE2\x81\xA7", "\xE2\x81\xA8", "\xE2\x81\xA9",
};

// The code point of the two- or three-byte UTF-8 sequence that sequence holds.
unsigned codePoint(std::string_view sequence) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(sequence[i]) & 0x3Fu; };
  if (sequence.size() == 2) return (static_cast<unsigned char>(sequence[0]) & 0x1Fu) << 6 | byte(1);
  return (static_cast<unsigned char>(sequence[0]) & 0x0Fu) << 12 | byte(1) << 6 | byte(2);
}

std::string codePointName(unsigned cp) {
  char name[16];
  std::snprintf(name, sizeof name, "<U+%04X>", cp);
  return name;
}

}  // namespace

std::string visibleText(std::string_view answer) {
  std::string shown;
  for (std::size_t i = 0; i < answer.size(); ++i) {
    const auto c = static_cast<unsigned char>(answer[i]);
    if ((c < 0x20 && c != '\n' && c != '\t') || c == 0x7F) {
      shown += '^';
      shown += static_cast<char>(c ^ 0x40);
      continue;
    }
    const std::string_view rest = answer.substr(i);
    // C1 controls: U+0080..U+009F are C2 80..C2 9F in UTF-8.
    if (c == 0xC2 && rest.size() >= 2 && static_cast<unsigned char>(rest[1]) >= 0x80 &&
        static_cast<unsigned char>(rest[1]) <= 0x9F) {
      shown += codePointName(codePoint(rest.substr(0, 2)));
      ++i;
      continue;
    }
    bool bidi = false;
    for (std::string_view control : BIDI_CONTROLS) {
      if (!rest.starts_with(control)) continue;
      shown += codePointName(codePoint(control));
      i += control.size() - 1;
      bidi = true;
      break;
    }
    if (!bidi) shown += static_cast<char>(c);
  }
  return shown;
}

std::string resultBox(std::string_view answer) {
  const std::string shown = visibleText(answer);
  std::string border;
  for (std::size_t i = 0; i < shown.size() + 2; ++i) border += "─";
  return "┌" + border + "┐\n│ " + shown + " │\n└" + border + "┘\n";
}
