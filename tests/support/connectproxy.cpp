#include "support/connectproxy.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <csignal>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

namespace orvextest {
namespace {

constexpr auto IDLE_LIMIT = std::chrono::seconds(30);

bool sendAll(int socket, std::string_view data, const StopSignal& stop) {
  while (!data.empty()) {
    const ssize_t sent = ::send(socket, data.data(), data.size(), MSG_NOSIGNAL);
    if (sent >= 0) {
      data.remove_prefix(static_cast<std::size_t>(sent));
    } else if (errno == EAGAIN) {
      if (WaitFor(socket, POLLOUT, stop, Clock::now() + IDLE_LIMIT) != WaitResult::Ready)
        return false;
    } else if (errno != EINTR) {
      return false;
    }
  }
  return true;
}

// The request head and whatever the client sent after it, or nullopt.
std::optional<std::pair<std::string, std::string>> readHead(int socket, const StopSignal& stop) {
  std::string received;
  const auto deadline = Clock::now() + IDLE_LIMIT;
  for (;;) {
    const std::size_t end = received.find("\r\n\r\n");
    if (end != std::string::npos)
      return std::pair(received.substr(0, end + 4), received.substr(end + 4));
    if (received.size() > 65536) return std::nullopt;
    char chunk[4096];
    const ssize_t got = ::recv(socket, chunk, sizeof chunk, 0);
    if (got > 0) {
      received.append(chunk, static_cast<std::size_t>(got));
    } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
      return std::nullopt;
    } else if (WaitFor(socket, POLLIN, stop, deadline) != WaitResult::Ready) {
      return std::nullopt;
    }
  }
}

// A connected non-blocking socket to "host:port" (host may be a bracketed IPv6 address).
Fd connectTo(const std::string& target, const StopSignal& stop) {
  const std::size_t colon = target.rfind(':');
  if (colon == std::string::npos) return Fd();
  std::string host = target.substr(0, colon);
  if (host.size() > 1 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  const std::string port = target.substr(colon + 1);
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0) return Fd();
  const std::unique_ptr<addrinfo, void (*)(addrinfo*)> addresses(found, ::freeaddrinfo);
  for (const addrinfo* address = found; address != nullptr; address = address->ai_next) {
    Fd socket(::socket(address->ai_family, address->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!socket.valid()) continue;
    if (::connect(socket.get(), address->ai_addr, address->ai_addrlen) == 0) return socket;
    if (errno != EINPROGRESS) continue;
    if (WaitFor(socket.get(), POLLOUT, stop, Clock::now() + IDLE_LIMIT) != WaitResult::Ready)
      return Fd();
    int error = 0;
    socklen_t size = sizeof error;
    if (::getsockopt(socket.get(), SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0)
      return socket;
  }
  return Fd();
}

// Copies bytes both ways, passing each end of stream on as a half close.
void relay(int client, int upstream, const StopSignal& stop) {
  bool open[2] = {true, true};
  const int ends[2] = {client, upstream};
  while (open[0] || open[1]) {
    pollfd fds[3] = {{stop.Get(), POLLIN, 0},
                     {open[0] ? client : -1, POLLIN, 0},
                     {open[1] ? upstream : -1, POLLIN, 0}};
    const int ready =
        ::poll(fds, 3, static_cast<int>(std::chrono::milliseconds(IDLE_LIMIT).count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0 || fds[0].revents != 0) return;
    for (int side = 0; side < 2; ++side) {
      if (fds[side + 1].revents == 0) continue;
      char chunk[16384];
      const ssize_t got = ::recv(ends[side], chunk, sizeof chunk, 0);
      if (got > 0) {
        if (!sendAll(ends[1 - side], std::string_view(chunk, static_cast<std::size_t>(got)), stop))
          return;
      } else if (got == 0) {
        open[side] = false;
        ::shutdown(ends[1 - side], SHUT_WR);
      } else if (errno != EAGAIN && errno != EINTR) {
        return;
      }
    }
  }
}

}  // namespace

ConnectProxy::ConnectProxy() {
  std::signal(SIGPIPE, SIG_IGN);
  listener_ = ListenOnLoopback(0);
  port_ = LocalPort(listener_.get());
  thread_ = std::thread([this] { serve(); });
}

ConnectProxy::~ConnectProxy() {
  stop_.Raise();
  thread_.join();
}

std::string ConnectProxy::Url() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::vector<ProxyRequest> ConnectProxy::Requests() const {
  const std::lock_guard lock(mutex_);
  return requests_;
}

void ConnectProxy::serve() {
  while (std::optional<Fd> client = AcceptUnlessStopped(listener_.get(), stop_))
    if (client->valid()) handle(std::move(*client));
}

void ConnectProxy::handle(Fd client) {
  const auto received = readHead(client.get(), stop_);
  if (!received) return;
  const auto& [head, early] = *received;
  const std::string line = head.substr(0, head.find("\r\n"));
  const std::size_t first = line.find(' ');
  const std::size_t last = line.rfind(' ');
  ProxyRequest request;
  request.Method = line.substr(0, first);
  if (first != std::string::npos && last > first)
    request.Target = line.substr(first + 1, last - first - 1);
  {
    const std::lock_guard lock(mutex_);
    requests_.push_back(request);
  }
  const Fd upstream = connectTo(request.Target, stop_);
  if (!upstream.valid()) {
    (void)sendAll(client.get(),
                  "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n",
                  stop_);
    return;
  }
  if (!sendAll(client.get(), "HTTP/1.1 200 Connection established\r\n\r\n", stop_)) return;
  if (!early.empty() && !sendAll(upstream.get(), early, stop_)) return;
  relay(client.get(), upstream.get(), stop_);
}

}  // namespace orvextest
