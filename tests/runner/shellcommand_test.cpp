// SPDX-License-Identifier: MIT
// The runner in-process, in the sandbox and without a controlling terminal: what runs,
// how it ends, its process group, and the signals sent to orvex passed on to it. Here the
// test process is orvex: $PPID in a command names it.

#include "runner/shellcommand.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/fd.h"
#include "platform/signals.h"
#include "support/fixture.h"

namespace orvextest {
namespace {

using namespace std::chrono_literals;

// The bytes the command wrote, in one string.
std::string outputOf(const CommandResult& result) {
  std::string output;
  for (const std::string_view piece : result.Output.views()) output += piece;
  return output;
}

class RunnerTest : public SandboxTest {
protected:
  void SetUp() override {
    SandboxTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // The command runs where orvex runs, with its environment: here the test's own.
    before_ = std::filesystem::current_path();
    std::filesystem::current_path(WorkDir());
    ::setenv("ORVEX_RUNNER_VARIABLE", "inherited", 1);
    // The terminal the tests may have been started from is given up, so that no command
    // here is handed the terminal of the person running them.
    if (const Fd tty(::open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY));
        tty.valid() && ::getsid(0) != ::getpid())
      ::ioctl(tty.get(), TIOCNOTTY);
  }
  void TearDown() override {
    if (!before_.empty()) std::filesystem::current_path(before_);
    SandboxTest::TearDown();
  }

private:
  std::filesystem::path before_;
};

// Every row runs again under a parent that ignores SIGCHLD, under which the kernel would
// reap the shell unseen.
TEST_F(RunnerTest, ReportsWhatTheCommandWroteAndHowItEnded) {
  struct Case {
    std::string_view command;
    std::string output;
    std::string error = "";
    int signal = 0;
  };
  const Case cases[] = {
      {"printf 'no line end'", "no line end"},
      {"printf 'b\\na\\n' | sort", "a\nb\n"},
      {"echo shown; echo hidden >&2", "shown\n"},
      {"readlink /proc/self/fd/0 /proc/self/fd/2", "/dev/null\n/dev/null\n"},
      {"echo \"$ORVEX_RUNNER_VARIABLE\" \"$(pwd)\"", "inherited " + WorkDir() + "\n"},
      {"echo {a,b}", "a b\n"},
      // More than the first pieces hold.
      {"head -c 300000 /dev/zero | tr '\\0' x", std::string(300000, 'x')},
      {"echo lost; exit 3", "lost\n", "exit status 3"},
      {"no-such-command-here", "", "exit status 127"},
      {"echo lost; kill -KILL $$", "lost\n", "signal: killed", SIGKILL},
      {"kill -TERM $$", "", "signal: terminated", SIGTERM},
      // The shell is the command: a job it leaves behind holding the output is not waited
      // for (the test's time limit would end a run that waited 30 s).
      {"sleep 30 & echo $! >> background.pid; echo started", "started\n"},
  };
  const auto check = [](const Case& c, std::string_view how) {
    const CommandResult result = runShellCommand(std::string(c.command));
    EXPECT_EQ(outputOf(result), c.output) << c.command << how;
    EXPECT_EQ(result.Error, c.error) << c.command << how;
    EXPECT_EQ(result.Signal, c.signal) << c.command << how;
    EXPECT_EQ(result.Received, 0) << c.command << how;
  };
  for (const Case& c : cases) check(c, "");
  std::signal(SIGCHLD, SIG_IGN);
  for (const Case& c : cases) check(c, " (SIGCHLD ignored)");
  std::signal(SIGCHLD, SIG_DFL);
  std::ifstream background(WorkDir() + "/background.pid");
  for (pid_t job = 0; background >> job;)
    if (job > 0) ::kill(job, SIGKILL);
}

// The bits of a signal mask that /proc/PID/status shows in hex after field (as "SigBlk:").
unsigned long long maskIn(const std::string& status, const std::string& field) {
  const std::size_t at = status.find(field);
  return at == std::string::npos ? ~0ULL
                                 : std::stoull(status.substr(at + field.size()), nullptr, 16);
}

// The command starts with no signal held back and SIGINT, SIGQUIT, SIGPIPE and SIGCHLD at
// their defaults, though orvex holds back the signals it relays and its caller may have
// held back or ignored others.
TEST_F(RunnerTest, TheCommandStartsWithNoSignalHeldBackAndItsSignalsAtTheirDefaults) {
  constexpr int IGNORED[] = {SIGINT, SIGQUIT, SIGPIPE, SIGCHLD};
  for (const int sig : IGNORED) std::signal(sig, SIG_IGN);
  CommandResult result;
  {
    const SignalsHeldBack held({SIGUSR1, SIGWINCH});
    result = runShellCommand("exec cat /proc/self/status");
  }
  for (const int sig : IGNORED) std::signal(sig, SIG_DFL);
  const std::string status = outputOf(result);
  ASSERT_EQ(result.Error, "") << status;
  EXPECT_EQ(maskIn(status, "\nSigBlk:"), 0U) << status;
  for (const int sig : IGNORED)
    EXPECT_EQ(maskIn(status, "\nSigIgn:") & (1ULL << (sig - 1)), 0U) << sig << status;
}

// A command line holding a NUL byte is refused, not started: a shell would see only the
// text before it.
TEST_F(RunnerTest, ACommandLineHoldingNulIsRefusedUnrun) {
  const std::string refusal =
      "not run: the command holds a NUL byte (shown as ^@), and a shell would see only the "
      "text before it";
  const std::string command("touch made\0; echo ran", 21);
  EXPECT_EQ(refusalOf(command), refusal);
  EXPECT_EQ(refusalOf("touch made; echo ran"), "");
  const CommandResult result = runShellCommand(command);
  EXPECT_EQ(result.Error, refusal);
  EXPECT_EQ(outputOf(result), "");
  EXPECT_FALSE(std::filesystem::exists(WorkDir() + "/made"));
}

// Where /bin/bash is not executable the command runs in /bin/sh, without brace expansion;
// where neither is, it is not started, and the result says why.
TEST_F(RunnerTest, WithoutBashTheCommandRunsInShAndWithoutEitherItDoesNotStart) {
  struct Case {
    std::vector<std::string> hidden;  // bind-mounted over with /dev/null
    std::string output;
    std::string error;
  };
  const Case cases[] = {
      {{"/bin/bash"}, "{a,b}\n", ""},
      {{"/bin/bash", "/bin/sh"}, "", "fork/exec /bin/sh: " + std::string(std::strerror(EACCES))},
  };
  for (const Case& c : cases) {
    std::vector<std::string> mounted;
    for (const std::string& shell : c.hidden) {
      const std::string path = std::filesystem::canonical(shell);
      ASSERT_EQ(::mount("/dev/null", path.c_str(), nullptr, MS_BIND, nullptr), 0)
          << "bind-mount over " << path << ": " << std::strerror(errno);
      mounted.push_back(path);
    }
    const CommandResult result = runShellCommand("echo {a,b}");
    for (const std::string& path : mounted) ::umount2(path.c_str(), MNT_DETACH);
    EXPECT_EQ(outputOf(result), c.output) << c.hidden.size();
    EXPECT_EQ(result.Error, c.error) << c.hidden.size();
  }
}

// The command leads a process group of its own, in orvex's session: the group is what
// the relay signals, and where there is no terminal nothing is handed over.
TEST_F(RunnerTest, TheCommandLeadsAProcessGroupOfItsOwn) {
  const CommandResult result = runShellCommand("echo $$; cut -d' ' -f5,6 /proc/$$/stat");
  const std::string output = outputOf(result);
  ASSERT_EQ(result.Error, "") << output;
  const std::string shell = output.substr(0, output.find('\n'));
  EXPECT_EQ(output, shell + "\n" + shell + " " + std::to_string(::getsid(0)) + "\n");
}

// SIGINT, SIGTERM and SIGHUP sent to orvex alone while the command runs go on to the
// command, which ends by them instead of outliving orvex; SIGTERM and SIGHUP are kept for
// orvex to end by once it has reported.
TEST_F(RunnerTest, SignalsSentToOrvexGoOnToTheCommand) {
  struct Case {
    int sig;
    std::string command;
    std::string error;
    int received;
  };
  const Case cases[] = {
      {SIGINT, "kill -INT $PPID; sleep 30", "signal: interrupt", 0},
      {SIGTERM, "kill -TERM $PPID; sleep 30", "signal: terminated", SIGTERM},
      {SIGHUP, "kill -HUP $PPID; sleep 30", "signal: hangup", SIGHUP},
  };
  for (const Case& c : cases) {
    const CommandResult result = runShellCommand(c.command);
    EXPECT_EQ(result.Error, c.error) << c.command;
    EXPECT_EQ(result.Signal, c.sig) << c.command;
    EXPECT_EQ(result.Received, c.received) << c.command;
  }
}

// Whether pid is gone or a zombie, within a bound so that a test fails instead of hanging.
bool endsSoon(pid_t pid) {
  const std::string stat = "/proc/" + std::to_string(pid) + "/stat";
  for (int i = 0; i < 1000; ++i) {
    std::ifstream file(stat);
    std::string line;
    if (!std::getline(file, line)) return true;
    const std::size_t end = line.rfind(") ");
    if (end != std::string::npos && line.compare(end + 2, 1, "Z") == 0) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

// A SIGTERM or SIGHUP sent to orvex reaches every process of the command, not only the
// shell: each writes its pid to $PIDS, the signal goes to orvex once all have, and none
// is left once the runner returns.
TEST_F(RunnerTest, ASignalSentToOrvexEndsEveryProcessOfTheCommand) {
  const std::string sleeper = "sh -c 'echo $$ >> \"$PIDS\"; exec sleep 300'";
  const std::string reader = "sh -c 'echo $$ >> \"$PIDS\"; exec cat'";
  struct Case {
    std::string_view name;
    int sig;
    std::string command;
    std::size_t processes;
    std::string error;
  };
  const Case cases[] = {
      {"TERM, a pipeline", SIGTERM, sleeper + " | " + reader + "; echo done", 2,
       "signal: terminated"},
      {"HUP, a pipeline", SIGHUP, sleeper + " | " + reader + "; echo done", 2, "signal: hangup"},
      {"TERM, a list", SIGTERM, sleeper + "; echo done", 1, "signal: terminated"},
      {"HUP, a list", SIGHUP, sleeper + "; echo done", 1, "signal: hangup"},
      {"TERM, a background job and one a subshell left", SIGTERM,
       sleeper + " & (" + sleeper + " &); wait; echo done", 2, "signal: terminated"},
  };
  const std::string pidFile = WorkDir() + "/pids";
  ::setenv("PIDS", pidFile.c_str(), 1);
  for (const Case& c : cases) {
    std::filesystem::remove(pidFile);
    std::vector<pid_t> pids;
    // Signals orvex once every process has written its pid, while the runner waits.
    std::thread sender([&] {
      // Held back here for the thread's life, so that the signal, sent to the process,
      // waits for the runner, which holds it back too.
      const sigset_t held = signalSet(std::array{c.sig});
      ::pthread_sigmask(SIG_BLOCK, &held, nullptr);
      for (int i = 0; i < 1000 && pids.size() < c.processes; ++i) {
        std::this_thread::sleep_for(10ms);
        std::ifstream file(pidFile);
        pids.clear();
        for (pid_t pid = 0; file >> pid;) pids.push_back(pid);
      }
      if (pids.size() == c.processes) ::kill(::getpid(), c.sig);
    });
    const CommandResult result = runShellCommand(c.command);
    sender.join();
    ASSERT_EQ(pids.size(), c.processes) << c.name;
    EXPECT_EQ(result.Error, c.error) << c.name;
    EXPECT_EQ(result.Received, c.sig) << c.name;
    for (const pid_t pid : pids) {
      EXPECT_TRUE(endsSoon(pid)) << c.name << ": process " << pid << " is left";
      ::kill(pid, SIGKILL);
    }
  }
}

}  // namespace
}  // namespace orvextest
