// SPDX-License-Identifier: MIT
#pragma once

#include <span>
#include <string_view>

// Every write of what orvex shows: the results on standard output and the dialogue
// (dialogue.h). Each call is as few write(2)s as the system allows, so a fragment reaches
// the screen at once, and starts on a clean line: a status line drawn there
// (statusline.h) is erased first, on a terminal only, so a file or a pipe gets the text
// alone. Failed writes are passed over without a message: there is nowhere to report them.

// Writes text to standard output: the results of a request (the command's output or
// error text, a failed request's body, the refusal). Where standard output is the
// dialogue's terminal and a person answers there, a job in the background of that
// terminal is stopped until fg first, as writeDialogue says, so that a result comes with
// the dialogue's lines around it and never lands on the shell's prompt. A file or a pipe
// gets it at once.
void writeOut(std::string_view text);
void writeOut(std::span<const std::string_view> parts);

// Writes text to standard output as any program's output goes, also from the background,
// where the terminal's tostop alone decides: the usage and version texts, which no
// dialogue comes with.
void writeOutAsAnyJob(std::string_view text);

// Writes to the dialogue, as writeOut does to standard output. Where a person answers on
// the dialogue's terminal, a job in the background of that terminal is stopped (SIGTTOU)
// until it is brought to the foreground first (see waitForDialogueTerminal).
void writeDialogue(std::string_view text);
void writeDialogue(std::span<const std::string_view> parts);

// Writes what the terminal's echo would have shown where that echo goes (echoFd): a reply
// that orvex reads and echoes itself, a line end the terminal did not show, a question
// drawn again below them. As writeDialogue, but with no wait for the foreground: it
// follows what orvex has read from the terminal, or a wait of the caller's own.
void writeEcho(std::string_view text);
void writeEcho(std::span<const std::string_view> parts);

// Writes a notice (whole lines that say what happened or what to do) to the dialogue, as
// writeDialogue does: on a terminal folded between words to its width (wordfold.h),
// elsewhere byte for byte.
void writeNotice(std::string_view text);
