// SPDX-License-Identifier: MIT
#include "text/visibletext.h"

#include <utf8proc.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/utf8.h"
#include "text/lookalike.h"
#include "text/screencolumns.h"

namespace {

// Combining marks one character may carry before the rest are shown by code point: two
// stack above or below a letter as a language needs, more spill out of the row.
constexpr std::size_t MOST_MARKS = 2;

// Appends open + value in upper-case hexadecimal, at least minDigits digits, + ">" to
// shown: the form of a byte or a code point, bytes long in the text (which it returns),
// ASCII on the screen.
std::size_t appendCode(std::string& shown, std::string_view open, char32_t value,
                       std::size_t minDigits, std::size_t bytes) {
  char digits[8];
  std::size_t count = 0;
  for (; value != 0 || count < minDigits; value >>= 4)
    digits[count++] = "0123456789ABCDEF"[value & 0xF];
  shown += open;
  while (count > 0) shown += digits[--count];
  shown += '>';
  return bytes;
}

bool isCombiningMark(utf8proc_category_t category) {
  return category == UTF8PROC_CATEGORY_MN || category == UTF8PROC_CATEGORY_MC ||
         category == UTF8PROC_CATEGORY_ME;
}

bool reorders(utf8proc_int32_t codePoint) {
  switch (utf8proc_get_property(codePoint)->bidi_class) {
    case UTF8PROC_BIDI_CLASS_LRE:
    case UTF8PROC_BIDI_CLASS_LRO:
    case UTF8PROC_BIDI_CLASS_RLE:
    case UTF8PROC_BIDI_CLASS_RLO:
    case UTF8PROC_BIDI_CLASS_PDF:
    case UTF8PROC_BIDI_CLASS_LRI:
    case UTF8PROC_BIDI_CLASS_RLI:
    case UTF8PROC_BIDI_CLASS_FSI:
    case UTF8PROC_BIDI_CLASS_PDI: return true;
    default: return false;
  }
}

// Why cp is shown by code point whatever comes before it, if it is: a terminal acts on
// it, draws it as nothing, draws it as a space the shell does not split words at, or
// draws it its own way.
MarkKind markOf(char32_t cp, utf8proc_category_t category) {
  const auto codePoint = static_cast<utf8proc_int32_t>(cp);
  switch (category) {
    case UTF8PROC_CATEGORY_CC: return MarkKind::C1Control;  // the C0 controls and DEL are ASCII
    case UTF8PROC_CATEGORY_CF: return reorders(codePoint) ? MarkKind::Reorders : MarkKind::NoRoom;
    case UTF8PROC_CATEGORY_ZL:
    case UTF8PROC_CATEGORY_ZP: return MarkKind::LineBreak;
    case UTF8PROC_CATEGORY_CS:
    case UTF8PROC_CATEGORY_CN:
      return (cp & 0xFFFE) == 0xFFFE || (cp >= 0xFDD0 && cp <= 0xFDEF) ? MarkKind::Noncharacter
                                                                       : MarkKind::Unassigned;
    case UTF8PROC_CATEGORY_CO: return MarkKind::PrivateUse;
    case UTF8PROC_CATEGORY_ZS: return cp == U' ' ? MarkKind::None : MarkKind::Space;
    default:
      if (cp == U'\u2800') return MarkKind::Space;
      if (utf8proc_get_property(codePoint)->ignorable) return MarkKind::NoRoom;
      return knownToCLibrary(cp) ? MarkKind::None : MarkKind::UnknownWidth;
  }
}

// Appends the visible form of text's first character and returns the bytes of text it
// took; keepLayout leaves line feed and tab as they are. carrier is what a combining mark
// would be drawn on, and becomes what the next one would; lookAlikes, asked of every
// character, marks those of shell syntax (nullptr: shown as they are). mark is set to
// what the form stands for.
std::size_t appendVisible(std::string_view text, Carrier& carrier, LookAlikes* lookAlikes,
                          std::string& shown, bool keepLayout, Mark& mark) {
  mark = {};
  const LookAlike lookAlike = lookAlikes != nullptr ? lookAlikes->of(text) : LookAlike{};
  const auto c = static_cast<unsigned char>(text.front());
  if (c < 0x80) {
    carrier = {};
    if ((c == '\n' || c == '\t') && keepLayout) {
      shown += static_cast<char>(c);
      return 1;
    }
    if (c < 0x20 || c == 0x7F) {
      mark = {MarkKind::Control, c, {}};
      shown += '^';
      shown += static_cast<char>(c ^ 0x40);
      return 1;
    }
    if (lookAlike.Kind != LookAlikeKind::None) {
      mark = {MarkKind::LookAlike, c, lookAlike};
      return appendCode(shown, "<U+", c, 4, 1);
    }
    carrier.drawn = c != ' ';
    shown += static_cast<char>(c);
    return 1;
  }
  const Utf8Character character = decodeUtf8(text);
  if (character.Length == 0) {
    carrier = {};
    mark = {MarkKind::NotUtf8, c, {}};
    return appendCode(shown, "<0x", c, 2, 1);
  }
  const auto codePoint = static_cast<utf8proc_int32_t>(character.CodePoint);
  const utf8proc_category_t category = utf8proc_category(codePoint);
  const bool combining = isCombiningMark(category);
  mark = {markOf(character.CodePoint, category), character.CodePoint, {}};
  if (mark.Kind == MarkKind::None && combining)
    mark.Kind = !carrier.drawn                   ? MarkKind::LoneMark
                : carrier.marks + 1 > MOST_MARKS ? MarkKind::ExtraMark
                                                 : MarkKind::None;
  if (mark.Kind == MarkKind::None && lookAlike.Kind != LookAlikeKind::None)
    mark = {MarkKind::LookAlike, character.CodePoint, lookAlike};
  // A mark shown as it is joins its character; one shown by code point draws nothing on
  // it, and leaves the next on a form.
  if (combining) {
    ++carrier.marks;
    if (mark.Kind != MarkKind::None && mark.Kind != MarkKind::ExtraMark) carrier = {};
  } else {
    carrier = {mark.Kind == MarkKind::None, 0};
  }
  if (mark.Kind != MarkKind::None)
    return appendCode(shown, "<U+", character.CodePoint, 4, character.Length);
  shown += text.substr(0, character.Length);
  return character.Length;
}

std::string visible(std::string_view text, bool keepLayout, SyntaxLookAlikes lookAlikes) {
  std::string shown;
  shown.reserve(text.size());
  Carrier carrier;
  LookAlikes marked;
  LookAlikes* const asked = lookAlikes == SyntaxLookAlikes::Marked ? &marked : nullptr;
  Mark mark;
  while (!text.empty())
    text.remove_prefix(appendVisible(text, carrier, asked, shown, keepLayout, mark));
  return shown;
}

}  // namespace

Mark VisibleCharacters::appendNext(std::string& shown) {
  Mark mark;
  rest_.remove_prefix(
      appendVisible(rest_, carrier_, marksLookAlikes_ ? &lookAlikes_ : nullptr, shown, true, mark));
  return mark;
}

std::string visibleText(std::string_view text, SyntaxLookAlikes lookAlikes) {
  return visible(text, true, lookAlikes);
}

std::string visibleLine(std::string_view text) {
  return visible(text, false, SyntaxLookAlikes::AsTheyAre);
}
