// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <string_view>

// The columns a terminal draws a character in, counted so that they are never fewer: the
// wider of the Unicode library's width (utf8proc) and the C library's wcwidth in the
// C.UTF-8 locale, whatever locale the user has, and at least 1 for a spacing mark (Mc).
// A code point wcwidth does not know counts as utf8proc has it (visibleText shows it by
// code point). Every count of the box
// that depends on widths goes through here.
[[nodiscard]] std::size_t screenColumns(char32_t codePoint);

// The columns of text (UTF-8) drawn on one row, screenColumns' sum over its characters;
// a byte that starts no well-formed sequence counts as one column, a control sequence
// (ESC [ … and its final byte, as SGR's styles are) none.
[[nodiscard]] std::size_t screenColumns(std::string_view text);

// The screen rows text takes on a terminal columns wide (0: one row a line), as the
// terminal wraps it: each line ("\n"-ended, and a last one without) starts a row, a
// character that does not fit in what is left of a row goes to the next (so a wide one
// never starts in a row's last column), and a line exactly as wide as the screen takes
// one row. Widths are screenColumns'.
[[nodiscard]] std::size_t screenRows(std::string_view text, std::size_t columns);

// Where the cursor stands once text (one line, no line end) is written from a row's start
// on a terminal columns wide (0: rows without end), as screenRows wraps it.
struct ScreenPosition {
  std::size_t Row = 0;       // counted from the first, 0
  std::size_t Column = 0;    // columns itself on a full row: the terminal holds the cursor at
                             // its end until the next character wraps
  std::size_t RowStart = 0;  // where in text the cursor's row starts
};
[[nodiscard]] ScreenPosition screenPositionAfter(std::string_view text, std::size_t columns);

// Whether the C library's wcwidth knows codePoint in the C.UTF-8 locale (gives it a
// width, not -1); true where there is no such locale to ask.
[[nodiscard]] bool knownToCLibrary(char32_t codePoint);
