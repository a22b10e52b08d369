// SPDX-License-Identifier: MIT
#include "support/libcurlcause.h"

#include <curl/curl.h>
#include <openssl/opensslv.h>

#include <memory>
#include <string>

namespace orvextest {
namespace {

// Asks the linked libcurl, by direct calls, how it words a failed transfer or a bad address and
// which HTTP/3 stack it has, so that tests can build their expectations on the answers. The
// transfer and address queries share one text for a call that unexpectedly succeeds. The two
// HTTP/3 queries form a pair: one names a usable stack or returns nothing, and the other then
// words the reason.
const std::string NO_ERROR = "(the direct libcurl call reported no error)";

// One deleter for both handle types; the overload is chosen by the pointer.
struct CurlCleanup {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

// Whether libcurl's TLS library ("OpenSSL/3.6.5") is of this build's OpenSSL major version.
bool onOurOpenSsl() {
  const char* library = curl_version_info(CURLVERSION_NOW)->ssl_version;
  // The dot closes the major number: "OpenSSL/3." does not match "OpenSSL/30.1".
  return library != nullptr &&
         std::string(library).starts_with("OpenSSL/" + std::to_string(OPENSSL_VERSION_MAJOR) + ".");
}

}  // namespace

std::string LibcurlTransferError(const std::string& address, const std::string& proxy,
                                 long connectLimitMs) {
  const std::unique_ptr<CURL, CurlCleanup> curl(curl_easy_init());
  if (!curl) return "(curl_easy_init failed)";
  // Starts empty so that the end of the function can tell whether libcurl wrote a message.
  char reason[CURL_ERROR_SIZE] = "";
  curl_easy_setopt(curl.get(), CURLOPT_URL, address.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_ERRORBUFFER, reason);
  curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
  // The proxy named or none: never one that libcurl picks from the environment.
  curl_easy_setopt(curl.get(), CURLOPT_PROXY, proxy.c_str());
  // An empty list overrides a no_proxy variable, which could otherwise bypass the proxy named
  // above.
  curl_easy_setopt(curl.get(), CURLOPT_NOPROXY, "");
  curl_easy_setopt(curl.get(), CURLOPT_CONNECTTIMEOUT_MS, connectLimitMs);
  // Only the failure matters; a body that arrives is dropped.
  curl_easy_setopt(curl.get(), CURLOPT_NOBODY, 1L);
  const CURLcode code = curl_easy_perform(curl.get());
  if (code == CURLE_OK) return NO_ERROR;
  return reason[0] != '\0' ? reason : curl_easy_strerror(code);
}

std::string LibcurlNgtcp2Http3() {
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  // The age is tested first because an older library's structure may end before quic_version.
  if (info->age < CURLVERSION_SIXTH || (info->features & CURL_VERSION_HTTP3) == 0 ||
      info->quic_version == nullptr)
    return {};
  const std::string stack = info->quic_version;
  return stack.starts_with("ngtcp2/") && onOurOpenSsl() ? stack : "";
}

std::string LibcurlHttp3Missing() {
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  const std::string libcurl = std::string("libcurl ") + info->version;
  if ((info->features & CURL_VERSION_HTTP3) == 0) return libcurl + " has no HTTP/3";
  const std::string stack = info->quic_version != nullptr ? info->quic_version : "an unnamed stack";
  if (!stack.starts_with("ngtcp2/")) return libcurl + " does HTTP/3 on " + stack + ", not ngtcp2";
  // Reached by elimination: HTTP/3 is there and runs on ngtcp2, so the TLS library is what
  // differs. This holds only if LibcurlNgtcp2Http3 returned the empty text.
  return libcurl + " does HTTP/3 over " + (info->ssl_version != nullptr ? info->ssl_version : "?") +
         ", and orvex is built with OpenSSL " + std::to_string(OPENSSL_VERSION_MAJOR);
}

std::string LibcurlUrlError(const std::string& address) {
  const std::unique_ptr<CURLU, CurlCleanup> url(curl_url());
  if (!url) return "(curl_url failed)";
  // With no flags set, an address without a scheme is an error rather than completed by a guess.
  const CURLUcode code = curl_url_set(url.get(), CURLUPART_URL, address.c_str(), 0);
  return code == CURLUE_OK ? NO_ERROR : curl_url_strerror(code);
}

}  // namespace orvextest
