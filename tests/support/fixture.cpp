// SPDX-License-Identifier: MIT
#include "support/fixture.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <sstream>
#include <utility>

#include "platform/fd.h"
#include "support/syserror.h"

namespace orvextest {

namespace {

// The command that starts the orvex under test: the binary built beside the tests, or
// ORVEX_TEST_BINARY (an installed or cross-built one), after the words of
// ORVEX_TEST_EMULATOR when that is set ("/usr/bin/qemu-aarch64 -L /usr/aarch64-linux-gnu").
const std::vector<std::string>& orvexCommand() {
  // Built on the first call and kept, so later changes to the environment variables have no effect
  // in this process.
  static const std::vector<std::string> command = [] {
    std::vector<std::string> words;
    if (const char* emulator = std::getenv("ORVEX_TEST_EMULATOR")) {
      std::istringstream in(emulator);
      for (std::string word; in >> word;) words.push_back(word);
    }
    const char* binary = std::getenv("ORVEX_TEST_BINARY");
    // An empty ORVEX_TEST_BINARY counts as unset. This word is added in either case, so the
    // command is never empty.
    words.emplace_back(binary != nullptr && *binary != '\0' ? binary : ORVEX_BINARY);
    return words;
  }();
  return command;
}

// The program to start and its arguments: launcher, the orvex command, then args.
std::pair<std::string, std::vector<std::string>> orvexInvocation(
    const std::vector<std::string>& args, std::vector<std::string> launcher = {}) {
  // A launcher of {"strace", "-f"} gives the program "strace" with arguments "-f", the orvex
  // command's words, then args. Without a launcher the command's first word is the program.
  // front() is valid because the command has at least one word.
  launcher.insert(launcher.end(), orvexCommand().begin(), orvexCommand().end());
  launcher.insert(launcher.end(), args.begin(), args.end());
  std::string program = std::move(launcher.front());
  launcher.erase(launcher.begin());
  return {std::move(program), std::move(launcher)};
}

// A new directory named like pattern, whose XXXXXX mkdtemp replaces.
std::string makeDirectory(std::string pattern) {
  // mkdtemp writes the chosen name into pattern's own buffer, so the same string is the result.
  if (::mkdtemp(pattern.data()) == nullptr) ThrowErrno("mkdtemp " + pattern);
  return pattern;
}

}  // namespace

std::string OrvexShellWords() {
  std::string words;
  for (const std::string& word : orvexCommand()) {
    // The words are joined without quoting, so white space inside one would change the command.
    // The failure is not fatal and the text is still returned.
    if (word.find_first_of(" \t\n") != std::string::npos)
      ADD_FAILURE() << "a shell would split the orvex command's word " << word;
    words += (words.empty() ? "" : " ") + word;
  }
  return words;
}

std::string Screen(const std::string& output) {
  static const std::regex FRAME(R"(\rLoading [-\\|/])");
  // Accepts a whole number without leading zeros and up to two decimals not ending in 0: "3",
  // "1.5" and "0.05" match, "0.50" does not. A figure in another form stays in the text, where a
  // comparison shows it.
  static const std::regex SECONDS(R"(Completed in (0|[1-9][0-9]*)(\.[0-9]?[1-9])? seconds\n)");
  return std::regex_replace(std::regex_replace(output, FRAME, ""), SECONDS,
                            "Completed in N seconds\n");
}

std::string TerminalScreen(std::string output) {
  // The search restarts after each removal, so "\r\r\n" also ends up as "\n".
  for (std::size_t at; (at = output.find("\r\n")) != std::string::npos;) output.erase(at, 1);
  // A run of frames followed by its erasure: nine spaces, the width of "Loading -", between
  // carriage returns. It has to be removed before the stray carriage returns are, as the pattern
  // relies on them.
  static const std::regex ERASED_FRAMES(R"((\rLoading [-\\|/]\r)+\r {9}\r)");
  output = std::regex_replace(output, ERASED_FRAMES, "");
  std::erase(output, '\r');
  return Screen(output);
}

void SandboxTest::SetUp() {
  // Both macros return from SetUp, leaving the two directory names empty; TearDown relies on that
  // to know there is nothing to remove.
  if (!SandboxReady()) {
    if (SkipsAreFailures()) GTEST_FAIL() << SandboxFailure();
    GTEST_SKIP() << SandboxFailure();
  }
  home_ = makeDirectory(SandboxRoot() + "/home/tester-XXXXXX");
  workDir_ = makeDirectory(SandboxRoot() + "/work-XXXXXX");
  // Needs home_, so the directory is made first.
  WritePasswd(PasswdEntry(home_));
  UseTrust(Trust::TestCa);
}

void SandboxTest::TearDown() {
  // Taking an error code keeps remove_all from throwing when something cannot be deleted.
  std::error_code ignored;
  if (!home_.empty()) std::filesystem::remove_all(home_, ignored);
  if (!workDir_.empty()) std::filesystem::remove_all(workDir_, ignored);
}

std::string SandboxTest::KeyPath() const { return home_ + "/.openai_api_key"; }

void SandboxTest::WriteKeyFile(std::string_view content, mode_t mode) const {
  const Fd file(::open(KeyPath().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  // open applies its mode only to a file it creates, and less the umask; fchmod sets the exact
  // mode in both cases. Since the descriptor is already open for writing, the content can be
  // written even under a mode such as 0400.
  if (!file.valid() || ::fchmod(file.get(), mode) != 0 || !writeAll(file.get(), content))
    ThrowErrno("writing " + KeyPath());
}

std::optional<std::string> SandboxTest::ReadKeyFile() const {
  const Fd file(::open(KeyPath().c_str(), O_RDONLY | O_CLOEXEC));
  // Only a missing file counts as no key; any other failure to open throws, so that it is not
  // mistaken for absence.
  if (!file.valid() && errno == ENOENT) return std::nullopt;
  if (!file.valid()) ThrowErrno("open " + KeyPath());
  std::optional<std::string> content = readToEnd(file.get());
  if (!content) ThrowErrno("read " + KeyPath());
  return content;
}

std::optional<mode_t> SandboxTest::KeyFileMode() const {
  struct stat status = {};
  // lstat does not follow a symbolic link, so a link at this path reports its own mode. Any
  // failure gives nullopt.
  if (::lstat(KeyPath().c_str(), &status) != 0) return std::nullopt;
  // Drops the file type and keeps the permission, setuid, setgid and sticky bits: 0100600 becomes
  // 0600.
  return status.st_mode & 07777;
}

void SandboxTest::ForgetCurrentUser() const {
  // Someone else's entry keeps the file well-formed and non-empty.
  const uid_t other = ::getuid() == 0 ? 1 : 0;
  // For uid 1000 this writes "other:x:0:0:other:/:/bin/sh"; for root the entry has uid 1 instead.
  WritePasswd("other:x:" + std::to_string(other) + ":" + std::to_string(other) +
              ":other:/:/bin/sh\n");
}

Environment SandboxTest::withHome(const Environment& env) const {
  Environment all = {{"HOME", home_}};
  all.insert(all.end(), env.begin(), env.end());
  return all;
}

RunResult SandboxTest::RunOrvex(const std::vector<std::string>& args, std::string stdinText,
                                const Environment& env) const {
  auto [program, arguments] = orvexInvocation(args);
  return RunProcess(program, arguments,
                    {std::move(stdinText), withHome(env), workDir_, std::nullopt, {}});
}

RunResult SandboxTest::RunOrvexWith(const std::vector<std::string>& args,
                                    RunOptions options) const {
  // options is this method's own copy, so the caller's is unchanged.
  options.WorkingDirectory = workDir_;
  options.Env = withHome(options.Env);
  auto [program, arguments] = orvexInvocation(args);
  return RunProcess(program, arguments, options);
}

RunResult SandboxTest::RunOrvexUnder(std::vector<std::string> launcher,
                                     const std::vector<std::string>& args,
                                     RunOptions options) const {
  options.WorkingDirectory = workDir_;
  options.Env = withHome(options.Env);
  auto [program, arguments] = orvexInvocation(args, std::move(launcher));
  return RunProcess(program, arguments, options);
}

std::unique_ptr<PtyProcess> SandboxTest::StartOrvexOnTerminal(const std::vector<std::string>& args,
                                                              const Environment& env,
                                                              WindowSize window,
                                                              PtyStdout stdoutTo) const {
  auto [program, arguments] = orvexInvocation(args);
  return std::make_unique<PtyProcess>(program, arguments, withHome(env), workDir_, window,
                                      stdoutTo);
}

void ServedTest::SetUp() {
  SandboxTest::SetUp();
  // A skip or fatal failure in the base SetUp returns only from that function, so it has to be
  // checked here before anything uses the sandbox.
  if (IsSkipped() || HasFatalFailure()) return;
  server_.emplace(Transport::Tls);
  // Comes after the base SetUp, which creates the home directory that holds the key file.
  if (!key_.empty()) WriteKeyFile(key_);
}

}  // namespace orvextest
