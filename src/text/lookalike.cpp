// SPDX-License-Identifier: MIT
#include "text/lookalike.h"

#include <utf8proc.h>

#include <algorithm>
#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string_view>

#include "lookalike_table.h"  // generated at build time (src/generator)
#include "platform/utf8.h"

namespace {

// The writing systems UTS #39's highly restrictive level allows in one word: a word whose
// scripts all belong to one of them is not mixed. 0 fills a shorter list.
constexpr std::uint32_t WRITING_SYSTEMS[][4] = {
    {LOOKALIKE_SCRIPT_LATIN, LOOKALIKE_SCRIPT_HAN, LOOKALIKE_SCRIPT_HIRAGANA,
     LOOKALIKE_SCRIPT_KATAKANA},
    {LOOKALIKE_SCRIPT_LATIN, LOOKALIKE_SCRIPT_HAN, LOOKALIKE_SCRIPT_BOPOMOFO, 0},
    {LOOKALIKE_SCRIPT_LATIN, LOOKALIKE_SCRIPT_HAN, LOOKALIKE_SCRIPT_HANGUL, 0}};

struct Run {
  std::uint8_t script;  // 0: none of its own (Common, Inherited, unassigned)
  std::uint32_t shape;  // LOOKALIKE_SYNTAX and the others, 0 for none
};

Run runOf(char32_t codePoint) {
  // The last run that starts at or before codePoint; the first starts at U+0000.
  const std::uint32_t key = (static_cast<std::uint32_t>(codePoint) + 1) << LOOKALIKE_START_SHIFT;
  const std::uint32_t run =
      *(std::lower_bound(std::begin(LOOKALIKE_RUNS), std::end(LOOKALIKE_RUNS), key) - 1);
  return {static_cast<std::uint8_t>(run >> LOOKALIKE_SCRIPT_SHIFT & (LOOKALIKE_SCRIPTS - 1)),
          run & ((1U << LOOKALIKE_SCRIPT_SHIFT) - 1)};
}

bool isRecommended(std::uint32_t script) {
  return script < std::size(LOOKALIKE_SCRIPT_AT) && (LOOKALIKE_SCRIPT_AT[script] & 1U) != 0;
}

bool isLetter(char32_t codePoint) {
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(codePoint))) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO: return true;
    default: return false;
  }
}

// Letters, marks and digits make words.
bool isWordCharacter(char32_t codePoint) {
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(codePoint))) {
    case UTF8PROC_CATEGORY_MN:
    case UTF8PROC_CATEGORY_MC:
    case UTF8PROC_CATEGORY_ME:
    case UTF8PROC_CATEGORY_ND: return true;
    default: return isLetter(codePoint);
  }
}

// An ASCII digit, or one that NFKC makes so: the digits of a redirection's number.
bool isDigitLike(char32_t codePoint, const Run& run) {
  return (codePoint >= U'0' && codePoint <= U'9') || run.shape == LOOKALIKE_DIGIT;
}

// True when every script counted is one of system's.
bool within(const std::array<std::size_t, LOOKALIKE_SCRIPTS>& counts,
            const std::uint32_t (&system)[4]) {
  for (std::uint32_t script = 1; script < LOOKALIKE_SCRIPTS; ++script)
    if (counts[script] > 0 && std::ranges::find(system, script) == std::end(system)) return false;
  return true;
}

// ASCII shell syntax beside which a quote look-alike could seem to quote or close
// something: all but a path's / . ~ - (the same quoted or not) and the space.
constexpr std::string_view QUOTED_SYNTAX = "'\"`\\#;|&$<>(){}[]*?=!";
// What quoting changes when it follows a quote look-alike: that syntax and white space.
constexpr std::string_view QUOTE_CHANGES = "'\"`\\#;|&$<>(){}[]*?=! \t\n";

}  // namespace

static_assert(LOOKALIKE_SCRIPTS <= 256, "a script code past LookAlikes::latinLike_");

LookAlike LookAlikes::of(std::string_view text) {
  if (wordLeft_ == 0) beginWord(text);
  const Utf8Character character = decodeUtf8(text);
  const Run run = character.Length == 0 ? Run{0, 0} : runOf(character.CodePoint);
  if (digitsLeft_ == 0 && character.Length > 0 && isDigitLike(character.CodePoint, run))
    beginDigits(text);
  const std::size_t length = std::max<std::size_t>(character.Length, 1);
  const bool inWord = wordLeft_ > 0;
  wordLeft_ -= std::min(length, wordLeft_);
  const bool inDigits = digitsLeft_ > 0;
  digitsLeft_ -= std::min(length, digitsLeft_);
  before_[0] = before_[1];
  before_[1] = character.Length == 1 ? text.front() : '\0';
  const bool quotes =
      inWord && ownWriting_ && run.shape == LOOKALIKE_QUOTE && quotesSomething(text, length);
  if (loudKnown_ && loudAt_ != std::string_view::npos) {
    // On to the next character; past the byte itself, it is looked for again when asked.
    loudKnown_ = loudAt_ >= length;
    if (loudKnown_) loudAt_ -= length;
  }
  if (character.Length == 0) return {};

  if (inWord && run.script != 0) {
    if (keptScript_ != 0 && run.script != keptScript_)
      return {LookAlikeKind::OtherScript, run.script, keptScript_};
    if (latinLike_[run.script] && isLetter(character.CodePoint)) {
      if (readsAsLatin_) return {LookAlikeKind::WholeScript, run.script, 0};
      if (run.script != mostScript_) return {LookAlikeKind::OtherScript, run.script, mostScript_};
      return {LookAlikeKind::ReadsAsLatin, run.script, 0};
    }
    if (ownWriting_ && !quotes) return {};
  }
  if (character.CodePoint < 0x80) return {};
  switch (run.shape) {
    case LOOKALIKE_SYNTAX:
    case LOOKALIKE_QUOTE: return {LookAlikeKind::Syntax};
    case LOOKALIKE_DASH: return {LookAlikeKind::Dash};
    case LOOKALIKE_FRAME: return {LookAlikeKind::Frame};
    case LOOKALIKE_DIGIT:
      return inDigits && digitsMarked_ ? LookAlike{LookAlikeKind::Digit} : LookAlike{};
    default: return {};
  }
}

// Whether the quote look-alike of length bytes that text starts with could seem to quote
// something: syntax before it, or white space or syntax anywhere after it. What follows
// is looked for once up to the next such byte and remembered, so a text is read ahead
// once however many quote look-alikes it holds.
bool LookAlikes::quotesSomething(std::string_view text, std::size_t length) {
  if (before_[0] != '\0' && QUOTED_SYNTAX.find(before_[0]) != std::string_view::npos) return true;
  if (!loudKnown_) {
    loudAt_ = text.find_first_of(QUOTE_CHANGES, length);
    loudKnown_ = true;
  }
  return loudAt_ != std::string_view::npos;
}

void LookAlikes::beginWord(std::string_view text) {
  wordLeft_ = 0;
  keptScript_ = 0;
  mostScript_ = 0;
  ownWriting_ = false;
  readsAsLatin_ = false;
  latinLike_.reset();
  bool ascii = true;
  for (std::string_view rest = text; !rest.empty();) {
    const Utf8Character character = decodeUtf8(rest);
    if (character.Length == 0 || !isWordCharacter(character.CodePoint)) break;
    ascii = ascii && character.CodePoint < 0x80;
    wordLeft_ += character.Length;
    rest.remove_prefix(character.Length);
  }
  if (ascii) return;  // no word, or Latin letters and digits alone

  // Each script's letters, and which scripts have letters that do not read as Latin.
  std::array<std::size_t, LOOKALIKE_SCRIPTS> counts{};
  std::bitset<256> notLatinLike;
  for (std::string_view rest = text.substr(0, wordLeft_); !rest.empty();) {
    const Utf8Character character = decodeUtf8(rest);
    const Run run = runOf(character.CodePoint);
    if (isLetter(character.CodePoint)) {
      ++counts[run.script];
      if (run.shape != LOOKALIKE_LATIN_LIKE) notLatinLike.set(run.script);
    }
    rest.remove_prefix(character.Length);
  }
  std::size_t total = 0;
  std::size_t mostCount = 0;
  std::uint32_t most = 0;
  bool tie = false;
  bool everyday = true;
  for (std::uint32_t script = 1; script < LOOKALIKE_SCRIPTS; ++script) {
    if (counts[script] == 0) continue;
    total += counts[script];
    everyday = everyday && isRecommended(script);
    if (script != LOOKALIKE_SCRIPT_LATIN && !notLatinLike[script]) latinLike_.set(script);
    if (counts[script] > mostCount) {
      most = script;
      mostCount = counts[script];
      tie = false;
    } else if (counts[script] == mostCount) {
      tie = true;
    }
  }
  const bool oneScript = total == mostCount;
  const bool oneSystem =
      oneScript || std::ranges::any_of(WRITING_SYSTEMS, [&counts](const auto& system) {
        return within(counts, system);
      });
  const bool latin = counts[LOOKALIKE_SCRIPT_LATIN] > 0;
  keptScript_ =
      static_cast<std::uint8_t>(latin && !oneSystem ? (tie ? LOOKALIKE_SCRIPT_LATIN : most) : 0);
  mostScript_ = static_cast<std::uint8_t>(most);
  ownWriting_ = !latin && oneSystem && total >= 2 && everyday;
  readsAsLatin_ = total > 0 && notLatinLike.none();
}

void LookAlikes::beginDigits(std::string_view text) {
  digitsLeft_ = 0;
  for (std::string_view rest = text; !rest.empty();) {
    const Utf8Character character = decodeUtf8(rest);
    if (character.Length == 0 || !isDigitLike(character.CodePoint, runOf(character.CodePoint)))
      break;
    digitsLeft_ += character.Length;
    rest.remove_prefix(character.Length);
  }
  const char after = digitsLeft_ < text.size() ? text[digitsLeft_] : '\0';
  digitsMarked_ = after == '<' || after == '>' || after == '&' ||
                  (before_[1] == '&' && (before_[0] == '>' || before_[0] == '<'));
}
