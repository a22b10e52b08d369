#pragma once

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
