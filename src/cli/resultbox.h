// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The box that frames answer, as orvex writes it before asking whether to run it. Every
// line of answer (split at its line feeds) is shown in visibleText's form, look-alikes of
// shell syntax marked (SyntaxLookAlikes::Marked), as framed rows
// "│ " + text + padding + " │\n", between a top border "┌─…─┐\n" and a bottom border
// "└─…─┘\n"; the padding fills each row up to the widest one, and the borders hold "─"
// that width plus two times. So no row of the box starts with a byte of the answer, and
// nothing in it can pass for a frame or a line orvex writes.
// columns is the terminal's width; 0 when the box goes to no terminal. Then widths count
// bytes, lines are not folded and tabs stay. On a terminal widths are screenColumns',
// which err wide, and each line is folded between characters into rows that fit in
// columns; a character keeps its combining marks, and a Hangul syllable its conjoining
// jamo, on its row. What is wider than a row (a code point's form, or a character with
// its marks or jamo) runs on over the next rows. A tab is
// written as spaces up to the next multiple of 8 columns of the row's text, or to the
// row's end. A box of more than one row then has a gutter at its left, so that a fold is
// told from a line end: the row where a line begins holds that line's number,
// right-aligned to the largest one, and a space; the rows that continue it, and the
// borders, as many spaces. Every row fits from gutter + frame + 2 columns (8 for up to
// nine lines); on a narrower screen the rows are laid out for 2 columns of text, the
// widest character, and the terminal wraps them.
[[nodiscard]] std::string resultBox(std::string_view answer, std::size_t columns);

// The line written after box, resultBox's for a screen of rows rows and columns columns,
// when the box (its rows wrapped to columns by screenColumns) and the rowsBelow rows that
// follow it (the question) do not fit on that screen: "The box is taller than the
// screen: scroll up to read it all.\n", folded between words to columns. Empty when it
// fits, or when rows or columns is 0 (not a terminal).
[[nodiscard]] std::string tooTallLine(std::string_view box, std::size_t rows, std::size_t rowsBelow,
                                      std::size_t columns);
