// SPDX-License-Identifier: MIT
#include "support/fakeserver.h"

#include <poll.h>
#include <sys/socket.h>
#include <zlib.h>

#include <csignal>
#include <cstdio>
#include <stdexcept>

#include "platform/text.h"

namespace orvextest {
namespace {

// Runs a small HTTP/1.1 server for tests on one background thread: it accepts a connection, reads
// one request, records it and answers with the reply set at that moment. Requests are parsed
// through a Reader over a Connection, so TLS and plain sockets share one path. The recorded
// requests and the current reply are shared with the test's thread and, once the server thread
// runs, are touched only under the mutex. A request that cannot be read or parsed gets no final
// answer and is not recorded. Shutdown raises the stop signal, which ends the waits, and then
// joins the thread.
constexpr std::size_t HEAD_LIMIT = 1 << 20;
// 64 MiB, applied to a Content-Length and to the decoded total of a chunked body.
constexpr std::size_t BODY_LIMIT = 64 << 20;
// Becomes one absolute deadline per connection, shared by handshake, reading and writing; progress
// does not extend it.
constexpr auto CONNECTION_PATIENCE = std::chrono::seconds(30);

// Method, target and headers from a head that ends in a blank line.
std::optional<RecordedRequest> parseHead(std::string head) {
  RecordedRequest request;
  std::string_view rest = head;
  const std::size_t lineEnd = rest.find("\r\n");
  const std::string_view line = rest.substr(0, lineEnd);
  // The target is what lies between the first and the last space: in "POST /v1 HTTP/1.1" they are
  // at 4 and 8, so it is the 3 characters from 5, "/v1". With fewer than two spaces the request is
  // refused.
  const std::size_t first = line.find(' ');
  const std::size_t last = line.rfind(' ');
  if (first == std::string_view::npos || first == last) return std::nullopt;
  request.Method = line.substr(0, first);
  request.Target = line.substr(first + 1, last - first - 1);
  rest.remove_prefix(lineEnd + 2);
  // The caller passes a head ending in "\r\n\r\n", so each find succeeds and the loop stops at the
  // blank line. Without that ending, end + 2 would be meaningless.
  while (!rest.starts_with("\r\n")) {
    const std::size_t end = rest.find("\r\n");
    const std::string_view field = rest.substr(0, end);
    const std::size_t colon = field.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    request.Headers.emplace_back(field.substr(0, colon), trimBlanks(field.substr(colon + 1)));
    rest.remove_prefix(end + 2);
  }
  // Moved last because rest, line and field are views into head; what the request keeps of them
  // has been copied by now.
  request.Head = std::move(head);
  return request;
}

// Chunk sizes in hex, extensions ignored, trailer fields read and dropped.
std::optional<std::string> readChunkedBody(Reader& reader) {
  std::string body;
  for (;;) {
    const std::optional<std::string> sizeLine = reader.Through("\r\n", 1024);
    if (!sizeLine) return std::nullopt;
    std::size_t size = 0;
    // sscanf stops at the first character that is not a hex digit, so "1a;name=x" gives 26. The
    // subtraction cannot wrap: each accepted chunk fits in what remained, so body never exceeds
    // BODY_LIMIT.
    if (std::sscanf(sizeLine->c_str(), "%zx", &size) != 1 || size > BODY_LIMIT - body.size())
      return std::nullopt;
    if (size == 0) break;
    // The two extra bytes are the line end after the data: for size 5, "hello\r\n" is read as 7
    // bytes and 5 are appended.
    const std::optional<std::string> chunk = reader.Exactly(size + 2);
    if (!chunk || !chunk->ends_with("\r\n")) return std::nullopt;
    body.append(*chunk, 0, size);
  }
  for (;;) {
    const std::optional<std::string> trailer = reader.Through("\r\n", HEAD_LIMIT);
    if (!trailer) return std::nullopt;
    // Through keeps the delimiter, so the empty line that ends the trailer is exactly "\r\n".
    if (*trailer == "\r\n") return body;
  }
}

std::optional<RecordedRequest> readRequest(Connection& connection) {
  // Bytes buffered past this request are lost with the reader, which is fine as a connection
  // carries one request.
  Reader reader(connection);
  std::optional<std::string> head = reader.Through("\r\n\r\n", HEAD_LIMIT);
  if (!head) return std::nullopt;
  std::optional<RecordedRequest> request = parseHead(std::move(*head));
  if (!request) return std::nullopt;
  const std::optional<std::string> expect = request->Header("Expect");
  // Such a client may hold its body back until it sees this interim response, so it has to go out
  // before the body is read.
  if (expect && toLowerAscii(*expect) == "100-continue" &&
      !connection.WriteAll("HTTP/1.1 100 Continue\r\n\r\n"))
    return std::nullopt;
  const std::optional<std::string> encoding = request->Header("Transfer-Encoding");
  const std::optional<std::string> length = request->Header("Content-Length");
  std::optional<std::string> body = std::string();
  // Chunked coding wins over a Content-Length when both are present; with neither, the body is
  // empty.
  if (encoding && toLowerAscii(*encoding).find("chunked") != std::string::npos) {
    request->Chunked = true;
    body = readChunkedBody(reader);
  } else if (length) {
    std::size_t size = 0;
    if (std::sscanf(length->c_str(), "%zu", &size) != 1 || size > BODY_LIMIT) return std::nullopt;
    body = reader.Exactly(size);
  }
  if (!body) return std::nullopt;
  request->Body = std::move(*body);
  return request;
}

std::string gzip(std::string_view data) {
  z_stream stream{};
  // 15 is the largest window; adding 16 makes zlib write a gzip header and trailer instead of its
  // own format.
  if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) !=
      Z_OK)
    throw std::runtime_error("deflateInit2 failed");
  // deflateBound is the worst-case size, so the single Z_FINISH call below can complete without
  // growing the buffer.
  std::string out(deflateBound(&stream, static_cast<uLong>(data.size())), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  const int result = deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  // Freed before the result is checked, so the throw does not leak zlib's state.
  deflateEnd(&stream);
  if (result != Z_STREAM_END) throw std::runtime_error("deflate failed");
  return out;
}

std::string_view reasonPhrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

std::string responseBytes(const Reply& reply) {
  // Compressed first because Content-Length must count the bytes sent, not those of reply.Body.
  const std::string body = reply.Gzip ? gzip(reply.Body) : reply.Body;
  std::string head = "HTTP/1.1 " + std::to_string(reply.Status) + " " +
                     std::string(reasonPhrase(reply.Status)) +
                     "\r\nContent-Type: application/json\r\n";
  if (reply.Gzip) head += "Content-Encoding: gzip\r\n";
  head += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
  return head + body;
}

// text as a JSON string literal, quotes included.
std::string jsonString(std::string_view text) {
  std::string quoted = "\"";
  for (const char c : text) {
    switch (c) {
      case '"': quoted += "\\\""; break;
      case '\\': quoted += "\\\\"; break;
      case '\n': quoted += "\\n"; break;
      case '\r': quoted += "\\r"; break;
      case '\t': quoted += "\\t"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
          quoted += escaped;
        } else {
          quoted += c;
        }
    }
  }
  return quoted + "\"";
}

}  // namespace

std::optional<std::string> RecordedRequest::Header(std::string_view name) const {
  for (const auto& [field, value] : Headers)
    if (toLowerAscii(field) == toLowerAscii(name)) return value;
  return std::nullopt;
}

Reply ChatReply(std::string_view content) {
  Reply reply;
  // Shaped as the API answers a chat completion today, keys orvex ignores included.
  reply.Body =
      R"({"id":"chatcmpl-CZ4mQ1wYkT8r","object":"chat.completion","created":1797760000,)"
      R"("model":"gpt-6-luna-2026-09-30","choices":[{"index":0,"message":{"role":"assistant",)"
      R"("content":)" +
      jsonString(content) +
      R"(,"refusal":null,"annotations":[]},"logprobs":null,"finish_reason":"stop"}],)"
      R"("usage":{"prompt_tokens":38,"completion_tokens":9,"total_tokens":47,)"
      R"("prompt_tokens_details":{"cached_tokens":0,"audio_tokens":0},)"
      R"("completion_tokens_details":{"reasoning_tokens":0,"audio_tokens":0,)"
      R"("accepted_prediction_tokens":0,"rejected_prediction_tokens":0}},)"
      R"("service_tier":"default","system_fingerprint":null})";
  return reply;
}

Reply replyWith(int status, std::string body) {
  Reply reply;
  reply.Status = status;
  reply.Body = std::move(body);
  return reply;
}

FakeApiServer::FakeApiServer(Transport transport, int port, const TlsIdentity& identity)
    : transport_(transport), reply_(ChatReply("echo hello")) {
  // A peer that resets a TLS connection must not kill the test with SIGPIPE.
  std::signal(SIGPIPE, SIG_IGN);
  if (transport_ == Transport::Tls) tls_ = MakeServerContext(identity);
  listener_ = ListenOnLoopback(port);
  // Asked of the socket rather than copied from port, since 0 lets the system choose.
  port_ = LocalPort(listener_.get());
  // Started last: serve() uses the listener, the TLS context and the stop signal, which must be
  // complete by then.
  thread_ = std::thread([this] { serve(); });
}

FakeApiServer::~FakeApiServer() {
  // Must come before join(), which would otherwise wait for a thread that is still waiting for a
  // connection.
  stop_.Raise();
  thread_.join();
}

std::string FakeApiServer::Url() const {
  return std::string(transport_ == Transport::Tls ? "https" : "http") +
         "://127.0.0.1:" + std::to_string(port_);
}

void FakeApiServer::SetReply(Reply reply) {
  const std::lock_guard lock(mutex_);
  reply_ = std::move(reply);
}

std::vector<RecordedRequest> FakeApiServer::Requests() const {
  const std::lock_guard lock(mutex_);
  return requests_;
}

void FakeApiServer::serve() {
  // Only an empty optional ends the loop; a failed accept yields an invalid socket and is skipped.
  while (std::optional<Fd> socket = AcceptUnlessStopped(listener_.get(), stop_))
    if (socket->valid()) handle(std::move(*socket));
}

void FakeApiServer::handle(Fd socket) {
  Connection connection(std::move(socket), tls_.get(), stop_, Clock::now() + CONNECTION_PATIENCE);
  if (!connection.Handshake()) return;
  std::optional<RecordedRequest> request = readRequest(connection);
  if (!request) return;
  request->OfferedProtocols = connection.OfferedProtocols();
  Reply reply;
  {
    const std::lock_guard lock(mutex_);
    // Recorded before any delay or hold, so a test can see the request while its answer is
    // pending. The reply is copied here, so a later SetReply affects only later requests.
    requests_.push_back(std::move(*request));
    reply = reply_;
  }
  if (reply.Delay.count() > 0 && !SleepUnlessStopped(reply.Delay, stop_)) return;
  // No deadline applies to this wait: it ends when the test raises the signal or the server stops.
  if (reply.HeldUntil &&
      WaitFor(reply.HeldUntil->Get(), POLLIN, stop_, Clock::time_point::max()) != WaitResult::Ready)
    return;
  if (connection.WriteAll(responseBytes(reply))) connection.Close();
}

}  // namespace orvextest
