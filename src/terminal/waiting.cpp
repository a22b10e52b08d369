// SPDX-License-Identifier: MIT
#include "terminal/waiting.h"

#include <csignal>
#include <initializer_list>
#include <string_view>

#include "terminal/dialogue.h"
#include "terminal/hiddeninput.h"
#include "terminal/signalstate.h"
#include "terminal/statusline.h"

TerminalWhileWaiting::TerminalWhileWaiting() {
  if (dialogueOnTerminal())
    handlers_.emplace(std::initializer_list<int>{SIGINT, SIGQUIT, SIGTERM, SIGHUP},
                      eraseStatusAndDie);
  typedAhead_.emplace(HiddenInput::Mode::Waiting);
}

TerminalWhileWaiting::~TerminalWhileWaiting() = default;

void TerminalWhileWaiting::draw(std::string_view text) const {
  hideIfNowForeground();
  drawStatus(text);
}
