#include "terminal/hiddeninput.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <string_view>

#include "platform/error.h"
#include "platform/signals.h"

namespace {

// A signal handler can reach nothing else, so the two terminal states and the prompt
// to draw again after a stop live here.
struct termios savedSettings;
struct termios hiddenSettings;
char promptText[256];
std::size_t promptLength = 0;

// Writes text to the terminal the user types on: standard input, else /dev/tty.
// Async-signal-safe.
void writeToTerminal(const char* text, std::size_t length) {
  if (::write(STDIN_FILENO, text, length) == static_cast<ssize_t>(length)) return;
  const int tty = ::open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC);
  if (tty < 0) return;
  [[maybe_unused]] const ssize_t ignored = ::write(tty, text, length);
  ::close(tty);
}

// The terminal gets the line end that echo would have shown.
void writeLineEndToTerminal() { writeToTerminal("\n", 1); }

// Only async-signal-safe calls in here.
void restoreAndResend(int sig) {
  const int savedErrno = errno;
  ::tcsetattr(STDIN_FILENO, TCSANOW, &savedSettings);
  if (sig != SIGTSTP) writeLineEndToTerminal();
  raiseWithDefaultAction(sig);
  // Only a stop returns here, once the process is continued: hide the input again and
  // show the prompt once more, since the shell has written over the line meanwhile.
  setSignalHandler(sig, restoreAndResend);
  ::tcsetattr(STDIN_FILENO, TCSANOW, &hiddenSettings);
  writeToTerminal(promptText, promptLength);
  errno = savedErrno;
}

}  // namespace

HiddenInput::HiddenInput(std::string_view prompt) {
  if (::tcgetattr(STDIN_FILENO, &savedSettings) != 0) return;
  promptLength = std::min(prompt.size(), sizeof promptText);
  std::memcpy(promptText, prompt.data(), promptLength);
  hiddenSettings = savedSettings;
  hiddenSettings.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL);
  handlers_.emplace(signalsThatEndTheProcess(), restoreAndResend);
  // Typed-ahead text was echoed already, so it is discarded rather than taken as the key.
  if (::tcsetattr(STDIN_FILENO, TCSAFLUSH, &hiddenSettings) != 0)
    throw FatalError("cannot hide the typed key: " + systemErrorText(errno));
}

// The handlers go after this body, so a signal until then still restores the terminal.
HiddenInput::~HiddenInput() {
  if (!handlers_) return;
  ::tcsetattr(STDIN_FILENO, TCSANOW, &savedSettings);
  writeLineEndToTerminal();
}
