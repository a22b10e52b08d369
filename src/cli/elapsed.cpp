// SPDX-License-Identifier: MIT
#include "cli/elapsed.h"

#include <charconv>
#include <chrono>
#include <cmath>
#include <string>

double toSeconds(std::chrono::nanoseconds elapsed) {
  const auto whole = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
  // The cast truncates toward zero, so rest keeps elapsed's sign: -1.5 s splits into -1 and -0.5.
  const auto rest = elapsed - whole;
  return static_cast<double>(whole.count()) + static_cast<double>(rest.count()) / 1e9;
}

std::string formatSeconds(double seconds) {
  const double rounded = std::round(seconds * 100) / 100;
  // Tested after rounding, so 999999.996 already gives "1e+06".
  const auto format = rounded >= 1e6 ? std::chars_format::scientific : std::chars_format::fixed;
  // Large negative values take the fixed form too: a sign and up to 309 digits fit.
  char buffer[400];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, rounded, format);
  return std::string(buffer, result.ptr);
}
