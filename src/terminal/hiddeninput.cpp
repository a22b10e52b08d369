#include "terminal/hiddeninput.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <initializer_list>
#include <string_view>
#include <vector>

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

// Every signal whose default action ends the process and that can come from outside,
// and SIGTSTP, whose stop gives the terminal back until SIGCONT. A fault (SIGSEGV,
// SIGBUS, SIGFPE, SIGILL) is left to its default action or to the sanitizers.
std::vector<int> signalsThatLeaveTheTerminal() {
  std::vector<int> signals = {SIGINT,  SIGQUIT, SIGTERM,   SIGHUP,  SIGTSTP, SIGUSR1,
                              SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGXFSZ,
                              SIGPIPE, SIGIO,   SIGPWR,    SIGSYS,  SIGTRAP, SIGABRT};
#ifdef SIGSTKFLT
  signals.push_back(SIGSTKFLT);
#endif
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) signals.push_back(sig);
  return signals;
}

}  // namespace

HiddenInput::HiddenInput(std::string_view prompt) {
  if (::tcgetattr(STDIN_FILENO, &savedSettings) != 0) return;
  promptLength = std::min(prompt.size(), sizeof promptText);
  std::memcpy(promptText, prompt.data(), promptLength);
  hiddenSettings = savedSettings;
  hiddenSettings.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL);
  handlers_.emplace(signalsThatLeaveTheTerminal(), restoreAndResend);
  // Typed-ahead text was echoed already, so it is discarded rather than taken as the key.
  ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &hiddenSettings);
}

// The handlers go after this body, so a signal until then still restores the terminal.
HiddenInput::~HiddenInput() {
  if (!handlers_) return;
  ::tcsetattr(STDIN_FILENO, TCSANOW, &savedSettings);
  writeLineEndToTerminal();
}
