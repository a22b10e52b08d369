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

// Draws text (printable ASCII, no line end) from the start of the line, in one write; on a
// terminal narrower than text only the columns that fit, so that it never wraps, with the
// cursor left at the line's start. Draws nothing on a terminal of which orvex is a job in
// the background: that screen is the shell's meanwhile.
void drawStatus(std::string_view text);

// Ends the transient line with its eraser (a lone "\r" when nothing is drawn; nothing in
// the background). Where the screen has become narrower than the line, the terminal has
// cut it or wrapped it over rows: the eraser covers that, and ends with a line end.
void eraseStatus();

// Writes parts to fd so that they start on a clean line: on a terminal the transient line
// is erased first, in the same write when fd is the dialogue's; elsewhere parts go out
// unchanged.
void writeClearOfStatus(int fd, std::span<const std::string_view> parts);

// For a signal that ends or stops orvex: erases the transient line, which still counts as
// drawn, so erasing it again later does no harm. Async-signal-safe.
void eraseStatusForSignal();
