#pragma once

#include <string>

// How a command line ended.
struct CommandResult {
  std::string Output;  // everything it wrote to standard output
  std::string Error;   // empty on success, else why it failed (see runShellCommand)
  int Signal = 0;      // the signal that ended it, or 0
};

// Runs commandLine as /bin/sh -c commandLine, with standard input on /dev/null,
// standard error discarded, the environment and working directory inherited, and
// standard output collected. Like system(3), ignores SIGINT and SIGQUIT while it waits
// (the command gets the default dispositions), so Ctrl-C stops the command. Error is
// "exit status N" for a non-zero exit, "signal: " and the lower-case signal name for a
// death by signal, or the reason the shell could not be started.
[[nodiscard]] CommandResult runShellCommand(const std::string& commandLine);
