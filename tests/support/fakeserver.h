// SPDX-License-Identifier: MIT
#pragma once

#include <chrono>
#include <memory>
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
  std::string Head;    // request line and header lines with the blank line, byte for byte
  HeaderList Headers;  // in order, names as sent, values without surrounding blanks
  std::string Body;    // decoded from chunks or read by Content-Length
  bool Chunked = false;
  std::string OfferedProtocols;  // by ALPN, comma-separated; empty over plain HTTP

  // The first value of the header named name (case-insensitive), if any.
  [[nodiscard]] std::optional<std::string> Header(std::string_view name) const;
};

// What the fake server answers, always as Content-Type: application/json with a
// Content-Length.
struct Reply {
  int Status = 200;
  std::string Body;
  bool Gzip = false;                   // compress Body and send Content-Encoding: gzip
  std::chrono::milliseconds Delay{0};  // wait this long after the request before answering
  // When set, the answer also waits until this is raised: a test lets it go once it has
  // seen what happens meanwhile.
  std::shared_ptr<const StopSignal> HeldUntil;
};

// A 200 reply whose first choice's message content is content, shaped as the API sends
// one today (id, model, usage, refusal, annotations and the rest around it).
[[nodiscard]] Reply ChatReply(std::string_view content);

// A reply of status with body as it stands, the other fields at their defaults.
[[nodiscard]] Reply replyWith(int status, std::string body);

enum class Transport { Tls, Plain };

// An HTTP/1.1 server on 127.0.0.1 that records every request, answers it with the
// reply set and closes the connection. It serves one connection at a time on its own
// thread; a connection that stalls for 30 s is dropped. All members are thread-safe.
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

  // "https://127.0.0.1:PORT" or "http://127.0.0.1:PORT".
  [[nodiscard]] std::string Url() const;

  // The answer to every request from now on; ChatReply("echo hello") at first.
  void SetReply(Reply reply);

  [[nodiscard]] std::vector<RecordedRequest> Requests() const;

private:
  void serve();
  void handle(Fd socket);

  Transport transport_;
  SslContextPtr tls_;
  Fd listener_;
  int port_ = 0;
  StopSignal stop_;
  mutable std::mutex mutex_;
  std::vector<RecordedRequest> requests_;
  Reply reply_;
  std::thread thread_;
};

}  // namespace orvextest
