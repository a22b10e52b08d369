// SPDX-License-Identifier: MIT
// The box of the shipped binary shows look-alikes of shell syntax by code point, so that
// an answer is not read as quoted when it is not. The key is stored already.

#include <string>
#include <vector>

#include "support/harness.h"

namespace orvextest {
namespace {

class LookAlikeTest : public ServedTest {
protected:
  LookAlikeTest() : ServedTest("sk-lookalike-secret") {}
};

// The shell prints "’just text" and runs "echo INJECTED’": the box does not show one
// quoted string.
TEST_F(LookAlikeTest, TheBoxMarksAQuoteLookAlike) {
  server_->SetReply(ChatReply("echo \u2019just text; echo INJECTED\u2019"));
  const RunResult result = RunOrvex({"say", "hello"}, "n\n");
  EXPECT_EQ(result.Status, Exited(0));
  EXPECT_EQ(Screen(result.Stdout),
            "\rCompleted in N seconds\n"
            "┌───────────────────────────────────────────────┐\n"
            "│ echo <U+2019>just text; echo INJECTED<U+2019> │\n"
            "└───────────────────────────────────────────────┘\n"
            "Are you sure you want to execute the command? (Y/n): ")
      << testing::PrintToString(result.Stdout);
}

}  // namespace
}  // namespace orvextest
