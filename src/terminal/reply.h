#pragma once

#include <string>
#include <string_view>

// Whether the typed reply appears on the terminal.
enum class Echo { Shown, Hidden };

// Writes prompt to the dialogue (dialogue.h) with no line end, reads one line from standard
// input and returns its first word. An empty line, a line of white space only, end of
// input or a read error returns fallback. Reads byte by byte, so nothing after the
// line end is consumed and the next prompt reads its own line. With a terminal on
// standard input, what was typed before the prompt is discarded and the prompt is drawn
// again after Ctrl-Z and fg; with Echo::Hidden the reply is read without echo (see
// HiddenInput and ShownInput).
[[nodiscard]] std::string readReply(std::string_view prompt, std::string_view fallback,
                                    Echo echo = Echo::Shown);
