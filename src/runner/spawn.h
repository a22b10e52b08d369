// SPDX-License-Identifier: MIT
#pragma once

#include <sys/types.h>

#include <string>

// The shell started on a command line: its pid, or why it could not be started.
struct Spawned {
  pid_t Pid = 0;
  std::string Error;  // "fork/exec <shell>: <reason>"; empty once it has started
};

// Starts /bin/bash -c -- commandLine, or /bin/sh where bash is not executable, in process
// group (one of orvex's session), made terminal's foreground group first unless terminal
// is -1; standard input on /dev/null, standard output on output, standard error discarded,
// SIGINT, SIGQUIT and SIGPIPE at their defaults, no signal blocked.
[[nodiscard]] Spawned spawnShell(const std::string& commandLine, int output, int terminal,
                                 pid_t group);
