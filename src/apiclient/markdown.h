#pragma once

#include <string_view>

// The command inside an answer that a model wrapped in Markdown, or the answer as it
// is. answer is trimmed; so is what comes back. Unwrapped are, and only when they are
// the whole answer: one fenced block (a first line of three or more backticks with an
// optional info string, a last line of at least as many backticks and nothing else,
// no other fence line between them) and one code span (`...`, no backtick inside).
// Left alone: prose around a block, two blocks, a fence that is never closed. A shell
// would take the backticks as command substitution and run the wrong thing.
[[nodiscard]] std::string_view unwrapMarkdownCode(std::string_view answer);
