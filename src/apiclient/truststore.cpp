// SPDX-License-Identifier: MIT
#include "apiclient/truststore.h"

#include <curl/curl.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/fd.h"
#include "platform/owned.h"

namespace {

// A PEM certificate block's first and last lines.
constexpr std::string_view BEGIN_LINE = "-----BEGIN CERTIFICATE-----";
constexpr std::string_view END_LINE = "-----END CERTIFICATE-----";
// How much of a candidate is read at a time, and at most: far more than any certificate.
constexpr std::size_t CHUNK = 4096;
constexpr off_t READ_LIMIT = 64 << 10;

// OpenSSL's names for hash links: eight hex digits, a dot and a decimal suffix.
bool isHashLinkName(std::string_view name) {
  if (name.size() < 10 || name[8] != '.') return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const auto c = static_cast<unsigned char>(name[i]);
    if (i < 8 ? !std::isxdigit(c) : (i > 8 && !std::isdigit(c))) return false;
  }
  return true;
}

// One line of a PEM body: base64 characters only.
bool isBase64Line(std::string_view line) {
  return !line.empty() && std::all_of(line.begin(), line.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '/' || c == '=';
  });
}

// How far a file read from its first line has come in a PEM certificate block.
enum class Block { Begin, FirstBody, Body, Whole, Broken };

// The state after the next line (without its LF; a CR before it is dropped).
Block nextLine(Block state, std::string_view line) {
  if (line.ends_with('\r')) line.remove_suffix(1);
  switch (state) {
    case Block::Begin: return line == BEGIN_LINE ? Block::FirstBody : Block::Broken;
    case Block::FirstBody: return isBase64Line(line) ? Block::Body : Block::Broken;
    case Block::Body:
      if (line == END_LINE) return Block::Whole;
      return isBase64Line(line) ? Block::Body : Block::Broken;
    default: return state;
  }
}

// Whether path leads to a readable regular file that begins with one whole PEM
// certificate block: a CA file libcurl cannot load fails every request, so a truncated
// or garbled one is passed over. Read a chunk at a time, up to the END line or the first
// line that does not belong; opened without blocking, so a FIFO by a hash name cannot
// stall.
bool holdsCertificate(const std::string& path) {
  const Fd file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  struct stat status = {};
  if (!file.valid() || ::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode)) return false;
  Block block = Block::Begin;
  std::string line;
  for (off_t offset = 0; offset < READ_LIMIT; offset += static_cast<off_t>(CHUNK)) {
    const std::optional<std::string> chunk = readAt(file.get(), CHUNK, offset);
    if (!chunk) return false;
    for (const char c : *chunk) {
      if (c != '\n') {
        line += c;
        // No longer than the BEGIN line and a CR, or it is no certificate file.
        if (block == Block::Begin && line.size() > BEGIN_LINE.size() + 1) return false;
        continue;
      }
      block = nextLine(block, line);
      if (block == Block::Whole || block == Block::Broken) return block == Block::Whole;
      line.clear();
    }
    // The end of the file: its last line may lack the LF.
    if (chunk->size() < CHUNK) return nextLine(block, line) == Block::Whole;
  }
  return false;
}

// The first of directory's hash-named entries, in name order, that holds a certificate,
// or the empty text. The names are listed, not read: candidates are opened one by one
// until one will do, which on a sound store is the first.
std::string certificateByHash(const std::string& directory) {
  std::vector<std::string> names;
  {
    const Owned<DIR, closedir> dir(opendir(directory.c_str()));
    if (!dir) return {};
    while (const dirent* entry = readdir(dir.get()))
      if (isHashLinkName(entry->d_name)) names.emplace_back(entry->d_name);
  }
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    std::string path = directory;
    path += '/';
    path += name;
    if (holdsCertificate(path)) return path;
  }
  return {};
}

}  // namespace

// With the directory, the file named is one of the directory's own certificates rather
// than none: since libcurl 8.21 a NULL CURLOPT_CAINFO no longer turns the file off but
// brings back the built-in bundle (curl discussion #22614), which would be parsed in
// full on every run, and fail the run where the bundle is missing. That certificate adds
// nothing the directory does not trust already and costs one certificate's parse, on
// every libcurl from 7.88 on. A file that would not load fails every transfer, so one
// that does is chosen.
TrustStore systemTrustStore() {
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  if (info->capath != nullptr) {
    std::string certificate = certificateByHash(info->capath);
    if (!certificate.empty()) return {std::move(certificate), info->capath};
  }
  return {info->cainfo != nullptr ? info->cainfo : "", ""};
}
