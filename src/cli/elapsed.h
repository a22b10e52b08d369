// SPDX-License-Identifier: MIT
#pragma once

#include <chrono>
#include <string>

// A duration as whole seconds plus the remaining nanoseconds / 1e9.
[[nodiscard]] double toSeconds(std::chrono::nanoseconds elapsed);

// seconds rounded to hundredths (halves away from zero) in the shortest form that
// reads back to the same value: "1.5", "2", "0.37", "86400"; exponent form only from
// one million on ("1.2345e+06").
[[nodiscard]] std::string formatSeconds(double seconds);
