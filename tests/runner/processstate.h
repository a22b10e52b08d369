// SPDX-License-Identifier: MIT
#pragma once

#include <sys/types.h>

#include <optional>

namespace orvextest {

// What /proc/PID/stat says of a process after its name: its state (R, S, T, Z...), its
// process group, its session and its terminal's foreground group.
struct ProcessState {
  char State = 0;
  pid_t Group = 0;
  pid_t Session = 0;
  pid_t TerminalGroup = 0;
};

// pid's state now, or nullopt once it is gone.
[[nodiscard]] std::optional<ProcessState> StateOf(pid_t pid);

}  // namespace orvextest
