// SPDX-License-Identifier: MIT
#pragma once

#include <optional>
#include <thread>

#include "platform/fd.h"
#include "terminal/waiting.h"

// Shows that the program is busy: on its own thread, draws the status "Loading %c" with
// the frames - \ | / in turn, one write each, every 30 ms, until stopped; its last
// write erases the status (see terminal/statusline.h). While it runs, keys typed at the
// terminal are not echoed, and a signal that ends or stops orvex (Ctrl-C, Ctrl-\, Ctrl-Z,
// SIGTERM, SIGHUP and the rest) erases the status on a terminal first
// (TerminalWhileWaiting, terminal/waiting.h); in the background of its terminal it draws
// nothing, and after a resize nothing until the size has held (drawStatus).
class Spinner {
public:
  // Starts drawing at once. Throws FatalError when the stop request or the thread cannot
  // be created.
  Spinner();
  // Stops it, as stop() does, on every path out, exceptions included.
  ~Spinner();
  Spinner(const Spinner&) = delete;
  Spinner& operator=(const Spinner&) = delete;

  // Sends the stop request, which the spinner takes at once even mid-sleep, and
  // returns after its last write, with the keys typed meanwhile discarded and echo and the
  // signal dispositions back as they were. Later calls do nothing.
  void stop();

private:
  std::optional<TerminalWhileWaiting> whileWaiting_;
  Fd stopRequest_;
  std::jthread thread_;
};
