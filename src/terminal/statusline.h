// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

// The one transient line drawn on the dialogue (dialogue.h) while orvex waits, such as the
// spinner's "Loading |", and the writes that must not land on it. Only this unit draws and
// erases it, and every write of console.h passes through it, as ninja's LinePrinter does,
// so the eraser covers exactly what was drawn: spaces between two carriage returns on a
// terminal (no escape codes), a lone "\r" elsewhere, nothing on the shell's screen. Safe
// from the spinner's thread beside the main thread.

// The widest status line; a signal handler cannot allocate.
constexpr std::size_t WIDEST_STATUS = 64;

// Draws text (printable ASCII, no line end) from the start of the line, in one write, with
// the cursor left at the line's start; on a terminal only the columns that fit with the
// row's last column left free, so that it never wraps. Called again and again (each
// frame), it follows the terminal's size: once the width has changed, what is drawn is
// erased at once and nothing is drawn until the size has held for SIZE_HOLDS (dialogue.h),
// nor while the screen is narrower than what the line holds. Draws nothing on a terminal
// of which orvex is a job in the background: that screen is the shell's meanwhile.
void drawStatus(std::string_view text);

// Ends the transient line with its eraser (a lone "\r" when nothing is drawn; nothing in
// the background). Where the screen has become narrower than the line, the terminal has
// wrapped it over rows: the eraser covers them, and ends with a line end.
void eraseStatus();

// Writes parts to fd so that they start on a clean line: on a terminal the transient line
// is erased first, in the same write when fd is the dialogue's; elsewhere parts go out
// unchanged.
void writeClearOfStatus(int fd, std::span<const std::string_view> parts);

// For a signal that ends or stops orvex: erases the transient line, which still counts as
// drawn, so erasing it again later does no harm. Async-signal-safe.
void eraseStatusForSignal();
