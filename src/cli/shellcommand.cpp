#include "cli/shellcommand.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>  // IWYU pragma: keep (strsignal)
#include <initializer_list>
#include <new>
#include <optional>
#include <string>
#include <utility>

#include "platform/error.h"
#include "platform/fd.h"
#include "platform/pieces.h"
#include "platform/signals.h"
#include "platform/text.h"

namespace {

// The shell the answer runs in: models write bash, and under dash `mkdir -p a/{b,c}`
// would quietly make one directory named "{b,c}".
const char* shellPath() { return ::access("/bin/bash", X_OK) == 0 ? "/bin/bash" : "/bin/sh"; }

// The state shared with relayToShell, so lock-free atomics only.
static_assert(std::atomic<int>::is_always_lock_free);
static_assert(std::atomic<pid_t>::is_always_lock_free);
// The shell's pid once posix_spawn has given it, else 0.
std::atomic<pid_t> relayTarget{0};
// A signal not passed on yet, else 0: one that comes before the pid is known waits here.
std::atomic<int> unrelayed{0};
// The last SIGTERM or SIGHUP that came while the shell ran, else 0.
std::atomic<int> received{0};

// Passes the waiting signal, if any, on to shell. Of two callers racing, one takes it.
// Async-signal-safe.
void relayWaiting(pid_t shell) {
  if (const int sig = unrelayed.exchange(0); sig != 0) ::kill(shell, sig);
}

// The handler of SIGTERM and SIGHUP while the shell runs. Async-signal-safe calls only.
void relayToShell(int sig) {
  const int savedErrno = errno;
  received = sig;
  unrelayed = sig;
  if (const pid_t shell = relayTarget; shell > 0) relayWaiting(shell);
  errno = savedErrno;
}

// While it lives, orvex waits for the shell as system(3) does, ignoring SIGINT and SIGQUIT
// so that Ctrl-C and Ctrl-\ reach the command, which decides. SIGTERM and SIGHUP sent to
// orvex alone are passed on to the shell, as sudo and timeout do, so the command does not
// outlive orvex; one that comes before the shell's pid is known waits for it.
class ShellSignals {
public:
  ShellSignals() {
    relayTarget = 0;
    unrelayed = 0;
    received = 0;
    ignored_.emplace(std::initializer_list<int>{SIGINT, SIGQUIT}, SIG_IGN);
    relayed_.emplace(std::initializer_list<int>{SIGTERM, SIGHUP}, relayToShell);
  }
  // From now on signals go to shell, starting with one that came before.
  static void relayTo(pid_t shell) {
    relayTarget = shell;
    relayWaiting(shell);
  }
  // The last SIGTERM or SIGHUP that came, else 0; final once the object is gone.
  [[nodiscard]] static int lastReceived() { return received; }

private:
  std::optional<SignalHandlers> ignored_;
  std::optional<SignalHandlers> relayed_;
};

// posix_spawn's file actions and attributes for the shell: standard input on /dev/null,
// standard output on output, standard error discarded, SIGINT, SIGQUIT and SIGPIPE at
// their defaults and no signal blocked. Destroyed on every path.
class SpawnSetup {
public:
  explicit SpawnSetup(int output) {
    actionsMade_ = check(posix_spawn_file_actions_init(&actions_), "posix_spawn_file_actions_init");
    attributesMade_ = check(posix_spawnattr_init(&attributes_), "posix_spawnattr_init");
    if (!Failure.empty()) return;
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGQUIT);
    sigaddset(&defaults, SIGPIPE);
    sigset_t noneBlocked;
    sigemptyset(&noneBlocked);
    const auto flags = static_cast<short>(POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    static_cast<void>(
        check(posix_spawn_file_actions_addopen(&actions_, STDIN_FILENO, "/dev/null", O_RDONLY, 0),
              "posix_spawn_file_actions_addopen") &&
        check(posix_spawn_file_actions_adddup2(&actions_, output, STDOUT_FILENO),
              "posix_spawn_file_actions_adddup2") &&
        check(posix_spawn_file_actions_addopen(&actions_, STDERR_FILENO, "/dev/null", O_WRONLY, 0),
              "posix_spawn_file_actions_addopen") &&
        check(posix_spawnattr_setsigdefault(&attributes_, &defaults),
              "posix_spawnattr_setsigdefault") &&
        check(posix_spawnattr_setsigmask(&attributes_, &noneBlocked),
              "posix_spawnattr_setsigmask") &&
        check(posix_spawnattr_setflags(&attributes_, flags), "posix_spawnattr_setflags"));
  }
  ~SpawnSetup() {
    if (actionsMade_) posix_spawn_file_actions_destroy(&actions_);
    if (attributesMade_) posix_spawnattr_destroy(&attributes_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  [[nodiscard]] const posix_spawn_file_actions_t* actions() const { return &actions_; }
  [[nodiscard]] const posix_spawnattr_t* attributes() const { return &attributes_; }

  // "<call>: <system text>" of the first set-up call that failed; empty when none did.
  std::string Failure;

private:
  // Keeps the first failure; true when err is 0.
  bool check(int err, const char* call) {
    if (err == 0) return true;
    if (Failure.empty()) Failure = std::string(call) + ": " + systemErrorText(err);
    return false;
  }

  posix_spawn_file_actions_t actions_{};
  posix_spawnattr_t attributes_{};
  bool actionsMade_ = false;
  bool attributesMade_ = false;
};

// Collects what the shell writes until it exits. Once it has, the pipe is read only as
// far as it holds data: a background job the shell left may keep it open for ever.
// exited is readable once the shell has exited; without one (no pidfd), the shell is
// looked at every few milliseconds instead.
PieceBuffer collectOutput(int output, int exited, pid_t shell) {
  PieceBuffer collected;
  bool shellDone = false;
  for (;;) {
    pollfd ready[2] = {{output, POLLIN, 0}, {exited, POLLIN, 0}};
    const int count = ::poll(ready, exited >= 0 ? 2 : 1, exited >= 0 ? -1 : 10);
    if (count < 0 && errno != EINTR) return collected;
    if (!shellDone && exited < 0) {
      siginfo_t info{};
      shellDone =
          ::waitid(P_PID, static_cast<id_t>(shell), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
          info.si_pid == shell;
    }
    if (exited >= 0 && (ready[1].revents & POLLIN) != 0) shellDone = true;
    if (shellDone) break;
    if ((ready[0].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
    const ssize_t got = collected.readFrom(output);
    if (got == 0 || (got < 0 && errno != EINTR)) return collected;
  }
  // Everything the shell wrote is in the pipe by now; take it without waiting for more.
  ::fcntl(output, F_SETFL, ::fcntl(output, F_GETFL) | O_NONBLOCK);
  for (;;) {
    const ssize_t got = collected.readFrom(output);
    if (got > 0 || (got < 0 && errno == EINTR)) continue;
    return collected;
  }
}

// What became of the shell: posix_spawn's error, or 0, its pid and what it wrote.
struct Started {
  int SpawnError = 0;
  pid_t Pid = 0;
  PieceBuffer Output;
};

// Starts argv under setup and collects the output from readEnd (see runShellCommand),
// under ShellSignals. The shell is left unreaped, so its pid cannot name another process
// while a signal may still be passed on to it.
Started startAndCollect(const char* shell, const SpawnSetup& setup, char* const* argv, Fd writeEnd,
                        int readEnd) {
  Started started;
  const ShellSignals signals;
  started.SpawnError =
      ::posix_spawn(&started.Pid, shell, setup.actions(), setup.attributes(), argv, environ);
  writeEnd = Fd();
  if (started.SpawnError != 0) return started;
  ShellSignals::relayTo(started.Pid);
  // The child is not reaped before this, so its pid cannot name another process yet.
  const Fd exited(static_cast<int>(::syscall(SYS_pidfd_open, started.Pid, 0)));
  try {
    started.Output = collectOutput(readEnd, exited.get(), started.Pid);
  } catch (const std::bad_alloc&) {
    // What was collected is freed by now, so the message can be made.
    throw FatalError("out of memory while collecting the command's output");
  }
  return started;
}

}  // namespace

CommandResult runShellCommand(const std::string& commandLine) {
  CommandResult result;
  if (commandLine.find('\0') != std::string::npos) {
    result.Error =
        "not run: the command holds a NUL byte (shown as ^@), and a shell would see only the text "
        "before it";
    return result;
  }
  std::array<int, 2> ends{};
  if (::pipe2(ends.data(), O_CLOEXEC) != 0) {
    result.Error = "pipe: " + systemErrorText(errno);
    return result;
  }
  Fd readEnd(ends[0]);
  Fd writeEnd(ends[1]);

  const char* shell = shellPath();
  // How a shell that could not be started is reported.
  const std::string notStarted = std::string("fork/exec ") + shell + ": ";
  const SpawnSetup setup(writeEnd.get());
  if (!setup.Failure.empty()) {
    result.Error = notStarted + setup.Failure;
    return result;
  }
  std::string shellName = shell;
  std::string dashC = "-c";
  // Ends the options, so an answer that begins with "-" is still the command.
  std::string endOfOptions = "--";
  std::string line = commandLine;
  std::array<char*, 5> argv = {shellName.data(), dashC.data(), endOfOptions.data(), line.data(),
                               nullptr};
  Started started = startAndCollect(shell, setup, argv.data(), std::move(writeEnd), readEnd.get());
  result.Received = ShellSignals::lastReceived();
  if (started.SpawnError != 0) {
    result.Error = notStarted + systemErrorText(started.SpawnError);
    return result;
  }
  result.Output = std::move(started.Output);
  int status = 0;
  while (::waitpid(started.Pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) != 0) {
    result.Error = "exit status " + std::to_string(WEXITSTATUS(status));
  } else if (WIFSIGNALED(status)) {
    result.Signal = WTERMSIG(status);
    result.Error = "signal: " + toLowerAscii(::strsignal(result.Signal));
  }
  return result;
}
