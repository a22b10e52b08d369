#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "support/netio.h"
#include "support/pki.h"

namespace orvextest {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// One request as the fake server received it.
struct RecordedRequest {
  std::string Method;
  std::string Target;
  std::string Version;
  std::string Head;    // request line and header lines with the blank line, byte for byte
  HeaderList Headers;  // in order, names as sent, values without surrounding blanks
  std::string Body;    // decoded from chunks or read by Content-Length
  bool Chunked = false;
  std::string OfferedProtocols;  // by ALPN, comma-separated; empty over plain HTTP

  // The first value of the header named name (case-insensitive), if any.
  [[nodiscard]] std::optional<std::string> Header(std::string_view name) const;
};

// What the fake server answers. Content-Length is added unless Headers already frame
// the body (Content-Length or Transfer-Encoding), in which case Body goes out as is.
struct Reply {
  int Status = 200;
  HeaderList Headers = {{"Content-Type", "application/json"}};
  std::string Body;
  bool Gzip = false;                   // compress Body and send Content-Encoding: gzip
  std::chrono::milliseconds Delay{0};  // wait this long after the request before answering
};

// A 200 reply whose first choice's message content is content.
[[nodiscard]] Reply ChatReply(std::string_view content);
// text as a JSON string literal, quotes included.
[[nodiscard]] std::string JsonString(std::string_view text);

enum class Transport { Tls, Plain };

// An HTTP/1.1 server on 127.0.0.1 that records every request and answers each with
// the next queued reply, else the default one, then closes the connection. It serves
// one connection at a time on its own thread; a connection that stalls for 30 s is
// dropped. All members are thread-safe.
class FakeApiServer {
public:
  // Listens on port (443 needs the sandbox; 0 picks a free port) and presents identity
  // over TLS. Throws std::runtime_error when it cannot listen.
  explicit FakeApiServer(Transport transport, int port = 443,
                         const TlsIdentity& identity = Pki().Server);
  // Stops the thread, dropping any connection in progress.
  ~FakeApiServer();
  FakeApiServer(const FakeApiServer&) = delete;
  FakeApiServer& operator=(const FakeApiServer&) = delete;

  [[nodiscard]] int Port() const { return port_; }
  // "https://127.0.0.1:PORT" or "http://127.0.0.1:PORT".
  [[nodiscard]] std::string Url() const;

  // Answer for requests once the queue is empty; ChatReply("echo hello") at first.
  void SetDefaultReply(Reply reply);
  // Answer for the next request not yet answered, in queue order.
  void QueueReply(Reply reply);

  [[nodiscard]] std::vector<RecordedRequest> Requests() const;
  // Whether count requests have been recorded within timeout.
  [[nodiscard]] bool WaitForRequests(std::size_t count, std::chrono::milliseconds timeout) const;

private:
  void serve();
  void handle(Fd socket);
  Reply nextReply();

  Transport transport_;
  SslContextPtr tls_;
  Fd listener_;
  int port_ = 0;
  StopSignal stop_;
  mutable std::mutex mutex_;
  mutable std::condition_variable recorded_;
  std::vector<RecordedRequest> requests_;
  std::deque<Reply> queued_;
  Reply default_;
  std::thread thread_;
};

}  // namespace orvextest
