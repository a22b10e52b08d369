// SPDX-License-Identifier: MIT
// The dialogue on a terminal across job control and resizes: the box and the question
// drawn again, with the reply typed, after Ctrl-Z and fg and after a resize, a start with &
// answered after fg, an answer, an error reply or a refusal that comes in the background, a
// line typed at the spinner of a failing request, the dialogue on standard input's own
// terminal and that terminal closed. orvex is started from a job-control shell, as a person
// starts it, where a stop really stops it.

#include <termios.h>

#include <chrono>
#include <csignal>
#include <cstddef>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "support/harness.h"

namespace orvextest {
namespace {

using testing::PrintToString;

constexpr std::string_view KEY = "sk-dialogue-secret";
const std::vector<std::string> REQUEST = {"list", "the", "files"};
const std::string CONFIRM = "Are you sure you want to execute the command? (Y/n): ";
const std::string DELETE_QUESTION = "Are you sure you want to delete the API key? (y/N): ";

class DialogueTest : public ServedTest {
protected:
  DialogueTest() : ServedTest(KEY) {}

  // The job-control shells a person may start orvex from: bash, its line editing off, which
  // puts its own terminal modes back when a job stops, and dash, which leaves the modes as
  // the job left them.
  enum class Shell { Bash, Dash };

  // An interactive shell on a new terminal, with job control, its prompt "$ " and its error
  // output on the terminal too; $ORVEX names orvex (OrvexShellWords).
  [[nodiscard]] std::unique_ptr<PtyProcess> StartShell(Shell shell = Shell::Bash) const {
    const std::string command = shell == Shell::Bash
                                    ? "exec /bin/bash --norc --noprofile --noediting -i 2>&1"
                                    : "exec /bin/dash -i 2>&1";
    return std::make_unique<PtyProcess>(
        "/bin/sh", std::vector<std::string>{"-c", command},
        Environment{{"PS1", "$ "}, {"HISTFILE", "/dev/null"}, {"ORVEX", OrvexShellWords()}},
        WorkDir(), WindowSize{24, 80});
  }

  // Whether the fake API has received count requests in all, within 10 s.
  [[nodiscard]] bool RequestsArrive(std::size_t count) const {
    for (int i = 0; i < 10000 && server_->Requests().size() < count; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return server_->Requests().size() >= count;
  }

  // StartShell's shell, once command typed at it shows question; nullptr, with the test
  // failed, when the shell's prompt or the question does not come.
  [[nodiscard]] std::unique_ptr<PtyProcess> AskedFromShell(const std::string& command,
                                                           const std::string& question,
                                                           Shell which = Shell::Bash) const {
    auto shell = StartShell(which);
    if (!shell->WaitForOutput("$ ")) {
      ADD_FAILURE() << "no prompt: " << PrintToString(shell->Output());
      return nullptr;
    }
    shell->Send(command + "\n");
    if (!shell->WaitForOutput(question)) {
      ADD_FAILURE() << "no question: " << PrintToString(shell->Output());
      return nullptr;
    }
    return shell;
  }
};

// Ctrl-Z at a question stops orvex and gives the shell the terminal with its modes as they
// were (which dash, unlike bash, does not put back itself); what runs meanwhile writes over the
// screen, so after fg the question is drawn again, once: the execute question below the box drawn
// again (and not "Completed in"), the delete question alone, each followed by what was typed
// before the stop, which is still the reply. Continued with bg first, orvex draws nothing in the
// background and stops until fg (the shell says so), and fg draws it once.
TEST_F(DialogueTest, AfterCtrlZAndFgTheQuestionIsDrawnAgainWithTheReplyTyped) {
  const std::string box = "┌──────────┐\r\n│ echo ran │\r\n└──────────┘\r\n";
  const std::string boxAt11 = "  ┌───────┐\r\n1 │ echo  │\r\n  │ ran   │\r\n  └───────┘\r\n";
  struct Case {
    std::string_view name;
    std::string command;  // typed at the shell
    std::string job;      // the shell's name for it
    std::string question;
    std::string drawnAgain;  // after fg and the shell's line naming the job
    Shell shell = Shell::Bash;
    bool throughBg = false;  // bg before fg, with the window made 11 columns wide meanwhile
  };
  const std::string run = "$ORVEX list the files";
  const Case cases[] = {
      {"execute", run, run, CONFIRM, "\r\n" + box + CONFIRM + "n"},
      {"delete", "$ORVEX --delete-key", "$ORVEX --delete-key", DELETE_QUESTION,
       "\r\n" + DELETE_QUESTION + "n"},
      {"execute, from dash", run, "${ORVEX} list the files", CONFIRM, "\r\n" + box + CONFIRM + "n",
       Shell::Dash},
      {"execute, through bg", run, run, CONFIRM, "\r\n" + boxAt11 + CONFIRM + "n", Shell::Bash,
       true},
  };
  server_->SetReply(ChatReply("echo ran"));
  for (const Case& c : cases) {
    const std::unique_ptr<PtyProcess> shell = AskedFromShell(c.command, c.question, c.shell);
    ASSERT_NE(shell, nullptr) << c.name;
    shell->Send("n");
    ASSERT_TRUE(shell->WaitForOutput(c.question + "n")) << c.name;
    shell->Send("\x1a");
    // ^Z, then the shell's line "[1]+  Stopped  <command>" and its prompt.
    ASSERT_TRUE(shell->WaitForOutput(c.question + "n^Z"))
        << c.name << ": " << PrintToString(shell->Output());
    ASSERT_TRUE(shell->WaitForOutput(c.job + "\r\n$ "))
        << c.name << ": " << PrintToString(shell->Output());
    EXPECT_EQ(shell->Terminal().c_lflag & (ICANON | ECHO), tcflag_t{ICANON | ECHO}) << c.name;
    shell->Send("seq 3\n");
    ASSERT_TRUE(shell->WaitForOutput("3\r\n$ "))
        << c.name << ": " << PrintToString(shell->Output());
    if (c.throughBg) {
      // The shell waits until orvex has stopped again, in the background, and takes note
      // of it (jobs), so that it says nothing of it before its prompt.
      const std::string untilStopped = "until [[ $(jobs) == *Stopped* ]]; do :; done";
      shell->Send("bg; " + untilStopped + "; jobs >/dev/null; echo stopped again\n");
      ASSERT_TRUE(shell->WaitForOutput("\r\nstopped again\r\n$ "))
          << c.name << ": " << PrintToString(shell->Output());
      shell->Resize({24, 11});
      EXPECT_EQ(Occurrences(shell->Output(), c.question), 1u)
          << c.name << ": " << PrintToString(shell->Output());
    }
    shell->Send("fg\n");
    const std::string continued = "fg\r\n" + c.job + "\r\n" + c.drawnAgain;
    ASSERT_TRUE(shell->WaitForOutput(continued))
        << c.name << ": " << PrintToString(shell->Output());
    shell->Send("\n");
    EXPECT_TRUE(shell->WaitForOutput(continued + "\r\n$ "))
        << c.name << ": " << PrintToString(shell->Output());
    shell->Send("exit\n");
    EXPECT_EQ(shell->Wait(), Exited(0)) << c.name;
    EXPECT_LE(Occurrences(shell->Output(), "Completed in"), 1u) << c.name;
    EXPECT_EQ(Occurrences(shell->Output(), c.question), 2u)
        << c.name << ": " << PrintToString(shell->Output());
  }
  EXPECT_EQ(ReadKeyFile(), KEY);
}

// A reply the terminal shows no line end for, at end of input (Ctrl-D) or with echo off
// before orvex started, is followed by one, so neither the command's output nor the
// shell's prompt lands on the question's line, where it would pass for the reply.
TEST_F(DialogueTest, AReplyWithNoLineEndShownIsFollowedByOne) {
  struct Case {
    std::string_view name;
    std::string command;  // typed at the shell
    std::string question;
    std::string typed;
    std::string shown;  // from the question to the shell's next prompt
  };
  const std::string run = "\"$ORVEX\" list the files";
  const Case cases[] = {
      {"Ctrl-D runs the command", run, CONFIRM, "\x04", CONFIRM + "\r\nran\r\n\r\n$ "},
      // The first Ctrl-D passes the word on, the second ends the input.
      {"a word, then Ctrl-D twice, declines", run, CONFIRM, "ab\x04\x04", CONFIRM + "ab\r\n$ "},
      {"Ctrl-D at the delete question keeps the key", "\"$ORVEX\" --delete-key", DELETE_QUESTION,
       "\x04", DELETE_QUESTION + "\r\n$ "},
      {"echo off", "stty -echo; " + run + "; stty echo", CONFIRM, "y\n",
       CONFIRM + "\r\nran\r\n\r\n$ "},
  };
  server_->SetReply(ChatReply("echo ran"));
  for (const Case& c : cases) {
    const std::unique_ptr<PtyProcess> shell = AskedFromShell(c.command, c.question);
    ASSERT_NE(shell, nullptr) << c.name;
    shell->Send(c.typed);
    EXPECT_TRUE(shell->WaitForOutput(c.shown)) << c.name << ": " << PrintToString(shell->Output());
    shell->Send("exit\n");
    EXPECT_EQ(shell->Wait(), Exited(0)) << c.name;
  }
  EXPECT_EQ(ReadKeyFile(), KEY);
}

// A resize while the question waits draws the box again at the new width, below what is
// on the screen, and the question with what was typed, which is still the reply: "n" then
// Enter runs nothing. Resizes that come in a burst (here while orvex is stopped) draw it
// once, at the last size.
TEST_F(DialogueTest, AResizeWhileTheQuestionWaitsDrawsTheBoxAgainAndKeepsTheReply) {
  server_->SetReply(ChatReply("echo abcdefghijklmnopqrstuvwxyz"));
  auto terminal = StartOrvexOnTerminal(REQUEST, {}, {24, 40});
  ASSERT_TRUE(terminal->WaitForOutput(CONFIRM)) << PrintToString(terminal->Output());
  terminal->Send("n");
  ASSERT_TRUE(terminal->WaitForOutput(CONFIRM + "n")) << PrintToString(terminal->Output());
  terminal->Resize({24, 20});
  const std::string at20 =
      "\r\n  ┌────────────────┐\r\n1 │ echo abcdefghi │\r\n  │ jklmnopqrstuvw │\r\n"
      "  │ xyz            │\r\n  └────────────────┘\r\n" +
      CONFIRM + "n";
  ASSERT_TRUE(terminal->WaitForOutput(at20)) << PrintToString(terminal->Output());
  terminal->Signal(SIGSTOP);
  ASSERT_TRUE(terminal->WaitUntilStopped());
  for (const unsigned short columns : std::initializer_list<unsigned short>{30, 25, 16})
    terminal->Resize({24, columns});
  terminal->Signal(SIGCONT);
  const std::string at16 =
      "\r\n  ┌────────────┐\r\n1 │ echo abcde │\r\n  │ fghijklmno │\r\n  │ pqrstuvwxy │\r\n"
      "  │ z          │\r\n  └────────────┘\r\n" +
      CONFIRM + "n";
  ASSERT_TRUE(terminal->WaitForOutput(at16)) << PrintToString(terminal->Output());
  terminal->Send("\n");
  EXPECT_EQ(terminal->Wait(), Exited(0));
  EXPECT_TRUE(terminal->Output().ends_with(CONFIRM + "n" + at20 + at16 + "\r\n"))
      << PrintToString(terminal->Output());
  EXPECT_EQ(Occurrences(terminal->Output(), CONFIRM), 3u) << PrintToString(terminal->Output());
}

// Started with & from a shell, orvex reads the terminal's settings only once it is the
// foreground job, so after fg they are the person's and not the shell's line-editing ones
// (no canonical input, no echo, CR kept as CR, here set by stty as a line editor sets them
// while it reads, and put back before the next command): Enter (CR) answers the key
// prompt and the question, and while the spinner turns after fg echo is off, so keys typed
// there show nowhere, and answer nothing.
TEST_F(DialogueTest, StartedInTheBackgroundItIsAnsweredInTheForeground) {
  const std::string box = "┌──────────┐\n│ echo ran │\n└──────────┘\n";
  struct Case {
    std::string_view name;
    bool keyStored;
    bool heldUntilTyped;  // the answer waits until what is typed at the spinner is in
    // orvex in the background: stopped at the key prompt, or, when empty, waiting for the
    // answer to the request the fake API has, drawing nothing
    std::string beforeFg;
    // After fg, each once shown; "" for typed at the spinner, once echo is off.
    std::vector<std::pair<std::string, std::string>> typing;
    std::string end;     // what orvex's part ends with (the spinner's eraser), and the prompt
    std::string screen;  // after fg and the shell's line naming the job, via TerminalScreen
  };
  const Case cases[] = {
      {"the key prompt",
       false,
       false,
       "Stopped",
       {{"OpenAI API Key: ", "sk-typed\r"}, {CONFIRM, "n\r"}},
       CONFIRM + "n\r\n$ ",
       "OpenAI API Key: \nCompleted in N seconds\n" + box + CONFIRM + "n\n$ "},
      {"the question after the spinner",
       true,
       true,
       "",
       {{"", "typed at the spinner\r"}, {CONFIRM, "\r"}},
       "ran\r\n\r\n$ ",
       "Completed in N seconds\n" + box + CONFIRM + "\nran\n\n$ "},
  };
  for (const Case& c : cases) {
    if (!c.keyStored) std::filesystem::remove(KeyPath());
    Reply reply = ChatReply("echo ran");
    const auto typedIn = std::make_shared<const StopSignal>();
    if (c.heldUntilTyped) reply.HeldUntil = typedIn;
    server_->SetReply(reply);
    auto shell = StartShell();
    ASSERT_TRUE(shell->WaitForOutput("$ ")) << c.name;
    const std::size_t requests = server_->Requests().size();
    // set -b: the shell reports the stop at once, not before its next prompt.
    shell->Send("set -b; stty -icanon -echo -icrnl; $ORVEX list the files &\n");
    if (c.beforeFg.empty()) {
      ASSERT_TRUE(RequestsArrive(requests + 1)) << c.name;
    } else {
      ASSERT_TRUE(shell->WaitForOutput(c.beforeFg))
          << c.name << ": " << PrintToString(shell->Output());
    }
    shell->Send("stty icanon echo icrnl; echo restored\n");
    ASSERT_TRUE(shell->WaitForOutput("restored\r\n$ ")) << c.name;
    shell->Send("fg\n");
    const std::string job = "$ORVEX list the files\r\n";
    ASSERT_TRUE(shell->WaitForOutput("fg\r\n" + job))
        << c.name << ": " << PrintToString(shell->Output());
    const std::size_t continued = shell->Output().rfind(job) + job.size();
    for (const auto& [shown, typed] : c.typing) {
      if (shown.empty()) {
        // Typed once echo is off, as it is at a foreground start.
        for (int i = 0; i < 10000 && (shell->Terminal().c_lflag & ECHO) != 0; ++i)
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_EQ(shell->Terminal().c_lflag & ECHO, 0u) << c.name << ": echo is on after fg";
        shell->Send(typed);
        ASSERT_TRUE(shell->WaitUntilTypedAhead()) << c.name;
        typedIn->Raise();
        continue;
      }
      ASSERT_TRUE(shell->WaitForOutput(shown)) << c.name << ": " << PrintToString(shell->Output());
      shell->Send(typed);
    }
    ASSERT_TRUE(shell->WaitForOutput(c.end)) << c.name << ": " << PrintToString(shell->Output());
    shell->Send("exit\n");
    EXPECT_EQ(shell->Wait(), Exited(0)) << c.name;
    const std::string after = shell->Output().substr(continued);
    EXPECT_EQ(TerminalScreen(after.substr(0, after.rfind("$ ") + 2)), c.screen)
        << c.name << ": " << PrintToString(after);
    if (!c.keyStored) {
      EXPECT_EQ(ReadKeyFile(), "sk-typed") << c.name;
    }
  }
}

// Started with & and answered while still in the background, orvex draws neither a frame
// nor an eraser on the shell's line, where the person types meanwhile, and writes nothing
// of the dialogue there, nor of the results that go with it to that terminal: it stops
// before "Completed in", before an error body (whose advice comes with it after fg) and
// before a refusal, as a job that writes does under tostop, and the shell says so. After
// fg the box and the question come once, and Enter runs the command. The line typed at the
// shell stays the shell's.
TEST_F(DialogueTest, AnsweredInTheBackgroundItStopsUntilFgAndDrawsNothingOverTheShell) {
  const std::string box = "┌──────────┐\n│ echo ran │\n└──────────┘\n";
  struct Case {
    std::string_view name;
    Reply reply;
    bool asks;           // whether fg shows the question, then answered with Enter
    std::string screen;  // after fg and the shell's line naming the job, via TerminalScreen
  };
  const std::string advice = "The API refused the key: run orvex --update-key to store another.";
  const Case cases[] = {
      {"the answer", ChatReply("echo ran"), true,
       "Completed in N seconds\n" + box + CONFIRM + "\nran\n\n"},
      {"an error reply", replyWith(401, R"({"error":"bad key"})"), false,
       "{\"error\":\"bad key\"}\n" + advice + "\n"},
      {"a refusal", replyWith(200, R"({"choices":[{"message":{"content":null,"refusal":"No."}}]})"),
       false, "The model declined: No.\n"},
  };
  for (const Case& c : cases) {
    const auto typedAtTheShell = std::make_shared<const StopSignal>();
    Reply held = c.reply;
    held.HeldUntil = typedAtTheShell;
    server_->SetReply(held);
    auto shell = StartShell();
    ASSERT_TRUE(shell->WaitForOutput("$ ")) << c.name << ": " << PrintToString(shell->Output());
    const std::size_t requests = server_->Requests().size();
    // set -b: the shell reports the stop at once, not before its next prompt.
    shell->Send("set -b; $ORVEX list the files & echo started\n");
    ASSERT_TRUE(RequestsArrive(requests + 1)) << c.name;
    ASSERT_TRUE(shell->WaitForOutput("started\r\n$ "))
        << c.name << ": " << PrintToString(shell->Output());
    shell->Send("echo typed-in-shell");
    ASSERT_TRUE(shell->WaitForOutput("$ echo typed-in-shell"))
        << c.name << ": " << PrintToString(shell->Output());
    typedAtTheShell->Raise();
    ASSERT_TRUE(shell->WaitForOutput("Stopped"))
        << c.name << ": " << PrintToString(shell->Output());
    shell->Send("\n");
    ASSERT_TRUE(shell->WaitForOutput("\r\ntyped-in-shell\r\n$ "))
        << c.name << ": " << PrintToString(shell->Output());
    // The shell reads the whole line before orvex goes on, which discards what is typed
    // while it waits.
    shell->Send("fg; echo fg-done\n");
    if (c.asks) {
      ASSERT_TRUE(shell->WaitForOutput(CONFIRM))
          << c.name << ": " << PrintToString(shell->Output());
      shell->Send("\n");
    }
    ASSERT_TRUE(shell->WaitForOutput("fg-done\r\n$ "))
        << c.name << ": " << PrintToString(shell->Output());
    shell->Send("exit\n");
    EXPECT_EQ(shell->Wait(), Exited(0)) << c.name;

    const std::string& output = shell->Output();
    const std::size_t fg = output.find("$ fg; ");
    ASSERT_NE(fg, std::string::npos) << c.name << ": " << PrintToString(output);
    const std::string before = output.substr(0, fg);
    for (const std::string_view orvexs : {"Loading", "Completed", "error", "declined"})
      EXPECT_EQ(before.find(orvexs), std::string::npos) << c.name << ": " << PrintToString(before);
    // No carriage return but at a line end: nothing went back over the shell's line.
    for (std::size_t at = before.find('\r'); at != std::string::npos;
         at = before.find('\r', at + 1))
      EXPECT_NE(std::string_view("\r\n").find(before[at + 1]), std::string_view::npos)
          << c.name << ": " << PrintToString(before);
    const std::string job = "$ORVEX list the files\r\n";
    const std::size_t continued = output.find(job, fg) + job.size();
    const std::string after = output.substr(continued);
    EXPECT_EQ(TerminalScreen(after.substr(0, after.find("fg-done"))), c.screen)
        << c.name << ": " << PrintToString(after);
  }
}

// A line typed while the spinner turns is discarded however the request ends, so the
// shell never reads it, and never runs it unseen once orvex is gone: after an error reply,
// a reply orvex cannot read (a fatal error) or a refusal.
TEST_F(DialogueTest, ALineTypedWhileARequestFailsNeverReachesTheShell) {
  const std::pair<std::string_view, Reply> cases[] = {
      {"401", replyWith(401, R"({"error":"bad key"})")},
      {"a reply that is not JSON", replyWith(200, "not JSON")},
      {"a refusal",
       replyWith(200, R"({"choices":[{"message":{"content":null,"refusal":"No."}}]})")},
  };
  for (const auto& [name, reply] : cases) {
    const auto typed = std::make_shared<const StopSignal>();
    Reply held = reply;
    held.HeldUntil = typed;
    server_->SetReply(held);
    auto shell = StartShell();
    ASSERT_TRUE(shell->WaitForOutput("$ ")) << name;
    shell->Send("$ORVEX list the files; echo ended\n");
    ASSERT_TRUE(shell->WaitForOutput("\rLoading "))
        << name << ": " << PrintToString(shell->Output());
    shell->Send("echo typed-at-the-spinner\n");
    typed->Raise();
    ASSERT_TRUE(shell->WaitForOutput("ended\r\n$ "))
        << name << ": " << PrintToString(shell->Output());
    shell->Send("echo next\n");
    ASSERT_TRUE(shell->WaitForOutput("next\r\n$ "))
        << name << ": " << PrintToString(shell->Output());
    shell->Send("exit\n");
    EXPECT_EQ(shell->Wait(), Exited(0)) << name;
    EXPECT_EQ(shell->Output().find("typed-at-the-spinner"), std::string::npos)
        << name << ": " << PrintToString(shell->Output());
  }
}

// With standard input on a terminal other than the controlling one, the whole dialogue is
// there, where the person answers: the key prompt, the spinner, "Completed in", the box and
// the question; standard output, the controlling terminal here, gets the results alone. A
// stop at the key prompt (Ctrl-Z where orvex was started) ends the prompt's line there,
// where no shell does, and fg draws the prompt again below it.
TEST_F(DialogueTest, OnStandardInputsOwnTerminalTheWholeDialogueIsThere) {
  std::filesystem::remove(KeyPath());
  server_->SetReply(ChatReply("echo ran"));
  SpareTerminal answering;
  auto shell = StartShell();
  ASSERT_TRUE(shell->WaitForOutput("$ ")) << PrintToString(shell->Output());
  const std::string command = "$ORVEX list the files < " + answering.Path();
  shell->Send(command + "\n");
  ASSERT_TRUE(answering.WaitForOutput("OpenAI API Key: ")) << PrintToString(answering.Output());
  EXPECT_EQ(answering.Terminal().c_lflag & ECHO, 0u) << "echo is on at the key prompt";
  shell->Send("\x1a");
  ASSERT_TRUE(shell->WaitForOutput("Stopped")) << PrintToString(shell->Output());
  shell->Send("fg\n");
  ASSERT_TRUE(answering.WaitForOutput("OpenAI API Key: \r\nOpenAI API Key: "))
      << PrintToString(answering.Output());
  answering.Send("sk-typed\r");
  ASSERT_TRUE(answering.WaitForOutput(CONFIRM)) << PrintToString(answering.Output());
  answering.Send("y\r");
  ASSERT_TRUE(shell->WaitForOutput(command + "\r\nran\r\n\r\n$ "))
      << PrintToString(shell->Output());
  shell->Send("exit\n");
  EXPECT_EQ(shell->Wait(), Exited(0));
  EXPECT_TRUE(answering.WaitForOutput("y\r\n"));
  EXPECT_EQ(TerminalScreen(answering.Output()),
            "OpenAI API Key: \nOpenAI API Key: \nCompleted in N seconds\n┌──────────┐\n│ echo ran "
            "│\n└──────────┘\n" +
                CONFIRM + "y\n");
  EXPECT_NE(answering.Terminal().c_lflag & ECHO, 0u) << "echo stays off";
  EXPECT_EQ(ReadKeyFile(), "sk-typed");
}

// On standard input's own terminal, whose keys would signal that terminal's foreground job
// and not orvex, orvex takes Ctrl-C and Ctrl-\\ typed there as their signals would have
// done: the key shown, the terminal's modes back, the line ended, and orvex ended by the
// signal, at the question, at the hidden key prompt and while Loading turns (erased then)
// alike; Ctrl-Z does nothing, and shows nothing, as no job control reaches orvex there.
// Ctrl-C typed where orvex was started ends the question's line on the other terminal.
TEST_F(DialogueTest, OnStandardInputsOwnTerminalItsSignalKeysActOnOrvex) {
  struct Case {
    std::string_view name;
    std::string prompt;  // what standard input's terminal shows when the keys are typed
    std::string typed;   // there
    std::string typedAtTheShell;
    std::string shown;  // how standard input's terminal output ends
    int status;         // as the shell gives it
  };
  const std::string KEY_PROMPT = "OpenAI API Key: ";
  const Case cases[] = {
      {"Ctrl-C at the question", CONFIRM, "\x03", "", CONFIRM + "^C\r\n", 128 + SIGINT},
      {"Ctrl-\\ at the question", CONFIRM, "\x1c", "", CONFIRM + "^\\\r\n", 128 + SIGQUIT},
      {"Ctrl-Z at the question, then n", CONFIRM, "\x1an\r", "", CONFIRM + "n\r\n", 0},
      {"Ctrl-C at the key prompt", KEY_PROMPT, "sk\x03", "", KEY_PROMPT + "\r\n", 128 + SIGINT},
      {"Ctrl-C while Loading turns", "Loading ", "x\x03", "", "\r         \r", 128 + SIGINT},
      {"Ctrl-C where orvex was started", CONFIRM, "", "\x03", CONFIRM + "\r\n", 128 + SIGINT},
  };
  for (const Case& c : cases) {
    // The answer waits for the row's end, so that orvex is still waiting when a key comes.
    const auto rowDone = std::make_shared<const StopSignal>();
    Reply reply = ChatReply("echo ran");
    if (c.prompt == "Loading ") reply.HeldUntil = rowDone;
    server_->SetReply(reply);
    if (c.prompt == KEY_PROMPT)
      std::filesystem::remove(KeyPath());
    else
      WriteKeyFile(KEY);
    SpareTerminal answering;
    auto shell = StartShell();
    ASSERT_TRUE(shell->WaitForOutput("$ ")) << c.name << ": " << PrintToString(shell->Output());
    shell->Send("$ORVEX list the files < " + answering.Path() + "\n");
    ASSERT_TRUE(answering.WaitForOutput(c.prompt))
        << c.name << ": " << PrintToString(answering.Output());
    const std::size_t started = shell->Output().size();
    answering.Send(c.typed);
    shell->Send(c.typedAtTheShell);
    // bash leaves the rest of a line whose command ended by SIGINT: the status is asked after.
    ASSERT_TRUE(shell->WaitForOutputFrom(started, "$ "))
        << c.name << ": " << PrintToString(shell->Output());
    rowDone->Raise();
    shell->Send("echo status $?\n");
    ASSERT_TRUE(shell->WaitForOutput("status " + std::to_string(c.status) + "\r\n$ "))
        << c.name << ": " << PrintToString(shell->Output());
    shell->Send("exit\n");
    EXPECT_EQ(shell->Wait(), Exited(0)) << c.name;
    EXPECT_TRUE(answering.WaitForOutput(c.shown)) << c.name;
    const std::string& output = answering.Output();
    EXPECT_TRUE(output.ends_with(c.shown)) << c.name << ": " << PrintToString(output);
    EXPECT_EQ(TerminalScreen(output).find("Loading"), std::string::npos)
        << c.name << ": " << PrintToString(output);
    EXPECT_EQ(shell->Output().find("\r\nran\r\n"), std::string::npos) << c.name;
    const termios modes = answering.Terminal();
    EXPECT_EQ(modes.c_lflag & (ISIG | ICANON | ECHO), tcflag_t{ISIG | ICANON | ECHO}) << c.name;
    EXPECT_EQ(modes.c_cc[VEOL], _POSIX_VDISABLE) << c.name;
    if (c.prompt == KEY_PROMPT) {
      EXPECT_EQ(ReadKeyFile(), std::nullopt) << c.name;
    }
  }
}

// A window closed while it holds the dialogue (standard input's own terminal, which
// sends orvex no SIGHUP) is no answer: nothing runs, and orvex ends as after a reply that
// could not be read.
TEST_F(DialogueTest, AClosedWindowThatHeldTheDialogueRunsNothing) {
  server_->SetReply(ChatReply("echo ran"));
  SpareTerminal answering;
  auto shell = StartShell();
  ASSERT_TRUE(shell->WaitForOutput("$ ")) << PrintToString(shell->Output());
  const std::string command = "$ORVEX list the files < " + answering.Path() + "; echo status $?";
  shell->Send(command + "\n");
  ASSERT_TRUE(answering.WaitForOutput(CONFIRM)) << PrintToString(answering.Output());
  answering.HangUp();
  ASSERT_TRUE(shell->WaitForOutput(command + "\r\nstatus 0\r\n$ "))
      << PrintToString(shell->Output());
  shell->Send("exit\n");
  EXPECT_EQ(shell->Wait(), Exited(0));
}

}  // namespace
}  // namespace orvextest
