#pragma once

#include <optional>
#include <string_view>

#include "platform/signals.h"

// Turns off echo on standard input's terminal for as long as it lives, the way
// readpassphrase(3) does: the settings come back on destruction, and before the
// process dies of a signal whose default action ends it (SIGINT, SIGTERM, SIGHUP,
// SIGPIPE, SIGUSR1, SIGALRM, SIGXCPU, the real-time signals and the rest; only SIGKILL
// and faults such as SIGSEGV go by); SIGTSTP restores them while the process is
// stopped, and after SIGCONT hides the input again. Does nothing when standard input is
// not a terminal. One instance at a time, and none beside a ShownInput.
class HiddenInput {
public:
  // For a key typed at prompt: input typed ahead is discarded, after SIGCONT prompt is
  // drawn anew on the terminal, so the user sees where typing goes, and on destruction,
  // and on those deaths, the line end the user typed is written to the terminal (the
  // dialogue's, see dialogue.h), since the terminal did not echo it.
  explicit HiddenInput(std::string_view prompt);
  // For keys typed while orvex waits (the spinner), so an impatient Enter neither shows
  // nor moves what is drawn: nothing is discarded, drawn again or written, and input is
  // hidden only while orvex is the terminal's foreground job, so a job sent to the
  // background is not stopped for it. beforeLeaving (async-signal-safe) runs before the
  // process stops or dies of a signal, to erase what the wait has drawn.
  explicit HiddenInput(void (*beforeLeaving)());
  ~HiddenInput();
  HiddenInput(const HiddenInput&) = delete;
  HiddenInput& operator=(const HiddenInput&) = delete;

private:
  // Present while the input is hidden.
  std::optional<SignalHandlers> handlers_;
};

// For a reply typed with echo at prompt (a question): input typed before is discarded, so
// a key pressed before the question was on screen answers nothing, and after Ctrl-Z and
// fg (SIGCONT) prompt is drawn anew on the terminal, since the shell has written over the
// line. Construct it just before prompt is written. Does nothing when standard input is
// not a terminal. One instance at a time, and none beside a HiddenInput.
class ShownInput {
public:
  explicit ShownInput(std::string_view prompt);
  ~ShownInput();
  ShownInput(const ShownInput&) = delete;
  ShownInput& operator=(const ShownInput&) = delete;

private:
  std::optional<SignalHandlers> handlers_;
};
