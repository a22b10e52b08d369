// SPDX-License-Identifier: MIT
#include "runner/relay.h"

#include <sys/types.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>

#include "platform/signals.h"

namespace {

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

}  // namespace

ShellSignals::ShellSignals(int wake) {
  relayTarget = 0;
  unrelayed = 0;
  received = 0;
  childChanged = wake;
  relayed_.emplace(RELAYED, relayToCommand);
  // Reading a disposition fails only for an invalid signal number.
  ::sigaction(SIGCHLD, nullptr, &childWatchBefore_);
  setSignalHandler(SIGCHLD, noteChildChange);
}

ShellSignals::~ShellSignals() {
  ::sigaction(SIGCHLD, &childWatchBefore_, nullptr);
  childChanged = -1;
}

void ShellSignals::relayTo(pid_t group) {
  relayTarget = group;
  relayWaiting(group);
}

int ShellSignals::lastReceived() { return received; }
