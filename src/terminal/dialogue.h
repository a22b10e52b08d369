#pragma once

#include <cstddef>
#include <span>
#include <string_view>

// The one place that knows where the dialogue goes: everything the person reads before
// answering (the key prompts, the spinner, the elapsed time, the box and the lines after
// it, the questions and notices). The rest of orvex says what to show, never where.
// Today the dialogue is standard output.

// The size of the dialogue's screen, in character cells.
struct TerminalSize {
  std::size_t Rows = 0;
  std::size_t Columns = 0;
};

// The descriptor the dialogue is written to. Async-signal-safe once the dialogue has
// been used (written, or asked about) from the main thread.
[[nodiscard]] int dialogueFd();

// Whether the dialogue goes to a terminal. Decided once.
[[nodiscard]] bool dialogueOnTerminal();

// The dialogue terminal's size as TIOCGWINSZ gives it now; 0 rows and 0 columns when the
// dialogue is no terminal or the terminal does not know either figure.
[[nodiscard]] TerminalSize dialogueSize();

// Writes to the dialogue, as writeOut does to standard output.
void writeDialogue(std::string_view text);
void writeDialogue(std::span<const std::string_view> parts);
