#include "platform/statusline.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <string>

#include "platform/console.h"
#include "platform/signals.h"

namespace {

constexpr std::array<int, 3> ERASING_SIGNALS = {SIGINT, SIGTERM, SIGHUP};
// Wider than any status the program draws; a signal handler cannot allocate.
constexpr std::size_t WIDEST_STATUS = 64;

// Columns of the transient line on screen now, 0 when none; read by signal handlers too.
std::atomic<std::size_t> drawnColumns{0};
std::atomic<bool> onTerminal{false};

// "\r", spaces over what is drawn and "\r"; a lone "\r" when nothing is.
std::string eraser() {
  const std::size_t columns = drawnColumns.exchange(0);
  if (!onTerminal || columns == 0) return "\r";
  std::string line(columns + 2, ' ');
  line.front() = '\r';
  line.back() = '\r';
  return line;
}

// Only async-signal-safe calls in here.
void eraseAndDie(int sig) {
  const std::size_t columns = std::min(drawnColumns.load(), WIDEST_STATUS);
  if (columns > 0) {
    char line[WIDEST_STATUS + 2];
    line[0] = '\r';
    for (std::size_t i = 1; i <= columns; ++i) line[i] = ' ';
    line[columns + 1] = '\r';
    [[maybe_unused]] const ssize_t ignored = ::write(STDOUT_FILENO, line, columns + 2);
  }
  raiseWithDefaultAction(sig);
}

}  // namespace

void drawStatus(std::string_view text) {
  onTerminal = stdoutIsTerminal();
  std::string frame = "\r";
  frame += text.substr(0, WIDEST_STATUS);
  writeOut(frame);
  drawnColumns = frame.size() - 1;
}

void eraseStatus() { writeOut(eraser()); }

void writeOutOnCleanLine(std::string_view text) {
  if (!onTerminal || drawnColumns == 0) {
    writeOut(text);
    return;
  }
  std::string line = eraser();
  line += text;
  writeOut(line);
}

StatusErasedOnSignal::StatusErasedOnSignal() {
  if (!stdoutIsTerminal()) return;
  for (std::size_t i = 0; i < ERASING_SIGNALS.size(); ++i) {
    ::sigaction(ERASING_SIGNALS[i], nullptr, &previous_[i]);
    if (previous_[i].sa_handler != SIG_IGN) setSignalHandler(ERASING_SIGNALS[i], eraseAndDie);
  }
  active_ = true;
}

StatusErasedOnSignal::~StatusErasedOnSignal() {
  if (!active_) return;
  for (std::size_t i = 0; i < ERASING_SIGNALS.size(); ++i)
    ::sigaction(ERASING_SIGNALS[i], &previous_[i], nullptr);
}
