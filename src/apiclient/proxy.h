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

// address split into its Target. Throws FatalError reading failurePrefix and libcurl's
// reason when it does not parse.
[[nodiscard]] Target parseTarget(const std::string& address, const std::string& failurePrefix);

// The proxy variables that apply to the https endpoint, read once from the environment.
struct ProxyEnvironment {
  std::string HttpsProxy;          // HTTPS_PROXY, else https_proxy; empty when neither is set
  std::string NoProxy;             // NO_PROXY, else no_proxy
  std::string HttpsProxyVariable;  // the name HttpsProxy came from, for error texts

  [[nodiscard]] static ProxyEnvironment FromProcess();
};

// The proxy URL to use for scheme://host:port, or the empty text for a direct
// connection. Only https targets use a proxy; localhost and loopback addresses never
// do, nor hosts matched by NoProxy (comma-separated: "*", an IP address or CIDR block,
// or a domain that also covers its subdomains, each with an optional ":port").
[[nodiscard]] std::string proxyFor(std::string_view scheme, std::string_view host, int port,
                                   const ProxyEnvironment& environment);

// The shown form of a proxy address: without a user name and password, which must not
// reach an error text.
[[nodiscard]] std::string proxyForDisplay(const std::string& proxy);
