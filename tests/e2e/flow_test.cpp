// The ask-and-run dialogue of the shipped binary, end to end: orvex posts to its
// built-in https address, which the sandbox resolves to the fake API server on
// 127.0.0.1:443 with a certificate from the test CA.

#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <regex>
#include <thread>

#include "support/harness.h"

namespace orvextest {
namespace {

using namespace std::chrono_literals;
using testing::PrintToString;

constexpr std::string_view KEY = "sk-flow-secret";
constexpr std::string_view CONFIRM = "Are you sure you want to execute the command? (Y/n): ";
const std::vector<std::string> REQUEST = {"list", "the", "files"};

// Spinner frames as written to a pipe, ending with its lone carriage return.
const std::string FRAMES = R"(((?:\rLoading [-\\|/])+)\r)";

std::string Box(std::string_view answer) {
  std::string border;
  for (std::size_t i = 0; i < answer.size() + 2; ++i) border += "─";
  return "┌" + border + "┐\n│ " + std::string(answer) + " │\n└" + border + "┘\n";
}

std::string RegexQuote(std::string_view text) {
  static const std::regex SPECIAL(R"([.^$|()\[\]{}*+?\\])");
  return std::regex_replace(std::string(text), SPECIAL, R"(\$&)");
}

class FlowTest : public SandboxTest {
protected:
  void SetUp() override {
    SandboxTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    server_.emplace(Transport::Tls);
    WriteKeyFile(KEY);
  }

  // Runs a request whose answer is answer, with stdin as given.
  RunResult Ask(std::string_view answer, std::string stdinText = "\n",
                const Environment& env = {}) {
    server_->SetDefaultReply(ChatReply(answer));
    return RunOrvex(REQUEST, StdinBytes(std::move(stdinText)), env);
  }

  std::optional<FakeApiServer> server_;
};

TEST_F(FlowTest, ShowsTheAnswerAndRunsItOnEnter) {
  Reply reply = ChatReply("echo hello");
  reply.Delay = 150ms;  // long enough for several frames
  server_->SetDefaultReply(reply);
  const RunResult result = RunOrvex(REQUEST, StdinBytes("\n"));
  EXPECT_EQ(result.Status, Exited(0)) << result.Stderr;
  EXPECT_EQ(result.Stderr, "");
  std::smatch match;
  const std::regex expected(FRAMES + R"(Completed in (0|[1-9][0-9]*)(\.[0-9]?[1-9])? seconds\n)" +
                            RegexQuote(Box("echo hello") + std::string(CONFIRM) + "hello\n\n"));
  ASSERT_TRUE(std::regex_match(result.Stdout, match, expected)) << PrintToString(result.Stdout);
  // The frames cycle - \ | / from the first.
  const std::string frames = match[1];
  for (std::size_t i = 0; i * 10 < frames.size(); ++i)
    EXPECT_EQ(frames[i * 10 + 9], "-\\|/"[i % 4]) << PrintToString(frames);
  EXPECT_GE(frames.size() / 10, 2u);
  EXPECT_GE(std::stod(result.Stdout.substr(result.Stdout.find("Completed in ") + 13)), 0.15);
  EXPECT_EQ(server_->Requests().at(0).Header("Authorization"), "Bearer " + std::string(KEY));
  // HTTP/2 is offered; the fake server speaks only HTTP/1.1, so the body went chunked.
  EXPECT_EQ(server_->Requests().at(0).OfferedProtocols, "h2,http/1.1");
  EXPECT_TRUE(server_->Requests().at(0).Chunked);
}

// The request text is the arguments joined with single spaces, unchanged otherwise;
// an option counts only as the sole argument.
TEST_F(FlowTest, SendsTheArgumentsJoinedWithSingleSpaces) {
  struct Case {
    std::vector<std::string> args;
    std::string_view content;
  };
  const Case cases[] = {
      {{"show", "disk", "usage"}, "show disk usage"},
      {{"show  disk", " usage "}, "show  disk  usage "},
      {{"--help", "me"}, "--help me"},
      {{"-h", "-v"}, "-h -v"},
      {{"-u", "x"}, "-u x"},
      {{"--HELP"}, "--HELP"},
      {{"", "x"}, " x"},
  };
  for (const Case& c : cases) {
    const std::size_t before = server_->Requests().size();
    const RunResult result = RunOrvex(c.args, StdinBytes("n\n"));
    EXPECT_EQ(result.Status, Exited(0)) << c.content << ": " << result.Stderr;
    const std::vector<RecordedRequest> requests = server_->Requests();
    ASSERT_EQ(requests.size(), before + 1) << c.content;
    EXPECT_TRUE(requests.back().Body.ends_with(R"({"role":"user","content":)" +
                                               JsonString(c.content) + "}]}"))
        << requests.back().Body;
  }
}

// The hashed directory is used when it has hash links, the bundle file otherwise.
TEST_F(FlowTest, VerifiesAgainstWhicheverFormTheTrustStoreHas) {
  for (const Trust trust :
       {Trust::TestCaInDirectory, Trust::TestCaInBundle, Trust::SystemAndTestCa}) {
    UseTrust(trust);
    const RunResult result = Ask("echo trusted", "y\n");
    EXPECT_EQ(result.Status, Exited(0)) << static_cast<int>(trust) << ": " << result.Stderr;
    EXPECT_TRUE(result.Stdout.ends_with("trusted\n\n")) << static_cast<int>(trust);
  }
}

TEST_F(FlowTest, TheBoxIsAsWideAsTheAnswerInBytesPlusTwo) {
  for (std::string_view answer : {"ls", "echo héllo wörld", "echo '日本'"}) {
    const RunResult result = Ask(answer, "n\n");
    EXPECT_NE(result.Stdout.find("seconds\n" + Box(answer) + std::string(CONFIRM)),
              std::string::npos)
        << PrintToString(result.Stdout);
  }
}

TEST_F(FlowTest, RunsTheCommandOnlyOnAYes) {
  struct Case {
    std::string_view typed;
    bool runs;
  };
  const Case cases[] = {
      {"\n", true},    {"y\n", true},   {"Y\n", true},  {"y and more words\n", true},
      {"", true},      {"n\n", false},  {"N\n", false}, {"yes\n", false},
      {"no\n", false}, {" x\n", false},
  };
  for (const Case& c : cases) {
    const RunResult result = Ask("echo ran", std::string(c.typed));
    const std::string name = PrintToString(std::string(c.typed));
    EXPECT_EQ(result.Status, Exited(0)) << name;
    EXPECT_TRUE(result.Stdout.ends_with(std::string(CONFIRM) + (c.runs ? "ran\n\n" : "")))
        << name << ": " << PrintToString(result.Stdout);
  }
}

TEST_F(FlowTest, ReportsHowTheCommandEnded) {
  struct Case {
    std::string_view answer;
    std::string shown;
  };
  const Case cases[] = {
      {"printf 'no line end'", "no line end\n"},
      {"printf 'b\\na\\n' | sort", "a\nb\n\n"},
      {"echo shown; echo hidden >&2", "shown\n\n"},
      {"readlink /proc/self/fd/0", "/dev/null\n\n"},
      {"echo \"$ORVEX_FLOW_VARIABLE\" \"$(pwd)\"", "inherited " + WorkDir() + "\n\n"},
      {"echo lost; exit 3", "exit status 3\n"},
      {"echo lost; kill -KILL $$", "signal: killed\n"},
      {"kill -TERM $$", "signal: terminated\n"},
      {"no-such-command-here", "exit status 127\n"},
  };
  for (const Case& c : cases) {
    const RunResult result = Ask(c.answer, "y\n", {{"ORVEX_FLOW_VARIABLE", "inherited"}});
    EXPECT_EQ(result.Status, Exited(0)) << c.answer << ": " << result.Stderr;
    EXPECT_TRUE(result.Stdout.ends_with(std::string(CONFIRM) + c.shown))
        << c.answer << ": " << PrintToString(result.Stdout);
    EXPECT_EQ(result.Stderr, "") << c.answer;
  }
}

TEST_F(FlowTest, NoAnswerEndsRightAfterTheSpinner) {
  struct Case {
    std::string_view name;
    Reply reply;
    std::string printed;
  };
  Reply unauthorized;
  unauthorized.Status = 401;
  unauthorized.Body = R"({"error":{"message":"Incorrect API key provided"}})";
  const Case cases[] = {
      {"empty answer", ChatReply(" \n "), ""},
      {"401 reply", unauthorized, unauthorized.Body + "\n"},
  };
  for (const Case& c : cases) {
    server_->SetDefaultReply(c.reply);
    const RunResult result = RunOrvex(REQUEST, StdinBytes("y\n"));
    EXPECT_EQ(result.Status, Exited(0)) << c.name;
    EXPECT_EQ(result.Stderr, "") << c.name;
    // The body is written while the spinner turns, so frames may come on both sides.
    const std::regex expected(R"(((?:\rLoading [-\\|/])+))" + RegexQuote(c.printed) +
                              R"((?:\rLoading [-\\|/])*\r)");
    EXPECT_TRUE(std::regex_match(result.Stdout, expected))
        << c.name << ": " << PrintToString(result.Stdout);
  }
}

TEST_F(FlowTest, FatalErrorsStopTheSpinnerAndExitWithStatusTwo) {
  struct Case {
    std::string_view name;
    std::function<void()> arrange;
    std::string errorStart;
  };
  const std::string url = "https://api.openai.com/v1/chat/completions";
  const Case cases[] = {
      {"reply that is not JSON",
       [this] {
         Reply reply;
         reply.Body = "<html>oops</html>";
         server_->SetDefaultReply(reply);
       },
       "orvex: decode reply: "},
      {"untrusted certificate",
       [this] {
         server_.reset();
         server_.emplace(Transport::Tls, 443, Pki().UntrustedServer);
       },
       "orvex: POST " + url + ": "},
      {"no server listening", [this] { server_.reset(); }, "orvex: POST " + url + ": "},
  };
  for (const Case& c : cases) {
    c.arrange();
    const RunResult result = RunOrvex(REQUEST, StdinBytes("y\n"));
    EXPECT_EQ(result.Status, Exited(2)) << c.name;
    EXPECT_TRUE(result.Stderr.starts_with(c.errorStart)) << c.name << ": " << result.Stderr;
    EXPECT_TRUE(result.Stderr.ends_with("\n")) << c.name;
    EXPECT_EQ(result.Stderr.find(KEY), std::string::npos) << c.name;
    // The spinner's last write is its carriage return, so no frame trails the message.
    EXPECT_TRUE(std::regex_match(result.Stdout, std::regex(R"((\rLoading [-\\|/])+\r)")))
        << c.name << ": " << PrintToString(result.Stdout);
    server_.reset();
    server_.emplace(Transport::Tls);
  }
}

TEST_F(FlowTest, TheFirstRunAsksForTheKeyBeforeTheSpinnerStarts) {
  std::filesystem::remove(KeyPath());
  const RunResult result = Ask("echo first", "  sk-typed-key \nY\n");
  EXPECT_EQ(result.Status, Exited(0)) << result.Stderr;
  EXPECT_TRUE(result.Stdout.starts_with("OpenAI API Key: \rLoading -"))
      << PrintToString(result.Stdout);
  EXPECT_TRUE(result.Stdout.ends_with("first\n\n")) << PrintToString(result.Stdout);
  EXPECT_EQ(ReadKeyFile(), "sk-typed-key");
  EXPECT_EQ(KeyFileMode(), 0600u);
  EXPECT_EQ(server_->Requests().at(0).Header("Authorization"), "Bearer sk-typed-key");
}

// Which variable wins, and what NO_PROXY matches, is the unit table's; here the binary
// really goes through the proxy, and really goes direct when NO_PROXY names the host.
TEST_F(FlowTest, TheHttpsProxyCarriesTheExchangeUnlessNoProxyNamesTheHost) {
  struct Case {
    std::string_view name;
    Environment env;  // "PROXY" stands for the proxy's URL
    std::vector<std::string> tunnels;
  };
  const Case cases[] = {
      {"HTTPS_PROXY", {{"HTTPS_PROXY", "PROXY"}}, {"CONNECT api.openai.com:443"}},
      {"NO_PROXY", {{"HTTPS_PROXY", "PROXY"}, {"NO_PROXY", "openai.com"}}, {}},
  };
  for (const Case& c : cases) {
    ConnectProxy proxy;
    Environment env = c.env;
    for (auto& [name, value] : env)
      if (value == "PROXY") value = proxy.Url();
    const std::size_t before = server_->Requests().size();
    const RunResult result = Ask("echo routed", "y\n", env);
    EXPECT_EQ(result.Status, Exited(0)) << c.name << ": " << result.Stderr;
    EXPECT_TRUE(result.Stdout.ends_with("routed\n\n")) << c.name;
    EXPECT_EQ(server_->Requests().size(), before + 1) << c.name;
    std::vector<std::string> tunnels;
    for (const ProxyRequest& request : proxy.Requests())
      tunnels.push_back(request.Method + " " + request.Target);
    EXPECT_EQ(tunnels, c.tunnels) << c.name;
  }
}

// On a terminal the spinner erases its frame with spaces, and a body printed while it
// turns starts on a cleared line.
TEST_F(FlowTest, OnATerminalTheSpinnerLeavesNoFrameBehind) {
  Reply unauthorized;
  unauthorized.Status = 401;
  unauthorized.Body = R"({"error":"bad key"})";
  unauthorized.Delay = 100ms;
  server_->SetDefaultReply(unauthorized);
  auto terminal = StartOrvexOnTerminal(REQUEST);
  EXPECT_EQ(terminal->Wait(), Exited(0));
  const std::string& out = terminal->Output();
  EXPECT_NE(out.find("\r         \r{\"error\":\"bad key\"}\r\n"), std::string::npos)
      << PrintToString(out);
  EXPECT_TRUE(out.ends_with("\r         \r")) << PrintToString(out);

  server_->SetDefaultReply(ChatReply("echo on a terminal"));
  terminal = StartOrvexOnTerminal(REQUEST);
  ASSERT_TRUE(terminal->WaitForOutput(CONFIRM)) << PrintToString(terminal->Output());
  terminal->Send("\n");
  EXPECT_EQ(terminal->Wait(), Exited(0));
  EXPECT_TRUE(std::regex_search(terminal->Output(), std::regex(R"(\r         \rCompleted in )")))
      << PrintToString(terminal->Output());
  EXPECT_TRUE(terminal->Output().ends_with("on a terminal\r\n\r\n"))
      << PrintToString(terminal->Output());
}

TEST_F(FlowTest, FirstRunOnATerminalHidesTheKeyAndKeepsThePromptReadable) {
  std::filesystem::remove(KeyPath());
  auto terminal = StartOrvexOnTerminal(REQUEST);
  ASSERT_TRUE(terminal->WaitForOutput("OpenAI API Key: ")) << PrintToString(terminal->Output());
  EXPECT_EQ(terminal->Terminal().c_lflag & ECHO, 0u);
  terminal->Send("sk-typed-on-terminal\n");
  ASSERT_TRUE(terminal->WaitForOutput(CONFIRM)) << PrintToString(terminal->Output());
  EXPECT_NE(terminal->Terminal().c_lflag & ECHO, 0u);
  terminal->Send("n\n");
  EXPECT_EQ(terminal->Wait(), Exited(0));
  const std::string& out = terminal->Output();
  EXPECT_EQ(out.find("sk-typed-on-terminal"), std::string::npos) << PrintToString(out);
  // The prompt, then the line end the terminal did not echo, then the spinner.
  EXPECT_TRUE(out.starts_with("OpenAI API Key: \r\n\rLoading -")) << PrintToString(out);
  EXPECT_EQ(ReadKeyFile(), "sk-typed-on-terminal");
}

// The command's output is shown only once it ends, so the test sees that it is running
// through a file it creates.
class InterruptTest : public FlowTest {
protected:
  // Starts command, in which MARKER stands for the file's path, and confirms it.
  std::unique_ptr<PtyProcess> StartCommand(std::string command) {
    const std::string marker = Home() + "/started";
    command.replace(command.find("MARKER"), 6, marker);
    server_->SetDefaultReply(ChatReply(command));
    auto terminal = StartOrvexOnTerminal(REQUEST);
    EXPECT_TRUE(terminal->WaitForOutput(CONFIRM)) << PrintToString(terminal->Output());
    terminal->Send("\n");
    struct stat status {};
    for (int i = 0; i < 1000 && ::stat(marker.c_str(), &status) != 0; ++i)
      std::this_thread::sleep_for(10ms);
    return terminal;
  }
};

TEST_F(InterruptTest, CtrlCStopsTheCommandAndThenOrvex) {
  auto terminal = StartCommand("touch MARKER; sleep 30");
  terminal->Send("\x03");
  EXPECT_EQ(terminal->Wait(), KilledBy(SIGINT));
  EXPECT_TRUE(terminal->Output().ends_with("signal: interrupt\r\n"))
      << PrintToString(terminal->Output());
}

TEST_F(InterruptTest, ACommandThatHandlesCtrlCIsReportedAsUsual) {
  auto terminal =
      StartCommand("trap 'echo caught; exit 0' INT; touch MARKER; while :; do sleep 0.05; done");
  terminal->Send("\x03");
  EXPECT_EQ(terminal->Wait(), Exited(0));
  EXPECT_TRUE(terminal->Output().ends_with("caught\r\n\r\n")) << PrintToString(terminal->Output());
}

}  // namespace
}  // namespace orvextest
