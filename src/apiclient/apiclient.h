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

  // Makes sure ApiKey is set before a request: loads the key file, or when there is
  // none asks "OpenAI API Key: " and stores the reply. An empty key file counts as a
  // stored key; an empty reply stores nothing and leaves ApiKey empty. Only a regular
  // file of at most 64 KiB is read; anything else counts as no key file. A typed key
  // with a control character or longer than 8 KiB is a fatal error and stores nothing.
  // The key goes into the file in place, under a lock (see UpdateKey); when it cannot
  // be written, the file is removed again, so the next run asks. A file that another
  // run filled meanwhile is kept, and this run uses the key typed into it.
  void InitKey();
  // Asks for a key and overwrites the existing key file with it in place: opened
  // without truncation and locked against other orvex runs, the key written over the
  // start and the file cut to its length, so inode, mode and link target stay. A size
  // limit is a write error, and signals that would end or stop orvex meanwhile take
  // effect once the file is whole. A missing key file is a fatal error; nothing is
  // created. An empty reply empties the file; a key that can never work (as for
  // InitKey) leaves it as it was. When the write fails, the old key is put back before
  // the error.
  void UpdateKey();
  // Asks for confirmation and, on exactly "y" or "Y", removes the key file. A missing
  // file is not an error.
  void DeleteKey();

  // Asks the model at CompletionUrl for one command doing ask and returns it, trimmed
  // and out of any Markdown code fence or span. Returns the empty text when the reply
  // holds none: an error status's body, or the model's refusal, is then shown on a line
  // of its own. Fatal: a key that cannot be sent, no whole reply, one over 16 MiB, or a
  // 200 reply that is not the expected JSON.
  [[nodiscard]] std::string Completions(std::string_view ask) const;

private:
  // HomeDir + "/" + ApiKeyFile, joined as text without normalisation.
  [[nodiscard]] std::string apiKeyPath() const;
  bool loadApiKey();
  void storeApiKey(std::string_view apiKey);
  void updateApiKey(std::string_view apiKey);
  void deleteApiKey() const;
};
