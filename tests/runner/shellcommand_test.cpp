// SPDX-License-Identifier: MIT
// The runner in-process, in the sandbox and without a controlling terminal: what runs,
// how it ends, its process group, and the signals sent to orvex passed on to it. Here the
// test process is orvex: $PPID in a command names it.

#include "runner/shellcommand.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/fd.h"
#include "platform/signals.h"
#include "support/fixture.h"
#include "support/process.h"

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

// The command runs in a process group of its own, in orvex's session: the group is what
// the relay signals.
TEST_F(RunnerTest, TheCommandRunsInAProcessGroupOfItsOwn) {
  const CommandResult result = runShellCommand("cut -d' ' -f5,6 /proc/$$/stat");
  std::istringstream output(outputOf(result));
  ASSERT_EQ(result.Error, "") << output.str();
  pid_t group = 0;
  pid_t session = 0;
  output >> group >> session;
  EXPECT_GT(group, 0) << output.str();
  EXPECT_NE(group, ::getpgrp()) << output.str();
  EXPECT_EQ(session, ::getsid(0)) << output.str();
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

// The pids in file once it holds count of them, within a bound so that a test fails
// instead of hanging; fewer after that.
std::vector<pid_t> pidsIn(const std::string& file, std::size_t count) {
  std::vector<pid_t> pids;
  for (int i = 0; i < 1000 && pids.size() < count; ++i) {
    std::this_thread::sleep_for(10ms);
    std::ifstream in(file);
    pids.clear();
    for (pid_t pid = 0; in >> pid;) pids.push_back(pid);
  }
  return pids;
}

// Whether pid comes to a state (R, S, T, Z..., or 0 once it is gone) for which holds is
// true, within a bound so that a test fails instead of hanging.
bool comesSoon(pid_t pid, bool (*holds)(char)) {
  for (int i = 0; i < 1000; ++i) {
    const std::optional<ProcessState> state = StateOf(pid);
    if (holds(state ? state->State : 0)) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

bool ended(char state) { return state == 0 || state == 'Z'; }
bool stopped(char state) { return state == 'T'; }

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
      // Every signal held back here for the thread's life, so that those sent to the process,
      // this one and the SIGCHLD of the shell's end, wait for the runner, which takes them.
      sigset_t held;
      sigfillset(&held);
      ::pthread_sigmask(SIG_BLOCK, &held, nullptr);
      pids = pidsIn(pidFile, c.processes);
      if (pids.size() == c.processes) ::kill(::getpid(), c.sig);
    });
    const CommandResult result = runShellCommand(c.command);
    sender.join();
    ASSERT_EQ(pids.size(), c.processes) << c.name;
    EXPECT_EQ(result.Error, c.error) << c.name;
    EXPECT_EQ(result.Received, c.sig) << c.name;
    for (const pid_t pid : pids) {
      EXPECT_TRUE(comesSoon(pid, ended)) << c.name << ": process " << pid << " is left";
      ::kill(pid, SIGKILL);
    }
  }
}

// The processes of group that are alive, zombies not counted, from every process's
// /proc/PID/stat.
std::vector<pid_t> livingIn(pid_t group) {
  std::vector<pid_t> living;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = std::stoi(name);
    const std::optional<ProcessState> state = StateOf(pid);
    if (state && state->Group == group && state->State != 'Z') living.push_back(pid);
  }
  return living;
}

// Nothing of the command outlives orvex killed by SIGKILL, which it cannot catch: a guard,
// which leads the command's group, ends the group once orvex has died, also where the
// group is stopped, the guard with it, by SIGSTOP. A command that ends leaves its jobs in
// the background running, and the guard is gone. The runner runs in a child, orvex's
// stand-in; each process of the command writes its pid to $PIDS.
TEST_F(RunnerTest, NothingOfTheCommandOutlivesAKilledOrvexButItsJobsOutliveItsEnd) {
  const auto process = [](std::string_view command) {
    return "sh -c 'echo $$ >> \"$PIDS\"; " + std::string(command) + "'";
  };
  struct Case {
    std::string_view name;
    std::string command;
    std::size_t processes;
    bool killed;      // the stand-in killed with SIGKILL once every process has started
    bool stopsFirst;  // the stand-in stopped, with the command, before that
  };
  const Case cases[] = {
      {"killed, a pipeline", process("exec sleep 42") + " | " + process("exec sleep 43"), 2, true,
       false},
      // The kernel continues an orphaned group that is stopped, with SIGHUP first.
      {"killed, the group stopped", process("trap \"\" HUP; kill -STOP 0; exec sleep 42"), 1, true,
       true},
      {"ended, a job left in the background", process("exec sleep 30") + " &", 1, false, false},
  };
  const std::string pidFile = WorkDir() + "/pids";
  ::setenv("PIDS", pidFile.c_str(), 1);
  for (const Case& c : cases) {
    std::filesystem::remove(pidFile);
    const pid_t orvex = ::fork();
    ASSERT_GE(orvex, 0) << c.name << ": fork: " << std::strerror(errno);
    if (orvex == 0) {
      // A session of its own, so that once it has died the command's group has no parent
      // in its session left and the kernel continues it when stopped, wherever the tests
      // run: the init of a PID namespace the tests run in may share their session.
      ::setsid();
      try {
        static_cast<void>(runShellCommand(c.command));
      } catch (...) {
        ::_exit(1);
      }
      ::_exit(0);
    }
    const std::vector<pid_t> pids = pidsIn(pidFile, c.processes);
    const pid_t group = pids.empty() ? 0 : ::getpgid(pids.front());
    if (c.stopsFirst) {
      EXPECT_TRUE(comesSoon(orvex, stopped)) << c.name;
    }
    if (c.killed) ::kill(orvex, SIGKILL);
    int status = 0;
    ::waitpid(orvex, &status, 0);
    EXPECT_EQ(pids.size(), c.processes) << c.name;
    ASSERT_GT(group, 0) << c.name;
    if (c.killed) {
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << c.name;
      std::vector<pid_t> left = livingIn(group);
      for (int i = 0; i < 1000 && !left.empty(); ++i) {
        std::this_thread::sleep_for(10ms);
        left = livingIn(group);
      }
      EXPECT_EQ(left, std::vector<pid_t>{}) << c.name;
    } else {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.name;
      EXPECT_EQ(livingIn(group), pids) << c.name;
    }
    for (const pid_t pid : pids) ::kill(pid, SIGKILL);
  }
}

}  // namespace
}  // namespace orvextest
