#pragma once

#include <cstddef>
#include <span>
#include <string_view>

// The one transient line drawn on the dialogue (dialogue.h) while orvex waits, such as the
// spinner's "Loading |", and the writes that must not land on it. Only this unit draws and
// erases it, and every write of console.h passes through it, as ninja's LinePrinter does,
// so the eraser covers exactly what was drawn: spaces between two carriage returns on a
// terminal (no escape codes), a lone "\r" elsewhere. Safe from the spinner's thread beside
// the main thread.

// The widest status line; a signal handler cannot allocate.
constexpr std::size_t WIDEST_STATUS = 64;

// Draws text (printable ASCII, no line end) from the start of the line, in one write; on a
// terminal narrower than text only the columns that fit, so that it never wraps.
void drawStatus(std::string_view text);

// Ends the transient line with its eraser (a lone "\r" when nothing is drawn).
void eraseStatus();

// Writes parts to fd so that they start on a clean line: on a terminal the transient line
// is erased first, in the same write when fd is the dialogue's; elsewhere parts go out
// unchanged.
void writeClearOfStatus(int fd, std::span<const std::string_view> parts);

// For a signal that ends or stops orvex: erases the transient line, which still counts as
// drawn, so erasing it again later does no harm. Async-signal-safe.
void eraseStatusForSignal();
