// SPDX-License-Identifier: MIT
#pragma once

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/netio.h"

namespace orvextest {

// One request the proxy received, as on its request line.
struct ProxyRequest {
  std::string Method;  // "CONNECT" for a tunnel
  std::string Target;  // e.g. "api.openai.com:443"
};

// A plain-HTTP forward proxy on 127.0.0.1 (free port) that takes every request for a
// CONNECT: it answers 200 and relays bytes both ways until both sides close, or 502
// when it cannot reach the target. One tunnel at a time, on its own thread, cut after
// 30 s; all members are thread-safe.
class ConnectProxy {
public:
  // Throws std::runtime_error when it cannot listen.
  ConnectProxy();
  // Stops the thread, cutting any tunnel in progress.
  ~ConnectProxy();
  ConnectProxy(const ConnectProxy&) = delete;
  ConnectProxy& operator=(const ConnectProxy&) = delete;

  // "http://127.0.0.1:PORT", the form proxy variables take.
  [[nodiscard]] std::string Url() const;
  [[nodiscard]] std::vector<ProxyRequest> Requests() const;

private:
  void serve();
  void handle(Fd socket);

  Fd listener_;
  int port_ = 0;
  StopSignal stop_;
  mutable std::mutex mutex_;
  std::vector<ProxyRequest> requests_;
  std::thread thread_;
};

}  // namespace orvextest
