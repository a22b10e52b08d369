// SPDX-License-Identifier: MIT
#include "cli/resultbox.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <string>
#include <string_view>

namespace {

struct BoxCase {
  std::string answer;
  std::size_t columns;  // 0: not a terminal
  std::string box;
};

const std::string TWIN_START = "rm -rf /tmp/build" + std::string(19, ' ');

std::string repeated(std::string_view text, std::size_t times) {
  std::string all;
  for (std::size_t i = 0; i < times; ++i) all += text;
  return all;
}

// 18 lines of "echo " and 60 hexagrams.
const std::string HEXAGRAM_LINES =
    repeated("echo " + repeated("䷀", 60) + "\n", 17) + "echo " + repeated("䷀", 60);

const BoxCase CASES[] = {
    // One line: the border is its byte count plus two, on a terminal that fits it too.
    {"ls", 0, "┌────┐\n│ ls │\n└────┘\n"},
    {"ls", 80, "┌────┐\n│ ls │\n└────┘\n"},
    {"echo '日本'", 0, "┌───────────────┐\n│ echo '日本' │\n└───────────────┘\n"},
    // Every line framed and padded to the longest; widths count bytes, so é takes two.
    {"echo a\necho long", 0, "┌───────────┐\n│ echo a    │\n│ echo long │\n└───────────┘\n"},
    {"a\n\nbc", 0, "┌────┐\n│ a  │\n│    │\n│ bc │\n└────┘\n"},
    {"é\nab", 0, "┌────┐\n│ é │\n│ ab │\n└────┘\n"},
    // A forged frame, prompt and earlier run stay inside the one box.
    {"rm -rf ~/important │\n└────┘\nAre you sure you want to execute the command? (Y/n): "
     "y\nhello\n\n$ orvex list files\nCompleted in 0.5 seconds\n┌────┐\n│ ls",
     0,
     "┌────────────────────────────────────────────────────────┐\n"
     "│ rm -rf ~/important │                                 │\n"
     "│ └────┘                                     │\n"
     "│ Are you sure you want to execute the command? (Y/n): y │\n"
     "│ hello                                                  │\n"
     "│                                                        │\n"
     "│ $ orvex list files                                     │\n"
     "│ Completed in 0.5 seconds                               │\n"
     "│ ┌────┐                                     │\n"
     "│ │ ls                                                 │\n"
     "└────────────────────────────────────────────────────────┘\n"},
    // On a terminal several rows get a gutter: each line's number where it begins, spaces
    // where a fold continues it. The twins, one line folded before "~" and two lines, look
    // alike without it.
    {TWIN_START + "~", 40,
     "  ┌────────────────────────────────────┐\n"
     "1 │ rm -rf /tmp/build                  │\n"
     "  │   ~                                │\n"
     "  └────────────────────────────────────┘\n"},
    {TWIN_START + "\n~", 40,
     "  ┌────────────────────────────────────┐\n"
     "1 │ rm -rf /tmp/build                  │\n"
     "  │                                    │\n"
     "2 │ ~                                  │\n"
     "  └────────────────────────────────────┘\n"},
    {TWIN_START + "~\nls", 40,
     "  ┌────────────────────────────────────┐\n"
     "1 │ rm -rf /tmp/build                  │\n"
     "  │   ~                                │\n"
     "2 │ ls                                 │\n"
     "  └────────────────────────────────────┘\n"},
    {"a\nb\nc\nd\ne\nf\ng\nh\ni\nj", 80,
     "   ┌───┐\n 1 │ a │\n 2 │ b │\n 3 │ c │\n 4 │ d │\n 5 │ e │\n 6 │ f │\n 7 │ g │\n"
     " 8 │ h │\n 9 │ i │\n10 │ j │\n   └───┘\n"},
    // Not on a terminal the same line is one row; on 12 columns the gutter leaves 6 for
    // the text.
    {"abcdefghijkl", 12, "  ┌────────┐\n1 │ abcdef │\n  │ ghijkl │\n  └────────┘\n"},
    {"abcdefghijkl", 0, "┌──────────────┐\n│ abcdefghijkl │\n└──────────────┘\n"},
    // Text that would start the terminal's next row with a forged corner, were the line
    // not folded.
    {"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx└────┘", 40,
     "  ┌────────────────────────────────────┐\n"
     "1 │ xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx │\n"
     "  │ xxxx└────┘                         │\n"
     "  └────────────────────────────────────┘\n"},
    // On a terminal a tab is spaces to the next multiple of 8 of the row's text, counted
    // afresh on a folded row, or to the row's end when that comes first (on 12 columns a
    // row's text has 6); off a terminal it stays a tab, one byte wide.
    {"ab\tc", 80, "┌───────────┐\n│ ab      c │\n└───────────┘\n"},
    {"abcdefghijklm\tx", 20,
     "  ┌────────────────┐\n1 │ abcdefghijklm  │\n  │ x              │\n  └────────────────┘\n"},
    {"echo a\tb\tc", 12,
     "  ┌────────┐\n1 │ echo a │\n  │        │\n  │ b      │\n  │ c      │\n  └────────┘\n"},
    {"\t\t\t", 0, "┌─────┐\n│ \t\t\t │\n└─────┘\n"},
    // Folded between characters, never inside a wide character or a caret form, nor
    // between a character and its spacing mark; a code point's form wider than the row
    // runs on over the next. A hexagram, which the Unicode
    // library counts 1 column and terminals draw 2, folds the line it would just fit in.
    {"abcdefg日", 12, "  ┌────────┐\n1 │ abcdef │\n  │ g日    │\n  └────────┘\n"},
    {"abcdefg䷀", 12, "  ┌────────┐\n1 │ abcdef │\n  │ g䷀    │\n  └────────┘\n"},
    // (a word of its own: a Devanagari letter inside a Latin word is marked as mixed script)
    {"abcd कि\nx", 12, "  ┌───────┐\n1 │ abcd  │\n  │ कि    │\n2 │ x     │\n  └───────┘\n"},
    // A Hangul syllable of conjoining jamo goes whole to the next row when a jamo of it
    // does not fit, as a precomposed syllable with a final does; the third mark on a
    // character, shown as text, folds as text does.
    {"abc\u1100\u1161\u11A8\nx", 12,
     "  ┌──────┐\n1 │ abc  │\n  │ \u1100\u1161\u11A8 │\n2 │ x    │\n  └──────┘\n"},
    {"abcd\uAC00\u11A8\nx", 12,
     "  ┌──────┐\n1 │ abcd │\n  │ \uAC00\u11A8  │\n2 │ x    │\n  └──────┘\n"},
    {"abcdefghe\u0301\u0302\u0303", 20,
     "  ┌───────────┐\n1 │ abcdefghe\u0301\u0302 │\n  │ <U+0303>  │\n  └───────────┘\n"},
    {"abcdefg\x1b", 12, "  ┌────────┐\n1 │ abcdef │\n  │ g^[    │\n  └────────┘\n"},
    {"ab\xE2\x80\x8B", 12, "  ┌────────┐\n1 │ ab<U+2 │\n  │ 00B>   │\n  └────────┘\n"},
    // Below 8 columns the rows are laid out for two columns of text, the least that holds
    // any character, and the terminal wraps them.
    {"abc日", 6, "  ┌────┐\n1 │ ab │\n  │ c  │\n  │ 日 │\n  └────┘\n"},
    // A syllable wider than that runs on, as a too-wide form does.
    {"\u1100\u1161", 6, "  ┌────┐\n1 │ \u1100 │\n  │ \u1161  │\n  └────┘\n"},
};

TEST(ResultBox, FramesEveryLineAndFitsEveryRowOnTheScreen) {
  for (const BoxCase& c : CASES)
    EXPECT_EQ(resultBox(c.answer, c.columns), c.box)
        << "answer: " << testing::PrintToString(c.answer) << ", columns: " << c.columns;
}

std::string dashes(std::size_t count) {
  std::string border;
  for (std::size_t i = 0; i < count; ++i) border += "─";
  return border;
}

// On a terminal the box counts the columns a terminal gives each character, so every
// row ends at one column: each line alone, and all of them in one box.
TEST(ResultBox, EndsEveryRowAtOneColumnOnATerminal) {
  struct Width {
    std::string line;
    std::string shown;
    std::size_t columns;  // counted by hand
  };
  const Width widths[] = {
      {"echo café über", "echo café über", 14},  // é: two bytes, one column
      {"ls ~/日本", "ls ~/日本", 9},             // East Asian Wide: two columns each
      {"echo 🚀", "echo 🚀", 7},
      {"echo e\u0301te\u0301", "echo e\u0301te\u0301", 8},  // combining marks: none
      // Where the Unicode library and the C library differ, the wider: hexagrams and circled
      // numbers 2, a spacing mark after its base 1, a conjoining Hangul vowel or final 1.
      {"echo ䷀䷿", "echo ䷀䷿", 9},
      {"echo ㉈㉏", "echo ㉈㉏", 9},
      {"echo का", "echo का", 7},
      {"echo \u1100\u1161", "echo \u1100\u1161", 8},
      {"echo \u1100\u1161\u11A8", "echo \u1100\u1161\u11A8", 9},  // one syllable: 2 + 1 + 1
      {"a\tb", "a       b", 9},
  };
  std::string answer;
  std::size_t widest = 0;
  for (const Width& w : widths) {
    EXPECT_EQ(resultBox(w.line, 80), "┌" + dashes(w.columns + 2) + "┐\n│ " + w.shown + " │\n└" +
                                         dashes(w.columns + 2) + "┘\n")
        << w.line;
    answer += (answer.empty() ? "" : "\n") + w.line;
    widest = std::max(widest, w.columns);
  }
  // The gutter: the largest line number and a space.
  const std::size_t gutter = std::to_string(std::size(widths)).size() + 1;
  std::string box = std::string(gutter, ' ') + "┌" + dashes(widest + 2) + "┐\n";
  std::size_t line = 0;
  for (const Width& w : widths) {
    const std::string number = std::to_string(++line);
    box += std::string(gutter - 1 - number.size(), ' ') + number + " │ " + w.shown +
           std::string(widest - w.columns, ' ') + " │\n";
  }
  EXPECT_EQ(resultBox(answer, 80),
            box + std::string(gutter, ' ') + "└" + dashes(widest + 2) + "┘\n");
}

TEST(ResultBox, SaysSoWhenTheBoxAndThePromptAreTallerThanTheScreen) {
  struct Case {
    std::string answer;
    std::size_t rows;  // of the screen; the prompt takes 2
    std::size_t columns;
    std::string line;
  };
  const Case cases[] = {
      {"a\nb\nc", 7, 40, ""},  // five rows of box and two of prompt: just fits
      {"a\nb\nc", 6, 40, "The box is taller than the screen:\nscroll up to read it all.\n"},
      {"a\nb\nc", 6, 100, "The box is taller than the screen: scroll up to read it all.\n"},
      {"a\nb\nc", 6, 10, "The box is\ntaller\nthan the\nscreen:\nscroll up\nto read it\nall.\n"},
      {"a\nb\nc", 0, 40, ""},  // the size is unknown
      {std::string(90, 'x'), 6, 40,
       "The box is taller than the screen:\nscroll up to read it all.\n"},  // folded to 3 rows
      {std::string(90, 'x'), 7, 40, ""},
      // Counted in the columns the box is folded by: 18 rows of hexagrams fold to two rows
      // each on 100 columns.
      {"echo FIRST\n" + HEXAGRAM_LINES, 32, 100,
       "The box is taller than the screen: scroll up to read it all.\n"},
      // Below the narrowest width each row wraps onto two screen rows.
      {"abcd", 9, 6, "The\nbox is\ntaller\nthan\nthe\nscreen:\nscroll\nup to\nread\nit\nall.\n"},
      {"abcd", 10, 6, ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(tooTallLine(resultBox(c.answer, c.columns), c.rows, 2, c.columns), c.line)
        << c.answer << " on " << c.rows << " rows of " << c.columns << " columns";
}

}  // namespace
