#include "terminal/statusline.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstddef>
#include <initializer_list>
#include <mutex>
#include <span>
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

// Held from counting a frame or taking the eraser until the write is out, so a frame
// the spinner draws cannot land after a clean-line write that counted it erased.
std::mutex lineWrites;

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

// Erases the drawn line on a terminal, for a signal that ends or stops the process; the
// line still counts as drawn, so erasing it again later does no harm. Async-signal-safe.
void eraseForSignal() {
  const std::size_t columns = drawnColumns.load();
  if (columns == 0 || !dialogueOnTerminal()) return;
  char line[WIDEST_STATUS + 2];
  [[maybe_unused]] const ssize_t ignored = ::write(dialogueFd(), line, eraserFor(columns, line));
}

// Only async-signal-safe calls in here.
void eraseAndDie(int sig) {
  eraseForSignal();
  raiseWithDefaultAction(sig);
}

// Writes text to fd on a clean line (see writeOutOnCleanLine).
void writeOnCleanLine(int fd, std::string_view text) {
  const std::lock_guard<std::mutex> hold(lineWrites);
  if (!dialogueOnTerminal() || drawnColumns == 0) {
    writeTo(fd, std::span(&text, 1));
    return;
  }
  const std::string eraser = takeEraser();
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
  std::string frame = "\r";
  frame += text.substr(0, WIDEST_STATUS);
  const std::lock_guard<std::mutex> hold(lineWrites);
  // Counted before the write, so a signal that comes while it is under way still
  // erases it; spaces over a frame not drawn yet do no harm.
  drawnColumns = frame.size() - 1;
  writeDialogue(frame);
}

void eraseStatus() {
  const std::lock_guard<std::mutex> hold(lineWrites);
  writeDialogue(takeEraser());
}

void writeOutOnCleanLine(std::string_view text) { writeOnCleanLine(STDOUT_FILENO, text); }

void writeDialogueOnCleanLine(std::string_view text) { writeOnCleanLine(dialogueFd(), text); }

TerminalWhileWaiting::TerminalWhileWaiting() {
  if (dialogueOnTerminal())
    handlers_.emplace(std::initializer_list<int>{SIGINT, SIGQUIT, SIGTERM, SIGHUP}, eraseAndDie);
  typedAhead_.emplace(eraseForSignal);
}

TerminalWhileWaiting::~TerminalWhileWaiting() = default;
