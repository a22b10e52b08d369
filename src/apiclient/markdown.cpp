// SPDX-License-Identifier: MIT
#include "apiclient/markdown.h"

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/text.h"

namespace {

// How many backticks line starts with.
std::size_t leadingBackticks(std::string_view line) {
  std::size_t count = 0;
  while (count < line.size() && line[count] == '`') ++count;
  return count;
}

// The lines of text, split at line feeds; a line keeps a carriage return before its
// line feed, which trimming then removes where it matters.
std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> split;
  for (;;) {
    const std::size_t end = text.find('\n');
    split.push_back(text.substr(0, end));
    if (end == std::string_view::npos) return split;
    text.remove_prefix(end + 1);
  }
}

// The text between the fences when answer is exactly one fenced block.
std::optional<std::string_view> fencedBlockContent(std::string_view answer) {
  const std::vector<std::string_view> split = lines(answer);
  if (split.size() < 2) return std::nullopt;
  const std::string_view opening = trimWhiteSpace(split.front());
  const std::size_t fence = leadingBackticks(opening);
  // The info string ("bash") may not hold a backtick.
  if (fence < 3 || opening.find('`', fence) != std::string_view::npos) return std::nullopt;
  const std::string_view closing = trimWhiteSpace(split.back());
  if (leadingBackticks(closing) != closing.size() || closing.size() < fence) return std::nullopt;
  for (std::size_t i = 1; i + 1 < split.size(); ++i)
    if (leadingBackticks(trimWhiteSpace(split[i])) >= 3) return std::nullopt;
  const std::size_t begin = split.front().size() + 1;
  const std::size_t end = answer.size() - split.back().size();
  return answer.substr(begin, end > begin ? end - begin : 0);
}

}  // namespace

std::string_view unwrapMarkdownCode(std::string_view answer) {
  if (const std::optional<std::string_view> content = fencedBlockContent(answer))
    return trimWhiteSpace(*content);
  if (answer.size() >= 2 && answer.front() == '`' && answer.back() == '`' &&
      answer.substr(1, answer.size() - 2).find('`') == std::string_view::npos)
    return trimWhiteSpace(answer.substr(1, answer.size() - 2));
  return answer;
}
