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
// How much of a candidate is read at most: far more than one certificate.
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

// The state after the next line (without its line end).
Block nextLine(Block state, std::string_view line) {
  switch (state) {
    case Block::Begin: return line == BEGIN_LINE ? Block::FirstBody : Block::Broken;
    case Block::FirstBody: return isBase64Line(line) ? Block::Body : Block::Broken;
    case Block::Body:
      if (line == END_LINE) return Block::Whole;
      return isBase64Line(line) ? Block::Body : Block::Broken;
    default: return state;
  }
}

// The bytes base64 stands for, or nullopt when it is no whole base64 text ('=' only as
// the padding at its end). Written out here: libcurl has no decoder to offer, and orvex
// calls OpenSSL only for the QUIC handshake's clock, where libcurl's OpenSSL is known to
// be orvex's own (transport.cpp).
std::optional<std::string> decodeBase64(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t padding = 0;
  while (padding < 2 && text.size() > padding && text[text.size() - 1 - padding] == '=') ++padding;
  std::string bytes;
  constexpr std::string_view BASE64 =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::size_t bits = 0;
  int held = 0;
  for (const char c : text.substr(0, text.size() - padding)) {
    const std::size_t value = BASE64.find(c);
    if (value == std::string_view::npos) return std::nullopt;
    bits = ((bits << 6) | value) & 0xfff;  // the bits not yet taken, at most 12
    held += 6;
    if (held >= 8) {
      held -= 8;
      bytes += static_cast<char>((bits >> held) & 0xff);
    }
  }
  return bytes;
}

// One DER element at the start of a text: where its contents begin and where it ends.
struct DerElement {
  std::size_t ContentsAt = 0;
  std::size_t End = 0;  // 0 when no whole element of the tag asked for begins there
};

DerElement derElement(std::string_view der, unsigned char tag) {
  if (der.size() < 2 || static_cast<unsigned char>(der[0]) != tag) return {};
  const auto first = static_cast<unsigned char>(der[1]);
  std::size_t length = first;
  std::size_t contentsAt = 2;
  if (first >= 0x80) {
    const std::size_t octets = first & 0x7fu;
    if (octets == 0 || octets > 3 || der.size() < 2 + octets) return {};
    length = 0;
    for (std::size_t i = 0; i < octets; ++i)
      length = (length << 8) | static_cast<unsigned char>(der[2 + i]);
    contentsAt += octets;
  }
  if (length > der.size() - contentsAt) return {};
  return {contentsAt, contentsAt + length};
}

// Whether der is laid out as an X.509 certificate: one SEQUENCE as long as der, of the
// to-be-signed SEQUENCE, the signature algorithm's SEQUENCE and the signature's BIT
// STRING, nothing more. A key or other DER under a CERTIFICATE label is no such thing.
bool isCertificateDer(std::string_view der) {
  constexpr unsigned char SEQUENCE = 0x30;
  constexpr unsigned char BIT_STRING = 0x03;
  const DerElement whole = derElement(der, SEQUENCE);
  if (whole.End == 0 || whole.End != der.size()) return false;
  std::string_view contents = der.substr(whole.ContentsAt);
  for (const unsigned char tag : {SEQUENCE, SEQUENCE, BIT_STRING}) {
    const DerElement part = derElement(contents, tag);
    if (part.End == 0) return false;
    contents.remove_prefix(part.End);
  }
  return contents.empty();
}

// Whether text begins with one PEM certificate block whose body is a certificate's DER,
// and nothing after it begins another block: OpenSSL loads every block of a CA file,
// and a broken one fails the whole file.
bool isCertificateFile(std::string_view text) {
  Block block = Block::Begin;
  std::string base64;
  while (block != Block::Whole) {
    if (text.empty()) return false;
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    block = nextLine(block, line);
    if (block == Block::Broken) return false;
    if (block == Block::Body) base64 += line;
  }
  if (text.find("-----BEGIN") != std::string_view::npos) return false;
  const std::optional<std::string> der = decodeBase64(base64);
  return der && isCertificateDer(*der);
}

// Whether path leads to a readable regular file of one certificate, no larger than
// READ_LIMIT: a CA file libcurl cannot load fails every request, so anything else is
// passed over. Opened without blocking, so a FIFO by a hash name cannot stall.
bool holdsCertificate(const std::string& path) {
  const Fd file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  struct stat status = {};
  if (!file.valid() || ::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode) ||
      status.st_size > READ_LIMIT)
    return false;
  const std::optional<std::string> content =
      readToEnd(file.get(), static_cast<std::size_t>(READ_LIMIT));
  return content && isCertificateFile(*content);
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
