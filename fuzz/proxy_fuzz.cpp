// SPDX-License-Identifier: MIT
#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "apiclient/proxy.h"

// The proxy variables and a target host built from the input, through the proxy choice
// and the proxy's shown form. The proxy addresses are put together here from parts the
// input picks, so the target knows which user and password must never be shown without
// parsing the address itself.

namespace {

// The user part starts with USER_MARK and the password with PASSWORD_MARK. The rest of a
// proxy address built here holds no ASCII capital but those of the scheme "HTTP://", so
// a mark in a shown form can only come from the credentials.
constexpr std::string_view USER_MARK = "USER";
constexpr std::string_view PASSWORD_MARK = "PASS";

// bytes without NUL, which ends an environment value.
std::string withoutNul(std::string_view bytes) {
  std::string out;
  for (const char c : bytes)
    if (c != '\0') out += c;
  return out;
}

// bytes without NUL and with every ASCII capital lowered, so that no mark appears in them.
std::string withoutCapitals(std::string_view bytes) {
  std::string out = withoutNul(bytes);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// bytes as a URL's user or password may hold them: lower-case letters, digits and
// "-._~" as they are, every other byte percent-encoded in lower-case hex.
std::string percentEncoded(std::string_view bytes) {
  std::string out;
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' ||
        c == '~') {
      out += c;
    } else {
      char escaped[4];
      std::snprintf(escaped, sizeof escaped, "%%%02x", byte);
      out += escaped;
    }
  }
  return out;
}

// A host name from lower-case letters, digits, dots and hyphens.
std::string hostName(FuzzedDataProvider& input) {
  static constexpr std::string_view ALPHABET = "abcdefghijklmnopqrstuvwxyz0123456789.-";
  std::string name;
  for (const char c : input.ConsumeRandomLengthString(64))
    name += ALPHABET[static_cast<unsigned char>(c) % ALPHABET.size()];
  return name;
}

// count dotted numbers 0..255, such as "10.1.2" for three.
std::string octets(FuzzedDataProvider& input, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) {
    if (i > 0) out += '.';
    out += std::to_string(input.ConsumeIntegral<std::uint8_t>());
  }
  return out;
}

// A credential part: its mark, then bytes from the input, percent-encoded.
std::string credential(std::string_view mark, FuzzedDataProvider& input) {
  return std::string(mark) + percentEncoded(input.ConsumeRandomLengthString(32));
}

// A proxy address: [scheme://][user][:password]@host[:port][/path], every part chosen by
// the input, or now and then raw bytes. The user and password, when there, start with
// their marks.
std::string proxyAddress(FuzzedDataProvider& input) {
  if (input.ConsumeIntegralInRange(0, 7) == 0)
    return withoutCapitals(input.ConsumeRandomLengthString(256));
  static constexpr std::array<std::string_view, 8> SCHEMES = {
      "", "http://", "https://", "HTTP://", "socks4://", "socks5://", "socks5h://", "ftp://"};
  std::string address(input.PickValueInArray(SCHEMES));
  // None, "user@", "user:password@", ":password@" or "user:@".
  const int credentials = input.ConsumeIntegralInRange(0, 4);
  if (credentials != 0) {
    if (credentials != 3) address += credential(USER_MARK, input);
    if (credentials != 1) address += ":";
    if (credentials == 2 || credentials == 3) address += credential(PASSWORD_MARK, input);
    address += "@";
  }
  switch (input.ConsumeIntegralInRange(0, 2)) {
    case 0: address += hostName(input); break;
    case 1: address += octets(input, 4); break;
    default: address += "[" + withoutCapitals(input.ConsumeRandomLengthString(40)) + "]";
  }
  if (input.ConsumeBool())
    address += ":" + std::to_string(input.ConsumeIntegral<std::uint32_t>() % 100000);
  if (input.ConsumeBool()) address += "/" + withoutCapitals(input.ConsumeRandomLengthString(64));
  return address;
}

// A target host that is a loopback address in one of its spellings.
std::string loopbackHost(FuzzedDataProvider& input) {
  switch (input.ConsumeIntegralInRange(0, 2)) {
    case 0: {
      std::string name = "localhost";
      for (char& c : name)
        if (input.ConsumeBool()) c = static_cast<char>(c - 'a' + 'A');
      return name;
    }
    case 1: return "127." + octets(input, 3);
    default: {
      static constexpr std::array<std::string_view, 5> IPV6 = {
          "::1", "0:0:0:0:0:0:0:1", "0000::0001", "::0:1", "::ffff:127.0.0.1"};
      const std::string address(input.PickValueInArray(IPV6));
      return input.ConsumeBool() ? "[" + address + "]" : address;
    }
  }
}

// Sets name to value, leaves it empty or unsets it, as the input picks.
void setVariable(const char* name, const std::string& value, FuzzedDataProvider& input) {
  switch (input.ConsumeIntegralInRange(0, 2)) {
    case 0: ::unsetenv(name); break;
    case 1: ::setenv(name, "", 1); break;
    default: ::setenv(name, value.c_str(), 1);
  }
}

// Whether text holds a byte below 0x20, DEL or a C1 control (U+0080..U+009F).
bool holdsControl(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x20 || byte == 0x7F) return true;
    const auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0u;
    if (byte == 0xC2 && next >= 0x80 && next <= 0x9F) return true;
  }
  return false;
}

// The shown form of proxy holds neither credential mark nor a control character.
void checkShownForm(const std::string& proxy) {
  const std::string shown = proxyForDisplay(proxy);
  if (shown.find(USER_MARK) != std::string::npos || shown.find(PASSWORD_MARK) != std::string::npos)
    std::abort();
  if (holdsControl(shown)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  const std::string upperProxy = proxyAddress(input);
  const std::string lowerProxy = proxyAddress(input);
  setVariable("HTTPS_PROXY", upperProxy, input);
  setVariable("https_proxy", lowerProxy, input);
  setVariable("NO_PROXY", withoutNul(input.ConsumeRandomLengthString(128)), input);
  setVariable("no_proxy", withoutNul(input.ConsumeRandomLengthString(128)), input);
  const ProxyEnvironment environment = ProxyEnvironment::FromProcess();

  const bool loopback = input.ConsumeBool();
  static constexpr std::array<std::string_view, 4> SCHEMES = {"https", "HTTPS", "Https", "http"};
  const std::string_view scheme = input.PickValueInArray(SCHEMES);
  const int port = input.ConsumeIntegralInRange(0, 65535);
  const std::string host = loopback ? loopbackHost(input) : input.ConsumeRandomLengthString(128);
  const std::string proxy = proxyFor(scheme, host, port, environment);
  // The choice is a direct connection or the variable as set; a loopback host is never
  // sent through a proxy.
  if (!proxy.empty() && (proxy != environment.HttpsProxy || loopback)) std::abort();

  checkShownForm(upperProxy);
  checkShownForm(lowerProxy);
  return 0;
}
