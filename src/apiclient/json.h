// SPDX-License-Identifier: MIT
#pragma once

#include <string>
#include <string_view>
#include <vector>

// The records of the chat-completion exchange and their JSON forms.

// One chat message.
struct Chat {
  std::string Role;
  std::string Content;
  // Read from replies only: what the model says when it declines the request, content
  // then being empty. Never sent. Initialised, so that a message built from a role and
  // a content alone needs no third value.
  std::string Refusal = {};  // NOLINT(readability-redundant-member-init)
};

// The request body: the model, the messages in order, and the reasoning effort.
struct OrvexRequest {
  std::string Model;
  std::vector<Chat> Messages;
  // Sent only when not empty: a model that does not reason refuses the key. Initialised
  // like Chat::Refusal.
  std::string ReasoningEffort = {};  // NOLINT(readability-redundant-member-init)
};

// One entry of the reply's "choices".
struct Choice {
  Chat Message;
};

// The part of a reply body the client reads.
struct OrvexResponse {
  std::vector<Choice> Choices;
};

// What an error reply's body says of itself: {"error":{"code":…,"type":…,"message":…}}.
struct ApiError {
  std::string Code;
  std::string Type;
  std::string Message;
};

// Compact JSON: {"model":…,"messages":[{"role":…,"content":…},…]}, with
// ,"reasoning_effort":… before the closing brace when the effort is set. Strings escape
// only ", \, \t, \n, \r, other control bytes as \u00xx, <, >, & as \u003c, \u003e,
// \u0026, U+2028 and U+2029, and each byte that is not valid UTF-8 as \ufffd.
[[nodiscard]] std::string encodeRequest(const OrvexRequest& request);

// Reads a reply body, one JSON value then only space, tab, CR or LF: choices, message,
// role, content and refusal, keys matched up to ASCII case, the last one counting. A
// null leaves a field as it was ("choices": empties it). Throws FatalError, saying what
// and at which offset, on malformed JSON, a reply neither object nor null, or a wrong
// type (a refusal's is skipped). Bad UTF-8 and lone surrogates read as U+FFFD.
[[nodiscard]] OrvexResponse decodeResponse(std::string_view body);

// Reads an error reply's body under decodeResponse's rules for JSON and keys. A member
// that is not a string (a null code, a numeric one) stays empty, and a body that is not
// JSON, or not an object, gives an empty record. Throws std::bad_alloc only.
[[nodiscard]] ApiError decodeApiError(std::string_view body);
