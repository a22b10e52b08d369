// SPDX-License-Identifier: MIT
#pragma once

#include <termios.h>

#include <cstddef>
#include <optional>
#include <string_view>

#include "platform/signals.h"

// Every signal handler of the terminal layer and all that they read: a handler reaches
// nothing but globals, so that state lives in this one file, set through the calls below.

// The widest status line; a signal handler cannot allocate.
constexpr std::size_t WIDEST_STATUS = 64;

// Counts columns of the status line as drawn, for a signal to erase them.
void setStatusColumns(std::size_t columns);

// The columns drawn, which from now on count as erased.
[[nodiscard]] std::size_t takeStatusColumns();

// Writes into line the eraser of columns ("\r", as many spaces, "\r"; a lone "\r" for
// none) and returns its length. Async-signal-safe.
std::size_t statusEraser(std::size_t columns, char (&line)[WIDEST_STATUS + 2]);

// A signal handler: erases the status line on the dialogue's terminal, then dies of sig.
void eraseStatusAndDie(int sig);

// For a Waiting input that began in the background: hides it once orvex is the foreground
// job. A shell's fg sends no SIGCONT to a job that is running, so the status line asks as
// it draws each frame.
void hideIfNowForeground();

// Echo off on the reply terminal (dialogue.h) for as long as it lives, as readpassphrase(3)
// does: the settings come back on destruction and before orvex dies of a signal
// (signalsThatEnd) or stops (SIGTSTP); they are read and changed only while orvex is the
// terminal's foreground job, and read again after a continue (SIGCONT), when echo goes
// off again. Does nothing when replies come from no terminal. One instance at a time.
class HiddenInput {
public:
  enum class Mode {
    // A key typed at prompt: a job in the background is stopped until fg first, input
    // typed ahead is discarded, prompt is drawn again after a continue, and the line end
    // the person typed is written on destruction and on those deaths, as the terminal did
    // not echo it. Echo that cannot go off is a FatalError.
    TypedKey,
    // Keys typed while orvex waits with the status line drawn, so an impatient Enter
    // neither shows nor moves it: started in the background, echo goes off at fg; the
    // status line is erased before a stop or a death.
    Waiting,
    // A reply that orvex reads and echoes itself (question.h): canonical input off as well
    // (VMIN 1, VTIME 0; ISIG stays), a job in the background stopped until fg first, input
    // typed ahead discarded. Before a stop or a death the terminal shows the key that sent
    // it (^C, ^\, ^Z), as its own echo would have.
    Reply,
  };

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
