// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "text/lookalike.h"

// Whether look-alikes of shell syntax are marked too (lookalike.h): the box marks them,
// so that what looks quoted or commented out is; other messages show them as they are.
enum class SyntaxLookAlikes { AsTheyAre, Marked };

// Why a character is shown by a form of its own rather than as it is.
enum class MarkKind : std::uint8_t {
  None,          // shown as it is
  Control,       // a C0 control or DEL, in caret notation
  NotUtf8,       // a byte that starts no well-formed UTF-8 sequence
  C1Control,     // U+0080..U+009F
  Reorders,      // a bidirectional control: it changes the order the text is drawn in
  NoRoom,        // a format character or another default-ignorable code point
  LineBreak,     // the line or paragraph separator
  Space,         // a space separator but U+0020, or the blank Braille pattern
  PrivateUse,    // Co
  Noncharacter,  // one of the 66 Unicode keeps out of text
  Unassigned,    // Cn, the noncharacters aside
  UnknownWidth,  // one the C library's wcwidth does not know, which terminals mis-draw
  ExtraMark,     // a combining mark after the second on one character
  LoneMark,      // a combining mark on a space, the line's start or a form: on nothing drawn
  LookAlike,     // a look-alike of shell syntax (lookalike.h)
};

// What a form stands for.
struct Mark {
  MarkKind Kind = MarkKind::None;
  char32_t Value = 0;  // the code point, or for Control and NotUtf8 the byte
  LookAlike Like;      // for MarkKind::LookAlike
};

// text from outside (a model's answer, a server's words, an environment value) as
// orvex shows it: every byte visible, and nothing that could move the cursor, clear the
// screen, reorder the text, take up no room, pile up above its row or pass for a plain
// space. Written as they are: line feed, tab and every other printable character.
// Otherwise:
// - each control byte in caret notation, as cat -v does (^@ … ^_, and ^? for DEL);
// - as <U+XXXX>: the C1 controls (U+0080..U+009F); every Default_Ignorable_Code_Point;
//   the categories Cf (format), Zl, Zp, Cs, Co (private use) and Cn (unassigned, the
//   noncharacters among them); every space separator (Zs) but U+0020, and U+2800; every
//   code point the C library's wcwidth does not know in the C.UTF-8 locale (its Unicode
//   is older than utf8proc's), which terminals draw wrongly or not at all; every
//   combining mark after the second on one character, and every one with no character
//   drawn as it is under it (after a space or tab, at the line's start, after a form),
//   which a terminal would draw over its neighbour (a bar over a space passes for |);
//   with SyntaxLookAlikes::Marked, the look-alikes of shell syntax;
// - as <0xXX>, each byte that starts no well-formed UTF-8 sequence (a stray or cut
//   sequence, an overlong form, an encoded surrogate), so that no terminal reads it in a
//   way of its own.
// Classes and widths are those of the Unicode version of the installed utf8proc.
[[nodiscard]] std::string visibleText(std::string_view text,
                                      SyntaxLookAlikes lookAlikes = SyntaxLookAlikes::AsTheyAre);

// visibleText(text) on one line, for a value shown inside a one-line message: line feed
// and tab are written in caret notation too (^J, ^I), so the text holds no control byte.
[[nodiscard]] std::string visibleLine(std::string_view text);

// What a combining mark shown next would be drawn on: a character written as it is (not a
// space, a tab, the line's start or a form), and how many marks it carries already.
struct Carrier {
  bool drawn = false;
  std::size_t marks = 0;
};

// text in visibleText's form, one character at a time, for a caller that lays the shown
// text out itself (the box, folding its lines): it cuts between forms, never inside one.
class VisibleCharacters {
public:
  VisibleCharacters(std::string_view text, SyntaxLookAlikes lookAlikes)
      : rest_(text), marksLookAlikes_(lookAlikes == SyntaxLookAlikes::Marked) {}

  // True once every byte of the text is shown.
  [[nodiscard]] bool done() const { return rest_.empty(); }

  // Appends the next character's form to shown (line feed and tab as they are, for the
  // caller to lay out) and returns what that form stands for, MarkKind::None when the
  // character is written as it is.
  Mark appendNext(std::string& shown);

private:
  std::string_view rest_;
  Carrier carrier_;
  bool marksLookAlikes_;
  LookAlikes lookAlikes_;
};
