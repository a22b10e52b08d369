// SPDX-License-Identifier: MIT
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "apiclient/json.h"
#include "platform/error.h"

namespace {

// The text with each byte that is not part of valid UTF-8 replaced by U+FFFD. Written
// from code point ranges, independently of the codec's lead-byte table, to check it.
std::string replaceInvalidUtf8(std::string_view text) {
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = 0;
    unsigned long cp = 0;
    if (lead < 0x80) {
      length = 1;
      cp = lead;
    } else if ((lead & 0xE0) == 0xC0) {
      length = 2;
      cp = lead & 0x1Fu;
    } else if ((lead & 0xF0) == 0xE0) {
      length = 3;
      cp = lead & 0x0Fu;
    } else if ((lead & 0xF8) == 0xF0) {
      length = 4;
      cp = lead & 0x07u;
    }
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = i + k < text.size() ? static_cast<unsigned char>(text[i + k]) : 0u;
      if (next >> 6 != 0x2) {
        length = 0;
        break;
      }
      cp = cp << 6 | (next & 0x3Fu);
    }
    static constexpr unsigned long SMALLEST[] = {0, 0, 0x80, 0x800, 0x10000};
    if (length > 1 && (cp < SMALLEST[length] || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF))
      length = 0;
    if (length == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out += text.substr(i, length);
      i += length;
    }
  }
  return out;
}

// Encodes the bytes as a message's content and checks that the JSON string written for
// them holds none of the characters that must be escaped and reads back as the bytes
// with invalid UTF-8 replaced.
void checkRoundTrip(std::string_view bytes) {
  const std::string body = encodeRequest(OrvexRequest{"m", {{"user", std::string(bytes)}}});
  const std::string_view prefix = R"({"model":"m","messages":[{"role":"user","content":)";
  const std::string_view suffix = "}]}";
  if (!body.starts_with(prefix) || !body.ends_with(suffix)) std::abort();
  const std::string_view encoded =
      std::string_view(body).substr(prefix.size(), body.size() - prefix.size() - suffix.size());
  for (char c : encoded)
    if (static_cast<unsigned char>(c) < 0x20 || c == '<' || c == '>' || c == '&') std::abort();
  if (encoded.find("\xE2\x80\xA8") != std::string_view::npos ||
      encoded.find("\xE2\x80\xA9") != std::string_view::npos)
    std::abort();

  const std::string reply =
      R"({"choices":[{"message":{"role":"user","content":)" + std::string(encoded) + "}}]}";
  const OrvexResponse response = decodeResponse(reply);  // a FatalError here is a finding
  if (response.Choices.size() != 1 || response.Choices[0].Message.Role != "user" ||
      response.Choices[0].Message.Content != replaceInvalidUtf8(bytes))
    std::abort();
}

}  // namespace

// Any input: decoding a reply either succeeds or throws FatalError, decoding an error
// reply never fails, and encoding round-trips.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  try {
    (void)decodeResponse(bytes);
  } catch (const FatalError&) {
  }
  (void)decodeApiError(bytes);  // never throws but std::bad_alloc
  checkRoundTrip(bytes);
  return 0;
}
