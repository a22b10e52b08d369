#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The box that frames answer, as orvex writes it before asking whether to run it. Every
// line of answer (split at its line feeds) is shown in visibleText's form as a framed
// row "│ " + line + padding + " │\n", between a top border "┌─…─┐\n" and a bottom
// border "└─…─┘\n"; the padding fills each row up to the widest one, and the borders
// hold "─" that width plus two times. So no row of the box starts with a byte of the
// answer, and nothing in it can pass for a frame or a line orvex writes.
// columns is the terminal's width; 0 when standard output is no terminal or its width is
// unknown. Then widths count bytes and lines are not folded. Otherwise widths count the
// columns the terminal moves through (a tab to the next multiple of 8 from the row's
// start, every other byte one column, which no UTF-8 character exceeds), and each line is
// folded between characters into rows that fit in columns; a single character too wide
// for so narrow a screen still gets a row of its own.
[[nodiscard]] std::string resultBox(std::string_view answer, std::size_t columns);

// The line written after the box when it does not fit on a screen of rows rows together
// with the rowsBelow rows that follow it (the prompt): "The command is N lines long and
// does not fit on the screen: scroll up and read all of it before answering.\n", N being
// answer's line count. Empty when it fits, or when rows is 0 (not a terminal, or a size
// it does not know). box is resultBox(answer, columns) for the same screen.
[[nodiscard]] std::string tooTallLine(std::string_view answer, std::string_view box,
                                      std::size_t rows, std::size_t rowsBelow);
