// SPDX-License-Identifier: MIT
#include "runner/shellcommand.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <array>
#include <cerrno>
#include <csignal>  // IWYU pragma: keep (kill, SIGCONT)
#include <cstring>  // IWYU pragma: keep (strsignal)
#include <new>
#include <optional>
#include <string>
#include <string_view>

#include "platform/error.h"
#include "platform/fd.h"
#include "platform/signals.h"
#include "platform/text.h"
#include "runner/foreground.h"
#include "runner/guard.h"
#include "runner/pieces.h"
#include "runner/signalrelay.h"
#include "runner/spawn.h"

namespace {

constexpr std::string_view NUL_REFUSAL =
    "not run: the command holds a NUL byte (shown as ^@), and a shell would see only the text "
    "before it";

// A command whose shell stopped (SIGTSTP, SIGSTOP, SIGTTIN, SIGTTOU) stops orvex with it,
// so that the shell that started orvex takes the terminal back, and goes on when orvex is
// continued (fg, bg), in the foreground when orvex's group is or once it is (fg after bg).
// orvex stops by the same signal; where orvex's group is orphaned the kernel drops
// SIGTSTP, SIGTTIN and SIGTTOU, as nothing could continue it, and the command goes on at
// once. What was sent to orvex meanwhile (Ctrl-C typed while it was stopped) reaches the
// command before it goes on.
void stopWithCommand(int sig, pid_t group, Foreground& terminal, SignalRelay& signals) {
  terminal.takeBack(sig);
  // SIGTSTP is held back for the relay; let through, it stops orvex as the others do. kill
  // fails only for a group that has ended.
  raiseNow(sig);
  terminal.handTo(group);
  // A SIGCHLD taken here needs no look of its own: the caller looks whether the shell
  // exited, and the shell, stopped until SIGCONT, cannot have stopped again.
  signals.passOn(group);
  ::kill(-group, SIGCONT);
}

// The signal that stopped shell since the last look, else 0.
int stoppedBy(pid_t shell) {
  siginfo_t info{};
  if (::waitid(P_PID, static_cast<id_t>(shell), &info, WSTOPPED | WNOHANG) != 0) return 0;
  return info.si_pid == shell && info.si_code == CLD_STOPPED ? info.si_status : 0;
}

// Whether shell has exited, without reaping it. A wait that fails counts as an end too:
// the final wait says why.
bool hasExited(pid_t shell) {
  siginfo_t info{};
  if (::waitid(P_PID, static_cast<id_t>(shell), &info, WEXITED | WNOHANG | WNOWAIT) != 0)
    return errno != EINTR;
  return info.si_pid == shell;
}

// How often the wait looks whether orvex has become the terminal's foreground job while the
// hand-over is due (see Foreground::handOverDue): a shell's fg gives a job that runs the
// terminal and sends no signal, so nothing else would wake the wait. The one time it wakes
// on a clock, and only in that state.
constexpr int HAND_OVER_LOOKS_MS = 100;

// Collects what the shell writes until it exits, passing signals on to the command's group,
// and stops orvex with it when it stops. One poll(2) waits for both: the output, and signals,
// SIGCHLD among them, as input. Once the shell has exited, the pipe is read only as far as
// it holds data: a background job the shell left may keep it open for ever.
PieceBuffer collectOutput(int output, pid_t shell, pid_t group, SignalRelay& signals,
                          Foreground& terminal) {
  PieceBuffer collected;
  for (;;) {
    // A negative descriptor is passed over: the output once it has ended.
    std::array<pollfd, 2> ready = {{{output, POLLIN, 0}, {signals.fd(), POLLIN, 0}}};
    const int timeout = terminal.handOverDue() ? HAND_OVER_LOOKS_MS : -1;
    if (::poll(ready.data(), ready.size(), timeout) < 0 && errno != EINTR) break;
    // Before a signal is passed on: Ctrl-C or Ctrl-Z typed since fg reached orvex, the
    // foreground job, and goes on to a command that has the terminal, so that it stops both
    // or the line ends after "^C".
    if (terminal.handOverDue()) terminal.handTo(group);
    if ((ready[1].revents & POLLIN) != 0 && signals.passOn(group)) {
      if (const int sig = stoppedBy(shell); sig != 0)
        stopWithCommand(sig, group, terminal, signals);
      if (hasExited(shell)) break;
    }
    if ((ready[0].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
    const ssize_t got = collected.readFrom(output);
    // At the end of the output the shell may still run, or stop.
    if (got == 0 || (got < 0 && errno != EINTR)) output = -1;
  }
  // Everything the shell wrote is in the pipe by now; take what is there without waiting
  // for more. Polled, not made non-blocking: no call that could fail and leave a read
  // waiting for a background job.
  while (output >= 0) {
    pollfd ready = {output, POLLIN, 0};
    const int count = ::poll(&ready, 1, 0);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0 || (ready.revents & POLLIN) == 0) break;
    const ssize_t got = collected.readFrom(output);
    if (got == 0 || (got < 0 && errno != EINTR)) break;
  }
  return collected;
}

// How the shell ended: waitpid's status, or the errno of a wait that failed.
struct Ending {
  int Status = 0;
  int WaitError = 0;
};

Ending reap(pid_t shell) {
  Ending ending;
  while (::waitpid(shell, &ending.Status, 0) < 0) {
    if (errno == EINTR) continue;
    ending.WaitError = errno;
    break;
  }
  return ending;
}

}  // namespace

std::string_view refusalOf(std::string_view commandLine) {
  return commandLine.find('\0') == std::string_view::npos ? "" : NUL_REFUSAL;
}

CommandResult runShellCommand(const std::string& commandLine) {
  CommandResult result;
  if (const std::string_view refusal = refusalOf(commandLine); !refusal.empty()) {
    result.Error = refusal;
    return result;
  }
  // First: the command starts in the guard's group, and the guard holds none of the
  // descriptors below.
  CommandGuard guard;
  if (!guard.Failure.empty()) {
    result.Error = guard.Failure;
    return result;
  }
  std::optional<std::array<Fd, 2>> output = makePipe(O_CLOEXEC);
  if (!output) {
    result.Error = "pipe: " + systemErrorText(errno);
    return result;
  }
  // Declared before anything that can fail, so the terminal comes back on every path.
  Foreground terminal;
  SignalRelay signals;
  const Spawned shell =
      spawnShell(commandLine, (*output)[1].get(), terminal.handOnSpawn(), guard.group());
  (*output)[1] = Fd();
  if (!shell.Error.empty()) {
    signals.passOn(0);
    result.Received = signals.lastReceived();
    result.Error = shell.Error;
    return result;
  }
  try {
    result.Output = collectOutput((*output)[0].get(), shell.Pid, guard.group(), signals, terminal);
  } catch (const std::bad_alloc&) {
    // What was collected is freed by now, so the message can be made.
    throw FatalError("out of memory while collecting the command's output");
  }
  // Those that came as it exited too, while the guard's pid names the command's group.
  signals.passOn(guard.group());
  result.Received = signals.lastReceived();
  // While SIGCHLD is at its default, so that the guard is reaped here.
  guard.standDown();
  const Ending ending = reap(shell.Pid);
  if (ending.WaitError == 0 && WIFSIGNALED(ending.Status)) result.Signal = WTERMSIG(ending.Status);
  terminal.takeBack(result.Signal);

  if (ending.WaitError != 0) {
    result.Error = "wait: " + systemErrorText(ending.WaitError);
  } else if (WIFEXITED(ending.Status) && WEXITSTATUS(ending.Status) != 0) {
    result.Error = "exit status " + std::to_string(WEXITSTATUS(ending.Status));
  } else if (result.Signal != 0) {
    result.Error = "signal: " + toLowerAscii(::strsignal(result.Signal));
  }
  return result;
}
