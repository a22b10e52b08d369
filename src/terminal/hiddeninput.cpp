// SPDX-License-Identifier: MIT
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
  // A key or a reply is read from the terminal anyway; a job in the background is stopped
  // here until fg rather than at the read, so the settings taken are the foreground's.
  if (mode != Mode::Waiting) waitForReplyTerminal();
  const SignalsHeldBack held(handledSignals());
  beginHiddenInput(mode);
  handlers_.emplace(signalsThatEndOrStop(), restoreAndResend);
  continued_.emplace(std::initializer_list<int>{SIGCONT}, hideAgain);
  // A key's typed-ahead text was echoed already, so it is discarded rather than taken as
  // the key, and a reply's, typed before the question showed, answers nothing. While
  // waiting, echo that stays on is no harm: what was typed is discarded at the end. A
  // reply whose settings cannot be set is read as the terminal gives it (question.h).
  if (!hideInput(mode == Mode::Waiting ? TCSANOW : TCSAFLUSH) && mode == Mode::TypedKey)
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

bool HiddenInput::inEffect() const { return handlers_ && inputHidden(); }

termios HiddenInput::personsSettings() const {
  const SignalsHeldBack held(handledSignals());
  return savedTerminalSettings();
}

bool HiddenInput::takeAgain() {
  if (!handlers_) return false;
  waitForReplyTerminal();
  const SignalsHeldBack held(handledSignals());
  static_cast<void>(hideInput(TCSANOW));
  return inputHidden();
}
