#include "cli/resultbox.h"

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "terminal/visibletext.h"

namespace {

// Columns of "│ " before a row's text and " │" after it, together.
constexpr std::size_t FRAME = 4;
constexpr std::size_t TAB_STOP = 8;

// One framed row: the answer line it begins (counting from 1; 0 on a row that continues
// a line), its shown text and how wide that is, in columns or bytes.
struct Row {
  std::size_t line = 0;
  std::string text;
  std::size_t width = 0;
};

// Appends line (no line feed in it), the answer's lineNumber-th, as rows. textColumns is
// the room for a row's text on a terminal; 0 for no terminal: one row, its width in bytes.
void appendRows(std::string_view line, std::size_t lineNumber, std::size_t textColumns,
                std::vector<Row>& rows) {
  Row row;
  row.line = lineNumber;
  VisibleCharacters characters(line, SyntaxLookAlikes::Marked);
  std::string form;
  while (!characters.done()) {
    form.clear();
    std::size_t width = characters.appendNext(form);
    if (textColumns == 0) {
      row.text += form;
      row.width += form.size();
      continue;
    }
    const bool tab = form == "\t";
    if (tab) width = TAB_STOP - row.width % TAB_STOP;
    if (row.width + width > textColumns && !row.text.empty()) {
      rows.push_back(std::move(row));
      row = Row{};
      if (tab) width = TAB_STOP;
    }
    if (tab) form.assign(width, ' ');
    row.text += form;
    row.width += width;
  }
  rows.push_back(std::move(row));
}

// answer's rows, each line's text folded to textColumns (0: not folded).
std::vector<Row> rowsOf(std::string_view answer, std::size_t textColumns) {
  std::vector<Row> rows;
  std::size_t lineNumber = 1;
  for (std::size_t end; (end = answer.find('\n')) != std::string_view::npos; ++lineNumber) {
    appendRows(answer.substr(0, end), lineNumber, textColumns, rows);
    answer.remove_prefix(end + 1);
  }
  appendRows(answer, lineNumber, textColumns, rows);
  return rows;
}

// The room for a row's text on a screen of columns columns behind a gutter of gutter
// columns: at least one column, so that every character still gets a row. 0 for none.
std::size_t textColumns(std::size_t columns, std::size_t gutter) {
  if (columns == 0) return 0;
  return columns > gutter + FRAME ? columns - gutter - FRAME : 1;
}

// The border's run of "─", count times.
std::string dashes(std::size_t count) {
  std::string border;
  border.reserve(count * 3);
  for (std::size_t i = 0; i < count; ++i) border += "─";
  return border;
}

// words (ASCII, split at single spaces) folded between words into rows of at most columns
// (0: one row); a word longer than that gets a row of its own.
std::string foldedWords(std::string_view words, std::size_t columns) {
  std::string folded;
  std::size_t rowWidth = 0;
  while (!words.empty()) {
    const std::size_t end = std::min(words.find(' '), words.size());
    if (rowWidth > 0) {
      const bool fits = columns == 0 || rowWidth + 1 + end <= columns;
      folded += fits ? ' ' : '\n';
      rowWidth = fits ? rowWidth + 1 : 0;
    }
    folded += words.substr(0, end);
    rowWidth += end;
    words.remove_prefix(std::min(end + 1, words.size()));
  }
  return folded;
}

}  // namespace

std::string resultBox(std::string_view answer, std::size_t columns) {
  // On a terminal a box of several rows has a gutter as wide as the largest line number
  // and a space. Several lines make several rows; one line may fold into several.
  const auto lines = static_cast<std::size_t>(std::ranges::count(answer, '\n')) + 1;
  const std::size_t numbered = columns == 0 ? 0 : std::to_string(lines).size() + 1;
  std::size_t gutter = lines > 1 ? numbered : 0;
  std::vector<Row> rows = rowsOf(answer, textColumns(columns, gutter));
  if (gutter == 0 && numbered > 0 && rows.size() > 1) {
    gutter = numbered;
    rows = rowsOf(answer, textColumns(columns, gutter));
  }

  std::size_t width = 0;
  for (const Row& row : rows) width = std::max(width, row.width);
  const std::string indent(gutter, ' ');
  const std::string border = dashes(width + 2);
  std::string box = indent + "┌" + border + "┐\n";
  for (const Row& row : rows) {
    if (gutter > 0) {
      const std::string number = row.line == 0 ? "" : std::to_string(row.line);
      box.append(gutter - 1 - number.size(), ' ');
      box += number;
      box += ' ';
    }
    box += "│ ";
    box += row.text;
    box.append(width - row.width, ' ');
    box += " │\n";
  }
  box += indent + "└" + border + "┘\n";
  return box;
}

std::string tooTallLine(std::string_view box, std::size_t rows, std::size_t rowsBelow,
                        std::size_t columns) {
  const auto boxRows = static_cast<std::size_t>(std::ranges::count(box, '\n'));
  if (rows == 0 || boxRows + rowsBelow <= rows) return "";
  return foldedWords("The box is taller than the screen: scroll up to read it all.", columns) +
         "\n";
}
