// SPDX-License-Identifier: MIT
// The program entry: turns the arguments into one request, decides what was asked
// for, and runs it; a request goes through the ask-and-run dialogue below.

#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstddef>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "apiclient/apiclient.h"
#include "buildsettings.h"
#include "cli/elapsed.h"
#include "cli/resultbox.h"
#include "cli/spinner.h"
#include "platform/dumpable.h"
#include "platform/fd.h"
#include "platform/signals.h"
#include "platform/user.h"
#include "runner/shellcommand.h"
#include "terminal/console.h"
#include "terminal/dialogue.h"
#include "terminal/question.h"

namespace {

constexpr int CMD_HELP = 100;
constexpr int CMD_VERSION = 101;
constexpr int CMD_UPDATE = 102;
constexpr int CMD_DELETE = 103;
constexpr int CMD_COMPLETION = 110;

// The usage text as orvex has always printed it, byte for byte: the two blank lines
// before it and the line of two spaces at its end are part of it (cli_test pins them).
constexpr std::string_view USAGE =
    "\n\nUsage: orvex [options]\n\n"
    "  --help         output usage information\n"
    "  --version      output the version number\n"
    "  --update-key   update the API key\n"
    "  --delete-key   delete the API key\n\n  ";

constexpr std::string_view CONFIRM_PROMPT = "Are you sure you want to execute the command? (Y/n): ";

// The arguments after the program name, joined with single spaces.
std::string requestText(int argc, char** argv) {
  std::string text;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) text += ' ';
    text += argv[i];
  }
  return text;
}

// The kind of command a request text asks for; options count only as the whole text.
int handleCommand(std::string_view cmd) {
  if (cmd.empty() || cmd == "--help" || cmd == "-h") return CMD_HELP;
  if (cmd == "--version" || cmd == "-v") return CMD_VERSION;
  if (cmd == "--update-key" || cmd == "-u") return CMD_UPDATE;
  if (cmd == "--delete-key" || cmd == "-d") return CMD_DELETE;
  return CMD_COMPLETION;
}

// Reports how the command ended. A command killed by Ctrl-C takes orvex with it, so
// that a calling shell loop stops as well; a SIGTERM or SIGHUP sent to orvex while the
// command ran ends orvex now that the command has ended and been reported.
void reportCommand(const CommandResult& result) {
  if (result.Error.empty()) {
    // The output and its line end in one go, without copying the output to append it.
    std::vector<std::string_view> parts = result.Output.views();
    parts.emplace_back("\n");
    writeOut(parts);
  } else {
    writeOut(result.Error + "\n");
    if (result.Signal == SIGINT) raiseWithDefaultAction(SIGINT);
  }
  if (result.Received != 0) raiseWithDefaultAction(result.Received);
}

// What is drawn above the execute question on the dialogue's screen as it is now, with
// rowsBelow rows below it: the box, fitted to the screen's width, a notice for each mark
// in it, and when they are taller than the screen, so that the box's top has scrolled
// away, a line that says so.
std::string aboveQuestion(const std::string& answer, std::size_t rowsBelow) {
  return boxAboveQuestion(answer, dialogueSize(), rowsBelow);
}

// The ask-and-run dialogue: key, answer under a spinner, elapsed time, the box (and a
// line when it does not fit on the screen), the confirmation and, on a yes, the command
// and its output.
void askAndRun(Orvex& orvex, const std::string& request) {
  const auto start = std::chrono::steady_clock::now();
  // The key prompt comes before the spinner, so its frames cannot overwrite it; the
  // elapsed time still counts the typing.
  orvex.InitKey();
  Spinner spinner;
  const std::string answer = orvex.Completions(request);
  spinner.stop();
  if (answer.empty()) return;

  const double seconds = toSeconds(std::chrono::steady_clock::now() - start);
  writeDialogue("Completed in " + formatSeconds(seconds) + " seconds\n");
  // An answer that can never run is not asked about: the runner's line says why, below
  // the box.
  if (const std::string_view refusal = refusalOf(answer); !refusal.empty()) {
    writeDialogue(aboveQuestion(answer, 1));
    const std::string_view line[] = {refusal, "\n"};
    writeOut(line);
    return;
  }
  // After fg and after a resize the box is drawn again, at the screen's new size, and the
  // question below it with what the person has typed so far.
  Question confirm(CONFIRM_PROMPT, "Y", DrawnAbove::SizedToScreen);
  while (confirm.ask(aboveQuestion(answer, confirm.rows())) == Asked::RedrawDue) {
  }
  if (!isYes(confirm.word())) return;
  reportCommand(runShellCommand(answer));
}

void run(int argc, char** argv) {
  makeNotDumpable();
  // The user comes first, even for --help and --version: under an account the system
  // does not know, every run fails the same way at once, whatever it was asked.
  const std::string homeDir = homeDirectory();
  const std::string request = requestText(argc, argv);
  const int kind = handleCommand(request);
  if (kind == CMD_HELP) {
    writeOutAsAnyJob(std::string(USAGE) + "\n");
    return;
  }
  if (kind == CMD_VERSION) {
    writeOutAsAnyJob(std::string(ORVEX_VERSION) + "\n");
    return;
  }
  Orvex orvex;
  orvex.HomeDir = homeDir;
  if (kind == CMD_UPDATE) {
    orvex.UpdateKey();
  } else if (kind == CMD_DELETE) {
    orvex.DeleteKey();
  } else {
    askAndRun(orvex, request);
  }
}

void writeError(std::string_view message) {
  // The last thing orvex says: a write that fails leaves nothing to tell it to.
  static_cast<void>(writeAll(STDERR_FILENO, "orvex: " + std::string(message) + "\n"));
}

}  // namespace

int main(int argc, char** argv) {
  try {
    // Before anything is opened: a closed standard descriptor would be the first file's.
    fillClosedStandardStreams();
    run(argc, argv);
    return 0;
  } catch (const std::exception& error) {
    writeError(error.what());
    return 2;
  }
}
