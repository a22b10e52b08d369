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
    // Addresses and blocks.
    {"https", "10.1.2.3", 443, "10.0.0.0/8", false},
    {"https", "11.1.2.3", 443, "10.0.0.0/8", true},
    {"https", "10.1.2.3", 443, "10.1.2.3", false},
    {"https", "[2001:db8::5]", 443, "2001:db8::/32", false},
    {"https", "[2001:db9::5]", 443, "2001:db8::/32", true},
    {"https", "10.1.2.3", 443, "::/0", true},
    {"https", "api.openai.com", 443, "10.0.0.0/8", true},
};

TEST(Proxy, ChoosesTheHttpsProxyUnlessTheTargetIsExcluded) {
  for (const ProxyCase& c : CASES) {
    const ProxyEnvironment environment{std::string(PROXY), std::string(c.noProxy), "HTTPS_PROXY"};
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

}  // namespace
