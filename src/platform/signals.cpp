#include "platform/signals.h"

#include <csignal>

void setSignalHandler(int sig, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(sig, &action, nullptr);
}

void raiseWithDefaultAction(int sig) {
  setSignalHandler(sig, SIG_DFL);
  // Inside its own handler the signal is blocked; it must get through now.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  ::raise(sig);
}
