// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <string_view>

// What makes an API key unusable as a bearer token, typed or stored alike: the key
// store refuses to store such a key and the exchange refuses to send it.

// The longest key orvex stores or sends: far above any real key, far below what one
// header line can carry (libcurl sends a longer one unframed, and the exchange hangs).
inline constexpr std::size_t API_KEY_LIMIT = 8u << 10;

// Why a key can never work.
enum class ApiKeyProblem {
  None,
  // A byte below 0x20 other than tab, or DEL: the header line could end early or
  // carry another one. An arrow key typed at the prompt leaves ESC "[D" in the key.
  ControlCharacter,
  TooLong,  // more than API_KEY_LIMIT bytes
};

// The problem of key, as it is sent (trimmed), or ApiKeyProblem::None.
[[nodiscard]] ApiKeyProblem apiKeyProblem(std::string_view key);

// What is wrong, worded to follow "the key": "holds a control character" or "is longer
// than 8 KiB"; empty for ApiKeyProblem::None.
[[nodiscard]] std::string_view describeApiKeyProblem(ApiKeyProblem problem);
