// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "text/lookalike.h"

// Whether look-alikes of shell syntax are marked too (lookalike.h): the box marks them,
// so that what looks quoted or commented out is; other messages show them as they are.
enum class SyntaxLookAlikes { AsTheyAre, Marked };

// text from outside (a model's answer, a server's words, an environment value) as
// orvex shows it: every byte visible, and nothing that could move the cursor, clear the
// screen, reorder the text, take up no room, pile up above its row or pass for a plain
// space. Written as they are: line feed, tab and every other printable character.
// Otherwise:
// - each control byte in caret notation, as cat -v does (^@ … ^_, and ^? for DEL);
// - as <U+XXXX>: the C1 controls (U+0080..U+009F); every Default_Ignorable_Code_Point;
//   the categories Cf (format), Zl, Zp, Cs, Co (private use) and Cn (unassigned, the
//   noncharacters among them); every space separator (Zs) but U+0020, and U+2800; and
//   every combining mark after the second on one character; with SyntaxLookAlikes::Marked,
//   the look-alikes of shell syntax;
// - as <0xXX>, each byte that starts no well-formed UTF-8 sequence (a stray or cut
//   sequence, an overlong form, an encoded surrogate), so that no terminal reads it in a
//   way of its own.
// Classes and widths are those of the Unicode version of the installed utf8proc.
[[nodiscard]] std::string visibleText(std::string_view text,
                                      SyntaxLookAlikes lookAlikes = SyntaxLookAlikes::AsTheyAre);

// visibleText(text) on one line, for a value shown inside a one-line message: line feed
// and tab are written in caret notation too (^J, ^I), so the text holds no control byte.
[[nodiscard]] std::string visibleLine(std::string_view text);

// text in visibleText's form, one character at a time, for a caller that lays the shown
// text out itself (the box, folding its lines): it cuts between forms, never inside one.
class VisibleCharacters {
public:
  VisibleCharacters(std::string_view text, SyntaxLookAlikes lookAlikes)
      : rest_(text), marksLookAlikes_(lookAlikes == SyntaxLookAlikes::Marked) {}

  // True once every byte of the text is shown.
  [[nodiscard]] bool done() const { return rest_.empty(); }

  // Appends the next character's form to shown: line feed and tab as they are, for the
  // caller to lay out.
  void appendNext(std::string& shown);

private:
  std::string_view rest_;
  std::size_t marks_ = 0;  // combining marks on the character shown last
  bool marksLookAlikes_;
  LookAlikes lookAlikes_;
};
