// SPDX-License-Identifier: MIT
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "apiclient/apiclient.h"
#include "apiclient/apikey.h"
#include "apiclient/keyfile.h"
#include "platform/error.h"
#include "platform/text.h"
#include "terminal/console.h"
#include "terminal/question.h"
#include "text/visibletext.h"

namespace {

constexpr std::string_view KEY_PROMPT = "OpenAI API Key: ";
constexpr std::string_view DELETE_PROMPT = "Are you sure you want to delete the API key? (y/N): ";
constexpr std::string_view NOTHING_TYPED = "Nothing was typed; the stored key is unchanged.\n";

// Why the key file could not take the key (result), or the empty text when it did. The
// path comes from the user database, so it is shown with every byte visible.
std::string whyNotStored(KeyFileResult result, const std::string& path) {
  if (result != KeyFileResult::NotUsable && result != KeyFileResult::TooLarge) return {};
  const std::string_view why = result == KeyFileResult::TooLarge
                                   ? " is larger than a key file can be (64 KiB)"
                                   : " is not a regular file orvex can use";
  return visibleLine(path) + std::string(why);
}

// The typed reply as it is stored: trimmed. Fatal, before any file is touched: a key
// that can never work, named by its problem, never by its text.
std::string_view typedKey(std::string_view reply) {
  const std::string_view key = trimWhiteSpace(reply);
  const ApiKeyProblem problem = apiKeyProblem(key);
  if (problem == ApiKeyProblem::None) return key;
  const std::string_view hint =
      problem == ApiKeyProblem::ControlCharacter ? " (an arrow key?)" : "";
  throw FatalError("the typed key " + std::string(describeApiKeyProblem(problem)) +
                   std::string(hint) + "; nothing was stored");
}

}  // namespace

std::string Orvex::apiKeyPath() const { return HomeDir + "/" + ApiKeyFile; }

bool Orvex::loadApiKey() {
  std::optional<std::string> content = readKeyFile(apiKeyPath());
  if (!content) return false;
  ApiKey = std::move(*content);
  return true;
}

void Orvex::storeApiKey(std::string_view apiKey) {
  const std::string_view key = typedKey(apiKey);
  if (key.empty()) return;
  // A key file that another run made meanwhile is kept; this run uses the key typed for it.
  const std::string why = whyNotStored(storeKeyFile(apiKeyPath(), key), apiKeyPath());
  if (!why.empty())
    writeNotice("The key was not stored: " + why + "; it is used for this run only.\n");
  ApiKey = std::string(key);
}

void Orvex::updateApiKey(std::string_view apiKey) {
  const std::string_view key = typedKey(apiKey);
  // Enter means "no change" here: an empty key file would be sent as a key on every run.
  if (key.empty()) {
    writeNotice(NOTHING_TYPED);
    return;
  }
  // Nothing is done with the key after this: a key that was not stored is an error.
  const std::string why = whyNotStored(rewriteKeyFile(apiKeyPath(), key), apiKeyPath());
  if (!why.empty()) throw FatalError("the key was not stored: " + why);
  ApiKey = std::string(key);
}

// Removing a link leaves the key where it was: say so, or the person would believe it gone.
// A link to no regular file held no key: say what it named instead.
void Orvex::deleteApiKey() const {
  const KeyFileRemoval removal = removeKeyFile(apiKeyPath());
  if (!removal.Link) return;
  std::string rest = "it named no file.";
  if (removal.Target && removal.TargetIsRegular)
    rest = "the key itself is still in " + visibleLine(*removal.Target) + ".";
  else if (removal.Target)
    rest = "it named " + visibleLine(*removal.Target) + ", which is not a key file.";
  writeNotice("Removed the link " + visibleLine(apiKeyPath()) + "; " + rest + "\n");
}

void Orvex::InitKey() {
  if (loadApiKey()) return;
  storeApiKey(askKey(KEY_PROMPT));
}

void Orvex::UpdateKey() { updateApiKey(askKey(KEY_PROMPT)); }

void Orvex::DeleteKey() {
  if (isYes(askQuestion(DELETE_PROMPT, ""))) deleteApiKey();
}
