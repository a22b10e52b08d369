// SPDX-License-Identifier: MIT
#pragma once

#include <sys/types.h>

#include <string>

#include "platform/fd.h"

// A process beside the command that ends it when orvex ends first, by SIGKILL too, which
// orvex cannot catch: the guard waits for the end of a pipe whose other end orvex alone
// holds, and at that end kills the command's process group with SIGKILL. It leads that
// group, so the group is there before the command starts in it (a pid passed on once the
// shell had started would leave the start unguarded). There it is safe: it ignores every
// signal sent to end or stop the group but SIGKILL and SIGSTOP (keys typed, those orvex
// relays, the command's own kill 0), holds no descriptor of orvex's or the command's, and
// is not the shell's child, so no wait of the command's sees it. The command's $$ is
// therefore not its group's number.
class CommandGuard {
public:
  // Starts the guard; Failure says why when it could not be.
  CommandGuard();
  // Unless stood down: orvex's end closed, the guard kills the group (itself with it) and
  // is reaped. The path of a fatal error, on which the command does not outlive orvex
  // either.
  ~CommandGuard();
  CommandGuard(const CommandGuard&) = delete;
  CommandGuard& operator=(const CommandGuard&) = delete;

  // The process group to start the command in: the guard's pid.
  [[nodiscard]] pid_t group() const { return pid_; }
  // For a command that has ended: the guard alone ends and is reaped, and what the command
  // left in the background runs on, its own.
  void standDown();

  // "<call>: <system text>" of the step that failed; empty once the guard runs.
  std::string Failure;

private:
  void reap();

  pid_t pid_ = 0;
  Fd orvexEnd_;  // the pipe's writing end, held by orvex alone: its close ends the group
};
