// The one network exchange: POST the request to the chat-completions endpoint over
// libcurl and take the answer from the reply.

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <utility>

#include "apiclient/apiclient.h"
#include "apiclient/apikey.h"
#include "apiclient/curl.h"
#include "apiclient/json.h"
#include "apiclient/markdown.h"
#include "apiclient/proxy.h"
#include "apiclient/truststore.h"
#include "buildsettings.h"
#include "platform/error.h"
#include "platform/text.h"
#include "terminal/dialogue.h"
#include "terminal/statusline.h"
#include "terminal/visibletext.h"

namespace {

constexpr long CONNECT_TIMEOUT_MS = 30'000;
// How long the TLS handshake may take once it has begun: after the TCP connect and any
// proxy's own set-up (the SOCKS negotiation, the CONNECT tunnel).
constexpr auto HANDSHAKE_LIMIT = std::chrono::seconds(10);
constexpr long KEEPALIVE_IDLE_SECONDS = 60;
constexpr long KEEPALIVE_INTERVAL_SECONDS = 15;
// A chat completion is a few kilobytes. Reading on past this would only fill memory: a
// gzip bomb inflates a thousandfold.
constexpr std::size_t REPLY_LIMIT = 16u << 20;

// Throws FatalError when key, trimmed, cannot go out as the Authorization header's
// value (see apikey.h). The text says what is wrong with the key and where it lives,
// never the key.
void checkKeyAsHeaderValue(std::string_view key, const std::string& failurePrefix,
                           const std::string& keyPath) {
  const ApiKeyProblem problem = apiKeyProblem(key);
  if (problem == ApiKeyProblem::None) return;
  // A control character is what a header value cannot carry; an over-long key is only
  // refused before sending.
  const std::string header = problem == ApiKeyProblem::ControlCharacter
                                 ? "invalid value for the Authorization header: "
                                 : "";
  throw FatalError(failurePrefix + header + "the API key in " + keyPath + " " +
                   std::string(describeApiKeyProblem(problem)) +
                   "; replace it with orvex --update-key");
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
  std::string Proxy;  // empty for a direct connection
};

struct Reply {
  long Status = 0;
  std::string Body;
};

// Where the TLS handshake stands. libcurl begins it, and says so through the SSL
// context callback, only once the TCP connection and any proxy's own set-up are done;
// until then the connect limit alone applies. A plain-http exchange stays Waiting.
enum class Handshake { Waiting, Running, Done, TimedOut };

// What libcurl's callbacks share with post(). They run inside curl_easy_perform, in C
// frames that no exception may cross, so they record what went wrong instead.
struct Transfer {
  CURL* Handle = nullptr;
  std::string_view Unsent;
  Reply Received;
  bool TooLarge = false;
  bool OutOfMemory = false;
  Handshake Tls = Handshake::Waiting;
  std::chrono::steady_clock::time_point HandshakeBegan;  // while Tls is Running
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

// libcurl calls this just before a TLS handshake begins, with the context it made
// for it; the context stays as libcurl set it up.
CURLcode handshakeBegins(CURL*, void*, void* state) noexcept {
  auto& transfer = *static_cast<Transfer*>(state);
  transfer.Tls = Handshake::Running;
  transfer.HandshakeBegan = std::chrono::steady_clock::now();
  return CURLE_OK;
}

// libcurl limits the connect as a whole; this ends a TLS handshake that has not
// finished HANDSHAKE_LIMIT after it began. libcurl calls it at least once a second;
// CURLINFO_APPCONNECT_TIME_T stays 0 until the handshake is over.
int watchHandshake(void* state, curl_off_t, curl_off_t, curl_off_t, curl_off_t) noexcept {
  auto& transfer = *static_cast<Transfer*>(state);
  if (transfer.Tls != Handshake::Running) return 0;
  curl_off_t secured = 0;
  curl_easy_getinfo(transfer.Handle, CURLINFO_APPCONNECT_TIME_T, &secured);
  if (secured != 0) {
    transfer.Tls = Handshake::Done;
    return 0;
  }
  if (std::chrono::steady_clock::now() - transfer.HandshakeBegan < HANDSHAKE_LIMIT) return 0;
  transfer.Tls = Handshake::TimedOut;
  return 1;
}

// Sets one option of handle; a failure is fatal, naming the option (its name as
// libcurl spells it, e.g. CURLOPT_ACCEPT_ENCODING) and libcurl's reason.
template <typename Value>
void setOption(CURL* handle, CURLoption option, Value value, const std::string& failurePrefix) {
  const CURLcode code = curl_easy_setopt(handle, option, value);
  if (code == CURLE_OK) return;
  const curl_easyoption* known = curl_easy_option_by_id(option);
  const std::string name = known != nullptr ? std::string("CURLOPT_") + known->name
                                            : "libcurl option " + std::to_string(option);
  throw FatalError(failurePrefix + "cannot set " + name + ": " + curl_easy_strerror(code));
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
  char reason[CURL_ERROR_SIZE] = "";
  CURL* handle = curl.get();
  const auto set = [&](CURLoption option, auto value) {
    setOption(handle, option, value, failurePrefix);
  };
  set(CURLOPT_URL, request.Address.c_str());
  set(CURLOPT_HTTPHEADER, headers.get());
  // A POST whose body comes from a read callback with no size set goes out without a
  // declared length: chunked over HTTP/1.1, no content-length over HTTP/2.
  set(CURLOPT_POST, 1L);
  set(CURLOPT_READFUNCTION, readFromRequest);
  set(CURLOPT_READDATA, &transfer);
  set(CURLOPT_WRITEFUNCTION, appendToBody);
  set(CURLOPT_WRITEDATA, &transfer);
  set(CURLOPT_XFERINFOFUNCTION, watchHandshake);
  set(CURLOPT_XFERINFODATA, &transfer);
  set(CURLOPT_NOPROGRESS, 0L);
  // Offered by the OpenSSL flavour of libcurl, which orvex is built with.
  set(CURLOPT_SSL_CTX_FUNCTION, handshakeBegins);
  set(CURLOPT_SSL_CTX_DATA, &transfer);
  set(CURLOPT_ERRORBUFFER, reason);
  const std::string agent = userAgent();
  set(CURLOPT_USERAGENT, agent.c_str());
  // Sends "Accept-Encoding: gzip" and decodes a gzip reply before we read it.
  set(CURLOPT_ACCEPT_ENCODING, "gzip");
  set(CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  // Name resolution, the TCP connect, a proxy's set-up and the TLS handshake together;
  // watchHandshake holds the handshake to its own, shorter limit. There is no limit on
  // the wait for the reply: a model may think for minutes.
  set(CURLOPT_CONNECTTIMEOUT_MS, CONNECT_TIMEOUT_MS);
  // Keep-alive probes on the idle connection turn a peer that vanished (a suspended
  // laptop, a dropped NAT entry) into a receive error; a live server answers them.
  set(CURLOPT_TCP_KEEPALIVE, 1L);
  set(CURLOPT_TCP_KEEPIDLE, KEEPALIVE_IDLE_SECONDS);
  set(CURLOPT_TCP_KEEPINTVL, KEEPALIVE_INTERVAL_SECONDS);
  // The proxy was chosen from the environment already: an empty text turns libcurl's
  // own proxy lookup off, and an empty no-proxy list keeps it from second-guessing.
  set(CURLOPT_PROXY, request.Proxy.c_str());
  set(CURLOPT_NOPROXY, "");
  // The spinner runs on another thread, so libcurl must not use signals.
  set(CURLOPT_NOSIGNAL, 1L);
  // Peer and host verification stay on (libcurl's default), against the system store.
  const TrustStore trust = systemTrustStore();
  set(CURLOPT_CAINFO, trust.CaFile.empty() ? nullptr : trust.CaFile.c_str());
  set(CURLOPT_CAPATH, trust.CaPath.empty() ? nullptr : trust.CaPath.c_str());
  // HTTP/2 offered in the TLS negotiation and redirects not followed are libcurl's
  // defaults and stay so.

  const CURLcode code = curl_easy_perform(handle);
  if (transfer.TooLarge)
    throw FatalError(failurePrefix + "reply larger than " + std::to_string(REPLY_LIMIT >> 20) +
                     " MiB");
  if (transfer.OutOfMemory) throw FatalError(failurePrefix + "out of memory reading the reply");
  if (code != CURLE_OK) {
    std::string cause =
        transfer.Tls == Handshake::TimedOut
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

  const std::string_view key = trimWhiteSpace(ApiKey);
  checkKeyAsHeaderValue(key, failurePrefix, apiKeyPath());
  std::string authorization = "Bearer " + std::string(key);
  // Header values go out without surrounding blanks, so an empty key sends "Bearer".
  while (authorization.back() == ' ' || authorization.back() == '\t') authorization.pop_back();

  const ProxyEnvironment environment = ProxyEnvironment::FromProcess();
  Post request;
  request.Address = CompletionUrl;
  request.AuthorizationHeader = "Authorization: " + authorization;
  request.Body = encodeRequest(
      OrvexRequest{Model, {{"system", Prompt}, {"user", std::string(ask)}}, ReasoningEffort});
  request.Proxy = proxyFor(target.Scheme, target.Host, target.Port, environment);
  Reply reply;
  try {
    reply = post(request, failurePrefix);
  } catch (const FatalError& error) {
    if (request.Proxy.empty()) throw;
    // libcurl's own texts may echo the proxy's address, credentials, line ends and all.
    throw FatalError(withoutProxyCredentials(error.what(), request.Proxy) + " (via proxy " +
                     proxyForDisplay(request.Proxy) + " from " + environment.HttpsProxyVariable +
                     ")");
  }

  if (reply.Status != 200) {
    writeOutOnCleanLine(asResult(reply.Body) + "\n");
    // The most common first-run failure: say what mends it, where the person reads.
    if (reply.Status == 401 && dialogueOnTerminal())
      writeDialogueOnCleanLine(
          "The API refused the key: run orvex --update-key to store another.\n");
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
  const Chat& message = response.Choices.front().Message;
  const std::string_view content = trimWhiteSpace(message.Content);
  if (content.empty()) {
    // A model that declines sends its reason instead of a command: show it, so the run
    // does not end in silence. It is the model's text, so nothing in it may act on the
    // terminal, and it stays on its one labelled line, where no line of it can pass for
    // the box or a question.
    const std::string_view refusal = trimWhiteSpace(message.Refusal);
    if (!refusal.empty()) writeOutOnCleanLine("The model declined: " + visibleLine(refusal) + "\n");
    return {};
  }
  return std::string(unwrapMarkdownCode(content));
}
