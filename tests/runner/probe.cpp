// SPDX-License-Identifier: MIT
// Runs its one argument with runShellCommand, as orvex runs a confirmed command, on the
// terminal it was started on, and writes to standard error what became of it: the error
// text and a line end, or else the output; then "not taken back" when the terminal was not
// given back.

#include <sys/resource.h>
#include <unistd.h>

#include <string>
#include <string_view>

#include "platform/fd.h"
#include "runner/shellcommand.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  // Ctrl-\ leaves no core file behind.
  const rlimit noCore = {0, 0};
  ::setrlimit(RLIMIT_CORE, &noCore);
  const CommandResult result = runShellCommand(argv[1]);
  std::string report = result.Error.empty() ? "" : result.Error + "\n";
  if (result.Error.empty())
    for (const std::string_view piece : result.Output.views()) report += piece;
  if (::tcgetpgrp(STDIN_FILENO) != ::getpgrp()) report += "not taken back\n";
  return writeAll(STDERR_FILENO, report) ? 0 : 1;
}
