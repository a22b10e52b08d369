#pragma once

#include <thread>

#include "platform/fd.h"

// Shows that the program is busy: on its own thread, writes "\rLoading %c" with the
// frames - \ | / in turn, one write each, every 30 ms, until stopped. Its last write is
// a lone "\r", or on a terminal "\r", nine spaces and "\r" to erase the frame.
class Spinner {
public:
  // Starts drawing at once. Throws FatalError when the stop signal cannot be created.
  Spinner();
  // Stops it, as stop() does, on every path out, exceptions included.
  ~Spinner();
  Spinner(const Spinner&) = delete;
  Spinner& operator=(const Spinner&) = delete;

  // Sends the stop signal, which the spinner takes at once even mid-sleep, and
  // returns after its last write. Later calls do nothing.
  void stop();

private:
  Fd stopSignal_;
  std::jthread thread_;
};
