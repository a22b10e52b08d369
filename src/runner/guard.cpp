// SPDX-License-Identifier: MIT
#include "runner/guard.h"

#include <fcntl.h>
#include <linux/prctl.h>
#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <optional>
#include <utility>
#include <vector>

#include "platform/error.h"
#include "platform/fd.h"
#include "platform/signals.h"

namespace {

// Every signal that would end or stop the guard and that it may be sent as a member of the
// command's group: the keys' and job control's, those orvex passes on, the kernel's SIGHUP
// to a group left orphaned while stopped, and whatever the command sends its own group.
std::vector<int> signalsIgnored() {
  std::vector<int> signals = signalsThatEndOrStop();
  signals.push_back(SIGTTIN);
  signals.push_back(SIGTTOU);
  return signals;
}

// The guard's whole life, in the forked child: system calls alone, since the process it
// was forked from may have had other threads. Ends the group with SIGKILL rather than
// SIGTERM first: whoever killed orvex with SIGKILL asked for an end that no handler
// delays, and by now the shell that started orvex has the terminal again, where a handler
// that cleans up could only stop, on SIGTTOU.
[[noreturn]] void guard(int guardEnd, int orvexEnd, const std::vector<int>& ignored) {
  ::close(orvexEnd);
  ::setpgid(0, 0);
  for (const int sig : ignored) setSignalHandler(sig, SIG_IGN);
  ::prctl(PR_SET_NAME, "orvex-guard");
  // Nothing else of orvex's held open: a standard output that is a pipe, say, ends for its
  // reader when orvex's does. A kernel without close_range leaves them open, no more.
  if (guardEnd != STDIN_FILENO) ::dup2(guardEnd, STDIN_FILENO);
  ::close_range(STDIN_FILENO + 1, ~0U, 0);
  char byte = 0;
  // Orvex never writes: at the end of the pipe orvex has ended.
  while (::read(STDIN_FILENO, &byte, 1) < 0 && errno == EINTR) {
  }
  ::kill(0, SIGKILL);
  ::_exit(0);
}

}  // namespace

CommandGuard::CommandGuard() {
  // Close-on-exec: the command never holds orvex's end.
  std::optional<std::array<Fd, 2>> ends = makePipe(O_CLOEXEC);
  if (!ends) {
    Failure = "pipe: " + systemErrorText(errno);
    return;
  }
  const Fd guardEnd = std::move((*ends)[0]);
  orvexEnd_ = std::move((*ends)[1]);
  const std::vector<int> ignored = signalsIgnored();
  const pid_t pid = ::fork();
  if (pid < 0) {
    Failure = "fork: " + systemErrorText(errno);
    return;
  }
  if (pid == 0) guard(guardEnd.get(), orvexEnd_.get(), ignored);
  pid_ = pid;
  // On both sides, so the group is there before the command starts in it, whichever runs
  // first.
  if (::setpgid(pid, pid) != 0) Failure = "setpgid: " + systemErrorText(errno);
}

CommandGuard::~CommandGuard() {
  if (pid_ <= 0) return;
  orvexEnd_ = Fd();
  reap();
}

void CommandGuard::standDown() {
  if (pid_ <= 0) return;
  // Unreaped, the guard's pid names it alone.
  ::kill(pid_, SIGKILL);
  reap();
  orvexEnd_ = Fd();
}

void CommandGuard::reap() {
  // Fails only once the kernel has reaped it, where orvex's caller ignores SIGCHLD; the
  // wait returns once it has ended either way.
  while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
  }
  pid_ = 0;
}
