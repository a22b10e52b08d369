#include "platform/text.h"

#include <gtest/gtest.h>

namespace {

struct TrimCase {
  std::string_view input;
  std::string_view trimmed;
  std::string_view firstWord;
};

// Every member of the set, plus neighbours that are not white space.
// clang-format off
const TrimCase CASES[] = {
    {"", "", ""},
    {" \t\n\v\f\r", "", ""},
    {"  key  ", "key", "key"},
    {"\xC2\x85key\xC2\xA0", "key", "key"},
    {"\xE1\x9A\x80" "a b" "\xE3\x80\x80", "a b", "a"},
    {"\xE2\x80\x80\xE2\x80\x8A" "a\xE2\x80\xA8" "b\xE2\x80\xA9", "a\xE2\x80\xA8" "b", "a"},
    {"\xE2\x80\xAF" "a\xE2\x81\x9F" "b", "a\xE2\x81\x9F" "b", "a"},
    {"y yes", "y yes", "y"},
    // Not white space: zero-width space U+200B, U+180E, NUL, and invalid bytes.
    {"\xE2\x80\x8B" "a", "\xE2\x80\x8B" "a", "\xE2\x80\x8B" "a"},
    {"\xE1\xA0\x8E" "a", "\xE1\xA0\x8E" "a", "\xE1\xA0\x8E" "a"},
    {std::string_view("\0a", 2), std::string_view("\0a", 2), std::string_view("\0a", 2)},
    {"\x85" "a\xA0", "\x85" "a\xA0", "\x85" "a\xA0"},
    // A broken lead byte before a real space: the space still counts.
    {"a\xE2\xE2\x80\x80" "b", "a\xE2\xE2\x80\x80" "b", "a\xE2"},
};
// clang-format on

TEST(WhiteSpace, TrimAndFirstWordUseTheUnicodeSet) {
  for (const TrimCase& c : CASES) {
    EXPECT_EQ(trimWhiteSpace(c.input), c.trimmed)
        << "input: " << testing::PrintToString(std::string(c.input));
    EXPECT_EQ(firstWord(c.input), c.firstWord)
        << "input: " << testing::PrintToString(std::string(c.input));
  }
}

}  // namespace
