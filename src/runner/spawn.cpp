// SPDX-License-Identifier: MIT
#include "runner/spawn.h"

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <array>
#include <csignal>
#include <string>

#include "platform/error.h"

namespace {

// The shell the answer runs in: models write bash, and under dash `mkdir -p a/{b,c}`
// would quietly make one directory named "{b,c}".
const char* shellPath() { return ::access("/bin/bash", X_OK) == 0 ? "/bin/bash" : "/bin/sh"; }

// posix_spawn's file actions and attributes for the shell (see spawnShell). Destroyed on
// every path.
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
        // A group of its own: the kernel signals it as one (pipelines, subshells, jobs left
        // in the background, what forks meanwhile) and leaves alone what setsid detached.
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

}  // namespace

Spawned spawnShell(const std::string& commandLine, int output, int terminal) {
  const char* shell = shellPath();
  // How a shell that could not be started is reported.
  const std::string notStarted = std::string("fork/exec ") + shell + ": ";
  Spawned spawned;
  const SpawnSetup setup(output, terminal);
  if (!setup.Failure.empty()) {
    spawned.Error = notStarted + setup.Failure;
    return spawned;
  }
  std::string shellName = shell;
  std::string dashC = "-c";
  // Ends the options, so an answer that begins with "-" is still the command.
  std::string endOfOptions = "--";
  std::string line = commandLine;
  const std::array<char*, 5> argv = {shellName.data(), dashC.data(), endOfOptions.data(),
                                     line.data(), nullptr};
  if (const int err = ::posix_spawn(&spawned.Pid, shell, setup.actions(), setup.attributes(),
                                    argv.data(), environ);
      err != 0)
    spawned.Error = notStarted + systemErrorText(err);
  return spawned;
}
