// SPDX-License-Identifier: MIT
#pragma once

#include <span>
#include <string_view>

// Writes as the user watches them: every call is as few write(2)s as the system allows,
// so a fragment reaches the screen at once. Failed writes are passed over without a
// message: there is nowhere to report them.

// Writes the parts to fd in order, gathered into single writev(2) calls, without joining
// them into one copy first.
void writeTo(int fd, std::span<const std::string_view> parts);

// Writes text to standard output: the results orvex prints (usage, version, the
// command's output or error text, a failed request's body).
void writeOut(std::string_view text);
void writeOut(std::span<const std::string_view> parts);
