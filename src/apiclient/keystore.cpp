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
#include "platform/error.h"
#include "platform/fd.h"
#include "platform/reply.h"
#include "platform/text.h"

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

// Puts content back into a key file whose rewrite failed. Best effort: the error
// that made it necessary is the one reported.
void restore(int fd, std::string_view content) {
  if (::ftruncate(fd, 0) == 0 && ::lseek(fd, 0, SEEK_SET) == 0)
    static_cast<void>(writeAll(fd, content));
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
  if (apiKey.empty()) return;
  const std::string path = apiKeyPath();
  Fd file(::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (!file.valid()) throwSystemError("open", path, errno);
  const std::string_view key = trimWhiteSpace(apiKey);
  // The file is new or was just emptied. Left behind after a failed write, it would be
  // a stored empty key that no run asks to replace; without it the next run asks again.
  const bool removeOnFailure = isRegularFile(file.get());
  const char* failed = !writeAll(file.get(), key) ? "write" : file.close() != 0 ? "close" : nullptr;
  if (failed != nullptr) {
    const int err = errno;
    file = Fd();
    if (removeOnFailure) ::unlink(path.c_str());
    throwSystemError(failed, path, err);
  }
  ApiKey = std::string(key);
}

void Orvex::updateApiKey(std::string_view apiKey) {
  const std::string path = apiKeyPath();
  // Read before the truncation, so that a write that fails can put the old key back.
  const std::optional<std::string> previous = readKeyFile(path);
  // Non-blocking, so a FIFO without a reader fails at once instead of hanging.
  Fd file(::open(path.c_str(), O_WRONLY | O_TRUNC | O_NONBLOCK | O_CLOEXEC));
  if (!file.valid()) {
    const int err = errno;
    if (err != ENOENT) throwSystemError("open", path, err);
    throw FatalError(systemErrorMessage("open", path, err) +
                     " (no key is stored yet: the first request asks for one and stores it)");
  }
  const std::string_view key = trimWhiteSpace(apiKey);
  if (!writeAll(file.get(), key)) {
    const int err = errno;
    if (previous) restore(file.get(), *previous);
    throwSystemError("write", path, err);
  }
  if (file.close() != 0) throwSystemError("close", path, errno);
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
