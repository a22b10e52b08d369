// HTTP/3 and its fallback, end to end: where the libcurl orvex runs with does HTTP/3 on
// ngtcp2 and no proxy is used, orvex offers QUIC and TCP at once at its built-in address,
// UDP and TCP 127.0.0.1:443 in the sandbox; elsewhere (Debian 12 and 13) it offers TCP
// alone. Every row runs on every libcurl: without ngtcp2 HTTP/3 a silent UDP port stands
// in for any QUIC stand-in, and the row shows that no datagram reached it and the
// exchange ended as its TCP side alone decides.

#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>

#include "buildsettings.h"
#include "support/harness.h"
#include "support/libcurlcause.h"
#include "support/quicserver.h"

namespace orvextest {
namespace {

using testing::PrintToString;

constexpr std::string_view KEY = "sk-http3-secret";
const std::string URL = "https://api.openai.com/v1/chat/completions";
const std::string CONFIRM = "Are you sure you want to execute the command? (Y/n): ";

enum class Udp {
  Refused,         // nothing bound: the kernel answers port unreachable
  Dropped,         // bound, silent: a network that drops UDP, or a stalled handshake
  Answers,         // the HTTP/3 stand-in
  ResetsMidReply,  // the HTTP/3 stand-in, closing QUIC halfway through the body
  AnswersLate,     // the HTTP/3 stand-in, answering after its own idle timeout
};
enum class Tcp { Refused, Answers };
enum class Over { Quic, Tcp, Neither };

struct Http3Case {
  std::string_view name;
  Udp udp;
  Tcp tcp;
  bool viaProxy = false;
  // Where libcurl does HTTP/3 on ngtcp2: which side answered, and for Neither the cause
  // after "POST URL: " (empty: libcurl's own, not a handshake timeout).
  Over over;
  std::string cause = "";
};

const Http3Case HTTP3_CASES[] = {
    {.name = "QUIC answers, TCP refused",
     .udp = Udp::Answers,
     .tcp = Tcp::Refused,
     .over = Over::Quic},
    // libcurl's keep-alive holds the connection while the server thinks.
    {.name = "QUIC answers after the server's idle timeout",
     .udp = Udp::AnswersLate,
     .tcp = Tcp::Refused,
     .over = Over::Quic},
    // Sent once and not again.
    {.name = "QUIC closed mid-reply",
     .udp = Udp::ResetsMidReply,
     .tcp = Tcp::Refused,
     .over = Over::Neither},
    {.name = "UDP dropped", .udp = Udp::Dropped, .tcp = Tcp::Answers, .over = Over::Tcp},
    {.name = "only TCP answers", .udp = Udp::Refused, .tcp = Tcp::Answers, .over = Over::Tcp},
    {.name = "a QUIC handshake that never ends, TCP refused",
     .udp = Udp::Dropped,
     .tcp = Tcp::Refused,
     .over = Over::Neither,
     .cause = "TLS handshake timed out after 10 s"},
    // A proxy is reached over TCP alone.
    {.name = "through a proxy",
     .udp = Udp::Dropped,
     .tcp = Tcp::Answers,
     .viaProxy = true,
     .over = Over::Tcp},
};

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

class Http3Test : public SandboxTest {
protected:
  void SetUp() override {
    SandboxTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    WriteKeyFile(KEY);
    stack_ = LibcurlNgtcp2Http3();
    if (stack_.empty()) return;
    const std::string missing = QuicServerMissing();
    if (missing.empty()) return;
    const char* noSkip = std::getenv("ORVEX_TEST_NO_SKIP");
    if (noSkip != nullptr && std::string_view(noSkip) == "1") GTEST_FAIL() << missing;
    GTEST_SKIP() << missing;
  }

  // libcurl's QUIC stack when it does HTTP/3 on ngtcp2, else empty.
  std::string stack_;
};

TEST_F(Http3Test, OffersQuicBesideTcpOnlyWhereLibcurlHasItOnNgtcp2AndNoProxyIsUsed) {
  const bool quic = !LibcurlNgtcp2Http3().empty();
  if (!quic) std::cout << LibcurlHttp3Missing() << ": every row shows TCP alone\n";
  for (const Http3Case& c : HTTP3_CASES) {
    const bool standIn = quic && c.udp != Udp::Refused && c.udp != Udp::Dropped;
    std::optional<QuicServer> quicServer;
    std::optional<SilentUdpPort> silent;
    if (standIn)
      quicServer.emplace(c.udp == Udp::Answers          ? QuicReply::Answer
                         : c.udp == Udp::ResetsMidReply ? QuicReply::ResetMidReply
                                                        : QuicReply::AfterIdleTimeout,
                         ChatReply("echo over-quic").Body);
    else if (c.udp != Udp::Refused)
      silent.emplace();
    std::optional<FakeApiServer> tcpServer;
    if (c.tcp == Tcp::Answers) {
      tcpServer.emplace(Transport::Tls);
      tcpServer->SetReply(ChatReply("echo over-tcp"));
    }
    std::optional<ConnectProxy> proxy;
    Environment env;
    if (c.viaProxy) env = {{"HTTPS_PROXY", proxy.emplace().Url()}};

    const RunResult result = RunOrvex({"list", "files"}, "y\n", env);

    const Over over = quic ? c.over : (c.tcp == Tcp::Answers ? Over::Tcp : Over::Neither);
    const std::string cause = quic ? c.cause : "";
    const std::size_t overQuic = quicServer ? quicServer->Requests().size() : 0;
    const std::size_t overTcp = tcpServer ? tcpServer->Requests().size() : 0;
    EXPECT_EQ(overQuic, over == Over::Quic || (over == Over::Neither && standIn) ? 1u : 0u)
        << c.name;
    EXPECT_EQ(overTcp, over == Over::Tcp ? 1u : 0u) << c.name;
    if (silent) {
      // QUIC's first datagram reached the port, or nothing did.
      EXPECT_EQ(silent->Datagrams() > 0, quic && !c.viaProxy) << c.name;
    }
    if (over == Over::Neither) {
      EXPECT_EQ(result.Status, Exited(2)) << c.name;
      const std::string start = "orvex: POST " + URL + ": ";
      EXPECT_TRUE(result.Stderr.starts_with(start)) << c.name << ": " << result.Stderr;
      if (!cause.empty())
        EXPECT_EQ(result.Stderr, start + cause + "\n") << c.name;
      else
        EXPECT_EQ(result.Stderr.find("handshake"), std::string::npos) << c.name << result.Stderr;
      continue;
    }
    EXPECT_EQ(result.Status, Exited(0)) << c.name << ": " << result.Stderr;
    EXPECT_TRUE(result.Stdout.ends_with(over == Over::Quic ? "over-quic\n\n" : "over-tcp\n\n"))
        << c.name << ": " << PrintToString(result.Stdout);
    if (over == Over::Quic && overQuic == 1) expectTheRequest(quicServer->Requests()[0]);
  }
}

}  // namespace
}  // namespace orvextest
