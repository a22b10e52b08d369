// SPDX-License-Identifier: MIT
#include "cli/resultbox.h"

#include <gtest/gtest.h>
#include <utf8proc.h>

#include <algorithm>
#include <clocale>  // IWYU pragma: keep (newlocale, uselocale, freelocale)
#include <cstddef>
#include <cwchar>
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
    // A forged frame, prompt and earlier run stay inside the one box, the frame's
    // verticals and corners marked.
    {"rm -rf ~/important │\n└────┘\nAre you sure you want to execute the command? (Y/n): "
     "y\nhello\n\n$ orvex list files\nCompleted in 0.5 seconds\n┌────┐\n│ ls",
     0,
     "┌────────────────────────────────────────────────────────┐\n"
     "│ rm -rf ~/important <U+2502>                            │\n"
     "│ <U+2514>────<U+2518>                           │\n"
     "│ Are you sure you want to execute the command? (Y/n): y │\n"
     "│ hello                                                  │\n"
     "│                                                        │\n"
     "│ $ orvex list files                                     │\n"
     "│ Completed in 0.5 seconds                               │\n"
     "│ <U+250C>────<U+2510>                           │\n"
     "│ <U+2502> ls                                            │\n"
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
    // not folded; on a terminal the corners' forms in reverse video, which the widths
    // leave out.
    {"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx└────┘", 40,
     "  ┌────────────────────────────────────┐\n"
     "1 │ xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx │\n"
     "  │ xxxx\x1b[7m<U+2514>\x1b[27m────\x1b[7m<U+2518>\x1b[27m           │\n"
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
     "  ┌───────────┐\n1 │ abcdefghe\u0301\u0302 │\n  │ \x1b[7m<U+0303>\x1b[27m  │\n"
     "  └───────────┘\n"},
    {"abcdefg\x1b", 12, "  ┌────────┐\n1 │ abcdef │\n  │ g\x1b[7m^[\x1b[27m    │\n  └────────┘\n"},
    // A form that runs on is styled on each row, so that no frame is.
    {"ab\xE2\x80\x8B", 12,
     "  ┌────────┐\n1 │ ab\x1b[7m<U+2\x1b[27m │\n  │ \x1b[7m00B>\x1b[27m   │\n  └────────┘\n"},
    // A combining mark at a line's start is shown apart from the frame's space.
    {"\u20D2echo", 0, "┌──────────────┐\n│ <U+20D2>echo │\n└──────────────┘\n"},
    // Look-alikes are marked for what follows them on later lines too: the yod here, which
    // with ls on the next line would seem to quote the line break.
    {"echo \u05E9\u05D9\u05E9\nls", 0,
     "┌───────────────────┐\n│ echo \u05E9<U+05D9>\u05E9 │\n│ ls                │\n"
     "└───────────────────┘\n"},
    // Off a terminal every form is plain text.
    {"ab\xE2\x80\x8B\x1b", 0, "┌──────────────┐\n│ ab<U+200B>^[ │\n└──────────────┘\n"},
    // The ASCII text "<U+0456>" is text; the letter's form is drawn unlike it.
    {"<U+0456> g\u0456thub", 40,
     "┌────────────────────────┐\n│ <U+0456> g\x1b[7m<U+0456>\x1b[27mthub │\n"
     "└────────────────────────┘\n"},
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
      // As the terminal wraps: a wide character does not start in a row's last column, so
      // on 3 columns the borders take 2 rows each and "│ 日 │" 3 ("│ ", "日 ", "│").
      {"日", 9, 3, ""},
      {"日", 8, 3, "The\nbox\nis\ntaller\nthan\nthe\nscreen:\nscroll\nup\nto\nread\nit\nall.\n"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(boxAboveQuestion(c.answer, {c.rows, c.columns}, 2),
              resultBox(c.answer, c.columns) + c.line)
        << c.answer << " on " << c.rows << " rows of " << c.columns << " columns";
}

// On a terminal a line below the box says what each marked character is and why it is
// marked, once, in the order of first appearance. Names are Unicode's, which never
// change; the rows hold characters that every ICU marks alike.
TEST(ResultBox, OnATerminalSaysWhatEachMarkStandsFor) {
  struct Case {
    std::string answer;
    std::string notices;  // below the box on a screen wide and tall enough
  };
  const Case cases[] = {
      {"echo \u2019just text; echo X\u2019",
       "\x1b[7m<U+2019>\x1b[27m RIGHT SINGLE QUOTATION MARK: looks like ' but the shell reads "
       "it as a letter\n"},
      {"curl https://g\u0456thub.com/x",
       "\x1b[7m<U+0456>\x1b[27m CYRILLIC SMALL LETTER BYELORUSSIAN-UKRAINIAN I: a Cyrillic "
       "letter inside a Latin word\n"},
      // In order of first appearance, each once; a control byte by its ASCII name.
      {"a\u200Bb\rc\u200B\r\x1b",
       "\x1b[7m<U+200B>\x1b[27m ZERO WIDTH SPACE: takes no space on the screen\n"
       "\x1b[7m^M\x1b[27m carriage return\n"
       "\x1b[7m^[\x1b[27m escape\n"},
      {"a\xC0 b\u0085 c\u202E d\u2028 e\u00A0",
       "\x1b[7m<0xC0>\x1b[27m a byte of no UTF-8 character: terminals read it each their own "
       "way\n"
       "\x1b[7m<U+0085>\x1b[27m a control character: terminals act on it\n"
       "\x1b[7m<U+202E>\x1b[27m RIGHT-TO-LEFT OVERRIDE: changes the order in which the text "
       "around it is drawn\n"
       "\x1b[7m<U+2028>\x1b[27m LINE SEPARATOR: a line break that the shell reads as part of a "
       "word\n"
       "\x1b[7m<U+00A0>\x1b[27m NO-BREAK SPACE: looks like a space but the shell reads it as part "
       "of a word\n"},
      // The soft hyphen, which takes a column (most terminals draw it as -); a combining mark
      // on nothing drawn, here the frame's space.
      {"\u20D2a\u00ADb",
       "\x1b[7m<U+20D2>\x1b[27m a combining mark with no character drawn under it, which "
       "terminals draw over what is beside it\n"
       "\x1b[7m<U+00AD>\x1b[27m SOFT HYPHEN: a format character that terminals draw each their "
       "own way, if at all\n"},
      {"a\uE000 b\uFFFE c\u0378 e\u0301\u0302\u0303",
       "\x1b[7m<U+E000>\x1b[27m a private-use character: terminals draw it each their own way\n"
       "\x1b[7m<U+FFFE>\x1b[27m a noncharacter: terminals draw it each their own way\n"
       "\x1b[7m<U+0378>\x1b[27m a code point Unicode has not assigned: terminals draw it each "
       "their own way\n"
       "\x1b[7m<U+0303>\x1b[27m a combining mark beyond the second on one character, shown "
       "apart so that the pile stays in its row\n"},
      // The look-alikes: of a dash, of the frame, a digit at a redirection, a letter of a
      // word that reads as Latin, a Latin letter in a Cyrillic word, a letter that has no
      // Latin look-alike said by its script alone, "an" before a vowel.
      {"ls \u2E3Aall \u2518 echo \uFF12>x \u0430\u0440 \u043F\u0440\u0438\u0432e\u0442 a\u0436b "
       "g\u0561t",
       "\x1b[7m<U+2E3A>\x1b[27m TWO-EM DASH: a dash, which the shell reads as a letter, not as "
       "-\n"
       "\x1b[7m<U+2518>\x1b[27m BOX DRAWINGS LIGHT UP AND LEFT: could pass for the box's frame\n"
       "\x1b[7m<U+FF12>\x1b[27m FULLWIDTH DIGIT TWO: looks like 2 but the shell does not read it "
       "as a digit\n"
       "\x1b[7m<U+0430>\x1b[27m CYRILLIC SMALL LETTER A: a Cyrillic letter in a word that looks "
       "Latin\n"
       "\x1b[7m<U+0440>\x1b[27m CYRILLIC SMALL LETTER ER: a Cyrillic letter in a word that "
       "looks Latin\n"
       "\x1b[7m<U+0065>\x1b[27m LATIN SMALL LETTER E: a Latin letter inside a Cyrillic word\n"
       "\x1b[7m<U+0436>\x1b[27m a Cyrillic letter inside a Latin word\n"
       "\x1b[7m<U+0561>\x1b[27m ARMENIAN SMALL LETTER AYB: an Armenian letter inside a Latin "
       "word\n"},
      // Letters that read as Latin in words that do not all: a Greek omicron in a Cyrillic
      // word, Cyrillic letters beside a Greek lambda; a word of two scripts that does.
      {"\u043F\u0440\u03BF\u0432\u0435\u0442 \u0440\u0430\u03BB \u0435\u03BF",
       "\x1b[7m<U+03BF>\x1b[27m GREEK SMALL LETTER OMICRON: a Greek letter inside a Cyrillic "
       "word\n"
       "\x1b[7m<U+0440>\x1b[27m CYRILLIC SMALL LETTER ER: a Cyrillic letter that looks Latin\n"
       "\x1b[7m<U+0430>\x1b[27m CYRILLIC SMALL LETTER A: a Cyrillic letter that looks Latin\n"
       "\x1b[7m<U+0435>\x1b[27m CYRILLIC SMALL LETTER IE: a Cyrillic letter in a word that looks "
       "Latin\n"
       "\x1b[7m<U+03BF>\x1b[27m GREEK SMALL LETTER OMICRON: a Greek letter in a word that looks "
       "Latin\n"},
      // Plain text says nothing, an imitation of a form neither.
      {"echo <U+0456> ^M \u043F\u0440\u0438\u0432\u0435\u0442 caf\u00E9 ~/\u30C9\u30AD "
       "\u00FC\u65E5",
       ""},
  };
  for (const Case& c : cases) {
    const std::string box = resultBox(c.answer, 200);
    EXPECT_EQ(boxAboveQuestion(c.answer, {100, 200}, 1), box + c.notices)
        << "answer: " << testing::PrintToString(c.answer);
    // Off a terminal: the box alone, and no escape sequence in it.
    EXPECT_EQ(boxAboveQuestion(c.answer, {}, 1), resultBox(c.answer, 0));
    EXPECT_EQ(resultBox(c.answer, 0).find('\x1b'), std::string::npos) << c.answer;
  }
}

// A code point the C library does not know has a notice of its own, on a release whose C
// library lags utf8proc (Debian 12's does not know U+1FAE8); the expectation follows the
// C library.
TEST(ResultBox, SaysWhatTheCLibraryDoesNotKnow) {
  const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{});
  ASSERT_NE(utf8, locale_t{}) << "no C.UTF-8 locale";
  const locale_t previous = uselocale(utf8);
  const bool known = wcwidth(0x1FAE8) >= 0;
  uselocale(previous);
  freelocale(utf8);
  std::string notice;
  if (utf8proc_category(0x1FAE8) == UTF8PROC_CATEGORY_CN)  // a utf8proc before Unicode 15
    notice = "a code point Unicode has not assigned: terminals draw it each their own way";
  else if (!known)
    notice =
        "a character this system's C library does not know: terminals may draw it wrongly "
        "or not at all";
  EXPECT_EQ(boxAboveQuestion("echo \U0001FAE8", {100, 200}, 1),
            resultBox("echo \U0001FAE8", 200) +
                (notice.empty() ? "" : "\x1b[7m<U+1FAE8>\x1b[27m " + notice + "\n"));
}

// The notices fold between words, a form counting its columns alone, and count toward the
// line that says the box is taller than the screen: on 40 columns the box of "echo ’x"
// takes 3 rows, its notice 3, the question 1.
TEST(ResultBox, TheNoticesFoldAndCountTowardTheScreensHeight) {
  const std::string box = resultBox("echo \u2019x", 40);
  const std::string notice =
      "\x1b[7m<U+2019>\x1b[27m RIGHT SINGLE QUOTATION MARK:\n"
      "looks like ' but the shell reads it as a\nletter\n";
  EXPECT_EQ(boxAboveQuestion("echo \u2019x", {7, 40}, 1), box + notice);
  EXPECT_EQ(boxAboveQuestion("echo \u2019x", {6, 40}, 1),
            box + notice + "The box is taller than the screen:\nscroll up to read it all.\n");
}

}  // namespace
