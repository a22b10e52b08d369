// SPDX-License-Identifier: MIT
// The exchange in-process, against the fake server on a free loopback port: the exact
// request on the wire, and what each kind of reply or failure gives the caller. None of
// it needs the sandbox; TLS that verifies and the proxy's tunnel are in tests/e2e.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <thread>

#include "apiclient/apiclient.h"
#include "buildsettings.h"
#include "platform/error.h"
#include "platform/fd.h"
#include "support/fakeserver.h"
#include "support/libcurlcause.h"
#include "support/netio.h"
#include "support/process.h"

namespace orvextest {
namespace {

using testing::PrintToString;

constexpr std::string_view KEY = "sk-exchange-secret";

// Sends what the code under test writes to standard output into a string instead.
class CapturedStdout {
public:
  CapturedStdout() : saved_(::dup(STDOUT_FILENO)), file_(::memfd_create("stdout", MFD_CLOEXEC)) {
    ::dup2(file_.get(), STDOUT_FILENO);
  }
  ~CapturedStdout() { static_cast<void>(Text()); }
  CapturedStdout(const CapturedStdout&) = delete;
  CapturedStdout& operator=(const CapturedStdout&) = delete;
  // Restores standard output and returns what was written meanwhile.
  std::string Text() {
    if (!saved_.valid()) return {};
    ::dup2(saved_.get(), STDOUT_FILENO);
    saved_ = Fd();
    ::lseek(file_.get(), 0, SEEK_SET);
    return readToEnd(file_.get()).value_or("(unreadable)");
  }

private:
  Fd saved_;
  Fd file_;
};

// Sets variables for its lifetime and puts the old values back.
class ScopedEnvironment {
public:
  explicit ScopedEnvironment(const Environment& variables) {
    for (const auto& [name, value] : variables) {
      const char* old = std::getenv(name.c_str());
      saved_.emplace_back(name, old != nullptr ? std::optional<std::string>(old) : std::nullopt);
      ::setenv(name.c_str(), value.c_str(), 1);
    }
  }
  ~ScopedEnvironment() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second)
        ::setenv(it->first.c_str(), it->second->c_str(), 1);
      else
        ::unsetenv(it->first.c_str());
    }
  }
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Completions(ask) with what it printed and its fatal error, if any.
struct Outcome {
  std::string Answer;
  std::string Printed;
  std::string Error;
};

Outcome exchange(const Orvex& orvex, std::string_view ask = "list files") {
  Outcome outcome;
  CapturedStdout captured;
  try {
    outcome.Answer = orvex.Completions(ask);
  } catch (const FatalError& error) {
    outcome.Error = error.what();
  }
  outcome.Printed = captured.Text();
  return outcome;
}

std::string readFile(const std::string& path) {
  const Fd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  return file.valid() ? readToEnd(file.get()).value_or("") : "";
}

// A reply whose first message has the given JSON values for "content" and "refusal".
Reply declining(std::string_view content, std::string_view refusal) {
  return replyWith(200, R"({"choices":[{"message":{"role":"assistant","content":)" +
                            std::string(content) + R"(,"refusal":)" + std::string(refusal) +
                            "}}]}");
}

Reply gzipped(Reply reply) {
  reply.Gzip = true;
  return reply;
}

// The body's last member as this build sends it: none when the effort is built empty.
std::string effortMember() {
  const std::string effort = ORVEX_REASONING_EFFORT;
  return effort.empty() ? "" : R"(,"reasoning_effort":")" + effort + "\"";
}

TEST(Exchange, SendsTheExactRequest) {
  FakeApiServer server(Transport::Plain, 0);
  Orvex orvex;
  orvex.CompletionUrl = server.Url() + "/v1/chat/completions";
  orvex.ApiKey = KEY;
  ASSERT_EQ(exchange(orvex, "show <disk> & \"usage\"\n").Error, "");
  const std::vector<RecordedRequest> requests = server.Requests();
  ASSERT_EQ(requests.size(), 1u);
  const RecordedRequest& request = requests[0];
  EXPECT_EQ(request.Method, "POST");
  EXPECT_EQ(request.Target, "/v1/chat/completions");
  EXPECT_EQ(
      request.Body,
      R"({"model":")" + std::string(ORVEX_MODEL) +
          R"(","messages":[{"role":"system","content":"I want you to reply with)"
          R"( linux command and nothing else. Do not write explanations."},{"role":"user","content":)"
          R"("show \u003cdisk\u003e \u0026 \"usage\"\n"}])" +
          effortMember() + "}");
  // The body goes out without a declared length, and with no wait for 100 Continue.
  EXPECT_TRUE(request.Chunked);
  EXPECT_EQ(request.Header("Content-Length"), std::nullopt);
  EXPECT_EQ(request.Header("Expect"), std::nullopt);
  EXPECT_EQ(request.Header("Content-Type"), "application/json");
  EXPECT_EQ(request.Header("Accept-Encoding"), "gzip");
  const std::string agent = request.Header("User-Agent").value_or("(none)");
  const std::string product = "orvex/" + std::string(ORVEX_VERSION) + " ";
  EXPECT_TRUE(agent.starts_with(product) &&
              std::regex_match(agent.substr(product.size()),
                               std::regex(R"(libcurl/[0-9]+\.[0-9]+\.[0-9]+)")))
      << agent;
}

// The key is trimmed of the whole white-space set; an empty one sends "Bearer" alone.
TEST(Exchange, SendsTheTrimmedKeyAsBearerToken) {
  struct Case {
    std::string key;
    std::string_view line;
  };
  const Case cases[] = {
      {" \t" + std::string(KEY) + "\n", "\r\nAuthorization: Bearer sk-exchange-secret\r\n"},
      {"\xE3\x80\x80" + std::string(KEY) + "\xC2\xA0",
       "\r\nAuthorization: Bearer sk-exchange-secret\r\n"},
      {" \t\n", "\r\nAuthorization: Bearer\r\n"},
  };
  for (const Case& c : cases) {
    FakeApiServer server(Transport::Plain, 0);
    Orvex orvex;
    orvex.CompletionUrl = server.Url() + "/v1/chat/completions";
    orvex.ApiKey = c.key;
    EXPECT_EQ(exchange(orvex).Error, "") << PrintToString(c.key);
    const std::vector<RecordedRequest> requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u) << PrintToString(c.key);
    EXPECT_NE(requests[0].Head.find(c.line), std::string::npos)
        << PrintToString(c.key) << " sent " << requests[0].Head;
  }
}

// One exchange: what the server answers and what the caller gets. In url and error
// SERVER stands for the fake server's address; in error "after N ms" stands for libcurl's
// timing, and LIBCURL_TRANSFER and LIBCURL_URL for what libcurl itself says of a transfer
// to url and of parsing it (support/libcurlcause.h).
struct ExchangeCase {
  std::string_view name;
  Reply reply = ChatReply("ls");
  Transport transport = Transport::Plain;
  std::string url = "SERVER";
  std::string key = std::string(KEY);
  Environment env = {};      // set for the exchange only
  std::size_t requests = 1;  // how many the server received
  std::string answer = "";
  std::string printed = "";
  std::string error = "";
};

const ExchangeCase EXCHANGE_CASES[] = {
    {.name = "the first choice, trimmed of the whole white-space set",
     .reply = replyWith(200, R"({"choices":[{"message":{"content":"\u3000\n ls -la \r\n"}},)"
                             R"({"message":{"content":"pwd"}}]})"),
     .answer = "ls -la"},
    {.name = "a gzip reply", .reply = gzipped(ChatReply("du -sh .")), .answer = "du -sh ."},
    // A model that declines leaves content empty and says why in "refusal"; that is shown
    // on one labelled line, in the visible form, and there is no answer.
    {.name = "a refusal",
     .reply = declining("null", R"("I can't help with that.")"),
     .printed = "The model declined: I can't help with that.\n"},
    {.name = "a refusal, trimmed of the whole white-space set, after white-space content",
     .reply = declining(R"(" \n")", R"("\u3000\n No. \r\n")"),
     .printed = "The model declined: No.\n"},
    {.name = "a refusal holding control bytes",
     .reply = declining("null", R"("No\r\u001b[2J\u009b1m\u202e way")"),
     .printed = "The model declined: No^M^[[2J<U+009B>1m<U+202E> way\n"},
    {.name = "a refusal of several lines, which would draw lines of orvex's own",
     .reply = declining("null", R"("No.\nCompleted in 0.5 seconds\n\u250c\t\u2510")"),
     .printed = "The model declined: No.^JCompleted in 0.5 seconds^J┌^I┐\n"},
    {.name = "a refusal under a key in capitals",
     .reply = replyWith(200, R"({"choices":[{"message":{"REFUSAL":"No."}}]})"),
     .printed = "The model declined: No.\n"},
    {.name = "content beside a refusal", .reply = declining(R"("ls")", R"("No.")"), .answer = "ls"},
    {.name = "an empty refusal", .reply = declining("null", R"("")")},
    {.name = "a refusal of white space", .reply = declining(R"("")", R"(" \n\u00a0")")},
    {.name = "a refusal that is a number", .reply = declining("null", "7")},
    {.name = "a refusal that is an object", .reply = declining("null", R"({"text":"No."})")},
    {.name = "a reply with no choice",
     .reply = replyWith(200, R"({"choices":[]})"),
     .error = "the API's reply is not the expected JSON: it holds no choices"},
    {.name = "a 200 reply that is not JSON",
     .reply = replyWith(200, "<html><body>Bad gateway</body></html>"),
     .error = "the API's reply is not the expected JSON: invalid character '<' at offset 0"},
    // Any status but 200 prints the body as it came, JSON or not, and answers nothing.
    {.name = "401",
     .reply = replyWith(401, R"({"error":{"message":"Incorrect API key provided"}})"),
     .printed = "{\"error\":{\"message\":\"Incorrect API key provided\"}}\n"},
    {.name = "201 with an answer",
     .reply = replyWith(201, R"({"choices":[{"message":{"content":"ls"}}]})"),
     .printed = "{\"choices\":[{\"message\":{\"content\":\"ls\"}}]}\n"},
    {.name = "204", .reply = replyWith(204, ""), .printed = "\n"},
    {.name = "500", .reply = replyWith(500, "not even JSON"), .printed = "not even JSON\n"},
    {.name = "301", .reply = replyWith(301, "moved"), .printed = "moved\n"},
    // Peer verification is on, against the system's store, which lacks the test CA.
    {.name = "a certificate from a CA the system does not trust",
     .transport = Transport::Tls,
     .requests = 0,
     .error = "POST SERVER: LIBCURL_TRANSFER"},
    {.name = "nothing listening",
     .url = "http://127.0.0.1:1/v1/chat/completions",
     .requests = 0,
     .error = "POST http://127.0.0.1:1/v1/chat/completions: LIBCURL_TRANSFER"},
    {.name = "an address without a scheme",
     .url = "no scheme here",
     .requests = 0,
     .error = "POST no scheme here: LIBCURL_URL"},
    // A key that could end the header line never reaches the wire, nor the error text;
    // the error says where the key lives and how to replace it.
    {.name = "a control character in the key",
     .key = "sk-abc\x01"
            "def",
     .requests = 0,
     .error = "POST SERVER: invalid value for the Authorization header: the API key in "
              "/home/u/.openai_api_key holds a control character; replace it with orvex "
              "--update-key"},
    {.name = "a line end in the key",
     .key = "sk-abc\r\nX-Injected: 1",
     .requests = 0,
     .error = "POST SERVER: invalid value for the Authorization header: the API key in "
              "/home/u/.openai_api_key holds a control character; replace it with orvex "
              "--update-key"},
    // libcurl would send a longer header line unframed, and the exchange would hang.
    {.name = "a key of 8 KiB", .key = std::string(8192, 'k'), .answer = "ls"},
    {.name = "a key longer than 8 KiB",
     .key = std::string(8193, 'k'),
     .requests = 0,
     .error = "POST SERVER: the API key in /home/u/.openai_api_key is longer than 8 KiB; "
              "replace it with orvex --update-key"},
    // orvex picks the proxy itself and never one for a plain-HTTP or loopback address;
    // libcurl must not pick one of its own from these variables either.
    {.name = "every proxy variable set to a dead proxy",
     .env = {{"HTTPS_PROXY", "http://127.0.0.1:1"},
             {"https_proxy", "http://127.0.0.1:1"},
             {"HTTP_PROXY", "http://127.0.0.1:1"},
             {"http_proxy", "http://127.0.0.1:1"},
             {"ALL_PROXY", "http://127.0.0.1:1"},
             {"all_proxy", "http://127.0.0.1:1"}},
     .answer = "ls"},
};

std::string replaced(std::string text, std::string_view placeholder, const std::string& value) {
  for (std::size_t at; (at = text.find(placeholder)) != std::string::npos;)
    text.replace(at, placeholder.size(), value);
  return text;
}

TEST(Exchange, AnswersPrintsOrFailsForEachKindOfReply) {
  for (const ExchangeCase& c : EXCHANGE_CASES) {
    FakeApiServer server(c.transport, 0);
    server.SetReply(c.reply);
    const std::string address = server.Url() + "/v1/chat/completions";
    Orvex orvex;
    orvex.CompletionUrl = replaced(c.url, "SERVER", address);
    orvex.HomeDir = "/home/u";
    orvex.ApiKey = c.key;
    Outcome outcome;
    {
      const ScopedEnvironment env(c.env);
      outcome = exchange(orvex);
    }
    std::string expected = replaced(c.error, "SERVER", address);
    if (expected.find("LIBCURL_TRANSFER") != std::string::npos)
      expected = replaced(expected, "LIBCURL_TRANSFER", LibcurlTransferError(orvex.CompletionUrl));
    if (expected.find("LIBCURL_URL") != std::string::npos)
      expected = replaced(expected, "LIBCURL_URL", LibcurlUrlError(orvex.CompletionUrl));
    const std::regex timing("after [0-9]+ ms");
    EXPECT_EQ(std::regex_replace(outcome.Error, timing, "after N ms"),
              std::regex_replace(expected, timing, "after N ms"))
        << c.name;
    EXPECT_EQ(outcome.Answer, c.answer) << c.name;
    EXPECT_EQ(outcome.Printed, c.printed) << c.name;
    EXPECT_EQ(server.Requests().size(), c.requests) << c.name;
    // Nothing shown holds the case's key.
    EXPECT_EQ(outcome.Error.find(c.key), std::string::npos) << c.name;
    EXPECT_EQ(outcome.Printed.find(c.key), std::string::npos) << c.name;
  }
}

// A reply body of the given size that is a valid chat completion answering "ls".
std::string replyOfSize(std::size_t size) {
  const std::string head = R"({"choices":[{"message":{"content":"ls"}}],"padding":")";
  return head + std::string(size - head.size() - 2, 'x') + "\"}";
}

// A chat completion is a few kilobytes: the body is read up to 16 MiB after gzip
// decoding, whatever the status, and a larger one ends the exchange before memory does.
TEST(Exchange, ReadsAtMost16MiBOfReply) {
  constexpr std::size_t LIMIT = 16 << 20;
  const std::string tooLarge = "POST SERVER: reply larger than 16 MiB";
  struct Case {
    std::string_view name;
    Reply reply;
    std::string answer;
    std::string error;
  };
  const Case cases[] = {
      {"exactly 16 MiB", replyWith(200, replyOfSize(LIMIT)), "ls", ""},
      {"one byte more", replyWith(200, replyOfSize(LIMIT + 1)), "", tooLarge},
      {"a gzip bomb", gzipped(replyWith(200, std::string(64 << 20, ' '))), "", tooLarge},
      {"a 500 reply, not printed", replyWith(500, std::string(LIMIT + 1, 'e')), "", tooLarge},
  };
  for (const Case& c : cases) {
    FakeApiServer server(Transport::Plain, 0);
    server.SetReply(c.reply);
    const std::string address = server.Url() + "/v1/chat/completions";
    Orvex orvex;
    orvex.CompletionUrl = address;
    const Outcome outcome = exchange(orvex);
    EXPECT_EQ(outcome.Error, replaced(c.error, "SERVER", address)) << c.name;
    EXPECT_EQ(outcome.Answer, c.answer) << c.name;
    EXPECT_EQ(outcome.Printed, "") << c.name;
  }
}

// A server that accepts the connection and never answers the TLS handshake: the
// kernel completes the TCP connect for a listener that never calls accept().
TEST(Exchange, ATlsHandshakeThatNeverEndsIsGivenUpAfter10Seconds) {
  const Fd listener = ListenOnLoopback(0);
  const std::string address =
      "https://127.0.0.1:" + std::to_string(LocalPort(listener.get())) + "/v1/chat/completions";
  Orvex orvex;
  orvex.CompletionUrl = address;
  EXPECT_EQ(exchange(orvex).Error, "POST " + address + ": TLS handshake timed out after 10 s");
}

// The TLS handshake begins after the proxy's own set-up, so a SOCKS negotiation that
// stalls past the handshake limit is not reported as a TLS handshake timeout. The proxy
// takes the connection, says nothing for 12 s and hangs up; socks5h resolves nothing
// locally, so the name needs no DNS.
TEST(Exchange, AStalledSocksProxyIsNotATlsHandshakeTimeout) {
  const Fd listener = ListenOnLoopback(0);
  const std::string proxy = "socks5h://127.0.0.1:" + std::to_string(LocalPort(listener.get()));
  const StopSignal stop;
  std::thread silentProxy([&] {
    const std::optional<Fd> client = AcceptUnlessStopped(listener.get(), stop);
    if (client) SleepUnlessStopped(std::chrono::seconds(12), stop);
  });
  Orvex orvex;
  orvex.CompletionUrl = "https://api.orvex.invalid/v1/chat/completions";
  Outcome outcome;
  {
    const ScopedEnvironment env({{"HTTPS_PROXY", proxy}});
    outcome = exchange(orvex);
  }
  stop.Raise();
  silentProxy.join();
  EXPECT_TRUE(outcome.Error.starts_with("POST " + orvex.CompletionUrl + ": ")) << outcome.Error;
  EXPECT_TRUE(outcome.Error.ends_with(" (via proxy " + proxy + " from HTTPS_PROXY)"))
      << outcome.Error;
  EXPECT_EQ(outcome.Error.find("TLS handshake"), std::string::npos) << outcome.Error;
}

// The kernel's view of the exchange's connection while the server thinks: a keep-alive
// timer at most 60 s away (the system's default idle time is two hours). In
// /proc/net/tcp, "tr" 2 is the keep-alive timer and "tm->when" its expiry in 1/100 s.
// The server answers once the test has looked.
TEST(Exchange, TheConnectionIsKeptAliveWhileTheServerThinks) {
  FakeApiServer server(Transport::Plain, 0);
  Reply slow = ChatReply("ls");
  const auto looked = std::make_shared<const StopSignal>();
  slow.HeldUntil = looked;
  server.SetReply(slow);
  const std::string address = server.Url() + "/v1/chat/completions";
  const std::string serverPort = address.substr(address.rfind(':') + 1, 5);
  char portHex[8];
  std::snprintf(portHex, sizeof portHex, ":%04X", std::stoi(serverPort));
  Orvex orvex;
  orvex.CompletionUrl = address;
  std::thread client([&] { EXPECT_EQ(exchange(orvex).Answer, "ls"); });

  // Fields: sl local rem st queues tr:when ...; the client's socket has the server's
  // port as its remote one.
  std::optional<long> expiresIn;
  // Up to 20 s, a bound for a failure only: within the server's 30 s for a connection.
  for (int attempt = 0; attempt < 2000 && !expiresIn; ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::istringstream table(readFile("/proc/net/tcp"));
    std::string line;
    std::getline(table, line);
    while (std::getline(table, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues, timer;
      fields >> slot >> local >> remote >> state >> queues >> timer;
      if (!remote.ends_with(portHex) || state != "01" || !timer.starts_with("02:")) continue;
      expiresIn = std::stol(timer.substr(3), nullptr, 16);
    }
  }
  looked->Raise();
  client.join();
  ASSERT_TRUE(expiresIn) << "no keep-alive timer on the connection";
  EXPECT_LE(*expiresIn, 60 * 100);
}

}  // namespace
}  // namespace orvextest
