// SPDX-License-Identifier: MIT
#include "runner/foreground.h"

#include <fcntl.h>
#include <sys/types.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>

#include "platform/fd.h"
#include "platform/signals.h"

Foreground::Foreground() : terminal_(::open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY)) {}

int Foreground::handOnSpawn() {
  if (!ours()) return -1;
  handed_ = true;
  saveModes();
  return terminal_.get();
}

void Foreground::handTo(pid_t group) {
  if (!ours()) return;
  // A command continued after a stop finds the modes of this moment, not its own.
  saveModes();
  if (setForeground(group)) handed_ = true;
}

void Foreground::takeBack(int signal) {
  due_ = false;
  if (!handed_) return;
  handed_ = false;
  // This and the calls below fail only when the terminal has hung up, and then nobody
  // reads it any more.
  static_cast<void>(setForeground(::getpgrp()));
  if (signal == 0) return;
  // The command's modes tell whether the terminal echoed the key as "^C".
  termios left{};
  const bool echoed = ::tcgetattr(terminal_.get(), &left) == 0 && (left.c_lflag & ECHO) != 0 &&
                      (left.c_lflag & ECHOCTL) != 0;
  // Held, as in setForeground: the shell that started orvex may have the terminal again.
  const SignalsHeldBack held({SIGTTOU});
  if (modes_) ::tcsetattr(terminal_.get(), TCSADRAIN, &*modes_);
  if (echoed && (signal == SIGINT || signal == SIGQUIT))
    static_cast<void>(writeAll(terminal_.get(), "\n"));
}

void Foreground::saveModes() {
  modes_.emplace();
  if (::tcgetattr(terminal_.get(), &*modes_) != 0) modes_.reset();
}

bool Foreground::ours() {
  if (!terminal_.valid()) return false;
  // Fails once the terminal has hung up.
  const pid_t foreground = ::tcgetpgrp(terminal_.get());
  due_ = foreground >= 0 && foreground != ::getpgrp();
  return foreground >= 0 && !due_;
}

// From a background group the change would stop orvex with SIGTTOU; held, it is allowed.
bool Foreground::setForeground(pid_t group) const {
  const SignalsHeldBack held({SIGTTOU});
  return ::tcsetpgrp(terminal_.get(), group) == 0;
}
