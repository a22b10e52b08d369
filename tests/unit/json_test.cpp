// SPDX-License-Identifier: MIT
#include "apiclient/json.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/error.h"

namespace {

using namespace std::string_literals;

// The reasoning effort is the last member when set; empty, it is left out, as a model
// that does not reason refuses the key.
TEST(EncodeRequest, WritesCompactBodyWithEveryKeyInOrder) {
  const std::vector<Chat> messages{{"system", "Reply with one \"command\"."},
                                   {"user", "show disk usage"}};
  const std::string messagesJson =
      R"("messages":[{"role":"system","content":"Reply with one \"command\"."},)"
      R"({"role":"user","content":"show disk usage"}])";
  EXPECT_EQ(encodeRequest(OrvexRequest{"gpt-6-luna", messages, "none"}),
            R"({"model":"gpt-6-luna",)" + messagesJson + R"(,"reasoning_effort":"none"})");
  EXPECT_EQ(encodeRequest(OrvexRequest{"gpt-4o-mini", messages, ""}),
            R"({"model":"gpt-4o-mini",)" + messagesJson + "}");
  EXPECT_EQ(encodeRequest(OrvexRequest{"", {{"", ""}}}),
            R"({"model":"","messages":[{"role":"","content":""}]})");
}

struct EscapeCase {
  std::string text;
  std::string json;  // the JSON string the encoder must write for text
};

const EscapeCase ESCAPE_CASES[] = {
    {R"(say "hi" \ now)", R"("say \"hi\" \\ now")"},
    {"\t\n\r", R"("\t\n\r")"},
    {"\b\f", R"("\u0008\u000c")"},
    {"\0\x01\x1f"s, R"("\u0000\u0001\u001f")"},
    {"\x7f /'", "\"\x7f /'\""},
    {"<a>&</a>", R"("\u003ca\u003e\u0026\u003c/a\u003e")"},
    {"\xE2\x80\xA8\xE2\x80\xA9", R"("\u2028\u2029")"},
    // Valid non-ASCII is written as it is, the neighbours of U+2028/9 and the edges of the range
    // included.
    {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\""},
    {"\xE2\x80\xA7\xE2\x80\xAA\xEF\xBF\xBD", "\"\xE2\x80\xA7\xE2\x80\xAA\xEF\xBF\xBD\""},
    {"\xC2\x80\xED\x9F\xBF\xEE\x80\x80\xF4\x8F\xBF\xBF",
     "\"\xC2\x80\xED\x9F\xBF\xEE\x80\x80\xF4\x8F\xBF\xBF\""},
    // Invalid UTF-8: one \ufffd per byte, and a valid sequence after a broken one survives.
    {"\x80", R"("\ufffd")"},
    {"\xFF\xF5", R"("\ufffd\ufffd")"},
    {"a\xC3", R"("a\ufffd")"},
    {"\xE2\x82!", R"("\ufffd\ufffd!")"},
    {"\xC3\xC3\xA9", "\"\\ufffd\xC3\xA9\""},
    {"\xC0\xAF", R"("\ufffd\ufffd")"},                      // overlong '/'
    {"\xE0\x80\xAF", R"("\ufffd\ufffd\ufffd")"},            // overlong '/'
    {"\xED\xA0\x80", R"("\ufffd\ufffd\ufffd")"},            // surrogate U+D800
    {"\xF4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},  // U+110000
};

TEST(EncodeRequest, EscapesStrings) {
  for (const EscapeCase& c : ESCAPE_CASES) {
    const OrvexRequest request{"m", {{"user", c.text}}};
    EXPECT_EQ(encodeRequest(request),
              R"({"model":"m","messages":[{"role":"user","content":)" + c.json + "}]}")
        << "text: " << testing::PrintToString(c.text);
  }
}

// The decoded reply in one line: each choice as [role|content]; "fails" when decoding throws.
std::string outcome(std::string_view body) {
  try {
    std::string out;
    for (const Choice& choice : decodeResponse(body).Choices)
      out += "[" + choice.Message.Role + "|" + choice.Message.Content + "]";
    return out;
  } catch (const FatalError&) {
    return "fails";
  }
}

struct DecodeCase {
  std::string body;
  std::string expected;
};

const DecodeCase DECODE_CASES[] = {
    // A reply as the service sends it, with keys the client does not read.
    {R"({"id":"chatcmpl-9","object":"chat.completion","created":1718000000,"model":"gpt-4o-mini",)"
     R"("choices":[{"index":0,"message":{"role":"assistant","content":"df -h","refusal":null},)"
     R"("logprobs":null,"finish_reason":"stop"}],"usage":{"prompt_tokens":31,"completion_tokens":3,)"
     R"("total_tokens":34,"ratio":-0.5e+10},"system_fingerprint":"fp_1"})",
     "[assistant|df -h]"},

    // Framing: only space, tab, CR and LF may surround the value.
    {" \t\r\n{} \t\r\n", ""},
    {"{}\v", "fails"},
    {"{}\f", "fails"},
    {"\f{}", "fails"},
    {"{}\xC2\xA0", "fails"},
    {"", "fails"},
    {" \r\n", "fails"},
    {"<html><body>502 Bad Gateway</body></html>", "fails"},
    {"{} x", "fails"},
    {"{}{}", "fails"},
    {"null null", "fails"},
    {R"({"choices":[]}])", "fails"},
    {R"({"choices":[{"message":{"content":"ls"})", "fails"},
    {"{", "fails"},

    // Top level: an object or null.
    {"null", ""},
    {"[]", "fails"},
    {R"("df -h")", "fails"},
    {"1", "fails"},
    {"true", "fails"},

    // Missing keys and nulls leave fields empty.
    {"{}", ""},
    {R"({"choices":null})", ""},
    {R"({"choices":[]})", ""},
    {R"({"choices":[null,{},{"message":null},{"message":{}},{"message":{"role":null,"content":null}}]})",
     "[|][|][|][|][|]"},
    {R"({"choices":[{"message":{"content":"ls"}},{"message":{"role":"r","content":"pwd"}}]})",
     "[|ls][r|pwd]"},

    // Keys: exact or up to ASCII case, after escapes are resolved; near misses are ignored.
    {R"({"Choices":[{"MESSAGE":{"Role":"assistant","CONTENT":"pwd"}}]})", "[assistant|pwd]"},
    {R"({"\u0063hoices":[{"message":{"content":"ls"}}]})", "[|ls]"},
    {R"({"choice":[{"message":{"content":"ls"}}],"choices ":1})", ""},

    // Duplicates: the last one wins; a null one leaves the field as it was.
    {R"({"choices":[{"message":{"content":"a","CONTENT":"b"}}]})", "[|b]"},
    {R"({"choices":[{"message":{"CONTENT":"a","content":"b"}}]})", "[|b]"},
    {R"({"choices":[{"message":{"content":"a","content":null}}]})", "[|a]"},
    {R"({"choices":[{"message":{"role":"r"},"message":{"content":"c"}}]})", "[r|c]"},
    {R"({"choices":[{"message":{"content":"a"}}],"choices":null})", ""},
    {R"({"choices":[{"message":{"content":"a"}}],"Choices":[]})", ""},
    {R"({"choices":null,"choices":[{"message":{"content":"b"}}]})", "[|b]"},

    // Wrong JSON types for the four keys that are read, and for a choice.
    {R"({"choices":{}})", "fails"},
    {R"({"choices":"ls"})", "fails"},
    {R"({"choices":[1]})", "fails"},
    {R"({"choices":[[]]})", "fails"},
    {R"({"choices":[{"message":"ls"}]})", "fails"},
    {R"({"choices":[{"message":[]}]})", "fails"},
    {R"({"choices":[{"message":{"role":1,"content":"ls"}}]})", "fails"},
    {R"({"choices":[{"message":{"role":{},"content":"ls"}}]})", "fails"},
    {R"({"choices":[{"message":{"content":["ls"]}}]})", "fails"},
    {R"({"choices":[{"message":{"content":false}}]})", "fails"},

    // Skipped values are still checked against the JSON grammar.
    {R"({"x":[true,false,null,"",{"y":{}},[[]],0,-0,1.5,2e9,3E-2,4e+1]})", ""},
    {R"({"x":01})", "fails"},
    {R"({"x":1.})", "fails"},
    {R"({"x":.5})", "fails"},
    {R"({"x":-})", "fails"},
    {R"({"x":1e})", "fails"},
    {R"({"x":+1})", "fails"},
    {R"({"x":0x10})", "fails"},
    {R"({"x":NaN})", "fails"},
    {R"({"x":tru})", "fails"},
    {R"({"x":True})", "fails"},
    {R"({"x":'a'})", "fails"},
    {R"({"x":[1,]})", "fails"},
    {R"({"x":{"a":1,}})", "fails"},
    {R"({"x":{"a"}})", "fails"},
    {R"({"x":{1:2}})", "fails"},
    {R"({"x":[1}})", "fails"},
    {R"({"x":"a\qb"})", "fails"},
    {R"({"x":"\u12G4"})", "fails"},
    {"{\"x\":\"tab\there\"}", "fails"},
    {R"({"choices":[{"message":{"content":"ls"},}]})", "fails"},

    // Escapes.
    {R"({"choices":[{"message":{"content":"\"\\\/\b\f\n\r\t"}}]})", "[|\"\\/\b\f\n\r\t]"},
    {R"({"choices":[{"message":{"content":"\u0041\u00e9\u20AC\u0000"}}]})",
     "[|A\xC3\xA9\xE2\x82\xAC\0]"s},
    {R"({"choices":[{"message":{"content":"\ud83d\ude00\uD83D\uDE00"}}]})",
     "[|\xF0\x9F\x98\x80\xF0\x9F\x98\x80]"},
    // Unpaired surrogates read as U+FFFD; an escape after a lone high one is read on its own.
    {R"({"choices":[{"message":{"content":"\ud83d"}}]})", "[|\xEF\xBF\xBD]"},
    {R"({"choices":[{"message":{"content":"\ud83dx\ude00"}}]})", "[|\xEF\xBF\xBDx\xEF\xBF\xBD]"},
    {R"({"choices":[{"message":{"content":"\ud83d\u0078"}}]})", "[|\xEF\xBF\xBDx]"},
    {R"({"choices":[{"message":{"content":"\ud83d\ud83d\ude00"}}]})",
     "[|\xEF\xBF\xBD\xF0\x9F\x98\x80]"},
    {R"({"choices":[{"message":{"content":"\ude00\ud83d"}}]})", "[|\xEF\xBF\xBD\xEF\xBF\xBD]"},
    {R"({"choices":[{"message":{"content":"\ud83d\uZZZZ"}}]})", "fails"},

    // Raw text: invalid UTF-8 reads as one U+FFFD per byte; valid text and DEL stay as they are.
    {"{\"choices\":[{\"message\":{\"content\":\"\xFF\xE2\x82!\xC0\xAF\"}}]}",
     "[|\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD!\xEF\xBF\xBD\xEF\xBF\xBD]"},
    {"{\"choices\":[{\"message\":{\"content\":\"\xED\xA0\x80\xF4\x90\x80\x80\"}}]}",
     "[|\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD]"},
    {"{\"choices\":[{\"message\":{\"content\":\"\xC3\xA9\xE2\x80\xA8\x7f\"}}]}",
     "[|\xC3\xA9\xE2\x80\xA8\x7f]"},
    {"{\"x\xFF\":\"\xFE\",\"choices\":null}", ""},
};

TEST(DecodeResponse, ReadsOrRefusesBodies) {
  for (const DecodeCase& c : DECODE_CASES)
    EXPECT_EQ(outcome(c.body), c.expected) << "body: " << testing::PrintToString(c.body);
}

TEST(DecodeResponse, BoundsNestingWithoutExhaustingTheStack) {
  const std::string answer = R"(,"choices":[{"message":{"content":"ok"}}]})";
  // The reply object plus 9999 arrays is as deep as a reply may go.
  EXPECT_EQ(outcome(R"({"x":)" + std::string(9999, '[') + std::string(9999, ']') + answer),
            "[|ok]");
  EXPECT_EQ(outcome(R"({"x":)" + std::string(10000, '[') + std::string(10000, ']') + answer),
            "fails");
  EXPECT_EQ(outcome(R"({"x":)" + std::string(1000000, '[')), "fails");
  std::string objects = "{";
  for (int i = 0; i < 200000; ++i) objects += R"("a":{)";
  EXPECT_EQ(outcome(objects), "fails");
}

struct ErrorCase {
  std::string body;
  std::string message;
};

// Error texts name what went wrong and where, and show no more of the body than one byte.
const ErrorCase ERROR_CASES[] = {
    {"", "empty body"},
    {"{} x", "data after the JSON value at offset 3"},
    {"<html>", "invalid character '<' at offset 0"},
    {"{\"x\":\x01}", "invalid byte 0x01 at offset 5"},
    {"{\"x\":\"a\nb\"}", "control byte 0x0a in a string at offset 7"},
    {R"({"x":"\q"})", "invalid escape at offset 6"},
    {R"({"x":"\u12G4"})", "invalid character 'G' at offset 10"},
    {R"({"x":"\u12)", "unexpected end of body at offset 10"},
    {R"({"choices":[)", "unexpected end of body at offset 12"},
    {R"({"choices":[{"message":{"role":7}}]})",
     "expected a string for \"role\", found a number at offset 31"},
    {"[]", "expected an object for the reply, found an array at offset 0"},
    {"{\"x\":" + std::string(10000, '['), "nesting deeper than 10000 levels at offset 10004"},
};

TEST(DecodeResponse, ErrorTextsAreShortAndReadable) {
  for (const ErrorCase& c : ERROR_CASES) {
    try {
      (void)decodeResponse(c.body);
      ADD_FAILURE() << "no error for body: " << testing::PrintToString(c.body);
    } catch (const FatalError& e) {
      EXPECT_EQ(e.what(), c.message) << "body: " << testing::PrintToString(c.body);
    }
  }
}

// decodeApiError's record as code|type|message.
std::string apiError(std::string_view body) {
  const ApiError error = decodeApiError(body);
  return error.Code + "|" + error.Type + "|" + error.Message;
}

// Keys as decodeResponse matches them; a member of another type, and a body that is not
// one JSON object, give nothing, never an error.
TEST(DecodeApiError, ReadsTheErrorsStringsOrNothing) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"({"error":{"message":"m","type":"t","param":null,"code":"c"},"x":[1]})", "c|t|m"},
      {R"({"Error":{"CODE":"c","Type":"t"}})", "c|t|"},
      {R"({"error":{"code":429,"type":null,"message":{"a":"b"}}})", "||"},
      {R"({"error":"rate_limit_exceeded"})", "||"},
      {R"({"code":"c","type":"t"})", "||"},
      {R"({"error":{"code":"c"}} x)", "||"},
      {R"({"error":{"code":"c")", "||"},
      {R"(["error"])", "||"},
      {"<html>", "||"},
  };
  for (const auto& [body, expected] : cases) EXPECT_EQ(apiError(body), expected) << body;
}

}  // namespace
