// SPDX-License-Identifier: MIT
// round-trips: how many network round trips one exchange costs orvex, curl and curl
// --http3, each run a fresh process, with a forwarder on api.openai.com:443 that holds
// every TCP segment and UDP datagram back by half a round trip each way before passing
// it to the TLS and HTTP/3 stand-ins behind it. It enters a sandbox of its own first, so
// all of it lives on the loopback interface of a private network namespace.
//
//   round-trips ORVEX [RTT_MS [RUNS]]
//
// Prints the median of RUNS runs, in round trips of RTT_MS (default 100 ms, 9 runs), with
// UDP passed on, with UDP dropped on the way, and with nothing listening on UDP (TCP alone).

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <list>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/fd.h"
#include "support/fakeserver.h"
#include "support/libcurlcause.h"
#include "support/netio.h"
#include "support/process.h"
#include "support/quicserver.h"
#include "support/sandbox.h"
#include "support/syserror.h"

namespace {

using namespace orvextest;

constexpr int FRONT_PORT = 443;
constexpr int STAND_IN_PORT = 8443;
constexpr const char* URL = "https://api.openai.com/v1/chat/completions";
constexpr const char* KEY = "sk-orvex-round-trips";

enum class UdpPath { Forwarded, Dropped, Refused };

Fd udpSocket() {
  Fd socket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!socket.valid()) ThrowErrno("socket(SOCK_DGRAM)");
  return socket;
}

Fd tcpTo(int port) {
  Fd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const sockaddr_in address = LoopbackAddress(port);
  if (!socket.valid() ||
      ::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
    ThrowErrno("connect to 127.0.0.1:" + std::to_string(port));
  return socket;
}

// The forwarder: TCP and UDP on FRONT_PORT to STAND_IN_PORT, each way after delay (half a
// round trip). One thread and one poll; what is held back waits in one queue by the time
// it is due. The kernel completes a client's TCP connect to the forwarder at once, a
// round trip early, so the forwarder also holds a connection's first bytes until a round
// trip after the connect: they could not have left before the SYN-ACK came back.
class DelayingForwarder {
public:
  DelayingForwarder(std::chrono::milliseconds delay, UdpPath udp)
      : delay_(delay), udp_(udp), tcpListener_(ListenOnLoopback(FRONT_PORT)) {
    if (udp_ != UdpPath::Refused) udpFront_ = UdpOnLoopback(FRONT_PORT);
    thread_ = std::thread([this] {
      try {
        run();
      } catch (const std::exception& error) {
        std::fprintf(stderr, "round-trips: the forwarder failed: %s\n", error.what());
        std::abort();
      }
    });
  }
  ~DelayingForwarder() {
    stop_.Raise();
    thread_.join();
  }
  DelayingForwarder(const DelayingForwarder&) = delete;
  DelayingForwarder& operator=(const DelayingForwarder&) = delete;

private:
  // A TCP connection passed on: the client's socket and the stand-in's.
  struct Pair {
    Fd Client;
    Fd Upstream;
    std::chrono::steady_clock::time_point Connected;
    bool ClientOpen = true;
    bool UpstreamOpen = true;
  };
  using Time = std::chrono::steady_clock::time_point;

  // Delivers after delay_, and not before notBefore.
  void hold(std::function<void()> deliver, Time notBefore = {}) {
    held_.emplace(std::max(std::chrono::steady_clock::now() + delay_, notBefore),
                  std::move(deliver));
  }

  // Reads what from has and holds it back for to, not before notBefore; an end becomes a
  // half close there.
  void relay(int from, int to, bool& open, Time notBefore) {
    char buffer[65536];
    const ssize_t got = ::read(from, buffer, sizeof buffer);
    if (got <= 0) {
      open = false;
      hold([to] { ::shutdown(to, SHUT_WR); }, notBefore);
      return;
    }
    hold(
        [to, data = std::string(buffer, static_cast<std::size_t>(got))] {
          static_cast<void>(writeAll(to, data));
        },
        notBefore);
  }

  void fromClients() {
    char buffer[65536];
    sockaddr_in client{};
    socklen_t size = sizeof client;
    ssize_t got;
    while ((got = ::recvfrom(udpFront_.get(), buffer, sizeof buffer, 0,
                             reinterpret_cast<sockaddr*>(&client), &size)) >= 0) {
      if (udp_ == UdpPath::Dropped) continue;
      Fd& upstream = udpUpstream_[ntohs(client.sin_port)];
      if (!upstream.valid()) {
        upstream = udpSocket();
        const sockaddr_in address = LoopbackAddress(STAND_IN_PORT);
        if (::connect(upstream.get(), reinterpret_cast<const sockaddr*>(&address),
                      sizeof address) != 0)
          ThrowErrno("connect UDP 8443");
        upstreamClient_[upstream.get()] = client;
      }
      hold([fd = upstream.get(), data = std::string(buffer, static_cast<std::size_t>(got))] {
        static_cast<void>(::send(fd, data.data(), data.size(), 0));
      });
      size = sizeof client;
    }
  }

  void fromStandIn(int upstream) {
    char buffer[65536];
    ssize_t got;
    while ((got = ::recv(upstream, buffer, sizeof buffer, 0)) >= 0) {
      hold([this, client = upstreamClient_[upstream],
            data = std::string(buffer, static_cast<std::size_t>(got))] {
        static_cast<void>(::sendto(udpFront_.get(), data.data(), data.size(), 0,
                                   reinterpret_cast<const sockaddr*>(&client), sizeof client));
      });
    }
  }

  void run() {
    for (;;) {
      std::vector<pollfd> fds = {{stop_.Get(), POLLIN, 0}, {tcpListener_.get(), POLLIN, 0}};
      if (udpFront_.valid()) fds.push_back({udpFront_.get(), POLLIN, 0});
      for (const auto& [port, upstream] : udpUpstream_) fds.push_back({upstream.get(), POLLIN, 0});
      for (const Pair& pair : pairs_) {
        if (pair.ClientOpen) fds.push_back({pair.Client.get(), POLLIN, 0});
        if (pair.UpstreamOpen) fds.push_back({pair.Upstream.get(), POLLIN, 0});
      }
      const int timeout = held_.empty() ? -1 : MillisecondsUntil(held_.begin()->first);
      if (::poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) ThrowErrno("poll");
      if (fds[0].revents != 0) return;
      while (!held_.empty() && held_.begin()->first <= std::chrono::steady_clock::now()) {
        held_.begin()->second();
        held_.erase(held_.begin());
      }
      std::map<int, short> ready;
      for (const pollfd& fd : fds) ready[fd.fd] = fd.revents;
      if (ready[tcpListener_.get()] != 0) {
        Fd client(::accept4(tcpListener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (client.valid())
          pairs_.push_back(
              {std::move(client), tcpTo(STAND_IN_PORT), std::chrono::steady_clock::now()});
      }
      if (udpFront_.valid() && ready[udpFront_.get()] != 0) fromClients();
      for (const auto& [port, upstream] : udpUpstream_)
        if (ready[upstream.get()] != 0) fromStandIn(upstream.get());
      for (Pair& pair : pairs_) {
        if (pair.ClientOpen && ready[pair.Client.get()] != 0)
          relay(pair.Client.get(), pair.Upstream.get(), pair.ClientOpen,
                pair.Connected + 2 * delay_ + delay_);
        if (pair.UpstreamOpen && ready[pair.Upstream.get()] != 0)
          relay(pair.Upstream.get(), pair.Client.get(), pair.UpstreamOpen, {});
      }
    }
  }

  std::chrono::milliseconds delay_;
  UdpPath udp_;
  Fd tcpListener_;
  Fd udpFront_;
  std::map<int, Fd> udpUpstream_;  // by the client's port
  std::map<int, sockaddr_in> upstreamClient_;
  std::list<Pair> pairs_;
  std::multimap<Time, std::function<void()>> held_;  // equal times in the order held
  StopSignal stop_;
  std::thread thread_;
};

// One command line and what its standard output must hold for a run to count.
struct Contender {
  std::string Name;
  std::string Binary;
  std::vector<std::string> Args;
  std::string Stdin;
  std::string Expected;
};

// The median wall time of runs fresh runs in milliseconds, or nullopt when a run fails.
std::optional<double> medianMilliseconds(const Contender& contender, int runs) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    RunOptions options;
    options.Stdin = contender.Stdin;
    const auto start = std::chrono::steady_clock::now();
    const RunResult result = RunProcess(contender.Binary, contender.Args, options);
    const auto took = std::chrono::steady_clock::now() - start;
    if (result.Status != Exited(0) || result.Stdout.find(contender.Expected) == std::string::npos) {
      std::ostringstream status;
      status << result.Status;
      std::fprintf(stderr, "round-trips: %s (%s): %s%s\n", contender.Name.c_str(),
                   status.str().c_str(), result.Stdout.c_str(), result.Stderr.c_str());
      return std::nullopt;
    }
    times.push_back(std::chrono::duration<double, std::milli>(took).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

int measure(const std::string& orvex, int rttMs, int runs) {
  WritePrivateFile(SandboxHome() + "/.openai_api_key", KEY);
  UseTrust(Trust::TestCa);
  const std::string body = SandboxRoot() + "/body.json";
  WritePrivateFile(body, R"({"model":"m","messages":[{"role":"user","content":"list files"}]})");

  const Reply reply = ChatReply("echo hello");
  FakeApiServer tls(Transport::Tls, STAND_IN_PORT);
  tls.SetReply(reply);
  std::optional<QuicServer> quic;
  const std::string quicMissing = QuicServerMissing();
  if (quicMissing.empty()) quic.emplace(QuicReply::Answer, reply.Body, STAND_IN_PORT);

  const std::vector<std::string> curlArgs = {"-sS",
                                             "-o",
                                             "/dev/null",
                                             "-w",
                                             "%{http_code} HTTP/%{http_version}",
                                             "-H",
                                             "Content-Type: application/json",
                                             "-H",
                                             std::string("Authorization: Bearer ") + KEY,
                                             "--data-binary",
                                             "@" + body,
                                             URL};
  const auto curl = [&](std::string name, std::vector<std::string> extra, std::string version) {
    std::vector<std::string> args = extra;
    args.insert(args.end(), curlArgs.begin(), curlArgs.end());
    return Contender{std::move(name), "/usr/bin/curl", args, "", "200 HTTP/" + version};
  };
  const std::vector<Contender> contenders = {
      {"orvex", orvex, {"list", "files"}, "n\n", "echo hello"},
      curl("curl", {}, ""),
      curl("curl --http3", {"--http3"}, "3"),
      curl("curl --http3, eyeballs 0", {"--http3", "--happy-eyeballs-timeout-ms", "0"}, "3"),
  };
  std::printf("Round trips of one exchange at %d ms per round trip, median of %d fresh runs:\n\n",
              rttMs, runs);
  std::printf("%-26s", "");
  for (const Contender& contender : contenders) std::printf(" %13s", contender.Name.c_str());
  std::printf("\n");
  std::map<UdpPath, double> orvexTrips;
  for (const auto& [path, name] : {std::pair{UdpPath::Forwarded, "UDP passed on"},
                                   {UdpPath::Dropped, "UDP dropped"},
                                   {UdpPath::Refused, "TCP alone (no UDP port)"}}) {
    const DelayingForwarder forwarder(std::chrono::milliseconds(rttMs / 2), path);
    std::printf("%-26s", name);
    for (Contender contender : contenders) {
      // Over TCP the stand-in speaks HTTP/1.1, whatever curl was asked to try first.
      if ((path != UdpPath::Forwarded || !quic) && contender.Expected.starts_with("200 "))
        contender.Expected = "200 HTTP/";
      const std::optional<double> ms = medianMilliseconds(contender, runs);
      if (ms) {
        std::printf(" %13.2f", *ms / rttMs);
        if (contender.Name == "orvex") orvexTrips[path] = *ms / rttMs;
      } else {
        std::printf(" %13s", "-");
      }
      std::fflush(stdout);
    }
    std::printf("\n");
  }
  std::printf("\n");
  if (!quic)
    std::printf("No HTTP/3 stand-in (%s): UDP passed on reaches nothing.\n", quicMissing.c_str());
  const auto verdict = [](bool met) { return met ? "met" : "MISSED"; };
  const std::string stack = LibcurlNgtcp2Http3();
  if (stack.empty())
    std::printf("%s: orvex offers TCP alone, as curl does without --http3.\n",
                LibcurlHttp3Missing().c_str());
  else if (orvexTrips.count(UdpPath::Forwarded) != 0)
    std::printf("orvex with UDP passed on: %.2f round trips (target <= 2.3, on %s): %s\n",
                orvexTrips[UdpPath::Forwarded], stack.c_str(),
                verdict(orvexTrips[UdpPath::Forwarded] <= 2.3));
  if (orvexTrips.count(UdpPath::Dropped) != 0 && orvexTrips.count(UdpPath::Refused) != 0)
    std::printf(
        "orvex with UDP dropped: %.2f round trips, TCP alone %.2f (target <= TCP alone + "
        "0.15): %s\n",
        orvexTrips[UdpPath::Dropped], orvexTrips[UdpPath::Refused],
        verdict(orvexTrips[UdpPath::Dropped] <= orvexTrips[UdpPath::Refused] + 0.15));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 4) {
    std::fputs("usage: round-trips ORVEX [RTT_MS [RUNS]]\n", stderr);
    return 2;
  }
  // Absolute: the sandbox has a working directory of its own.
  char* orvex = ::realpath(argv[1], nullptr);
  if (orvex == nullptr) {
    std::perror(argv[1]);
    return 2;
  }
  const std::string orvexPath = orvex;
  std::free(orvex);
  EnterSandbox();
  if (!SandboxReady()) {
    std::fprintf(stderr, "round-trips: %s\n", SandboxFailure().c_str());
    return 2;
  }
  try {
    const int rtt = argc > 2 ? std::atoi(argv[2]) : 100;
    const int runs = argc > 3 ? std::atoi(argv[3]) : 9;
    if (rtt < 2 || runs < 1) {
      std::fputs("round-trips: RTT_MS must be 2 or more, RUNS 1 or more\n", stderr);
      return 2;
    }
    return measure(orvexPath, rtt, runs);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "round-trips: %s\n", error.what());
    return 2;
  }
}
