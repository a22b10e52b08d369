// SPDX-License-Identifier: MIT
#include "text/lookalike.h"

#include <utf8proc.h>

#include <algorithm>
#include <array>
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

// The longest compatibility decomposition of one code point (U+FDFA's) has 18.
constexpr utf8proc_ssize_t LONGEST_DECOMPOSITION = 18;
constexpr auto NFKD = static_cast<utf8proc_option_t>(UTF8PROC_DECOMPOSE | UTF8PROC_COMPAT);

struct Run {
  std::uint32_t script;  // 0: none of its own (Common, Inherited, unassigned)
  bool skeletonIsSyntax;
};

Run runOf(char32_t codePoint) {
  // The last run that starts at or before codePoint; the first starts at U+0000.
  const std::uint32_t key = (static_cast<std::uint32_t>(codePoint) + 1) << LOOKALIKE_START_SHIFT;
  const std::uint32_t run =
      *(std::lower_bound(std::begin(LOOKALIKE_RUNS), std::end(LOOKALIKE_RUNS), key) - 1);
  return {run >> 1 & (LOOKALIKE_SCRIPTS - 1), (run & 1U) != 0};
}

// True when codePoint's NFKC form is nothing but LOOKALIKE_SHELL_SYNTAX. The form of one
// code point is its compatibility decomposition composed again, and ASCII composes with
// nothing, so the decomposition is checked: libutf8proc writes it into a buffer, where its
// NFKC functions would allocate a string for each character.
bool nfkcIsSyntax(char32_t codePoint) {
  utf8proc_int32_t decomposed[LONGEST_DECOMPOSITION];
  int boundClass = 0;
  const utf8proc_ssize_t length =
      utf8proc_decompose_char(static_cast<utf8proc_int32_t>(codePoint), decomposed,
                              LONGEST_DECOMPOSITION, NFKD, &boundClass);
  if (length <= 0 || length > LONGEST_DECOMPOSITION) return false;
  return std::all_of(decomposed, decomposed + length, [](utf8proc_int32_t part) {
    return part > 0 && part < 0x80 &&
           LOOKALIKE_SHELL_SYNTAX.find(static_cast<char>(part)) != std::string_view::npos;
  });
}

// Letters, marks and digits make words.
bool isWordCharacter(char32_t codePoint) {
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(codePoint))) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_MN:
    case UTF8PROC_CATEGORY_MC:
    case UTF8PROC_CATEGORY_ME:
    case UTF8PROC_CATEGORY_ND: return true;
    default: return false;
  }
}

// True when every script counted is one of system's.
bool within(const std::array<std::size_t, LOOKALIKE_SCRIPTS>& counts,
            const std::uint32_t (&system)[4]) {
  for (std::uint32_t script = 1; script < LOOKALIKE_SCRIPTS; ++script)
    if (counts[script] > 0 && std::ranges::find(system, script) == std::end(system)) return false;
  return true;
}

}  // namespace

bool LookAlikes::marks(std::string_view text) {
  if (wordLeft_ == 0) beginWord(text);
  const Utf8Character character = decodeUtf8(text);
  const bool inWord = wordLeft_ > 0;
  wordLeft_ -= std::min(std::max<std::size_t>(character.Length, 1), wordLeft_);
  if (character.Length == 0) return false;
  const Run run = runOf(character.CodePoint);
  if (inWord && run.script != 0) {
    if (keptScript_ != 0 && run.script != keptScript_) return true;
    if (oneWriting_) return false;
  }
  return character.CodePoint >= 0x80 && (run.skeletonIsSyntax || nfkcIsSyntax(character.CodePoint));
}

void LookAlikes::beginWord(std::string_view text) {
  wordLeft_ = 0;
  keptScript_ = 0;
  oneWriting_ = false;
  bool ascii = true;
  for (std::string_view rest = text; !rest.empty();) {
    const Utf8Character character = decodeUtf8(rest);
    if (character.Length == 0 || !isWordCharacter(character.CodePoint)) break;
    ascii = ascii && character.CodePoint < 0x80;
    wordLeft_ += character.Length;
    rest.remove_prefix(character.Length);
  }
  if (ascii) return;  // no word, or Latin letters and digits alone

  std::array<std::size_t, LOOKALIKE_SCRIPTS> counts{};
  for (std::string_view rest = text.substr(0, wordLeft_); !rest.empty();) {
    const Utf8Character character = decodeUtf8(rest);
    ++counts[runOf(character.CodePoint).script];
    rest.remove_prefix(character.Length);
  }
  std::size_t total = 0;
  std::size_t mostCount = 0;
  std::uint32_t most = 0;
  bool tie = false;
  for (std::uint32_t script = 1; script < LOOKALIKE_SCRIPTS; ++script) {
    total += counts[script];
    if (counts[script] > mostCount) {
      most = script;
      mostCount = counts[script];
      tie = false;
    } else if (counts[script] > 0 && counts[script] == mostCount) {
      tie = true;
    }
  }
  const bool oneSystem =
      total == mostCount || std::ranges::any_of(WRITING_SYSTEMS, [&counts](const auto& system) {
        return within(counts, system);
      });
  const bool latin = counts[LOOKALIKE_SCRIPT_LATIN] > 0;
  keptScript_ = latin && !oneSystem ? (tie ? LOOKALIKE_SCRIPT_LATIN : most) : 0;
  oneWriting_ = !latin && oneSystem && total >= 2;
}
