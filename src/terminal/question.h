// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "terminal/dialogue.h"

// The person's replies: one line read from the reply terminal (dialogue.h) byte by byte, so
// nothing after its line end is consumed and the next prompt reads its own line. Each
// returns the line's first word; fallback for an empty or blank line or end of input, and
// the empty text for a read error. On a terminal, what was typed before the prompt is
// discarded.

// What to draw above a question on a screen of that size, with the question's own rows
// below it: the box the question is about, say.
using DrawnAbove = std::function<std::string(TerminalSize screen, std::size_t questionRows)>;

// Draws above (when given) and prompt with no line end, then reads the reply with echo.
// On a terminal, after Ctrl-Z and fg the question is drawn again, and so it is after a
// resize when above is given, above at the new size: what was typed before answers nothing;
// and a reply that the terminal showed no line end for (end of input, echo off) is followed
// by one, so what comes next starts on a line of its own.
[[nodiscard]] std::string askQuestion(std::string_view prompt, std::string_view fallback,
                                      const DrawnAbove& above = nullptr);

// Draws prompt and reads a key without echo (HiddenInput's TypedKey mode).
[[nodiscard]] std::string askKey(std::string_view prompt);

// Whether a reply's word says yes: exactly "y" or "Y".
[[nodiscard]] bool isYes(std::string_view word);
