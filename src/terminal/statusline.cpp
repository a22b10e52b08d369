#include "terminal/statusline.h"

#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstddef>
#include <initializer_list>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

#include "terminal/console.h"
#include "terminal/dialogue.h"
#include "terminal/hiddeninput.h"
#include "terminal/signalstate.h"
#include "text/wordfold.h"

namespace {

// Held from counting a frame or taking the eraser until the write is out, so a frame
// the spinner draws cannot land after a clean-line write that counted it erased.
std::mutex lineWrites;

// The eraser of columns on the dialogue: a lone "\r" elsewhere than on a terminal.
std::string eraserOf(std::size_t columns) {
  char line[WIDEST_STATUS + 2];
  return std::string(line, statusEraser(dialogueOnTerminal() ? columns : 0, line));
}

// Writes text to fd on a clean line (see writeOutOnCleanLine).
void writeOnCleanLine(int fd, std::string_view text) {
  const std::lock_guard<std::mutex> hold(lineWrites);
  const std::size_t columns = takeStatusColumns();
  if (!dialogueOnTerminal() || columns == 0) {
    writeTo(fd, std::span(&text, 1));
    return;
  }
  const std::string eraser = eraserOf(columns);
  if (fd == dialogueFd()) {
    // One write, so nothing comes between the eraser and the text.
    const std::string_view parts[] = {eraser, text};
    writeTo(fd, parts);
    return;
  }
  writeDialogue(eraser);
  writeTo(fd, std::span(&text, 1));
}

}  // namespace

void drawStatus(std::string_view text) {
  // On a terminal narrower than text, what fits: a frame that wrapped would leave a row
  // behind that the eraser, on the cursor's row, cannot reach.
  const std::size_t room = dialogueOnTerminal() ? dialogueSize().Columns : WIDEST_STATUS;
  std::string frame = "\r";
  frame += text.substr(0, std::min(room, WIDEST_STATUS));
  const std::lock_guard<std::mutex> hold(lineWrites);
  // Counted before the write, so a signal that comes while it is under way still
  // erases it; spaces over a frame not drawn yet do no harm.
  setStatusColumns(frame.size() - 1);
  hideIfNowForeground();
  writeDialogue(frame);
}

void eraseStatus() {
  const std::lock_guard<std::mutex> hold(lineWrites);
  writeDialogue(eraserOf(takeStatusColumns()));
}

void writeOutOnCleanLine(std::string_view text) { writeOnCleanLine(STDOUT_FILENO, text); }

void writeDialogueOnCleanLine(std::string_view notice) {
  writeOnCleanLine(dialogueFd(), foldedBetweenWords(notice, dialogueSize().Columns));
}

TerminalWhileWaiting::TerminalWhileWaiting() {
  if (dialogueOnTerminal())
    handlers_.emplace(std::initializer_list<int>{SIGINT, SIGQUIT, SIGTERM, SIGHUP},
                      eraseStatusAndDie);
  typedAhead_.emplace(HiddenInput::Mode::Waiting);
}

TerminalWhileWaiting::~TerminalWhileWaiting() = default;
