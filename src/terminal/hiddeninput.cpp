#include "terminal/hiddeninput.h"

#include <termios.h>

#include <cerrno>
#include <csignal>  // IWYU pragma: keep (SIGCONT)
#include <initializer_list>
#include <string_view>

#include "platform/error.h"
#include "platform/signals.h"
#include "terminal/dialogue.h"
#include "terminal/signalstate.h"

HiddenInput::HiddenInput(Mode mode, std::string_view prompt) {
  if (!replyOnTerminal()) return;
  // A key is read from the terminal anyway; a job in the background is stopped here
  // until fg rather than at the read, so the settings taken are the foreground's.
  if (mode == Mode::TypedKey) waitForReplyTerminal();
  const SignalsHeldBack held(handledSignals());
  beginHiddenInput(mode);
  handlers_.emplace(signalsThatEndOrStop(), restoreAndResend);
  continued_.emplace(std::initializer_list<int>{SIGCONT}, hideAgain);
  // A key's typed-ahead text was echoed already, so it is discarded rather than taken as
  // the key. While waiting, echo that stays on is no harm: the question discards it.
  if (!hideInput(mode == Mode::TypedKey ? TCSAFLUSH : TCSANOW) && mode == Mode::TypedKey)
    throw FatalError("cannot hide the typed key: " + systemErrorText(errno));
  drawAgainAfterContinue(prompt);
}

HiddenInput::~HiddenInput() {
  if (!handlers_) return;
  // No handler runs while the terminal is put back and the handlers go.
  const SignalsHeldBack held(handledSignals());
  endHiddenInput();
  continued_.reset();
  handlers_.reset();
}
