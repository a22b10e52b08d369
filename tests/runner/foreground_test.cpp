// SPDX-License-Identifier: MIT
// The runner on a terminal, through the probe (probe.cpp) on a new pseudo-terminal that is
// its controlling terminal: the command has the terminal while it runs, keys typed there
// reach it, it stops the probe when it stops, and after a kill or a stop the terminal's
// modes are as they were. The probe leads its own session, so its group is orphaned; with
// --job it stands in for a job-control shell and runs the runner in a job of its own.

#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/fixture.h"
#include "support/process.h"

namespace orvextest {
namespace {

using testing::PrintToString;

// Each command writes "started" to the terminal once it runs, with this: a builtin, since
// bash takes a SIGINT that comes while it waits for a child that then exits normally as
// handled by the child, and goes on.
const std::string STARTED = "echo started >/dev/tty; ";

class ForegroundTest : public SandboxTest {
protected:
  // Starts the probe on command (after the probe's options) and waits until the command has
  // started.
  std::unique_ptr<PtyProcess> Start(const std::string& command,
                                    std::vector<std::string> options = {}) {
    options.push_back(command);
    auto terminal =
        std::make_unique<PtyProcess>(ORVEX_RUNNER_PROBE, options, Environment{}, WorkDir());
    // The whole line: Ctrl-C flushes what the terminal has not handed on yet.
    EXPECT_TRUE(terminal->WaitForOutput("started\r\n"))
        << command << ": " << PrintToString(terminal->Output());
    return terminal;
  }
};

// Whether the terminal's modes have ECHO and ICANON, as the probe's own start left them.
bool echoesLines(const termios& modes) {
  return (modes.c_lflag & ECHO) != 0 && (modes.c_lflag & ICANON) != 0;
}

// The command's group is the terminal's foreground group while it runs (fields 5 and 8 of
// /proc/PID/stat), and the probe's again afterwards.
TEST_F(ForegroundTest, TheCommandHasTheTerminalWhileItRuns) {
  auto terminal =
      Start(STARTED + "set -- $(cut -d' ' -f5,8 /proc/$$/stat); [ $1 = $2 ] && echo ours");
  EXPECT_EQ(terminal->Wait(), Exited(0));
  EXPECT_EQ(terminal->Stderr(), "ours\n");
}

// Ctrl-C and Ctrl-\ go to the command. When one ends it, the terminal's line, where it
// echoed "^C", is ended, so that what follows starts on a line of its own; a command that
// handles the key, or a terminal that echoed nothing, leaves the line as it is.
TEST_F(ForegroundTest, KeysTypedAtTheTerminalReachTheCommand) {
  struct Case {
    std::string_view name;
    std::string command;
    std::string key;
    std::string report;
    std::string ending;  // of what the terminal shows
  };
  const Case cases[] = {
      {"Ctrl-C", STARTED + "exec sleep 30", "\x03", "signal: interrupt\n", "started\r\n^C\r\n"},
      // bash ignores SIGQUIT, so the shell becomes sh, which takes it at its default.
      {"Ctrl-\\", "exec sh -c '" + STARTED + "exec sleep 30'", "\x1c", "signal: quit\n",
       "started\r\n^\\\r\n"},
      {"Ctrl-C, handled",
       "trap 'echo caught; exit 0' INT; " + STARTED + "while :; do sleep 0.05; done", "\x03",
       "caught\n", "started\r\n^C"},
      {"Ctrl-C, echo off", "stty -echo </dev/tty; " + STARTED + "exec sleep 30", "\x03",
       "signal: interrupt\n", "started\r\n"},
  };
  for (const Case& c : cases) {
    auto terminal = Start(c.command);
    terminal->Send(c.key);
    EXPECT_EQ(terminal->Wait(), Exited(0)) << c.name;
    EXPECT_EQ(terminal->Stderr(), c.report) << c.name;
    EXPECT_TRUE(terminal->Output().ends_with(c.ending))
        << c.name << ": " << PrintToString(terminal->Output());
    EXPECT_TRUE(echoesLines(terminal->Terminal())) << c.name;
  }
}

// A command that stops stops orvex too, so that the shell that started orvex gets the
// terminal back; continued, both go on, and a key typed meanwhile is not lost. With its
// group orphaned the kernel drops SIGTSTP, as nothing could continue it, and the command
// goes on at once. While stopped the terminal has orvex's modes, and the command, when
// continued, finds those, not its own.
TEST_F(ForegroundTest, ACommandThatStopsStopsOrvexUntilBothAreContinued) {
  struct Case {
    std::string_view name;
    std::string command;  // after STARTED
    bool stops;
    std::string typed;  // while stopped; the terminal echoes it
    std::string report;
  };
  const Case cases[] = {
      {"SIGSTOP", "kill -STOP $$; echo after", true, "", "after\n"},
      // bash ignores SIGQUIT, so the shell becomes sh, which takes both keys at their default.
      {"SIGSTOP, then Ctrl-C", "exec sh -c 'kill -STOP $$; echo after'", true, "\x03",
       "signal: interrupt\n"},
      {"SIGSTOP, then Ctrl-\\", "exec sh -c 'kill -STOP $$; echo after'", true, "\x1c",
       "signal: quit\n"},
      {"SIGSTOP with echo and lines off", "stty -echo -icanon </dev/tty; kill -STOP $$; echo after",
       true, "", "after\n"},
      {"SIGTSTP with the group orphaned", "kill -TSTP $$; echo after", false, "", "after\n"},
  };
  for (const Case& c : cases) {
    auto terminal = Start(STARTED + c.command);
    if (c.stops) {
      ASSERT_TRUE(terminal->WaitUntilStopped()) << c.name;
      EXPECT_TRUE(echoesLines(terminal->Terminal())) << c.name;
      if (!c.typed.empty()) {
        terminal->Send(c.typed);
        // The terminal echoes the key once it has sent the signal.
        ASSERT_TRUE(terminal->WaitForOutput(c.typed == "\x03" ? "^C" : "^\\")) << c.name;
      }
      terminal->Signal(SIGCONT);
    }
    EXPECT_EQ(terminal->Wait(), Exited(0)) << c.name;
    EXPECT_EQ(terminal->Stderr(), c.report) << c.name;
    EXPECT_TRUE(echoesLines(terminal->Terminal())) << c.name;
  }
}

// A command that dies of a signal gets no chance to put the terminal's modes back, so the
// runner does, as a job-control shell does; one that exits keeps the modes it set.
TEST_F(ForegroundTest, AKilledCommandLeavesTheTerminalsModesAsTheyWere) {
  struct Case {
    std::string command;  // after STARTED
    std::string report;
    bool echoesLines;
  };
  const Case cases[] = {
      {"stty -echo -icanon </dev/tty; kill -KILL $$", "signal: killed\n", true},
      {"stty -echo -icanon </dev/tty; exit 3", "exit status 3\n", false},
      {"stty -echo -icanon </dev/tty", "", false},
  };
  for (const Case& c : cases) {
    auto terminal = Start(STARTED + c.command);
    EXPECT_EQ(terminal->Wait(), Exited(0)) << c.command;
    EXPECT_EQ(terminal->Stderr(), c.report) << c.command;
    EXPECT_EQ(echoesLines(terminal->Terminal()), c.echoesLines) << c.command;
  }
}

// Whether pid comes to a state that holds, within a bound so that a test fails instead of
// hanging.
bool comesTo(pid_t pid, const std::function<bool(const ProcessState&)>& holds) {
  using namespace std::chrono_literals;
  for (int i = 0; i < 10000; ++i) {
    const std::optional<ProcessState> state = StateOf(pid);
    if (!state) return false;
    if (holds(*state)) return true;
    std::this_thread::sleep_for(1ms);
  }
  return false;
}

// Stopped with the command by Ctrl-Z (or by a SIGTSTP sent to orvex, which stops the
// command first), continued in the background by bg and brought back by fg, orvex gets the
// terminal from a job-control shell and no SIGCONT, since it runs; it notices, and the
// command has the terminal again: Ctrl-Z stops both, Ctrl-C ends the command and the line.
// A key typed at once, before orvex could notice, reaches orvex, which hands the terminal
// over first.
TEST_F(ForegroundTest, AfterBgAndFgTheCommandHasTheTerminalAgain) {
  struct Case {
    std::string_view name;
    std::string stopsBy;       // what the command runs to stop first; empty: Ctrl-Z is typed
    bool waitsForTheHandOver;  // after fg, until the command's group has the terminal
    bool stopsAgain;           // Ctrl-Z, then fg with SIGCONT; else Ctrl-C at once
  };
  const Case cases[] = {
      {"Ctrl-Z, the hand-over noticed, then Ctrl-Z", "", true, true},
      {"Ctrl-Z, then Ctrl-Z at once", "", false, true},
      {"Ctrl-Z, then Ctrl-C at once", "", false, false},
      {"SIGTSTP sent to orvex, the hand-over noticed, then Ctrl-C", "kill -TSTP $PPID; ", true,
       false},
  };
  const auto commandHasTheTerminal = [](const ProcessState& s) {
    return s.TerminalGroup == s.Group;
  };
  for (const Case& c : cases) {
    auto terminal =
        Start("echo $$ >sleep.pid; " + STARTED + c.stopsBy + "exec sleep 30", {"--job"});
    pid_t sleep = 0;
    std::ifstream(WorkDir() + "/sleep.pid") >> sleep;
    ASSERT_GT(sleep, 0) << c.name;
    if (c.stopsBy.empty()) terminal->Send("\x1a");
    ASSERT_TRUE(terminal->WaitForOutput("stopped 1\r\n")) << c.name;
    EXPECT_EQ(StateOf(sleep).value_or(ProcessState{}).State, 'T') << c.name;
    terminal->Send("bg\n");
    // Continued by orvex, which has looked for the terminal in the background by then.
    ASSERT_TRUE(comesTo(sleep, [](const ProcessState& s) { return s.State != 'T'; })) << c.name;
    terminal->Send("fg\n");
    // The shell's group is its session's.
    ASSERT_TRUE(comesTo(sleep, [](const ProcessState& s) { return s.TerminalGroup != s.Session; }))
        << c.name;
    if (c.waitsForTheHandOver) {
      ASSERT_TRUE(comesTo(sleep, commandHasTheTerminal)) << c.name;
    }
    if (c.stopsAgain) {
      terminal->Send("\x1a");
      ASSERT_TRUE(terminal->WaitForOutput("stopped 2\r\n")) << c.name;
      EXPECT_EQ(StateOf(sleep).value_or(ProcessState{}).State, 'T') << c.name;
      terminal->Send("fg\n");
      ASSERT_TRUE(comesTo(sleep, commandHasTheTerminal)) << c.name;
    }
    terminal->Send("\x03");
    EXPECT_EQ(terminal->Wait(), Exited(0)) << c.name;
    EXPECT_EQ(terminal->Stderr(), "signal: interrupt\n") << c.name;
    EXPECT_TRUE(terminal->Output().ends_with("^C\r\n"))
        << c.name << ": " << PrintToString(terminal->Output());
    EXPECT_TRUE(echoesLines(terminal->Terminal())) << c.name;
  }
}

}  // namespace
}  // namespace orvextest
