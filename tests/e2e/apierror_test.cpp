// SPDX-License-Identifier: MIT
// The API's error replies as the shipped binary shows them: the body, then, where a
// person reads the dialogue on a terminal, one line saying what to do. A script reading
// standard output gets the body alone, byte for byte.

#include <filesystem>
#include <string>
#include <string_view>

#include "buildsettings.h"
#include "support/harness.h"

namespace orvextest {
namespace {

using testing::PrintToString;

const std::vector<std::string> REQUEST = {"list", "the", "files"};

class ApiErrorTest : public ServedTest {};

const std::string REFUSED = "The API refused the key: run orvex --update-key to store another.\n";
const std::string NO_KEY =
    "The API refused the key: run orvex again and type a key at its prompt.\n";
constexpr std::string_view KEY_PROMPT = "OpenAI API Key: ";
const std::string BILLING =
    "The account has no credit or has reached its spend limit: see the billing page of the "
    "OpenAI dashboard.\n";
const std::string WAIT =
    "The API is limiting requests from this key: wait a moment and try again.\n";
const std::string MODEL = std::string("The API does not serve the model ") + ORVEX_MODEL +
                          " to this key: install a newer orvex, or build it with "
                          "-DORVEX_MODEL=<another model>.\n";

// error.code and error.type as the API spells them, the rest of a real body around them.
std::string errorBody(std::string_view code, std::string_view type) {
  return R"({"error":{"message":"m","type":)" + std::string(type) + R"(,"param":null,"code":)" +
         std::string(code) + "}}";
}

TEST_F(ApiErrorTest, OnATerminalTheBodyIsFollowedByWhatToDo) {
  const std::string html = "<html>\r\n<p>Bad\rGateway</p>\r\n</html>\r\n";
  struct Case {
    std::string_view name;
    int status;
    std::string body;
    std::string advice;      // the line after the body on a terminal
    std::string shown = "";  // the body as the terminal shows it, when not the body itself
    bool keyStored = true;   // else no key file: Enter at the key prompt sends an empty key
  };
  const Case cases[] = {
      {"401", 401, errorBody(R"("invalid_api_key")", R"("invalid_request_error")"), REFUSED},
      {"401, not JSON", 401, "Unauthorized", REFUSED},
      {"401 with no key file", 401, errorBody(R"("invalid_api_key")", R"("invalid_request_error")"),
       NO_KEY, "", false},
      {"429 insufficient_quota", 429,
       errorBody(R"("insufficient_quota")", R"("insufficient_quota")"), BILLING},
      {"429 billing as the type alone", 429, errorBody("null", R"("insufficient_quota")"), BILLING},
      {"429 a spend limit", 429, errorBody(R"("api_key_spend_limit_exceeded")", R"("requests")"),
       BILLING},
      {"429 billing before the rate", 429,
       errorBody(R"("rate_limit_exceeded")", R"("insufficient_quota")"), BILLING},
      {"429 rate_limit_exceeded", 429, errorBody(R"("rate_limit_exceeded")", R"("requests")"),
       WAIT},
      {"429 slow_down", 429, errorBody(R"("slow_down")", R"("tokens")"), WAIT},
      {"429 another code", 429, errorBody(R"("engine_overloaded")", R"("requests")"), ""},
      {"429 not JSON", 429, "Too Many Requests: rate_limit_exceeded", ""},
      {"429 the code after the JSON", 429, errorBody(R"("slow_down")", "null") + "x", ""},
      {"404 model_not_found", 404, errorBody(R"("model_not_found")", R"("invalid_request_error")"),
       MODEL},
      {"404 a deprecated model, in words", 404,
       R"({"error":{"message":"The model `)" + std::string(ORVEX_MODEL) +
           R"(` has been deprecated, learn more here: https://platform.openai.com/docs/deprecations",)"
           R"("type":"invalid_request_error","param":null,"code":null}})",
       MODEL},
      {"404 another code", 404, errorBody(R"("unknown_url")", R"("invalid_request_error")"), ""},
      {"400 model_not_found", 400, errorBody(R"("model_not_found")", R"("invalid_request_error")"),
       ""},
      {"500", 500, errorBody("null", R"("server_error")"),
       "The API failed on its side (HTTP 500): try again later.\n"},
      {"503, an HTML page with CR LF line ends", 503, html,
       "The API failed on its side (HTTP 503): try again later.\n",
       "<html>\n<p>Bad^MGateway</p>\n</html>\n"},
      {"599", 599, "x", "The API failed on its side (HTTP 599): try again later.\n"},
      {"600", 600, "x", ""},
  };
  for (const Case& c : cases) {
    server_->SetReply(replyWith(c.status, c.body));
    std::filesystem::remove(KeyPath());
    if (c.keyStored) WriteKeyFile("sk-stored");
    const std::string prompted = c.keyStored ? "" : std::string(KEY_PROMPT);
    // Wide enough for each advice on one row; folded on a narrower screen (flow_test.cpp).
    auto terminal = StartOrvexOnTerminal(REQUEST, {}, {24, 200});
    if (!c.keyStored) {
      ASSERT_TRUE(terminal->WaitForOutput(KEY_PROMPT)) << c.name;
      terminal->Send("\n");
    }
    EXPECT_EQ(terminal->Wait(), Exited(0)) << c.name << ": " << terminal->Stderr();
    const std::string shown = c.shown.empty() ? c.body : c.shown;
    EXPECT_EQ(TerminalScreen(terminal->Output()),
              (c.keyStored ? "" : prompted + "\n") + shown + "\n" + c.advice)
        << c.name << ": " << PrintToString(terminal->Output());

    const RunResult piped = RunOrvex(REQUEST, "");
    EXPECT_EQ(piped.Status, Exited(0)) << c.name << ": " << piped.Stderr;
    EXPECT_EQ(Screen(piped.Stdout), prompted + c.body + "\n\r") << c.name;
    EXPECT_EQ(piped.Stderr, "") << c.name;
  }
}

}  // namespace
}  // namespace orvextest
