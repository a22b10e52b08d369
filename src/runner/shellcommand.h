// SPDX-License-Identifier: MIT
#pragma once

#include <string>
#include <string_view>

#include "runner/pieces.h"

// How a command line ended.
struct CommandResult {
  PieceBuffer Output;  // what the shell wrote to standard output before it exited
  // Empty on success, else "exit status N", "signal: " and the lower-case signal name,
  // "wait: " and the system's text when the end cannot be learned, or why it did not run.
  std::string Error;
  int Signal = 0;    // the signal that ended it, or 0
  int Received = 0;  // the last SIGTERM or SIGHUP sent to orvex while it ran, or 0
};

// Why commandLine can never run, as the line orvex shows, or empty when it can: a shell
// would see only the text before a NUL byte.
[[nodiscard]] std::string_view refusalOf(std::string_view commandLine);

// Runs commandLine with bash (sh where there is none) as a job-control shell runs a job:
// in a process group of its own that has the terminal meanwhile, so Ctrl-C reaches it, it
// stops orvex when it stops, and SIGTERM or SIGHUP sent to orvex end it too (Received says
// which, for the caller to end by); should orvex die first, by SIGKILL too, or leave by a
// fatal error, the group is killed (see CommandGuard). Standard input is /dev/null,
// standard error discarded, standard output collected until the shell exits; a job left in
// the background is not waited for. Call it where the process runs one thread, so that the
// signals it relays reach it alone (see SignalRelay). Throws FatalError when memory runs
// out while the output is collected, or the signals cannot be taken as input.
[[nodiscard]] CommandResult runShellCommand(const std::string& commandLine);
