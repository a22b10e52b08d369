// SPDX-License-Identifier: MIT
#pragma once

#include <sys/types.h>

#include <csignal>
#include <optional>

#include "platform/signals.h"

// While it lives, the signals a command should get are passed on to its process group, as
// a job-control shell's job gets them: Ctrl-C and Ctrl-\ typed while orvex holds the
// terminal, and SIGTERM and SIGHUP sent to orvex alone (as sudo and timeout do), so the
// command never outlives orvex. SIGCHLD writes to a non-blocking pipe, to wake the wait.
class ShellSignals {
public:
  // wake: the write end of that pipe. A signal orvex ignores stays ignored; SIGCHLD is
  // taken even where orvex's parent left it ignored, which would reap the shell unseen.
  explicit ShellSignals(int wake);
  ~ShellSignals();
  ShellSignals(const ShellSignals&) = delete;
  ShellSignals& operator=(const ShellSignals&) = delete;

  // From now on signals go to group, starting with those that came before it existed.
  static void relayTo(pid_t group);
  // The last SIGTERM or SIGHUP that came, else 0; final once the object is gone.
  [[nodiscard]] static int lastReceived();

private:
  std::optional<SignalHandlers> relayed_;
  struct sigaction childWatchBefore_ = {};
};
