#include "platform/hiddeninput.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace {

constexpr std::array<int, 5> HANDLED_SIGNALS = {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGTSTP};

// A signal handler can reach nothing else, so the two terminal states live here.
struct termios savedSettings;
struct termios hiddenSettings;

// The terminal gets the line end that echo would have shown.
void writeLineEndToTerminal() {
  if (::write(STDIN_FILENO, "\n", 1) == 1) return;
  const int tty = ::open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC);
  if (tty < 0) return;
  [[maybe_unused]] const ssize_t ignored = ::write(tty, "\n", 1);
  ::close(tty);
}

void setDisposition(int sig, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(sig, &action, nullptr);
}

void unblock(int sig) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

// Only async-signal-safe calls in here.
void restoreAndResend(int sig) {
  const int savedErrno = errno;
  ::tcsetattr(STDIN_FILENO, TCSANOW, &savedSettings);
  if (sig != SIGTSTP) writeLineEndToTerminal();
  setDisposition(sig, SIG_DFL);
  unblock(sig);
  ::raise(sig);
  // Only a stop returns here, once the process is continued: hide the input again.
  setDisposition(sig, restoreAndResend);
  ::tcsetattr(STDIN_FILENO, TCSANOW, &hiddenSettings);
  errno = savedErrno;
}

}  // namespace

HiddenInput::HiddenInput() {
  if (::tcgetattr(STDIN_FILENO, &savedSettings) != 0) return;
  hiddenSettings = savedSettings;
  hiddenSettings.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL);
  for (std::size_t i = 0; i < HANDLED_SIGNALS.size(); ++i) {
    ::sigaction(HANDLED_SIGNALS[i], nullptr, &previous_[i]);
    // A signal the caller chose to ignore stays ignored.
    if (previous_[i].sa_handler != SIG_IGN) setDisposition(HANDLED_SIGNALS[i], restoreAndResend);
  }
  active_ = true;
  // Typed-ahead text was echoed already, so it is discarded rather than taken as the key.
  ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &hiddenSettings);
}

HiddenInput::~HiddenInput() {
  if (!active_) return;
  ::tcsetattr(STDIN_FILENO, TCSANOW, &savedSettings);
  writeLineEndToTerminal();
  for (std::size_t i = 0; i < HANDLED_SIGNALS.size(); ++i)
    ::sigaction(HANDLED_SIGNALS[i], &previous_[i], nullptr);
}
