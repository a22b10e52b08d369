#include "cli/spinner.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/types.h>  // IWYU pragma: keep (ssize_t)
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/error.h"
#include "platform/fd.h"
#include "terminal/statusline.h"

namespace {

constexpr std::array<char, 4> LOADING_CHARS = {'-', '\\', '|', '/'};
constexpr int FRAME_MILLISECONDS = 30;

// Waits up to timeoutMs for the stop signal and takes it when it is there. The wait
// is the spinner's sleep, so a stop never waits out a frame.
bool takeStop(int stopSignal, int timeoutMs) {
  pollfd ready{stopSignal, POLLIN, 0};
  if (::poll(&ready, 1, timeoutMs) <= 0) return false;
  std::uint64_t value = 0;
  return ::read(stopSignal, &value, sizeof value) == sizeof value;
}

void spin(int stopSignal) {
  std::string frame = "Loading -";
  for (std::size_t i = 0;; i = (i + 1) % LOADING_CHARS.size()) {
    if (takeStop(stopSignal, 0)) break;
    frame.back() = LOADING_CHARS[i];
    drawStatus(frame);
    if (takeStop(stopSignal, FRAME_MILLISECONDS)) break;
  }
  eraseStatus();
}

Fd makeStopSignal() {
  Fd signal(::eventfd(0, EFD_CLOEXEC));
  if (!signal.valid()) throw FatalError("eventfd: " + systemErrorText(errno));
  return signal;
}

// Runs spin on a thread of its own; one that cannot start is a fatal error saying so.
std::jthread startSpinning(int stopSignal) {
  try {
    return std::jthread(spin, stopSignal);
  } catch (const std::system_error& error) {
    throw FatalError("start the spinner: " + error.code().message());
  }
}

}  // namespace

Spinner::Spinner()
    : whileWaiting_(std::in_place),
      stopSignal_(makeStopSignal()),
      thread_(startSpinning(stopSignal_.get())) {}

Spinner::~Spinner() { stop(); }

void Spinner::stop() {
  if (!thread_.joinable()) return;
  const std::uint64_t one = 1;
  // The eventfd counter cannot overflow from one write, so this write does not fail.
  [[maybe_unused]] const ssize_t sent = ::write(stopSignal_.get(), &one, sizeof one);
  thread_.join();
  whileWaiting_.reset();
}
