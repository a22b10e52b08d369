#include "cli/shellcommand.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/error.h"
#include "platform/fd.h"
#include "platform/pieces.h"
#include "platform/text.h"

namespace {

// The shell the answer runs in: models write bash, and under dash `mkdir -p a/{b,c}`
// would quietly make one directory named "{b,c}".
const char* shellPath() { return ::access("/bin/bash", X_OK) == 0 ? "/bin/bash" : "/bin/sh"; }

// Ignores SIGINT and SIGQUIT for its lifetime, restoring the old dispositions after.
class InterruptsIgnored {
public:
  InterruptsIgnored() {
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGINT, &ignore, &previousInterrupt_);
    ::sigaction(SIGQUIT, &ignore, &previousQuit_);
  }
  ~InterruptsIgnored() {
    ::sigaction(SIGINT, &previousInterrupt_, nullptr);
    ::sigaction(SIGQUIT, &previousQuit_, nullptr);
  }
  InterruptsIgnored(const InterruptsIgnored&) = delete;
  InterruptsIgnored& operator=(const InterruptsIgnored&) = delete;

private:
  struct sigaction previousInterrupt_ = {};
  struct sigaction previousQuit_ = {};
};

// posix_spawn's file actions and attributes, destroyed on every path.
struct SpawnSetup {
  posix_spawn_file_actions_t actions{};
  posix_spawnattr_t attributes{};
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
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

  SpawnSetup setup;
  posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&setup.actions, writeEnd.get(), STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&setup.actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGQUIT);
  sigaddset(&defaults, SIGPIPE);
  sigset_t noneBlocked;
  sigemptyset(&noneBlocked);
  posix_spawnattr_setsigdefault(&setup.attributes, &defaults);
  posix_spawnattr_setsigmask(&setup.attributes, &noneBlocked);
  posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  const InterruptsIgnored interruptsIgnored;
  const char* shell = shellPath();
  std::string shellName = shell;
  std::string dashC = "-c";
  // Ends the options, so an answer that begins with "-" is still the command.
  std::string endOfOptions = "--";
  std::string line = commandLine;
  std::array<char*, 5> argv = {shellName.data(), dashC.data(), endOfOptions.data(), line.data(),
                               nullptr};
  pid_t child = 0;
  const int spawnError =
      ::posix_spawn(&child, shell, &setup.actions, &setup.attributes, argv.data(), environ);
  writeEnd = Fd();
  if (spawnError != 0) {
    result.Error = std::string("fork/exec ") + shell + ": " + systemErrorText(spawnError);
    return result;
  }

  // The child is not reaped before this, so its pid cannot name another process yet.
  const Fd exited(static_cast<int>(::syscall(SYS_pidfd_open, child, 0)));
  result.Output = collectOutput(readEnd.get(), exited.get(), child);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) != 0) {
    result.Error = "exit status " + std::to_string(WEXITSTATUS(status));
  } else if (WIFSIGNALED(status)) {
    result.Signal = WTERMSIG(status);
    result.Error = "signal: " + toLowerAscii(::strsignal(result.Signal));
  }
  return result;
}
