// SPDX-License-Identifier: MIT
#include "text/screencolumns.h"

#include <utf8proc.h>

#include <algorithm>
#include <clocale>  // IWYU pragma: keep (newlocale, uselocale, freelocale)
#include <cstddef>
#include <cwchar>
#include <string_view>

#include "platform/utf8.h"

// Why two sources: terminals measure with one or the other (tmux and many emulators with
// wcwidth, others with a Unicode library), and the two disagree on hundreds of code
// points. utf8proc 2.8 gives 1 column to the hexagrams U+4DC0.. and the circled numbers
// U+3248.. that wcwidth gives 2, and 0 to spacing marks (U+093E) drawn 1 wide; wcwidth
// gives 0 to conjoining Hangul vowels and finals (U+1161..) that utf8proc gives 1. A
// count wider than the terminal's only moves the right border; a narrower one lets a row
// wrap past the frame and push the box's top off the screen. So the box errs wide.

namespace {

// The C.UTF-8 locale's character data, made on the first width asked for (so never
// for --version, or a box for no terminal), freed at exit. Invalid when the system has
// no C.UTF-8; then utf8proc's widths stand alone.
class Utf8Locale {
public:
  Utf8Locale() : locale_(::newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{})) {}
  ~Utf8Locale() {
    if (locale_ != locale_t{}) ::freelocale(locale_);
  }
  Utf8Locale(const Utf8Locale&) = delete;
  Utf8Locale& operator=(const Utf8Locale&) = delete;

  [[nodiscard]] locale_t handle() const { return locale_; }

private:
  locale_t locale_;
};

// This thread measures in the C.UTF-8 locale while one of these lives, and in the locale
// it had before afterwards.
class InUtf8Locale {
public:
  InUtf8Locale() {
    static const Utf8Locale utf8;
    if (utf8.handle() != locale_t{}) previous_ = ::uselocale(utf8.handle());
  }
  ~InUtf8Locale() {
    if (previous_ != locale_t{}) ::uselocale(previous_);
  }
  InUtf8Locale(const InUtf8Locale&) = delete;
  InUtf8Locale& operator=(const InUtf8Locale&) = delete;

  [[nodiscard]] bool active() const { return previous_ != locale_t{}; }

private:
  locale_t previous_{};
};

// codePoint's columns; wcwidth is asked only while locale is active.
std::size_t columnsIn(const InUtf8Locale& locale, char32_t codePoint) {
  const auto cp = static_cast<utf8proc_int32_t>(codePoint);
  int columns = utf8proc_charwidth(cp);
  if (locale.active()) columns = std::max(columns, ::wcwidth(static_cast<wchar_t>(codePoint)));
  if (utf8proc_category(cp) == UTF8PROC_CATEGORY_MC) columns = std::max(columns, 1);
  return static_cast<std::size_t>(columns);
}

// The length of the control sequence text starts with: ESC [, parameter and
// intermediate bytes, a final byte; 0 when it starts with none.
std::size_t controlSequenceAt(std::string_view text) {
  if (text.size() < 2 || text[0] != '\x1b' || text[1] != '[') return 0;
  for (std::size_t i = 2; i < text.size(); ++i)
    if (text[i] >= 0x40 && text[i] <= 0x7E) return i + 1;
  return 0;
}

// Calls each(columns, offset) for every character of text in turn, offset where in text
// it starts; a control sequence is passed over.
template <typename Each>
void forEachWidth(std::string_view text, const Each& each) {
  const InUtf8Locale locale;
  for (std::size_t at = 0; at < text.size();) {
    const std::string_view rest = text.substr(at);
    if (const std::size_t sequence = controlSequenceAt(rest); sequence > 0) {
      at += sequence;
      continue;
    }
    const Utf8Character character = decodeUtf8(rest);
    if (character.Length == 0) {
      each(1, at);
      ++at;
      continue;
    }
    each(columnsIn(locale, character.CodePoint), at);
    at += character.Length;
  }
}

}  // namespace

std::size_t screenColumns(char32_t codePoint) {
  const InUtf8Locale locale;
  return columnsIn(locale, codePoint);
}

std::size_t screenColumns(std::string_view text) {
  std::size_t columns = 0;
  forEachWidth(text, [&columns](std::size_t width, std::size_t) { columns += width; });
  return columns;
}

ScreenPosition screenPositionAfter(std::string_view text, std::size_t columns) {
  ScreenPosition position;
  forEachWidth(text, [&](std::size_t width, std::size_t offset) {
    if (columns > 0 && position.Column > 0 && position.Column + width > columns) {
      ++position.Row;
      position.Column = 0;
      position.RowStart = offset;
    }
    position.Column += width;
  });
  // A character wider than the whole row runs past its end; the cursor stops there.
  if (columns > 0) position.Column = std::min(position.Column, columns);
  return position;
}

std::size_t screenRows(std::string_view text, std::size_t columns) {
  std::size_t rows = 0;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    rows += screenPositionAfter(text.substr(0, end), columns).Row + 1;
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return rows;
}

bool knownToCLibrary(char32_t codePoint) {
  const InUtf8Locale locale;
  return !locale.active() || ::wcwidth(static_cast<wchar_t>(codePoint)) >= 0;
}
