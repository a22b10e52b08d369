// SPDX-License-Identifier: MIT
#include "apiclient/json.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/error.h"
#include "platform/text.h"
#include "platform/utf8.h"

// Hand-written: none of Debian 12's JSON libraries (nlohmann-json3, RapidJSON, JsonCpp, json-c,
// Jansson, simdjson, cJSON) does all of escaping <, >, & and U+2028/9, replacing bad UTF-8 per
// byte with U+FFFD, and matching keys up to ASCII case.

namespace {

// Deepest nesting of arrays and objects a reply may have; deeper replies are refused.
constexpr std::size_t JSON_MAX_DEPTH = 10000;

constexpr char HEX_DIGITS[] = "0123456789abcdef";

// U+FFFD in UTF-8, put in place of each byte that is not valid UTF-8.
constexpr std::string_view JSON_REPLACEMENT = "\xEF\xBF\xBD";

// Appends text as a JSON string with the escapes the request body uses.
void appendJsonString(std::string& out, std::string_view text) {
  out += '"';
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      const std::size_t length = decodeUtf8(text.substr(i)).Length;
      if (length == 0) {
        out += "\\ufffd";
        ++i;
        continue;
      }
      const std::string_view sequence = text.substr(i, length);
      if (sequence == "\xE2\x80\xA8")
        out += "\\u2028";
      else if (sequence == "\xE2\x80\xA9")
        out += "\\u2029";
      else
        out += sequence;
      i += length;
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '<': out += "\\u003c"; break;
      case '>': out += "\\u003e"; break;
      case '&': out += "\\u0026"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += HEX_DIGITS[c >> 4];
          out += HEX_DIGITS[c & 0xF];
        } else {
          out += static_cast<char>(c);
        }
    }
    ++i;
  }
  out += '"';
}

bool isJsonSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// A reply key names a field when it equals the field's name exactly or up to ASCII letter
// case; an exact match takes no precedence, the last key naming a field counts.
bool keyNames(std::string_view key, std::string_view name) {
  if (key.size() != name.size()) return false;
  for (std::size_t i = 0; i < key.size(); ++i)
    if (toLowerAscii(key[i]) != name[i]) return false;
  return true;
}

// The value of a hexadecimal digit, or -1 for any other character.
long hexDigit(char c) {
  if (isDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The value of the four hexadecimal digits text starts with, or -1 when it does not.
long hex4(std::string_view text) {
  if (text.size() < 4) return -1;
  long value = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    const long digit = hexDigit(text[i]);
    if (digit < 0) return -1;
    value = value * 16 + digit;
  }
  return value;
}

void appendUtf8(std::string& out, unsigned long cp) {
  auto put = [&out](unsigned long byte) {
    out += static_cast<char>(static_cast<unsigned char>(byte));
  };
  if (cp < 0x80) {
    put(cp);
  } else if (cp < 0x800) {
    put(0xC0 | (cp >> 6));
    put(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    put(0xE0 | (cp >> 12));
    put(0x80 | ((cp >> 6) & 0x3F));
    put(0x80 | (cp & 0x3F));
  } else {
    put(0xF0 | (cp >> 18));
    put(0x80 | ((cp >> 12) & 0x3F));
    put(0x80 | ((cp >> 6) & 0x3F));
    put(0x80 | (cp & 0x3F));
  }
}

// Reads one reply body in a single pass. The fields that are read have a fixed depth and
// use small recursive readers; everything else goes through skipValue, which keeps its own
// stack of open containers so that hostile nesting cannot exhaust the call stack.
class ReplyReader {
public:
  explicit ReplyReader(std::string_view body) : body_(body) {}

  OrvexResponse read() {
    skipSpace();
    if (atEnd()) throw FatalError("empty body");
    OrvexResponse response;
    if (peek() == '{') {
      readObject([&](std::string_view key) {
        if (keyNames(key, "choices"))
          readChoices(response.Choices);
        else
          skipValue();
      });
    } else if (peek() == 'n') {
      literal("null");
    } else {
      wrongType("the reply", "an object");
    }
    skipSpace();
    if (!atEnd()) failAt("data after the JSON value", pos_);
    return response;
  }

  // The record of {"error":{...}}; everything else is skipped but validated.
  ApiError readError() {
    ApiError error;
    skipSpace();
    if (peek() != '{') unexpected();
    readObject([&](std::string_view key) {
      if (keyNames(key, "error") && peek() == '{')
        readObject([&](std::string_view member) {
          if (keyNames(member, "code"))
            readOptionalText(error.Code);
          else if (keyNames(member, "type"))
            readOptionalText(error.Type);
          else if (keyNames(member, "message"))
            readOptionalText(error.Message);
          else
            skipValue();
        });
      else
        skipValue();
    });
    skipSpace();
    if (!atEnd()) failAt("data after the JSON value", pos_);
    return error;
  }

private:
  // A null list empties it; a new list replaces the old one.
  void readChoices(std::vector<Choice>& choices) {
    if (peek() == 'n') {
      literal("null");
      choices.clear();
      return;
    }
    if (peek() != '[') wrongType("\"choices\"", "an array");
    std::vector<Choice> list;
    readArray([&] { readChoice(list.emplace_back()); });
    choices = std::move(list);
  }

  void readChoice(Choice& choice) {
    if (peek() == 'n') return literal("null");
    if (peek() != '{') wrongType("a choice", "an object");
    readObject([&](std::string_view key) {
      if (keyNames(key, "message"))
        readMessage(choice.Message);
      else
        skipValue();
    });
  }

  // Members read into the message as it stands, so a repeated "message" only overrides
  // the fields it names.
  void readMessage(Chat& message) {
    if (peek() == 'n') return literal("null");
    if (peek() != '{') wrongType("\"message\"", "an object");
    readObject([&](std::string_view key) {
      if (keyNames(key, "role"))
        readText(message.Role, "\"role\"");
      else if (keyNames(key, "content"))
        readText(message.Content, "\"content\"");
      else if (keyNames(key, "refusal"))
        readOptionalText(message.Refusal);
      else
        skipValue();
    });
  }

  // A string fills the field; any other value, null included, is skipped and leaves it
  // as it was. The refusal is only ever shown, so another type is no reason to refuse
  // the whole reply.
  void readOptionalText(std::string& field) {
    if (peek() != '"') return skipValue();
    std::string text;
    readString(&text);
    field = std::move(text);
  }

  // A null leaves the field as it was.
  void readText(std::string& field, std::string_view name) {
    if (peek() == 'n') return literal("null");
    if (peek() != '"') wrongType(name, "a string");
    std::string text;
    readString(&text);
    field = std::move(text);
  }

  // Calls onMember(key) with the position at each member's value; onMember must consume it.
  template <typename OnMember>
  void readObject(OnMember onMember) {
    enter();
    skipSpace();
    if (consume('}')) return leave();
    for (;;) {
      std::string key;
      readKey(&key);
      onMember(std::string_view(key));
      skipSpace();
      if (consume('}')) return leave();
      if (!consume(',')) unexpected();
    }
  }

  // Calls onElement() with the position at each element; onElement must consume it.
  template <typename OnElement>
  void readArray(OnElement onElement) {
    enter();
    skipSpace();
    if (consume(']')) return leave();
    for (;;) {
      skipSpace();
      onElement();
      skipSpace();
      if (consume(']')) return leave();
      if (!consume(',')) unexpected();
    }
  }

  // Validates and steps over one value of any kind without recursion.
  void skipValue() {
    std::string open;  // the containers entered and not yet closed, innermost last
    for (;;) {
      skipSpace();
      const char c = peek();
      if (c == '{' || c == '[') {
        enter();
        skipSpace();
        if (consume(c == '{' ? '}' : ']')) {
          leave();
        } else {
          open += c;
          if (c == '{') readKey(nullptr);
          continue;
        }
      } else {
        skipScalar();
      }
      // A value is complete: close the containers it finished, or move past a comma.
      for (;;) {
        if (open.empty()) return;
        skipSpace();
        if (consume(open.back() == '{' ? '}' : ']')) {
          open.pop_back();
          leave();
          continue;
        }
        if (!consume(',')) unexpected();
        if (open.back() == '{') readKey(nullptr);
        break;
      }
    }
  }

  void skipScalar() {
    switch (peek()) {
      case '"': return readString(nullptr);
      case 't': return literal("true");
      case 'f': return literal("false");
      case 'n': return literal("null");
      default: return skipNumber();
    }
  }

  // -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
  void skipNumber() {
    consume('-');
    if (!consume('0')) {
      if (peek() < '1' || peek() > '9') unexpected();
      skipDigits();
    }
    if (consume('.')) skipDigits();
    if (consume('e') || consume('E')) {
      if (!consume('+')) consume('-');
      skipDigits();
    }
  }

  // One or more digits.
  void skipDigits() {
    if (!isDigit(peek())) unexpected();
    while (!atEnd() && isDigit(body_[pos_])) ++pos_;
  }

  void literal(std::string_view word) {
    for (char c : word) {
      if (peek() != c) unexpected();
      ++pos_;
    }
  }

  // A member's key, its colon and the space before its value; the key goes to *key if given.
  void readKey(std::string* key) {
    skipSpace();
    if (peek() != '"') unexpected();
    readString(key);
    skipSpace();
    if (!consume(':')) unexpected();
    skipSpace();
  }

  // Reads a string starting at its opening quote, resolving escapes into *out if given.
  void readString(std::string* out) {
    ++pos_;
    for (;;) {
      const auto c = static_cast<unsigned char>(peek());
      if (c == '"') {
        ++pos_;
        return;
      }
      if (c < 0x20) failAt("control " + describe(c) + " in a string", pos_);
      if (c == '\\') {
        readEscape(out);
        continue;
      }
      const std::size_t length = decodeUtf8(body_.substr(pos_)).Length;
      if (out != nullptr) *out += length == 0 ? JSON_REPLACEMENT : body_.substr(pos_, length);
      pos_ += length == 0 ? 1 : length;
    }
  }

  void readEscape(std::string* out) {
    const std::size_t start = pos_++;
    const char c = peek();
    ++pos_;
    char plain = 0;
    switch (c) {
      case '"':
      case '\\':
      case '/': plain = c; break;
      case 'b': plain = '\b'; break;
      case 'f': plain = '\f'; break;
      case 'n': plain = '\n'; break;
      case 'r': plain = '\r'; break;
      case 't': plain = '\t'; break;
      case 'u': break;
      default: failAt("invalid escape", start);
    }
    if (c != 'u') {
      if (out != nullptr) *out += plain;
      return;
    }
    const auto cp = static_cast<unsigned long>(readHex4());
    unsigned long resolved = cp;
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      // Combined with a following low surrogate escape; otherwise U+FFFD, and whatever
      // follows is read on its own.
      const std::string_view next = body_.substr(pos_);
      const long low = next.starts_with("\\u") ? hex4(next.substr(2)) : -1;
      if (low >= 0xDC00 && low <= 0xDFFF) {
        pos_ += 6;
        resolved = 0x10000 + ((cp - 0xD800) << 10) + (static_cast<unsigned long>(low) - 0xDC00);
      } else {
        resolved = 0xFFFD;
      }
    } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
      resolved = 0xFFFD;
    }
    if (out != nullptr) appendUtf8(*out, resolved);
  }

  // The four hexadecimal digits of a \u escape; the failure names the first byte that is not one.
  long readHex4() {
    const long value = hex4(body_.substr(pos_));
    if (value < 0) {
      while (hexDigit(peek()) >= 0) ++pos_;
      unexpected();
    }
    pos_ += 4;
    return value;
  }

  void enter() {
    if (++depth_ > JSON_MAX_DEPTH)
      failAt("nesting deeper than " + std::to_string(JSON_MAX_DEPTH) + " levels", pos_);
    ++pos_;
  }

  void leave() { --depth_; }

  void skipSpace() {
    while (!atEnd() && isJsonSpace(body_[pos_])) ++pos_;
  }

  bool atEnd() const { return pos_ >= body_.size(); }

  // The byte at the position; running out of body here is a failure.
  char peek() {
    if (atEnd()) failAt("unexpected end of body", pos_);
    return body_[pos_];
  }

  bool consume(char c) {
    if (atEnd() || body_[pos_] != c) return false;
    ++pos_;
    return true;
  }

  // The failure for a byte that cannot stand where it is.
  [[noreturn]] void unexpected() {
    failAt("invalid " + describe(static_cast<unsigned char>(peek())), pos_);
  }

  // A value at the position that has the wrong JSON type for what it fills.
  [[noreturn]] void wrongType(std::string_view what, std::string_view expected) {
    std::string found;
    switch (peek()) {
      case '{': found = "an object"; break;
      case '[': found = "an array"; break;
      case '"': found = "a string"; break;
      case 't':
      case 'f': found = "a boolean"; break;
      case 'n': found = "null"; break;
      default:
        if (peek() != '-' && !isDigit(peek())) unexpected();
        found = "a number";
    }
    failAt("expected " + std::string(expected) + " for " + std::string(what) + ", found " + found,
           pos_);
  }

  // Names a byte for an error text: printable ASCII as itself, anything else in hex.
  static std::string describe(unsigned char c) {
    if (c >= 0x20 && c < 0x7F) return std::string("character '") + static_cast<char>(c) + "'";
    return std::string("byte 0x") + HEX_DIGITS[c >> 4] + HEX_DIGITS[c & 0xF];
  }

  [[noreturn]] static void failAt(const std::string& what, std::size_t offset) {
    throw FatalError(what + " at offset " + std::to_string(offset));
  }

  std::string_view body_;
  std::size_t pos_ = 0;
  std::size_t depth_ = 0;  // arrays and objects open at pos_
};

}  // namespace

std::string encodeRequest(const OrvexRequest& request) {
  std::string out = "{\"model\":";
  appendJsonString(out, request.Model);
  out += ",\"messages\":[";
  for (std::size_t i = 0; i < request.Messages.size(); ++i) {
    if (i > 0) out += ',';
    out += "{\"role\":";
    appendJsonString(out, request.Messages[i].Role);
    out += ",\"content\":";
    appendJsonString(out, request.Messages[i].Content);
    out += '}';
  }
  out += ']';
  if (!request.ReasoningEffort.empty()) {
    out += ",\"reasoning_effort\":";
    appendJsonString(out, request.ReasoningEffort);
  }
  out += '}';
  return out;
}

OrvexResponse decodeResponse(std::string_view body) { return ReplyReader(body).read(); }

ApiError decodeApiError(std::string_view body) {
  try {
    return ReplyReader(body).readError();
  } catch (const FatalError&) {
    return {};
  }
}
