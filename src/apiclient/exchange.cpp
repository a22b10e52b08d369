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

#include "apiclient/advice.h"
#include "apiclient/apiclient.h"
#include "apiclient/apikey.h"
#include "apiclient/curl.h"
#include "apiclient/json.h"
#include "apiclient/keyfile.h"
#include "apiclient/markdown.h"
#include "apiclient/proxy.h"
#include "apiclient/truststore.h"
#include "buildsettings.h"
#include "platform/error.h"
#include "platform/text.h"
#include "terminal/console.h"
#include "terminal/dialogue.h"
#include "text/visibletext.h"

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
// The cause told for a std::bad_alloc anywhere in the exchange.
constexpr std::string_view OUT_OF_MEMORY = "out of memory";

// Throws FatalError when key, trimmed, cannot go out as the Authorization header's
// value (see apikey.h). The text says what is wrong with the key and where it lives,
// never the key.
void checkKeyAsHeaderValue(std::string_view key, const std::string& keyPath) {
  const ApiKeyProblem problem = apiKeyProblem(key);
  if (problem == ApiKeyProblem::None) return;
  // A control character is what a header value cannot carry; an over-long key is only
  // refused before sending.
  const std::string header = problem == ApiKeyProblem::ControlCharacter
                                 ? "invalid value for the Authorization header: "
                                 : "";
  throw FatalError(header + "the API key in " + visibleLine(keyPath) + " " +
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

// What libcurl's callbacks share with post(). They run inside curl_multi_perform, in C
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

// How long the transfer loop may wait for libcurl's sockets: until HANDSHAKE_LIMIT is
// reached while a handshake runs, and otherwise as long as libcurl's own timers allow.
// Marks the handshake Done once libcurl has a secured connection
// (CURLINFO_APPCONNECT_TIME_T stays 0 until then), and TimedOut when the limit passed.
std::chrono::milliseconds watchHandshake(Transfer& transfer) {
  constexpr auto UNLIMITED = std::chrono::milliseconds(60'000);
  if (transfer.Tls != Handshake::Running) return UNLIMITED;
  curl_off_t secured = 0;
  if (curl_easy_getinfo(transfer.Handle, CURLINFO_APPCONNECT_TIME_T, &secured) == CURLE_OK &&
      secured != 0) {
    transfer.Tls = Handshake::Done;
    return UNLIMITED;
  }
  const auto left = transfer.HandshakeBegan + HANDSHAKE_LIMIT - std::chrono::steady_clock::now();
  if (left <= std::chrono::steady_clock::duration::zero()) {
    transfer.Tls = Handshake::TimedOut;
    return {};
  }
  return std::chrono::ceil<std::chrono::milliseconds>(left);
}

// Runs the transfer set up on transfer.Handle to its end, or until watchHandshake gives
// it up, and returns libcurl's result (CURLE_OK after a timed-out handshake). The multi
// interface's loop is ours, so the handshake limit holds whether or not libcurl calls a
// progress callback while it connects: libcurl 8.22 calls none before the connection
// is up, where 7.88 and 8.14 call one about once a second.
CURLcode perform(Transfer& transfer) {
  const CurlMulti multi(curl_multi_init());
  if (!multi) throw std::bad_alloc();
  const CURLMcode added = curl_multi_add_handle(multi.get(), transfer.Handle);
  if (added == CURLM_OUT_OF_MEMORY) throw std::bad_alloc();
  if (added != CURLM_OK) throw FatalError(curl_multi_strerror(added));
  const CurlMultiMember member(multi.get(), transfer.Handle);
  for (int running = 1;;) {
    const CURLMcode step = curl_multi_perform(multi.get(), &running);
    if (step == CURLM_OUT_OF_MEMORY) throw std::bad_alloc();
    if (step != CURLM_OK) throw FatalError(curl_multi_strerror(step));
    if (running == 0) break;
    const std::chrono::milliseconds wait = watchHandshake(transfer);
    if (transfer.Tls == Handshake::TimedOut) return CURLE_OK;
    const CURLMcode polled =
        curl_multi_poll(multi.get(), nullptr, 0, static_cast<int>(wait.count()), nullptr);
    if (polled != CURLM_OK) throw FatalError(curl_multi_strerror(polled));
  }
  int queued = 0;
  while (const CURLMsg* message = curl_multi_info_read(multi.get(), &queued))
    if (message->msg == CURLMSG_DONE) return message->data.result;
  // A finished transfer always leaves its message; this is libcurl's own fault.
  return CURLE_FAILED_INIT;
}

// Sets one option of handle; a failure is fatal, naming the option (its name as
// libcurl spells it, e.g. CURLOPT_ACCEPT_ENCODING) and libcurl's reason.
template <typename Value>
void setOption(CURL* handle, CURLoption option, Value value) {
  const CURLcode code = curl_easy_setopt(handle, option, value);
  if (code == CURLE_OK) return;
  if (code == CURLE_OUT_OF_MEMORY) throw std::bad_alloc();
  const curl_easyoption* known = curl_easy_option_by_id(option);
  const std::string name = known != nullptr ? std::string("CURLOPT_") + known->name
                                            : "libcurl option " + std::to_string(option);
  throw FatalError("cannot set " + name + ": " + curl_easy_strerror(code));
}

// Adds header to list; throws std::bad_alloc when memory runs out.
void appendHeader(CurlList& list, const std::string& header) {
  curl_slist* longer = curl_slist_append(list.get(), header.c_str());
  if (longer == nullptr) throw std::bad_alloc();
  // On success longer is the same list with one more entry, or a new one when it was empty.
  static_cast<void>(list.release());
  list.reset(longer);
}

// Posts the request and reads the whole reply, whatever its status. Throws FatalError
// with the reason when no complete reply arrives, and when the reply is larger than
// REPLY_LIMIT; std::bad_alloc when memory runs out.
Reply post(const Post& request) {
  const CurlGlobal global;
  if (global.code() == CURLE_OUT_OF_MEMORY) throw std::bad_alloc();
  if (global.code() != CURLE_OK) throw FatalError(curl_easy_strerror(global.code()));
  const CurlEasy curl(curl_easy_init());
  if (!curl) throw FatalError("cannot create the HTTP client");

  CurlList headers;
  appendHeader(headers, "Content-Type: application/json");
  appendHeader(headers, request.AuthorizationHeader);
  // Without this libcurl asks for a 100 Continue before a body of unknown length.
  appendHeader(headers, "Expect:");

  Transfer transfer;
  transfer.Handle = curl.get();
  transfer.Unsent = request.Body;
  char reason[CURL_ERROR_SIZE] = "";
  CURL* handle = curl.get();
  const auto set = [&](CURLoption option, auto value) { setOption(handle, option, value); };
  set(CURLOPT_URL, request.Address.c_str());
  set(CURLOPT_HTTPHEADER, headers.get());
  // A POST whose body comes from a read callback with no size set goes out without a
  // declared length: chunked over HTTP/1.1, no content-length over HTTP/2.
  set(CURLOPT_POST, 1L);
  set(CURLOPT_READFUNCTION, readFromRequest);
  set(CURLOPT_READDATA, &transfer);
  set(CURLOPT_WRITEFUNCTION, appendToBody);
  set(CURLOPT_WRITEDATA, &transfer);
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
  // Peer and host verification stay on (libcurl's default), against the system store;
  // systemTrustStore() says why a file is named beside the directory.
  const TrustStore trust = systemTrustStore();
  set(CURLOPT_CAINFO, trust.CaFile.empty() ? nullptr : trust.CaFile.c_str());
  set(CURLOPT_CAPATH, trust.CaPath.empty() ? nullptr : trust.CaPath.c_str());
  // HTTP/2 offered in the TLS negotiation and redirects not followed are libcurl's
  // defaults and stay so.

  const CURLcode code = perform(transfer);
  if (transfer.TooLarge)
    throw FatalError("reply larger than " + std::to_string(REPLY_LIMIT >> 20) + " MiB");
  if (transfer.OutOfMemory) throw std::bad_alloc();
  if (transfer.Tls == Handshake::TimedOut)
    throw FatalError("TLS handshake timed out after " + std::to_string(HANDSHAKE_LIMIT.count()) +
                     " s");
  if (code != CURLE_OK) throw FatalError(reason[0] != '\0' ? reason : curl_easy_strerror(code));
  // Without the status the reply cannot be told from an error body.
  const CURLcode status =
      curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &transfer.Received.Status);
  if (status != CURLE_OK)
    throw FatalError(std::string("cannot read the reply's status: ") + curl_easy_strerror(status));
  return std::move(transfer.Received);
}

}  // namespace

std::string Orvex::Completions(std::string_view ask) const {
  const ProxyEnvironment environment = ProxyEnvironment::FromProcess();
  std::string proxy;  // empty until chosen, and for a direct connection
  // Every failure to send the request or to read its reply, whichever part found it, is
  // told here: "POST <address>: <cause>", and the proxy it went through.
  const auto failure = [&](std::string_view cause) {
    const std::string message = "POST " + CompletionUrl + ": " + std::string(cause);
    if (proxy.empty()) return FatalError(message);
    // libcurl's own texts may echo the proxy's address, credentials, line ends and all.
    return FatalError(withoutProxyCredentials(message, proxy) + " (via proxy " +
                      proxyForDisplay(proxy) + " from " + environment.HttpsProxyVariable + ")");
  };
  Reply reply;
  try {
    const Target target = parseTarget(CompletionUrl);
    const std::string_view key = trimWhiteSpace(ApiKey);
    checkKeyAsHeaderValue(key, apiKeyPath());
    std::string authorization = "Bearer " + std::string(key);
    // Header values go out without surrounding blanks, so an empty key sends "Bearer".
    while (authorization.back() == ' ' || authorization.back() == '\t') authorization.pop_back();

    proxy = proxyFor(target.Scheme, target.Host, target.Port, environment);
    Post request;
    request.Address = CompletionUrl;
    request.AuthorizationHeader = "Authorization: " + authorization;
    request.Body = encodeRequest(
        OrvexRequest{Model, {{"system", Prompt}, {"user", std::string(ask)}}, ReasoningEffort});
    request.Proxy = proxy;
    reply = post(request);
  } catch (const FatalError& error) {
    throw failure(error.what());
  } catch (const std::bad_alloc&) {
    throw failure(OUT_OF_MEMORY);
  }

  if (reply.Status != 200) {
    writeOut(asResult(reply.Body) + "\n");
    // What mends the failure, where a person reads; a script has the body.
    if (dialogueOnTerminal()) {
      const KeyFile keyFile = keyFileMissing(apiKeyPath()) ? KeyFile::Missing : KeyFile::Present;
      const std::string advice = adviceAfterError(reply.Status, reply.Body, Model, keyFile);
      if (!advice.empty()) writeNotice(advice);
    }
    return {};
  }
  const std::string notExpected = "the API's reply is not the expected JSON: ";
  OrvexResponse response;
  try {
    response = decodeResponse(reply.Body);
  } catch (const FatalError& error) {
    throw FatalError(notExpected + error.what());
  } catch (const std::bad_alloc&) {
    throw failure(std::string(OUT_OF_MEMORY) + " decoding the reply");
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
    if (!refusal.empty()) writeOut("The model declined: " + visibleLine(refusal) + "\n");
    return {};
  }
  return std::string(unwrapMarkdownCode(content));
}
