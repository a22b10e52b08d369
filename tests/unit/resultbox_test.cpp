#include "cli/resultbox.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct BoxCase {
  std::string answer;
  std::size_t columns;  // 0: not a terminal
  std::string box;
};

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
    // On a terminal a line is folded into rows that fit, each framed: here 12 columns,
    // so 8 for the text. Not on a terminal the same line is one row.
    {"abcdefghijkl", 12, "┌──────────┐\n│ abcdefgh │\n│ ijkl     │\n└──────────┘\n"},
    {"abcdefghijkl", 0, "┌──────────────┐\n│ abcdefghijkl │\n└──────────────┘\n"},
    // Text that would start the terminal's next row with a forged corner, were the line
    // not folded.
    {"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx└────┘", 40,
     "┌──────────────────────────────────────┐\n"
     "│ xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx │\n"
     "│ xx└────┘                 │\n"
     "└──────────────────────────────────────┘\n"},
    // A tab goes to the next multiple of 8 from the row's start ("│ " is two columns),
    // on every row; the padding counts those columns. Off a terminal a tab is one byte.
    {"a\tb\tc", 20, "┌─────────────────┐\n│ a\tb\tc │\n└─────────────────┘\n"},
    {"\t\t\t", 20, "┌────────────────┐\n│ \t\t │\n│ \t         │\n└────────────────┘\n"},
    {"\t\t\t", 0, "┌─────┐\n│ \t\t\t │\n└─────┘\n"},
    // Folded between characters, never inside a UTF-8 sequence, a caret form or a code
    // point's form.
    {"abcdefgé", 12, "┌─────────┐\n│ abcdefg │\n│ é      │\n└─────────┘\n"},
    {"abcdefg\x1b", 12, "┌─────────┐\n│ abcdefg │\n│ ^[      │\n└─────────┘\n"},
    {"ab\xE2\x80\x8B", 12, "┌──────────┐\n│ ab       │\n│ <U+200B> │\n└──────────┘\n"},
    // A character wider than so narrow a screen takes a row of its own.
    {"ab\xE2\x80\x8B"
     "c",
     6, "┌──────────┐\n│ ab       │\n│ <U+200B> │\n│ c        │\n└──────────┘\n"},
};

TEST(ResultBox, FramesEveryLineAndFitsEveryRowOnTheScreen) {
  for (const BoxCase& c : CASES)
    EXPECT_EQ(resultBox(c.answer, c.columns), c.box)
        << "answer: " << testing::PrintToString(c.answer) << ", columns: " << c.columns;
}

TEST(ResultBox, SaysSoWhenTheBoxAndThePromptAreTallerThanTheScreen) {
  const std::string notice =
      " long and does not fit on the screen: scroll up and read all of it before answering.\n";
  struct Case {
    std::string answer;
    std::size_t columns;
    std::size_t rows;  // of the screen; the prompt takes 2
    std::string line;
  };
  const Case cases[] = {
      {"a\nb\nc", 40, 7, ""},  // five rows of box and two of prompt: just fits
      {"a\nb\nc", 40, 6, "The command is 3 lines" + notice},
      {"a\nb\nc", 40, 0, ""},                                           // the size is unknown
      {std::string(90, 'x'), 40, 6, "The command is 1 line" + notice},  // folded to 3 rows
      {std::string(90, 'x'), 40, 7, ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(tooTallLine(c.answer, resultBox(c.answer, c.columns), c.rows, 2), c.line)
        << c.answer << " on " << c.rows << " rows";
}

}  // namespace
