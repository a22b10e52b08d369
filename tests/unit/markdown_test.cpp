// SPDX-License-Identifier: MIT
#include "apiclient/markdown.h"

#include <gtest/gtest.h>

namespace {

struct UnwrapCase {
  std::string_view answer;  // trimmed, as the exchange hands it over
  std::string_view command;
};

const UnwrapCase CASES[] = {
    {"ls -la", "ls -la"},
    // One fenced block: with or without an info string, longer fences, CRLF lines.
    {"```\nls -la\n```", "ls -la"},
    {"```bash\nls -la\n```", "ls -la"},
    {"```sh title\n  du -sh .  \n```", "du -sh ."},
    {"````\nls\n`````", "ls"},
    {"```bash\r\nls\r\n```", "ls"},
    {"```bash\nfind . -name '*.log' \\\n  -delete\n```", "find . -name '*.log' \\\n  -delete"},
    {"```bash\necho `date`\n```", "echo `date`"},
    {"```\n```", ""},
    {"```bash\n \n```", ""},
    // One code span.
    {"`ls -la`", "ls -la"},
    {"` df -h `", "df -h"},
    {"``", ""},
    // Anything else stays as it came.
    {"Run this:\n```\nls\n```", "Run this:\n```\nls\n```"},
    {"```\nls\n```\nThis lists files.", "```\nls\n```\nThis lists files."},
    {"```\nls\n```\n```\npwd\n```", "```\nls\n```\n```\npwd\n```"},
    {"```bash\nls", "```bash\nls"},
    {"````\nls\n```", "````\nls\n```"},
    {"```ba`sh\nls\n```", "```ba`sh\nls\n```"},
    {"```\nls\n``` x", "```\nls\n``` x"},
    {"```ls```", "```ls```"},
    {"`ls` and `pwd`", "`ls` and `pwd`"},
    {"``ls``", "``ls``"},
    {"echo `date`", "echo `date`"},
    {"`", "`"},
};

TEST(UnwrapMarkdownCode, TakesTheCommandOutOfOneFenceOrCodeSpanOnly) {
  for (const UnwrapCase& c : CASES)
    EXPECT_EQ(unwrapMarkdownCode(c.answer), c.command)
        << "answer: " << testing::PrintToString(std::string(c.answer));
}

}  // namespace
