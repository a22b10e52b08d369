// The exchange in-process, against the fake server over plain HTTP on a free port:
// the exact request on the wire and how each kind of reply is read.

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "apiclient/apiclient.h"
#include "buildsettings.h"
#include "platform/error.h"
#include "support/harness.h"

namespace orvextest {
namespace {

constexpr std::string_view KEY = "sk-exchange-secret";

// Sends what the code under test writes to standard output into a string instead.
class CapturedStdout {
public:
  CapturedStdout() : saved_(::dup(STDOUT_FILENO)), file_(std::tmpfile()) {
    ::dup2(::fileno(file_), STDOUT_FILENO);
  }
  ~CapturedStdout() {
    Text();
    std::fclose(file_);
  }
  CapturedStdout(const CapturedStdout&) = delete;
  CapturedStdout& operator=(const CapturedStdout&) = delete;
  // Restores standard output and returns what was written meanwhile.
  const std::string& Text() {
    if (saved_.valid()) {
      ::dup2(saved_.get(), STDOUT_FILENO);
      saved_ = Fd();
      std::rewind(file_);
      char buffer[4096];
      std::size_t got;
      while ((got = std::fread(buffer, 1, sizeof buffer, file_)) > 0) text_.append(buffer, got);
    }
    return text_;
  }

private:
  Fd saved_;
  std::FILE* file_;
  std::string text_;
};

class ExchangeTest : public testing::Test {
protected:
  void SetUp() override {
    server_.emplace(Transport::Plain, 0);
    orvex_.CompletionUrl = server_->Url() + "/v1/chat/completions";
    orvex_.ApiKey = "  " + std::string(KEY) + "\n";
  }

  // Completions(ask) with its standard output and fatal error, if any.
  struct Outcome {
    std::string Answer;
    std::string Printed;
    std::string Error;
  };
  Outcome Exchange(std::string_view ask = "list files") {
    Outcome outcome;
    CapturedStdout captured;
    try {
      outcome.Answer = orvex_.Completions(ask);
    } catch (const FatalError& error) {
      outcome.Error = error.what();
    }
    outcome.Printed = captured.Text();
    return outcome;
  }

  std::optional<FakeApiServer> server_;
  Orvex orvex_;
};

TEST_F(ExchangeTest, SendsTheExactRequest) {
  ASSERT_EQ(Exchange("show <disk> & \"usage\"\n").Error, "");
  const std::vector<RecordedRequest> requests = server_->Requests();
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
  EXPECT_TRUE(request.Chunked);
  EXPECT_EQ(request.Header("Content-Length"), std::nullopt);
  EXPECT_EQ(request.Header("Expect"), std::nullopt);
  EXPECT_EQ(request.Header("Content-Type"), "application/json");
  EXPECT_EQ(request.Header("Authorization"), "Bearer " + std::string(KEY));
  EXPECT_EQ(request.Header("Accept-Encoding"), "gzip");
  EXPECT_NE(request.Header("User-Agent").value_or("").find("libcurl/"), std::string::npos);
}

TEST_F(ExchangeTest, AnEmptyKeySendsBearerAlone) {
  orvex_.ApiKey = " \t\n";
  ASSERT_EQ(Exchange().Error, "");
  EXPECT_NE(server_->Requests().at(0).Head.find("\r\nAuthorization: Bearer\r\n"),
            std::string::npos);
}

TEST_F(ExchangeTest, ReadsTheFirstChoiceOfA200Reply) {
  struct Case {
    std::string_view name;
    std::string body;
    std::string_view answer;
  };
  const Case cases[] = {
      {"content around line ends", ChatReply("\n  ls -la \r\n").Body, "ls -la"},
      {"empty content", ChatReply("").Body, ""},
      {"white-space content", ChatReply("\xE3\x80\x80 \n").Body, ""},
      {"null content", R"({"choices":[{"message":{"role":"assistant","content":null}}]})", ""},
      {"missing message", R"({"choices":[{}]})", ""},
      {"other keys and choices",
       R"({"id":"x","choices":[{"index":0,"message":{"content":"df -h"}},{"message":{"content":"no"}}],"usage":{"total":[1,2.5e3,true]}})",
       "df -h"},
      {"keys in other cases",
       R"({"Choices":[{"MESSAGE":{"Role":"assistant","CONTENT":"uptime"}}]})", "uptime"},
      {"trailing JSON white space", ChatReply("pwd").Body + " \r\n\t", "pwd"},
  };
  for (const Case& c : cases) {
    Reply reply;
    reply.Body = c.body;
    server_->QueueReply(reply);
    const Outcome outcome = Exchange();
    EXPECT_EQ(outcome.Error, "") << c.name;
    EXPECT_EQ(outcome.Answer, c.answer) << c.name;
    EXPECT_EQ(outcome.Printed, "") << c.name;
  }
}

TEST_F(ExchangeTest, DecodesAGzipReply) {
  Reply reply = ChatReply("du -sh .");
  reply.Gzip = true;
  server_->QueueReply(reply);
  EXPECT_EQ(Exchange().Answer, "du -sh .");
}

TEST_F(ExchangeTest, AMalformed200ReplyIsFatal) {
  const std::string_view bodies[] = {
      "",
      "<html><body>Bad gateway</body></html>",
      R"({"choices":[]} trailing)",
      R"({"choices":[]}{"choices":[]})",
      R"({"choices":[{"message":{"role":7,"content":"ls"}}]})",
      R"({"choices":{"message":{}}})",
      // No first choice to read is an error too, not an empty answer.
      R"({"choices":[]})",
      "null",
  };
  for (std::string_view body : bodies) {
    Reply reply;
    reply.Body = std::string(body);
    server_->QueueReply(reply);
    const Outcome outcome = Exchange();
    EXPECT_TRUE(outcome.Error.starts_with("decode reply: ")) << body << " gave: " << outcome.Error;
    EXPECT_EQ(outcome.Printed, "") << body;
  }
}

TEST_F(ExchangeTest, OtherStatusesPrintTheBodyAndAnswerNothing) {
  struct Case {
    int status;
    std::string body;
  };
  const Case cases[] = {
      {401, R"({"error":{"message":"Incorrect API key provided","type":"invalid_request_error"}})"},
      {201, ChatReply("ls").Body},
      {204, ""},
      {500, "not even JSON"},
      {301, "moved"},
  };
  for (const Case& c : cases) {
    Reply reply;
    reply.Status = c.status;
    reply.Body = c.body;
    server_->QueueReply(reply);
    const Outcome outcome = Exchange();
    EXPECT_EQ(outcome.Error, "") << c.status;
    EXPECT_EQ(outcome.Answer, "") << c.status;
    EXPECT_EQ(outcome.Printed, c.body + "\n") << c.status;
  }
}

TEST_F(ExchangeTest, FailuresToSendNameTheMethodAndUrlButNeverTheKey) {
  struct Case {
    std::string_view name;
    std::string url;
    std::string key;
    std::string_view expectedStart;
    std::string_view expectedPart;
  };
  const Case cases[] = {
      {"connection refused", "http://127.0.0.1:1/v1/chat/completions", std::string(KEY),
       "POST http://127.0.0.1:1/v1/chat/completions: ", "127.0.0.1"},
      {"unusable address", "no scheme here", std::string(KEY), "POST no scheme here: ", ""},
      {"control character in the key", "",
       "sk-abc\x01"
       "def",
       "POST ", "invalid value for the Authorization header"},
      {"line end inside the key", "", "sk-abc\r\nX-Injected: 1", "POST ",
       "invalid value for the Authorization header"},
  };
  for (const Case& c : cases) {
    orvex_.CompletionUrl = c.url.empty() ? server_->Url() + "/v1/chat/completions" : c.url;
    orvex_.ApiKey = c.key;
    const Outcome outcome = Exchange();
    EXPECT_TRUE(outcome.Error.starts_with(c.expectedStart)) << c.name << ": " << outcome.Error;
    EXPECT_NE(outcome.Error.find(c.expectedPart), std::string::npos)
        << c.name << ": " << outcome.Error;
    EXPECT_EQ(outcome.Error.find("sk-abc"), std::string::npos) << c.name;
    EXPECT_EQ(outcome.Error.find(KEY), std::string::npos) << c.name;
  }
  EXPECT_TRUE(server_->Requests().empty());
}

}  // namespace
}  // namespace orvextest
