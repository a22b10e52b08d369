// SPDX-License-Identifier: MIT
#pragma once

#include <string_view>

// The command inside a trimmed answer that is, whole, one fenced Markdown block (its
// fence of three or more backticks, an info string allowed) or one code span, trimmed;
// else the answer as it is. A shell would run the backticks as command substitution;
// prose around a block, two blocks or an unclosed fence are left alone.
[[nodiscard]] std::string_view unwrapMarkdownCode(std::string_view answer);
