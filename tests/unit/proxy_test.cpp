// SPDX-License-Identifier: MIT
#include "apiclient/proxy.h"

#include <gtest/gtest.h>

namespace {

constexpr std::string_view PROXY = "http://proxy.test:3128";

struct ProxyCase {
  std::string_view scheme;
  std::string_view host;
  int port;
  std::string_view noProxy;
  bool proxied;
};

const ProxyCase CASES[] = {
    {"https", "api.openai.com", 443, "", true},
    {"HTTPS", "API.OpenAI.com", 443, "", true},
    // Only https targets go through the https proxy.
    {"http", "api.openai.com", 80, "", false},
    // Loopback never does.
    {"https", "localhost", 443, "", false},
    {"https", "127.0.0.1", 443, "", false},
    {"https", "127.9.8.7", 443, "", false},
    {"https", "[::1]", 443, "", false},
    {"https", "128.0.0.1", 443, "", true},
    // The no-proxy list: domains cover their subdomains, a leading dot only those.
    {"https", "api.openai.com", 443, "*", false},
    {"https", "api.openai.com", 443, "openai.com", false},
    {"https", "api.openai.com", 443, "OpenAI.COM", false},
    {"https", "openai.com", 443, ".openai.com", true},
    {"https", "api.openai.com", 443, ".openai.com", false},
    {"https", "api.openai.com", 443, "*.openai.com", false},
    {"https", "api.openai.com", 443, "penai.com", true},
    {"https", "api.openai.com", 443, "example.com, api.openai.com", false},
    {"https", "api.openai.com", 443, "example.com,,", true},
    {"https", "api.openai.com", 443, "api.openai.com:443", false},
    {"https", "api.openai.com", 443, "api.openai.com:8443", true},
    // A trailing dot names the same host, in the list and in the address.
    {"https", "api.openai.com", 443, "api.openai.com.", false},
    {"https", "api.openai.com.", 443, "api.openai.com", false},
    {"https", "api.openai.com.", 443, "openai.com.:443", false},
    {"https", "api.openai.com", 443, "openai.com..", true},
    // Addresses and blocks.
    {"https", "10.1.2.3", 443, "10.0.0.0/8", false},
    {"https", "11.1.2.3", 443, "10.0.0.0/8", true},
    {"https", "10.1.2.3", 443, "10.1.2.3", false},
    {"https", "[2001:db8::5]", 443, "2001:db8::/32", false},
    {"https", "[2001:db9::5]", 443, "2001:db8::/32", true},
    {"https", "10.1.2.3", 443, "::/0", true},
    // A block takes no port.
    {"https", "10.1.2.3", 443, "10.0.0.0/8:443", true},
    {"https", "api.openai.com", 443, "10.0.0.0/8", true},
};

TEST(Proxy, ChoosesTheHttpsProxyUnlessTheTargetIsExcluded) {
  for (const ProxyCase& c : CASES) {
    const ProxyEnvironment environment{std::string(PROXY), std::string(c.noProxy), {}};
    EXPECT_EQ(proxyFor(c.scheme, c.host, c.port, environment), c.proxied ? PROXY : "")
        << c.scheme << "://" << c.host << ":" << c.port << " with NO_PROXY=" << c.noProxy;
  }
}

TEST(Proxy, NoProxyVariableMeansDirect) {
  EXPECT_EQ(proxyFor("https", "api.openai.com", 443, ProxyEnvironment{}), "");
}

// Which variable each setting comes from: the upper-case name first, an empty value
// counting as unset; the variables for other schemes never count.
TEST(Proxy, ReadsUpperCaseNamesFirst) {
  constexpr const char* NAMES[] = {"HTTPS_PROXY", "https_proxy", "NO_PROXY", "no_proxy"};
  struct EnvCase {
    const char* values[4];  // for NAMES, in order; null leaves one unset
    std::string_view httpsProxy;
    std::string_view noProxy;
  };
  const EnvCase cases[] = {
      {{"http://upper:1", "http://lower:2", "upper.test", "lower.test"},
       "http://upper:1",
       "upper.test"},
      {{"http://upper:1", nullptr, "upper.test", nullptr}, "http://upper:1", "upper.test"},
      {{nullptr, "http://lower:2", nullptr, "lower.test"}, "http://lower:2", "lower.test"},
      {{"", "http://lower:2", "", "lower.test"}, "http://lower:2", "lower.test"},
      {{nullptr, nullptr, nullptr, nullptr}, "", ""},
  };
  for (const EnvCase& c : cases) {
    for (std::size_t i = 0; i < std::size(NAMES); ++i) {
      if (c.values[i] != nullptr)
        setenv(NAMES[i], c.values[i], 1);
      else
        unsetenv(NAMES[i]);
    }
    for (const char* other : {"ALL_PROXY", "all_proxy", "HTTP_PROXY", "http_proxy"})
      setenv(other, "http://other:3", 1);
    const ProxyEnvironment environment = ProxyEnvironment::FromProcess();
    std::string name;
    for (std::size_t i = 0; i < std::size(NAMES); ++i)
      if (c.values[i] != nullptr) name += std::string(NAMES[i]) + "='" + c.values[i] + "' ";
    EXPECT_EQ(environment.HttpsProxy, c.httpsProxy) << name;
    EXPECT_EQ(environment.NoProxy, c.noProxy) << name;
  }
  for (const char* name : {"HTTPS_PROXY", "https_proxy", "NO_PROXY", "no_proxy", "ALL_PROXY",
                           "all_proxy", "HTTP_PROXY", "http_proxy"})
    unsetenv(name);
}

// The shown form is scheme://host[:port] for every proxy scheme, credentials never.
TEST(Proxy, ShowsTheProxyByItsUrlWithoutCredentials) {
  struct DisplayCase {
    std::string proxy;
    std::string_view shown;
  };
  const DisplayCase cases[] = {
      {"http://proxy.test:3128", "http://proxy.test:3128"},
      {"http://user:s3cret@proxy.test:3128/", "http://proxy.test:3128"},
      {"user:s3cret@proxy.test:3128", "http://proxy.test:3128"},
      {"socks5://user:s3cret@127.0.0.1:1080", "socks5://127.0.0.1:1080"},
      {"socks5h://[::1]:1080", "socks5h://[::1]:1080"},
      {"http://user:s3cret@proxy.test:99999", "(an address that does not parse)"},
      {"http://user:s3cret@[::1", "(an address that does not parse)"},
      {"http://proxy.test:3128\nX", "(an address that does not parse)"},
  };
  for (const DisplayCase& c : cases)
    EXPECT_EQ(proxyForDisplay(c.proxy), c.shown) << testing::PrintToString(c.proxy);
}

// Whatever wrote the message, an echo of the proxy's address loses what stands between
// "://" and the last "@", also when the address does not parse or the echo was cut
// short; control bytes are shown, so the message stays one line.
TEST(Proxy, TakesTheCredentialsOutOfAWholeMessage) {
  struct ScrubCase {
    std::string_view proxy;
    std::string_view message;
    std::string_view shown;
  };
  const ScrubCase cases[] = {
      {"ftp://user:s3cret@127.0.0.1:3128",
       "for 'ftp://user:s3cret@127.0.0.1:3128' and again user:s3cret@",
       "for 'ftp://127.0.0.1:3128' and again "},
      {"user:s3cret@proxy.test", "in 'user:s3cret@proxy.test'", "in 'proxy.test'"},
      {"http://user:s3cr@t@proxy.test", "in 'http://user:s3cr@t@proxy.test'",
       "in 'http://proxy.test'"},
      {"http://user:s3cret@[::1", "in 'http://user:s3cret@[::1'", "in 'http://[::1'"},
      {"http://user:s3cret@proxy.test", "cut in 'http://user:s3c", "cut in 'http://"},
      {"http://user:s3cret@proxy.test", "ends with a u", "ends with a u"},
      {"http://proxy.test:1\nX", "in 'http://proxy.test:1\nX'\t\x1b[2K",
       "in 'http://proxy.test:1^JX'^I^[[2K"},
      {"http://proxy.test", "no echo at all", "no echo at all"},
  };
  for (const ScrubCase& c : cases)
    EXPECT_EQ(withoutProxyCredentials(c.message, c.proxy), c.shown)
        << testing::PrintToString(c.proxy) << " in " << testing::PrintToString(c.message);
}

}  // namespace
