// SPDX-License-Identifier: MIT
#include "runner/shellcommand.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>  // IWYU pragma: keep (strsignal)
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/error.h"
#include "platform/fd.h"
#include "platform/text.h"
#include "runner/foreground.h"
#include "runner/pieces.h"
#include "runner/relay.h"
#include "runner/spawn.h"

namespace {

constexpr std::string_view NUL_REFUSAL =
    "not run: the command holds a NUL byte (shown as ^@), and a shell would see only the text "
    "before it";

// A command whose shell stopped (SIGTSTP, SIGSTOP, SIGTTIN, SIGTTOU) stops orvex with it,
// so that the shell that started orvex takes the terminal back, and goes on when orvex is
// continued (fg, bg), in the foreground when orvex's group is. orvex stops by the same
// signal; where orvex's group is orphaned the kernel drops SIGTSTP, SIGTTIN and SIGTTOU,
// as nothing could continue it, and the command goes on at once.
void stopWithCommand(int sig, pid_t group, Foreground& terminal) {
  terminal.takeBack(sig);
  // raise and kill fail only for an invalid signal, and kill for a group that has ended.
  ::raise(sig);
  terminal.handTo(group);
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

// Empties the non-blocking pipe fd.
void drainPipe(int fd) {
  std::array<char, 64> bytes{};
  while (::read(fd, bytes.data(), bytes.size()) > 0) {
  }
}

// Collects what the shell writes until it exits, and stops orvex with it when it stops.
// Once it has exited, the pipe is read only as far as it holds data: a background job the
// shell left may keep it open for ever. exited is readable once the shell has exited;
// without one (no pidfd), the shell is looked at every few milliseconds instead. wake is
// readable when a child of orvex changed state.
PieceBuffer collectOutput(int output, int exited, int wake, pid_t shell, Foreground& terminal) {
  PieceBuffer collected;
  for (;;) {
    // A negative descriptor is passed over: the output once it has ended, a missing pidfd.
    std::array<pollfd, 3> ready = {{{output, POLLIN, 0}, {wake, POLLIN, 0}, {exited, POLLIN, 0}}};
    if (::poll(ready.data(), ready.size(), exited >= 0 ? -1 : 10) < 0 && errno != EINTR) break;
    if ((ready[1].revents & POLLIN) != 0) drainPipe(wake);
    if (const int sig = stoppedBy(shell); sig != 0) stopWithCommand(sig, shell, terminal);
    if (exited >= 0 ? (ready[2].revents & POLLIN) != 0 : hasExited(shell)) break;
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

// A pipe of two owned ends, with flags; nullopt, errno set, when pipe2 fails.
std::optional<std::array<Fd, 2>> makePipe(int flags) {
  std::array<int, 2> ends{};
  if (::pipe2(ends.data(), flags) != 0) return std::nullopt;
  return std::array<Fd, 2>{Fd(ends[0]), Fd(ends[1])};
}

// The shell once it has exited: its pid and what it wrote, or why it did not start.
struct Started {
  Spawned Shell;
  PieceBuffer Output;
};

// Starts commandLine with its output on output's write end, hands it the terminal, and
// collects the output under ShellSignals, whose pipe is wake. The shell is left unreaped,
// so its pid cannot name another process or group while a signal may still be passed on.
Started startAndCollect(const std::string& commandLine, std::array<Fd, 2>& output,
                        const std::array<Fd, 2>& wake, Foreground& terminal) {
  Started started;
  const ShellSignals signals(wake[1].get());
  started.Shell = spawnShell(commandLine, output[1].get(), terminal.handOnSpawn());
  output[1] = Fd();
  if (!started.Shell.Error.empty()) return started;
  // The group is the shell's pid: posix_spawn returns once the child has joined it.
  ShellSignals::relayTo(started.Shell.Pid);
  const pid_t shell = started.Shell.Pid;
  const Fd exited(static_cast<int>(::syscall(SYS_pidfd_open, shell, 0)));
  try {
    started.Output = collectOutput(output[0].get(), exited.get(), wake[0].get(), shell, terminal);
  } catch (const std::bad_alloc&) {
    // What was collected is freed by now, so the message can be made.
    throw FatalError("out of memory while collecting the command's output");
  }
  return started;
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
  std::optional<std::array<Fd, 2>> output = makePipe(O_CLOEXEC);
  const std::optional<std::array<Fd, 2>> wake = makePipe(O_CLOEXEC | O_NONBLOCK);
  if (!output || !wake) {
    result.Error = "pipe: " + systemErrorText(errno);
    return result;
  }
  // Declared before anything that can fail, so the terminal comes back on every path.
  Foreground terminal;
  Started started = startAndCollect(commandLine, *output, *wake, terminal);
  result.Received = ShellSignals::lastReceived();
  if (!started.Shell.Error.empty()) {
    result.Error = started.Shell.Error;
    return result;
  }
  result.Output = std::move(started.Output);
  const Ending ending = reap(started.Shell.Pid);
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
