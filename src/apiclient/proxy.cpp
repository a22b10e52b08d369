// SPDX-License-Identifier: MIT
#include "apiclient/proxy.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "apiclient/curl.h"
#include "platform/error.h"
#include "platform/text.h"
#include "text/visibletext.h"

namespace {

// One part of a parsed URL, or the empty text when it has none.
std::string urlPart(CURLU* url, CURLUPart part, unsigned int flags = 0) {
  char* text = nullptr;
  if (curl_url_get(url, part, &text, flags) != CURLUE_OK) return {};
  const CurlString owned(text);
  return owned.get();
}

// An IPv4 address as IPv4-mapped IPv6, or an IPv6 address: 16 bytes either way.
using IpAddress = std::array<unsigned char, 16>;

std::optional<IpAddress> parseIp(std::string_view text) {
  if (text.size() >= 2 && text.front() == '[' && text.back() == ']')
    text = text.substr(1, text.size() - 2);
  const std::string copy(text);
  IpAddress address{};
  if (inet_pton(AF_INET6, copy.c_str(), address.data()) == 1) return address;
  address[10] = address[11] = 0xff;
  if (inet_pton(AF_INET, copy.c_str(), address.data() + 12) == 1) return address;
  return std::nullopt;
}

bool isIpv4(const IpAddress& address) {
  static constexpr std::array<unsigned char, 12> MAPPED = {0, 0, 0, 0, 0,    0,
                                                           0, 0, 0, 0, 0xff, 0xff};
  return std::memcmp(address.data(), MAPPED.data(), MAPPED.size()) == 0;
}

bool isLoopback(std::string_view host) {
  if (host == "localhost") return true;
  const std::optional<IpAddress> ip = parseIp(host);
  if (!ip) return false;
  if (isIpv4(*ip)) return (*ip)[12] == 127;
  static constexpr IpAddress IPV6_LOOPBACK = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  return *ip == IPV6_LOOPBACK;
}

// Whether address lies in the block "network/bits" (IPv4 bits count from the IPv4 part).
bool inBlock(const IpAddress& address, std::string_view block) {
  const std::size_t slash = block.find('/');
  const std::optional<IpAddress> network = parseIp(block.substr(0, slash));
  int bits = -1;
  const std::string_view bitsText = block.substr(slash + 1);
  const auto parsed = std::from_chars(bitsText.data(), bitsText.data() + bitsText.size(), bits);
  if (!network || parsed.ec != std::errc() || parsed.ptr != bitsText.data() + bitsText.size())
    return false;
  if (isIpv4(*network) != isIpv4(address)) return false;
  if (isIpv4(*network)) bits += 96;
  if (bits < 0 || bits > 128) return false;
  for (int i = 0; i < bits; ++i) {
    const auto byte = static_cast<std::size_t>(i / 8);
    const int mask = 0x80 >> (i % 8);
    if ((address[byte] & mask) != ((*network)[byte] & mask)) return false;
  }
  return true;
}

// Splits "host:port", "[v6]:port" or a bare host; port is -1 when none is given.
std::pair<std::string_view, int> splitPort(std::string_view entry) {
  const std::size_t colon = entry.rfind(':');
  const bool bareIpv6 = entry.find(':') != colon && entry.front() != '[';
  if (colon == std::string_view::npos || bareIpv6) return {entry, -1};
  int port = -1;
  const std::string_view portText = entry.substr(colon + 1);
  const auto parsed = std::from_chars(portText.data(), portText.data() + portText.size(), port);
  if (parsed.ec != std::errc() || parsed.ptr != portText.data() + portText.size())
    return {entry, -1};
  return {entry.substr(0, colon), port};
}

bool matchesEntry(std::string_view host, const std::optional<IpAddress>& hostIp, int port,
                  std::string_view entry) {
  if (entry == "*") return true;
  if (entry.find('/') != std::string_view::npos) return hostIp && inBlock(*hostIp, entry);
  auto [name, entryPort] = splitPort(entry);
  if (entryPort != -1 && entryPort != port) return false;
  if (name.ends_with('.')) name.remove_suffix(1);
  if (const std::optional<IpAddress> entryIp = parseIp(name)) return hostIp && *hostIp == *entryIp;
  if (name.starts_with("*.")) name.remove_prefix(1);
  // ".example.com" covers only subdomains; "example.com" covers itself and them.
  if (name.starts_with(".")) return host.ends_with(name);
  return host == name || (host.size() > name.size() && host.ends_with(name) &&
                          host[host.size() - name.size() - 1] == '.');
}

// "api.openai.com." is the same host as "api.openai.com", in NO_PROXY and in the address.
bool excluded(std::string_view host, int port, std::string_view noProxy) {
  if (host.ends_with('.')) host.remove_suffix(1);
  const std::optional<IpAddress> hostIp = parseIp(host);
  while (!noProxy.empty()) {
    const std::size_t comma = noProxy.find(',');
    const std::string entry = toLowerAscii(trimBlanks(noProxy.substr(0, comma)));
    noProxy = comma == std::string_view::npos ? std::string_view() : noProxy.substr(comma + 1);
    if (!entry.empty() && matchesEntry(host, hostIp, port, entry)) return true;
  }
  return false;
}

// The value of the first of the two variables that is set and not empty, and its name.
std::pair<std::string, std::string> firstSet(const char* upper, const char* lower) {
  for (const char* name : {upper, lower}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return {value, name};
  }
  return {};
}

}  // namespace

Target parseTarget(const std::string& address) {
  const CurlUrl url(curl_url());
  if (!url) throw std::bad_alloc();
  const CURLUcode code = curl_url_set(url.get(), CURLUPART_URL, address.c_str(), 0);
  if (code == CURLUE_OUT_OF_MEMORY) throw std::bad_alloc();
  if (code != CURLUE_OK) throw FatalError(curl_url_strerror(code));
  Target target{urlPart(url.get(), CURLUPART_SCHEME), urlPart(url.get(), CURLUPART_HOST), 0};
  target.Port = std::atoi(urlPart(url.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT).c_str());
  return target;
}

ProxyEnvironment ProxyEnvironment::FromProcess() {
  auto [proxy, variable] = firstSet("HTTPS_PROXY", "https_proxy");
  return {std::move(proxy), firstSet("NO_PROXY", "no_proxy").first, std::move(variable)};
}

std::string proxyFor(std::string_view scheme, std::string_view host, int port,
                     const ProxyEnvironment& environment) {
  if (toLowerAscii(scheme) != "https" || environment.HttpsProxy.empty()) return {};
  const std::string lowerHost = toLowerAscii(host);
  if (isLoopback(lowerHost) || excluded(lowerHost, port, environment.NoProxy)) return {};
  return environment.HttpsProxy;
}

std::string proxyForDisplay(const std::string& proxy) {
  const CurlUrl url(curl_url());
  // Schemes the URL parser does not serve itself, socks5:// among them, are a proxy's too.
  if (!url || curl_url_set(url.get(), CURLUPART_URL, proxy.c_str(),
                           CURLU_GUESS_SCHEME | CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
    return "(an address that does not parse)";
  // Built from the parts that say where the proxy is, so nothing else can come along.
  std::string shown =
      urlPart(url.get(), CURLUPART_SCHEME) + "://" + urlPart(url.get(), CURLUPART_HOST);
  const std::string port = urlPart(url.get(), CURLUPART_PORT);
  if (!port.empty()) shown += ":" + port;
  return visibleLine(shown);
}

std::string withoutProxyCredentials(std::string_view message, std::string_view proxy) {
  std::string scrubbed(message);
  const std::size_t at = proxy.rfind('@');
  if (at != std::string_view::npos) {
    std::size_t start = proxy.find("://");
    start = start == std::string_view::npos || start > at ? 0 : start + 3;
    // "user:password@", with its "@": the form every echo of the address holds.
    const std::string_view credentials = proxy.substr(start, at + 1 - start);
    for (std::size_t found; (found = scrubbed.find(credentials)) != std::string::npos;)
      scrubbed.erase(found, credentials.size());
    // libcurl's error texts end where its buffer does, maybe inside the credentials;
    // such a remnant follows what stands before them in the address.
    const std::string_view before = proxy.substr(0, start);
    for (std::size_t length = std::min(credentials.size() - 1, scrubbed.size()); length > 0;
         --length) {
      const std::size_t tail = scrubbed.size() - length;
      if (std::string_view(scrubbed).substr(tail) == credentials.substr(0, length) &&
          std::string_view(scrubbed).substr(0, tail).ends_with(before)) {
        scrubbed.erase(tail);
        break;
      }
    }
  }
  return visibleLine(scrubbed);
}
