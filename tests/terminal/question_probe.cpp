// SPDX-License-Identifier: MIT
// Asks one question where orvex would (dialogue.h), as orvex asks its questions, and
// writes the reply's word to standard error in brackets. With "sized" a line naming the
// screen's width is drawn above the question, and drawn again with it, as orvex's box is;
// with "nohup" SIGHUP is ignored, as under nohup(1), so that the question itself sees
// the terminal hang up.

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fd.h"
#include "terminal/dialogue.h"
#include "terminal/question.h"

int main(int argc, char** argv) {
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  const auto given = [&args](std::string_view arg) {
    return std::find(args.begin(), args.end(), arg) != args.end();
  };
  // Ctrl-\ leaves no core file behind.
  const rlimit noCore = {0, 0};
  ::setrlimit(RLIMIT_CORE, &noCore);
  if (given("nohup")) std::signal(SIGHUP, SIG_IGN);
  std::string word;
  if (given("sized")) {
    Question question("Q? ", "Y", DrawnAbove::SizedToScreen);
    while (question.ask("at " + std::to_string(dialogueSize().Columns) + " columns\n") ==
           Asked::RedrawDue) {
    }
    word = question.word();
  } else {
    word = askQuestion("Q? ", "Y");
  }
  return writeAll(STDERR_FILENO, "[" + word + "]\n") ? 0 : 1;
}
