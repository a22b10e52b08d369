// SPDX-License-Identifier: MIT
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

// The one place that knows where the dialogue goes and where the person answers:
// everything the person reads before answering (key prompts, spinner, elapsed time, box,
// questions, notices) goes there, written through console.h, and replies are read there.
// The dialogue goes to the terminal the person answers on, standard input's:
// - standard input a terminal other than the controlling one (orvex ... < /dev/pts/4):
//   that terminal's own device, opened again to read the replies and write the dialogue;
// - else, standard input a terminal and standard output not that terminal (orvex ... >
//   out.txt, orvex ... > /dev/pts/5): /dev/tty, so standard output holds the results alone;
// - else, or when that open fails: standard output, replies from standard input, so a
//   script that feeds the answers gets every byte where it always did.

// The size of the dialogue's screen, in character cells.
struct TerminalSize {
  std::size_t Rows = 0;
  std::size_t Columns = 0;

  bool operator==(const TerminalSize&) const = default;
};

// How long a new size of the dialogue's screen holds before orvex draws at it again (the
// question and what goes above it, the status line's frames): a window edge dragged across
// many sizes draws once, at the last. tmux passes a dragged pane's new size on at most
// every 250 ms, so the hold outlasts that.
constexpr std::chrono::milliseconds SIZE_HOLDS{350};

// The descriptor the dialogue is written to. Decided once, at the first call of any
// function here; async-signal-safe from then on, so a handler installed after may use it.
[[nodiscard]] int dialogueFd();

// Whether the dialogue goes to a terminal. Decided once, as dialogueFd is.
[[nodiscard]] bool dialogueOnTerminal();

// Whether the dialogue goes to orvex's controlling terminal, whose resizes the kernel tells
// orvex of (SIGWINCH, sent to the terminal's foreground job); a terminal of its own
// (orvex ... < /dev/pts/4) sends none. Decided once, as dialogueFd is.
[[nodiscard]] bool dialogueOnControllingTerminal();

// The dialogue terminal's size as TIOCGWINSZ gives it now. Each figure the terminal
// reports as 0 (a serial console, stty rows 0) counts on its own as 24 rows or 80
// columns, and no size at all as both. 0 and 0 when the dialogue is no terminal.
// Async-signal-safe once decided, as dialogueFd is.
[[nodiscard]] TerminalSize dialogueSize();

// The descriptor replies are read from, and whose settings hidden input changes. Decided
// once, as dialogueFd is.
[[nodiscard]] int replyFd();

// Whether replyFd is a terminal.
[[nodiscard]] bool replyOnTerminal();

// Whether replyFd is orvex's controlling terminal, whose Ctrl-C, Ctrl-\ and Ctrl-Z send
// orvex their signals; on a terminal of its own (orvex ... < /dev/pts/4, setsid orvex ...)
// they would reach that terminal's own foreground job instead. Async-signal-safe once
// decided, as dialogueFd is.
[[nodiscard]] bool replyOnControllingTerminal();

// Where the line end goes that echo would have shown: the dialogue's terminal, else the
// reply terminal.
[[nodiscard]] int echoFd();

// Whether orvex may read and set the reply terminal's settings now: as the terminal's
// foreground job, since in the background they are the shell's; always on a terminal that
// is not the controlling one, as it has no foreground job. Async-signal-safe.
[[nodiscard]] bool replyTerminalIsOurs();

// Returns once replyTerminalIsOurs, or at once where it cannot become so (an orphaned
// job): a job in the background is stopped (SIGTTOU) until it is brought to the foreground.
void waitForReplyTerminal();

// Whether orvex may draw on the dialogue's terminal now, as replyTerminalIsOurs says for
// the reply terminal. Async-signal-safe.
[[nodiscard]] bool dialogueTerminalIsOurs();

// Returns once dialogueTerminalIsOurs, as waitForReplyTerminal does; also at once where
// the terminal lets a job in the background write (SIGTTOU ignored or held back).
void waitForDialogueTerminal();

// outside (a server's words) as standard output carries it among the results: in
// visibleText's form when standard output is a terminal, so nothing in it acts on the
// screen, a CR before a LF taken as part of the line end; unchanged otherwise, so a file
// or a pipe gets every byte.
[[nodiscard]] std::string asResult(std::string_view outside);
