#include "platform/visibletext.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace std::string_literals;

struct VisibleCase {
  std::string answer;
  std::string shown;
};

const VisibleCase CASES[] = {
    {"ls -la | grep 'x'", "ls -la | grep 'x'"},
    // Line feed and tab stay as they are; every other C0 byte and DEL in caret notation.
    {"a\tb\nc", "a\tb\nc"},
    {"\0\x01\x1a\x1b\x1f\x7f"s, "^@^A^Z^[^_^?"},
    {"touch PWNED #\r\x1b[2K\xE2\x94\x82 echo hello",
     "touch PWNED #^M^[[2K\xE2\x94\x82 echo hello"},
    // C1 controls and bidirectional controls by code point.
    {"\xC2\x80\xC2\x85\xC2\x9B\xC2\x9F", "<U+0080><U+0085><U+009B><U+009F>"},
    {"a\xE2\x80\xAE"
     "b\xE2\x81\xA6"
     "c\xE2\x80\x8F"
     "d\xD8\x9C",
     "a<U+202E>b<U+2066>c<U+200F>d<U+061C>"},
    // Their neighbours are ordinary text.
    {"\xC2\xA0\xC3\xA9\xE2\x80\x8D\xE2\x80\xAF\xE2\x81\xAA",
     "\xC2\xA0\xC3\xA9\xE2\x80\x8D\xE2\x80\xAF\xE2\x81\xAA"},
    {"\xC2", "\xC2"},
};

TEST(VisibleText, ShowsEveryByteThatWouldRunAndNothingThatMovesTheCursor) {
  for (const VisibleCase& c : CASES)
    EXPECT_EQ(visibleText(c.answer), c.shown) << "answer: " << testing::PrintToString(c.answer);
}

// In a one-line message line feed and tab are shown too.
TEST(VisibleText, KeepsAShownValueOnOneLine) {
  EXPECT_EQ(visibleLine("a\tb\nc\r\x7f\xC2\x85"), "a^Ib^Jc^M^?<U+0085>");
}

}  // namespace
