// SPDX-License-Identifier: MIT
#include "text/wordfold.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

namespace {

struct FoldCase {
  std::string text;
  std::size_t columns;
  std::string folded;
};

const FoldCase CASES[] = {
    {"", 40, ""},
    {"a short line\n", 40, "a short line\n"},
    // The last space that lets a row fit becomes its line end; a row may fill the width.
    {"one two three four", 9, "one two\nthree\nfour"},
    {"abc def", 7, "abc def"},
    {"abc defg", 7, "abc\ndefg"},
    // A word longer than a row gets a row of its own, which the terminal wraps.
    {"a verylongword b", 5, "a\nverylongword\nb"},
    {"verylongword", 5, "verylongword"},
    // Each line on its own; of a run of spaces only the one at the fold goes.
    {"aa bb\ncc dd\n", 2, "aa\nbb\ncc\ndd\n"},
    {"ab  cd", 3, "ab \ncd"},
    // Widths are a terminal's columns, not bytes; a style's control sequence takes none.
    {"\u00E9 \u00E9 \u00E9", 3, "\u00E9 \u00E9\n\u00E9"},
    {"\u65E5\u672C \u8A9E", 4, "\u65E5\u672C\n\u8A9E"},
    {"\x1b[7m<U+2019>\x1b[27m ab", 11, "\x1b[7m<U+2019>\x1b[27m ab"},
    {"\x1b[7m<U+2019>\x1b[27m abc", 11, "\x1b[7m<U+2019>\x1b[27m\nabc"},
    // No width: unchanged.
    {"a b c", 0, "a b c"},
};

TEST(FoldedBetweenWords, FoldsEachLineAtTheLastSpaceThatFits) {
  for (const FoldCase& c : CASES)
    EXPECT_EQ(foldedBetweenWords(c.text, c.columns), c.folded)
        << testing::PrintToString(c.text) << " on " << c.columns << " columns";
}

}  // namespace
