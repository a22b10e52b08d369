// SPDX-License-Identifier: MIT
#pragma once

#include <sys/resource.h>
#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/fd.h"

namespace orvextest {

class ChildProcess;

// Variables set on top of the clean environment; a later entry replaces an earlier one.
using Environment = std::vector<std::pair<std::string, std::string>>;

// How RunProcess starts a child.
struct RunOptions {
  std::string Stdin;  // written to a pipe that is then closed
  // Set on top of the clean environment (PATH, LANG=C, and HOME, TMPDIR, TMUX_TMPDIR
  // and the sanitizers' option variables as this process has them); no proxy variable
  // unless given here.
  Environment Env;
  std::string WorkingDirectory;  // empty: this process's
  // The child's file-size limit (RLIMIT_FSIZE) in bytes, as `ulimit -f` sets it; none
  // given: this process's.
  std::optional<rlim_t> FileSizeLimit;
  // Signals the child starts with ignored, as a parent that ignores them leaves them
  // (`trap '' CHLD`); every other one at its default.
  std::vector<int> Ignored;
  // Whether the child may trace a process that is not dumpable, as orvex makes itself, and
  // read its /proc files, as strace -P does: it holds CAP_SYS_PTRACE, the one capability
  // the sandbox lends, and so does what it starts (orvex under strace, which runs no
  // command there). Every other child holds none.
  bool Tracer = false;
  // How long the child may run before it is killed.
  std::chrono::seconds Limit = std::chrono::seconds(20);
};

// How a child ended.
struct ExitStatus {
  int Code = -1;   // exit code, or -1 when a signal ended it
  int Signal = 0;  // the terminating signal, or 0
  bool TimedOut = false;
  bool operator==(const ExitStatus&) const = default;
};
[[nodiscard]] ExitStatus Exited(int code);
[[nodiscard]] ExitStatus KilledBy(int signal);
std::ostream& operator<<(std::ostream& out, const ExitStatus& status);

struct RunResult {
  std::string Stdout;
  std::string Stderr;
  ExitStatus Status;
};

// Runs binary with args in a new session (no controlling terminal), stdout and stderr
// on pipes. A child still running after options.Limit is killed with its process group
// and the current test fails. Throws std::runtime_error when the binary cannot be started.
[[nodiscard]] RunResult RunProcess(const std::string& binary, const std::vector<std::string>& args,
                                   const RunOptions& options = {});

// Whether a test that cannot run here fails rather than skips: under ORVEX_TEST_NO_SKIP=1,
// which the test command sets, a missing tool or sandbox is a failure naming it.
[[nodiscard]] bool SkipsAreFailures();

// What /proc/PID/stat says of a process after its name: its state (R, S, T, Z...), its
// process group, its session and its terminal's foreground group.
struct ProcessState {
  char State = 0;
  pid_t Group = 0;
  pid_t Session = 0;
  pid_t TerminalGroup = 0;
};

// pid's state now, or nullopt once it is gone.
[[nodiscard]] std::optional<ProcessState> StateOf(pid_t pid);

// Whether process pid is stopped (by SIGSTOP, say).
[[nodiscard]] bool IsStopped(pid_t pid);

// A pseudo-terminal's size in character cells; 0 for a figure it does not know.
struct WindowSize {
  unsigned short Rows = 0;
  unsigned short Columns = 0;
};

// Where a PtyProcess's standard output goes: to the terminal, or to a pipe, as with
// `orvex ... > out.txt` or `orvex ... | tee log` typed at a terminal.
enum class PtyStdout { Terminal, Pipe };

// A child whose standard input and output are a new pseudo-terminal that is its
// controlling terminal (default line discipline: echo, canonical input, ISIG, ONLCR),
// with stderr on a pipe and the environment as for RunProcess. The child leads its own
// session, so its process group is orphaned. The destructor kills and reaps a child
// still running.
class PtyProcess {
public:
  // Throws std::runtime_error when the terminal or the child cannot be set up. An empty
  // workingDirectory keeps this process's. The terminal has window's size before the
  // child starts; by default 0 x 0, the size a new pseudo-terminal does not know.
  PtyProcess(const std::string& binary, const std::vector<std::string>& args,
             const Environment& env = {}, const std::string& workingDirectory = "",
             WindowSize window = {}, PtyStdout stdoutTo = PtyStdout::Terminal);
  ~PtyProcess();
  PtyProcess(const PtyProcess&) = delete;
  PtyProcess& operator=(const PtyProcess&) = delete;

  // Types bytes at the terminal: "\n" ends a line, "\x03" is Ctrl-C.
  void Send(std::string_view bytes);
  // Reads until the terminal output holds text; false at timeout or when the child ends first.
  [[nodiscard]] bool WaitForOutput(std::string_view text,
                                   std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // As WaitForOutput, for text in the output from its byte from on: what came after a step.
  [[nodiscard]] bool WaitForOutputFrom(
      std::size_t from, std::string_view text,
      std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Gives the terminal window's size; the kernel sends SIGWINCH to its foreground job.
  void Resize(WindowSize window);
  // The terminal's current settings, as the child sees them.
  [[nodiscard]] termios Terminal() const;
  // Sends sig to the child, then waits until the signal is no longer pending and the
  // child waits for input again (read(2) on standard input, or poll(2)): a handler for
  // sig has returned, or a loop has taken it.
  // false at timeout or when the child ends first.
  [[nodiscard]] bool SignalWhileReading(
      int sig, std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Sends sig to the child.
  void Signal(int sig);
  // Waits until the child is stopped (by SIGSTOP, say). false at timeout or when the child
  // ends first.
  [[nodiscard]] bool WaitUntilStopped(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Waits until the child sleeps in the system call number (SYS_flock, say). false at
  // timeout or when the child ends first.
  [[nodiscard]] bool WaitUntilBlockedIn(
      long number, std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Waits until the terminal holds bytes typed that the child has not read yet (TIOCINQ;
  // with canonical input on, only whole lines count). false at timeout or when the child
  // ends first.
  [[nodiscard]] bool WaitUntilTypedAhead(
      std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Closes the terminal's other side, as closing its window does: the kernel hangs the
  // terminal up. Output() then keeps what came before, and Terminal() may not be asked.
  void HangUp();
  // Reads all output until the child has ended; at the timeout kills it and fails the test.
  ExitStatus Wait(std::chrono::milliseconds timeout = std::chrono::seconds(20));

  // Everything the child wrote to the terminal so far, line discipline applied ("\r\n").
  [[nodiscard]] const std::string& Output() const { return output_; }
  [[nodiscard]] const std::string& Stderr() const { return stderr_; }
  // What the child wrote to standard output, with PtyStdout::Pipe.
  [[nodiscard]] const std::string& Stdout() const { return stdout_; }

private:
  // Reads what is there; true once the child has ended and both streams are drained.
  bool pump(std::chrono::milliseconds wait);

  Fd master_;
  Fd stderrPipe_;
  Fd stdoutPipe_;
  std::unique_ptr<ChildProcess> child_;
  bool terminalDrained_ = false;
  std::string output_;
  std::string stderr_;
  std::string stdout_;
};

// A pseudo-terminal that is no process's controlling terminal, for a child's standard
// input on a terminal other than its own (orvex ... < /dev/pts/N). The test types and
// reads at its other side. Throws std::runtime_error when it cannot be set up.
class SpareTerminal {
public:
  SpareTerminal();
  [[nodiscard]] const std::string& Path() const { return path_; }
  // Types bytes at the terminal.
  void Send(std::string_view bytes);
  // Reads until the terminal output holds text; false at timeout.
  [[nodiscard]] bool WaitForOutput(std::string_view text,
                                   std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Everything written to the terminal so far, line discipline applied ("\r\n").
  [[nodiscard]] const std::string& Output() const { return output_; }
  // The terminal's current settings.
  [[nodiscard]] termios Terminal() const;
  // Gives the terminal window's size; no process has it as its controlling terminal, so
  // none is sent SIGWINCH.
  void Resize(WindowSize window);
  // Closes the terminal's other side (and this one), as closing its window does: the
  // kernel hangs it up for every process that has it open.
  void HangUp();

private:
  Fd master_;
  Fd slave_;  // held, so the terminal stays open between the children that use it
  std::string path_;
  std::string output_;
};

// The number of times text occurs in output, none overlapping: how often a terminal was
// shown a line, say.
[[nodiscard]] std::size_t Occurrences(std::string_view output, std::string_view text);

}  // namespace orvextest
