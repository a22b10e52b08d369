// SPDX-License-Identifier: MIT
#include "platform/signals.h"

#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <initializer_list>
#include <span>
#include <vector>

#include "platform/error.h"
#include "platform/fd.h"

sigset_t signalSet(std::span<const int> signals) {
  sigset_t set;
  sigemptyset(&set);
  for (const int sig : signals) sigaddset(&set, sig);
  return set;
}

void setSignalHandler(int sig, void (*handler)(int)) {
  struct sigaction action = {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  // Fails only for a signal number that is invalid or cannot be caught (SIGKILL, SIGSTOP);
  // callers name the signals they handle.
  ::sigaction(sig, &action, nullptr);
}

std::vector<int> signalsThatEnd() {
  std::vector<int> signals = {SIGINT,  SIGQUIT,   SIGTERM, SIGHUP,  SIGUSR1, SIGUSR2,
                              SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGXFSZ, SIGPIPE,
                              SIGIO,   SIGPWR,    SIGSYS,  SIGTRAP, SIGABRT};
#ifdef SIGSTKFLT
  signals.push_back(SIGSTKFLT);
#endif
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) signals.push_back(sig);
  return signals;
}

std::vector<int> signalsThatEndOrStop() {
  std::vector<int> signals = signalsThatEnd();
  signals.push_back(SIGTSTP);
  return signals;
}

void raiseWithDefaultAction(int sig) {
  setSignalHandler(sig, SIG_DFL);
  // Inside its own handler the signal is blocked; it must get through now.
  const sigset_t set = signalSet(std::array{sig});
  // Fails only for an invalid first argument.
  ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  ::raise(sig);
}

void raiseNow(int sig) {
  // Raised first, so that one held back already and this one are taken as one.
  ::raise(sig);
  const sigset_t set = signalSet(std::array{sig});
  sigset_t previous;
  ::pthread_sigmask(SIG_UNBLOCK, &set, &previous);
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

SignalHandlers::SignalHandlers(std::initializer_list<int> signals, void (*handler)(int))
    : SignalHandlers(std::span<const int>(signals.begin(), signals.size()), handler) {}

SignalHandlers::SignalHandlers(std::span<const int> signals, void (*handler)(int)) {
  for (const int sig : signals) {
    struct sigaction previous = {};
    // Reading a disposition fails only for an invalid signal number.
    ::sigaction(sig, nullptr, &previous);
    if (previous.sa_handler == SIG_IGN) continue;
    previous_.emplace_back(sig, previous);
    setSignalHandler(sig, handler);
  }
}

SignalHandlers::~SignalHandlers() {
  // Puts back what sigaction gave for the same signal, which it therefore takes.
  for (const auto& [sig, previous] : previous_) ::sigaction(sig, &previous, nullptr);
}

SignalsHeldBack::SignalsHeldBack(std::initializer_list<int> signals)
    : SignalsHeldBack(std::span<const int>(signals.begin(), signals.size())) {}

SignalsHeldBack::SignalsHeldBack(std::span<const int> signals) {
  const sigset_t held = signalSet(signals);
  // pthread_sigmask fails only for an invalid first argument, here and below.
  ::pthread_sigmask(SIG_BLOCK, &held, &previous_);
}

SignalsHeldBack::~SignalsHeldBack() { ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }

SignalsAsInput::SignalsAsInput(std::initializer_list<int> signals)
    : SignalsAsInput(std::span<const int>(signals.begin(), signals.size())) {}

SignalsAsInput::SignalsAsInput(std::span<const int> signals) : held_(signals) {
  const sigset_t set = signalSet(signals);
  fd_ = Fd(::signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC));
  if (!fd_.valid()) throw FatalError("signalfd: " + systemErrorText(errno));
}

SignalsAsInput::~SignalsAsInput() = default;

std::vector<int> SignalsAsInput::take() const {
  std::vector<int> signals;
  signalfd_siginfo info{};
  while (::read(fd_.get(), &info, sizeof info) == sizeof info) {
    const int sig = static_cast<int>(info.ssi_signo);
    if (std::find(signals.begin(), signals.end(), sig) == signals.end()) signals.push_back(sig);
  }
  return signals;
}
