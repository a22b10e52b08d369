// SPDX-License-Identifier: MIT
#include "runner/signalrelay.h"

#include <sys/types.h>

#include <array>
#include <csignal>
#include <vector>

#include "platform/signals.h"

namespace {

constexpr std::array<int, 5> RELAYED = {SIGINT, SIGQUIT, SIGTSTP, SIGTERM, SIGHUP};

// SIGCHLD and those of RELAYED that orvex does not ignore. Reading a disposition fails only
// for an invalid signal number.
std::vector<int> signalsTaken() {
  std::vector<int> taken = {SIGCHLD};
  for (const int sig : RELAYED) {
    struct sigaction disposition = {};
    ::sigaction(sig, nullptr, &disposition);
    if (disposition.sa_handler != SIG_IGN) taken.push_back(sig);
  }
  return taken;
}

// SIGCHLD at its default, without SA_NOCLDWAIT or SA_NOCLDSTOP: held back, it is queued
// for every change of the shell, a stop too. Returns the disposition it had.
struct sigaction childAtDefault() {
  struct sigaction previous = {};
  struct sigaction standard = {};
  standard.sa_handler = SIG_DFL;
  sigemptyset(&standard.sa_mask);
  ::sigaction(SIGCHLD, &standard, &previous);
  return previous;
}

}  // namespace

SignalRelay::SignalRelay() : input_(signalsTaken()), childBefore_(childAtDefault()) {}

SignalRelay::~SignalRelay() { ::sigaction(SIGCHLD, &childBefore_, nullptr); }

bool SignalRelay::passOn(pid_t group) {
  bool childChanged = false;
  for (const int sig : input_.take()) {
    if (sig == SIGCHLD) {
      childChanged = true;
      continue;
    }
    if (sig == SIGTERM || sig == SIGHUP) received_ = sig;
    // A group whose processes have all ended has nothing left to signal.
    if (group > 0) ::kill(-group, sig);
  }
  return childChanged;
}
