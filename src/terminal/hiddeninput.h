#pragma once

#include <optional>
#include <string_view>

#include "platform/signals.h"

// Turns off echo on standard input's terminal for as long as it lives, the way
// readpassphrase(3) does: the settings come back on destruction, and before the
// process dies of a signal whose default action ends it (SIGINT, SIGTERM, SIGHUP,
// SIGPIPE, SIGUSR1, SIGALRM, SIGXCPU, the real-time signals and the rest; only SIGKILL
// and faults such as SIGSEGV go by); SIGTSTP restores them while the
// process is stopped, and after SIGCONT hides the input again and draws prompt anew on
// the terminal, so the user sees where typing goes. On destruction, and on those
// deaths, the line end the user typed is written to the terminal (not to standard
// output), since the terminal did not echo it. Does nothing when standard input is
// not a terminal. Fatal, before anything is read: echo cannot be turned off on that
// terminal. One instance at a time.
class HiddenInput {
public:
  explicit HiddenInput(std::string_view prompt);
  ~HiddenInput();
  HiddenInput(const HiddenInput&) = delete;
  HiddenInput& operator=(const HiddenInput&) = delete;

private:
  // Present while the input is hidden.
  std::optional<SignalHandlers> handlers_;
};
