// SPDX-License-Identifier: MIT
#pragma once

#include <string>

// The one HTTPS POST, over libcurl: its options, the transfer loop, the handshake clock
// and the choice of HTTP/3.

// What goes to the server.
struct Post {
  std::string Address;
  std::string AuthorizationHeader;  // "Authorization: Bearer ..."
  std::string Body;
  std::string Proxy;  // empty for a direct connection
};

// What came back: the status and the whole body, gzip decoded.
struct Reply {
  long Status = 0;
  std::string Body;
};

// Posts the request once and reads the whole reply, whatever its status. Over HTTP/3
// beside a TCP attempt where quicOnNgtcp2(), libcurl's OpenSSL is the major version
// orvex is built with and no proxy is used, else over TCP as libcurl offers it (HTTP/2,
// HTTP/1.1). Throws FatalError with the reason when no complete reply arrives (within
// the connection's 30 s, the TLS or QUIC handshake gets 10 s from the server's answer),
// and when the reply is larger than 16 MiB; std::bad_alloc when memory runs out.
[[nodiscard]] Reply post(const Post& request);

// Whether the libcurl loaded at run time does HTTP/3 with ngtcp2, curl's supported QUIC
// stack (the HTTP3 feature and a QUIC version naming ngtcp2).
[[nodiscard]] bool quicOnNgtcp2();
