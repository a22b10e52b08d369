#pragma once

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/netio.h"

namespace orvextest {

// One request the proxy received.
struct ProxyRequest {
  std::string Method;  // "CONNECT" for a tunnel; anything else is refused with 405
  std::string Target;  // as on the request line, e.g. "api.openai.com:443"
  std::string Head;    // request line and headers with the blank line, byte for byte
};

// A plain-HTTP forward proxy on 127.0.0.1 (free port) that answers CONNECT with 200
// and relays bytes both ways until both sides close. A target it cannot reach gets
// 502. One tunnel at a time, on its own thread; all members are thread-safe.
class ConnectProxy {
public:
  // Throws std::runtime_error when it cannot listen.
  ConnectProxy();
  // Stops the thread, cutting any tunnel in progress.
  ~ConnectProxy();
  ConnectProxy(const ConnectProxy&) = delete;
  ConnectProxy& operator=(const ConnectProxy&) = delete;

  [[nodiscard]] int Port() const { return port_; }
  // "http://127.0.0.1:PORT", the form proxy variables take.
  [[nodiscard]] std::string Url() const;
  [[nodiscard]] std::vector<ProxyRequest> Requests() const;

private:
  void serve();
  void handle(Fd client);

  Fd listener_;
  int port_ = 0;
  StopSignal stop_;
  mutable std::mutex mutex_;
  std::vector<ProxyRequest> requests_;
  std::thread thread_;
};

}  // namespace orvextest
