#pragma once

#include <string>
#include <string_view>

// The three lines that frame answer: "┌─…─┐\n│ shown │\n└─…─┘\n", where shown is
// visibleText(answer) and the border holds "─" as many times as shown has bytes, plus two.
[[nodiscard]] std::string resultBox(std::string_view answer);
