#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "apiclient/apiclient.h"
#include "apiclient/apikey.h"
#include "apiclient/keyfile.h"
#include "platform/error.h"
#include "platform/fd.h"
#include "platform/text.h"
#include "terminal/reply.h"

namespace {

constexpr std::string_view KEY_PROMPT = "OpenAI API Key: ";
constexpr std::string_view DELETE_PROMPT = "Are you sure you want to delete the API key? (y/N): ";
// Far more than any key; a larger file is something else.
constexpr std::size_t KEY_FILE_LIMIT = 64 << 10;

// Only "no such file" counts as missing; any other status error means the file may
// be there and the following open, read or removal decides.
bool isMissing(const std::string& path) {
  struct stat status = {};
  return ::stat(path.c_str(), &status) != 0 && errno == ENOENT;
}

bool isRegularFile(int fd) {
  struct stat status = {};
  return ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
}

// The key file's content, or nullopt when it cannot be read: a regular file of at most
// KEY_FILE_LIMIT bytes. Opened without blocking, so a FIFO cannot hold the program,
// and a device such as /dev/zero is never read at all.
std::optional<std::string> readKeyFile(const std::string& path) {
  const Fd file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!file.valid() || !isRegularFile(file.get())) return std::nullopt;
  return readToEnd(file.get(), KEY_FILE_LIMIT);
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
  const std::string path = apiKeyPath();
  if (isMissing(path)) return false;
  std::optional<std::string> content = readKeyFile(path);
  if (!content) return false;
  ApiKey = std::move(*content);
  return true;
}

void Orvex::storeApiKey(std::string_view apiKey) {
  const std::string_view key = typedKey(apiKey);
  if (key.empty()) return;
  KeyFileRewrite file(apiKeyPath(), KeyFileOpen::CreatingIt);
  // A file that holds something now was filled since loadApiKey looked, by another run
  // storing its key, or is one loadApiKey cannot read: it is kept as it is, and this
  // run uses the key typed for it.
  if (file.isRegular() && file.size() == 0) {
    if (const std::optional<KeyFileFailure> failed = file.overwrite(key)) {
      // Left behind, the empty file would be a stored empty key that no run asks to
      // replace; without it the next run asks again.
      file.remove();
      throwSystemError(failed->Operation, apiKeyPath(), failed->Error);
    }
  }
  ApiKey = std::string(key);
}

void Orvex::updateApiKey(std::string_view apiKey) {
  const std::string_view key = typedKey(apiKey);
  KeyFileRewrite file(apiKeyPath(), KeyFileOpen::ExistingOnly);
  if (file.isRegular()) {
    // What the new key is written over, to be put back if the write fails.
    const std::string start = file.readStart(key.size());
    if (const std::optional<KeyFileFailure> failed = file.overwrite(key)) {
      file.restore(start, file.size());
      throwSystemError(failed->Operation, apiKeyPath(), failed->Error);
    }
  }
  ApiKey = std::string(key);
}

void Orvex::deleteApiKey() const {
  const std::string path = apiKeyPath();
  if (isMissing(path)) return;
  if (::unlink(path.c_str()) != 0) throwSystemError("remove", path, errno);
}

void Orvex::InitKey() {
  if (loadApiKey()) return;
  storeApiKey(readReply(KEY_PROMPT, "", Echo::Hidden));
}

void Orvex::UpdateKey() { updateApiKey(readReply(KEY_PROMPT, "", Echo::Hidden)); }

void Orvex::DeleteKey() {
  const std::string reply = readReply(DELETE_PROMPT, "");
  if (reply == "y" || reply == "Y") deleteApiKey();
}
