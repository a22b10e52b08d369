// SPDX-License-Identifier: MIT
#include "cli/spinner.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/types.h>  // IWYU pragma: keep (ssize_t)
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/error.h"
#include "platform/fd.h"
#include "terminal/statusline.h"
#include "terminal/waiting.h"

namespace {

constexpr std::array<char, 4> LOADING_CHARS = {'-', '\\', '|', '/'};
constexpr int FRAME_MILLISECONDS = 30;

// Waits up to timeoutMs for the stop request and takes it when it is there. The wait
// is the spinner's sleep, so a stop never waits out a frame.
bool takeStop(int stopRequest, int timeoutMs) {
  pollfd ready{stopRequest, POLLIN, 0};
  if (::poll(&ready, 1, timeoutMs) <= 0) return false;
  std::uint64_t value = 0;
  return ::read(stopRequest, &value, sizeof value) == sizeof value;
}

void spin(const TerminalWhileWaiting& terminal, int stopRequest) {
  std::string frame = "Loading -";
  for (std::size_t i = 0;; i = (i + 1) % LOADING_CHARS.size()) {
    if (takeStop(stopRequest, 0)) break;
    frame.back() = LOADING_CHARS[i];
    terminal.draw(frame);
    if (takeStop(stopRequest, FRAME_MILLISECONDS)) break;
  }
  eraseStatus();
}

Fd makeStopRequest() {
  Fd request(::eventfd(0, EFD_CLOEXEC));
  if (!request.valid()) throw FatalError("eventfd: " + systemErrorText(errno));
  return request;
}

// Runs spin on a thread of its own; one that cannot start is a fatal error saying so.
std::jthread startSpinning(const TerminalWhileWaiting& terminal, int stopRequest) {
  try {
    return std::jthread(spin, std::cref(terminal), stopRequest);
  } catch (const std::system_error& error) {
    throw FatalError("start the spinner: " + error.code().message());
  }
}

}  // namespace

Spinner::Spinner()
    : whileWaiting_(std::in_place),
      stopRequest_(makeStopRequest()),
      thread_(startSpinning(*whileWaiting_, stopRequest_.get())) {}

Spinner::~Spinner() { stop(); }

void Spinner::stop() {
  if (!thread_.joinable()) return;
  const std::uint64_t one = 1;
  // The eventfd counter cannot overflow from one write, so this write does not fail.
  [[maybe_unused]] const ssize_t sent = ::write(stopRequest_.get(), &one, sizeof one);
  thread_.join();
  whileWaiting_.reset();
}
