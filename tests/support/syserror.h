// SPDX-License-Identifier: MIT
#pragma once

#include <cerrno>
#include <stdexcept>
#include <string>

#include "platform/error.h"

namespace orvextest {

// Throws std::runtime_error "<what>: <the system's description of errno>": how the
// harness reports a failed system call.
[[noreturn]] inline void ThrowErrno(const std::string& what) {
  throw std::runtime_error(what + ": " + systemErrorText(errno));
}

}  // namespace orvextest
