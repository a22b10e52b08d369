// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// Which characters of a text are look-alikes of shell syntax, which the box shows by code
// point, asked one character after another from the text's start (a character's word
// counts too). Marked: a non-ASCII character whose confusable skeleton (Unicode's
// confusables, from ICU at build time) or NFKC form (libutf8proc) is nothing but ASCII a
// shell reads as syntax or in a path: ' " ` \ # ; | & $ < > ( ) { } [ ] / . ~ * ? = ! -
// and space; and in a word (a run of letters, marks and digits) that mixes Latin with
// another script beyond the mixes UTS #39 calls highly restrictive (Latin with Han and
// Hiragana and Katakana, with Han and Bopomofo, with Han and Hangul), every character of
// a script other than the word's most common one, or on a tie every non-Latin one.
// Digits, punctuation and combining marks of no script of their own (Common, Inherited)
// count for none. Words of one other writing system are not mixed, and there a letter
// that looks like syntax (Katakana's ノ, Hebrew's yod) stays as it is once the word has
// two letters of it, as the language writes them.
class LookAlikes {
public:
  // True when the character text starts with is marked. Asked for each character of the
  // text in turn, a byte that starts no well-formed UTF-8 counting as one.
  [[nodiscard]] bool marks(std::string_view text);

private:
  void beginWord(std::string_view text);

  std::size_t wordLeft_ = 0;      // bytes of the word under way, from the character asked
  std::uint32_t keptScript_ = 0;  // the script left unmarked in a mixed word; 0: not mixed
  bool oneWriting_ = false;       // the word is of one writing system, and not Latin
};
