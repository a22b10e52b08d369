// SPDX-License-Identifier: MIT
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/fakeserver.h"
#include "support/process.h"
#include "support/sandbox.h"

namespace orvextest {

// orvex's standard output on a pipe with what depends on timing made fixed: the
// spinner's frames ("\rLoading -" and the others, one every 30 ms) are taken out while
// its closing "\r" stays, and the figure in "Completed in 0.42 seconds" becomes N when
// it has the form orvex prints.
[[nodiscard]] std::string Screen(const std::string& output);

// What a pseudo-terminal shows of orvex's dialogue, as Screen() does for a pipe: line ends
// as "\n", and the spinner's traces, which depend on timing (its frames, "\rLoading -\r"
// and the others, the spaces that erase them and its carriage returns), taken out.
[[nodiscard]] std::string TerminalScreen(std::string output);

// The orvex under test as a shell starts it, its words joined by spaces: the binary built
// beside the tests, or ORVEX_TEST_BINARY after ORVEX_TEST_EMULATOR's words. None of the
// words may hold white space, which this fails the current test for.
[[nodiscard]] std::string OrvexShellWords();

// Base fixture of the end-to-end tests. Without a sandbox a test is skipped, or fails
// when ORVEX_TEST_NO_SKIP=1 (the test command sets it), SandboxFailure() giving the
// reason. In the sandbox each test gets a fresh, empty home directory, a passwd entry
// for the current uid pointing at it, a fresh working directory apart from the home
// (so a path taken relative to the working directory cannot pass for one in the home)
// and the default trust store (Trust::TestCa). Every process a test starts has HOME set
// to that home unless the test's environment sets it.
class SandboxTest : public testing::Test {
protected:
  void SetUp() override;
  void TearDown() override;

  [[nodiscard]] const std::string& Home() const { return home_; }
  // Where RunOrvex and StartOrvexOnTerminal start orvex.
  [[nodiscard]] const std::string& WorkDir() const { return workDir_; }
  // Home() + "/.openai_api_key".
  [[nodiscard]] std::string KeyPath() const;
  // Creates or rewrites the key file with exactly content and mode (umask aside).
  void WriteKeyFile(std::string_view content, mode_t mode = 0600) const;
  // The key file's content, or nullopt when there is none.
  [[nodiscard]] std::optional<std::string> ReadKeyFile() const;
  // The key file's permission bits, or nullopt when there is none.
  [[nodiscard]] std::optional<mode_t> KeyFileMode() const;

  // Leaves the passwd file with no entry for the current uid.
  void ForgetCurrentUser() const;

  // Runs orvex in WorkDir() with stdinText on its standard input (see RunProcess).
  [[nodiscard]] RunResult RunOrvex(const std::vector<std::string>& args, std::string stdinText = "",
                                   const Environment& env = {}) const;
  // Runs orvex in WorkDir() as options say (see RunProcess); their WorkingDirectory is
  // replaced.
  [[nodiscard]] RunResult RunOrvexWith(const std::vector<std::string>& args,
                                       RunOptions options) const;
  // Runs orvex in WorkDir() as options say, started by launcher (a tool and its
  // arguments, orvex's path and args following them): strace, say.
  [[nodiscard]] RunResult RunOrvexUnder(std::vector<std::string> launcher,
                                        const std::vector<std::string>& args,
                                        RunOptions options) const;
  // Starts orvex in WorkDir() on a new pseudo-terminal of window's size (see PtyProcess).
  [[nodiscard]] std::unique_ptr<PtyProcess> StartOrvexOnTerminal(
      const std::vector<std::string>& args, const Environment& env = {}, WindowSize window = {},
      PtyStdout stdoutTo = PtyStdout::Terminal) const;

private:
  // {"HOME", Home()}, then env.
  [[nodiscard]] Environment withHome(const Environment& env) const;

  std::string home_;
  std::string workDir_;
};

// A SandboxTest with the fake API answering at its built-in address (TLS, port 443) in
// server_, and key stored in the key file when it is given.
class ServedTest : public SandboxTest {
protected:
  explicit ServedTest(std::string_view key = {}) : key_(key) {}
  void SetUp() override;

  std::optional<FakeApiServer> server_;

private:
  std::string key_;
};

}  // namespace orvextest
