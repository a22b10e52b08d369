#include "runner/shellcommand.h"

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
#include "platform/signals.h"
#include "platform/text.h"
#include "runner/pieces.h"

namespace {

// The shell the answer runs in: models write bash, and under dash `mkdir -p a/{b,c}`
// would quietly make one directory named "{b,c}".
const char* shellPath() { return ::access("/bin/bash", X_OK) == 0 ? "/bin/bash" : "/bin/sh"; }

// The state shared with the signal handlers, so lock-free atomics only.
static_assert(std::atomic<int>::is_always_lock_free);
static_assert(std::atomic<unsigned>::is_always_lock_free);
static_assert(std::atomic<pid_t>::is_always_lock_free);
// The command's process group once posix_spawn has made it, else 0.
std::atomic<pid_t> relayTarget{0};
// A bit (1 << sig) for each signal not passed on yet: one that comes before the group
// exists waits here.
std::atomic<unsigned> unrelayed{0};
// The last SIGTERM or SIGHUP that came while the shell ran, else 0.
std::atomic<int> received{0};
// Written to when a child of orvex changes state, so the wait for the shell wakes up.
std::atomic<int> childChanged{-1};

// The signals passed on to the command's process group while it runs.
constexpr std::array<int, 4> RELAYED = {SIGINT, SIGQUIT, SIGTERM, SIGHUP};

// Passes the waiting signals, if any, on to group. Of two callers racing, one takes each.
// Async-signal-safe.
void relayWaiting(pid_t group) {
  const unsigned waiting = unrelayed.exchange(0);
  // A group whose processes have all ended has nothing left to signal.
  for (const int sig : RELAYED)
    if ((waiting & (1U << sig)) != 0) ::kill(-group, sig);
}

// The handler of the relayed signals while the shell runs. Async-signal-safe calls only.
void relayToCommand(int sig) {
  const int savedErrno = errno;
  if (sig == SIGTERM || sig == SIGHUP) received = sig;
  unrelayed.fetch_or(1U << sig);
  if (const pid_t group = relayTarget; group > 0) relayWaiting(group);
  errno = savedErrno;
}

// The handler of SIGCHLD while the shell runs: one byte to the pipe the wait polls. A
// full pipe already holds one. Async-signal-safe.
void noteChildChange(int /*sig*/) {
  const int savedErrno = errno;
  const char byte = 0;
  if (const int fd = childChanged; fd >= 0) {
    [[maybe_unused]] const ssize_t ignored = ::write(fd, &byte, 1);
  }
  errno = savedErrno;
}

// While it lives, the signals a command should get are passed on to its process group,
// as a job-control shell's job gets them: Ctrl-C and Ctrl-\ typed while orvex holds the
// terminal (the command decides, as under system(3)), and SIGTERM and SIGHUP sent to
// orvex alone (as sudo and timeout do), so the command does not outlive orvex. One that
// comes before the group exists waits for it. SIGCHLD writes to wake, a non-blocking pipe.
class ShellSignals {
public:
  explicit ShellSignals(int wake) {
    relayTarget = 0;
    unrelayed = 0;
    received = 0;
    childChanged = wake;
    relayed_.emplace(RELAYED, relayToCommand);
    childWatch_.emplace(std::initializer_list<int>{SIGCHLD}, noteChildChange);
  }
  ~ShellSignals() { childChanged = -1; }
  ShellSignals(const ShellSignals&) = delete;
  ShellSignals& operator=(const ShellSignals&) = delete;

  // From now on signals go to group, starting with those that came before.
  static void relayTo(pid_t group) {
    relayTarget = group;
    relayWaiting(group);
  }
  // The last SIGTERM or SIGHUP that came, else 0; final once the object is gone.
  [[nodiscard]] static int lastReceived() { return received; }

private:
  std::optional<SignalHandlers> relayed_;
  std::optional<SignalHandlers> childWatch_;
};

// The controlling terminal, handed to the command's process group while it runs. The
// command runs in a process group of its own, made the terminal's foreground group as a
// job-control shell does with a job, rather than in orvex's group with orvex a child
// subreaper that signals its descendants: the kernel signals a group as one (pipelines,
// subshells, the jobs left in the background, and what forks while the signal is sent),
// where a walk over /proc misses what forks meanwhile; a group leaves alone what the
// command detached with setsid; and Ctrl-C, Ctrl-\ and Ctrl-Z reach the command alone,
// whose stop orvex then sees and shares (stopWithCommand). Where orvex's group does not
// have the terminal (there is none, or orvex runs in the background) nothing is handed
// over: the command stays in the background as orvex is, and still gets what orvex relays.
class Foreground {
public:
  Foreground() : terminal_(::open("/dev/tty", O_RDONLY | O_CLOEXEC | O_NOCTTY)) {}
  ~Foreground() { takeBack(); }
  Foreground(const Foreground&) = delete;
  Foreground& operator=(const Foreground&) = delete;

  // The terminal for posix_spawn to hand to the command's group, or -1 when orvex's group
  // does not have it. Counts as handed over from here, so that it comes back on every path.
  [[nodiscard]] int handOnSpawn() {
    if (!ours()) return -1;
    handed_ = true;
    return terminal_.get();
  }
  // Hands the terminal to group again when orvex's group has it now.
  void handTo(pid_t group) {
    if (ours() && setForeground(group)) handed_ = true;
  }
  // Gives the terminal back to orvex's group, if it was handed over.
  void takeBack() {
    if (!handed_) return;
    handed_ = false;
    // Fails only when the terminal has hung up, and then nobody reads it any more.
    static_cast<void>(setForeground(::getpgrp()));
  }

private:
  [[nodiscard]] bool ours() const {
    return terminal_.valid() && ::tcgetpgrp(terminal_.get()) == ::getpgrp();
  }
  // From a background group the change would stop orvex with SIGTTOU; held, it is allowed.
  [[nodiscard]] bool setForeground(pid_t group) const {
    const SignalsHeldBack held({SIGTTOU});
    return ::tcsetpgrp(terminal_.get(), group) == 0;
  }

  Fd terminal_;
  bool handed_ = false;
};

// A command whose shell stopped (SIGTSTP, SIGSTOP, SIGTTIN, SIGTTOU) stops orvex with it,
// so that the shell that started orvex takes the terminal back, and goes on when orvex is
// continued (fg, bg), in the foreground when orvex's group is. orvex stops by the same
// signal; where orvex's group is orphaned the kernel drops SIGTSTP, SIGTTIN and SIGTTOU,
// as nothing could continue it, and the command goes on at once.
void stopWithCommand(int sig, pid_t group, Foreground& terminal) {
  terminal.takeBack();
  // raise and kill fail only for an invalid signal, and kill for a group that has ended.
  ::raise(sig);
  terminal.handTo(group);
  ::kill(-group, SIGCONT);
}

// The signal that stopped shell since the last look, else 0.
int stopSignal(pid_t shell) {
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

// posix_spawn's file actions and attributes for the shell: a process group of its own,
// made the foreground group of terminal unless that is -1, standard input on /dev/null,
// standard output on output, standard error discarded, SIGINT, SIGQUIT and SIGPIPE at
// their defaults and no signal blocked. Destroyed on every path.
class SpawnSetup {
public:
  SpawnSetup(int output, int terminal) {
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
    const auto flags =
        static_cast<short>(POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    static_cast<void>(
        check(posix_spawn_file_actions_addopen(&actions_, STDIN_FILENO, "/dev/null", O_RDONLY, 0),
              "posix_spawn_file_actions_addopen") &&
        check(posix_spawn_file_actions_adddup2(&actions_, output, STDOUT_FILENO),
              "posix_spawn_file_actions_adddup2") &&
        check(posix_spawn_file_actions_addopen(&actions_, STDERR_FILENO, "/dev/null", O_WRONLY, 0),
              "posix_spawn_file_actions_addopen") &&
        // In the child, before the command runs, so it never reads the terminal from the
        // background; glibc holds every signal there, SIGTTOU too.
        (terminal < 0 || check(posix_spawn_file_actions_addtcsetpgrp_np(&actions_, terminal),
                               "posix_spawn_file_actions_addtcsetpgrp_np")) &&
        check(posix_spawnattr_setpgroup(&attributes_, 0), "posix_spawnattr_setpgroup") &&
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

// Collects what the shell writes until it exits, and stops orvex with it when it stops
// (see stopWithCommand). Once it has exited, the pipe is read only as far as it holds
// data: a background job the shell left may keep it open for ever. exited is readable
// once the shell has exited; without one (no pidfd), the shell is looked at every few
// milliseconds instead. wake is readable when a child of orvex changed state.
PieceBuffer collectOutput(int output, int exited, int wake, pid_t shell, Foreground& terminal) {
  PieceBuffer collected;
  for (;;) {
    // A negative descriptor is passed over: the output once it has ended, a missing pidfd.
    std::array<pollfd, 3> ready = {{{output, POLLIN, 0}, {wake, POLLIN, 0}, {exited, POLLIN, 0}}};
    if (::poll(ready.data(), ready.size(), exited >= 0 ? -1 : 10) < 0 && errno != EINTR) break;
    if ((ready[1].revents & POLLIN) != 0) drainPipe(wake);
    if (const int sig = stopSignal(shell); sig != 0) stopWithCommand(sig, shell, terminal);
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

// What became of the shell: posix_spawn's error, or 0, its pid and what it wrote.
struct Started {
  int SpawnError = 0;
  pid_t Pid = 0;
  PieceBuffer Output;
};

// Starts argv under setup and collects the output from readEnd (see runShellCommand),
// under ShellSignals, with wake the two ends of a non-blocking pipe for SIGCHLD. The shell
// is left unreaped, so its pid cannot name another process or group while a signal may
// still be passed on to it.
Started startAndCollect(const char* shell, const SpawnSetup& setup, char* const* argv, Fd writeEnd,
                        int readEnd, const std::array<Fd, 2>& wake, Foreground& terminal) {
  Started started;
  const ShellSignals signals(wake[1].get());
  started.SpawnError =
      ::posix_spawn(&started.Pid, shell, setup.actions(), setup.attributes(), argv, environ);
  writeEnd = Fd();
  if (started.SpawnError != 0) return started;
  // The group is the shell's pid: posix_spawn returns once the child has joined it.
  ShellSignals::relayTo(started.Pid);
  // The child is not reaped before this, so its pid cannot name another process yet.
  const Fd exited(static_cast<int>(::syscall(SYS_pidfd_open, started.Pid, 0)));
  try {
    started.Output = collectOutput(readEnd, exited.get(), wake[0].get(), started.Pid, terminal);
  } catch (const std::bad_alloc&) {
    // What was collected is freed by now, so the message can be made.
    throw FatalError("out of memory while collecting the command's output");
  }
  return started;
}

// A pipe of two owned ends, with flags; nullopt, errno set, when pipe2 fails.
std::optional<std::array<Fd, 2>> makePipe(int flags) {
  std::array<int, 2> ends{};
  if (::pipe2(ends.data(), flags) != 0) return std::nullopt;
  return std::array<Fd, 2>{Fd(ends[0]), Fd(ends[1])};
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
  std::optional<std::array<Fd, 2>> output = makePipe(O_CLOEXEC);
  std::optional<std::array<Fd, 2>> wake = makePipe(O_CLOEXEC | O_NONBLOCK);
  if (!output || !wake) {
    result.Error = "pipe: " + systemErrorText(errno);
    return result;
  }
  auto& [readEnd, writeEnd] = *output;

  const char* shell = shellPath();
  // How a shell that could not be started is reported.
  const std::string notStarted = std::string("fork/exec ") + shell + ": ";
  // Declared before anything that can fail, so the terminal comes back on every path.
  Foreground terminal;
  const SpawnSetup setup(writeEnd.get(), terminal.handOnSpawn());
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
  Started started = startAndCollect(shell, setup, argv.data(), std::move(writeEnd), readEnd.get(),
                                    *wake, terminal);
  terminal.takeBack();
  result.Received = ShellSignals::lastReceived();
  if (started.SpawnError != 0) {
    result.Error = notStarted + systemErrorText(started.SpawnError);
    return result;
  }
  result.Output = std::move(started.Output);
  int status = 0;
  pid_t waited = 0;
  while ((waited = ::waitpid(started.Pid, &status, 0)) < 0 && errno == EINTR) {
  }
  if (waited < 0) {
    result.Error = "wait: " + systemErrorText(errno);
  } else if (WIFEXITED(status) && WEXITSTATUS(status) != 0) {
    result.Error = "exit status " + std::to_string(WEXITSTATUS(status));
  } else if (WIFSIGNALED(status)) {
    result.Signal = WTERMSIG(status);
    result.Error = "signal: " + toLowerAscii(::strsignal(result.Signal));
  }
  return result;
}
