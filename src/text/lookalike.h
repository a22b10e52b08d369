// SPDX-License-Identifier: MIT
#pragma once

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <string_view>

// Why the box marks a character as a look-alike, from the table generated from ICU at
// build time (Unicode's confusable skeletons, NFKC forms, names and scripts).
enum class LookAlikeKind : std::uint8_t {
  None,
  // A non-ASCII character drawn like ASCII that a shell reads as syntax or in a path
  // (' " ` \ # ; | & $ < > ( ) { } [ ] / . ~ * ? = ! - and space): its skeleton or NFKC
  // form is nothing but those; a non-letter whose skeleton is only l, I or | (ICU's
  // skeleton of | is l) or the vertical stroke 丨 or │, a symbol Unicode names a vertical
  // line or bar, a thin block at a cell's edge, the Latin clicks and a few more the
  // generator names, each with its reason.
  Syntax,
  Dash,          // a dash (category Pd) or a minus sign, drawn like -
  Frame,         // a stroke with a vertical part or a corner like the frame's, inside the box
  Digit,         // a digit whose NFKC form is ASCII, in a run of digits next to < > or &
  OtherScript,   // a character of a script other than the one its mixed word keeps
  WholeScript,   // a letter of a non-Latin script, in a word whose letters all read as Latin
  ReadsAsLatin,  // a letter of a non-Latin script whose letters in its word all read as
                 // Latin, in a word mostly of that script whose letters do not all
};

struct LookAlike {
  LookAlikeKind Kind = LookAlikeKind::None;
  std::uint8_t Script = 0;      // the character's script, for the kinds of scripts
  std::uint8_t WordScript = 0;  // the script its word keeps, or has most of, for OtherScript
};

// Which characters of a text are look-alikes, which the box shows by code point, asked
// one character after another from the text's start (a character's word and digit run
// count too, and for a quote look-alike what follows it). A word is a run of letters,
// marks and digits; only its letters count for its scripts (Common and Inherited ones for
// none). A letter reads as Latin when its skeleton is ASCII letters and digits alone.
// Marked:
// - Syntax and Dash characters, and Frame ones;
// - a Digit one in a run of digits (ASCII or not) that < > or & follows, or >& or <&
//   precedes: ２>/dev/null reads as a redirection of standard error and is none;
// - in a word that mixes Latin with another script beyond the mixes UTS #39 calls highly
//   restrictive (Latin with Han and Hiragana and Katakana, with Han and Bopomofo, with Han
//   and Hangul), every character of a script other than the word's most common one, or on
//   a tie every non-Latin one (OtherScript);
// - in any word, the letters of a non-Latin script when every letter of that script in
//   the word reads as Latin (UTS #39's whole-script confusable: аррӏе in Cyrillic, and
//   раурαӏ, Cyrillic with a Greek α): WholeScript when all the word's letters read as
//   Latin, else OtherScript when the word has more of another script, else ReadsAsLatin.
// Words of one other writing system are not mixed, and there a Syntax, Dash or Frame
// character of the word's script (Katakana's ノ, Hebrew's yod) stays as it is once the
// word has two letters, when all its scripts are in everyday use (ICU's identifier usage
// Recommended); a script of limited use (Runic's ᛌ, Canadian Syllabics' ᐳ) has none. A
// look-alike of a quote, the backslash or # (the yod: ') is marked even so where it could
// seem to quote what is around it: right after ASCII shell syntax but a path's / . ~ -
// and the space, or anywhere before white space or such syntax later in the text
// (שי$(id)יש, and שיש ; rm x ; שיש, which would read as one quoted word).
class LookAlikes {
public:
  // The look-alike the character text starts with is, if any. Asked for each character
  // of the text in turn, a byte that starts no well-formed UTF-8 counting as one.
  [[nodiscard]] LookAlike of(std::string_view text);

private:
  void beginWord(std::string_view text);
  void beginDigits(std::string_view text);
  [[nodiscard]] bool quotesSomething(std::string_view text, std::size_t length);

  std::size_t wordLeft_ = 0;       // bytes of the word under way, from the character asked
  std::uint8_t keptScript_ = 0;    // the script left unmarked in a mixed word; 0: not mixed
  std::uint8_t mostScript_ = 0;    // the script the word has most letters of
  bool ownWriting_ = false;        // the word is of one writing system in everyday use
  bool readsAsLatin_ = false;      // every letter of the word reads as Latin
  std::bitset<256> latinLike_;     // the scripts whose letters there all do, by code
  std::size_t digitsLeft_ = 0;     // bytes of the digit run under way
  bool digitsMarked_ = false;      // its non-ASCII digits are marked
  char before_[2] = {'\0', '\0'};  // the last two characters asked, when ASCII
  std::size_t loudAt_ = 0;         // bytes from the character asked to the next white
  bool loudKnown_ = false;         // space or syntax a quote changes (npos: none), if known
};
