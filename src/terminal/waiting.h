// SPDX-License-Identifier: MIT
#pragma once

#include <optional>
#include <string_view>

#include "platform/signals.h"
#include "terminal/hiddeninput.h"

// The terminal while orvex waits with the status line (statusline.h) drawn: keys typed are
// not echoed (HiddenInput's Waiting mode), and a signal that ends or stops orvex erases the
// line first (SIGINT, SIGQUIT, SIGTERM and SIGHUP also when replies come from no terminal),
// so a Ctrl-C leaves no "Loading /" behind. Signals the caller ignores stay ignored.
class TerminalWhileWaiting {
public:
  TerminalWhileWaiting();
  ~TerminalWhileWaiting();
  TerminalWhileWaiting(const TerminalWhileWaiting&) = delete;
  TerminalWhileWaiting& operator=(const TerminalWhileWaiting&) = delete;

  // Draws text as the status line (drawStatus). A wait that began in the background hides
  // the keys typed once orvex is the foreground job: a shell's fg sends no SIGCONT to a job
  // that is running, so each frame asks. Safe from another thread than the one that made it.
  void draw(std::string_view text) const;

private:
  // Declared in this order, so the hidden input's handlers, which erase as well, take
  // over the signals both handle and give them back on destruction.
  std::optional<SignalHandlers> handlers_;
  std::optional<HiddenInput> typedAhead_;
};
