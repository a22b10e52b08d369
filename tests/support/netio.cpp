// SPDX-License-Identifier: MIT
#include "support/netio.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "support/syserror.h"

namespace orvextest {
namespace {

// ALPN: http/1.1 when the client offers it, otherwise no ALPN at all. What the client
// offered goes to the connection's record, which the SSL object's app data points at.
int selectHttp11(SSL* ssl, const unsigned char** out, unsigned char* outLength,
                 const unsigned char* offered, unsigned int offeredLength, void*) {
  if (auto* record = static_cast<std::string*>(SSL_get_app_data(ssl))) {
    // The offer is a row of names, each after a length byte. For {2, "h2", 8, "http/1.1"} i goes
    // 0, 3, 12, and the record becomes "h2,http/1.1".
    for (unsigned int i = 0; i < offeredLength; i += 1u + offered[i]) {
      if (!record->empty()) *record += ',';
      // The smaller value keeps a length byte that promises too much from reading past the offer.
      record->append(reinterpret_cast<const char*>(offered + i + 1),
                     std::min<unsigned int>(offered[i], offeredLength - i - 1));
    }
  }
  // Static because the selected name is handed back as a pointer that is used after this function
  // returns.
  static const unsigned char HTTP11[] = {8, 'h', 't', 't', 'p', '/', '1', '.', '1'};
  unsigned char* selected = nullptr;
  // Without a common protocol, selected is not a usable answer; NOACK lets the handshake go on
  // without ALPN.
  if (SSL_select_next_proto(&selected, outLength, HTTP11, sizeof HTTP11, offered, offeredLength) !=
      OPENSSL_NPN_NEGOTIATED)
    return SSL_TLSEXT_ERR_NOACK;
  *out = selected;
  return SSL_TLSEXT_ERR_OK;
}

struct PemFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
  void operator()(X509* cert) const { X509_free(cert); }
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};

}  // namespace

int MillisecondsUntil(Clock::time_point deadline) {
  // poll takes -1 as no time limit.
  if (deadline == Clock::time_point::max()) return -1;
  // Rounded up, so 0.4 ms left gives 1. Rounding down would give 0 and end the wait before the
  // deadline.
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  if (left <= 0) return 0;
  return left > INT32_MAX ? INT32_MAX : static_cast<int>(left);
}

StopSignal::StopSignal() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (!fd_.valid()) ThrowErrno("eventfd");
}

// WaitFor only polls the descriptor and does not read it, so the signal stays raised for later
// waits too. The write can be ignored: if the counter is too full to add to, it is already
// readable.
void StopSignal::Raise() const {
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t ignored = ::write(fd_.get(), &one, sizeof one);
}

WaitResult WaitFor(int fd, short events, const StopSignal& stop, Clock::time_point deadline) {
  for (;;) {
    pollfd fds[2] = {{stop.Get(), POLLIN, 0}, {fd, events, 0}};
    // A negative fd leaves only the stop signal to watch. The time left is worked out on each
    // pass, so an interrupted poll does not extend the deadline.
    const int ready = ::poll(fds, fd < 0 ? 1 : 2, MillisecondsUntil(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return WaitResult::TimedOut;
    // Tested before readiness, so a stop wins when both happen at once.
    if (fds[0].revents != 0) return WaitResult::Stopped;
    if (ready == 0) return WaitResult::TimedOut;
    // Also returned for an error or hang-up on fd, which the caller's next read or write then
    // reports.
    return WaitResult::Ready;
  }
}

bool SleepUnlessStopped(std::chrono::milliseconds delay, const StopSignal& stop) {
  // With no descriptor to watch, running out of time is the success: the whole delay passed
  // without a stop.
  return WaitFor(-1, 0, stop, Clock::now() + delay) == WaitResult::TimedOut;
}

sockaddr_in LoopbackAddress(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

Fd ListenOnLoopback(int port) {
  // Non-blocking because a connection can vanish between poll and accept; a blocking accept would
  // then ignore the stop signal.
  Fd socket(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!socket.valid()) ThrowErrno("socket");
  const int on = 1;
  ::setsockopt(socket.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  const sockaddr_in address = LoopbackAddress(port);
  if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
    ThrowErrno("bind 127.0.0.1:" + std::to_string(port));
  // Up to about 64 connections can queue here while the caller is busy with another.
  if (::listen(socket.get(), 64) != 0) ThrowErrno("listen");
  return socket;
}

Fd UdpOnLoopback(int port) {
  Fd socket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!socket.valid()) ThrowErrno("socket(AF_INET, SOCK_DGRAM)");
  const sockaddr_in address = LoopbackAddress(port);
  if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
    ThrowErrno("bind UDP 127.0.0.1:" + std::to_string(port));
  return socket;
}

int LocalPort(int socket) {
  sockaddr_in address{};
  socklen_t size = sizeof address;
  if (::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &size) != 0)
    ThrowErrno("getsockname");
  return ntohs(address.sin_port);
}

SslContextPtr MakeServerContext(const TlsIdentity& identity) {
  SslContextPtr context(SSL_CTX_new(TLS_server_method()));
  if (!context) ThrowOpenSslError("SSL_CTX_new");
  SSL_CTX_set_min_proto_version(context.get(), TLS1_2_VERSION);
  // A client that just drops the connection reads as end of stream, not as an error.
  SSL_CTX_set_options(context.get(), SSL_OP_IGNORE_UNEXPECTED_EOF);
  const std::unique_ptr<BIO, PemFree> certBio(BIO_new_mem_buf(
      identity.CertificatePem.data(), static_cast<int>(identity.CertificatePem.size())));
  const std::unique_ptr<BIO, PemFree> keyBio(
      BIO_new_mem_buf(identity.KeyPem.data(), static_cast<int>(identity.KeyPem.size())));
  const std::unique_ptr<X509, PemFree> cert(
      PEM_read_bio_X509(certBio.get(), nullptr, nullptr, nullptr));
  const std::unique_ptr<EVP_PKEY, PemFree> key(
      PEM_read_bio_PrivateKey(keyBio.get(), nullptr, nullptr, nullptr));
  if (!cert || !key) ThrowOpenSslError("reading the server identity");
  // The context takes its own references, so the local owners may free theirs. The last check
  // refuses a key that does not belong to the certificate.
  if (SSL_CTX_use_certificate(context.get(), cert.get()) != 1 ||
      SSL_CTX_use_PrivateKey(context.get(), key.get()) != 1 ||
      SSL_CTX_check_private_key(context.get()) != 1)
    ThrowOpenSslError("installing the server identity");
  SSL_CTX_set_alpn_select_cb(context.get(), selectHttp11, nullptr);
  return context;
}

std::optional<Fd> AcceptUnlessStopped(int listener, const StopSignal& stop) {
  if (WaitFor(listener, POLLIN, stop, Clock::time_point::max()) != WaitResult::Ready)
    return std::nullopt;
  // A failed accept returns an invalid Fd, distinct from nullopt, which ends the caller's loop.
  // The flags are given again because the accepted socket does not inherit them from the listener.
  return Fd(::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
}

Connection::Connection(Fd socket, SSL_CTX* tls, const StopSignal& stop, Clock::time_point deadline)
    : socket_(std::move(socket)), tls_(tls != nullptr), stop_(stop), deadline_(deadline) {
  if (!tls_) return;
  ssl_.reset(SSL_new(tls));
  // Failure here does not throw: ssl_ stays null while tls_ is true, and the handshake, reads and
  // writes then fail instead of falling back to plain text.
  if (ssl_ && SSL_set_fd(ssl_.get(), socket_.get()) != 1) ssl_.reset();
  // The ALPN callback writes through this pointer, so the connection must stay at its address
  // while ssl_ exists.
  if (ssl_) SSL_set_app_data(ssl_.get(), &offered_);
}

// Turns a want-read or want-write into a wait on the socket; any other code is final. The
// plain-socket paths borrow the same two codes.
bool Connection::waitAfter(int sslError) {
  short events = 0;
  if (sslError == SSL_ERROR_WANT_READ) events = POLLIN;
  if (sslError == SSL_ERROR_WANT_WRITE) events = POLLOUT;
  if (events == 0) return false;
  return WaitFor(socket_.get(), events, stop_, deadline_) == WaitResult::Ready;
}

bool Connection::Handshake() {
  if (!tls_) return socket_.valid();
  if (!ssl_) return false;
  for (;;) {
    // SSL_get_error also looks at this thread's error queue, where a leftover entry would make a
    // mere wait look like a failure.
    ERR_clear_error();
    const int result = SSL_accept(ssl_.get());
    if (result == 1) return true;
    if (!waitAfter(SSL_get_error(ssl_.get(), result))) return false;
  }
}

// Returns the number of bytes read, 0 at end of stream and -1 on error, stop or timeout.
long Connection::Read(char* buffer, std::size_t size) {
  for (;;) {
    if (!tls_) {
      const ssize_t got = ::recv(socket_.get(), buffer, size, 0);
      if (got >= 0) return got;
      if (errno == EINTR) continue;
      if (errno != EAGAIN || !waitAfter(SSL_ERROR_WANT_READ)) return -1;
      continue;
    }
    if (!ssl_) return -1;
    ERR_clear_error();
    std::size_t got = 0;
    const int result = SSL_read_ex(ssl_.get(), buffer, size, &got);
    if (result == 1) return static_cast<long>(got);
    const int error = SSL_get_error(ssl_.get(), result);
    if (error == SSL_ERROR_ZERO_RETURN) return 0;
    if (!waitAfter(error)) return -1;
  }
}

bool Connection::WriteAll(std::string_view data) {
  while (!data.empty()) {
    if (!tls_) {
      const ssize_t sent = ::send(socket_.get(), data.data(), data.size(), MSG_NOSIGNAL);
      if (sent >= 0) {
        data.remove_prefix(static_cast<std::size_t>(sent));
      } else if (errno != EINTR && (errno != EAGAIN || !waitAfter(SSL_ERROR_WANT_WRITE))) {
        return false;
      }
      continue;
    }
    if (!ssl_) return false;
    ERR_clear_error();
    std::size_t sent = 0;
    // After a wait the call is repeated with the same data and size, as OpenSSL requires; data
    // advances only on success.
    const int result = SSL_write_ex(ssl_.get(), data.data(), data.size(), &sent);
    if (result == 1) {
      data.remove_prefix(sent);
    } else if (!waitAfter(SSL_get_error(ssl_.get(), result))) {
      return false;
    }
  }
  return true;
}

void Connection::Close() {
  if (ssl_) {
    ERR_clear_error();
    // Called once: it sends the closing alert and does not wait for the peer's.
    SSL_shutdown(ssl_.get());
    ssl_.reset();
  } else if (socket_.valid()) {
    ::shutdown(socket_.get(), SHUT_WR);
  }
  socket_ = Fd();
}

void Connection::CloseWrites() {
  if (!tls_) ::shutdown(socket_.get(), SHUT_WR);
}

std::optional<std::string> Reader::Through(std::string_view delimiter, std::size_t limit) {
  std::size_t end;
  while ((end = buffer_.find(delimiter)) == std::string::npos)
    if (buffer_.size() > limit || !more()) return std::nullopt;
  return take(end + delimiter.size());
}

std::optional<std::string> Reader::Exactly(std::size_t size) {
  while (buffer_.size() < size)
    if (!more()) return std::nullopt;
  return take(size);
}

// Returns only what is already buffered, without reading from the connection.
std::string Reader::Rest() { return take(buffer_.size()); }

bool Reader::more() {
  char chunk[16384];
  const long got = connection_.Read(chunk, sizeof chunk);
  // End of stream and failure look the same to the callers: no more bytes will come.
  if (got <= 0) return false;
  buffer_.append(chunk, static_cast<std::size_t>(got));
  return true;
}

std::string Reader::take(std::size_t size) {
  std::string taken = buffer_.substr(0, size);
  buffer_.erase(0, size);
  return taken;
}

}  // namespace orvextest
