// SPDX-License-Identifier: MIT
#include "text/marknotice.h"

#include <utf8proc.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>

#include "lookalike_table.h"  // generated at build time (src/generator)
#include "text/lookalike.h"
#include "text/screencolumns.h"
#include "text/visibletext.h"

namespace {

// The C0 controls' and DEL's names, which Unicode gives as aliases only and ICU not at
// all: those of ASCII, as a terminal's manual calls them.
constexpr std::string_view CONTROL_NAMES[] = {"null",
                                              "start of heading",
                                              "start of text",
                                              "end of text",
                                              "end of transmission",
                                              "enquiry",
                                              "acknowledge",
                                              "bell",
                                              "backspace",
                                              "tab",
                                              "line feed",
                                              "vertical tab",
                                              "form feed",
                                              "carriage return",
                                              "shift out",
                                              "shift in",
                                              "data link escape",
                                              "device control one",
                                              "device control two",
                                              "device control three",
                                              "device control four",
                                              "negative acknowledge",
                                              "synchronous idle",
                                              "end of transmission block",
                                              "cancel",
                                              "end of medium",
                                              "substitute",
                                              "escape",
                                              "file separator",
                                              "group separator",
                                              "record separator",
                                              "unit separator"};

// codePoint's entry in the generated names: its Unicode name, then a tab and the ASCII it
// is drawn like where it has that; empty when the table names it not.
std::string_view entryOf(char32_t codePoint) {
  // Each table entry packs the code point in the upper 32 bits and an offset into LOOKALIKE_NAMES
  // in the lower 32. A key with a zero lower half sorts at or before the entry of its own code
  // point, whatever offset that holds: U+2019 gives 0x0000201900000000.
  const std::uint64_t key = static_cast<std::uint64_t>(codePoint) << 32;
  // The binary search holds only while the generated table is sorted ascending by these packed
  // values.
  const auto* found = std::lower_bound(std::begin(LOOKALIKE_NAMED), std::end(LOOKALIKE_NAMED), key);
  // For a code point not in the table, lower_bound stops at the next higher entry or at the end,
  // so the end is ruled out before the upper half is compared.
  if (found == std::end(LOOKALIKE_NAMED) || *found >> 32 != codePoint) return {};
  // The view runs to the first NUL after the offset, so each entry must be NUL-terminated. It
  // points into the table and copies nothing.
  return std::string_view(LOOKALIKE_NAMES + (*found & 0xFFFFFFFFU));
}

std::string_view scriptName(std::uint8_t script) {
  // A script number past the table takes entry 0, which keeps the index below in bounds.
  if (script >= std::size(LOOKALIKE_SCRIPT_AT)) script = 0;
  // The offset is stored above the lowest bit, which the shift drops: a value of 13 gives offset
  // 6.
  return std::string_view(LOOKALIKE_SCRIPT_NAMES + (LOOKALIKE_SCRIPT_AT[script] >> 1));
}

// "a Cyrillic", "an Armenian".
std::string withArticle(std::string_view name) {
  // The empty check comes first because front() on an empty view is undefined. The choice goes by
  // the first letter's spelling, not its sound.
  const bool vowel =
      !name.empty() && std::string_view("AEIOUaeiou").find(name.front()) != std::string_view::npos;
  return (vowel ? "an " : "a ") + std::string(name);
}

bool isLetter(char32_t codePoint) {
  const utf8proc_category_t category = utf8proc_category(static_cast<utf8proc_int32_t>(codePoint));
  // Relies on utf8proc numbering Lu, Ll, Lt, Lm and Lo in a row; combining marks and digits lie
  // outside that range.
  return category >= UTF8PROC_CATEGORY_LU && category <= UTF8PROC_CATEGORY_LO;
}

// Why mark's character is marked.
std::string reasonOf(const Mark& mark, std::string_view drawnLike) {
  // Only the script reasons at the end use this; its leading space joins it to the script's name,
  // as in "a Cyrillic letter".
  const std::string letter = isLetter(mark.Value) ? " letter" : " character";
  switch (mark.Kind) {
    case MarkKind::NotUtf8:
      return "a byte of no UTF-8 character: terminals read it each their own way";
    case MarkKind::C1Control: return "a control character: terminals act on it";
    case MarkKind::Reorders: return "changes the order in which the text around it is drawn";
    case MarkKind::NoRoom:
      // Some take room all the same: the soft hyphen (drawn as - by most terminals, as
      // nothing by others), the Arabic number signs, the Hangul fillers.
      if (screenColumns(mark.Value) == 0) return "takes no space on the screen";
      // NoRoom covers both format characters (Cf, such as the soft hyphen) and other
      // default-ignorable code points (such as the Hangul filler, a letter by category), so the
      // category picks the wording.
      return utf8proc_category(static_cast<utf8proc_int32_t>(mark.Value)) == UTF8PROC_CATEGORY_CF
                 ? "a format character that terminals draw each their own way, if at all"
                 : "meant to be invisible, but terminals draw it each their own way";
    case MarkKind::LineBreak: return "a line break that the shell reads as part of a word";
    case MarkKind::Space: return "looks like a space but the shell reads it as part of a word";
    case MarkKind::PrivateUse:
      return "a private-use character: terminals draw it each their own way";
    case MarkKind::Noncharacter: return "a noncharacter: terminals draw it each their own way";
    case MarkKind::Unassigned:
      return "a code point Unicode has not assigned: terminals draw it each their own way";
    case MarkKind::UnknownWidth:
      return "a character this system's C library does not know: terminals may draw it wrongly or "
             "not at all";
    case MarkKind::ExtraMark:
      return "a combining mark beyond the second on one character, shown apart so that the pile "
             "stays in its row";
    case MarkKind::LoneMark:
      return "a combining mark with no character drawn under it, which terminals draw over what "
             "is beside it";
    // The one kind that goes on to the second switch, since its reason depends on mark.Like.
    case MarkKind::LookAlike: break;
    case MarkKind::None:
    case MarkKind::Control: return {};
  }
  switch (mark.Like.Kind) {
    case LookAlikeKind::Syntax: {
      // The table names what the characters the box may mark are drawn like; a Unicode
      // library newer than ICU's may mark one the table does not know.
      if (drawnLike == " ") return "looks like a space but the shell reads it as part of a word";
      return "looks like " + (drawnLike.empty() ? "shell syntax" : std::string(drawnLike)) +
             " but the shell reads it as a letter";
    }
    // With "1" after the tab in the entry this reads "looks like 1 but the shell does not read it
    // as a digit"; without a drawn form it says "a digit".
    case LookAlikeKind::Digit:
      return "looks like " + (drawnLike.empty() ? "a digit" : std::string(drawnLike)) +
             " but the shell does not read it as a digit";
    case LookAlikeKind::Dash: return "a dash, which the shell reads as a letter, not as -";
    case LookAlikeKind::Frame: return "could pass for the box's frame";
    // Needs both scripts: the character's own and that of the word around it. The two cases below
    // name only the first, as their text already says Latin.
    case LookAlikeKind::OtherScript:
      return withArticle(scriptName(mark.Like.Script)) + letter + " inside " +
             withArticle(scriptName(mark.Like.WordScript)) + " word";
    case LookAlikeKind::WholeScript:
      return withArticle(scriptName(mark.Like.Script)) + letter + " in a word that looks Latin";
    case LookAlikeKind::ReadsAsLatin:
      return withArticle(scriptName(mark.Like.Script)) + letter + " that looks Latin";
    case LookAlikeKind::None: break;
  }
  return {};
}

}  // namespace

std::string noticeOf(const Mark& mark) {
  // DEL is tested first because 0x7F & 0x1F is 31, which would name it "unit separator". For the
  // C0 controls the mask leaves the value as it is and keeps the index within the 32 names: 0x0D
  // picks entry 13, "carriage return".
  if (mark.Kind == MarkKind::Control)
    return std::string(mark.Value == 0x7F ? "delete" : CONTROL_NAMES[mark.Value & 0x1F]);
  // For NotUtf8, Value is a raw byte, not a code point: looked up, a stray 0xE9 would be taken for
  // U+00E9 and given that character's name.
  const std::string_view entry =
      mark.Kind == MarkKind::NotUtf8 ? std::string_view() : entryOf(mark.Value);
  const std::size_t tab = entry.find('\t');
  // Without a tab, tab is npos and substr takes the whole entry as the name.
  const std::string_view name = entry.substr(0, tab);
  // npos has to be caught here: npos + 1 wraps to 0, and the whole name would pass for the drawn
  // form.
  const std::string_view drawnLike = tab == std::string_view::npos ? "" : entry.substr(tab + 1);
  const std::string reason = reasonOf(mark, drawnLike);
  // A character the table does not name, or a stray byte, gets its reason alone, with no colon
  // before it.
  return name.empty() ? reason : std::string(name) + ": " + reason;
}
