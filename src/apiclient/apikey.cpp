// SPDX-License-Identifier: MIT
#include "apiclient/apikey.h"

#include <algorithm>
#include <string_view>

ApiKeyProblem apiKeyProblem(std::string_view key) {
  const bool control = std::any_of(key.begin(), key.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return (byte < 0x20 && byte != '\t') || byte == 0x7f;
  });
  if (control) return ApiKeyProblem::ControlCharacter;
  if (key.size() > API_KEY_LIMIT) return ApiKeyProblem::TooLong;
  return ApiKeyProblem::None;
}

static_assert(API_KEY_LIMIT == 8u << 10, "the text below names the limit");

std::string_view describeApiKeyProblem(ApiKeyProblem problem) {
  switch (problem) {
    case ApiKeyProblem::None: return "";
    case ApiKeyProblem::ControlCharacter: return "holds a control character";
    case ApiKeyProblem::TooLong: return "is longer than 8 KiB";
  }
  return "";
}
