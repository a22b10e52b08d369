// SPDX-License-Identifier: MIT
#include "support/quicserver.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "support/netio.h"
#include "support/pki.h"
#include "support/process.h"
#include "support/sandbox.h"
#include "support/syserror.h"

extern char** environ;

namespace orvextest {
namespace {

constexpr const char* PYTHON = "/usr/bin/python3";
// The stand-in's exit status when aioquic cannot be imported.
constexpr int MISSING = 77;
// How long the stand-in may take to start serving: Python's start and aioquic's import.
constexpr auto START_LIMIT = std::chrono::seconds(20);
// How long a loopback connection may take to reach its listener: no time, but on a
// loaded machine.
constexpr auto LOOPBACK_LIMIT = std::chrono::seconds(10);

// Takes the whole records "request H B\n" + H + B bytes off the front of text.
std::vector<RecordedRequest> takeRecords(std::string& text) {
  std::vector<RecordedRequest> records;
  for (;;) {
    const std::size_t lineEnd = text.find('\n');
    if (lineEnd == std::string::npos) break;
    std::size_t headSize = 0;
    std::size_t bodySize = 0;
    if (std::sscanf(text.c_str(), "request %zu %zu", &headSize, &bodySize) != 2)
      throw std::runtime_error("quicserver.py wrote " + text.substr(0, lineEnd));
    // An incomplete record stays in text. For "request 40 5\n" lineEnd is 12, so the record needs
    // 12 + 1 + 40 + 5 = 58 bytes.
    if (text.size() < lineEnd + 1 + headSize + bodySize) break;
    RecordedRequest request;
    request.Head = text.substr(lineEnd + 1, headSize);
    request.Body = text.substr(lineEnd + 1 + headSize, bodySize);
    request.OfferedProtocols = "h3";
    std::string_view lines = request.Head;
    while (!lines.empty()) {
      const std::size_t end = lines.find("\r\n");
      const std::string_view line = lines.substr(0, end);
      lines.remove_prefix(end == std::string_view::npos ? lines.size() : end + 2);
      // The search starts at 1 to step over a pseudo-header's leading colon: ":path: /v1" splits
      // at 5 into ":path" and "/v1". A line without ": " becomes a name with an empty value.
      const std::size_t colon = line.find(": ", 1);
      const std::string name(line.substr(0, colon));
      const std::string value(colon == std::string_view::npos ? "" : line.substr(colon + 2));
      if (name == ":method")
        request.Method = value;
      else if (name == ":path")
        request.Target = value;
      else if (!name.starts_with(':'))
        request.Headers.emplace_back(name, value);
    }
    records.push_back(std::move(request));
    text.erase(0, lineEnd + 1 + headSize + bodySize);
  }
  return records;
}

}  // namespace

std::string QuicServerMissing() {
  // The probe starts Python, so it runs once per process and later calls return the stored answer.
  static const std::string missing = [] {
    if (::access(PYTHON, X_OK) != 0) return std::string(PYTHON) + " is missing";
    const RunResult result = RunProcess(PYTHON, {"-c", "import aioquic"});
    if (result.Status != Exited(0))
      return std::string("python3-aioquic is missing: python3 cannot import aioquic");
    return std::string();
  }();
  return missing;
}

QuicServer::QuicServer(QuicReply reply, const std::string& body, int port) {
  const std::string dir = SandboxRoot() + "/quic-server-" + std::to_string(port);
  std::filesystem::create_directories(dir);
  WritePrivateFile(dir + "/cert.pem", Pki().Server.CertificatePem);
  WritePrivateFile(dir + "/key.pem", Pki().Server.KeyPem);
  WritePrivateFile(dir + "/reply.json", body);
  // Bound here rather than in the child, so a port that cannot be had throws before anything is
  // started.
  const Fd socket = UdpOnLoopback(port);
  int pipeEnds[2];
  if (::pipe2(pipeEnds, O_CLOEXEC) != 0) ThrowErrno("pipe2");
  output_ = Fd(pipeEnds[0]);
  const Fd write(pipeEnds[1]);
  // Lets Requests() drain the pipe and return instead of blocking when it is empty. Only the read
  // end is changed; the child's writes still block.
  if (::fcntl(output_.get(), F_SETFL, O_NONBLOCK) != 0) ThrowErrno("fcntl O_NONBLOCK");

  // The socket becomes the stand-in's descriptor 3 and the pipe its standard output;
  // dup2 clears close-on-exec on the copies.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The pipe is copied first: were its write end descriptor 3, the socket's dup2 would replace it.
  posix_spawn_file_actions_adddup2(&actions, write.get(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, socket.get(), 3);
  const std::string cert = dir + "/cert.pem";
  const std::string key = dir + "/key.pem";
  const std::string replyFile = dir + "/reply.json";
  const std::string mode = reply == QuicReply::ResetMidReply           ? "reset"
                           : reply == QuicReply::AfterIdleTimeout      ? "late"
                           : reply == QuicReply::StallAfterServerHello ? "stall"
                                                                       : "answer";
  // The pointers borrow from the strings above, which must outlive the posix_spawn call. "3" tells
  // the script which descriptor holds its socket.
  const std::vector<const char*> argv = {
      PYTHON,      ORVEX_QUIC_SERVER_SCRIPT, "3",          cert.c_str(),
      key.c_str(), replyFile.c_str(),        mode.c_str(), nullptr};
  const int spawned = ::posix_spawn(&pid_, PYTHON, &actions, nullptr,
                                    const_cast<char* const*>(argv.data()), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    // posix_spawn returns its error number instead of setting errno, which ThrowErrno reports
    // from.
    errno = spawned;
    ThrowErrno(std::string("starting ") + PYTHON);
  }

  const StopSignal never;
  const Clock::time_point deadline = Clock::now() + START_LIMIT;
  while (!received_.starts_with("ready\n")) {
    char buffer[256];
    const ssize_t got = ::read(output_.get(), buffer, sizeof buffer);
    if (got > 0) {
      received_.append(buffer, static_cast<std::size_t>(got));
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && errno == EAGAIN &&
        WaitFor(output_.get(), POLLIN, never, deadline) == WaitResult::Ready)
      continue;
    // A throwing constructor runs no destructor, so the child is killed and reaped here. If it had
    // already exited, SIGKILL changes nothing and waitpid still gives its own exit status.
    int status = 0;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    if (WIFEXITED(status) && WEXITSTATUS(status) == MISSING)
      throw std::runtime_error(QuicServerMissing());
    throw std::runtime_error("quicserver.py did not start serving; it wrote: " + received_);
  }
  // Drops the 6 bytes of "ready\n"; anything read after them belongs to the first record.
  received_.erase(0, 6);
}

QuicServer::~QuicServer() {
  // kill() with 0 or a negative pid would signal a whole process group or more.
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  ::waitpid(pid_, nullptr, 0);
}

std::vector<RecordedRequest> QuicServer::Requests() {
  char buffer[4096];
  ssize_t got;
  while ((got = ::read(output_.get(), buffer, sizeof buffer)) > 0)
    received_.append(buffer, static_cast<std::size_t>(got));
  // Parsing consumes its input, so it works on a copy: each call returns all requests since the
  // start, and a record cut short now is completed by a later read.
  std::string rest = received_;
  return takeRecords(rest);
}

SilentUdpPort::SilentUdpPort(int port) : socket_(UdpOnLoopback(port)) {}

std::size_t SilentUdpPort::Datagrams() {
  // An empty datagram makes recv return 0 and still counts; one longer than the buffer is
  // truncated and counts once.
  char buffer[2048];
  while (::recv(socket_.get(), buffer, sizeof buffer, 0) >= 0) ++received_;
  return received_;
}

// Linux drops a SYN while the listener's accept queue holds more than its backlog, here
// 0: one connection, made and never accepted, fills it.
DroppedTcpPort::DroppedTcpPort(int port) : listener_(ListenOnLoopback(port)) {
  if (::listen(listener_.get(), 0) != 0) ThrowErrno("listen");
  // Non-blocking, so connect may report EINPROGRESS; the wait on the listener below is what
  // confirms the connection arrived.
  filler_ = Fd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!filler_.valid()) ThrowErrno("socket");
  const sockaddr_in address = LoopbackAddress(port);
  if (::connect(filler_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 &&
      errno != EINPROGRESS)
    ThrowErrno("connect 127.0.0.1:" + std::to_string(port));
  // Full once the listener has the connection to accept.
  const StopSignal never;
  if (WaitFor(listener_.get(), POLLIN, never, Clock::now() + LOOPBACK_LIMIT) != WaitResult::Ready)
    throw std::runtime_error("the connection that fills the accept queue did not arrive");
}

}  // namespace orvextest
