// SPDX-License-Identifier: MIT
#pragma once

#include <sys/types.h>

#include <csignal>

#include "platform/signals.h"

// While it lives, the signals a command should get are held back and taken as input, to be
// passed on to its process group as a job-control shell's job gets them: Ctrl-C, Ctrl-Z
// and Ctrl-\ typed while orvex holds the terminal, and SIGTSTP, SIGTERM and SIGHUP sent to
// orvex alone (as sudo and timeout do), so the command stops when orvex would and never
// outlives it. SIGCHLD comes the same way, so the wait for the command sleeps in one
// poll(2) over its output and fd(). The calling thread must be the process's only one (see
// SignalsAsInput); one that stops orvex by SIGTSTP meanwhile raises it with raiseNow.
class SignalRelay {
public:
  // A signal orvex ignores stays ignored and is not passed on. SIGCHLD is at its default
  // meanwhile, even where orvex's parent left it ignored, under which the kernel would reap
  // the shell unseen and send no SIGCHLD. Throws FatalError when the descriptor cannot be
  // made.
  SignalRelay();
  ~SignalRelay();
  SignalRelay(const SignalRelay&) = delete;
  SignalRelay& operator=(const SignalRelay&) = delete;

  // Readable while a signal waits.
  [[nodiscard]] int fd() const { return input_.fd(); }
  // Passes the signals that came since the last call on to group, or drops them when group
  // is 0. Returns whether SIGCHLD was among them: a child of orvex changed state.
  bool passOn(pid_t group);
  // The last SIGTERM or SIGHUP that came, else 0.
  [[nodiscard]] int lastReceived() const { return received_; }

private:
  SignalsAsInput input_;
  struct sigaction childBefore_ = {};  // SIGCHLD's disposition, put back on destruction
  int received_ = 0;
};
