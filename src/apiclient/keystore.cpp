#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "apiclient/apiclient.h"
#include "platform/error.h"
#include "platform/fd.h"
#include "platform/reply.h"
#include "platform/text.h"

namespace {

constexpr std::string_view KEY_PROMPT = "OpenAI API Key: ";
constexpr std::string_view DELETE_PROMPT = "Are you sure you want to delete the API key? (y/N): ";

// Only "no such file" counts as missing; any other status error means the file may
// be there and the following open, read or removal decides.
bool isMissing(const std::string& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) != 0 && errno == ENOENT;
}

// Writes the trimmed key to a file just opened with truncation, then closes it; a
// failed write or close is fatal, and the file is closed on every path.
std::string writeKey(Fd file, const std::string& path, std::string_view apiKey) {
  const std::string_view key = trimWhiteSpace(apiKey);
  if (!writeAll(file.get(), key)) throwSystemError("write", path, errno);
  if (file.close() != 0) throwSystemError("close", path, errno);
  return std::string(key);
}

}  // namespace

std::string Orvex::apiKeyPath() const { return HomeDir + "/" + ApiKeyFile; }

bool Orvex::loadApiKey() {
  const std::string path = apiKeyPath();
  if (isMissing(path)) return false;
  const Fd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file.valid()) return false;
  std::optional<std::string> content = readToEnd(file.get());
  if (!content) return false;
  ApiKey = std::move(*content);
  return true;
}

void Orvex::storeApiKey(std::string_view apiKey) {
  if (apiKey.empty()) return;
  const std::string path = apiKeyPath();
  Fd file(::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (!file.valid()) throwSystemError("open", path, errno);
  ApiKey = writeKey(std::move(file), path, apiKey);
}

void Orvex::updateApiKey(std::string_view apiKey) {
  const std::string path = apiKeyPath();
  Fd file(::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC));
  if (!file.valid()) throwSystemError("open", path, errno);
  ApiKey = writeKey(std::move(file), path, apiKey);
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
