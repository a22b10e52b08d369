// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "terminal/dialogue.h"

// The box that frames answer, as orvex writes it before asking whether to run it. answer
// is shown in visibleText's form, look-alikes of shell syntax marked
// (SyntaxLookAlikes::Marked), and each of its lines (split at its line feeds) as framed rows
// "│ " + text + padding + " │\n", between a top border "┌─…─┐\n" and a bottom border
// "└─…─┘\n"; the padding fills each row up to the widest one, and the borders hold "─"
// that width plus two times. So no row of the box starts with a byte of the answer, and
// nothing in it can pass for a frame or a line orvex writes.
// columns is the terminal's width; 0 when the box goes to no terminal. Then widths count
// bytes, lines are not folded, tabs stay, and the box is plain text. On a terminal each
// form that stands for a character (^X, <U+XXXX>, <0xXX>) is drawn in reverse video,
// "\x1b[7m" before it and "\x1b[27m" after (each row's part of a form that runs on), so
// that no text of the answer can pass for one; widths are screenColumns' of what is drawn,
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

// Everything orvex draws above the question about answer on a screen of that size
// (0 columns: no terminal), with questionRows rows of the question below it: the box,
// resultBox's for the screen's width. On a terminal then one notice line for each
// distinct marked character, in the order of its first appearance: its form in reverse
// video, a space and noticeOf's words ("\x1b[7m<U+00A0>\x1b[27m NO-BREAK SPACE: looks
// like a space but the shell reads it as part of a word"); and when the box, the notices
// and the question take more rows than the screen has (as the terminal wraps them, screenRows),
// "The box is taller than the screen: scroll up to read it all.\n". The notices and that
// line are folded between words to the screen's width. Off a terminal the box alone.
[[nodiscard]] std::string boxAboveQuestion(std::string_view answer, TerminalSize screen,
                                           std::size_t questionRows);
