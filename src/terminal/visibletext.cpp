#include "terminal/visibletext.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <string>
#include <string_view>

namespace {

// A closed range of code points.
struct CodePointRange {
  char32_t first;
  char32_t last;
};

// The characters shown by code point: the C1 controls, which a terminal acts on, and
// those that take no visible space. Follows Unicode 15.1 (category Cf and the named
// others). Written by hand because the box needs these few ranges only, while a
// Unicode library (ICU) would add a large run-time dependency for them. Sorted.
constexpr CodePointRange MARKED[] = {
    {0x0080, 0x009F},    // C1 controls
    {0x00AD, 0x00AD},    // soft hyphen
    {0x0600, 0x0605},    // Arabic number signs
    {0x061C, 0x061C},    // Arabic letter mark
    {0x06DD, 0x06DD},    // Arabic end of ayah
    {0x070F, 0x070F},    // Syriac abbreviation mark
    {0x0890, 0x0891},    // Arabic pound and piastre marks above
    {0x08E2, 0x08E2},    // Arabic disputed end of ayah
    {0x115F, 0x1160},    // Hangul choseong and jungseong fillers
    {0x180E, 0x180E},    // Mongolian vowel separator
    {0x200B, 0x200F},    // zero-width space, non-joiner, joiner; LRM, RLM
    {0x2028, 0x202E},    // line and paragraph separators; bidirectional embeddings
    {0x2060, 0x2064},    // word joiner, invisible operators
    {0x2066, 0x206F},    // bidirectional isolates, deprecated format characters
    {0x3164, 0x3164},    // Hangul filler
    {0xFE00, 0xFE0F},    // variation selectors
    {0xFEFF, 0xFEFF},    // zero-width no-break space (byte order mark)
    {0xFFA0, 0xFFA0},    // halfwidth Hangul filler
    {0xFFF9, 0xFFFB},    // interlinear annotation controls
    {0x110BD, 0x110BD},  // Kaithi number sign
    {0x110CD, 0x110CD},  // Kaithi number sign above
    {0x13430, 0x1343F},  // Egyptian hieroglyph format controls
    {0x1BCA0, 0x1BCA3},  // shorthand format controls
    {0x1D173, 0x1D17A},  // musical symbol beam, tie, slur and phrase controls
    {0xE0001, 0xE0001},  // language tag
    {0xE0020, 0xE007F},  // tag characters
    {0xE0100, 0xE01EF},  // variation selectors supplement
};

bool isMarked(char32_t cp) {
  const auto* after =
      std::upper_bound(std::begin(MARKED), std::end(MARKED), cp,
                       [](char32_t c, const CodePointRange& r) { return c < r.first; });
  return after != std::begin(MARKED) && cp <= std::prev(after)->last;
}

// A UTF-8 sequence's code point and length in bytes; length 0 when text does not start
// with a lead byte of two to four bytes followed by as many continuation bytes.
// Overlong forms are decoded too, so that no form a terminal might act on passes raw.
struct Sequence {
  char32_t codePoint = 0;
  std::size_t length = 0;
};

Sequence sequenceAtStart(std::string_view text) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  std::size_t length = 0;
  char32_t cp = 0;
  if ((byte(0) & 0xE0) == 0xC0) {
    length = 2;
    cp = byte(0) & 0x1Fu;
  } else if ((byte(0) & 0xF0) == 0xE0) {
    length = 3;
    cp = byte(0) & 0x0Fu;
  } else if ((byte(0) & 0xF8) == 0xF0) {
    length = 4;
    cp = byte(0) & 0x07u;
  } else {
    return {};
  }
  if (text.size() < length) return {};
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return {};
    cp = cp << 6 | (byte(i) & 0x3Fu);
  }
  return {cp, length};
}

// Appends the visible form of text's first character; keepLayout leaves line feed and
// tab as they are. Returns the bytes that character took.
std::size_t appendVisible(std::string_view text, std::string& shown, bool keepLayout) {
  const auto c = static_cast<unsigned char>(text.front());
  const bool layout = c == '\n' || c == '\t';
  if ((c < 0x20 && !(layout && keepLayout)) || c == 0x7F) {
    shown += '^';
    shown += static_cast<char>(c ^ 0x40);
    return 1;
  }
  const Sequence sequence = sequenceAtStart(text);
  if (sequence.length == 0) {
    shown += static_cast<char>(c);
    return 1;
  }
  if (isMarked(sequence.codePoint)) {
    char name[16];
    std::snprintf(name, sizeof name, "<U+%04X>", static_cast<unsigned>(sequence.codePoint));
    shown += name;
  } else {
    shown += text.substr(0, sequence.length);
  }
  return sequence.length;
}

std::string visible(std::string_view text, bool keepLayout) {
  std::string shown;
  shown.reserve(text.size());
  while (!text.empty()) text.remove_prefix(appendVisible(text, shown, keepLayout));
  return shown;
}

}  // namespace

std::size_t appendVisibleCharacter(std::string_view text, std::string& shown) {
  return appendVisible(text, shown, true);
}

std::string visibleText(std::string_view text) { return visible(text, true); }

std::string visibleLine(std::string_view text) { return visible(text, false); }
