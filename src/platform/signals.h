// SPDX-License-Identifier: MIT
#pragma once

#include <csignal>
#include <initializer_list>
#include <span>
#include <utility>
#include <vector>

#include "platform/fd.h"

// Signal dispositions, set the same way wherever the program handles a signal.

// The set of signals, for the calls that take a sigset_t. Async-signal-safe.
[[nodiscard]] sigset_t signalSet(std::span<const int> signals);

// Handles sig with handler, restarting interrupted calls; handler may be SIG_DFL.
void setSignalHandler(int sig, void (*handler)(int));

// Every signal whose default action ends the process and that can come from outside. A
// fault (SIGSEGV, SIGBUS, SIGFPE, SIGILL) is left to its default action or to the
// sanitizers.
[[nodiscard]] std::vector<int> signalsThatEnd();

// signalsThatEnd and SIGTSTP, whose stop gives the terminal back until SIGCONT: the
// signals hidden input restores the terminal on and the key file's changes hold back.
[[nodiscard]] std::vector<int> signalsThatEndOrStop();

// Delivers sig again with its default action, from inside its handler too, so the
// process ends the way it would have without the handler. Returns only after a stop
// signal, once the process is continued. Async-signal-safe.
void raiseWithDefaultAction(int sig);

// Delivers sig to the calling thread now, at its disposition, also while it is held back
// (a signal taken as input, say): the one raised is let through for the moment it takes.
// Returns once its action has been taken: after a stop, once the process is continued.
void raiseNow(int sig);

// Handles each of signals with handler, which may be SIG_IGN, for as long as it lives
// and puts the previous dispositions back on destruction. A signal the caller ignores
// (nohup's SIGHUP) stays ignored.
class SignalHandlers {
public:
  SignalHandlers(std::initializer_list<int> signals, void (*handler)(int));
  SignalHandlers(std::span<const int> signals, void (*handler)(int));
  ~SignalHandlers();
  SignalHandlers(const SignalHandlers&) = delete;
  SignalHandlers& operator=(const SignalHandlers&) = delete;

private:
  std::vector<std::pair<int, struct sigaction>> previous_;
};

// Holds signals back for as long as it lives, in the calling thread: they stay pending
// and take effect when the previous mask comes back on destruction. For a step that
// must not be cut short, where orvex runs one thread.
class SignalsHeldBack {
public:
  explicit SignalsHeldBack(std::initializer_list<int> signals);
  explicit SignalsHeldBack(std::span<const int> signals);
  ~SignalsHeldBack();
  SignalsHeldBack(const SignalsHeldBack&) = delete;
  SignalsHeldBack& operator=(const SignalsHeldBack&) = delete;

private:
  sigset_t previous_{};
};

// Takes signals as reads of a descriptor (signalfd) instead of by handler, for as long as
// it lives: held back in the calling thread, which must be the only one, so a loop can
// wait on them and on its input in one poll(2). Throws FatalError when it cannot be made.
class SignalsAsInput {
public:
  explicit SignalsAsInput(std::initializer_list<int> signals);
  explicit SignalsAsInput(std::span<const int> signals);
  ~SignalsAsInput();
  SignalsAsInput(const SignalsAsInput&) = delete;
  SignalsAsInput& operator=(const SignalsAsInput&) = delete;

  // Readable while a signal waits.
  [[nodiscard]] int fd() const { return fd_.get(); }
  // The signals that came since the last call, each once.
  [[nodiscard]] std::vector<int> take() const;

private:
  SignalsHeldBack held_;
  Fd fd_;
};
