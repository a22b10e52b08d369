#include "cli/resultbox.h"

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "terminal/visibletext.h"

namespace {

// Columns of "│ " before a row's text and of " │" after it.
constexpr std::size_t FRAME_SIDE = 2;
constexpr std::size_t TAB_STOP = 8;

// One framed row: its shown text and how wide it is, in columns or bytes.
struct Row {
  std::string text;
  std::size_t width = 0;
};

// The column after form when it is written from column on.
std::size_t columnAfter(std::size_t column, std::string_view form) {
  return form == "\t" ? (column / TAB_STOP + 1) * TAB_STOP : column + form.size();
}

// line (no line feed in it) in its shown form as rows no wider than columns allows,
// counting columns from the screen's left edge; one row of byte width when columns is 0.
void appendRows(std::string_view line, std::size_t columns, std::vector<Row>& rows) {
  Row row;
  std::size_t column = FRAME_SIDE;
  while (!line.empty()) {
    const std::size_t start = row.text.size();
    line.remove_prefix(appendVisibleCharacter(line, row.text));
    if (columns == 0) continue;
    std::size_t after = columnAfter(column, std::string_view(row.text).substr(start));
    if (after + FRAME_SIDE > columns && start > 0) {
      Row next{row.text.substr(start)};
      row.text.resize(start);
      row.width = column - FRAME_SIDE;
      rows.push_back(std::move(row));
      row = std::move(next);
      column = FRAME_SIDE;
      after = columnAfter(column, row.text);
    }
    column = after;
  }
  row.width = columns == 0 ? row.text.size() : column - FRAME_SIDE;
  rows.push_back(std::move(row));
}

// The border's run of "─", count times.
std::string dashes(std::size_t count) {
  std::string border;
  border.reserve(count * 3);
  for (std::size_t i = 0; i < count; ++i) border += "─";
  return border;
}

}  // namespace

std::string resultBox(std::string_view answer, std::size_t columns) {
  std::vector<Row> rows;
  for (std::size_t end; (end = answer.find('\n')) != std::string_view::npos;) {
    appendRows(answer.substr(0, end), columns, rows);
    answer.remove_prefix(end + 1);
  }
  appendRows(answer, columns, rows);

  std::size_t width = 0;
  for (const Row& row : rows) width = std::max(width, row.width);
  const std::string border = dashes(width + 2);
  std::string box = "┌" + border + "┐\n";
  for (const Row& row : rows) {
    box += "│ ";
    box += row.text;
    box.append(width - row.width, ' ');
    box += " │\n";
  }
  box += "└" + border + "┘\n";
  return box;
}

std::string tooTallLine(std::string_view answer, std::string_view box, std::size_t rows,
                        std::size_t rowsBelow) {
  const auto boxRows = static_cast<std::size_t>(std::ranges::count(box, '\n'));
  if (rows == 0 || boxRows + rowsBelow <= rows) return "";
  const auto lines = static_cast<std::size_t>(std::ranges::count(answer, '\n')) + 1;
  return "The command is " + std::to_string(lines) + (lines == 1 ? " line" : " lines") +
         " long and does not fit on the screen: scroll up and read all of it before "
         "answering.\n";
}
