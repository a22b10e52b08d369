#include "apiclient/truststore.h"

#include <curl/curl.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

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

// How a PEM certificate file begins; OpenSSL loads nothing else as a CA file.
constexpr std::string_view CERTIFICATE_ARMOUR = "-----BEGIN CERTIFICATE-----";

// OpenSSL's names for hash links: eight hex digits, a dot and a decimal suffix.
bool isHashLinkName(std::string_view name) {
  if (name.size() < 10 || name[8] != '.') return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const auto c = static_cast<unsigned char>(name[i]);
    if (i < 8 ? !std::isxdigit(c) : (i > 8 && !std::isdigit(c))) return false;
  }
  return true;
}

// Whether path leads to a readable regular file that begins as a PEM certificate. Only
// the armour is read; opened without blocking, so a FIFO by a hash name cannot stall.
bool holdsCertificate(const std::string& path) {
  const Fd file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  struct stat status = {};
  if (!file.valid() || ::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode)) return false;
  return readAt(file.get(), CERTIFICATE_ARMOUR.size(), 0) == CERTIFICATE_ARMOUR;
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
