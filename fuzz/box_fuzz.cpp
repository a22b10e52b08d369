#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "apiclient/markdown.h"
#include "cli/resultbox.h"
#include "platform/text.h"

// The answer's way to the screen, as the binary goes it: trimmed, taken out of a Markdown
// fence or code span, framed in the box for a terminal of some width. The first input
// byte is that width (0: not a terminal), the rest the model's answer. Each property is
// checked on what comes out; a broken one aborts, so libFuzzer keeps the input.

namespace {

void require(bool holds) {
  if (!holds) std::abort();
}

constexpr std::string_view VERTICAL = "│";
constexpr std::string_view HORIZONTAL = "─";

// The characters the box promises never to write raw: the C1 controls, the format
// characters (Unicode 15.1's category Cf), the line and paragraph separators, the
// variation selectors and the Hangul fillers, listed as the documentation names them.
bool mustBeMarked(char32_t cp) {
  static constexpr char32_t FORMAT[][2] = {
      {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},
      {0x070F, 0x070F},   {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x180E, 0x180E},
      {0x200B, 0x200F},   {0x202A, 0x202E},   {0x2060, 0x2064},   {0x2066, 0x206F},
      {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD}, {0x110CD, 0x110CD},
      {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001},
      {0xE0020, 0xE007F}};
  for (const auto& range : FORMAT)
    if (cp >= range[0] && cp <= range[1]) return true;
  return (cp >= 0x80 && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029 ||
         (cp >= 0xFE00 && cp <= 0xFE0F) || (cp >= 0xE0100 && cp <= 0xE01EF) || cp == 0x115F ||
         cp == 0x1160 || cp == 0x3164 || cp == 0xFFA0;
}

// Aborts when text holds a well-formed UTF-8 sequence of a character that must be marked.
// Decoded on its own, strictly (no overlong forms, no surrogates), as a terminal would.
void requireNoRawMarkedCharacter(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = lead >= 0xF0 && lead <= 0xF4 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 1;
    if (lead >= 0xF5) length = 1;
    char32_t cp = length == 4 ? lead & 0x07u : length == 3 ? lead & 0x0Fu : lead & 0x1Fu;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = i + k < text.size() ? static_cast<unsigned char>(text[i + k]) : 0u;
      if ((next & 0xC0) != 0x80) {
        length = 1;
        break;
      }
      cp = cp << 6 | (next & 0x3Fu);
    }
    static constexpr char32_t SMALLEST[] = {0, 0, 0x80, 0x800, 0x10000};
    const bool wellFormed =
        length > 1 && cp >= SMALLEST[length] && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
    require(!(wellFormed && mustBeMarked(cp)));
    i += wellFormed ? length : 1;
  }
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

// The most columns a framed row takes: its frame characters one each, and in between a
// tab to the next multiple of 8 from the row's start, every other byte at most one.
std::size_t mostColumns(std::string_view row) {
  const std::string_view inner = row.substr(VERTICAL.size(), row.size() - 2 * VERTICAL.size());
  std::size_t column = 1;
  for (char c : inner) column = c == '\t' ? (column / 8 + 1) * 8 : column + 1;
  return column + 1;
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

// Exactly one box: a top border, framed rows, a bottom border of the same width, each
// row ended by a line feed, nothing else below 0x20 but the answer's tabs, no DEL, no
// character that must be marked; on a screen wide enough for any one shown character,
// every row fits on it.
void requireOneBox(std::string_view box, std::size_t columns) {
  require(box.ends_with('\n'));
  std::vector<std::string_view> rows;
  for (std::size_t end; (end = box.find('\n')) != std::string_view::npos;) {
    rows.push_back(box.substr(0, end));
    box.remove_prefix(end + 1);
  }
  require(rows.size() >= 3);
  const std::string_view top = rows.front();
  const std::string_view bottom = rows.back();
  require(isBorder(top, "┌", "┐") && isBorder(bottom, "└", "┘"));
  require(top.size() == bottom.size());
  for (std::size_t i = 1; i + 1 < rows.size(); ++i) {
    const std::string_view row = rows[i];
    require(row.size() >= 2 * (VERTICAL.size() + 1));
    require(row.starts_with("│ ") && row.ends_with(" │"));
    for (char c : row) require((static_cast<unsigned char>(c) >= 0x20 || c == '\t') && c != 0x7F);
    requireNoRawMarkedCharacter(row);
  }
  // "<U+XXXXX>" is the widest shown character; with the frame it needs 13 columns.
  if (columns >= 13) {
    require((top.size() - 6) / HORIZONTAL.size() + 2 <= columns);
    for (std::size_t i = 1; i + 1 < rows.size(); ++i) require(mostColumns(rows[i]) <= columns);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t columns = data[0];
  const std::string_view answer(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::string_view command = unwrapMarkdownCode(trimWhiteSpace(answer));
  requireTakenFrom(command, answer);
  requireOneBox(resultBox(command, columns), columns);
  return 0;
}
