// SPDX-License-Identifier: MIT
#include "runner/processstate.h"

#include <sys/types.h>

#include <cstddef>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace orvextest {

// Picks fields of /proc/PID/stat by position; nullopt when no line can be read, as once pid is
// reaped, which ends the polling in comesTo at once.
std::optional<ProcessState> StateOf(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  // The name is in parentheses and may hold spaces.
  const std::size_t nameEnd = std::getline(file, line) ? line.rfind(") ") : std::string::npos;
  if (nameEnd == std::string::npos) return std::nullopt;
  // Cut after the last ") ", since the name may hold one itself.
  std::istringstream fields(line.substr(nameEnd + 2));
  ProcessState state;
  pid_t parent = 0;
  int terminal = 0;
  // Fields 3 to 8, in order; parent and terminal are read only to get past them.
  fields >> state.State >> parent >> state.Group >> state.Session >> terminal >>
      state.TerminalGroup;
  return state;
}

}  // namespace orvextest
