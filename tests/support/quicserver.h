// SPDX-License-Identifier: MIT
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

#include "platform/fd.h"
#include "support/fakeserver.h"

namespace orvextest {

// What the HTTP/3 stand-in does with a request.
enum class QuicReply {
  Answer,         // the 200 reply, whole
  ResetMidReply,  // half of the reply's body, then a CONNECTION_CLOSE with an error
  // the 200 reply 5 s after the request, on a connection whose idle timeout is 2 s: what
  // only a client's keep-alive lives through
  AfterIdleTimeout,
  // the ServerHello and nothing after it: a handshake that stalls once the server has
  // answered (each datagram is cut to its Initial packet)
  StallAfterServerHello,
};

// The API's HTTP/3 stand-in on UDP 127.0.0.1:port, over real QUIC: quicserver.py, on
// python3-aioquic, presenting Pki().Server and answering body with status 200. Port 443
// needs the sandbox, which also puts api.openai.com on loopback. Records every request it
// receives.
class QuicServer {
public:
  // Throws std::runtime_error when it cannot serve, with QuicServerMissing()'s reason
  // where that is why.
  QuicServer(QuicReply reply, const std::string& body, int port = 443);
  // Ends the stand-in and waits for it.
  ~QuicServer();
  QuicServer(const QuicServer&) = delete;
  QuicServer& operator=(const QuicServer&) = delete;

  // The requests received so far: Method and Target from the pseudo-headers, Headers the
  // others, Head every header line as received, Body as it came.
  [[nodiscard]] std::vector<RecordedRequest> Requests();

private:
  pid_t pid_ = -1;
  Fd output_;
  std::string received_;
};

// What keeps QuicServer from running on this machine (python3 or its aioquic missing),
// or the empty text.
[[nodiscard]] std::string QuicServerMissing();

// A UDP socket on 127.0.0.1:port that answers nothing: to a QUIC client, a network that
// drops UDP. Throws std::runtime_error when it cannot bind.
class SilentUdpPort {
public:
  explicit SilentUdpPort(int port = 443);
  // The datagrams received so far, taken from the socket.
  [[nodiscard]] std::size_t Datagrams();

private:
  Fd socket_;
  std::size_t received_ = 0;
};

// A TCP port on 127.0.0.1:port whose every SYN the kernel drops, as a firewall that
// drops TCP: a listener without room in its accept queue, which one connection of its
// own keeps full. A client's connect retries until its own limit gives it up. Throws
// std::runtime_error when it cannot be set up.
class DroppedTcpPort {
public:
  explicit DroppedTcpPort(int port = 443);

private:
  Fd listener_;
  Fd filler_;
};

}  // namespace orvextest
