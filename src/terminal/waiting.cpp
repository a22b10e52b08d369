// SPDX-License-Identifier: MIT
#include "terminal/waiting.h"

#include <poll.h>
#include <unistd.h>

#include <csignal>
#include <initializer_list>
#include <string_view>

#include "terminal/dialogue.h"
#include "terminal/hiddeninput.h"
#include "terminal/signalstate.h"
#include "terminal/statusline.h"

namespace {

// On a reply terminal that is not orvex's controlling one, Ctrl-C and Ctrl-\ come as bytes
// (hideInput), which are taken here as they are typed and end orvex as their signals
// would; the rest of what is typed while orvex waits answers nothing, and goes as it would
// at the wait's end. A canonical read returns at once with such a key (it ends a line).
void takeSignalKeysTyped() {
  if (!replyOnTerminal() || replyOnControllingTerminal() || !inputHidden()) return;
  pollfd typed{replyFd(), POLLIN, 0};
  char bytes[256];
  while (::poll(&typed, 1, 0) > 0 && (typed.revents & POLLIN) != 0) {
    const ssize_t got = ::read(replyFd(), bytes, sizeof bytes);
    if (got <= 0) return;
    for (ssize_t i = 0; i < got; ++i) static_cast<void>(actOnSignalKey(bytes[i]));
  }
}

}  // namespace

TerminalWhileWaiting::TerminalWhileWaiting() {
  if (dialogueOnTerminal())
    handlers_.emplace(std::initializer_list<int>{SIGINT, SIGQUIT, SIGTERM, SIGHUP},
                      eraseStatusAndDie);
  typedAhead_.emplace(HiddenInput::Mode::Waiting);
}

TerminalWhileWaiting::~TerminalWhileWaiting() = default;

void TerminalWhileWaiting::draw(std::string_view text) const {
  hideIfNowForeground();
  takeSignalKeysTyped();
  drawStatus(text);
}
