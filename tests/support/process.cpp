// SPDX-License-Identifier: MIT
#include "support/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>

#include "support/sandbox.h"
#include "support/syserror.h"

namespace orvextest {
namespace {

using Clock = std::chrono::steady_clock;

// Keeps pipe ends off 0, 1 and 2 even when this process started with one closed, so
// the child's dup2 calls never overwrite one another.
Fd aboveStandardStreams(int fd) {
  // A negative fd passes through unchanged, so callers such as openTerminal can still test for the
  // failed open.
  if (fd < 0 || fd > 2) return Fd(fd);
  // Picks the lowest free descriptor from 3 up: a pipe end that landed on 1 moves to 3 if that is
  // free, and the old number is closed.
  Fd moved(::fcntl(fd, F_DUPFD_CLOEXEC, 3));
  ::close(fd);
  if (!moved.valid()) ThrowErrno("fcntl F_DUPFD_CLOEXEC");
  return moved;
}

// The read end comes first. Both ends are close-on-exec, so a child keeps only those that dup2 put
// on its standard streams.
std::pair<Fd, Fd> makePipe() {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) ThrowErrno("pipe2");
  Fd read = aboveStandardStreams(ends[0]);
  return {std::move(read), aboveStandardStreams(ends[1])};
}

// Null-terminated char* arrays over owned strings, built before fork.
class CStrings {
public:
  // The pointers refer to the strings' own buffers, so strings_ must not change after this. {"a",
  // "b"} gives a pointer to each string and then the null that execve needs as an end mark.
  explicit CStrings(std::vector<std::string> strings) : strings_(std::move(strings)) {
    for (std::string& s : strings_) pointers_.push_back(s.data());
    pointers_.push_back(nullptr);
  }
  char* const* get() const { return pointers_.data(); }

private:
  std::vector<std::string> strings_;
  std::vector<char*> pointers_;
};

// What the child does between fork and exec; everything is ready before fork.
struct ChildSetup {
  const char* directory = nullptr;  // working directory, or null to keep the parent's
  const char* terminal = nullptr;   // pty slave path for stdin, and for stdout unless stdoutFd
  int stdinFd = -1;
  int stdoutFd = -1;
  int stderrFd = -1;
  // Write end of the pipe that carries errno back to the parent when the child fails before or in
  // exec.
  int errorPipe = -1;
  bool limitFileSize = false;
  rlimit fileSizeLimit{};  // RLIMIT_FSIZE, when limitFileSize
  sigset_t ignored{};      // signals set to SIG_IGN, all others to SIG_DFL
  // Evaluated when the setup is made, so before fork; the child only reads the result.
  bool inSandbox = SandboxReady();
  bool tracer = false;  // CAP_SYS_PTRACE raised as ambient, so that it survives exec
};

// Only async-signal-safe calls: the parent may run threads.
[[noreturn]] void becomeChild(const ChildSetup& setup, char* const* argv, char* const* envp) {
  ::setsid();
  if (setup.directory != nullptr && ::chdir(setup.directory) != 0) {
    // Saved before write can change it. The parent reads this int from the pipe and throws it as
    // the reason the start failed.
    const int error = errno;
    [[maybe_unused]] const ssize_t ignored = ::write(setup.errorPipe, &error, sizeof error);
    ::_exit(127);
  }
  if (setup.terminal != nullptr) {
    // A session leader opening a terminal takes it as its controlling terminal.
    const int tty = ::open(setup.terminal, O_RDWR);
    if (tty < 0 || ::ioctl(tty, TIOCSCTTY, 0) != 0) {
      const int error = errno;
      [[maybe_unused]] const ssize_t ignored = ::write(setup.errorPipe, &error, sizeof error);
      ::_exit(127);
    }
    ::dup2(tty, STDIN_FILENO);
    ::dup2(setup.stdoutFd >= 0 ? setup.stdoutFd : tty, STDOUT_FILENO);
    // tty may itself have landed on 0, 1 or 2 if those were closed; closing it then would take
    // away a standard stream.
    if (tty > STDERR_FILENO) ::close(tty);
  } else {
    ::dup2(setup.stdinFd, STDIN_FILENO);
    ::dup2(setup.stdoutFd, STDOUT_FILENO);
  }
  ::dup2(setup.stderrFd, STDERR_FILENO);
  // Applied after fork, so the test process keeps its own limit.
  if (setup.limitFileSize) ::setrlimit(RLIMIT_FSIZE, &setup.fileSizeLimit);
  struct sigaction defaultAction = {};
  defaultAction.sa_handler = SIG_DFL;
  struct sigaction ignoreAction = {};
  ignoreAction.sa_handler = SIG_IGN;
  // Ignored signals stay ignored across exec, and RunProcess ignores SIGPIPE in the parent, so
  // each disposition is set afresh. SIGKILL and SIGSTOP cannot be changed; their calls fail
  // without effect.
  for (int sig = 1; sig < NSIG; ++sig)
    ::sigaction(sig, sigismember(&setup.ignored, sig) == 1 ? &ignoreAction : &defaultAction,
                nullptr);
  // The signal mask also survives exec, so a signal blocked in the forking thread would stay
  // blocked in the new program.
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
  // In the sandbox a tracer keeps CAP_SYS_PTRACE through exec, as ambient; any other child
  // holds nothing.
  if (setup.inSandbox &&
      (setup.tracer ? ::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_RAISE, CAP_SYS_PTRACE, 0, 0) != 0
                    : !DropEveryCapability())) {
    const int error = errno;
    [[maybe_unused]] const ssize_t ignored = ::write(setup.errorPipe, &error, sizeof error);
    ::_exit(127);
  }
  ::execve(argv[0], argv, envp);
  // Reached only when execve failed. On success the close-on-exec error pipe shuts, and the parent
  // reads end of file instead of a number.
  const int error = errno;
  [[maybe_unused]] const ssize_t ignored = ::write(setup.errorPipe, &error, sizeof error);
  ::_exit(127);
}

// The environment every child starts from, then overrides.
std::vector<std::string> childEnvironment(const Environment& overrides) {
  Environment variables = {{"PATH", "/usr/local/bin:/usr/bin:/bin"}, {"LANG", "C"}};
  // The sandbox's HOME and temporary directories, and the sanitizers' options.
  for (const char* name :
       {"HOME", "TMPDIR", "TMUX_TMPDIR", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
    if (const char* value = std::getenv(name)) variables.emplace_back(name, value);
  // An override replaces the entry of the same name, so LANG=C.UTF-8 leaves one LANG, not two.
  // Parent variables that are neither listed above nor overridden do not reach the child.
  for (const auto& [name, value] : overrides) {
    const auto same = std::find_if(variables.begin(), variables.end(),
                                   [&](const auto& v) { return v.first == name; });
    if (same != variables.end())
      same->second = value;
    else
      variables.emplace_back(name, value);
  }
  std::vector<std::string> entries;
  for (const auto& [name, value] : variables) entries.push_back(name + "=" + value);
  return entries;
}

// Callers wait without WUNTRACED, so a status means either a normal exit or death by a signal,
// never a stop.
ExitStatus fromWaitStatus(int status) {
  if (WIFEXITED(status)) return Exited(WEXITSTATUS(status));
  return KilledBy(WTERMSIG(status));
}

}  // namespace

// A started child, reaped on demand; killed with its process group if never reaped.
class ChildProcess {
public:
  // Returns only after the child's exec has succeeded, and throws when the child reports an error.
  // Everything the child needs, its strings included, is built before fork. setup is a copy, so
  // the error pipe can be filled in here.
  ChildProcess(const std::string& binary, const std::vector<std::string>& args,
               const Environment& env, ChildSetup setup) {
    std::vector<std::string> argv = {binary};
    argv.insert(argv.end(), args.begin(), args.end());
    const CStrings argvStrings(std::move(argv));
    const CStrings envStrings(childEnvironment(env));
    auto [errorRead, errorWrite] = makePipe();
    setup.errorPipe = errorWrite.get();
    pid_ = ::fork();
    if (pid_ < 0) ThrowErrno("fork");
    if (pid_ == 0) becomeChild(setup, argvStrings.get(), envStrings.get());
    // While the parent held this end, the read below could never reach end of file.
    errorWrite = Fd();
    int error = 0;
    ssize_t got;
    // Blocks until the child execs, which gives 0 bytes, or writes its errno. A signal arriving
    // meanwhile only repeats the read.
    while ((got = ::read(errorRead.get(), &error, sizeof error)) < 0 && errno == EINTR) {
    }
    // The child is about to exit with 127. It is reaped here because a constructor that throws
    // runs no destructor.
    if (got > 0) {
      ::waitpid(pid_, nullptr, 0);
      reaped_ = true;
      errno = error;
      ThrowErrno("starting " + binary);
    }
    pidfd_ = Fd(static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0)));
  }

  ~ChildProcess() {
    if (!reaped_) Kill();
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  [[nodiscard]] pid_t Pid() const { return pid_; }
  // Readable once the child has ended; -1 where pidfds are missing, so callers poll.
  [[nodiscard]] int PidFd() const { return pidfd_.get(); }
  [[nodiscard]] bool Reaped() const { return reaped_; }
  [[nodiscard]] const ExitStatus& Status() const { return status_; }

  // Reaps the child if it has ended; true once reaped.
  bool TryReap() {
    // Once reaped, the pid may belong to another process, so waitpid is not asked again.
    if (reaped_) return true;
    int status = 0;
    // WNOHANG makes waitpid return 0 at once while the child still runs.
    if (::waitpid(pid_, &status, WNOHANG) != pid_) return false;
    status_ = fromWaitStatus(status);
    reaped_ = true;
    return true;
  }

  // becomeChild called setsid, so the child leads a group numbered by its own pid, and the
  // negative pid reaches the descendants still in that group. Then waits for the child's end. A
  // child that was still running ends up as {-1, 9, true}, printed as "timed out, then killed by
  // signal 9 (Killed)".
  void Kill() {
    ::kill(-pid_, SIGKILL);
    ::kill(pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    status_ = fromWaitStatus(status);
    status_.TimedOut = true;
    reaped_ = true;
  }

private:
  pid_t pid_ = -1;
  Fd pidfd_;
  bool reaped_ = false;
  ExitStatus status_;
};

namespace {

int pollTimeout(Clock::time_point deadline, const ChildProcess& child) {
  // Rounded up, so that 0.4 ms left waits 1 ms instead of spinning with a timeout of 0.
  const long long left =
      std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  // Without a pidfd the child's end is noticed by polling every 10 ms.
  const long long limit = child.PidFd() < 0 ? std::min(left, 10LL) : left;
  // A passed deadline gives 0. Long waits are cut to a minute and the caller's loop asks again: 90
  // s left means one poll of up to 60 s, then another of up to 30 s.
  return static_cast<int>(std::clamp(limit, 0LL, 60000LL));
}

// Appends what fd has to sink; closes fd at end of stream or on an error.
void drain(Fd& fd, std::string& sink) {
  // One read per call is enough: bytes beyond 4096 keep the descriptor readable, so the next poll
  // returns at once.
  char chunk[4096];
  const ssize_t got = ::read(fd.get(), chunk, sizeof chunk);
  if (got > 0)
    sink.append(chunk, static_cast<std::size_t>(got));
  else if (got == 0 || (errno != EINTR && errno != EAGAIN))
    fd = Fd();
}

}  // namespace

ExitStatus Exited(int code) { return {code, 0, false}; }
// Code is -1, which no normal exit status (0 to 255) can equal.
ExitStatus KilledBy(int signal) { return {-1, signal, false}; }

std::ostream& operator<<(std::ostream& out, const ExitStatus& status) {
  if (status.TimedOut) out << "timed out, then ";
  if (status.Signal != 0)
    return out << "killed by signal " << status.Signal << " (" << strsignal(status.Signal) << ")";
  return out << "exit status " << status.Code;
}

RunResult RunProcess(const std::string& binary, const std::vector<std::string>& args,
                     const RunOptions& options) {
  // Writing to a child that stopped reading must fail with EPIPE, not kill the test.
  std::signal(SIGPIPE, SIG_IGN);
  auto [outRead, outWrite] = makePipe();
  auto [errRead, errWrite] = makePipe();
  auto [inRead, inWrite] = makePipe();
  ::fcntl(inWrite.get(), F_SETFL, O_NONBLOCK);
  // setup borrows descriptors and string pointers; options and the pipe ends above own them and
  // must live until the child has started.
  ChildSetup setup;
  if (!options.WorkingDirectory.empty()) setup.directory = options.WorkingDirectory.c_str();
  setup.stdinFd = inRead.get();
  setup.stdoutFd = outWrite.get();
  setup.stderrFd = errWrite.get();
  sigemptyset(&setup.ignored);
  for (const int sig : options.Ignored) sigaddset(&setup.ignored, sig);
  setup.tracer = options.Tracer;
  if (options.FileSizeLimit) {
    // Only the soft limit is lowered; the hard one stays, as `ulimit -S -f` leaves it.
    if (::getrlimit(RLIMIT_FSIZE, &setup.fileSizeLimit) != 0) ThrowErrno("getrlimit");
    setup.fileSizeLimit.rlim_cur = *options.FileSizeLimit;
    setup.limitFileSize = true;
  }
  ChildProcess child(binary, args, options.Env, setup);
  // The child has its own copies now. Holding the write ends here would keep the output pipes from
  // ever reaching end of file, and holding the read end would keep writes from failing once the
  // child stops reading.
  inRead = Fd();
  outWrite = Fd();
  errWrite = Fd();

  RunResult result;
  std::string_view pending = options.Stdin;
  // With no input to send, the child sees end of file on stdin from the start.
  if (pending.empty()) inWrite = Fd();
  const auto deadline = Clock::now() + options.Limit;
  // The child's exit alone does not end the loop, because output may still be in the pipes. A
  // descendant that inherited stdout or stderr keeps it going until that closes or the deadline
  // passes.
  while (!child.Reaped() || outRead.valid() || errRead.valid()) {
    if (Clock::now() >= deadline) {
      child.Kill();
      ADD_FAILURE() << binary << " ran longer than " << options.Limit.count()
                    << " s and was killed";
      break;
    }
    // poll skips negative descriptors, so closed streams and a reaped child simply take no part.
    pollfd fds[4] = {{inWrite.get(), POLLOUT, 0},
                     {outRead.get(), POLLIN, 0},
                     {errRead.get(), POLLIN, 0},
                     {child.Reaped() ? -1 : child.PidFd(), POLLIN, 0}};
    // After EINTR every revents is still 0, so the round does nothing but try to reap.
    if (::poll(fds, 4, pollTimeout(deadline, child)) < 0 && errno != EINTR) ThrowErrno("poll");
    // Tests for any event, not just POLLOUT: when the child has closed its stdin, poll reports
    // POLLERR, and the write then fails and closes this end.
    if (fds[0].revents != 0) {
      // The pipe is non-blocking, so a large input goes in pieces, with output drained in between.
      // A blocking write could deadlock with a child that is itself blocked on a full stdout.
      const ssize_t written = ::write(inWrite.get(), pending.data(), pending.size());
      if (written > 0) pending.remove_prefix(static_cast<std::size_t>(written));
      // Closing tells the child its input is complete. After an error such as EPIPE the rest of
      // the input is dropped.
      if (pending.empty() || (written < 0 && errno != EAGAIN && errno != EINTR)) inWrite = Fd();
    }
    // A hang-up without data also sets revents, and drain then reads the end of file and closes
    // the descriptor.
    if (fds[1].revents != 0) drain(outRead, result.Stdout);
    if (fds[2].revents != 0) drain(errRead, result.Stderr);
    child.TryReap();
  }
  result.Status = child.Status();
  return result;
}

namespace {

struct PseudoTerminal {
  Fd master;
  Fd slave;  // held until the child has it open, so the master never sees a hang-up early
  std::string slavePath;
};

PseudoTerminal openTerminal() {
  PseudoTerminal terminal;
  // O_NOCTTY keeps the terminal from becoming the test process's own controlling terminal; the
  // child has to claim it.
  terminal.master = aboveStandardStreams(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!terminal.master.valid()) ThrowErrno("posix_openpt");
  char name[128];
  // The other side can be opened only after grantpt and unlockpt, so these come before the open
  // below.
  if (::grantpt(terminal.master.get()) != 0 || ::unlockpt(terminal.master.get()) != 0 ||
      ::ptsname_r(terminal.master.get(), name, sizeof name) != 0)
    ThrowErrno("preparing the pseudo-terminal");
  terminal.slavePath = name;
  terminal.slave = aboveStandardStreams(::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!terminal.slave.valid()) ThrowErrno("open " + terminal.slavePath);
  ::fcntl(terminal.master.get(), F_SETFL, O_NONBLOCK);
  return terminal;
}

// Writes bytes to a terminal's master side, waiting while it is full.
void typeAt(int master, std::string_view bytes) {
  // The master is non-blocking and may accept only part of bytes. When it is full, waits in steps
  // of up to 100 ms and tries again until all bytes are in.
  while (!bytes.empty()) {
    const ssize_t written = ::write(master, bytes.data(), bytes.size());
    if (written > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(written));
    } else if (errno == EAGAIN) {
      pollfd fd = {master, POLLOUT, 0};
      ::poll(&fd, 1, 100);
    } else if (errno != EINTR) {
      ThrowErrno("writing to the pseudo-terminal");
    }
  }
}

// On Linux the master side reports the settings that the program on the other side has made, such
// as raw mode or echo off.
termios settingsOf(int master) {
  termios settings{};
  if (::tcgetattr(master, &settings) != 0) ThrowErrno("tcgetattr on the pseudo-terminal");
  return settings;
}

}  // namespace

PtyProcess::PtyProcess(const std::string& binary, const std::vector<std::string>& args,
                       const Environment& env, const std::string& workingDirectory,
                       WindowSize window, PtyStdout stdoutTo) {
  // terminal.slave closes when this constructor ends. By then the child has opened the terminal
  // itself, since ChildProcess returns only after the exec.
  PseudoTerminal terminal = openTerminal();
  const winsize size = {window.Rows, window.Columns, 0, 0};
  // Set before the child starts, so its first query already sees this size.
  if (::ioctl(terminal.master.get(), TIOCSWINSZ, &size) != 0) ThrowErrno("TIOCSWINSZ");
  auto [errRead, errWrite] = makePipe();
  // Declared outside the branch so that it stays open until the child has been forked; it closes
  // with the constructor, as errWrite does.
  Fd outWrite;
  ChildSetup setup;
  if (stdoutTo == PtyStdout::Pipe) {
    std::tie(stdoutPipe_, outWrite) = makePipe();
    setup.stdoutFd = outWrite.get();
  }
  if (!workingDirectory.empty()) setup.directory = workingDirectory.c_str();
  setup.terminal = terminal.slavePath.c_str();
  setup.stderrFd = errWrite.get();
  sigemptyset(&setup.ignored);
  child_ = std::make_unique<ChildProcess>(binary, args, env, setup);
  master_ = std::move(terminal.master);
  stderrPipe_ = std::move(errRead);
}

PtyProcess::~PtyProcess() = default;

void PtyProcess::Send(std::string_view bytes) { typeAt(master_.get(), bytes); }

// One round of poll, reads and reaping, waiting at most wait. True means that the child is reaped
// and all its streams have ended, so output_ and the stderr and stdout texts will not grow any
// more.
bool PtyProcess::pump(std::chrono::milliseconds wait) {
  const auto finished = [this] {
    return child_->Reaped() && !stderrPipe_.valid() && !stdoutPipe_.valid() && terminalDrained_;
  };
  if (finished()) return true;
  pollfd fds[4] = {{terminalDrained_ ? -1 : master_.get(), POLLIN, 0},
                   {stderrPipe_.get(), POLLIN, 0},
                   {child_->Reaped() ? -1 : child_->PidFd(), POLLIN, 0},
                   {stdoutPipe_.get(), POLLIN, 0}};
  // Without a pidfd the child's end is noticed by polling every 10 ms.
  const long long limit = std::min<long long>(wait.count(), child_->PidFd() < 0 ? 10 : 60000);
  if (::poll(fds, 4, static_cast<int>(std::max(limit, 0LL))) < 0 && errno != EINTR)
    ThrowErrno("poll");
  if (fds[0].revents != 0) {
    char chunk[4096];
    const ssize_t got = ::read(master_.get(), chunk, sizeof chunk);
    if (got > 0)
      output_.append(chunk, static_cast<std::size_t>(got));
    else if (got == 0 || (errno != EAGAIN && errno != EINTR))
      terminalDrained_ = true;  // EIO: nothing holds the terminal's other side any more
  }
  if (fds[1].revents != 0) drain(stderrPipe_, stderr_);
  if (fds[3].revents != 0) drain(stdoutPipe_, stdout_);
  child_->TryReap();
  return finished();
}

bool PtyProcess::WaitForOutput(std::string_view text, std::chrono::milliseconds timeout) {
  return WaitForOutputFrom(0, text, timeout);
}

// output_ is never consumed, so from lets a caller skip text it has already seen.
bool PtyProcess::WaitForOutputFrom(std::size_t from, std::string_view text,
                                   std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (output_.find(text, from) == std::string::npos) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    // Whether time ran out or pump reported the end, one last search decides, because that final
    // round may have read the text.
    if (left.count() <= 0 || pump(left)) return output_.find(text, from) != std::string::npos;
  }
  return true;
}

namespace {

// When the size changes, the kernel sends SIGWINCH to the terminal's foreground process group.
void resize(int master, WindowSize window) {
  const winsize size = {window.Rows, window.Columns, 0, 0};
  if (::ioctl(master, TIOCSWINSZ, &size) != 0) ThrowErrno("TIOCSWINSZ");
}

}  // namespace

void PtyProcess::Resize(WindowSize window) { resize(master_.get(), window); }

termios PtyProcess::Terminal() const { return settingsOf(master_.get()); }

// Closing the master makes the kernel hang up the terminal, which sends SIGHUP to the session
// leader. Nothing can be read from it afterwards, so it counts as drained and pump can still
// finish.
void PtyProcess::HangUp() {
  master_ = Fd();
  terminalDrained_ = true;
}

SpareTerminal::SpareTerminal() {
  PseudoTerminal terminal = openTerminal();
  master_ = std::move(terminal.master);
  // Unlike PtyProcess, this keeps the other side open, so the master sees no hang-up while
  // programs come and go.
  slave_ = std::move(terminal.slave);
  path_ = std::move(terminal.slavePath);
}

void SpareTerminal::Send(std::string_view bytes) { typeAt(master_.get(), bytes); }

bool SpareTerminal::WaitForOutput(std::string_view text, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (output_.find(text) == std::string::npos) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    pollfd ready = {master_.get(), POLLIN, 0};
    if (::poll(&ready, 1, static_cast<int>(std::min<long long>(left.count(), 60000))) < 0 &&
        errno != EINTR)
      ThrowErrno("poll");
    char chunk[4096];
    // The master is non-blocking: after a poll that timed out or was interrupted, this read fails
    // with EAGAIN and the loop checks the deadline again.
    const ssize_t got = ::read(master_.get(), chunk, sizeof chunk);
    if (got > 0) output_.append(chunk, static_cast<std::size_t>(got));
  }
  return true;
}

termios SpareTerminal::Terminal() const { return settingsOf(master_.get()); }

void SpareTerminal::Resize(WindowSize window) { resize(master_.get(), window); }

void SpareTerminal::HangUp() {
  master_ = Fd();
  slave_ = Fd();
}

namespace {

// A file under /proc/PID, or the empty text when it cannot be read.
std::string procFile(pid_t pid, const char* name) {
  const Fd file(
      ::open(("/proc/" + std::to_string(pid) + "/" + name).c_str(), O_RDONLY | O_CLOEXEC));
  return file.valid() ? readToEnd(file.get()).value_or("") : "";
}

// Whether sig waits for delivery to pid, to its thread or to the whole process.
bool pending(pid_t pid, int sig) {
  const std::string status = procFile(pid, "status");
  for (const char* field : {"\nSigPnd:", "\nShdPnd:"}) {
    const std::size_t at = status.find(field);
    // An unreadable status counts as pending, so SignalWhileReading keeps trying instead of
    // reporting success.
    if (at == std::string::npos) return true;
    // The 8 skips the newline, the six letters and the colon. Signal n is bit n - 1 of the
    // hexadecimal mask: a pending SIGINT (2) shows as 2, and 2 >> 1 leaves the 1 tested below.
    const unsigned long long mask = std::strtoull(status.c_str() + at + 8, nullptr, 16);
    if ((mask >> (sig - 1)) & 1) return true;
  }
  return false;
}

// Whether pid sleeps in read(2) on its standard input, or in poll(2) (which waits on its
// input and its signals at once; after a signal the kernel goes on with it as
// restart_syscall): /proc/PID/syscall shows the number and arguments of the call the
// process sleeps in.
bool waitsForInput(pid_t pid) {
  const std::string call = procFile(pid, "syscall");
  // The space after the number keeps call 7 from matching 72. For read, the first argument must
  // also be 0x0, standard input.
  std::vector<std::string> waits = {std::to_string(SYS_read) + " 0x0 ",
                                    std::to_string(SYS_ppoll) + " ",
                                    std::to_string(SYS_restart_syscall) + " "};
#ifdef SYS_poll
  // Some architectures, arm64 among them, have no poll call of their own, only ppoll.
  waits.push_back(std::to_string(SYS_poll) + " ");
#endif
  return std::any_of(waits.begin(), waits.end(),
                     [&](const std::string& wait) { return call.starts_with(wait); });
}

}  // namespace

bool PtyProcess::SignalWhileReading(int sig, std::chrono::milliseconds timeout) {
  if (::kill(child_->Pid(), sig) != 0) ThrowErrno("kill");
  const auto deadline = Clock::now() + timeout;
  while (Clock::now() < deadline && !child_->TryReap()) {
    // The order matters: checked the other way round, the sleep seen could be the one from before
    // the signal was delivered.
    if (!pending(child_->Pid(), sig) && waitsForInput(child_->Pid())) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

void PtyProcess::Signal(int sig) {
  if (::kill(child_->Pid(), sig) != 0) ThrowErrno("kill");
}

bool SkipsAreFailures() {
  const char* noSkip = std::getenv("ORVEX_TEST_NO_SKIP");
  return noSkip != nullptr && std::string_view(noSkip) == "1";
}

std::optional<ProcessState> StateOf(pid_t pid) {
  const std::string stat = procFile(pid, "stat");
  // The name is in parentheses and may hold spaces.
  const std::size_t nameEnd = stat.rfind(") ");
  // Also the result for a process that is gone, since procFile then gives an empty text.
  if (nameEnd == std::string::npos) return std::nullopt;
  std::istringstream fields(stat.substr(nameEnd + 2));
  ProcessState state;
  pid_t parent = 0;
  int terminal = 0;
  // For "42 (a b) S 1 42 42 34816 42" this reads state S, parent 1, group 42, session 42, terminal
  // 34816 and foreground group 42. Parent and terminal are read only to get past them.
  fields >> state.State >> parent >> state.Group >> state.Session >> terminal >>
      state.TerminalGroup;
  return state;
}

bool IsStopped(pid_t pid) {
  const std::optional<ProcessState> state = StateOf(pid);
  // 'T' is a stop by a signal; a stop under a tracer shows as 't' and does not count.
  return state && state->State == 'T';
}

bool PtyProcess::WaitUntilStopped(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (Clock::now() < deadline && !child_->TryReap()) {
    if (IsStopped(child_->Pid())) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

bool PtyProcess::WaitUntilTypedAhead(std::chrono::milliseconds timeout) {
  // The terminal's own side, opened through this one.
  const Fd terminal(::ioctl(master_.get(), TIOCGPTPEER, O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!terminal.valid()) ThrowErrno("TIOCGPTPEER");
  const auto deadline = Clock::now() + timeout;
  while (Clock::now() < deadline && !child_->TryReap()) {
    int unread = 0;
    // Counts the input typed at the master that the child has not read yet.
    if (::ioctl(terminal.get(), TIOCINQ, &unread) != 0) ThrowErrno("TIOCINQ");
    if (unread > 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

bool PtyProcess::WaitUntilBlockedIn(long number, std::chrono::milliseconds timeout) {
  // /proc/PID/syscall begins with the call's number and a space, or says "running" when the
  // process is not blocked, which never matches.
  const std::string blocked = std::to_string(number) + " ";
  const auto deadline = Clock::now() + timeout;
  while (Clock::now() < deadline && !child_->TryReap()) {
    if (procFile(child_->Pid(), "syscall").starts_with(blocked)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

ExitStatus PtyProcess::Wait(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
      // Kill marks the status as timed out, and the failure message quotes what the terminal had
      // shown by then.
      child_->Kill();
      ADD_FAILURE() << "the process on the pseudo-terminal ran longer than " << timeout.count()
                    << " ms and was killed; its output so far: " << output_;
      return child_->Status();
    }
    // True only after the streams have ended as well, so the collected output is complete when the
    // status is returned.
    if (pump(left)) return child_->Status();
  }
}

// Counts matches that do not overlap, because each search starts after the previous match: "aa" is
// found twice in "aaaa" and once in "aaa". text must not be empty, or the search would never move
// on.
std::size_t Occurrences(std::string_view output, std::string_view text) {
  std::size_t count = 0;
  for (std::size_t at = output.find(text); at != std::string_view::npos;
       at = output.find(text, at + text.size()))
    ++count;
  return count;
}

}  // namespace orvextest
