#include "terminal/statusline.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>

#include "platform/signals.h"
#include "terminal/console.h"
#include "terminal/dialogue.h"

namespace {

// Wider than any status the program draws; a signal handler cannot allocate.
constexpr std::size_t WIDEST_STATUS = 64;

// Columns of the transient line on screen now, 0 when none; read by signal handlers too.
std::atomic<std::size_t> drawnColumns{0};

// Writes into line the eraser of columns drawn ("\r", as many spaces, "\r") and
// returns its length: a lone "\r" when nothing is drawn. Async-signal-safe.
std::size_t eraserFor(std::size_t columns, char (&line)[WIDEST_STATUS + 2]) {
  columns = std::min(columns, WIDEST_STATUS);
  line[0] = '\r';
  if (columns == 0) return 1;
  for (std::size_t i = 1; i <= columns; ++i) line[i] = ' ';
  line[columns + 1] = '\r';
  return columns + 2;
}

// The eraser of what is drawn now, which from then on counts as erased.
std::string takeEraser() {
  char line[WIDEST_STATUS + 2];
  const std::size_t columns = drawnColumns.exchange(0);
  return std::string(line, eraserFor(dialogueOnTerminal() ? columns : 0, line));
}

// Only async-signal-safe calls in here.
void eraseAndDie(int sig) {
  if (const std::size_t columns = drawnColumns.load(); columns > 0) {
    char line[WIDEST_STATUS + 2];
    [[maybe_unused]] const ssize_t ignored = ::write(dialogueFd(), line, eraserFor(columns, line));
  }
  raiseWithDefaultAction(sig);
}

}  // namespace

void drawStatus(std::string_view text) {
  std::string frame = "\r";
  frame += text.substr(0, WIDEST_STATUS);
  // Counted before the write, so a signal that comes while it is under way still
  // erases it; spaces over a frame not drawn yet do no harm.
  drawnColumns = frame.size() - 1;
  writeDialogue(frame);
}

void eraseStatus() { writeDialogue(takeEraser()); }

void writeOutOnCleanLine(std::string_view text) {
  if (!dialogueOnTerminal() || drawnColumns == 0) {
    writeOut(text);
    return;
  }
  std::string eraser = takeEraser();
  if (dialogueFd() != STDOUT_FILENO) {
    writeDialogue(eraser);
    writeOut(text);
    return;
  }
  // One write, so nothing comes between the eraser and the text.
  eraser += text;
  writeOut(eraser);
}

StatusErasedOnSignal::StatusErasedOnSignal() {
  if (dialogueOnTerminal())
    handlers_.emplace(std::initializer_list<int>{SIGINT, SIGQUIT, SIGTERM, SIGHUP}, eraseAndDie);
}

StatusErasedOnSignal::~StatusErasedOnSignal() = default;
