// SPDX-License-Identifier: MIT
#include "runner/spawn.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/types.h>
#include <unistd.h>

#include <array>
#include <csignal>
#include <string>

#include "platform/error.h"
#include "platform/signals.h"

namespace {

// The shell the answer runs in: models write bash, and under dash `mkdir -p a/{b,c}`
// would quietly make one directory named "{b,c}".
const char* shellPath() { return ::access("/bin/bash", X_OK) == 0 ? "/bin/bash" : "/bin/sh"; }

// The signals the command starts with at their default action, whatever orvex does with
// them.
constexpr std::array<int, 3> AT_DEFAULT = {SIGINT, SIGQUIT, SIGPIPE};

// posix_spawn's file actions and attributes for the shell (see spawnShell), one checked
// call a line; the first that fails ends the set-up. Destroyed on every path.
class SpawnSetup {
public:
  SpawnSetup(int output, int terminal, pid_t group) {
    if (failed(posix_spawn_file_actions_init(&actions_), "posix_spawn_file_actions_init")) return;
    actionsMade_ = true;
    if (failed(posix_spawnattr_init(&attributes_), "posix_spawnattr_init")) return;
    attributesMade_ = true;
    if (failed(posix_spawn_file_actions_addopen(&actions_, STDIN_FILENO, "/dev/null", O_RDONLY, 0),
               "posix_spawn_file_actions_addopen"))
      return;
    if (failed(posix_spawn_file_actions_adddup2(&actions_, output, STDOUT_FILENO),
               "posix_spawn_file_actions_adddup2"))
      return;
    if (failed(posix_spawn_file_actions_addopen(&actions_, STDERR_FILENO, "/dev/null", O_WRONLY, 0),
               "posix_spawn_file_actions_addopen"))
      return;
    // In the child, before the command runs, so it never reads the terminal from the
    // background; glibc holds every signal there, SIGTTOU too.
    if (terminal >= 0 && failed(posix_spawn_file_actions_addtcsetpgrp_np(&actions_, terminal),
                                "posix_spawn_file_actions_addtcsetpgrp_np"))
      return;
    // The command's own group: the kernel signals it as one (pipelines, subshells, jobs left
    // in the background, what forks meanwhile) and leaves alone what setsid detached.
    if (failed(posix_spawnattr_setpgroup(&attributes_, group), "posix_spawnattr_setpgroup")) return;
    const sigset_t defaults = signalSet(AT_DEFAULT);
    if (failed(posix_spawnattr_setsigdefault(&attributes_, &defaults),
               "posix_spawnattr_setsigdefault"))
      return;
    // orvex holds back the signals it relays; the command starts with none held back.
    const sigset_t noneHeld = signalSet({});
    if (failed(posix_spawnattr_setsigmask(&attributes_, &noneHeld), "posix_spawnattr_setsigmask"))
      return;
    const auto flags =
        static_cast<short>(POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    failed(posix_spawnattr_setflags(&attributes_, flags), "posix_spawnattr_setflags");
  }
  ~SpawnSetup() {
    if (actionsMade_) posix_spawn_file_actions_destroy(&actions_);
    if (attributesMade_) posix_spawnattr_destroy(&attributes_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  [[nodiscard]] const posix_spawn_file_actions_t* actions() const { return &actions_; }
  [[nodiscard]] const posix_spawnattr_t* attributes() const { return &attributes_; }

  // "<call>: <system text>" of the set-up call that failed; empty when none did.
  std::string Failure;

private:
  // Whether err, what call returned, is a failure, which Failure then names.
  bool failed(int err, const char* call) {
    if (err == 0) return false;
    Failure = std::string(call) + ": " + systemErrorText(err);
    return true;
  }

  posix_spawn_file_actions_t actions_{};
  posix_spawnattr_t attributes_{};
  bool actionsMade_ = false;
  bool attributesMade_ = false;
};

}  // namespace

Spawned spawnShell(const std::string& commandLine, int output, int terminal, pid_t group) {
  const char* shell = shellPath();
  // How a shell that could not be started is reported.
  const std::string notStarted = std::string("fork/exec ") + shell + ": ";
  Spawned spawned;
  const SpawnSetup setup(output, terminal, group);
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
