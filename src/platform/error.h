// SPDX-License-Identifier: MIT
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

// The one exception type for fatal errors. It travels to the program entry, which
// writes what() to standard error and exits with status 2.
class FatalError : public std::runtime_error {
public:
  explicit FatalError(const std::string& message) : std::runtime_error(message) {}
};

// "<operation> <path>: <system's description of err>".
[[nodiscard]] std::string systemErrorMessage(std::string_view operation, std::string_view path,
                                             int err);

// Throws a FatalError reading systemErrorMessage(operation, path, err).
[[noreturn]] void throwSystemError(std::string_view operation, std::string_view path, int err);

// The system's description of an errno value, as strerror(3) gives it.
std::string systemErrorText(int err);
