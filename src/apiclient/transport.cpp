// SPDX-License-Identifier: MIT
// The one HTTPS POST over libcurl's multi interface: the options, the transfer loop
// that holds the TLS handshake to its limit, and the choice of HTTP/3.

#include "apiclient/transport.h"

#include <curl/curl.h>
#include <openssl/opensslv.h>
#include <openssl/prov_ssl.h>
#include <openssl/ssl.h>
#include <openssl/ssl3.h>
#include <openssl/types.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <utility>

#include "apiclient/curl.h"
#include "apiclient/truststore.h"
#include "buildsettings.h"
#include "platform/error.h"

namespace {

constexpr long CONNECT_TIMEOUT_MS = 30'000;
// How long the TLS handshake may take once the peer has answered: after the TCP connect
// and any proxy's own set-up (the SOCKS negotiation, the CONNECT tunnel); over QUIC,
// where the handshake is the connection's set-up, from the server's first handshake
// message.
constexpr auto HANDSHAKE_LIMIT = std::chrono::seconds(10);
constexpr long KEEPALIVE_IDLE_SECONDS = 60;
constexpr long KEEPALIVE_INTERVAL_SECONDS = 15;
// A chat completion is a few kilobytes. Reading on past this would only fill memory: a
// gzip bomb inflates a thousandfold.
constexpr std::size_t REPLY_LIMIT = 16u << 20;

std::string userAgent() {
  return std::string("orvex/") + ORVEX_VERSION + " libcurl/" +
         curl_version_info(CURLVERSION_NOW)->version;
}

// Where the TLS handshake stands. Its clock starts once the peer has answered: over TCP
// when libcurl sets up TLS, which it does (calling the SSL context callback) only once
// the TCP connection and any proxy's own set-up are done; over QUIC, where libcurl sets
// up TLS before the first packet, when the server's ServerHello arrives. Until then the
// connect limit alone applies, so a host that drops everything ends at that limit. With
// QUIC and TCP tried side by side the clock runs from the later of the two answers, and
// stops when either attempt has secured the connection. A plain-http exchange stays
// Waiting.
enum class Handshake { Waiting, Running, Done, TimedOut };

// What libcurl's callbacks share with post(). They run inside curl_multi_perform, in C
// frames that no exception may cross, so they record what went wrong instead.
struct Transfer {
  CURL* Handle = nullptr;
  std::string_view Unsent;
  Reply Received;
  bool TooLarge = false;
  bool OutOfMemory = false;
  // Whether a QUIC attempt runs beside TCP, and so whether a TLS context may be QUIC's.
  bool Quic = false;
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

void startHandshakeClock(Transfer& transfer) {
  transfer.Tls = Handshake::Running;
  transfer.HandshakeBegan = std::chrono::steady_clock::now();
}

// OpenSSL calls this with each message of a QUIC attempt's handshake; the ServerHello
// is the server's first. A HelloRetryRequest is one too, and starts the clock again.
void quicHandshakeMessage(int sent, int, int contentType, const void* message, size_t length, SSL*,
                          void* state) noexcept {
  if (sent != 0 || contentType != SSL3_RT_HANDSHAKE || length == 0 ||
      *static_cast<const unsigned char*>(message) != SSL3_MT_SERVER_HELLO)
    return;
  startHandshakeClock(*static_cast<Transfer*>(state));
}

// libcurl calls this just before a TLS handshake begins, with the context it made for
// it. Over TCP the peer has answered by then. QUIC carries TLS 1.3 alone, so a context
// that allows nothing older is the QUIC attempt's (the TCP one allows TLS 1.2, as
// setConnectionOptions asks): its clock waits for the server's first message. Beyond
// that the context stays as libcurl set it up. These are orvex's only OpenSSL calls,
// made only beside a QUIC attempt, where the OpenSSL is libcurl's (sharesOurOpenSsl).
CURLcode tlsSetUp(CURL*, void* context, void* state) noexcept {
  auto& transfer = *static_cast<Transfer*>(state);
  auto* tls = static_cast<SSL_CTX*>(context);
  if (transfer.Quic && SSL_CTX_get_min_proto_version(tls) == TLS1_3_VERSION) {
    SSL_CTX_set_msg_callback(tls, quicHandshakeMessage);
    static_cast<void>(SSL_CTX_set_msg_callback_arg(tls, &transfer));
    return CURLE_OK;
  }
  startHandshakeClock(transfer);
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

// Whether libcurl's OpenSSL is the library orvex is linked with, which tlsSetUp calls
// with libcurl's contexts. Each OpenSSL major version is a library of its own
// (libssl.so.3, libssl.so.4), so a libcurl on another one, as while Debian moves from
// one to the next, makes contexts that this build's calls would misread.
bool sharesOurOpenSsl() {
  const char* library = curl_version_info(CURLVERSION_NOW)->ssl_version;
  return library != nullptr && std::string_view(library).starts_with(
                                   "OpenSSL/" + std::to_string(OPENSSL_VERSION_MAJOR) + ".");
}

// Sets the options of one easy handle; a failure is fatal, naming the option (its name
// as libcurl spells it, e.g. CURLOPT_ACCEPT_ENCODING) and libcurl's reason.
struct Options {
  CURL* Handle;
  template <typename Value>
  void operator()(CURLoption option, Value value) const {
    const CURLcode code = curl_easy_setopt(Handle, option, value);
    if (code == CURLE_OK) return;
    if (code == CURLE_OUT_OF_MEMORY) throw std::bad_alloc();
    const curl_easyoption* known = curl_easy_option_by_id(option);
    const std::string name = known != nullptr ? std::string("CURLOPT_") + known->name
                                              : "libcurl option " + std::to_string(option);
    throw FatalError("cannot set " + name + ": " + curl_easy_strerror(code));
  }
};

// Adds header to list; throws std::bad_alloc when memory runs out.
void appendHeader(CurlList& list, const std::string& header) {
  curl_slist* longer = curl_slist_append(list.get(), header.c_str());
  if (longer == nullptr) throw std::bad_alloc();
  // On success longer is the same list with one more entry, or a new one when it was empty.
  static_cast<void>(list.release());
  list.reset(longer);
}

// The options of the request itself: address, headers, the body from its callback, the
// reply into Transfer.
void setRequestOptions(const Options& set, const Post& request, const CurlList& headers,
                       Transfer& transfer) {
  set(CURLOPT_URL, request.Address.c_str());
  set(CURLOPT_HTTPHEADER, headers.get());
  // A POST whose body comes from a read callback with no size set goes out without a
  // declared length: chunked over HTTP/1.1, no content-length over HTTP/2 and HTTP/3.
  set(CURLOPT_POST, 1L);
  set(CURLOPT_READFUNCTION, readFromRequest);
  set(CURLOPT_READDATA, &transfer);
  set(CURLOPT_WRITEFUNCTION, appendToBody);
  set(CURLOPT_WRITEDATA, &transfer);
  // Sends "Accept-Encoding: gzip" and decodes a gzip reply before we read it.
  set(CURLOPT_ACCEPT_ENCODING, "gzip");
  // Redirects not followed is libcurl's default and stays so.
}

// The options of the connection: protocol, limits, keep-alive, proxy, trust.
void setConnectionOptions(const Options& set, const Post& request, const TrustStore& trust,
                          Transfer& transfer) {
  // Offered by the OpenSSL flavour of libcurl, which orvex is built with.
  set(CURLOPT_SSL_CTX_FUNCTION, tlsSetUp);
  set(CURLOPT_SSL_CTX_DATA, &transfer);
  set(CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  // HTTP/2 and HTTP/1.1 offered in the TLS negotiation is libcurl's default. QUIC sets
  // up transport and TLS in one round trip where TCP and TLS take two. libcurl tries
  // HTTP/3 and falls back to TCP; with no delay the TCP attempt starts beside QUIC at
  // once, so a network that drops UDP costs nothing measurable. A proxy is reached over
  // TCP only, and QUIC is offered only where tlsSetUp can hold its handshake to the
  // limit.
  if (request.Proxy.empty() && quicOnNgtcp2() && sharesOurOpenSsl()) {
    set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_3));
    set(CURLOPT_HAPPY_EYEBALLS_TIMEOUT_MS, 0L);
    transfer.Quic = true;
  }
  // Name resolution, the connect, a proxy's set-up and the handshake together;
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
  set(CURLOPT_CAINFO, trust.CaFile.empty() ? nullptr : trust.CaFile.c_str());
  set(CURLOPT_CAPATH, trust.CaPath.empty() ? nullptr : trust.CaPath.c_str());
}

// The reply of a finished transfer, or the FatalError that tells why there is none.
Reply replyOf(Transfer& transfer, CURLcode code, const char* reason) {
  if (transfer.TooLarge)
    throw FatalError("reply larger than " + std::to_string(REPLY_LIMIT >> 20) + " MiB");
  if (transfer.OutOfMemory) throw std::bad_alloc();
  if (transfer.Tls == Handshake::TimedOut)
    throw FatalError("TLS handshake timed out after " + std::to_string(HANDSHAKE_LIMIT.count()) +
                     " s");
  if (code != CURLE_OK) throw FatalError(reason[0] != '\0' ? reason : curl_easy_strerror(code));
  // Without the status the reply cannot be told from an error body.
  const CURLcode status =
      curl_easy_getinfo(transfer.Handle, CURLINFO_RESPONSE_CODE, &transfer.Received.Status);
  if (status != CURLE_OK)
    throw FatalError(std::string("cannot read the reply's status: ") + curl_easy_strerror(status));
  return std::move(transfer.Received);
}

}  // namespace

// curl's QUIC stacks are ngtcp2 with nghttp3 (its quic_version "ngtcp2/1.24.0
// nghttp3/1.17.0"), quiche, and the OpenSSL-QUIC backend (quic_version "nghttp3/..."
// alone), which Debian 13's libcurl 8.14 uses. That one is passed over: curl called it
// experimental and removed it in 8.19; it is slower, and has a known fault where the
// request is never sent and the connection idles until the server closes it (curl issue
// 18336). There orvex stays on TCP, as on a libcurl without HTTP/3.
bool quicOnNgtcp2() {
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  return info->age >= CURLVERSION_SIXTH && (info->features & CURL_VERSION_HTTP3) != 0 &&
         info->quic_version != nullptr &&
         std::string_view(info->quic_version).starts_with("ngtcp2/");
}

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
  const Options set{curl.get()};
  setRequestOptions(set, request, headers, transfer);
  setConnectionOptions(set, request, systemTrustStore(), transfer);
  set(CURLOPT_ERRORBUFFER, reason);
  const std::string agent = userAgent();
  set(CURLOPT_USERAGENT, agent.c_str());
  const CURLcode code = perform(transfer);
  return replyOf(transfer, code, reason);
}
