#pragma once

#include <string>

#include "runner/pieces.h"

// How a command line ended.
struct CommandResult {
  PieceBuffer Output;  // what the shell wrote to standard output before it exited
  std::string Error;   // empty on success, else why it failed (see runShellCommand)
  int Signal = 0;      // the signal that ended it, or 0
  int Received = 0;    // the last SIGTERM or SIGHUP sent to orvex while it ran, or 0
};

// Runs commandLine as /bin/bash -c -- commandLine, or with /bin/sh when /bin/bash is
// not executable, with standard input on /dev/null, standard error discarded, the
// environment, working directory and controlling terminal inherited, and standard output
// collected until the shell exits: a background job that keeps the output open is not
// waited for. The command runs in a process group of its own, given the terminal's
// foreground while it runs when orvex's group has it, as a job-control shell runs a job:
// Ctrl-C and Ctrl-\ reach the command, which decides (SIGINT and SIGQUIT sent to orvex
// are passed on), and a command that stops stops orvex with it until both are continued.
// A SIGTERM or SIGHUP sent to orvex is passed on to the whole group and kept in Received,
// for the caller to end by once it has reported; a signal orvex ignores stays ignored.
// Error is "exit status N" for a non-zero exit, "signal: " and the lower-case signal name
// for a death by signal, "wait: " and the system's text when the shell's end cannot be
// learned, or why the shell could not be started. A command line holding a NUL byte is
// never started: a shell would see only the text before it. Throws FatalError when
// memory runs out while the output is collected.
[[nodiscard]] CommandResult runShellCommand(const std::string& commandLine);
