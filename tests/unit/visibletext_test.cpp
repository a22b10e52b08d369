#include "terminal/visibletext.h"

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
    // Characters that take no visible space. Format characters (Cf): soft hyphen,
    // zero-width space and joiner, word joiner, invisible plus, byte order mark, an
    // Arabic number sign, the language tag and a tag letter, in four-byte UTF-8.
    {"a\xC2\xAD"
     "b\xE2\x80\x8B"
     "c\xE2\x80\x8D"
     "d\xE2\x81\xA0"
     "e\xE2\x81\xA4"
     "f\xEF\xBB\xBF"
     "g\xD8\x80",
     "a<U+00AD>b<U+200B>c<U+200D>d<U+2060>e<U+2064>f<U+FEFF>g<U+0600>"},
    {"rm\xF3\xA0\x80\x81\xF3\xA0\x81\xA1\xF3\xA0\x81\xBF\xF0\x93\x90\xB0",
     "rm<U+E0001><U+E0061><U+E007F><U+13430>"},
    // Line and paragraph separators; variation selectors; the Hangul fillers.
    {"a\xE2\x80\xA8"
     "b\xE2\x80\xA9",
     "a<U+2028>b<U+2029>"},
    {"\xE2\x9C\x94\xEF\xB8\x80\xEF\xB8\x8F\xF3\xA0\x84\x80\xF3\xA0\x87\xAF",
     "\xE2\x9C\x94<U+FE00><U+FE0F><U+E0100><U+E01EF>"},
    {"\xE1\x85\x9F\xE1\x85\xA0\xE3\x85\xA4\xEF\xBE\xA0", "<U+115F><U+1160><U+3164><U+FFA0>"},
    // Their neighbours are ordinary text: no-break space, é, narrow no-break space, the
    // characters on either side of the ranges, an emoji, a Hangul letter.
    {"\xC2\xA0\xC3\xA9\xE2\x80\xAF\xE2\x80\x8A\xE2\x80\xA7\xE2\x81\xA5\xEF\xB8\x90",
     "\xC2\xA0\xC3\xA9\xE2\x80\xAF\xE2\x80\x8A\xE2\x80\xA7\xE2\x81\xA5\xEF\xB8\x90"},
    {"\xF0\x9F\x98\x80\xF3\xA0\x80\x80\xF3\xA0\x87\xB0\xE3\x85\xA3",
     "\xF0\x9F\x98\x80\xF3\xA0\x80\x80\xF3\xA0\x87\xB0\xE3\x85\xA3"},
    // Invalid UTF-8 is left as it is, and does not hide the character after it.
    {"\xC2", "\xC2"},
    {"\xF3\xA0\x80\xE2\x80\x8B", "\xF3\xA0\x80<U+200B>"},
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
