// The exchange in-process, against the fake server on a free loopback port: the exact
// request on the wire, and what each kind of reply or failure gives the caller. None of
// it needs the sandbox; TLS that verifies and the proxy's tunnel are in tests/e2e.

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <regex>

#include "apiclient/apiclient.h"
#include "platform/error.h"
#include "platform/fd.h"
#include "support/fakeserver.h"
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

Reply replyWith(int status, std::string body) {
  Reply reply;
  reply.Status = status;
  reply.Body = std::move(body);
  return reply;
}

Reply gzipped(Reply reply) {
  reply.Gzip = true;
  return reply;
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
          R"("show \u003cdisk\u003e \u0026 \"usage\"\n"}]})");
  // The body goes out without a declared length, and with no wait for 100 Continue.
  EXPECT_TRUE(request.Chunked);
  EXPECT_EQ(request.Header("Content-Length"), std::nullopt);
  EXPECT_EQ(request.Header("Expect"), std::nullopt);
  EXPECT_EQ(request.Header("Content-Type"), "application/json");
  EXPECT_EQ(request.Header("Accept-Encoding"), "gzip");
  EXPECT_TRUE(std::regex_match(request.Header("User-Agent").value_or(""),
                               std::regex(R"(orvex/0\.1\.0 libcurl/[0-9]+\.[0-9]+\.[0-9]+)")))
      << request.Header("User-Agent").value_or("(none)");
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
// SERVER stands for the fake server's address, and in error "after N ms" for libcurl's
// timing.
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
    {.name = "a reply with no choice",
     .reply = replyWith(200, R"({"choices":[]})"),
     .error = "decode reply: the reply holds no choices"},
    {.name = "a 200 reply that is not JSON",
     .reply = replyWith(200, "<html><body>Bad gateway</body></html>"),
     .error = "decode reply: invalid character '<' at offset 0"},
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
     .error = "POST SERVER: SSL certificate problem: unable to get local issuer certificate"},
    {.name = "nothing listening",
     .url = "http://127.0.0.1:1/v1/chat/completions",
     .requests = 0,
     .error = "POST http://127.0.0.1:1/v1/chat/completions: Failed to connect to 127.0.0.1 port 1 "
              "after N ms: Couldn't connect to server"},
    {.name = "an address without a scheme",
     .url = "no scheme here",
     .requests = 0,
     .error = "POST no scheme here: Bad scheme"},
    // A key that could end the header line never reaches the wire, nor the error text.
    {.name = "a control character in the key",
     .key = "sk-abc\x01"
            "def",
     .requests = 0,
     .error = "POST SERVER: invalid value for the Authorization header"},
    {.name = "a line end in the key",
     .key = "sk-abc\r\nX-Injected: 1",
     .requests = 0,
     .error = "POST SERVER: invalid value for the Authorization header"},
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
    orvex.ApiKey = c.key;
    Outcome outcome;
    {
      const ScopedEnvironment env(c.env);
      outcome = exchange(orvex);
    }
    const std::string error =
        std::regex_replace(outcome.Error, std::regex("after [0-9]+ ms"), "after N ms");
    EXPECT_EQ(error, replaced(c.error, "SERVER", address)) << c.name;
    EXPECT_EQ(outcome.Answer, c.answer) << c.name;
    EXPECT_EQ(outcome.Printed, c.printed) << c.name;
    EXPECT_EQ(server.Requests().size(), c.requests) << c.name;
  }
}

}  // namespace
}  // namespace orvextest
