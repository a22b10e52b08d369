// SPDX-License-Identifier: MIT
#include <utf8proc.h>

#include <algorithm>
#include <clocale>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cwchar>
#include <string>
#include <string_view>
#include <vector>

#include "apiclient/markdown.h"
#include "cli/resultbox.h"
#include "platform/text.h"
#include "text/screencolumns.h"
#include "text/visibletext.h"

// The answer's way to the screen, as the binary goes it: trimmed, taken out of a Markdown
// fence or code span, framed in the box for a terminal of some width, with what follows
// it on a screen of 24 rows. The first input byte is that width (0: not a terminal), the
// rest the model's answer. Each property is checked on what comes out; a broken one
// aborts, so libFuzzer keeps the input.

namespace {

void require(bool holds) {
  if (!holds) std::abort();
}

constexpr std::string_view VERTICAL = "│";
constexpr std::string_view HORIZONTAL = "─";
constexpr std::string_view REVERSE = "\x1b[7m";
constexpr std::string_view PLAIN = "\x1b[27m";

// The characters the box promises never to write raw, listed as the documentation names
// them: the C1 controls, the format characters (Unicode 15's category Cf), the line and
// paragraph separators, default-ignorable code points, the space separators but U+0020,
// the blank Braille pattern, private use, noncharacters and an unassigned code point.
bool mustBeMarked(char32_t cp) {
  static constexpr char32_t RANGES[][2] = {
      {0x0080, 0x009F},   {0x00A0, 0x00A0},   {0x00AD, 0x00AD},   {0x034F, 0x034F},
      {0x0378, 0x0379},   {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},
      {0x070F, 0x070F},   {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x115F, 0x1160},
      {0x1680, 0x1680},   {0x17B4, 0x17B5},   {0x180B, 0x180F},   {0x2000, 0x200F},
      {0x2028, 0x202F},   {0x205F, 0x2064},   {0x2066, 0x206F},   {0x2800, 0x2800},
      {0x3000, 0x3000},   {0x3164, 0x3164},   {0xE000, 0xF8FF},   {0xFDD0, 0xFDEF},
      {0xFE00, 0xFE0F},   {0xFEFF, 0xFEFF},   {0xFFA0, 0xFFA0},   {0xFFF9, 0xFFFB},
      {0x110BD, 0x110BD}, {0x110CD, 0x110CD}, {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3},
      {0x1D173, 0x1D17A}, {0xE0000, 0xE0FFF}, {0xF0000, 0xFFFFD}, {0x100000, 0x10FFFD}};
  if (cp < 0x80) return false;
  if ((cp & 0xFFFE) == 0xFFFE) return true;  // the last two code points of every plane
  for (const auto& range : RANGES) {         // sorted
    if (cp < range[0]) return false;
    if (cp <= range[1]) return true;
  }
  return false;
}

// One character of a row, decoded on its own, strictly (no overlong forms, no
// surrogates), as a terminal would; codePoint is -1 for a byte that starts no
// well-formed sequence.
struct Decoded {
  std::int32_t codePoint;
  std::size_t length;
};

Decoded decodeAt(std::string_view text, std::size_t i) {
  const auto lead = static_cast<unsigned char>(text[i]);
  if (lead < 0x80) return {lead, 1};
  const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
  if (lead < 0xC2 || lead > 0xF4 || i + length > text.size()) return {-1, 1};
  std::uint32_t cp = length == 4 ? lead & 0x07u : length == 3 ? lead & 0x0Fu : lead & 0x1Fu;
  for (std::size_t k = 1; k < length; ++k) {
    const auto next = static_cast<unsigned char>(text[i + k]);
    if ((next & 0xC0) != 0x80) return {-1, 1};
    cp = cp << 6 | (next & 0x3Fu);
  }
  static constexpr std::uint32_t SMALLEST[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < SMALLEST[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {-1, 1};
  return {static_cast<std::int32_t>(cp), length};
}

// text's width in terminal columns, as each of two measures has it: the Unicode
// library's and the C library's (wcwidth in C.UTF-8, a code point it does not know as 0).
struct Widths {
  std::size_t unicode = 0;
  std::size_t c = 0;
};

// Aborts unless text is well-formed UTF-8 holding no character that must be marked.
Widths requireShownAndMeasure(std::string_view text) {
  static const locale_t UTF8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{});
  require(UTF8 != locale_t{});
  const locale_t previous = uselocale(UTF8);
  Widths widths;
  for (std::size_t i = 0; i < text.size();) {
    const Decoded decoded = decodeAt(text, i);
    require(decoded.codePoint >= 0 && !mustBeMarked(static_cast<char32_t>(decoded.codePoint)));
    widths.unicode += static_cast<std::size_t>(utf8proc_charwidth(decoded.codePoint));
    widths.c += static_cast<std::size_t>(std::max(0, wcwidth(decoded.codePoint)));
    i += decoded.length;
  }
  uselocale(previous);
  return widths;
}

// line without its reverse video, which must be the only escape sequences in it: each
// turned on and off again before the line ends, around a part of a form alone (the
// characters of ^X, <U+XXXX> and <0xXX>), never around nothing. Then the rest is checked
// as plain text, so nothing else that acts on the terminal gets through.
std::string withoutStyles(std::string_view line) {
  constexpr std::string_view FORM = "^<>+x0123456789@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]_?";
  std::string plain;
  plain.reserve(line.size());
  bool styled = false;
  std::size_t styledFrom = 0;
  while (!line.empty()) {
    if (line.front() != '\x1b') {
      require(!styled || FORM.find(line.front()) != std::string_view::npos);
      plain += line.front();
      line.remove_prefix(1);
      continue;
    }
    const std::string_view expected = styled ? PLAIN : REVERSE;
    require(line.starts_with(expected) && (!styled || plain.size() > styledFrom));
    styled = !styled;
    styledFrom = plain.size();
    line.remove_prefix(expected.size());
  }
  require(!styled);
  return plain;
}

// Unwrapping only takes away: command's bytes appear in answer, in order.
void requireTakenFrom(std::string_view command, std::string_view answer) {
  std::size_t at = 0;
  for (char c : command) {
    at = answer.find(c, at);
    require(at != std::string_view::npos);
    ++at;
  }
}

// True when line is open, then one or more "─", then close.
bool isBorder(std::string_view line, std::string_view open, std::string_view close) {
  if (!line.starts_with(open) || !line.ends_with(close)) return false;
  line = line.substr(open.size(), line.size() - open.size() - close.size());
  if (line.empty()) return false;
  for (; !line.empty(); line.remove_prefix(HORIZONTAL.size()))
    if (!line.starts_with(HORIZONTAL)) return false;
  return true;
}

// text without its spaces, and without its tabs too when tabs is true.
std::string withoutBlanks(std::string_view text, bool tabs) {
  std::string kept;
  kept.reserve(text.size());
  for (char c : text)
    if (c != ' ' && !(tabs && c == '\t')) kept += c;
  return kept;
}

// Exactly one box for command: a top border, framed rows, a bottom border of the same
// width, each row ended by a line feed; nothing below 0x20 but the tabs of a box for no
// terminal, no DEL, nothing but well-formed UTF-8, no character that must be marked.
// Then the two promises of the gutter and the widths:
// - the rows give the line structure back: as many rows begin a line (numbered, on a
//   terminal's box of several rows; each row, otherwise) as command has lines, and each
//   line's rows joined give its line of command's shown text (spaces aside, which also pad
//   and stand for tabs);
// - every row ends at one column: under the box's own widths on a terminal, in bytes
//   elsewhere;
// - on a terminal from the narrowest width the box is laid out for (gutter, frame and two
//   columns of text), no row is wider than the screen under either measure of Widths.
// On a terminal a form may be in reverse video (withoutStyles); elsewhere no row holds an
// escape sequence.
void requireOneBox(std::string_view box, std::string_view command, std::size_t columns) {
  require(box.ends_with('\n'));
  std::vector<std::string> rows;
  for (std::size_t end; (end = box.find('\n')) != std::string_view::npos;) {
    const std::string_view row = box.substr(0, end);
    require(columns > 0 || row.find('\x1b') == std::string_view::npos);
    rows.push_back(withoutStyles(row));
    box.remove_prefix(end + 1);
  }
  require(rows.size() >= 3);
  const std::string_view top = rows.front();
  const std::string_view bottom = rows.back();
  const std::size_t gutter = top.find_first_not_of(' ');
  require(gutter != std::string_view::npos && bottom.substr(0, gutter) == top.substr(0, gutter));
  require(isBorder(top.substr(gutter), "┌", "┐") && isBorder(bottom.substr(gutter), "└", "┘"));
  require(top.size() == bottom.size());
  const std::size_t framed = rows.size() - 2;
  require((gutter == 0) == (columns == 0 || framed == 1));

  // The lines as the box shows them: the command's visible form, split at its line feeds
  // (a look-alike's mark may depend on the lines after it).
  const std::string shown = visibleText(command, SyntaxLookAlikes::Marked);
  std::vector<std::string_view> lines;
  for (std::string_view rest = shown;;) {
    const std::size_t end = rest.find('\n');
    lines.push_back(rest.substr(0, end));
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  const bool tabsExpanded = columns > 0;
  const std::size_t dashes = (top.size() - gutter - 2 * VERTICAL.size()) / HORIZONTAL.size();
  requireShownAndMeasure(top);
  const std::size_t width = columns == 0 ? 0 : screenColumns(top);
  const bool fits = columns >= gutter + 6;
  std::size_t line = 0;
  std::string joined;
  for (std::size_t i = 1; i + 1 < rows.size(); ++i) {
    const std::string_view row = rows[i];
    require(row.size() >= gutter + 2 * (VERTICAL.size() + 1));
    for (char c : row)
      require((static_cast<unsigned char>(c) >= 0x20 || (c == '\t' && columns == 0)) && c != 0x7F);
    // A number right-aligned and a space, or spaces: the number is the next line's.
    const std::string_view number = row.substr(0, gutter);
    const std::size_t digits = number.find_first_not_of(' ');
    const bool beginsLine = gutter == 0 || digits != std::string_view::npos;
    require(i > 1 || beginsLine);
    if (beginsLine) {
      if (line > 0)
        require(withoutBlanks(joined, false) == withoutBlanks(lines[line - 1], tabsExpanded));
      joined.clear();
      require(line < lines.size());
      ++line;
      if (gutter > 0) require(number.substr(digits, gutter - 1 - digits) == std::to_string(line));
    }
    require(gutter == 0 || number.back() == ' ');
    const std::string_view framedRow = row.substr(gutter);
    require(framedRow.starts_with("│ ") && framedRow.ends_with(" │"));
    const std::string_view text =
        framedRow.substr(VERTICAL.size() + 1, framedRow.size() - 2 * (VERTICAL.size() + 1));
    joined += text;
    const Widths drawn = requireShownAndMeasure(row);
    if (columns == 0) {
      require(text.size() + 2 == dashes);
    } else {
      require(screenColumns(row) == width);
      if (fits) require(drawn.unicode <= columns && drawn.c <= columns);
    }
  }
  require(line == lines.size());
  require(withoutBlanks(joined, false) == withoutBlanks(lines.back(), tabsExpanded));
  if (fits) require(width <= columns);
}

// What is drawn above the question begins with the box; off a terminal that is all, on
// one the rest is whole lines of printable ASCII (the notices, the taller line), forms in
// reverse video aside.
void requireAbove(std::string_view above, std::string_view box, std::size_t columns) {
  require(above.starts_with(box));
  std::string_view rest = above.substr(box.size());
  require(columns > 0 || rest.empty());
  require(rest.empty() || rest.ends_with('\n'));
  for (std::size_t end; (end = rest.find('\n')) != std::string_view::npos;) {
    for (const char c : withoutStyles(rest.substr(0, end))) require(c >= 0x20 && c < 0x7F);
    rest.remove_prefix(end + 1);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t columns = data[0];
  const std::string_view answer(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::string_view command = unwrapMarkdownCode(trimWhiteSpace(answer));
  requireTakenFrom(command, answer);
  const std::string box = resultBox(command, columns);
  requireOneBox(box, command, columns);
  requireAbove(boxAboveQuestion(command, {24, columns}, 1), box, columns);
  return 0;
}
