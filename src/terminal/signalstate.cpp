#include "terminal/signalstate.h"

#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>  // IWYU pragma: keep (SIGTSTP)
#include <cstddef>
#include <cstring>
#include <string_view>

#include "platform/error.h"
#include "platform/signals.h"
#include "terminal/dialogue.h"

namespace {

// Columns of the status line on screen now, 0 when none.
std::atomic<std::size_t> drawnColumns{0};

// The reply terminal's settings before and while input is hidden, the mode, and the
// prompt to draw again after a stop.
struct termios savedSettings;
struct termios hiddenSettings;
HiddenInput::Mode hiddenMode = HiddenInput::Mode::TypedKey;
char promptText[256];
std::size_t promptLength = 0;

void writeToEcho(const char* text, std::size_t length) {
  if (length == 0) return;
  [[maybe_unused]] const ssize_t ignored = ::write(echoFd(), text, length);
}

// Erases the status line for a signal that ends or stops orvex; it still counts as drawn,
// so erasing it again later does no harm.
void eraseStatusForSignal() {
  const std::size_t columns = drawnColumns.load();
  if (columns == 0 || !dialogueOnTerminal()) return;
  char line[WIDEST_STATUS + 2];
  [[maybe_unused]] const ssize_t ignored = ::write(dialogueFd(), line, statusEraser(columns, line));
}

// Whether the settings may change now: always for a key, which is read from the terminal
// anyway; while waiting only as its foreground job, since a job in the background that
// changes them is stopped (SIGTTOU).
bool maySetTerminal() { return hiddenMode == HiddenInput::Mode::TypedKey || replyTerminalIsOurs(); }

void restoreAndResend(int sig) {
  const int savedErrno = errno;
  if (maySetTerminal()) ::tcsetattr(replyFd(), TCSANOW, &savedSettings);
  if (hiddenMode == HiddenInput::Mode::Waiting)
    eraseStatusForSignal();
  else if (sig != SIGTSTP)
    writeToEcho("\n", 1);
  raiseWithDefaultAction(sig);
  // Only a stop returns here, once the process is continued: hide the input again and
  // show the prompt once more, since the shell has written over the line meanwhile.
  setSignalHandler(sig, restoreAndResend);
  if (maySetTerminal()) ::tcsetattr(replyFd(), TCSANOW, &hiddenSettings);
  writeToEcho(promptText, promptLength);
  errno = savedErrno;
}

}  // namespace

void setStatusColumns(std::size_t columns) { drawnColumns = columns; }

std::size_t takeStatusColumns() { return drawnColumns.exchange(0); }

std::size_t statusEraser(std::size_t columns, char (&line)[WIDEST_STATUS + 2]) {
  columns = std::min(columns, WIDEST_STATUS);
  line[0] = '\r';
  if (columns == 0) return 1;
  for (std::size_t i = 1; i <= columns; ++i) line[i] = ' ';
  line[columns + 1] = '\r';
  return columns + 2;
}

void eraseStatusAndDie(int sig) {
  eraseStatusForSignal();
  raiseWithDefaultAction(sig);
}

HiddenInput::HiddenInput(Mode mode, std::string_view prompt) {
  if (!replyOnTerminal() || ::tcgetattr(replyFd(), &savedSettings) != 0) return;
  hiddenMode = mode;
  promptLength = std::min(prompt.size(), sizeof promptText);
  std::memcpy(promptText, prompt.data(), promptLength);
  hiddenSettings = savedSettings;
  hiddenSettings.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL);
  handlers_.emplace(signalsThatEndOrStop(), restoreAndResend);
  if (mode == Mode::Waiting) {
    // Echo that stays on is no harm: the question discards what was typed.
    if (maySetTerminal()) ::tcsetattr(replyFd(), TCSANOW, &hiddenSettings);
    return;
  }
  // Typed-ahead text was echoed already, so it is discarded rather than taken as the key.
  if (::tcsetattr(replyFd(), TCSAFLUSH, &hiddenSettings) != 0)
    throw FatalError("cannot hide the typed key: " + systemErrorText(errno));
}

// The handlers go after this body, so a signal until then still restores the terminal.
HiddenInput::~HiddenInput() {
  if (!handlers_) return;
  if (maySetTerminal()) ::tcsetattr(replyFd(), TCSANOW, &savedSettings);
  if (hiddenMode == Mode::TypedKey) writeToEcho("\n", 1);
}
