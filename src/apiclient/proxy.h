// SPDX-License-Identifier: MIT
#pragma once

#include <optional>
#include <string>
#include <string_view>

// The parts of an address that decide on a proxy.
struct Target {
  std::string Scheme;
  std::string Host;
  int Port = 0;  // the scheme's default when the address names none
};

// address split into its Target. Throws FatalError with libcurl's reason when it does
// not parse, std::bad_alloc when memory runs out.
[[nodiscard]] Target parseTarget(const std::string& address);

// The proxy variables that apply to the https endpoint, read once from the environment.
struct ProxyEnvironment {
  std::string HttpsProxy;          // HTTPS_PROXY, else https_proxy; empty when neither is set
  std::string NoProxy;             // NO_PROXY, else no_proxy
  std::string HttpsProxyVariable;  // the name HttpsProxy came from, for error texts

  [[nodiscard]] static ProxyEnvironment FromProcess();
};

// The proxy URL for scheme://host:port, or the empty text for a direct connection: only
// https uses one, never localhost, loopback or a host NoProxy matches ("*", CIDR blocks,
// addresses and domains with their subdomains, optional ":port"; names compared without
// case or trailing dot, as libcurl does).
[[nodiscard]] std::string proxyFor(std::string_view scheme, std::string_view host, int port,
                                   const ProxyEnvironment& environment);

// The shown form of a proxy address, any scheme libcurl knows as a proxy's (http, https,
// socks4, socks5, ...) included: scheme://host[:port], without a user name and password,
// which must not reach an error text, and on one line with every byte visible. An
// address that does not parse shows as "(an address that does not parse)".
[[nodiscard]] std::string proxyForDisplay(const std::string& proxy);

// message on one visible line (visibleLine) with every copy of proxy's credentials taken
// out, a copy cut off at the end too. The credentials are what stands between "://" (or
// the start) and the last "@", so an address that does not parse loses them as well.
[[nodiscard]] std::string withoutProxyCredentials(std::string_view message, std::string_view proxy);
