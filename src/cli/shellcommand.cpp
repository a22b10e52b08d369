#include "cli/shellcommand.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>

#include "platform/error.h"
#include "platform/fd.h"
#include "platform/text.h"

namespace {

constexpr const char* SHELL = "/bin/sh";

// Ignores SIGINT and SIGQUIT for its lifetime, restoring the old dispositions after.
class InterruptsIgnored {
public:
  InterruptsIgnored() {
    struct sigaction ignore {};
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
  struct sigaction previousInterrupt_ {};
  struct sigaction previousQuit_ {};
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

}  // namespace

CommandResult runShellCommand(const std::string& commandLine) {
  CommandResult result;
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
  std::string shell = SHELL;
  std::string dashC = "-c";
  std::string line = commandLine;
  std::array<char*, 4> argv = {shell.data(), dashC.data(), line.data(), nullptr};
  pid_t child = 0;
  const int spawnError =
      ::posix_spawn(&child, SHELL, &setup.actions, &setup.attributes, argv.data(), environ);
  writeEnd = Fd();
  if (spawnError != 0) {
    result.Error = std::string("fork/exec ") + SHELL + ": " + systemErrorText(spawnError);
    return result;
  }

  // A pipe read does not fail once the child is running; the output is what arrived.
  result.Output = readToEnd(readEnd.get()).value_or("");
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
