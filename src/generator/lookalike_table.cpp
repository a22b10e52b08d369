// SPDX-License-Identifier: MIT
// Writes the look-alike table that orvex compiles in (text/lookalike.cpp and
// text/marknotice.cpp read it): every code point's script and what the box may mark it
// as, as runs of code points that share both; each script's name and whether it is in
// everyday use; and the Unicode names of the code points a notice may name. Run at build
// time, so the data is the installed ICU's and orvex itself does not load ICU.
// Usage: orvex_lookalike_table OUTPUT

// ICU's headers declare its functions under versioned names that urename.h's macros give
// them, so the include check reads the names as urename.h's: every ICU header is kept.
#include <unicode/uchar.h>     // IWYU pragma: keep
#include <unicode/umachine.h>  // IWYU pragma: keep
#include <unicode/unorm2.h>    // IWYU pragma: keep
#include <unicode/urename.h>   // IWYU pragma: keep
#include <unicode/uscript.h>   // IWYU pragma: keep
#include <unicode/uspoof.h>    // IWYU pragma: keep
#include <unicode/ustring.h>   // IWYU pragma: keep
#include <unicode/utypes.h>    // IWYU pragma: keep
#include <unicode/uvernum.h>   // IWYU pragma: keep
#include <unicode/uversion.h>  // IWYU pragma: keep

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <initializer_list>
#include <ios>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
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

// What the box may mark a code point as; text/lookalike.h says when it does.
enum Shape : std::uint32_t {
  PLAIN = 0,
  SYNTAX = 1,      // drawn like ASCII shell syntax, which its entry in the names says
  DASH = 2,        // a dash or a minus sign, drawn like -
  FRAME = 3,       // a vertical stroke or a corner like those of the box's frame
  DIGIT = 4,       // a digit whose NFKC form is an ASCII one, which its entry says
  LATIN_LIKE = 5,  // its skeleton is ASCII letters and digits alone
  QUOTE = 6,       // SYNTAX drawn like a quote, the backslash or #, which change what follows
};

// The ASCII that changes how the text after it is read: the quotes, the backslash, #.
constexpr std::string_view QUOTING = "'\"`\\#";

// Hand-written additions, each drawn like shell syntax although neither Unicode's
// confusables nor its names say so.
struct Addition {
  UChar32 codePoint;
  const char* drawnLike;
};
constexpr Addition ADDITIONS[] = {
    {0x01C2,
     "|"},  // LATIN LETTER ALVEOLAR CLICK: a | crossed twice, as its sibling clicks are bars
    {0x0F0D, "|"},   // TIBETAN MARK SHAD: a plain vertical stroke
    {0x0F0E, "||"},  // TIBETAN MARK NYIS SHAD: two of them
    {0x266F, "#"},   // MUSIC SHARP SIGN: the number sign slanted
    {0x2317, "#"},   // VIEWDATA SQUARE: drawn as a number sign
};

// A run's first code point, its script (0 for none of its own) and its shape, packed as
// orvex's table holds them: bits 31..11, 10..3 and 2..0.
constexpr unsigned SCRIPT_SHIFT = 3;
constexpr unsigned START_SHIFT = 11;
constexpr std::uint32_t MOST_SCRIPTS = 1U << (START_SHIFT - SCRIPT_SHIFT);

struct SpoofCheckerClose {
  void operator()(USpoofChecker* checker) const { uspoof_close(checker); }
};
using SpoofChecker = std::unique_ptr<USpoofChecker, SpoofCheckerClose>;

// ICU's services the table is made with.
struct Icu {
  const USpoofChecker* checker;
  const UNormalizer2* nfkc;
};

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

std::string nameOf(UChar32 codePoint) {
  char name[128];
  UErrorCode status = U_ZERO_ERROR;
  const std::int32_t length =
      u_charName(codePoint, U_UNICODE_CHAR_NAME, name, sizeof name, &status);
  if (U_FAILURE(status) || length <= 0) return {};
  return {name, static_cast<std::size_t>(length)};
}

// text when it is ASCII throughout, and not empty.
std::optional<std::string> asciiOf(std::u16string_view text) {
  if (text.empty()) return std::nullopt;
  std::string ascii;
  for (const char16_t unit : text) {
    if (unit >= 0x80) return std::nullopt;
    ascii += static_cast<char>(unit);
  }
  return ascii;
}

// codePoint in UTF-16, as ICU's string functions take it; empty when it is no character.
std::u16string utf16Of(UChar32 codePoint) {
  UChar character[2];
  std::int32_t length = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strFromUTF32(character, 2, &length, &codePoint, 1, &status);
  if (U_FAILURE(status)) return {};
  return {character, character + length};
}

// codePoint's confusable skeleton, as ICU gives it; empty when ICU fails.
std::u16string skeletonOf(const Icu& icu, UChar32 codePoint) {
  const std::u16string character = utf16Of(codePoint);
  UChar skeleton[64];
  UErrorCode status = U_ZERO_ERROR;
  const std::int32_t size =
      uspoof_getSkeleton(icu.checker, 0, character.data(),
                         static_cast<std::int32_t>(character.size()), skeleton, 64, &status);
  if (U_FAILURE(status) || size <= 0) return {};
  return {skeleton, skeleton + size};
}

// codePoint's NFKC form, as ICU gives it; empty when ICU fails.
std::u16string nfkcOf(const Icu& icu, UChar32 codePoint) {
  const std::u16string character = utf16Of(codePoint);
  UChar form[64];
  UErrorCode status = U_ZERO_ERROR;
  const std::int32_t size = unorm2_normalize(
      icu.nfkc, character.data(), static_cast<std::int32_t>(character.size()), form, 64, &status);
  if (U_FAILURE(status) || size <= 0) return {};
  return {form, form + size};
}

bool madeOf(std::string_view text, std::string_view set) {
  return text.find_first_not_of(set) == std::string_view::npos;
}

bool isLetter(std::int8_t category) {
  return category >= U_UPPERCASE_LETTER && category <= U_OTHER_LETTER;
}

bool hasWord(std::string_view name, std::string_view word) {
  for (std::size_t at = name.find(word); at != std::string_view::npos;
       at = name.find(word, at + 1)) {
    const std::size_t end = at + word.size();
    if ((at == 0 || name[at - 1] == ' ') && (end == name.size() || name[end] == ' ')) return true;
  }
  return false;
}

// How many bars a symbol named as vertical lines or bars draws: its name ends in VERTICAL
// LINE, VERTICAL BAR or BARS, VERTICAL BOX LINE or VERTICAL LOW LINE (the form of _ for
// vertical text), or in one of those and the piece's role ("TRIPLE VERTICAL BAR
// DELIMITER"); DOUBLE or TWO make 2, TRIPLE 3. 0 for any other name, and for a bar in a
// circle or a shape WITH a bar, which are no |. Unicode names these shapes so, where its
// confusables give some of them no skeleton.
std::size_t barsNamed(std::string_view name) {
  for (std::string_view role : {" EXTENSION", " DELIMITER", " OPERATOR", " BINARY RELATION"}) {
    if (name.ends_with(role)) {
      name.remove_suffix(role.size());
      break;
    }
  }
  constexpr std::string_view ENDINGS[] = {"VERTICAL LINE", "VERTICAL BAR", "VERTICAL BARS",
                                          "VERTICAL BOX LINE", "VERTICAL LOW LINE"};
  const bool bars = std::ranges::any_of(ENDINGS, [name](std::string_view end) {
    return name.ends_with(end) &&
           (name.size() == end.size() || name[name.size() - end.size() - 1] == ' ');
  });
  if (!bars || hasWord(name, "CIRCLED") || hasWord(name, "WITH")) return 0;
  if (hasWord(name, "TRIPLE")) return 3;
  return hasWord(name, "DOUBLE") || hasWord(name, "TWO") ? 2 : 1;
}

// The strokes of a one-eighth block ("LEFT ONE EIGHTH BLOCK", "VERTICAL ONE EIGHTH BLOCK-3",
// "RIGHT AND LOWER ONE EIGHTH BLOCK"): as thin as the frame's lines, at a cell's edge.
struct EighthBlock {
  bool vertical = false;    // LEFT, RIGHT or VERTICAL: a | or the frame's side
  bool horizontal = false;  // UPPER or LOWER besides: with vertical, a corner of the frame
};
EighthBlock eighthBlockNamed(std::string_view name) {
  constexpr std::string_view BLOCK = "ONE EIGHTH BLOCK";
  const std::size_t at = name.find(BLOCK);
  if (at == std::string_view::npos || at == 0) return {};
  const std::string_view after = name.substr(at + BLOCK.size());
  if (!after.empty() &&
      (!after.starts_with('-') || after.size() == 1 || !madeOf(after.substr(1), "0123456789")))
    return {};
  EighthBlock block;
  for (std::string_view words = name.substr(0, at); !words.empty();) {
    const std::string_view word = words.substr(0, words.find(' '));
    words.remove_prefix(std::min(words.size(), word.size() + 1));
    if (word == "LEFT" || word == "RIGHT" || word == "VERTICAL") {
      block.vertical = true;
    } else if (word == "UPPER" || word == "LOWER") {
      block.horizontal = true;
    } else if (word != "AND") {
      return {};  // an arrow and a block, a horizontal one
    }
  }
  return block;
}

// Whether name is one of the box's frame: a box-drawing character, or a dentistry symbol
// (which Unicode names as it names those), that draws a vertical stroke (a word VERTICAL,
// UP or DOWN: the corners, the tees, the verticals); a corner ("BOTTOM LEFT CORNER", "LEFT
// SQUARE BRACKET LOWER CORNER"), a right angle. The CJK corner brackets, quotation marks
// drawn inside their cell, are not the frame's corners, which meet their neighbours.
bool drawsFrame(std::string_view name) {
  if (name == "RIGHT ANGLE" || name == "REVERSED RIGHT ANGLE") return true;
  for (std::string_view end : {" LEFT CORNER", " RIGHT CORNER", " UPPER CORNER", " LOWER CORNER"})
    if (name.ends_with(end)) return true;
  if (!name.starts_with("BOX DRAWINGS ") && !name.starts_with("DENTISTRY SYMBOL ")) return false;
  return hasWord(name, "VERTICAL") || hasWord(name, "UP") || hasWord(name, "DOWN");
}

// The ASCII a skeleton of shell syntax is drawn like: the first character of
// SHELL_SYNTAX whose own skeleton it is (“ and " are both '' to ICU), else itself.
class DrawnLike {
public:
  explicit DrawnLike(const Icu& icu) {
    for (const char c : SHELL_SYNTAX) {
      if (const auto ascii = asciiOf(skeletonOf(icu, static_cast<UChar32>(c))))
        single_.emplace(*ascii, std::string(1, c));
    }
  }
  [[nodiscard]] std::string operator()(const std::string& skeleton) const {
    const auto found = single_.find(skeleton);
    return found == single_.end() ? skeleton : found->second;
  }

private:
  std::map<std::string, std::string> single_;  // emplace keeps the first
};

struct Entry {
  Shape shape = PLAIN;
  std::string drawnLike;  // SYNTAX, QUOTE and DIGIT: the ASCII it is drawn like
};

// A character drawn like the shell syntax drawnLike.
Entry syntax(std::string drawnLike) {
  return {madeOf(drawnLike, QUOTING) ? QUOTE : SYNTAX, std::move(drawnLike)};
}

Entry entryOf(const Icu& icu, const DrawnLike& drawnLike, UChar32 codePoint, std::int8_t category,
              std::string_view name) {
  if (codePoint < 0x80) {
    const bool alphanumeric = (codePoint >= '0' && codePoint <= '9') ||
                              (codePoint >= 'A' && codePoint <= 'Z') ||
                              (codePoint >= 'a' && codePoint <= 'z');
    return {alphanumeric ? LATIN_LIKE : PLAIN, {}};
  }
  if (category == U_SURROGATE) return {};
  const std::u16string wideNfkc = nfkcOf(icu, codePoint);
  const std::optional<std::string> nfkc = asciiOf(wideNfkc);
  const std::u16string wideSkeleton = skeletonOf(icu, codePoint);
  const std::optional<std::string> skeleton = asciiOf(wideSkeleton);
  if (nfkc && madeOf(*nfkc, SHELL_SYNTAX)) return syntax(*nfkc);
  if (skeleton && madeOf(*skeleton, SHELL_SYNTAX)) return syntax(drawnLike(*skeleton));
  // ICU's skeleton of | is l, as of I and 1: a non-letter drawn as nothing but those is
  // a | (the letters l and I are the mixed-script rule's), as are the Latin clicks.
  const bool letter = isLetter(category);
  if (skeleton && madeOf(*skeleton, "lI|") &&
      (!letter || (codePoint >= 0x01C0 && codePoint <= 0x01C3)))
    return syntax(std::string(skeleton->size(), '|'));
  if (const std::size_t bars = barsNamed(name); bars > 0 && !letter)
    return syntax(std::string(bars, '|'));
  for (const Addition& addition : ADDITIONS)
    if (addition.codePoint == codePoint) return syntax(addition.drawnLike);
  const EighthBlock eighth = eighthBlockNamed(name);
  if (drawsFrame(name) || (eighth.vertical && eighth.horizontal)) return {FRAME, {}};
  // The pieces of tall brackets and integrals, the CJK vertical stroke and the vertical
  // dashes have the skeleton 丨 or │, which are drawn as | is; so are the thin blocks.
  if ((!letter && (wideSkeleton == u"\u4E28" || wideSkeleton == u"\u2502")) || eighth.vertical)
    return syntax("|");
  if (category == U_DASH_PUNCTUATION || wideNfkc == u"\u2212") return {DASH, {}};
  if (nfkc && nfkc->size() == 1 && (*nfkc)[0] >= '0' && (*nfkc)[0] <= '9') return {DIGIT, *nfkc};
  if (skeleton &&
      madeOf(*skeleton, "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"))
    return {LATIN_LIKE, {}};
  return {};
}

// Whether a notice may name codePoint: the box marks it, or may mark it as a letter of
// another script that reads as Latin, or visibleText shows it by code point as one that
// takes no room or passes for a space.
bool named(UChar32 codePoint, std::int8_t category, const Entry& entry, std::uint32_t script) {
  if (entry.shape == LATIN_LIKE) return script != 0 && isLetter(category);
  if (entry.shape != PLAIN) return true;
  return category == U_FORMAT_CHAR || category == U_LINE_SEPARATOR ||
         category == U_PARAGRAPH_SEPARATOR || (category == U_SPACE_SEPARATOR && codePoint != ' ') ||
         codePoint == 0x2800 ||
         u_hasBinaryProperty(codePoint, UCHAR_DEFAULT_IGNORABLE_CODE_POINT) != 0;
}

struct Table {
  std::vector<std::uint32_t> runs;
  std::vector<std::pair<UChar32, std::string>> names;  // the name, and a tab and the ASCII
                                                       // drawn like where the entry has it
  std::vector<std::uint32_t> scripts;                  // the script codes seen, sorted
};

// The table, from U+0000 to U+10FFFF; nullopt when a script code does not fit in its bits.
std::optional<Table> tableOf(const Icu& icu) {
  const DrawnLike drawnLike(icu);
  Table table;
  std::uint32_t last = 0;
  for (UChar32 codePoint = 0; codePoint <= UCHAR_MAX_VALUE; ++codePoint) {
    const std::uint32_t script = scriptOf(codePoint);
    if (script >= MOST_SCRIPTS) return std::nullopt;
    const auto category = static_cast<std::int8_t>(u_charType(codePoint));
    const std::string name = nameOf(codePoint);
    const Entry entry = entryOf(icu, drawnLike, codePoint, category, name);
    const std::uint32_t packed = script << SCRIPT_SHIFT | entry.shape;
    if (codePoint == 0 || packed != last)
      table.runs.push_back(static_cast<std::uint32_t>(codePoint) << START_SHIFT | packed);
    last = packed;
    if (script != 0 && std::ranges::find(table.scripts, script) == table.scripts.end())
      table.scripts.push_back(script);
    if (!name.empty() && named(codePoint, category, entry, script))
      table.names.emplace_back(codePoint,
                               entry.drawnLike.empty() ? name : name + "\t" + entry.drawnLike);
  }
  std::ranges::sort(table.scripts);
  return table;
}

std::string hex(std::uint64_t value, int digits) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%0*llX", digits, static_cast<unsigned long long>(value));
  return text;
}

// text as the inside of a C++ string literal.
std::string escaped(std::string_view text) {
  std::string literal;
  for (const char c : text) {
    if (c == '\t') {
      literal += "\\t";
      continue;
    }
    if (c == '"' || c == '\\') literal += '\\';
    literal += c;
  }
  return literal;
}

// values as the lines of an array's initialiser, perLine to a line.
template <typename Values, typename Format>
std::string lines(const Values& values, std::size_t perLine, const Format& format) {
  std::string text;
  for (std::size_t i = 0; i < values.size(); ++i) {
    text += i % perLine == 0 ? "    " : " ";
    text += format(values[i]) + ",";
    if (i % perLine == perLine - 1 || i + 1 == values.size()) text += "\n";
  }
  return text;
}

// The scripts' part: each code's name and whether its usage is Recommended.
std::string scriptsPart(const std::vector<std::uint32_t>& scripts) {
  // Offset 0 holds the name of a code of no script seen.
  std::string names = "    \"other\\0\"\n";
  std::uint32_t offset = 6;
  std::vector<std::uint32_t> at(scripts.empty() ? 1 : scripts.back() + 1, 0);
  for (const std::uint32_t script : scripts) {
    const auto code = static_cast<UScriptCode>(script);
    std::string name = uscript_getName(code);
    std::ranges::replace(name, '_', ' ');  // "Canadian_Aboriginal"
    const bool recommended = uscript_getUsage(code) == USCRIPT_USAGE_RECOMMENDED;
    at[script] = offset << 1 | (recommended ? 1U : 0U);
    offset += static_cast<std::uint32_t>(name.size() + 1);
    names += "    \"" + escaped(name) + "\\0\"\n";
  }
  std::string text =
      "\n// Each script code's name in LOOKALIKE_SCRIPT_NAMES, from the offset in bits 31..1,\n"
      "// ended by NUL; bit 0 is set when its identifier usage is Recommended (everyday use).\n"
      "// Codes of no script seen hold 0, which names \"other\".\n"
      "inline constexpr std::uint32_t LOOKALIKE_SCRIPT_AT[] = {\n";
  text += lines(at, 8, [](std::uint32_t value) { return hex(value, 4); });
  text += "};\ninline constexpr char LOOKALIKE_SCRIPT_NAMES[] =\n" + names + ";\n";
  return text;
}

// The names' part: the named code points in order, with where each name begins.
std::string namesPart(const std::vector<std::pair<UChar32, std::string>>& names) {
  std::vector<std::uint64_t> at;
  std::string text;
  std::uint64_t offset = 0;
  for (const auto& [codePoint, name] : names) {
    at.push_back(static_cast<std::uint64_t>(codePoint) << 32 | offset);
    offset += name.size() + 1;
  }
  text +=
      "\n// The code points a notice may name, sorted: each one in bits 63..32, and in 31..0\n"
      "// where its entry begins in LOOKALIKE_NAMES. An entry is the Unicode name, for a\n"
      "// character drawn like shell syntax or an ASCII digit a tab and that ASCII, and NUL.\n"
      "inline constexpr std::uint64_t LOOKALIKE_NAMED[] = {\n";
  text += lines(at, 3, [](std::uint64_t value) { return hex(value, 16); });
  text += "};\ninline constexpr char LOOKALIKE_NAMES[] =\n";
  for (const auto& entry : names) text += "    \"" + escaped(entry.second) + "\\0\"\n";
  text += ";\n";
  return text;
}

std::string header(const Table& table) {
  UVersionInfo unicode;
  u_getUnicodeVersion(unicode);
  char unicodeText[U_MAX_VERSION_STRING_LENGTH];
  u_versionToString(unicode, unicodeText);
  std::string text = "// Written by orvex_lookalike_table from ICU " U_ICU_VERSION " (Unicode ";
  text += unicodeText;
  text += "); not to be edited.\n#pragma once\n\n#include <cstdint>\n\n";
  text +=
      "// ICU's codes of the scripts that UTS #39's highly restrictive level mixes with Latin.\n";
  for (const NamedScript& script : NAMED_SCRIPTS) {
    text += "inline constexpr std::uint32_t LOOKALIKE_SCRIPT_";
    text += script.name;
    text += " = " + std::to_string(static_cast<int>(script.code)) + ";\n";
  }
  text +=
      "\n// What the box may mark a code point as (text/lookalike.h says when it does).\n"
      "inline constexpr std::uint32_t LOOKALIKE_SYNTAX = 1;      // drawn like shell syntax\n"
      "inline constexpr std::uint32_t LOOKALIKE_DASH = 2;        // a dash or a minus sign\n"
      "inline constexpr std::uint32_t LOOKALIKE_FRAME = 3;       // a stroke of the box's frame\n"
      "inline constexpr std::uint32_t LOOKALIKE_DIGIT = 4;       // NFKC makes it an ASCII digit\n"
      "inline constexpr std::uint32_t LOOKALIKE_LATIN_LIKE = 5;  // skeleton: ASCII letters, "
      "digits\n"
      "inline constexpr std::uint32_t LOOKALIKE_QUOTE = 6;       // a quote, the backslash or #\n";
  text += "\n// A run's entry: its first code point from bit START_SHIFT up, its script (below\n";
  text += "// LOOKALIKE_SCRIPTS) from bit SCRIPT_SHIFT, what it may be marked as below that.\n";
  text += "inline constexpr unsigned LOOKALIKE_SCRIPT_SHIFT = " + std::to_string(SCRIPT_SHIFT) +
          ";\ninline constexpr unsigned LOOKALIKE_START_SHIFT = " + std::to_string(START_SHIFT) +
          ";\ninline constexpr std::uint32_t LOOKALIKE_SCRIPTS = " + std::to_string(MOST_SCRIPTS) +
          ";\n";
  text += "\n// Runs of code points sharing a script and a shape, sorted, each ending where the\n";
  text += "// next begins; the first starts at U+0000.\n";
  text += "inline constexpr std::uint32_t LOOKALIKE_RUNS[] = {\n";
  text += lines(table.runs, 6, [](std::uint32_t value) { return hex(value, 8); });
  text += "};\n";
  text += scriptsPart(table.scripts);
  text += namesPart(table.names);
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
  const UNormalizer2* nfkc = unorm2_getNFKCInstance(&status);
  if (U_FAILURE(status)) {
    std::fprintf(stderr, "orvex_lookalike_table: ICU: %s\n", u_errorName(status));
    return 1;
  }
  const std::optional<Table> table = tableOf({checker.get(), nfkc});
  if (!table) {
    std::fputs("orvex_lookalike_table: a script code does not fit in the table\n", stderr);
    return 1;
  }
  if (!writeFile(argv[1], header(*table))) {
    std::fprintf(stderr, "orvex_lookalike_table: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
