// SPDX-License-Identifier: MIT
#include "terminal/console.h"

#include <unistd.h>

#include <span>
#include <string>
#include <string_view>

#include "terminal/dialogue.h"
#include "terminal/statusline.h"
#include "text/wordfold.h"

namespace {

// Where a person answers on the dialogue's terminal and orvex is a job in the background
// there, it stops until fg, as a terminal with tostop set stops a job that writes: the
// shell says it stopped and fg continues it. Written from the background, the dialogue
// would land on the shell's line, over its prompt and what the person types at it, and a
// question would stop orvex at its read anyway, leaving the box above the shell's lines.
void waitForTheReader() {
  if (replyOnTerminal() && dialogueOnTerminal()) waitForDialogueTerminal();
}

}  // namespace

void writeOut(std::string_view text) { writeOut(std::span(&text, 1)); }

void writeOut(std::span<const std::string_view> parts) {
  // On the dialogue's own descriptor a result is one of the dialogue's lines, and waits
  // with them: an error body and the advice after it come together after fg. Where the
  // dialogue has a terminal of its own (dialogue.h), standard output is a file, a pipe or
  // another terminal, and a result goes there as any job's output goes.
  if (dialogueFd() == STDOUT_FILENO) waitForTheReader();
  writeClearOfStatus(STDOUT_FILENO, parts);
}

void writeOutAsAnyJob(std::string_view text) {
  writeClearOfStatus(STDOUT_FILENO, std::span(&text, 1));
}

void writeDialogue(std::string_view text) { writeDialogue(std::span(&text, 1)); }

void writeDialogue(std::span<const std::string_view> parts) {
  waitForTheReader();
  writeClearOfStatus(dialogueFd(), parts);
}

void writeEcho(std::string_view text) { writeEcho(std::span(&text, 1)); }

void writeEcho(std::span<const std::string_view> parts) { writeClearOfStatus(echoFd(), parts); }

void writeNotice(std::string_view text) {
  waitForTheReader();
  const std::string folded = foldedBetweenWords(text, dialogueSize().Columns);
  const std::string_view part = folded;
  writeClearOfStatus(dialogueFd(), std::span(&part, 1));
}
