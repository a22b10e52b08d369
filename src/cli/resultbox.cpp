#include "cli/resultbox.h"

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/visibletext.h"

std::string resultBox(std::string_view answer) {
  const std::string shown = visibleText(answer);
  std::string border;
  for (std::size_t i = 0; i < shown.size() + 2; ++i) border += "─";
  return "┌" + border + "┐\n│ " + shown + " │\n└" + border + "┘\n";
}
