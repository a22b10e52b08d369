#include "runner/foreground.h"

#include <fcntl.h>
#include <unistd.h>

#include <csignal>

#include "platform/fd.h"
#include "platform/signals.h"

Foreground::Foreground() : terminal_(::open("/dev/tty", O_RDONLY | O_CLOEXEC | O_NOCTTY)) {}

int Foreground::handOnSpawn() {
  if (!ours()) return -1;
  handed_ = true;
  return terminal_.get();
}

void Foreground::handTo(pid_t group) {
  if (ours() && setForeground(group)) handed_ = true;
}

void Foreground::takeBack() {
  if (!handed_) return;
  handed_ = false;
  // Fails only when the terminal has hung up, and then nobody reads it any more.
  static_cast<void>(setForeground(::getpgrp()));
}

bool Foreground::ours() const {
  return terminal_.valid() && ::tcgetpgrp(terminal_.get()) == ::getpgrp();
}

// From a background group the change would stop orvex with SIGTTOU; held, it is allowed.
bool Foreground::setForeground(pid_t group) const {
  const SignalsHeldBack held({SIGTTOU});
  return ::tcsetpgrp(terminal_.get(), group) == 0;
}
