// SPDX-License-Identifier: MIT
#pragma once

// Socket plumbing shared by the harness's servers: non-blocking loopback sockets whose
// every wait also ends when the owning object asks its thread to stop.

#include <netinet/in.h>
#include <openssl/ssl.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/fd.h"
#include "support/pki.h"

namespace orvextest {

using Clock = std::chrono::steady_clock;

// An eventfd that, once raised, stays readable; waits watch it next to their socket.
class StopSignal {
public:
  StopSignal();
  void Raise() const;
  [[nodiscard]] int Get() const { return fd_.get(); }

private:
  Fd fd_;
};

// poll's timeout for a wait until deadline: -1 for Clock::time_point::max(), 0 once past.
[[nodiscard]] int MillisecondsUntil(Clock::time_point deadline);

enum class WaitResult { Ready, Stopped, TimedOut };

// Waits until fd has one of events, stop is raised, or deadline passes
// (Clock::time_point::max() waits without limit).
[[nodiscard]] WaitResult WaitFor(int fd, short events, const StopSignal& stop,
                                 Clock::time_point deadline);

// Sleeps for delay unless stop is raised first; false when stopped.
bool SleepUnlessStopped(std::chrono::milliseconds delay, const StopSignal& stop);

// The address 127.0.0.1:port.
[[nodiscard]] sockaddr_in LoopbackAddress(int port);
// A non-blocking listening socket on 127.0.0.1:port; 0 picks a free port. Throws
// std::runtime_error when it cannot listen.
[[nodiscard]] Fd ListenOnLoopback(int port);
// A non-blocking UDP socket bound to 127.0.0.1:port. Throws std::runtime_error when it
// cannot bind.
[[nodiscard]] Fd UdpOnLoopback(int port);
[[nodiscard]] int LocalPort(int socket);
// The next connection on listener (non-blocking, close-on-exec; invalid when accept
// failed), or nullopt once stop is raised.
[[nodiscard]] std::optional<Fd> AcceptUnlessStopped(int listener, const StopSignal& stop);

struct SslFree {
  void operator()(SSL* ssl) const { SSL_free(ssl); }
  void operator()(SSL_CTX* context) const { SSL_CTX_free(context); }
};
using SslPtr = std::unique_ptr<SSL, SslFree>;
using SslContextPtr = std::unique_ptr<SSL_CTX, SslFree>;

// A server context presenting identity that agrees by ALPN on http/1.1 only. Throws
// std::runtime_error when OpenSSL rejects the identity.
[[nodiscard]] SslContextPtr MakeServerContext(const TlsIdentity& identity);

// One accepted connection, plain or (with a context) TLS. Every call gives up when
// stop is raised, the deadline passes or the peer breaks the stream.
class Connection {
public:
  Connection(Fd socket, SSL_CTX* tls, const StopSignal& stop, Clock::time_point deadline);
  // OpenSSL keeps a pointer into the connection, so it stays where it was made.
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  // The TLS handshake; true at once for a plain connection.
  [[nodiscard]] bool Handshake();
  // Bytes read into buffer; 0 at end of stream, -1 on failure.
  [[nodiscard]] long Read(char* buffer, std::size_t size);
  [[nodiscard]] bool WriteAll(std::string_view data);
  // Sends TLS close_notify or a TCP FIN, then closes.
  void Close();
  // A plain connection's half close: a TCP FIN, reading stays open.
  void CloseWrites();
  // The socket, for a poll that watches several connections.
  [[nodiscard]] int Socket() const { return socket_.get(); }
  // The protocols the client offered by ALPN, comma-separated ("h2,http/1.1"); empty
  // for a plain connection or a client that offered none.
  [[nodiscard]] const std::string& OfferedProtocols() const { return offered_; }

private:
  // Waits for what OpenSSL or the socket asked for; false when giving up.
  bool waitAfter(int sslError);

  Fd socket_;
  bool tls_;
  SslPtr ssl_;
  const StopSignal& stop_;
  Clock::time_point deadline_;
  std::string offered_;
};

// Buffered reads from a connection; every call fails once the stream ends early.
class Reader {
public:
  explicit Reader(Connection& connection) : connection_(connection) {}
  // Everything up to and including delimiter; nullopt when more than limit bytes come
  // without it.
  [[nodiscard]] std::optional<std::string> Through(std::string_view delimiter, std::size_t limit);
  // The next size bytes.
  [[nodiscard]] std::optional<std::string> Exactly(std::size_t size);
  // The bytes read from the connection and not taken yet, taken now.
  [[nodiscard]] std::string Rest();

private:
  bool more();
  std::string take(std::size_t size);

  Connection& connection_;
  std::string buffer_;
};

}  // namespace orvextest
