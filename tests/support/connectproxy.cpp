// SPDX-License-Identifier: MIT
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

// A tunnel, or a request head that does not end, is cut after this long.
constexpr auto PATIENCE = std::chrono::seconds(30);
// A head with no blank line within this limit leaves handle() without one, and the client is
// dropped unanswered.
constexpr std::size_t HEAD_LIMIT = 65536;

// A connected non-blocking socket to "host:port" (host may be a bracketed IPv6 address).
Fd connectTo(const std::string& target, const StopSignal& stop, Clock::time_point deadline) {
  // The last colon splits host from port, since an IPv6 address has colons of its own: "[::1]:443"
  // gives "[::1]" and "443".
  const std::size_t colon = target.rfind(':');
  if (colon == std::string::npos) return Fd();
  std::string host = target.substr(0, colon);
  // getaddrinfo takes an IPv6 address without its brackets: "[::1]" becomes "::1".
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
    // The deadline and the stop signal cover all the addresses together, so running into either
    // gives up on the rest too.
    if (WaitFor(socket.get(), POLLOUT, stop, deadline) != WaitResult::Ready) return Fd();
    int error = 0;
    socklen_t size = sizeof error;
    // A failed connect makes the socket writable as well; only SO_ERROR tells the two apart, and
    // an error moves on to the next address.
    if (::getsockopt(socket.get(), SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0)
      return socket;
  }
  return Fd();
}

// Copies bytes both ways, passing each end of stream on as a half close.
void relay(Connection& client, Connection& upstream, const StopSignal& stop,
           Clock::time_point deadline) {
  Connection* const ends[2] = {&client, &upstream};
  bool open[2] = {true, true};
  while (open[0] || open[1]) {
    // poll skips a negative descriptor. A side that has ended would otherwise be readable at once
    // every time, and the loop would spin until the other side ends.
    pollfd fds[3] = {{stop.Get(), POLLIN, 0},
                     {open[0] ? client.Socket() : -1, POLLIN, 0},
                     {open[1] ? upstream.Socket() : -1, POLLIN, 0}};
    const int ready = ::poll(fds, 3, MillisecondsUntil(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0 || fds[0].revents != 0) return;
    for (int side = 0; side < 2; ++side) {
      if (fds[side + 1].revents == 0) continue;
      char chunk[16384];
      const long got = ends[side]->Read(chunk, sizeof chunk);
      if (got < 0) return;
      // Only this direction ends: a client that has finished sending can still receive the rest of
      // the upstream's answer.
      if (got == 0) {
        open[side] = false;
        ends[1 - side]->CloseWrites();
      } else if (!ends[1 - side]->WriteAll(
                     std::string_view(chunk, static_cast<std::size_t>(got)))) {
        return;
      }
    }
  }
}

}  // namespace

ConnectProxy::ConnectProxy() {
  // Holds for the whole process and outlasts the proxy; without it, writing to a peer that has
  // closed could kill the test binary.
  std::signal(SIGPIPE, SIG_IGN);
  listener_ = ListenOnLoopback(0);
  port_ = LocalPort(listener_.get());
  // Started last, because serve() uses the listener at once.
  thread_ = std::thread([this] { serve(); });
}

ConnectProxy::~ConnectProxy() {
  // Must come before the join, which would otherwise wait on a thread still accepting or relaying.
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

void ConnectProxy::handle(Fd socket) {
  // One deadline for the head, the connect and the tunnel together, not one for each.
  const Clock::time_point deadline = Clock::now() + PATIENCE;
  Connection client(std::move(socket), nullptr, stop_, deadline);
  Reader reader(client);
  const std::optional<std::string> head = reader.Through("\r\n\r\n", HEAD_LIMIT);
  if (!head) return;
  const std::string line = head->substr(0, head->find("\r\n"));
  // In "CONNECT api.openai.com:443 HTTP/1.1" the spaces are at 7 and 26, so Target is the 18
  // characters from 8. With fewer than two spaces Target stays empty, which connectTo() rejects,
  // and the client gets the 502.
  const std::size_t first = line.find(' ');
  const std::size_t last = line.rfind(' ');
  ProxyRequest request;
  request.Method = line.substr(0, first);
  if (first != std::string::npos && last > first)
    request.Target = line.substr(first + 1, last - first - 1);
  {
    // Recorded before connecting, so that refused targets are listed too; the lock ends here, or
    // Requests() would block for as long as the tunnel lasts.
    const std::lock_guard lock(mutex_);
    requests_.push_back(request);
  }
  Fd upstreamSocket = connectTo(request.Target, stop_, deadline);
  if (!upstreamSocket.valid()) {
    (void)client.WriteAll(
        "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    return;
  }
  Connection upstream(std::move(upstreamSocket), nullptr, stop_, deadline);
  if (!client.WriteAll("HTTP/1.1 200 Connection established\r\n\r\n")) return;
  // What the client sent after the head already belongs to the tunnel.
  if (!upstream.WriteAll(reader.Rest())) return;
  relay(client, upstream, stop_, deadline);
}

}  // namespace orvextest
