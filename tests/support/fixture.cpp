#include "support/fixture.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <regex>
#include <stdexcept>

#include "platform/fd.h"

namespace orvextest {

namespace {

// A new directory named like pattern, whose XXXXXX mkdtemp replaces.
std::string makeDirectory(std::string pattern) {
  if (::mkdtemp(pattern.data()) == nullptr)
    throw std::runtime_error("mkdtemp " + pattern + ": " + std::strerror(errno));
  return pattern;
}

}  // namespace

std::string Screen(const std::string& output) {
  static const std::regex FRAME(R"(\rLoading [-\\|/])");
  static const std::regex SECONDS(R"(Completed in (0|[1-9][0-9]*)(\.[0-9]?[1-9])? seconds\n)");
  return std::regex_replace(std::regex_replace(output, FRAME, ""), SECONDS,
                            "Completed in N seconds\n");
}

void SandboxTest::SetUp() {
  if (!SandboxReady()) {
    const char* noSkip = std::getenv("ORVEX_TEST_NO_SKIP");
    if (noSkip != nullptr && std::string_view(noSkip) == "1") GTEST_FAIL() << SandboxFailure();
    GTEST_SKIP() << SandboxFailure();
  }
  home_ = makeDirectory(SandboxRoot() + "/home/tester-XXXXXX");
  workDir_ = makeDirectory(SandboxRoot() + "/work-XXXXXX");
  UseHome(home_);
  UseTrust(Trust::TestCa);
}

void SandboxTest::TearDown() {
  std::error_code ignored;
  if (!home_.empty()) std::filesystem::remove_all(home_, ignored);
  if (!workDir_.empty()) std::filesystem::remove_all(workDir_, ignored);
}

std::string SandboxTest::KeyPath() const { return home_ + "/.openai_api_key"; }

void SandboxTest::WriteKeyFile(std::string_view content, mode_t mode) const {
  const Fd file(::open(KeyPath().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (!file.valid() || ::fchmod(file.get(), mode) != 0 ||
      ::write(file.get(), content.data(), content.size()) != static_cast<ssize_t>(content.size()))
    throw std::runtime_error("writing " + KeyPath() + ": " + std::strerror(errno));
}

std::optional<std::string> SandboxTest::ReadKeyFile() const {
  const Fd file(::open(KeyPath().c_str(), O_RDONLY | O_CLOEXEC));
  if (!file.valid() && errno == ENOENT) return std::nullopt;
  if (!file.valid()) throw std::runtime_error("open " + KeyPath() + ": " + std::strerror(errno));
  std::string content;
  char buffer[4096];
  ssize_t got;
  while ((got = ::read(file.get(), buffer, sizeof buffer)) > 0)
    content.append(buffer, static_cast<std::size_t>(got));
  if (got < 0) throw std::runtime_error("read " + KeyPath() + ": " + std::strerror(errno));
  return content;
}

std::optional<mode_t> SandboxTest::KeyFileMode() const {
  struct stat status {};
  if (::lstat(KeyPath().c_str(), &status) != 0) return std::nullopt;
  return status.st_mode & 07777;
}

void SandboxTest::UseHome(std::string_view home) const { WritePasswd(PasswdEntry(home)); }

void SandboxTest::ForgetCurrentUser() const {
  // Someone else's entry keeps the file well-formed and non-empty.
  const uid_t other = ::getuid() == 0 ? 1 : 0;
  WritePasswd("other:x:" + std::to_string(other) + ":" + std::to_string(other) +
              ":other:/:/bin/sh\n");
}

RunResult SandboxTest::RunOrvex(const std::vector<std::string>& args, Input stdinInput,
                                const Environment& env) const {
  RunOptions options;
  options.Stdin = std::move(stdinInput);
  options.Env = env;
  options.WorkingDirectory = workDir_;
  return RunProcess(ORVEX, args, options);
}

std::unique_ptr<PtyProcess> SandboxTest::StartOrvexOnTerminal(const std::vector<std::string>& args,
                                                              const Environment& env) const {
  return std::make_unique<PtyProcess>(ORVEX, args, env, workDir_);
}

}  // namespace orvextest
