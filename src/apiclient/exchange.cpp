// The one network exchange: POST the request to the chat-completions endpoint over
// libcurl and take the answer from the reply.

#include <curl/curl.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "apiclient/apiclient.h"
#include "apiclient/curl.h"
#include "apiclient/json.h"
#include "apiclient/proxy.h"
#include "apiclient/truststore.h"
#include "buildsettings.h"
#include "platform/console.h"
#include "platform/error.h"
#include "platform/text.h"

namespace {

constexpr long CONNECT_TIMEOUT_MS = 30'000;

// The parts of the endpoint address that decide on a proxy.
struct Target {
  std::string Scheme;
  std::string Host;
  int Port = 0;
};

std::string urlPart(CURLU* url, CURLUPart part, unsigned int flags = 0) {
  char* text = nullptr;
  if (curl_url_get(url, part, &text, flags) != CURLUE_OK) return {};
  const CurlString owned(text);
  return owned.get();
}

Target parseTarget(const std::string& address, const std::string& failurePrefix) {
  const CurlUrl url(curl_url());
  if (!url) throw FatalError(failurePrefix + "out of memory");
  const CURLUcode code = curl_url_set(url.get(), CURLUPART_URL, address.c_str(), 0);
  if (code != CURLUE_OK) throw FatalError(failurePrefix + curl_url_strerror(code));
  Target target{urlPart(url.get(), CURLUPART_SCHEME), urlPart(url.get(), CURLUPART_HOST), 0};
  target.Port = std::atoi(urlPart(url.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT).c_str());
  return target;
}

// A header value that carries no control character except tab, so it cannot end the
// header line or start another one.
bool isValidHeaderValue(std::string_view value) {
  return std::none_of(value.begin(), value.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return (byte < 0x20 && byte != '\t') || byte == 0x7f;
  });
}

std::string userAgent() {
  return std::string("orvex/") + ORVEX_VERSION + " libcurl/" +
         curl_version_info(CURLVERSION_NOW)->version;
}

struct Reply {
  long Status = 0;
  std::string Body;
};

size_t appendToBody(char* data, size_t size, size_t count, void* body) {
  static_cast<std::string*>(body)->append(data, size * count);
  return size * count;
}

size_t readFromRequest(char* buffer, size_t size, size_t count, void* request) {
  auto* rest = static_cast<std::string_view*>(request);
  const size_t chunk = std::min(size * count, rest->size());
  std::memcpy(buffer, rest->data(), chunk);
  rest->remove_prefix(chunk);
  return chunk;
}

// Adds header to list; running out of memory is fatal.
void appendHeader(CurlList& list, const std::string& header, const std::string& failurePrefix) {
  curl_slist* longer = curl_slist_append(list.get(), header.c_str());
  if (longer == nullptr) throw FatalError(failurePrefix + "out of memory");
  // On success longer is the same list with one more entry, or a new one when it was empty.
  static_cast<void>(list.release());
  list.reset(longer);
}

// Posts body to address and reads the whole reply, whatever its status. Throws
// FatalError "POST <address>: <libcurl's reason>" when no complete reply arrives.
Reply post(const std::string& address, const std::string& authorization, std::string_view body,
           const std::string& proxy, const std::string& failurePrefix) {
  const CurlGlobal global;
  if (global.code() != CURLE_OK)
    throw FatalError(failurePrefix + curl_easy_strerror(global.code()));
  const CurlEasy curl(curl_easy_init());
  if (!curl) throw FatalError(failurePrefix + "cannot create the HTTP client");

  CurlList headers;
  appendHeader(headers, "Content-Type: application/json", failurePrefix);
  appendHeader(headers, authorization, failurePrefix);
  // Without this libcurl asks for a 100 Continue before a body of unknown length.
  appendHeader(headers, "Expect:", failurePrefix);

  Reply reply;
  std::string_view unsent = body;
  char reason[CURL_ERROR_SIZE] = "";
  CURL* handle = curl.get();
  curl_easy_setopt(handle, CURLOPT_URL, address.c_str());
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
  // A POST whose body comes from a read callback with no size set goes out without a
  // declared length: chunked over HTTP/1.1, no content-length over HTTP/2.
  curl_easy_setopt(handle, CURLOPT_POST, 1L);
  curl_easy_setopt(handle, CURLOPT_READFUNCTION, readFromRequest);
  curl_easy_setopt(handle, CURLOPT_READDATA, &unsent);
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, appendToBody);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &reply.Body);
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, reason);
  curl_easy_setopt(handle, CURLOPT_USERAGENT, userAgent().c_str());
  // Sends "Accept-Encoding: gzip" and decodes a gzip reply before we read it.
  curl_easy_setopt(handle, CURLOPT_ACCEPT_ENCODING, "gzip");
  curl_easy_setopt(handle, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  // libcurl's connect timeout covers name resolution, the TCP connect and the TLS
  // handshake together; it has no separate limit for the handshake alone, so the
  // handshake shares these 30 s. There is no limit on the wait for the reply.
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, CONNECT_TIMEOUT_MS);
  // The proxy was chosen from the environment already: an empty text turns libcurl's
  // own proxy lookup off, and an empty no-proxy list keeps it from second-guessing.
  curl_easy_setopt(handle, CURLOPT_PROXY, proxy.c_str());
  curl_easy_setopt(handle, CURLOPT_NOPROXY, "");
  // The spinner runs on another thread, so libcurl must not use signals.
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  // Peer and host verification stay on (libcurl's default), against the system store.
  const TrustStore trust = systemTrustStore();
  curl_easy_setopt(handle, CURLOPT_CAINFO, trust.CaFile.empty() ? nullptr : trust.CaFile.c_str());
  curl_easy_setopt(handle, CURLOPT_CAPATH, trust.CaPath.empty() ? nullptr : trust.CaPath.c_str());
  // HTTP/2 offered in the TLS negotiation and redirects not followed are libcurl's
  // defaults and stay so.

  const CURLcode code = curl_easy_perform(handle);
  if (code != CURLE_OK)
    throw FatalError(failurePrefix + (reason[0] != '\0' ? reason : curl_easy_strerror(code)));
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &reply.Status);
  return reply;
}

}  // namespace

std::string Orvex::Completions(std::string_view ask) const {
  const std::string failurePrefix = "POST " + CompletionUrl + ": ";
  const Target target = parseTarget(CompletionUrl, failurePrefix);

  std::string authorization = "Bearer ";
  authorization += trimWhiteSpace(ApiKey);
  // Header values go out without surrounding blanks, so an empty key sends "Bearer".
  while (authorization.back() == ' ' || authorization.back() == '\t') authorization.pop_back();
  if (!isValidHeaderValue(authorization))
    throw FatalError(failurePrefix + "invalid value for the Authorization header");

  const OrvexRequest request{Model, {{"system", Prompt}, {"user", std::string(ask)}}};
  const std::string body = encodeRequest(request);
  const std::string proxy =
      proxyFor(target.Scheme, target.Host, target.Port, ProxyEnvironment::FromProcess());
  const Reply reply =
      post(CompletionUrl, "Authorization: " + authorization, body, proxy, failurePrefix);

  if (reply.Status != 200) {
    writeOutOnCleanLine(reply.Body + "\n");
    return {};
  }
  const OrvexResponse response = decodeResponse(reply.Body);
  // A reply with no choice at all is malformed, not an empty answer: say so.
  if (response.Choices.empty()) throw FatalError("decode reply: the reply holds no choices");
  return std::string(trimWhiteSpace(response.Choices.front().Message.Content));
}
