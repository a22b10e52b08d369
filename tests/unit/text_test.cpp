// SPDX-License-Identifier: MIT
#include "platform/text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using testing::PrintToString;

struct CharacterCase {
  std::string_view utf8;
  bool space;
};

// Every member of the white-space set, then neighbours that are not members.
// clang-format off
const CharacterCase CHARACTERS[] = {
    {"\t", true}, {"\n", true}, {"\v", true}, {"\f", true}, {"\r", true}, {" ", true},
    {"\xC2\x85", true},      // U+0085
    {"\xC2\xA0", true},      // U+00A0
    {"\xE1\x9A\x80", true},  // U+1680
    {"\xE2\x80\x80", true},  // U+2000
    {"\xE2\x80\x81", true},  // U+2001
    {"\xE2\x80\x82", true},  // U+2002
    {"\xE2\x80\x83", true},  // U+2003
    {"\xE2\x80\x84", true},  // U+2004
    {"\xE2\x80\x85", true},  // U+2005
    {"\xE2\x80\x86", true},  // U+2006
    {"\xE2\x80\x87", true},  // U+2007
    {"\xE2\x80\x88", true},  // U+2008
    {"\xE2\x80\x89", true},  // U+2009
    {"\xE2\x80\x8A", true},  // U+200A
    {"\xE2\x80\xA8", true},  // U+2028
    {"\xE2\x80\xA9", true},  // U+2029
    {"\xE2\x80\xAF", true},  // U+202F
    {"\xE2\x81\x9F", true},  // U+205F
    {"\xE3\x80\x80", true},  // U+3000

    {std::string_view("\0", 1), false},
    {"\x08", false}, {"\x0E", false}, {"\x1F", false}, {"!", false},
    {"\xC2\x84", false},      // U+0084
    {"\xC2\x86", false},      // U+0086
    {"\xC2\x9F", false},      // U+009F
    {"\xC2\xA1", false},      // U+00A1
    {"\xE1\x9A\x81", false},  // U+1681
    {"\xE1\xA0\x8E", false},  // U+180E, white space in old Unicode versions
    {"\xE1\xBF\xBF", false},  // U+1FFF
    {"\xE2\x80\x8B", false},  // U+200B, zero-width space
    {"\xE2\x80\xA7", false},  // U+2027
    {"\xE2\x80\xAA", false},  // U+202A
    {"\xE2\x80\xAE", false},  // U+202E
    {"\xE2\x80\xB0", false},  // U+2030
    {"\xE2\x81\xA0", false},  // U+2060, word joiner
    {"\xE3\x80\x81", false},  // U+3001
    {"\xEF\xBB\xBF", false},  // U+FEFF, byte order mark
    // Invalid UTF-8: lone continuation bytes of U+0085 and U+00A0, a bare lead byte, the
    // first two bytes of U+2000, an overlong U+0020 and an overlong U+00A0.
    {"\x85", false}, {"\xA0", false}, {"\xC2", false}, {"\xE2\x80", false},
    {"\xC0\xA0", false}, {"\xE0\x82\xA0", false},
};
// clang-format on

TEST(WhiteSpace, EachMemberOfTheSetAndNoNeighbour) {
  for (const CharacterCase& c : CHARACTERS) {
    const std::string ch(c.utf8);
    const std::string name = PrintToString(ch);
    const std::size_t length = c.space ? ch.size() : 0;
    EXPECT_EQ(whiteSpacePrefixLength(ch + "a"), length) << name;
    EXPECT_EQ(whiteSpaceSuffixLength("a" + ch), length) << name;
    EXPECT_EQ(trimWhiteSpace(ch + ch + "a" + ch + "b" + ch),
              c.space ? "a" + ch + "b" : ch + ch + "a" + ch + "b" + ch)
        << name;
    EXPECT_EQ(firstWord(ch + "a" + ch + "b"), c.space ? "a" : ch + "a" + ch + "b") << name;
  }
}

struct TrimCase {
  std::string_view input;
  std::string_view trimmed;
  std::string_view firstWord;
};

// clang-format off
const TrimCase CASES[] = {
    {"", "", ""},
    {" \t\n\v\f\r", "", ""},
    {"\xC2\xA0\xE3\x80\x80", "", ""},
    {"  key  ", "key", "key"},
    {"y yes", "y yes", "y"},
    // A broken lead byte before a real space: the space still counts.
    {"a\xE2\xE2\x80\x80" "b", "a\xE2\xE2\x80\x80" "b", "a\xE2"},
};
// clang-format on

TEST(WhiteSpace, TrimAndFirstWord) {
  for (const TrimCase& c : CASES) {
    EXPECT_EQ(trimWhiteSpace(c.input), c.trimmed) << PrintToString(std::string(c.input));
    EXPECT_EQ(firstWord(c.input), c.firstWord) << PrintToString(std::string(c.input));
  }
}

}  // namespace
