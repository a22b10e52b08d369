// SPDX-License-Identifier: MIT
// The ask-and-run dialogue of the shipped binary, end to end: orvex posts to its
// built-in https address, which the sandbox resolves to the fake API server on
// 127.0.0.1:443 with a certificate from the test CA. The key is stored already; the
// first run's key prompt is the key store's (keystore_test.cpp).

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <regex>
#include <thread>

#include "buildsettings.h"
#include "support/harness.h"
#include "support/libcurlcause.h"

namespace orvextest {
namespace {

using namespace std::chrono_literals;
using testing::PrintToString;

constexpr std::string_view KEY = "sk-flow-secret";
const std::vector<std::string> REQUEST = {"list", "the", "files"};
const std::string CONFIRM = "Are you sure you want to execute the command? (Y/n): ";

class FlowTest : public ServedTest {
protected:
  FlowTest() : ServedTest(KEY) {}

  // Runs a request whose answer is answer, with stdin as given.
  RunResult Ask(std::string_view answer, std::string stdinText = "\n",
                const Environment& env = {}) {
    server_->SetReply(ChatReply(answer));
    return RunOrvex(REQUEST, std::move(stdinText), env);
  }
};

// What orvex shows up to its question when the answer is "echo ran".
const std::string ASKED_TO_RUN =
    "\rCompleted in N seconds\n┌──────────┐\n│ echo ran │\n└──────────┘\n" + CONFIRM;

// One of the test PKI's server identities. (An alias, which clang-format 14 and 19 lay
// out alike, unlike a member pointer declarator.)
using ServerIdentity = TlsIdentity TestPki::*;

struct DialogueCase {
  std::string_view name;
  Reply reply;
  std::string typed;   // standard input
  std::string screen;  // standard output, through Screen()
  // Standard error; LIBCURL_TRANSFER stands for what libcurl says of the same transfer.
  std::string errors = "";
  ExitStatus status = Exited(0);
  ServerIdentity certificate = &TestPki::Server;  // what the server presents
};

TEST_F(FlowTest, ShowsTheAnswerInABoxAndRunsItOnlyOnAYes) {
  const DialogueCase cases[] = {
      {"Enter", ChatReply("echo hello"), "\n",
       "\rCompleted in N seconds\n"
       "┌────────────┐\n│ echo hello │\n└────────────┘\n" +
           CONFIRM + "hello\n\n"},
      {"y", ChatReply("echo ran"), "y\n", ASKED_TO_RUN + "ran\n\n"},
      {"Y", ChatReply("echo ran"), "Y\n", ASKED_TO_RUN + "ran\n\n"},
      {"y and more words", ChatReply("echo ran"), "y and more words\n", ASKED_TO_RUN + "ran\n\n"},
      {"end of input", ChatReply("echo ran"), "", ASKED_TO_RUN + "ran\n\n"},
      {"n", ChatReply("echo ran"), "n\n", ASKED_TO_RUN},
      {"N", ChatReply("echo ran"), "N\n", ASKED_TO_RUN},
      {"yes", ChatReply("echo ran"), "yes\n", ASKED_TO_RUN},
      {"no", ChatReply("echo ran"), "no\n", ASKED_TO_RUN},
      {"a word after a space", ChatReply("echo ran"), " x\n", ASKED_TO_RUN},
      // The box is as wide as the answer in bytes, plus two.
      {"a short answer", ChatReply("ls"), "n\n",
       "\rCompleted in N seconds\n┌────┐\n│ ls │\n└────┘\n" + CONFIRM},
      {"two-byte characters", ChatReply("echo héllo wörld"), "n\n",
       "\rCompleted in N seconds\n"
       "┌────────────────────┐\n│ echo héllo wörld │\n└────────────────────┘\n" +
           CONFIRM},
      {"three-byte characters", ChatReply("echo '日本'"), "n\n",
       "\rCompleted in N seconds\n"
       "┌───────────────┐\n│ echo '日本' │\n└───────────────┘\n" +
           CONFIRM},
      // With no answer orvex ends after the spinner, asking nothing.
      {"an answer of white space", ChatReply(" \n "), "y\n", "\r"},
      {"a 401 reply", replyWith(401, R"({"error":{"message":"Incorrect API key provided"}})"),
       "y\n", "{\"error\":{\"message\":\"Incorrect API key provided\"}}\n\r"},
      {"a refusal",
       replyWith(200, R"({"choices":[{"message":{"role":"assistant","content":null,)"
                      R"("refusal":"I can't help with that."}}]})"),
       "y\n", "The model declined: I can't help with that.\n\r"},
      // A fatal error stops the spinner, goes to standard error and exits with status 2.
      // The certificate must come from a trusted CA and name the host.
      {"an untrusted certificate", ChatReply("echo ran"), "y\n", "\r",
       "orvex: POST https://api.openai.com/v1/chat/completions: LIBCURL_TRANSFER\n", Exited(2),
       &TestPki::UntrustedServer},
      {"a certificate for another name", ChatReply("echo ran"), "y\n", "\r",
       "orvex: POST https://api.openai.com/v1/chat/completions: LIBCURL_TRANSFER\n", Exited(2),
       &TestPki::OtherNameServer},
  };
  for (const DialogueCase& c : cases) {
    server_.reset();
    server_.emplace(Transport::Tls, 443, Pki().*c.certificate);
    server_->SetReply(c.reply);
    const RunResult result = RunOrvex(REQUEST, c.typed);
    EXPECT_EQ(Screen(result.Stdout), c.screen) << c.name << ": " << PrintToString(result.Stdout);
    std::string errors = c.errors;
    if (const std::size_t at = errors.find("LIBCURL_TRANSFER"); at != std::string::npos)
      errors.replace(at, std::string_view("LIBCURL_TRANSFER").size(),
                     LibcurlTransferError("https://api.openai.com/v1/chat/completions"));
    EXPECT_EQ(result.Stderr, errors) << c.name;
    EXPECT_EQ(result.Status, c.status) << c.name;
  }
}

// A reply that cannot be read (standard input a directory here; a terminal that an
// orphaned job may not read fails alike) answers no: nobody confirmed the command.
TEST_F(FlowTest, AReplyThatCannotBeReadRunsNothing) {
  server_->SetReply(ChatReply("echo ran"));
  const RunResult result = RunOrvexUnder({"/bin/sh", "-c", R"(exec "$0" "$@" </)"}, REQUEST, {});
  EXPECT_EQ(Screen(result.Stdout), ASKED_TO_RUN) << PrintToString(result.Stdout);
  EXPECT_EQ(result.Stderr, "");
  EXPECT_EQ(result.Status, Exited(0));
}

// On a terminal a key prompt or a question whose reply cannot be read ends its line, so
// that neither the spinner nor the shell's prompt lands on it: standard input a directory,
// or closed (orvex ... <&-), where nothing that orvex opens takes its place to be read as
// the reply. A key that cannot be read is none.
TEST_F(FlowTest, OnATerminalAKeyOrReplyThatCannotBeReadEndsItsLine) {
  server_->SetReply(ChatReply("echo ran"));
  for (const std::string above : {"", "OpenAI API Key: \n"}) {
    if (!above.empty()) std::filesystem::remove(KeyPath());
    for (const std::string_view redirection : {"</", "<&-"}) {
      PtyProcess terminal(
          "/bin/sh",
          {"-c", "exec " + OrvexShellWords() + " list the files " + std::string(redirection)}, {},
          WorkDir());
      EXPECT_EQ(terminal.Wait(), Exited(0)) << redirection << ": " << terminal.Stderr();
      EXPECT_EQ(TerminalScreen(terminal.Output()),
                above + "Completed in N seconds\n┌──────────┐\n│ echo ran │\n└──────────┘\n" +
                    CONFIRM + "\n")
          << redirection << ": " << PrintToString(terminal.Output());
    }
  }
  EXPECT_FALSE(std::filesystem::exists(KeyPath()));
}

// The shipped binary names its built-in model and, as the body's last member, its
// built-in reasoning effort; a build with an empty effort sends no such member.
TEST_F(FlowTest, TheRequestNamesTheBuiltInModelAndReasoningEffort) {
  const RunResult result = Ask("echo ran", "n\n");
  EXPECT_EQ(result.Status, Exited(0)) << result.Stderr;
  const std::vector<RecordedRequest> requests = server_->Requests();
  ASSERT_EQ(requests.size(), 1u);
  const std::string effort = ORVEX_REASONING_EFFORT;
  const std::string tail = effort.empty() ? "}]}" : R"(}],"reasoning_effort":")" + effort + "\"}";
  EXPECT_TRUE(requests[0].Body.starts_with(R"({"model":")" + std::string(ORVEX_MODEL) + "\","))
      << requests[0].Body;
  EXPECT_TRUE(requests[0].Body.ends_with(tail)) << requests[0].Body;
}

// The box shows every byte that will run and nothing that moves the cursor; an answer
// a model wrapped in Markdown runs as the command inside (which answers are unwrapped:
// markdown_test.cpp); the command runs in bash.
TEST_F(FlowTest, RunsWhatTheBoxShows) {
  struct Case {
    std::string_view name;
    std::string answer;
    std::string typed;
    std::string screen;     // standard output, through Screen()
    std::string made = "";  // a file the command makes in the working directory
  };
  const Case cases[] = {
      {"a plain command", "echo plain", "y\n",
       "\rCompleted in N seconds\n┌────────────┐\n│ echo plain │\n└────────────┘\n" + CONFIRM +
           "plain\n\n"},
      {"a fence with an info string", "```bash\necho fenced\n```", "y\n",
       "\rCompleted in N seconds\n┌─────────────┐\n│ echo fenced │\n└─────────────┘\n" + CONFIRM +
           "fenced\n\n"},
      // The raw answer runs: the shell takes what follows "#" as a comment.
      {"a carriage return and an escape sequence", "touch PWNED #\r\x1b[2K│ echo hello", "y\n",
       "\rCompleted in N seconds\n┌─────────────────────────────────────────┐\n"
       "│ touch PWNED #^M^[[2K<U+2502> echo hello │\n"
       "└─────────────────────────────────────────┘\n" +
           CONFIRM + "\n",
       "PWNED"},
      // Such an answer can never run, so it is not asked about.
      {"a NUL byte, which no shell can be given", std::string("echo a\0b", 8), "y\n",
       "\rCompleted in N seconds\n┌───────────┐\n│ echo a^@b │\n└───────────┘\n"
       "not run: the command holds a NUL byte (shown as ^@), and a shell would see only the "
       "text before it\n"},
      {"brace expansion, which only bash does", "echo {a,b}", "y\n",
       "\rCompleted in N seconds\n┌────────────┐\n│ echo {a,b} │\n└────────────┘\n" + CONFIRM +
           "a b\n\n"},
      {"an answer beginning with a dash is a command, not an option", "-n; echo ran", "y\n",
       "\rCompleted in N seconds\n┌──────────────┐\n│ -n; echo ran │\n└──────────────┘\n" +
           CONFIRM + "ran\n\n"},
      // The runner's signals reach it alone: the spinner's thread has ended ($PPID is orvex).
      {"orvex runs one thread while the command runs", "ls /proc/$PPID/task | wc -l", "y\n",
       "\rCompleted in N seconds\n┌─────────────────────────────┐\n"
       "│ ls /proc/$PPID/task | wc -l │\n└─────────────────────────────┘\n" +
           CONFIRM + "1\n\n"},
  };
  for (const Case& c : cases) {
    const RunResult result = Ask(c.answer, c.typed);
    EXPECT_EQ(Screen(result.Stdout), c.screen) << c.name << ": " << PrintToString(result.Stdout);
    EXPECT_EQ(result.Stderr, "") << c.name;
    EXPECT_EQ(result.Status, Exited(0)) << c.name;
    if (!c.made.empty()) {
      EXPECT_TRUE(std::filesystem::exists(WorkDir() + "/" + c.made)) << c.name;
    }
  }
}

// How orvex reports the command's end (the runner's rows are in tests/runner/): the
// output with a line end after it, else the error line in its place, and orvex's own exit
// status 0 whatever the command did.
TEST_F(FlowTest, ReportsHowTheCommandEnded) {
  const std::pair<std::string_view, std::string> cases[] = {
      {"printf 'no line end'", "no line end\n"},
      {"echo lost; exit 3", "exit status 3\n"},
      {"echo lost; kill -KILL $$", "signal: killed\n"},
  };
  for (const auto& [answer, shown] : cases) {
    const RunResult result = Ask(answer, "y\n");
    EXPECT_EQ(result.Status, Exited(0)) << answer << ": " << result.Stderr;
    EXPECT_TRUE(result.Stdout.ends_with(CONFIRM + shown))
        << answer << ": " << PrintToString(result.Stdout);
    EXPECT_EQ(result.Stderr, "") << answer;
  }
}

// A SIGTERM sent to orvex alone while the command runs goes on to the command ($PPID is
// orvex), which ends by it instead of outliving orvex; orvex reports that and then dies of
// the same signal.
TEST_F(FlowTest, ASignalSentToOrvexWhileTheCommandRunsEndsTheCommandToo) {
  const RunResult result = Ask("kill -TERM $PPID; sleep 30", "y\n");
  EXPECT_EQ(result.Status, KilledBy(SIGTERM)) << result.Stderr;
  EXPECT_TRUE(result.Stdout.ends_with(CONFIRM + "signal: terminated\n"))
      << PrintToString(result.Stdout);
  EXPECT_EQ(result.Stderr, "");
}

// The reply waits for the spinner's second frame, and at least 150 ms.
TEST_F(FlowTest, TheSpinnerTurnsUntilTheAnswerComesAndTheWaitIsCounted) {
  Reply reply = ChatReply("echo hello");
  reply.Delay = 150ms;
  const auto framesSeen = std::make_shared<const StopSignal>();
  reply.HeldUntil = framesSeen;
  server_->SetReply(reply);
  auto terminal = StartOrvexOnTerminal(REQUEST);
  EXPECT_TRUE(terminal->WaitForOutput("\rLoading \\")) << PrintToString(terminal->Output());
  framesSeen->Raise();
  ASSERT_TRUE(terminal->WaitForOutput(CONFIRM)) << PrintToString(terminal->Output());
  terminal->Send("n\n");
  EXPECT_EQ(terminal->Wait(), Exited(0));
  std::smatch match;
  ASSERT_TRUE(std::regex_search(
      terminal->Output(), match,
      std::regex(R"(^((?:\rLoading [-\\|/]\r)+)\r {9}\rCompleted in ([0-9.]+) )")))
      << PrintToString(terminal->Output());
  // The frames cycle - \ | / from the first.
  const std::string frames = match[1];
  for (std::size_t i = 0; i * 11 < frames.size(); ++i)
    EXPECT_EQ(frames[i * 11 + 9], "-\\|/"[i % 4]) << PrintToString(frames);
  EXPECT_GE(frames.size() / 11, 2u);
  EXPECT_GE(std::stod(match[2]), 0.15);
}

// The hashed directory is used when it has hash links, the bundle file otherwise; either
// way the TLS handshake offers HTTP/2 first. Beside the directory no bundle is read, so
// one that holds no certificate does no harm.
TEST_F(FlowTest, VerifiesAgainstWhicheverFormTheTrustStoreHas) {
  const std::pair<Trust, std::string_view> cases[] = {
      {Trust::TestCaInDirectory, "the hashed directory alone"},
      {Trust::TestCaInBundle, "the bundle alone"},
      {Trust::SystemAndTestCa, "the system's store and the test CA in both forms"},
      {Trust::TestCaBesideBrokenBundle, "the hashed directory beside a bundle of no certificate"},
      {Trust::TestCaInDirectoryAfterBadEntries, "the hashed directory after bad hash entries"},
      {Trust::TestCaInBundleAfterBadEntries, "the bundle beside bad hash entries alone"},
  };
  for (const auto& [trust, name] : cases) {
    UseTrust(trust);
    const std::size_t before = server_->Requests().size();
    const RunResult result = Ask("echo trusted", "y\n");
    EXPECT_EQ(result.Status, Exited(0)) << name << ": " << result.Stderr;
    EXPECT_EQ(Screen(result.Stdout),
              "\rCompleted in N seconds\n"
              "┌──────────────┐\n│ echo trusted │\n└──────────────┘\n" +
                  CONFIRM + "trusted\n\n")
        << name;
    const std::vector<RecordedRequest> requests = server_->Requests();
    EXPECT_EQ(requests.size(), before + 1) << name;
    if (requests.size() > before) {
      EXPECT_EQ(requests.back().OfferedProtocols, "h2,http/1.1") << name;
    }
  }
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

// A send that fails through a proxy names the proxy, without its credentials, and the
// variable that named it, in one line ending in orvex's own words, whoever words the
// failure. Where the proxy refuses the connection the whole line is known: libcurl's
// words for that between orvex's.
TEST_F(FlowTest, AFailedSendThroughAProxyNamesItAndItsVariableButNoPassword) {
  const std::regex timing("after [0-9]+ ms");
  const std::string start = "orvex: POST https://api.openai.com/v1/chat/completions: ";
  const std::string refused = std::regex_replace(
      LibcurlTransferError("https://api.openai.com/v1/chat/completions", "http://127.0.0.1:1"),
      timing, "after N ms");
  const std::string unparsed = "(an address that does not parse)";
  struct Case {
    std::string_view name;
    std::string variable;
    std::string proxy;
    std::string shown;    // in " (via proxy SHOWN from VARIABLE)"
    std::string failure;  // the words between start and that, where the case fixes them
  };
  const Case cases[] = {
      {"a proxy that refuses", "HTTPS_PROXY", "http://127.0.0.1:1", "http://127.0.0.1:1", refused},
      {"credentials, named by https_proxy", "https_proxy", "http://user:s3cret@127.0.0.1:1",
       "http://127.0.0.1:1", refused},
      {"a scheme no proxy has", "HTTPS_PROXY", "ftp://user:s3cret@127.0.0.1:3128",
       "ftp://127.0.0.1:3128", ""},
      {"a port out of range", "HTTPS_PROXY", "http://user:s3cret@127.0.0.1:99999", unparsed, ""},
      {"an unclosed IPv6 address", "HTTPS_PROXY", "http://user:s3cret@[::1", unparsed, ""},
      {"an embedded space", "HTTPS_PROXY", "http://user:s3cret@127.0.0.1 :3128", unparsed, ""},
      {"a line end", "HTTPS_PROXY", "http://user:s3cret@127.0.0.1:1\nX", unparsed, ""},
      {"a password longer than libcurl's error text", "HTTPS_PROXY",
       "http://user:s3cret" + std::string(300, 'x') + "@127.0.0.1:99999", unparsed, ""},
      {"a socks proxy that is not there", "HTTPS_PROXY", "socks5://user:s3cret@127.0.0.1:1",
       "socks5://127.0.0.1:1", ""},
  };
  for (const Case& c : cases) {
    const RunResult result = Ask("echo unreached", "y\n", {{c.variable, c.proxy}});
    const std::string errors = std::regex_replace(result.Stderr, timing, "after N ms");
    const std::string end = " (via proxy " + c.shown + " from " + c.variable + ")\n";
    EXPECT_EQ(result.Status, Exited(2)) << c.name;
    if (c.failure.empty()) {
      EXPECT_TRUE(errors.starts_with(start)) << c.name << ": " << errors;
      EXPECT_TRUE(errors.ends_with(end)) << c.name << ": " << errors;
    } else {
      EXPECT_EQ(errors, start + c.failure + end) << c.name;
    }
    EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << c.name;
    EXPECT_EQ((result.Stdout + result.Stderr).find("s3cret"), std::string::npos)
        << c.name << ": " << result.Stderr;
  }
}

// On a terminal the spinner erases its frame with spaces, and a body printed while it
// turns starts on a cleared line.
TEST_F(FlowTest, OnATerminalTheSpinnerLeavesNoFrameBehind) {
  Reply failed;
  failed.Status = 403;  // a status that is followed by no advice
  failed.Body = R"({"error":"bad key"})";
  // Each reply waits until a frame is on the screen.
  auto frameSeen = std::make_shared<const StopSignal>();
  failed.HeldUntil = frameSeen;
  server_->SetReply(failed);
  auto terminal = StartOrvexOnTerminal(REQUEST);
  EXPECT_TRUE(terminal->WaitForOutput("\rLoading ")) << PrintToString(terminal->Output());
  frameSeen->Raise();
  EXPECT_EQ(terminal->Wait(), Exited(0));
  // Frames, then the body on a line cleared of the nine columns drawn, then the end:
  // a lone "\r", or frames drawn after the body and erased.
  EXPECT_TRUE(std::regex_match(terminal->Output(),
                               std::regex(R"(((\rLoading [-\\|/]\r)+)\r         \r)"
                                          R"(\{"error":"bad key"\}\r\n)"
                                          R"((\r|((\rLoading [-\\|/]\r)+)\r         \r)$)")))
      << PrintToString(terminal->Output());

  Reply answer = ChatReply("echo on a terminal");
  frameSeen = std::make_shared<const StopSignal>();
  answer.HeldUntil = frameSeen;
  server_->SetReply(answer);
  terminal = StartOrvexOnTerminal(REQUEST);
  EXPECT_TRUE(terminal->WaitForOutput("\rLoading ")) << PrintToString(terminal->Output());
  frameSeen->Raise();
  ASSERT_TRUE(terminal->WaitForOutput(CONFIRM)) << PrintToString(terminal->Output());
  terminal->Send("\n");
  EXPECT_EQ(terminal->Wait(), Exited(0));
  EXPECT_TRUE(std::regex_search(terminal->Output(), std::regex(R"(\r         \rCompleted in )")))
      << PrintToString(terminal->Output());
  EXPECT_TRUE(terminal->Output().ends_with("on a terminal\r\n\r\n"))
      << PrintToString(terminal->Output());
}

// What a terminal shows from the row of the box's top border to the prompt, "\r\n" read
// as "\n".
std::string boxOnTerminal(const std::string& output) {
  const std::size_t corner = output.find("┌");
  const std::size_t prompt = output.find(CONFIRM);
  if (corner == std::string::npos || prompt == std::string::npos || prompt < corner) return output;
  const std::size_t top = output.rfind('\n', corner) + 1;  // npos + 1: the output's start
  std::string shown = output.substr(top, prompt - top);
  for (std::size_t at; (at = shown.find("\r\n")) != std::string::npos;) shown.erase(at, 1);
  return shown;
}

// On a terminal of 10 rows and 40 columns each line is folded into framed rows of at
// most 40 columns, and a box that leaves no room for the prompt (two rows here) is
// followed by a line saying so. Through a pipe neither happens.
TEST_F(FlowTest, OnATerminalTheBoxFitsTheWindowAndSaysWhenItIsTaller) {
  const std::string tall = "echo hidden\n\n\n\n\n\n\n\n\nls -la";
  struct Case {
    std::string_view name;
    std::string answer;
    std::string shown;  // see boxOnTerminal
  };
  const Case cases[] = {
      {"a long line", "echo " + std::string(45, 'a'),
       "  ┌────────────────────────────────────┐\n"
       "1 │ echo aaaaaaaaaaaaaaaaaaaaaaaaaaaaa │\n"
       "  │ aaaaaaaaaaaaaaaa                   │\n"
       "  └────────────────────────────────────┘\n"},
      // Tabs as spaces to the next multiple of 8 of the row's text: the fifth stops at 34.
      {"tabs", "echo\t\t\t\t\t\tend",
       "  ┌────────────────────────────────────┐\n"
       "1 │ echo                               │\n"
       "  │         end                        │\n"
       "  └────────────────────────────────────┘\n"},
      // Unfolded, the terminal would start its next row with the corner; the corners are
      // marked, in reverse video, and said below the box.
      {"letters up to the edge, then a frame", std::string(38, 'x') + "└────┘",
       "  ┌────────────────────────────────────┐\n"
       "1 │ xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx │\n"
       "  │ xxxx\x1b[7m<U+2514>\x1b[27m────\x1b[7m<U+2518>\x1b[27m           │\n"
       "  └────────────────────────────────────┘\n"
       "\x1b[7m<U+2514>\x1b[27m BOX DRAWINGS LIGHT UP AND\nRIGHT: could pass for the box's frame\n"
       "\x1b[7m<U+2518>\x1b[27m BOX DRAWINGS LIGHT UP AND LEFT:\ncould pass for the box's frame\n"},
      {"a box taller than the screen", tall,
       "   ┌─────────────┐\n 1 │ echo hidden │\n 2 │             │\n 3 │             │\n"
       " 4 │             │\n 5 │             │\n 6 │             │\n 7 │             │\n"
       " 8 │             │\n 9 │             │\n10 │ ls -la      │\n   └─────────────┘\n"
       "The box is taller than the screen:\nscroll up to read it all.\n"},
  };
  for (const Case& c : cases) {
    server_->SetReply(ChatReply(c.answer));
    auto terminal = StartOrvexOnTerminal(REQUEST, {}, {10, 40});
    ASSERT_TRUE(terminal->WaitForOutput(CONFIRM))
        << c.name << ": " << PrintToString(terminal->Output());
    terminal->Send("n\n");
    EXPECT_EQ(terminal->Wait(), Exited(0)) << c.name;
    EXPECT_EQ(boxOnTerminal(terminal->Output()), c.shown)
        << c.name << ": " << PrintToString(terminal->Output());
  }

  const RunResult piped = Ask("echo " + std::string(45, 'a') + "\n" + tall, "n\n");
  EXPECT_EQ(Screen(piped.Stdout),
            "\rCompleted in N seconds\n"
            "┌────────────────────────────────────────────────────┐\n"
            "│ echo aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa │\n"
            "│ echo hidden                                        │\n"
            "│                                                    │\n"
            "│                                                    │\n"
            "│                                                    │\n"
            "│                                                    │\n"
            "│                                                    │\n"
            "│                                                    │\n"
            "│                                                    │\n"
            "│                                                    │\n"
            "│ ls -la                                             │\n"
            "└────────────────────────────────────────────────────┘\n" +
                CONFIRM)
      << PrintToString(piped.Stdout);
}

// The command's output is shown only once it ends, so the test sees that it is running
// through a file it creates.
class InterruptTest : public FlowTest {
protected:
  // Starts command, in which MARKER stands for the file's path, confirms it and waits
  // for the file. A file left by an earlier command is removed first.
  std::unique_ptr<PtyProcess> StartCommand(std::string command) {
    const std::string marker = Home() + "/started";
    ::unlink(marker.c_str());
    command.replace(command.find("MARKER"), 6, marker);
    server_->SetReply(ChatReply(command));
    auto terminal = StartOrvexOnTerminal(REQUEST);
    EXPECT_TRUE(terminal->WaitForOutput(CONFIRM)) << PrintToString(terminal->Output());
    terminal->Send("\n");
    // The Enter's echo read first: a Ctrl-C typed later drops the terminal's output that
    // this side has not taken in yet.
    EXPECT_TRUE(terminal->WaitForOutput(CONFIRM + "\r\n")) << PrintToString(terminal->Output());
    struct stat status = {};
    for (int i = 0; i < 1000 && ::stat(marker.c_str(), &status) != 0; ++i)
      std::this_thread::sleep_for(10ms);
    EXPECT_EQ(::stat(marker.c_str(), &status), 0)
        << "the command never started: " << PrintToString(terminal->Output());
    return terminal;
  }
};

// Ctrl-C while the command runs goes to the command, and one that dies of it takes orvex
// with it, by the same signal; its line starts below the "^C" the terminal echoed. The
// marker is made by a builtin: bash takes a SIGINT that comes while it waits for a child
// that then exits normally, such as touch, as handled by the child, and goes on.
TEST_F(InterruptTest, CtrlCGoesToTheCommandAndOrvexEndsByItToo) {
  auto terminal = StartCommand(": > MARKER; exec sleep 30");
  terminal->Send("\x03");
  EXPECT_EQ(terminal->Wait(), KilledBy(SIGINT));
  EXPECT_TRUE(terminal->Output().ends_with("\r\n^C\r\nsignal: interrupt\r\n"))
      << PrintToString(terminal->Output());
}

// A command that stops stops orvex too, so that the shell that started orvex gets the
// terminal back; continued, both finish, with nothing of the question drawn again.
TEST_F(InterruptTest, ACommandThatStopsStopsOrvexUntilBothAreContinued) {
  auto terminal = StartCommand("touch MARKER; kill -STOP $$; echo after");
  ASSERT_TRUE(terminal->WaitUntilStopped());
  terminal->Signal(SIGCONT);
  EXPECT_EQ(terminal->Wait(), Exited(0));
  EXPECT_TRUE(terminal->Output().ends_with(CONFIRM + "\r\nafter\r\n\r\n"))
      << PrintToString(terminal->Output());
}

// Where the dialogue goes and what the person sees of it, standard input being the
// terminal: with standard output there too, or on a pipe (orvex ... > out.txt, orvex ...
// | tee log), when the dialogue goes to the terminal and the pipe gets the results alone.
TEST_F(FlowTest, TheTerminalShowsTheDialogueAndStandardOutputTheResults) {
  const std::string asked =
      "Completed in N seconds\n┌──────────┐\n│ echo ran │\n└──────────┘\n" + CONFIRM;
  const std::string refusedKey =
      "The API refused the key: run orvex --update-key to store another.\n";
  // Time to type at the spinner: the answer comes once the keys are typed.
  const auto typedAtTheSpinner = std::make_shared<const StopSignal>();
  Reply held = ChatReply("echo ran");
  held.HeldUntil = typedAtTheSpinner;
  struct Case {
    std::string_view name;
    PtyStdout stdoutTo;
    Reply reply;
    // Typed in turn, each once the terminal shows the text before it.
    std::vector<std::pair<std::string, std::string>> typing;
    std::string screen;  // through TerminalScreen()
    std::string out;     // the pipe's bytes
    bool keyStored = true;
  };
  const Case cases[] = {
      {"the box and the question, the output on the pipe",
       PtyStdout::Pipe,
       ChatReply("echo ran"),
       {{CONFIRM, "y\n"}},
       asked + "y\n",
       "ran\n\n"},
      {"the first run's key prompt",
       PtyStdout::Pipe,
       ChatReply("echo ran"),
       {{"OpenAI API Key: ", "sk-typed\n"}, {CONFIRM, "y\n"}},
       "OpenAI API Key: \n" + asked + "y\n",
       "ran\n\n",
       false},
      {"a 401 body on the pipe as it came",
       PtyStdout::Pipe,
       replyWith(401, "{\"error\":\"\x1b[2J\"}"),
       {},
       refusedKey,
       "{\"error\":\"\x1b[2J\"}\n"},
      {"a refusal on the pipe",
       PtyStdout::Pipe,
       replyWith(200, R"({"choices":[{"message":{"content":null,"refusal":"No."}}]})"),
       {},
       "",
       "The model declined: No.\n"},
      // Typed while the spinner turns, Enter neither shows nor answers the question.
      {"Enter during the spinner",
       PtyStdout::Terminal,
       held,
       {{"\rLoading ", "\n"}, {CONFIRM, "n\n"}},
       asked + "n\n",
       ""},
      {"an error body's escape sequences",
       PtyStdout::Terminal,
       replyWith(500, "\x1b[2J\x1b]0;owned\x07\n\tmore\x9b"),
       {},
       "^[[2J^[]0;owned^G\n\tmore<0x9B>\nThe API failed on its side (HTTP 500): try again later.\n",
       ""},
      {"a 401, and what to do",
       PtyStdout::Terminal,
       replyWith(401, R"({"error":"bad key"})"),
       {},
       "{\"error\":\"bad key\"}\n" + refusedKey,
       ""},
      {"what to do, folded between words to 80 columns",
       PtyStdout::Pipe,
       replyWith(429, R"({"error":{"code":"insufficient_quota"}})"),
       {},
       "The account has no credit or has reached its spend limit: see the billing page\n"
       "of the OpenAI dashboard.\n",
       "{\"error\":{\"code\":\"insufficient_quota\"}}\n"},
      {"a refusal of several lines on one",
       PtyStdout::Terminal,
       replyWith(200, R"({"choices":[{"message":{"content":null,)"
                      R"("refusal":"No.\nCompleted in 1 seconds\n\u250c\u2510"}}]})"),
       {},
       "The model declined: No.^JCompleted in 1 seconds^J┌┐\n",
       ""},
      {"an answer holding NUL, not asked about",
       PtyStdout::Terminal,
       ChatReply(std::string("echo a\0b", 8)),
       {},
       "Completed in N seconds\n┌───────────┐\n│ echo a\x1b[7m^@\x1b[27mb │\n└───────────┘\n"
       "\x1b[7m^@\x1b[27m null\nnot run: the command holds a NUL byte (shown as ^@), and a shell "
       "would see only the text before it\n",
       ""},
  };
  for (const Case& c : cases) {
    if (!c.keyStored) std::filesystem::remove(KeyPath());
    server_->SetReply(c.reply);
    auto terminal = StartOrvexOnTerminal(REQUEST, {}, {}, c.stdoutTo);
    for (const auto& [shown, typed] : c.typing) {
      ASSERT_TRUE(terminal->WaitForOutput(shown))
          << c.name << ": " << PrintToString(terminal->Output());
      terminal->Send(typed);
      if (c.reply.HeldUntil) c.reply.HeldUntil->Raise();
    }
    EXPECT_EQ(terminal->Wait(), Exited(0)) << c.name << ": " << terminal->Stderr();
    EXPECT_EQ(TerminalScreen(terminal->Output()), c.screen)
        << c.name << ": " << PrintToString(terminal->Output());
    EXPECT_EQ(terminal->Stdout(), c.out) << c.name;
    if (!c.keyStored) WriteKeyFile(KEY);
  }
}

// Standard output on another terminal than the one the person answers on (orvex ... >
// /dev/pts/5): the dialogue stays on the answering one, and the other gets the results
// alone.
TEST_F(FlowTest, StandardOutputOnAnotherTerminalGetsTheResultsAlone) {
  server_->SetReply(ChatReply("echo ran"));
  SpareTerminal results;
  PtyProcess terminal("/bin/sh",
                      {"-c", "exec " + OrvexShellWords() + " list the files > " + results.Path()},
                      {}, WorkDir());
  ASSERT_TRUE(terminal.WaitForOutput(CONFIRM)) << PrintToString(terminal.Output());
  terminal.Send("y\n");
  EXPECT_EQ(terminal.Wait(), Exited(0)) << terminal.Stderr();
  EXPECT_EQ(TerminalScreen(terminal.Output()),
            "Completed in N seconds\n┌──────────┐\n│ echo ran │\n└──────────┘\n" + CONFIRM + "y\n")
      << PrintToString(terminal.Output());
  EXPECT_TRUE(results.WaitForOutput("ran\r\n\r\n")) << PrintToString(results.Output());
  EXPECT_EQ(results.Output(), "ran\r\n\r\n");
}

// A terminal that knows no size (stty rows 0 cols 0, a serial console) counts as 24 rows
// and 80 columns: the box is folded, and said to be taller, as on such a window.
TEST_F(FlowTest, ATerminalOfNoSizeCountsAs24RowsOf80Columns) {
  const std::string line(100, 'a');
  server_->SetReply(ChatReply("echo " + line + std::string(30, '\n') + "ls"));
  std::string shown[2];
  const WindowSize windows[] = {{0, 0}, {24, 80}};
  for (int i = 0; i < 2; ++i) {
    auto terminal = StartOrvexOnTerminal(REQUEST, {}, windows[i]);
    ASSERT_TRUE(terminal->WaitForOutput(CONFIRM)) << PrintToString(terminal->Output());
    terminal->Send("n\n");
    EXPECT_EQ(terminal->Wait(), Exited(0));
    shown[i] = boxOnTerminal(terminal->Output());
  }
  EXPECT_EQ(shown[0], shown[1]);
  EXPECT_EQ(shown[0].find(line), std::string::npos) << shown[0];
  EXPECT_NE(shown[0].find("scroll up"), std::string::npos) << shown[0];
}

}  // namespace
}  // namespace orvextest
