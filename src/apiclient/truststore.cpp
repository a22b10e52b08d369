#include "apiclient/truststore.h"

#include <curl/curl.h>
#include <dirent.h>
#include <unistd.h>

#include <cctype>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace {

struct DirClose {
  void operator()(DIR* dir) const { closedir(dir); }
};

// OpenSSL's names for hash links: eight hex digits, a dot and a decimal suffix.
bool isHashLinkName(std::string_view name) {
  if (name.size() < 10 || name[8] != '.') return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const auto c = static_cast<unsigned char>(name[i]);
    if (i < 8 ? !std::isxdigit(c) : (i > 8 && !std::isdigit(c))) return false;
  }
  return true;
}

// The first of directory's hash links that can be read, or the empty text.
std::string readableHashLink(const std::string& directory) {
  const std::unique_ptr<DIR, DirClose> dir(opendir(directory.c_str()));
  if (!dir) return {};
  while (const dirent* entry = readdir(dir.get())) {
    if (!isHashLinkName(entry->d_name)) continue;
    std::string path = directory + "/" + entry->d_name;
    if (access(path.c_str(), R_OK) == 0) return path;
  }
  return {};
}

}  // namespace

// With the directory, the file named is one of the directory's own certificates rather
// than none: since libcurl 8.21 a NULL CURLOPT_CAINFO no longer turns the file off but
// brings back the built-in bundle (curl discussion #22614), which would be parsed in
// full on every run, and fail the run where the bundle is missing. That certificate adds
// nothing the directory does not trust already and costs one certificate's parse, on
// every libcurl from 7.88 on.
TrustStore systemTrustStore() {
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  if (info->capath != nullptr) {
    std::string certificate = readableHashLink(info->capath);
    if (!certificate.empty()) return {std::move(certificate), info->capath};
  }
  return {info->cainfo != nullptr ? info->cainfo : "", ""};
}
