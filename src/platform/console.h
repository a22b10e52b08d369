#pragma once

#include <string_view>

// Standard output as the user watches it: every call is one write(2), so a fragment
// reaches the terminal at once. Failed writes are passed over without a message.

// Writes text to standard output.
void writeOut(std::string_view text);

// Whether standard output is a terminal.
[[nodiscard]] bool stdoutIsTerminal();

// The widest transient status the program draws on a line ("Loading |"); erasing
// that many columns with spaces clears it without terminal escape codes.
inline constexpr std::string_view STATUS_LINE_ERASER = "\r         \r";

// Writes text so that it starts on a clean line: on a terminal the transient status
// is erased first, in the same write; elsewhere the text goes out unchanged.
void writeOutOnCleanLine(std::string_view text);
