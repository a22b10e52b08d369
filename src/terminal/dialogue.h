#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

// The one place that knows where the dialogue goes: everything the person reads before
// answering (the key prompts, the spinner, the elapsed time, the box and the lines after
// it, the questions and notices). The rest of orvex says what to show, never where.
// The dialogue goes to the terminal the person answers on: when standard input is a
// terminal and standard output is not (orvex ... > out.txt, orvex ... | tee log), to the
// controlling terminal, /dev/tty, so standard output holds the results alone; when
// /dev/tty cannot be opened, and whenever standard input is no terminal, to standard
// output, so a script that feeds the answers gets every byte where it always did.

// The size of the dialogue's screen, in character cells.
struct TerminalSize {
  std::size_t Rows = 0;
  std::size_t Columns = 0;
};

// The descriptor the dialogue is written to. Decided once, on the first call to it or to
// dialogueOnTerminal, dialogueSize or writeDialogue; async-signal-safe from then on, so a
// signal handler installed after such a call may use it.
[[nodiscard]] int dialogueFd();

// Whether the dialogue goes to a terminal. Decided once, as dialogueFd is.
[[nodiscard]] bool dialogueOnTerminal();

// The dialogue terminal's size as TIOCGWINSZ gives it now. Each figure the terminal
// reports as 0 (a serial console, stty rows 0) counts on its own as 24 rows or 80
// columns, and no size at all as both. 0 and 0 when the dialogue is no terminal.
[[nodiscard]] TerminalSize dialogueSize();

// Writes to the dialogue, as writeOut does to standard output.
void writeDialogue(std::string_view text);
void writeDialogue(std::span<const std::string_view> parts);

// outside (a server's words) as standard output carries it among the results: in
// visibleText's form when standard output is a terminal, so nothing in it acts on the
// screen, a CR before a LF taken as part of the line end; unchanged otherwise, so a file
// or a pipe gets every byte.
[[nodiscard]] std::string asResult(std::string_view outside);
