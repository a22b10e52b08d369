// SPDX-License-Identifier: MIT
#include "platform/error.h"

#include <cstring>  // IWYU pragma: keep (strerror_r)
#include <string>
#include <string_view>

std::string systemErrorText(int err) {
  char buffer[256];
  // GNU strerror_r returns the text, which may or may not live in buffer.
  return strerror_r(err, buffer, sizeof buffer);
}

std::string systemErrorMessage(std::string_view operation, std::string_view path, int err) {
  std::string message(operation);
  message += ' ';
  message += path;
  message += ": ";
  message += systemErrorText(err);
  return message;
}

void throwSystemError(std::string_view operation, std::string_view path, int err) {
  throw FatalError(systemErrorMessage(operation, path, err));
}
