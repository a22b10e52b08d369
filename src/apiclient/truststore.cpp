#include "apiclient/truststore.h"

#include <curl/curl.h>
#include <dirent.h>

#include <cctype>
#include <cstddef>
#include <memory>
#include <string_view>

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

bool holdsHashLinks(const char* directory) {
  const std::unique_ptr<DIR, DirClose> dir(opendir(directory));
  if (!dir) return false;
  while (const dirent* entry = readdir(dir.get()))
    if (isHashLinkName(entry->d_name)) return true;
  return false;
}

}  // namespace

TrustStore systemTrustStore() {
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  if (info->capath != nullptr && holdsHashLinks(info->capath)) return {"", info->capath};
  return {info->cainfo != nullptr ? info->cainfo : "", ""};
}
