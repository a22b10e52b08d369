// SPDX-License-Identifier: MIT
// The terminal room in-process on the terminal the probe was started on, its controlling
// terminal, for statusline_test.cpp. The probe stands in for a job-control shell: it runs
// the steps in a child of a process group of its own, the terminal's foreground job unless
// --background puts it in the background. When the child stops, the probe notes it and
// whether echo is on, and continues it in the foreground, as fg does. Once the child has
// ended, the probe takes the terminal back, writes its prompt "$ " and reads one line, as a
// shell reads its next command, and writes to standard error how the child ended and the
// line it read.
//
//   orvex_terminal_probe [--background] FIFO STEP...
//
// The child's steps: wait (the terminal while orvex waits begins: TerminalWhileWaiting),
// frame (the status "Loading -", drawn through it while it lives), spin (frames every
// 30 ms, as the spinner draws them, until a byte is written to FIFO), erase, out ("out\n"
// to standard output), say ("said\n" to the dialogue), notice, go (waits for a byte
// written to FIFO), resized (waits for SIGWINCH), end (the wait ends), fail (a FatalError,
// which ends the child with status 2), die (SIGTERM), stop (SIGTSTP).

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "platform/fd.h"
#include "terminal/console.h"
#include "terminal/statusline.h"
#include "terminal/waiting.h"

namespace {

constexpr std::string_view FRAME = "Loading -";

void drawFrame(const std::optional<TerminalWhileWaiting>& waiting) {
  if (waiting)
    waiting->draw(FRAME);
  else
    drawStatus(FRAME);
}

void runStep(std::string_view step, int go, std::optional<TerminalWhileWaiting>& waiting) {
  if (step == "wait") {
    waiting.emplace();
  } else if (step == "frame") {
    drawFrame(waiting);
  } else if (step == "spin") {
    for (pollfd byte{go, POLLIN, 0}; byte.revents == 0;) {
      drawFrame(waiting);
      if (::poll(&byte, 1, 30) < 0 && errno != EINTR) throw FatalError("poll");
    }
    runStep("go", go, waiting);
  } else if (step == "erase") {
    eraseStatus();
  } else if (step == "out") {
    writeOut("out\n");
  } else if (step == "say") {
    writeDialogue("said\n");
  } else if (step == "notice") {
    writeNotice("a notice\n");
  } else if (step == "go") {
    char byte = 0;
    while (::read(go, &byte, 1) < 0 && errno == EINTR) {
    }
  } else if (step == "resized") {
    sigset_t resize;
    sigemptyset(&resize);
    sigaddset(&resize, SIGWINCH);
    while (::sigwaitinfo(&resize, nullptr) < 0 && errno == EINTR) {
    }
  } else if (step == "end") {
    waiting.reset();
  } else if (step == "fail") {
    throw FatalError("failed");
  } else if (step == "die") {
    ::raise(SIGTERM);
  } else if (step == "stop") {
    ::raise(SIGTSTP);
  } else {
    throw FatalError("no such step: " + std::string(step));
  }
}

// The child's exit status: 0, or 2 after a FatalError, which ends the wait on its way out.
int runSteps(const std::vector<std::string_view>& steps, int go) {
  try {
    std::optional<TerminalWhileWaiting> waiting;
    for (const std::string_view step : steps) runStep(step, go, waiting);
    return 0;
  } catch (const std::exception&) {
    return 2;
  }
}

[[noreturn]] void becomeJob(bool background, const std::vector<std::string_view>& steps, int go) {
  ::setpgid(0, 0);
  // Still ignoring SIGTTOU, as the probe does, to take the terminal from the background.
  if (!background) ::tcsetpgrp(STDIN_FILENO, ::getpgrp());
  std::signal(SIGTTOU, SIG_DFL);
  // Held back, so a resize that comes before the step that waits for it is not lost.
  sigset_t resize;
  sigemptyset(&resize);
  sigaddset(&resize, SIGWINCH);
  ::sigprocmask(SIG_BLOCK, &resize, nullptr);
  ::_exit(runSteps(steps, go));
}

bool echoOn() {
  termios settings{};
  return ::tcgetattr(STDIN_FILENO, &settings) == 0 && (settings.c_lflag & ECHO) != 0;
}

}  // namespace

int main(int argc, char** argv) {
  int first = 1;
  const bool background = argc > 1 && std::string_view(argv[1]) == "--background";
  if (background) ++first;
  if (argc < first + 1) return 2;
  // Ctrl-\ leaves no core file behind.
  const rlimit noCore = {0, 0};
  ::setrlimit(RLIMIT_CORE, &noCore);
  // Opened for reading and writing, so neither side's open waits for the other.
  const Fd go(::open(argv[first], O_RDWR | O_CLOEXEC));
  if (!go.valid()) return 2;
  const std::vector<std::string_view> steps(argv + first + 1, argv + argc);
  std::signal(SIGTTOU, SIG_IGN);

  const pid_t child = ::fork();
  if (child < 0) return 2;
  if (child == 0) becomeJob(background, steps, go.get());
  // As a shell does, on both sides, so neither depends on which runs first.
  ::setpgid(child, child);
  if (!background) ::tcsetpgrp(STDIN_FILENO, child);

  std::string report;
  for (;;) {
    int status = 0;
    if (::waitpid(child, &status, WUNTRACED) < 0) {
      if (errno == EINTR) continue;
      return 2;
    }
    if (WIFSTOPPED(status)) {
      report += std::string("stopped, echo ") + (echoOn() ? "on" : "off") + "\n";
      ::tcsetpgrp(STDIN_FILENO, child);
      ::kill(-child, SIGCONT);
      continue;
    }
    report += WIFEXITED(status) ? "exit " + std::to_string(WEXITSTATUS(status))
                                : "signal " + std::to_string(WTERMSIG(status));
    report += "\n";
    break;
  }
  ::tcsetpgrp(STDIN_FILENO, ::getpgrp());
  static_cast<void>(writeAll(STDIN_FILENO, "$ "));
  std::string line;
  char c = 0;
  while (::read(STDIN_FILENO, &c, 1) == 1 && c != '\n') line += c;
  report += "read: " + line + "\n";
  return writeAll(STDERR_FILENO, report) ? 0 : 1;
}
