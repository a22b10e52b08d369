#pragma once

#include <cstddef>
#include <span>
#include <string_view>

// Standard output as the user watches it: every call is as few write(2)s as the
// system allows, so a fragment reaches the terminal at once. Failed writes are passed
// over without a message: there is nowhere to report them.

// Writes text to standard output.
void writeOut(std::string_view text);

// Writes the parts in order, gathered into single writev(2) calls, without joining
// them into one copy first.
void writeOut(std::span<const std::string_view> parts);

// Whether standard output is a terminal.
[[nodiscard]] bool stdoutIsTerminal();

// The size of the terminal on standard output, in character cells.
struct TerminalSize {
  std::size_t Rows = 0;
  std::size_t Columns = 0;
};

// The terminal's size as TIOCGWINSZ gives it; 0 rows and 0 columns when standard output
// is no terminal or the terminal does not know either figure (a new pseudo-terminal).
[[nodiscard]] TerminalSize stdoutTerminalSize();
