// SPDX-License-Identifier: MIT
// The box's marks as the shipped binary draws them: on a terminal each form in reverse
// video, so that no text of the answer can pass for one, and below the box a line for each
// marked character; through a pipe the box is the plain text it always was, with nothing
// below it. Which characters are marked and what each line says: visibletext_test.cpp
// and resultbox_test.cpp. The key is stored already; nothing is confirmed.

#include <string>
#include <vector>

#include "support/harness.h"

namespace orvextest {
namespace {

using testing::PrintToString;

const std::vector<std::string> REQUEST = {"say", "hello"};
const std::string CONFIRM = "Are you sure you want to execute the command? (Y/n): ";

class LookAlikeTest : public ServedTest {
protected:
  LookAlikeTest() : ServedTest("sk-lookalike-secret") {}
};

TEST_F(LookAlikeTest, OnATerminalTheMarksAreDrawnUnlikeTextAndSaid) {
  struct Case {
    std::string_view name;
    std::string answer;
    std::string terminal;  // the box and what follows it, on a terminal 120 columns wide
    std::string piped;     // the box through a pipe
  };
  const Case cases[] = {
      // The shell prints "’just text" and runs "echo INJECTED’".
      {"a quote look-alike", "echo \u2019just text; echo INJECTED\u2019",
       "┌───────────────────────────────────────────────┐\n"
       "│ echo \x1b[7m<U+2019>\x1b[27mjust text; echo INJECTED\x1b[7m<U+2019>\x1b[27m │\n"
       "└───────────────────────────────────────────────┘\n"
       "\x1b[7m<U+2019>\x1b[27m RIGHT SINGLE QUOTATION MARK: looks like ' but the shell reads it "
       "as a letter\n",
       "┌───────────────────────────────────────────────┐\n"
       "│ echo <U+2019>just text; echo INJECTED<U+2019> │\n"
       "└───────────────────────────────────────────────┘\n"},
      // The text "<U+0456>" and "^M", which the shell reads as redirections and two letters,
      // beside the real marks; on a terminal only the real ones are reversed and said.
      {"a mark's form typed as text", "cat <U+0456> ^M g\u0456thub\rx",
       "┌──────────────────────────────────┐\n"
       "│ cat <U+0456> ^M g\x1b[7m<U+0456>\x1b[27mthub\x1b[7m^M\x1b[27mx │\n"
       "└──────────────────────────────────┘\n"
       "\x1b[7m<U+0456>\x1b[27m CYRILLIC SMALL LETTER BYELORUSSIAN-UKRAINIAN I: a Cyrillic letter "
       "inside a Latin word\n"
       "\x1b[7m^M\x1b[27m carriage return\n",
       "┌──────────────────────────────────┐\n"
       "│ cat <U+0456> ^M g<U+0456>thub^Mx │\n"
       "└──────────────────────────────────┘\n"},
  };
  for (const Case& c : cases) {
    server_->SetReply(ChatReply(c.answer));
    auto terminal = StartOrvexOnTerminal(REQUEST, {}, {24, 120});
    ASSERT_TRUE(terminal->WaitForOutput(CONFIRM))
        << c.name << ": " << PrintToString(terminal->Output());
    terminal->Send("n\n");
    EXPECT_EQ(terminal->Wait(), Exited(0)) << c.name;
    EXPECT_EQ(TerminalScreen(terminal->Output()),
              "Completed in N seconds\n" + c.terminal + CONFIRM + "n\n")
        << c.name << ": " << PrintToString(terminal->Output());

    const RunResult piped = RunOrvex(REQUEST, "n\n");
    EXPECT_EQ(piped.Status, Exited(0)) << c.name;
    EXPECT_EQ(Screen(piped.Stdout), "\rCompleted in N seconds\n" + c.piped + CONFIRM)
        << c.name << ": " << PrintToString(piped.Stdout);
  }
}

}  // namespace
}  // namespace orvextest
