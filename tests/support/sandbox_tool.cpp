// SPDX-License-Identifier: MIT
// orvex-sandbox: runs one command inside the test sandbox, with a stored API key and
// the fake API server answering on api.openai.com:443, in the sandbox's home and working
// directory, so a relative COMMAND or path is taken there. Nothing outside the sandbox
// is writable but the --output directory, which must exist. The benchmarks run in it.
// --status and --body make the API answer with that status and body instead of a chat reply.
//
//   orvex-sandbox [--trust test|system] [--answer TEXT] [--key KEY] [--output DIR]
//                 [--status N] [--body TEXT] -- COMMAND...

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <string_view>

#include "support/fakeserver.h"
#include "support/sandbox.h"
#include "support/syserror.h"

namespace {

using namespace orvextest;

constexpr std::string_view USAGE =
    "usage: orvex-sandbox [--trust test|system] [--answer TEXT] [--key KEY] [--output DIR]\n"
    "                     [--status N] [--body TEXT] -- COMMAND ARGS...\n";

struct Options {
  Trust trust = Trust::TestCa;
  std::string answer = "echo hello";
  std::string key = "sk-orvex-sandbox";
  std::string output;
  int status = 200;
  std::string body;  // the reply's body when status is not 200
  char** command = nullptr;
};

bool parse(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--") {
      if (i + 1 >= argc) return false;
      options.command = argv + i + 1;
      return true;
    }
    if (i + 1 >= argc) return false;
    const std::string_view value = argv[++i];
    if (arg == "--trust" && (value == "test" || value == "system")) {
      options.trust = value == "test" ? Trust::TestCa : Trust::SystemAndTestCa;
    } else if (arg == "--answer") {
      options.answer = value;
    } else if (arg == "--key") {
      options.key = value;
    } else if (arg == "--output") {
      options.output = value;
    } else if (arg == "--status") {
      char* end = nullptr;
      const long status = std::strtol(argv[i], &end, 10);
      if (*end != '\0' || status < 100 || status > 999) return false;
      options.status = static_cast<int>(status);
    } else if (arg == "--body") {
      options.body = value;
    } else {
      return false;
    }
  }
  return false;
}

// Runs the command with this process's standard streams; the exit status as a shell reports it.
int runCommand(char** command) {
  struct sigaction ignore = {}, previousInt = {}, previousQuit = {};
  ignore.sa_handler = SIG_IGN;
  // Like system(3): Ctrl-C is the command's to handle; this process only waits.
  ::sigaction(SIGINT, &ignore, &previousInt);
  ::sigaction(SIGQUIT, &ignore, &previousQuit);
  const pid_t pid = ::fork();
  if (pid < 0) ThrowErrno("fork");
  if (pid == 0) {
    ::sigaction(SIGINT, &previousInt, nullptr);
    ::sigaction(SIGQUIT, &previousQuit, nullptr);
    ::signal(SIGPIPE, SIG_DFL);
    if (!DropEveryCapability()) {
      std::fprintf(stderr, "orvex-sandbox: capset: %s\n", std::strerror(errno));
      ::_exit(127);
    }
    ::execvp(command[0], command);
    std::fprintf(stderr, "orvex-sandbox: %s: %s\n", command[0], std::strerror(errno));
    ::_exit(127);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// DIR as an absolute path without links, or empty after saying why there is none.
std::string outputDirectory(const std::string& dir) {
  char* const resolved = ::realpath(dir.c_str(), nullptr);
  if (resolved == nullptr) {
    std::fprintf(stderr, "orvex-sandbox: --output %s: %s\n", dir.c_str(), std::strerror(errno));
    return {};
  }
  std::string path = resolved;
  std::free(resolved);
  return path;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!parse(argc, argv, options)) {
    std::fputs(USAGE.data(), stderr);
    return 2;
  }
  std::string output;
  if (!options.output.empty() && (output = outputDirectory(options.output)).empty()) return 2;
  EnterSandbox(output);
  if (!SandboxReady()) {
    std::fprintf(stderr, "orvex-sandbox: %s\n", SandboxFailure().c_str());
    return 2;
  }
  try {
    // The sandbox has no proxy; the environment must not send orvex to one.
    for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy",
                             "ALL_PROXY", "no_proxy", "NO_PROXY"})
      ::unsetenv(name);
    WritePrivateFile(SandboxHome() + "/.openai_api_key", options.key);
    UseTrust(options.trust);
    FakeApiServer server(Transport::Tls, 443);
    server.SetReply(options.status == 200 ? ChatReply(options.answer)
                                          : replyWith(options.status, options.body));
    return runCommand(options.command);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "orvex-sandbox: %s\n", error.what());
    return 2;
  }
}
