// SPDX-License-Identifier: MIT
#pragma once

#include <termios.h>

#include <optional>
#include <string_view>

#include "platform/signals.h"
#include "terminal/signalstate.h"

// Echo off on the reply terminal (dialogue.h) for as long as it lives, as readpassphrase(3)
// does: the settings come back on destruction and before orvex dies of a signal
// (signalsThatEnd) or stops (SIGTSTP); they are read and changed only while orvex is the
// terminal's foreground job, and read again after a continue (SIGCONT), when echo goes
// off again. Does nothing when replies come from no terminal. One instance at a time.
class HiddenInput {
public:
  // TypedKey: a key typed at prompt: a job in the background is stopped until fg first,
  // input typed ahead is discarded, prompt is drawn again after a continue, and the line
  // end the person typed is written on destruction and on those deaths, as the terminal
  // did not echo it. Echo that cannot go off is a FatalError.
  // Waiting: keys typed while orvex waits with the status line drawn, so an impatient
  // Enter neither shows nor moves it: started in the background, echo goes off at fg; the
  // status line is erased before a stop or a death. What was typed is discarded on
  // destruction and at those stops and deaths, so the shell never reads it.
  // Reply: a reply that orvex reads and echoes itself (question.h): canonical input off as
  // well (VMIN 1, VTIME 0), a job in the background stopped until fg first,
  // input typed ahead discarded, what is typed after it began kept on destruction. Before
  // a stop or a death the keys not read yet are discarded and the terminal shows the key
  // that sent it (^C, ^\, ^Z), as its own echo would have; another signal that ends orvex
  // (SIGTERM, SIGHUP) ends the question's line first.
  // Every mode leaves ISIG on the controlling terminal; on another one, whose keys would
  // signal its own foreground job, ISIG goes off and the reader (the waiting spinner's
  // frames too) hands each byte to actOnSignalKey (signalstate.h), which acts on Ctrl-C,
  // Ctrl-\ and Ctrl-Z for orvex.
  using Mode = HiddenMode;

  // prompt: TypedKey's prompt; longer than 256 bytes, only its start is drawn again.
  explicit HiddenInput(Mode mode, std::string_view prompt = {});
  ~HiddenInput();
  HiddenInput(const HiddenInput&) = delete;
  HiddenInput& operator=(const HiddenInput&) = delete;

  // For Mode::Reply. Whether the terminal has orvex's settings now: not when they could
  // not be set, nor after orvex was continued in the background.
  [[nodiscard]] bool inEffect() const;
  // The person's own settings, from before orvex changed them: their editing keys, their
  // echo.
  [[nodiscard]] termios personsSettings() const;
  // Waits until orvex is the terminal's foreground job (a job in the background is
  // stopped until fg), then sets orvex's settings again, in case the shell changed them
  // while orvex was stopped. Returns inEffect().
  bool takeAgain();

private:
  // Present while it lives on a terminal: the stops and ends, and the continue.
  std::optional<SignalHandlers> handlers_;
  std::optional<SignalHandlers> continued_;
};
