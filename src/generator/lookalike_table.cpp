// SPDX-License-Identifier: MIT
// Writes the look-alike table that orvex compiles in (text/lookalike.cpp reads it):
// every code point's script and whether its confusable skeleton is made only of ASCII
// that a shell reads as syntax, as runs of code points that share both. Run at build
// time, so the data is the installed ICU's and orvex itself does not load ICU at start-up.
// Usage: orvex_lookalike_table OUTPUT

// ICU's headers declare its functions under versioned names that urename.h's macros give
// them, so the include check reads the names as urename.h's: every ICU header is kept.
#include <unicode/uchar.h>     // IWYU pragma: keep
#include <unicode/umachine.h>  // IWYU pragma: keep
#include <unicode/urename.h>   // IWYU pragma: keep
#include <unicode/uscript.h>   // IWYU pragma: keep
#include <unicode/uspoof.h>    // IWYU pragma: keep
#include <unicode/ustring.h>   // IWYU pragma: keep
#include <unicode/utypes.h>    // IWYU pragma: keep
#include <unicode/uvernum.h>   // IWYU pragma: keep
#include <unicode/uversion.h>  // IWYU pragma: keep

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <ios>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace {

// The ASCII characters a shell reads as syntax or in a path, the space among them.
constexpr std::string_view SHELL_SYNTAX = "'\"`\\#;|&$<>(){}[]/.~*?=!- ";

// The scripts the table names for orvex: those of UTS #39's highly restrictive mixes.
struct NamedScript {
  const char* name;
  UScriptCode code;
};
constexpr NamedScript NAMED_SCRIPTS[] = {
    {"LATIN", USCRIPT_LATIN},       {"HAN", USCRIPT_HAN},           {"HIRAGANA", USCRIPT_HIRAGANA},
    {"KATAKANA", USCRIPT_KATAKANA}, {"BOPOMOFO", USCRIPT_BOPOMOFO}, {"HANGUL", USCRIPT_HANGUL}};

// A run's first code point, its script (0 for none of its own) and the skeleton's flag,
// packed as orvex's table holds them: bits 31..9, 8..1 and 0.
constexpr unsigned SCRIPT_SHIFT = 1;
constexpr unsigned START_SHIFT = 9;
constexpr std::uint32_t MOST_SCRIPTS = 1U << (START_SHIFT - SCRIPT_SHIFT);

struct SpoofCheckerClose {
  void operator()(USpoofChecker* checker) const { uspoof_close(checker); }
};
using SpoofChecker = std::unique_ptr<USpoofChecker, SpoofCheckerClose>;

// The script code the table gives codePoint: ICU's, with Common, Inherited and Unknown
// (digits, punctuation, combining marks, unassigned) as 0, a script of no word's own.
std::uint32_t scriptOf(UChar32 codePoint) {
  UErrorCode status = U_ZERO_ERROR;
  const UScriptCode script = uscript_getScript(codePoint, &status);
  if (U_FAILURE(status) || script == USCRIPT_COMMON || script == USCRIPT_INHERITED ||
      script == USCRIPT_UNKNOWN)
    return 0;
  return static_cast<std::uint32_t>(script);
}

// True when codePoint is not ASCII and its skeleton is nothing but SHELL_SYNTAX.
bool skeletonIsSyntax(const USpoofChecker* checker, UChar32 codePoint) {
  if (codePoint < 0x80 || (codePoint >= 0xD800 && codePoint <= 0xDFFF)) return false;
  UChar character[2];
  std::int32_t length = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strFromUTF32(character, 2, &length, &codePoint, 1, &status);
  UChar skeleton[64];
  const std::int32_t size =
      uspoof_getSkeleton(checker, 0, character, length, skeleton, 64, &status);
  if (U_FAILURE(status) || size <= 0) return false;
  for (std::int32_t i = 0; i < size; ++i)
    if (skeleton[i] >= 0x80 ||
        SHELL_SYNTAX.find(static_cast<char>(skeleton[i])) == std::string_view::npos)
      return false;
  return true;
}

// The table's runs, from U+0000 to U+10FFFF; empty when ICU fails or a script code does
// not fit in its bits.
std::vector<std::uint32_t> runs(const USpoofChecker* checker) {
  std::vector<std::uint32_t> packed;
  std::uint32_t last = 0;
  for (UChar32 codePoint = 0; codePoint <= UCHAR_MAX_VALUE; ++codePoint) {
    const std::uint32_t script = scriptOf(codePoint);
    if (script >= MOST_SCRIPTS) return {};
    const std::uint32_t entry =
        script << SCRIPT_SHIFT | (skeletonIsSyntax(checker, codePoint) ? 1U : 0U);
    if (codePoint == 0 || entry != last)
      packed.push_back(static_cast<std::uint32_t>(codePoint) << START_SHIFT | entry);
    last = entry;
  }
  return packed;
}

std::string hex(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", value);
  return text;
}

std::string header(const std::vector<std::uint32_t>& packed) {
  UVersionInfo unicode;
  u_getUnicodeVersion(unicode);
  char unicodeText[U_MAX_VERSION_STRING_LENGTH];
  u_versionToString(unicode, unicodeText);
  std::string text = "// Written by orvex_lookalike_table from ICU " U_ICU_VERSION " (Unicode ";
  text += unicodeText;
  text += "); not to be edited.\n#pragma once\n\n#include <cstdint>\n#include <string_view>\n\n";
  text += "// The ASCII characters a shell reads as syntax or in a path, the space among them.\n";
  text += "inline constexpr std::string_view LOOKALIKE_SHELL_SYNTAX = \"";
  for (const char c : SHELL_SYNTAX) {
    if (c == '"' || c == '\\') text += '\\';
    text += c;
  }
  text += "\";\n\n";
  text +=
      "// ICU's codes of the scripts that UTS #39's highly restrictive level mixes with Latin.\n";
  for (const NamedScript& script : NAMED_SCRIPTS) {
    text += "inline constexpr std::uint32_t LOOKALIKE_SCRIPT_";
    text += script.name;
    text += " = " + std::to_string(static_cast<int>(script.code)) + ";\n";
  }
  text += "\n// A run's entry: its first code point from bit START_SHIFT up, its script (below\n";
  text += "// LOOKALIKE_SCRIPTS) from bit 1, whether its skeleton is all shell syntax in bit 0.\n";
  text +=
      "inline constexpr unsigned LOOKALIKE_START_SHIFT = " + std::to_string(START_SHIFT) + ";\n";
  text +=
      "inline constexpr std::uint32_t LOOKALIKE_SCRIPTS = " + std::to_string(MOST_SCRIPTS) + ";\n";
  text += "\n// Runs of code points sharing a script and a skeleton of shell syntax or not,\n";
  text += "// sorted, each ending where the next begins: bits 31..9 hold the run's first code\n";
  text += "// point, 8..1 its script (0: none of its own), 0 the skeleton's flag.\n";
  text += "inline constexpr std::uint32_t LOOKALIKE_RUNS[] = {\n";
  for (std::size_t i = 0; i < packed.size(); ++i) {
    text += i % 6 == 0 ? "    " : " ";
    text += hex(packed[i]) + ",";
    if (i % 6 == 5 || i + 1 == packed.size()) text += "\n";
  }
  text += "};\n";
  return text;
}

// Writes text to path through a file beside it, so that a failed run leaves no table.
bool writeFile(const std::string& path, const std::string& text) {
  const std::string partial = path + ".partial";
  {
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (!out) return false;
  }
  return std::rename(partial.c_str(), path.c_str()) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: orvex_lookalike_table OUTPUT\n", stderr);
    return 2;
  }
  UErrorCode status = U_ZERO_ERROR;
  const SpoofChecker checker(uspoof_open(&status));
  if (U_FAILURE(status)) {
    std::fprintf(stderr, "orvex_lookalike_table: uspoof_open: %s\n", u_errorName(status));
    return 1;
  }
  const std::vector<std::uint32_t> packed = runs(checker.get());
  if (packed.empty()) {
    std::fputs("orvex_lookalike_table: a script code does not fit in the table\n", stderr);
    return 1;
  }
  if (!writeFile(argv[1], header(packed))) {
    std::fprintf(stderr, "orvex_lookalike_table: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
