// SPDX-License-Identifier: MIT
// Runs its one argument with runShellCommand, as orvex runs a confirmed command, on the
// terminal it was started on, and writes to standard error what became of it: the error
// text and a line end, or else the output; then "not taken back" when the terminal was not
// given back.
//
//   orvex_runner_probe [--job] COMMAND
//
// With --job the probe stands in for a job-control shell and runs the command so in a
// child, a process group of its own that is the terminal's foreground job. Each time the
// child stops, the probe takes the terminal back, writes "stopped N" (N counting the stops)
// and reads lines there, as a shell reads its commands: "bg" continues the child in the
// background, with SIGCONT alone; "fg" gives it the terminal and sends SIGCONT only when it
// is stopped, as bash's fg does (a job that runs gets the terminal and no signal). Once the
// child has ended, the probe takes the terminal back and exits with the child's status.

#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <optional>
#include <string>
#include <string_view>

#include "platform/fd.h"
#include "runner/shellcommand.h"

namespace {

int runAndReport(const char* command) {
  const CommandResult result = runShellCommand(command);
  std::string report = result.Error.empty() ? "" : result.Error + "\n";
  if (result.Error.empty())
    for (const std::string_view piece : result.Output.views()) report += piece;
  if (::tcgetpgrp(STDIN_FILENO) != ::getpgrp()) report += "not taken back\n";
  return writeAll(STDERR_FILENO, report) ? 0 : 1;
}

// One line typed at the terminal, without its line end; nullopt at its end.
std::optional<std::string> readLine() {
  std::string line;
  char c = 0;
  for (;;) {
    const ssize_t got = ::read(STDIN_FILENO, &c, 1);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return std::nullopt;
    if (c == '\n') return line;
    line += c;
  }
}

int runAsJob(const char* command) {
  // Ignored, as a shell does, to take the terminal back from the background.
  std::signal(SIGTTOU, SIG_IGN);
  const pid_t child = ::fork();
  if (child < 0) return 2;
  if (child == 0) {
    ::setpgid(0, 0);
    ::tcsetpgrp(STDIN_FILENO, ::getpgrp());
    std::signal(SIGTTOU, SIG_DFL);
    ::_exit(runAndReport(command));
  }
  // As a shell does, on both sides, so neither depends on which runs first.
  ::setpgid(child, child);
  ::tcsetpgrp(STDIN_FILENO, child);
  int stops = 0;
  for (;;) {
    int status = 0;
    if (::waitpid(child, &status, WUNTRACED) < 0) {
      if (errno == EINTR) continue;
      return 2;
    }
    ::tcsetpgrp(STDIN_FILENO, ::getpgrp());
    if (!WIFSTOPPED(status)) return WIFEXITED(status) ? WEXITSTATUS(status) : 2;
    if (!writeAll(STDIN_FILENO, "stopped " + std::to_string(++stops) + "\n")) return 2;
    bool stopped = true;
    for (std::optional<std::string> line; (line = readLine()) != "fg";) {
      if (!line) return 2;
      if (*line == "bg") {
        ::kill(-child, SIGCONT);
        stopped = false;
      }
    }
    ::tcsetpgrp(STDIN_FILENO, child);
    if (stopped) ::kill(-child, SIGCONT);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const bool job = argc == 3 && std::string_view(argv[1]) == "--job";
  if (argc != 2 && !job) return 2;
  // Ctrl-\ leaves no core file behind.
  const rlimit noCore = {0, 0};
  ::setrlimit(RLIMIT_CORE, &noCore);
  return job ? runAsJob(argv[2]) : runAndReport(argv[1]);
}
