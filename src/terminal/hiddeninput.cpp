#include "terminal/hiddeninput.h"

#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>  // IWYU pragma: keep (SIGTSTP, SIGCONT)
#include <cstring>
#include <initializer_list>
#include <string_view>

#include "platform/error.h"
#include "platform/signals.h"
#include "terminal/dialogue.h"

namespace {

// A signal handler can reach nothing else, so the two terminal states, the prompt to
// draw again after a stop and what a wait does before leaving live here.
struct termios savedSettings;
struct termios hiddenSettings;
char promptText[256];
std::size_t promptLength = 0;
// Set for keys typed while orvex waits, null for a key typed at its prompt.
void (*beforeLeaving)() = nullptr;

// Keeps prompt for the handlers to draw again, and decides where the dialogue goes
// before any handler asks.
void keepPrompt(std::string_view prompt) {
  static_cast<void>(dialogueOnTerminal());
  promptLength = std::min(prompt.size(), sizeof promptText);
  std::memcpy(promptText, prompt.data(), promptLength);
}

// Writes text to the terminal the user types on: the dialogue's, where the prompt went,
// else standard input. Async-signal-safe once the dialogue is decided.
void writeToTerminal(const char* text, std::size_t length) {
  if (length == 0) return;
  [[maybe_unused]] const ssize_t ignored =
      ::write(dialogueOnTerminal() ? dialogueFd() : STDIN_FILENO, text, length);
}

// The terminal gets the line end that echo would have shown.
void writeLineEndToTerminal() { writeToTerminal("\n", 1); }

// Whether the terminal's settings may change now: always for a key, which is read from
// the terminal anyway; while waiting only as its foreground job, since a job in the
// background that changes them is stopped (SIGTTOU). Async-signal-safe.
bool maySetTerminal() {
  return beforeLeaving == nullptr || ::tcgetpgrp(STDIN_FILENO) == ::getpgrp();
}

// Only async-signal-safe calls in here.
void drawPromptAgain(int) {
  const int savedErrno = errno;
  writeToTerminal(promptText, promptLength);
  errno = savedErrno;
}

// Only async-signal-safe calls in here.
void restoreAndResend(int sig) {
  const int savedErrno = errno;
  if (maySetTerminal()) ::tcsetattr(STDIN_FILENO, TCSANOW, &savedSettings);
  if (beforeLeaving != nullptr)
    beforeLeaving();
  else if (sig != SIGTSTP)
    writeLineEndToTerminal();
  raiseWithDefaultAction(sig);
  // Only a stop returns here, once the process is continued: hide the input again and
  // show the prompt once more, since the shell has written over the line meanwhile.
  setSignalHandler(sig, restoreAndResend);
  if (maySetTerminal()) ::tcsetattr(STDIN_FILENO, TCSANOW, &hiddenSettings);
  writeToTerminal(promptText, promptLength);
  errno = savedErrno;
}

}  // namespace

HiddenInput::HiddenInput(std::string_view prompt) {
  if (::tcgetattr(STDIN_FILENO, &savedSettings) != 0) return;
  beforeLeaving = nullptr;
  keepPrompt(prompt);
  hiddenSettings = savedSettings;
  hiddenSettings.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL);
  handlers_.emplace(signalsThatEndTheProcess(), restoreAndResend);
  // Typed-ahead text was echoed already, so it is discarded rather than taken as the key.
  if (::tcsetattr(STDIN_FILENO, TCSAFLUSH, &hiddenSettings) != 0)
    throw FatalError("cannot hide the typed key: " + systemErrorText(errno));
}

HiddenInput::HiddenInput(void (*leaving)()) {
  if (::tcgetattr(STDIN_FILENO, &savedSettings) != 0) return;
  beforeLeaving = leaving;
  keepPrompt("");
  hiddenSettings = savedSettings;
  hiddenSettings.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL);
  handlers_.emplace(signalsThatEndTheProcess(), restoreAndResend);
  // Echo that stays on is no harm: the question discards what was typed.
  if (maySetTerminal()) ::tcsetattr(STDIN_FILENO, TCSANOW, &hiddenSettings);
}

// The handlers go after this body, so a signal until then still restores the terminal.
HiddenInput::~HiddenInput() {
  if (!handlers_) return;
  if (maySetTerminal()) ::tcsetattr(STDIN_FILENO, TCSANOW, &savedSettings);
  if (beforeLeaving == nullptr) writeLineEndToTerminal();
}

ShownInput::ShownInput(std::string_view prompt) {
  if (::isatty(STDIN_FILENO) != 1) return;
  keepPrompt(prompt);
  ::tcflush(STDIN_FILENO, TCIFLUSH);
  handlers_.emplace(std::initializer_list<int>{SIGCONT}, drawPromptAgain);
}

ShownInput::~ShownInput() = default;
