// The one network exchange: POST the request to the chat-completions endpoint over
// libcurl and take the answer from the reply.

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "apiclient/apiclient.h"
#include "apiclient/curl.h"
#include "apiclient/json.h"
#include "apiclient/markdown.h"
#include "apiclient/proxy.h"
#include "apiclient/truststore.h"
#include "buildsettings.h"
#include "platform/error.h"
#include "platform/statusline.h"
#include "platform/text.h"

namespace {

constexpr long CONNECT_TIMEOUT_MS = 30'000;
// How long the TLS handshake may take once the TCP connection stands.
constexpr auto HANDSHAKE_LIMIT = std::chrono::seconds(10);
constexpr long KEEPALIVE_IDLE_SECONDS = 60;
constexpr long KEEPALIVE_INTERVAL_SECONDS = 15;
// A chat completion is a few kilobytes. Reading on past this would only fill memory: a
// gzip bomb inflates a thousandfold.
constexpr std::size_t REPLY_LIMIT = 16u << 20;
// Far above any real key, far below what one header line can carry.
constexpr std::size_t KEY_LIMIT = 8u << 10;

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

// What goes to the server.
struct Post {
  std::string Address;
  std::string AuthorizationHeader;  // "Authorization: Bearer ..."
  std::string Body;
  std::string Proxy;          // empty for a direct connection
  bool TlsHandshake = false;  // https: a TLS handshake follows the TCP connect
};

struct Reply {
  long Status = 0;
  std::string Body;
};

// What libcurl's callbacks share with post(). They run inside curl_easy_perform, in C
// frames that no exception may cross, so they record what went wrong instead.
struct Transfer {
  CURL* Handle = nullptr;
  std::string_view Unsent;
  Reply Received;
  bool TooLarge = false;
  bool OutOfMemory = false;
  bool TlsHandshake = false;
  std::optional<std::chrono::steady_clock::time_point> Connected;  // when TCP was seen up
  bool HandshakeTimedOut = false;
};

// Any count other than the one offered ends the transfer with CURLE_WRITE_ERROR.
size_t appendToBody(char* data, size_t size, size_t count, void* state) {
  auto& transfer = *static_cast<Transfer*>(state);
  const size_t length = size * count;
  if (length > REPLY_LIMIT - transfer.Received.Body.size()) {
    transfer.TooLarge = true;
    return 0;
  }
  try {
    transfer.Received.Body.append(data, length);
  } catch (const std::bad_alloc&) {
    transfer.OutOfMemory = true;
    return 0;
  }
  return length;
}

size_t readFromRequest(char* buffer, size_t size, size_t count, void* state) {
  std::string_view& rest = static_cast<Transfer*>(state)->Unsent;
  const size_t chunk = std::min(size * count, rest.size());
  std::memcpy(buffer, rest.data(), chunk);
  rest.remove_prefix(chunk);
  return chunk;
}

// libcurl limits the connect as a whole; this ends a TLS handshake that has not
// finished HANDSHAKE_LIMIT after the TCP connect. libcurl calls it at least once a
// second. The TCP connect shows as a known local port: CURLINFO_CONNECT_TIME_T stays 0
// until the handshake is over as well.
int watchHandshake(void* state, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto& transfer = *static_cast<Transfer*>(state);
  if (!transfer.TlsHandshake) return 0;
  long localPort = 0;
  curl_off_t secured = 0;
  curl_easy_getinfo(transfer.Handle, CURLINFO_LOCAL_PORT, &localPort);
  curl_easy_getinfo(transfer.Handle, CURLINFO_APPCONNECT_TIME_T, &secured);
  if (localPort == 0 || secured != 0) return 0;
  const auto now = std::chrono::steady_clock::now();
  if (!transfer.Connected) transfer.Connected = now;
  if (now - *transfer.Connected < HANDSHAKE_LIMIT) return 0;
  transfer.HandshakeTimedOut = true;
  return 1;
}

// Adds header to list; running out of memory is fatal.
void appendHeader(CurlList& list, const std::string& header, const std::string& failurePrefix) {
  curl_slist* longer = curl_slist_append(list.get(), header.c_str());
  if (longer == nullptr) throw FatalError(failurePrefix + "out of memory");
  // On success longer is the same list with one more entry, or a new one when it was empty.
  static_cast<void>(list.release());
  list.reset(longer);
}

// Posts the request and reads the whole reply, whatever its status. Throws FatalError
// "POST <address>: <reason>" when no complete reply arrives, and when the reply is
// larger than REPLY_LIMIT; failurePrefix is "POST <address>: ".
Reply post(const Post& request, const std::string& failurePrefix) {
  const CurlGlobal global;
  if (global.code() != CURLE_OK)
    throw FatalError(failurePrefix + curl_easy_strerror(global.code()));
  const CurlEasy curl(curl_easy_init());
  if (!curl) throw FatalError(failurePrefix + "cannot create the HTTP client");

  CurlList headers;
  appendHeader(headers, "Content-Type: application/json", failurePrefix);
  appendHeader(headers, request.AuthorizationHeader, failurePrefix);
  // Without this libcurl asks for a 100 Continue before a body of unknown length.
  appendHeader(headers, "Expect:", failurePrefix);

  Transfer transfer;
  transfer.Handle = curl.get();
  transfer.Unsent = request.Body;
  transfer.TlsHandshake = request.TlsHandshake;
  char reason[CURL_ERROR_SIZE] = "";
  CURL* handle = curl.get();
  curl_easy_setopt(handle, CURLOPT_URL, request.Address.c_str());
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
  // A POST whose body comes from a read callback with no size set goes out without a
  // declared length: chunked over HTTP/1.1, no content-length over HTTP/2.
  curl_easy_setopt(handle, CURLOPT_POST, 1L);
  curl_easy_setopt(handle, CURLOPT_READFUNCTION, readFromRequest);
  curl_easy_setopt(handle, CURLOPT_READDATA, &transfer);
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, appendToBody);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, watchHandshake);
  curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &transfer);
  curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, reason);
  curl_easy_setopt(handle, CURLOPT_USERAGENT, userAgent().c_str());
  // Sends "Accept-Encoding: gzip" and decodes a gzip reply before we read it.
  curl_easy_setopt(handle, CURLOPT_ACCEPT_ENCODING, "gzip");
  curl_easy_setopt(handle, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  // Name resolution, the TCP connect and the TLS handshake together; watchHandshake
  // holds the handshake to its own, shorter limit. There is no limit on the wait for
  // the reply: a model may think for minutes.
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, CONNECT_TIMEOUT_MS);
  // Keep-alive probes on the idle connection turn a peer that vanished (a suspended
  // laptop, a dropped NAT entry) into a receive error; a live server answers them.
  curl_easy_setopt(handle, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(handle, CURLOPT_TCP_KEEPIDLE, KEEPALIVE_IDLE_SECONDS);
  curl_easy_setopt(handle, CURLOPT_TCP_KEEPINTVL, KEEPALIVE_INTERVAL_SECONDS);
  // The proxy was chosen from the environment already: an empty text turns libcurl's
  // own proxy lookup off, and an empty no-proxy list keeps it from second-guessing.
  curl_easy_setopt(handle, CURLOPT_PROXY, request.Proxy.c_str());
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
  if (transfer.TooLarge)
    throw FatalError(failurePrefix + "reply larger than " + std::to_string(REPLY_LIMIT >> 20) +
                     " MiB");
  if (transfer.OutOfMemory) throw FatalError(failurePrefix + "out of memory reading the reply");
  if (code != CURLE_OK) {
    std::string cause =
        transfer.HandshakeTimedOut
            ? "TLS handshake timed out after " + std::to_string(HANDSHAKE_LIMIT.count()) + " s"
            : std::string(reason[0] != '\0' ? reason : curl_easy_strerror(code));
    throw FatalError(failurePrefix + cause);
  }
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &transfer.Received.Status);
  return std::move(transfer.Received);
}

}  // namespace

std::string Orvex::Completions(std::string_view ask) const {
  const std::string failurePrefix = "POST " + CompletionUrl + ": ";
  const Target target = parseTarget(CompletionUrl, failurePrefix);

  // The key is never shown; what is wrong with it and where it lives are.
  const std::string_view key = trimWhiteSpace(ApiKey);
  const std::string keyFix = "; replace it with orvex --update-key";
  std::string authorization = "Bearer " + std::string(key);
  // Header values go out without surrounding blanks, so an empty key sends "Bearer".
  while (authorization.back() == ' ' || authorization.back() == '\t') authorization.pop_back();
  if (!isValidHeaderValue(authorization))
    throw FatalError(failurePrefix + "invalid value for the Authorization header: the API key in " +
                     apiKeyPath() + " holds a control character" + keyFix);
  // libcurl sends a longer header line unframed, and the exchange would hang.
  if (key.size() > KEY_LIMIT)
    throw FatalError(failurePrefix + "the API key in " + apiKeyPath() + " is longer than " +
                     std::to_string(KEY_LIMIT >> 10) + " KiB" + keyFix);

  const ProxyEnvironment environment = ProxyEnvironment::FromProcess();
  Post request;
  request.Address = CompletionUrl;
  request.AuthorizationHeader = "Authorization: " + authorization;
  request.Body =
      encodeRequest(OrvexRequest{Model, {{"system", Prompt}, {"user", std::string(ask)}}});
  request.Proxy = proxyFor(target.Scheme, target.Host, target.Port, environment);
  request.TlsHandshake = toLowerAscii(target.Scheme) == "https";
  Reply reply;
  try {
    reply = post(request, failurePrefix);
  } catch (const FatalError& error) {
    if (request.Proxy.empty()) throw;
    throw FatalError(std::string(error.what()) + " (via proxy " + proxyForDisplay(request.Proxy) +
                     " from " + environment.HttpsProxyVariable + ")");
  }

  if (reply.Status != 200) {
    writeOutOnCleanLine(reply.Body + "\n");
    return {};
  }
  const std::string notExpected = "the API's reply is not the expected JSON: ";
  OrvexResponse response;
  try {
    response = decodeResponse(reply.Body);
  } catch (const FatalError& error) {
    throw FatalError(notExpected + error.what());
  }
  // A reply with no choice at all is malformed, not an empty answer: say so.
  if (response.Choices.empty()) throw FatalError(notExpected + "it holds no choices");
  return std::string(unwrapMarkdownCode(trimWhiteSpace(response.Choices.front().Message.Content)));
}
