// SPDX-License-Identifier: MIT
// The question on a terminal, through the probe (question_probe.cpp) on a new
// pseudo-terminal that is its controlling terminal (or with its standard input on a
// terminal of its own): the reply as orvex edits and echoes it, what was typed kept across
// every redraw, the terminal's modes put back on every way out, and a terminal that hangs
// up answering nothing. The probe leads its own session, so
// its group is orphaned and the kernel discards a stop.

#include <gtest/gtest.h>
#include <termios.h>

#include <csignal>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "support/process.h"
#include "support/sandbox.h"

namespace orvextest {
namespace {

using testing::PrintToString;

const std::string PROMPT = "Q? ";
const WindowSize SCREEN = {24, 80};

// The probe with args, once its question shows; stty's words, when given, set the
// terminal first. nullptr, with the test failed, when the question does not come.
std::unique_ptr<PtyProcess> Asked(const std::vector<std::string>& args,
                                  const std::string& stty = "") {
  // sh sets the terminal, then becomes the probe.
  const std::string script = (stty.empty() ? "" : "stty " + stty + " && ") + "exec \"$0\" \"$@\"";
  std::vector<std::string> words = {"-c", script, ORVEX_QUESTION_PROBE};
  words.insert(words.end(), args.begin(), args.end());
  auto probe = std::make_unique<PtyProcess>("/bin/sh", words, Environment{}, "", SCREEN);
  if (!probe->WaitForOutput(PROMPT)) {
    ADD_FAILURE() << "no question: " << PrintToString(probe->Output());
    return nullptr;
  }
  return probe;
}

// Whether the terminal's modes have canonical input and echo, as the probe's start left
// them.
bool readsLines(const termios& modes) {
  return (modes.c_lflag & ICANON) != 0 && (modes.c_lflag & ECHO) != 0;
}

// Each key edits the reply as the terminal's line discipline would, and the screen shows
// every character in its visible form, erased by its columns; where an erase goes back over
// the start of a row, or from a full row's end, the cursor goes up to the row's start and
// that row is written again, as a backspace there does not go back on every terminal.
// Enter then answers with the reply's first word, and the terminal's modes are as they
// were.
TEST(QuestionTest, TheReplyIsEditedAndEchoedAsTheTerminalWould) {
  const std::string back = "\b \b";
  const std::string up = "\r\x1b[1A\x1b[J";  // to the row above's start, the rest erased
  struct Case {
    std::string_view name;
    std::string stty;  // set before the probe starts
    std::string typed;
    std::string echoed;  // after the prompt
    std::string word;
  };
  const Case cases[] = {
      {"a word", "", "n\n", "n\r\n", "n"},
      {"Enter alone: the fallback", "", "\n", "\r\n", "Y"},
      {"DEL erases", "", "n\x7fy\n", "n" + back + "y\r\n", "y"},
      {"^H erases", "", "n\by\n", "n" + back + "y\r\n", "y"},
      {"the terminal's erase key", "erase ^X", "n\x18y\n", "n" + back + "y\r\n", "y"},
      {"Ctrl-U erases the reply", "", "no way\x15y\n", "no way\b\b\b\b\b\b      \b\b\b\b\b\by\r\n",
       "y"},
      {"the terminal's kill key", "kill ^X", "no\x18y\n", "no\b\b  \b\by\r\n", "y"},
      {"Ctrl-W erases the white space at the end and the word before it", "", "y no \x17\n",
       "y no \b\b\b   \b\b\b\r\n", "y"},
      {"the terminal's word-erase key", "werase ^X", "y no\x18\n", "y no\b\b  \b\b\r\n", "y"},
      // On 5 columns the prompt leaves 2 on its row.
      {"a wide character that does not fit wraps early, and is erased back over the wrap", "cols 5",
       "n日\x7f\x7f\n", "n日" + up + PROMPT + "n" + back + "\r\n", "Y"},
      {"a full row erased from its end", "cols 5", "ab\bc\n", "ab\r\x1b[J" + PROMPT + "ac\r\n",
       "ac"},
      {"Ctrl-U across a wrap", "cols 5", "yes\x15n\n", "yes" + up + PROMPT + "n\r\n", "n"},
      {"Ctrl-W across a wrap, back to a full row", "cols 5", "y no\x17\n",
       "y no" + up + PROMPT + "y \r\n", "y"},
      {"a wide character erased by its two columns", "", "日\x7fy\n", "日\b\b  \b\by\r\n", "y"},
      {"a combining mark erased with its letter", "", "e\u0301\x7fy\n", "e\u0301" + back + "y\r\n",
       "y"},
      // With no character before it, it would sit on the prompt's space, and take no column.
      {"a combining mark typed first shown by code point, as one after it", "",
       "\u0301\u0302\x7fy\n", "<U+0301><U+0302>\b\b\b\b\b\b\b\b        \b\b\b\b\b\b\b\by\r\n",
       "\u0301y"},
      {"a control byte shown in caret form, erased by its two columns", "", "\x1b\x7fy\n",
       "^[\b\b  \b\by\r\n", "y"},
      {"a tab shown in caret form, white space between words", "", "\ty\n", "^Iy\r\n", "y"},
      {"a C1 control shown by code point", "", "\xc2\x9b\n", "<U+009B>\r\n", "\xc2\x9b"},
      {"a byte that starts no character shown by code", "", "\xff\n", "<0xFF>\r\n", "\xff"},
      {"a character half typed, erased unseen", "", "\xe6\x97\x7fy\n", "y\r\n", "y"},
      {"Ctrl-D on an empty reply ends the input: the fallback", "", "\x04", "\r\n", "Y"},
      // As canonical input hands a line on at the first and ends the input at the second.
      {"Ctrl-D on a reply shows nothing, a second one ends the input", "", "ab\x04\x04", "ab\r\n",
       "ab"},
      {"Ctrl-D on a reply ends nothing", "",
       "ab\x04"
       "c\n",
       "abc\r\n", "abc"},
      {"echo off: only the line end shows", "-echo", "n\n", "\r\n", "n"},
  };
  for (const Case& c : cases) {
    const std::unique_ptr<PtyProcess> probe = Asked({}, c.stty);
    ASSERT_NE(probe, nullptr) << c.name;
    probe->Send(c.typed);
    EXPECT_EQ(probe->Wait(), Exited(0)) << c.name;
    EXPECT_EQ(probe->Output(), PROMPT + c.echoed)
        << c.name << ": " << PrintToString(probe->Output());
    EXPECT_EQ(probe->Stderr(), "[" + c.word + "]\n") << c.name;
    EXPECT_NE(probe->Terminal().c_lflag & ICANON, 0u) << c.name;
  }
}

// Where the terminal's settings cannot be set (here tcsetattr after a flush fails), the
// terminal edits and echoes the line itself, as before orvex read it (a tab as it is,
// where orvex shows ^I), and Enter answers.
TEST(QuestionTest, WhereTheSettingsCannotBeSetTheTerminalEditsTheLine) {
  RunWithoutTerminalFlush([] {
    const std::unique_ptr<PtyProcess> probe = Asked({});
    ASSERT_NE(probe, nullptr);
    probe->Send("\tn\x7fy\n");
    EXPECT_EQ(probe->Wait(), Exited(0));
    EXPECT_EQ(probe->Output(), PROMPT + "\tn\b \by\r\n") << PrintToString(probe->Output());
    EXPECT_EQ(probe->Stderr(), "[y]\n");
  });
}

// What was typed stays the reply, drawn again after the question and what is above it:
// after a resize, at the new width; after a bare continue; after a stop, which shows as
// Ctrl-Z does and sets orvex's modes again once it is over (here at once: the stop itself
// is discarded), and the continue.
TEST(QuestionTest, WhatWasTypedSurvivesARedraw) {
  constexpr WindowSize NARROWER{24, 30};
  struct Case {
    std::string_view name;
    std::function<void(PtyProcess&)> redraw;
    std::string shown;  // from what was typed to the end
  };
  const Case cases[] = {
      {"a resize", [](PtyProcess& probe) { probe.Resize(NARROWER); },
       "n\r\nat 30 columns\r\nQ? n\r\n"},
      {"a continue", [](PtyProcess& probe) { probe.Signal(SIGCONT); },
       "n\r\nat 80 columns\r\nQ? n\r\n"},
      {"a stop, then a continue",
       [](PtyProcess& probe) {
         ASSERT_TRUE(probe.SignalWhileReading(SIGTSTP));
         EXPECT_EQ(probe.Terminal().c_lflag & (ICANON | ECHO), 0u) << "orvex's modes not set again";
         probe.Signal(SIGCONT);
       },
       "n^Z\r\nat 80 columns\r\nQ? n\r\n"},
  };
  for (const Case& c : cases) {
    const std::unique_ptr<PtyProcess> probe = Asked({"sized"});
    ASSERT_NE(probe, nullptr) << c.name;
    probe->Send("n");
    ASSERT_TRUE(probe->WaitForOutput(PROMPT + "n")) << c.name;
    c.redraw(*probe);
    const std::string drawnAgain = c.shown.substr(0, c.shown.size() - 2);
    ASSERT_TRUE(probe->WaitForOutput(drawnAgain))
        << c.name << ": " << PrintToString(probe->Output());
    probe->Send("\n");
    EXPECT_EQ(probe->Wait(), Exited(0)) << c.name;
    EXPECT_EQ(probe->Output(), "at 80 columns\r\n" + PROMPT + c.shown)
        << c.name << ": " << PrintToString(probe->Output());
    EXPECT_EQ(probe->Stderr(), "[n]\n") << c.name;
    EXPECT_TRUE(readsLines(probe->Terminal())) << c.name;
  }
}

// A window edge dragged across many sizes draws the question again once the size holds:
// once, or twice where the drag pauses, the last time at the final size.
TEST(QuestionTest, ABurstOfResizesDrawsTheQuestionAgainOnceTheSizeHolds) {
  const std::unique_ptr<PtyProcess> probe = Asked({"sized"});
  ASSERT_NE(probe, nullptr);
  probe->Send("n");
  ASSERT_TRUE(probe->WaitForOutput(PROMPT + "n"));
  for (unsigned short columns = 60; columns < 75; ++columns) probe->Resize({24, columns});
  ASSERT_TRUE(probe->WaitForOutput("at 74 columns\r\n" + PROMPT + "n"))
      << PrintToString(probe->Output());
  probe->Send("\n");
  EXPECT_EQ(probe->Wait(), Exited(0));
  const std::size_t redraws = Occurrences(probe->Output(), PROMPT) - 1;
  EXPECT_GE(redraws, 1u) << PrintToString(probe->Output());
  EXPECT_LE(redraws, 2u) << PrintToString(probe->Output());
  EXPECT_TRUE(probe->Output().ends_with("at 74 columns\r\n" + PROMPT + "n\r\n"))
      << PrintToString(probe->Output());
  EXPECT_EQ(probe->Stderr(), "[n]\n");
}

// A lone prompt is not drawn again at a resize, but an erase after one draws it again
// below, with the reply as it is then: at another width the terminal has laid the typed
// text out again its own way, or cut it, so where the erased character stands is not
// known.
TEST(QuestionTest, AnEraseAtAnotherWidthDrawsTheQuestionAgainBelow) {
  const std::unique_ptr<PtyProcess> probe = Asked({});
  ASSERT_NE(probe, nullptr);
  probe->Send("no");
  ASSERT_TRUE(probe->WaitForOutput(PROMPT + "no"));
  probe->Resize({24, 30});
  probe->Send("\x7f\n");
  EXPECT_EQ(probe->Wait(), Exited(0));
  EXPECT_EQ(probe->Output(), PROMPT + "no\r\n" + PROMPT + "n\r\n")
      << PrintToString(probe->Output());
  EXPECT_EQ(probe->Stderr(), "[n]\n");
}

// Asked on a terminal other than the controlling one (standard input's own), which sends
// no SIGWINCH when it is resized, the question sees the new size all the same and is drawn
// again at it, the reply typed after it.
TEST(QuestionTest, OnATerminalOfItsOwnAResizeDrawsTheQuestionAgain) {
  SpareTerminal answering;
  answering.Resize(SCREEN);
  PtyProcess probe("/bin/sh",
                   {"-c", "exec \"$0\" sized < \"$1\"", ORVEX_QUESTION_PROBE, answering.Path()},
                   Environment{}, "", SCREEN);
  ASSERT_TRUE(answering.WaitForOutput(PROMPT)) << PrintToString(answering.Output());
  answering.Send("n");
  ASSERT_TRUE(answering.WaitForOutput(PROMPT + "n"));
  answering.Resize({24, 30});
  ASSERT_TRUE(answering.WaitForOutput("at 30 columns\r\n" + PROMPT + "n"))
      << PrintToString(answering.Output());
  answering.Send("\n");
  EXPECT_EQ(probe.Wait(), Exited(0));
  EXPECT_EQ(probe.Stderr(), "[n]\n");
  const std::string shown =
      "at 80 columns\r\n" + PROMPT + "n\r\nat 30 columns\r\n" + PROMPT + "n\r\n";
  EXPECT_TRUE(answering.WaitForOutput(shown)) << PrintToString(answering.Output());
  EXPECT_EQ(answering.Output(), shown) << PrintToString(answering.Output());
}

// A terminal that hangs up while the question waits (its window closed) answers nothing,
// whatever was typed: the empty word, which no question takes as a yes. SIGHUP is ignored
// here, so that the question itself meets the hang-up.
TEST(QuestionTest, ATerminalThatHangsUpAnswersNothing) {
  for (const std::string typed : {"", "y"}) {
    const std::unique_ptr<PtyProcess> probe = Asked({"nohup"});
    ASSERT_NE(probe, nullptr) << typed;
    probe->Send(typed);
    ASSERT_TRUE(probe->WaitForOutput(PROMPT + typed)) << typed;
    probe->HangUp();
    EXPECT_EQ(probe->Wait(), Exited(0)) << typed;
    EXPECT_EQ(probe->Stderr(), "[]\n") << typed;
  }
}

// Ctrl-C, Ctrl-\ and a signal sent end the probe at the question as they end orvex, the
// keys shown as the terminal shows them, a signal no key sends after the question's line
// is ended (where the shell writes "Terminated"), and the terminal's modes are as they
// were.
TEST(QuestionTest, ASignalThatEndsItLeavesTheTerminalsModesAsTheyWere) {
  struct Case {
    std::string_view name;
    std::string typed;  // after "n"
    int sent;           // sent after it, or 0
    int endedBy;
    std::string shown;  // after the prompt
  };
  const Case cases[] = {
      {"Ctrl-C", "\x03", 0, SIGINT, "n^C"},
      {"Ctrl-\\", "\x1c", 0, SIGQUIT, "n^\\"},
      {"SIGTERM", "", SIGTERM, SIGTERM, "n\r\n"},
      {"SIGHUP", "", SIGHUP, SIGHUP, "n\r\n"},
  };
  for (const Case& c : cases) {
    const std::unique_ptr<PtyProcess> probe = Asked({});
    ASSERT_NE(probe, nullptr) << c.name;
    probe->Send("n");
    ASSERT_TRUE(probe->WaitForOutput(PROMPT + "n")) << c.name;
    probe->Send(c.typed);
    if (c.sent != 0) probe->Signal(c.sent);
    EXPECT_EQ(probe->Wait(), KilledBy(c.endedBy)) << c.name;
    EXPECT_EQ(probe->Output(), PROMPT + c.shown)
        << c.name << ": " << PrintToString(probe->Output());
    EXPECT_TRUE(readsLines(probe->Terminal())) << c.name;
  }
}

}  // namespace
}  // namespace orvextest
