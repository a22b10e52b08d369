// SPDX-License-Identifier: MIT
// HTTP/3 and its fallback, end to end: where the libcurl orvex runs with does HTTP/3 on
// ngtcp2 and no proxy is used, orvex offers QUIC and TCP at once at its built-in address,
// UDP and TCP 127.0.0.1:443 in the sandbox; elsewhere (Debian 12 and 13) it offers TCP
// alone. Every row runs on every libcurl, each as a test of its own, so that the rows
// that wait for a limit wait side by side: without ngtcp2 HTTP/3 a silent UDP port
// stands in for any QUIC stand-in, and the row shows that no datagram reached it and the
// exchange ended as its TCP side alone decides.

#include <cctype>
#include <chrono>
#include <iostream>
#include <optional>
#include <ostream>
#include <regex>
#include <string>
#include <string_view>

#include "buildsettings.h"
#include "support/harness.h"
#include "support/libcurlcause.h"
#include "support/netio.h"
#include "support/quicserver.h"

namespace orvextest {
namespace {

using testing::PrintToString;

constexpr std::string_view KEY = "sk-http3-secret";
const std::string URL = "https://api.openai.com/v1/chat/completions";
const std::string HANDSHAKE_LIMIT = "TLS handshake timed out after 10 s";

enum class Udp {
  Refused,         // nothing bound: the kernel answers port unreachable
  Dropped,         // bound, silent: a network that drops UDP
  Answers,         // the HTTP/3 stand-in
  ResetsMidReply,  // the HTTP/3 stand-in, closing QUIC halfway through the body
  AnswersLate,     // the HTTP/3 stand-in, answering after its own idle timeout
  Stalls,          // the HTTP/3 stand-in, whose handshake stalls after its ServerHello
};
enum class Tcp {
  Refused,  // nothing listening: the kernel answers with a reset
  Dropped,  // every SYN dropped, as by a firewall
  Stalls,   // connected, and no answer to the TLS handshake
  Answers,  // the TLS stand-in
};
// How the exchange ends: with the reply over QUIC or over TCP, or failed with libcurl's
// cause (a refused or broken connection, never a handshake timeout), with libcurl's
// cause once the 30 s connection limit has passed, or at the 10 s handshake limit.
enum class End { OverQuic, OverTcp, Failed, ConnectLimit, HandshakeLimit };

struct Http3Case {
  std::string_view name;
  Udp udp;
  Tcp tcp;
  bool viaProxy = false;
  End end;  // where libcurl does HTTP/3 on ngtcp2; with TCP alone the TCP side decides
};

void PrintTo(const Http3Case& c, std::ostream* out) { *out << c.name; }

const Http3Case HTTP3_CASES[] = {
    {.name = "QUIC answers, TCP refused",
     .udp = Udp::Answers,
     .tcp = Tcp::Refused,
     .end = End::OverQuic},
    // libcurl's keep-alive holds the connection while the server thinks.
    {.name = "QUIC answers after the server's idle timeout",
     .udp = Udp::AnswersLate,
     .tcp = Tcp::Refused,
     .end = End::OverQuic},
    // Sent once and not again.
    {.name = "QUIC closed mid-reply",
     .udp = Udp::ResetsMidReply,
     .tcp = Tcp::Refused,
     .end = End::Failed},
    {.name = "UDP dropped", .udp = Udp::Dropped, .tcp = Tcp::Answers, .end = End::OverTcp},
    {.name = "only TCP answers", .udp = Udp::Refused, .tcp = Tcp::Answers, .end = End::OverTcp},
    // A stalled handshake ends alike over QUIC and over TCP, once the peer has answered.
    {.name = "QUIC handshake stalls, TCP refused",
     .udp = Udp::Stalls,
     .tcp = Tcp::Refused,
     .end = End::HandshakeLimit},
    {.name = "UDP dropped, TCP handshake stalls",
     .udp = Udp::Dropped,
     .tcp = Tcp::Stalls,
     .end = End::HandshakeLimit},
    // A host that drops everything never began a handshake.
    {.name = "UDP and TCP dropped",
     .udp = Udp::Dropped,
     .tcp = Tcp::Dropped,
     .end = End::ConnectLimit},
    // A proxy is reached over TCP alone.
    {.name = "through a proxy",
     .udp = Udp::Dropped,
     .tcp = Tcp::Answers,
     .viaProxy = true,
     .end = End::OverTcp},
};

// The row's name as a test name: its words joined, each begun in upper case.
std::string testName(const testing::TestParamInfo<Http3Case>& info) {
  std::string name;
  bool wordStarts = true;
  for (const char c : info.param.name) {
    if (std::isalnum(static_cast<unsigned char>(c)) != 0) {
      name += wordStarts ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
      wordStarts = false;
    } else if (c != '\'') {
      wordStarts = true;
    }
  }
  return name;
}

// How the exchange ends where orvex offers TCP alone.
End overTcpAlone(Tcp tcp) {
  switch (tcp) {
    case Tcp::Refused: return End::Failed;
    case Tcp::Dropped: return End::ConnectLimit;
    case Tcp::Stalls: return End::HandshakeLimit;
    case Tcp::Answers: return End::OverTcp;
  }
  return End::Failed;
}

// A failure's text with the figures of how long libcurl waited as N.
std::string withoutTimes(const std::string& text) {
  return std::regex_replace(text, std::regex("after [0-9]+ "), "after N ");
}

// The body's last member as this build sends it: none when the effort is built empty.
std::string effortMember() {
  const std::string effort = ORVEX_REASONING_EFFORT;
  return effort.empty() ? "" : R"(,"reasoning_effort":")" + effort + "\"";
}

// What goes out over HTTP/3 is what goes out over HTTP/2: the method, the address, the
// headers and the body without a declared length.
void expectTheRequest(const RecordedRequest& request) {
  EXPECT_EQ(request.Method, "POST");
  EXPECT_EQ(request.Target, "/v1/chat/completions");
  EXPECT_NE(request.Head.find(":authority: api.openai.com\r\n"), std::string::npos) << request.Head;
  EXPECT_EQ(request.Header("Content-Type"), "application/json");
  EXPECT_EQ(request.Header("Authorization"), "Bearer " + std::string(KEY));
  EXPECT_EQ(request.Header("Accept-Encoding"), "gzip");
  EXPECT_TRUE(request.Header("User-Agent").value_or("").starts_with("orvex/")) << request.Head;
  for (const std::string_view absent : {"Content-Length", "Expect", "Transfer-Encoding"})
    EXPECT_EQ(request.Header(absent), std::nullopt) << absent;
  EXPECT_EQ(request.Body,
            R"({"model":")" + std::string(ORVEX_MODEL) +
                R"(","messages":[{"role":"system","content":"I want you to reply with)"
                R"( linux command and nothing else. Do not write explanations."},)"
                R"({"role":"user","content":"list files"}])" +
                effortMember() + "}");
}

class Http3Test : public SandboxTest, public testing::WithParamInterface<Http3Case> {
protected:
  void SetUp() override {
    SandboxTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    WriteKeyFile(KEY);
    if (LibcurlNgtcp2Http3().empty()) return;
    const std::string missing = QuicServerMissing();
    if (missing.empty()) return;
    if (SkipsAreFailures()) GTEST_FAIL() << missing;
    GTEST_SKIP() << missing;
  }
};

TEST_P(Http3Test, OffersQuicBesideTcpOnlyWhereLibcurlHasItOnNgtcp2AndNoProxyIsUsed) {
  const Http3Case& c = GetParam();
  const bool quic = !LibcurlNgtcp2Http3().empty();
  if (!quic) std::cout << LibcurlHttp3Missing() << ": the row shows TCP alone\n";
  const bool standIn = quic && c.udp != Udp::Refused && c.udp != Udp::Dropped;
  std::optional<QuicServer> quicServer;
  std::optional<SilentUdpPort> silent;
  if (standIn)
    quicServer.emplace(c.udp == Udp::Answers          ? QuicReply::Answer
                       : c.udp == Udp::ResetsMidReply ? QuicReply::ResetMidReply
                       : c.udp == Udp::AnswersLate    ? QuicReply::AfterIdleTimeout
                                                      : QuicReply::StallAfterServerHello,
                       ChatReply("echo over-quic").Body);
  else if (c.udp != Udp::Refused)
    silent.emplace();
  std::optional<FakeApiServer> tcpServer;
  std::optional<Fd> stalled;
  std::optional<DroppedTcpPort> dropped;
  if (c.tcp == Tcp::Answers) {
    tcpServer.emplace(Transport::Tls);
    tcpServer->SetReply(ChatReply("echo over-tcp"));
  } else if (c.tcp == Tcp::Stalls) {
    // The kernel completes the connect for a listener that never calls accept().
    stalled = ListenOnLoopback(443);
  } else if (c.tcp == Tcp::Dropped) {
    dropped.emplace();
  }
  std::optional<ConnectProxy> proxy;
  Environment env;
  if (c.viaProxy) env = {{"HTTPS_PROXY", proxy.emplace().Url()}};

  RunOptions options;
  options.Stdin = "y\n";
  options.Env = env;
  // One row waits for the 30 s connection limit.
  options.Limit = std::chrono::seconds(60);
  const RunResult result = RunOrvexWith({"list", "files"}, options);

  const End end = quic ? c.end : overTcpAlone(c.tcp);
  const std::size_t overQuic = quicServer ? quicServer->Requests().size() : 0;
  const std::size_t overTcp = tcpServer ? tcpServer->Requests().size() : 0;
  EXPECT_EQ(overQuic, end == End::OverQuic || (standIn && c.udp == Udp::ResetsMidReply) ? 1u : 0u);
  EXPECT_EQ(overTcp, end == End::OverTcp ? 1u : 0u);
  if (silent) {
    // QUIC's first datagram reached the port, or nothing did.
    EXPECT_EQ(silent->Datagrams() > 0, quic && !c.viaProxy);
  }
  if (end == End::OverQuic || end == End::OverTcp) {
    EXPECT_EQ(result.Status, Exited(0)) << result.Stderr;
    EXPECT_TRUE(result.Stdout.ends_with(end == End::OverQuic ? "over-quic\n\n" : "over-tcp\n\n"))
        << PrintToString(result.Stdout);
    if (end == End::OverQuic && overQuic == 1) expectTheRequest(quicServer->Requests()[0]);
    return;
  }
  EXPECT_EQ(result.Status, Exited(2));
  const std::string start = "orvex: POST " + URL + ": ";
  if (end == End::HandshakeLimit) {
    EXPECT_EQ(result.Stderr, start + HANDSHAKE_LIMIT + "\n");
  } else if (end == End::ConnectLimit) {
    // libcurl's words for a connection not made in time, from a direct call to the same
    // dropped port with a shorter limit.
    EXPECT_EQ(withoutTimes(result.Stderr),
              start + withoutTimes(LibcurlTransferError(URL, "", 1000)) + "\n");
  } else {
    EXPECT_TRUE(result.Stderr.starts_with(start)) << result.Stderr;
    EXPECT_EQ(result.Stderr.find("handshake"), std::string::npos) << result.Stderr;
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, Http3Test, testing::ValuesIn(HTTP3_CASES), testName);

}  // namespace
}  // namespace orvextest
