// SPDX-License-Identifier: MIT
#pragma once

#include <string>
#include <string_view>

#include "buildsettings.h"

// The chat API client. Every operation works on one Orvex record, made by the front end
// from the defaults below with HomeDir filled in, and throws FatalError when a platform
// operation fails. The key never appears in any output or error text.
struct Orvex {
  // Address the chat request is posted to.
  std::string CompletionUrl = "https://api.openai.com/v1/chat/completions";
  // Instruction sent as the system message ahead of every request.
  std::string Prompt =
      "I want you to reply with linux command and nothing else. Do not write explanations.";
  // Model identifier sent with every request, fixed at build time (ORVEX_MODEL).
  std::string Model = ORVEX_MODEL;
  // Reasoning effort asked of the model, fixed at build time (ORVEX_REASONING_EFFORT);
  // empty sends none, for a model that does not reason.
  std::string ReasoningEffort = ORVEX_REASONING_EFFORT;
  // The current user's home directory; the front end sets it.
  std::string HomeDir;
  // Name of the key file inside HomeDir.
  std::string ApiKeyFile = ".openai_api_key";
  // The API key in memory, as loaded or typed; users of it trim it first.
  std::string ApiKey;

  // Makes sure ApiKey is set: loads the key file (an empty one too), or asks "OpenAI API
  // Key: " and stores the trimmed reply, mode 0600; an empty reply stores nothing. A path
  // to no file orvex can use: a line says the key serves this run only.
  // Fatal: a typed key that can never work (apikey.h), or a key file that cannot be made.
  void InitKey();
  // Asks for a key and replaces the stored one in place: inode, mode and link target
  // stay, and no interruption leaves a mixed key. An empty reply keeps the stored key.
  // Fatal: no key file (none is created), a path to no file orvex can use (left as it
  // is), a typed key that can never work (as for InitKey), or a failed write, after which
  // the old key is still there.
  void UpdateKey();
  // Asks for confirmation and, on exactly "y" or "Y", removes the key file. A missing
  // file is not an error. A key file that is a symbolic link: the link alone goes, and a
  // line says where the key still is, that the link named no file, or what it named when
  // that is no regular file (a directory, a device).
  void DeleteKey();

  // Asks the model for one command doing ask: trimmed, out of any Markdown code. The
  // empty text when there is none, after showing an error body (and on a terminal what to
  // do) or the model's refusal. Fatal: a key that cannot be sent, no whole reply, one
  // over 16 MiB, or a 200 reply that is not the expected JSON.
  [[nodiscard]] std::string Completions(std::string_view ask) const;

private:
  // HomeDir + "/" + ApiKeyFile, joined as text without normalisation.
  [[nodiscard]] std::string apiKeyPath() const;
  bool loadApiKey();
  void storeApiKey(std::string_view apiKey);
  void updateApiKey(std::string_view apiKey);
  void deleteApiKey() const;
};
