// SPDX-License-Identifier: MIT
// Black-box tests of the entry: the user lookup that comes first, which argument lists
// are options and which are requests, the request text, and the exact usage and
// version texts.

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "buildsettings.h"
#include "platform/fd.h"
#include "support/harness.h"

namespace orvextest {
namespace {

using CliTest = SandboxTest;
using testing::PrintToString;

constexpr std::string_view USAGE =
    "\n\nUsage: orvex [options]\n\n"
    "  --help         output usage information\n"
    "  --version      output the version number\n"
    "  --update-key   update the API key\n"
    "  --delete-key   delete the API key\n\n  \n";
const std::string VERSION = std::string(ORVEX_VERSION) + "\n";

// What inotify reports inside a directory while the watch lives: any entry opened,
// read, written, created, removed or changed, and the directory itself being listed.
class DirectoryWatch {
public:
  explicit DirectoryWatch(const std::string& dir) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    if (!fd_.valid() || ::inotify_add_watch(fd_.get(), dir.c_str(), IN_ALL_EVENTS) < 0)
      throw std::runtime_error("inotify on " + dir + ": " + std::strerror(errno));
  }

  // One "name: mask" line per event so far; empty when nothing happened.
  std::string Events() const {
    std::string events;
    alignas(inotify_event) char buffer[4096];
    ssize_t got;
    while ((got = ::read(fd_.get(), buffer, sizeof buffer)) > 0) {
      for (const char* at = buffer; at < buffer + got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(at);
        events += std::string(event->len > 0 ? event->name : ".") + ": " +
                  std::to_string(event->mask) + "\n";
        at += sizeof(inotify_event) + event->len;
      }
    }
    return events;
  }

private:
  Fd fd_;
};

struct OptionCase {
  std::vector<std::string> args;
  std::string_view printed;
};

const OptionCase OPTION_CASES[] = {
    {{}, USAGE},         {{""}, USAGE},     {{"-h"}, USAGE},
    {{"--help"}, USAGE}, {{"-v"}, VERSION}, {{"--version"}, VERSION},
};

TEST_F(CliTest, UsageAndVersionPrintTheirTextAndLeaveTheHomeAlone) {
  WriteKeyFile("sk-stored", 0600);
  for (const OptionCase& c : OPTION_CASES) {
    const DirectoryWatch watch(Home());
    const RunResult result = RunOrvex(c.args);
    EXPECT_EQ(result.Status, Exited(0)) << PrintToString(c.args);
    EXPECT_EQ(result.Stdout, c.printed) << PrintToString(c.args);
    EXPECT_EQ(result.Stderr, "") << PrintToString(c.args);
    EXPECT_EQ(watch.Events(), "") << PrintToString(c.args);
  }
  EXPECT_EQ(ReadKeyFile(), "sk-stored");
}

TEST_F(CliTest, AnUnknownUserIsFatalBeforeAnythingElse) {
  WriteKeyFile("sk-stored", 0600);
  ForgetCurrentUser();
  const std::string error = "orvex: user: unknown userid " + std::to_string(::getuid()) + "\n";
  const std::vector<std::string> kinds[] = {
      {}, {"--help"}, {"-v"}, {"--update-key"}, {"--delete-key"}, {"show", "disk", "usage"},
  };
  for (const std::vector<std::string>& args : kinds) {
    const RunResult result = RunOrvex(args, "y\n");
    EXPECT_EQ(result.Status, Exited(2)) << PrintToString(args);
    EXPECT_EQ(result.Stdout, "") << PrintToString(args);
    EXPECT_EQ(result.Stderr, error) << PrintToString(args);
  }
  EXPECT_EQ(ReadKeyFile(), "sk-stored");
}

struct RequestCase {
  std::vector<std::string> args;
  std::string_view content;  // the user message posted, as JSON
};

// Anything but a sole option is a request, whose text is the arguments joined with
// single spaces and otherwise unchanged: nothing is trimmed or folded.
const RequestCase REQUEST_CASES[] = {
    {{"show", "disk", "usage"}, R"("show disk usage")"},
    {{"show  disk", " usage "}, R"("show  disk  usage ")"},
    {{"--HELP"}, R"("--HELP")"},
    {{"-H"}, R"("-H")"},
    {{"--help", "me"}, R"("--help me")"},
    {{"--help me"}, R"("--help me")"},
    {{"-h", "-v"}, R"("-h -v")"},
    {{"-u", "x"}, R"("-u x")"},
    {{"-d", "y"}, R"("-d y")"},
    {{" --help"}, R"(" --help")"},
    {{"--update-key "}, R"("--update-key ")"},
    {{"--version", ""}, R"("--version ")"},
    {{"", ""}, R"(" ")"},
    {{"", "x"}, R"(" x")"},
};

TEST_F(CliTest, AnythingButASoleOptionIsARequestOfTheJoinedArguments) {
  const FakeApiServer server(Transport::Tls);
  WriteKeyFile("sk-stored", 0600);
  for (const RequestCase& c : REQUEST_CASES) {
    const std::size_t before = server.Requests().size();
    const RunResult result = RunOrvex(c.args, "n\n");
    EXPECT_EQ(result.Status, Exited(0)) << PrintToString(c.args) << ": " << result.Stderr;
    const std::vector<RecordedRequest> requests = server.Requests();
    ASSERT_EQ(requests.size(), before + 1) << PrintToString(c.args) << " made no request";
    EXPECT_NE(
        requests.back().Body.find(R"(,{"role":"user","content":)" + std::string(c.content) + "}]"),
        std::string::npos)
        << PrintToString(c.args) << " posted " << requests.back().Body;
  }
}

}  // namespace
}  // namespace orvextest
