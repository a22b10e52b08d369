// SPDX-License-Identifier: MIT
// Runs orvex's exchange in-process, for the benchmark. Run it inside orvex-sandbox.
//
//   exchange-probe body REQUEST   prints the body orvex posts for REQUEST, as a local
//                                 plain-HTTP server received it, so curl can send the same
//   exchange-probe time RUNS      prints the median milliseconds of one exchange, in a
//                                 process that has made one already, against a local
//                                 plain-HTTP server and against the sandbox's TLS server

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "apiclient/apiclient.h"
#include "support/fakeserver.h"

namespace {

using namespace orvextest;

constexpr int WARMUPS = 3;

Orvex client(const std::string& url) {
  Orvex orvex;
  if (!url.empty()) orvex.CompletionUrl = url;
  orvex.ApiKey = "sk-orvex-bench";
  return orvex;
}

// The answer must come back, or the figure would time a failure.
void exchange(const Orvex& orvex) {
  if (orvex.Completions("list files").empty()) {
    std::fputs("exchange-probe: the exchange returned no answer\n", stderr);
    std::exit(2);
  }
}

double medianMilliseconds(const Orvex& orvex, int runs) {
  for (int i = 0; i < WARMUPS; ++i) exchange(orvex);
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    exchange(orvex);
    times.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
            .count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

int printBody(std::string_view request) {
  FakeApiServer server(Transport::Plain, 0);
  const Orvex orvex = client(server.Url() + "/v1/chat/completions");
  static_cast<void>(orvex.Completions(request));
  const std::vector<RecordedRequest> requests = server.Requests();
  if (requests.size() != 1) return 2;
  std::fwrite(requests.front().Body.data(), 1, requests.front().Body.size(), stdout);
  return 0;
}

int printTimes(int runs) {
  FakeApiServer server(Transport::Plain, 0);
  const double plain = medianMilliseconds(client(server.Url() + "/v1/chat/completions"), runs);
  // The default address: api.openai.com, which the sandbox points at its TLS server.
  const double tls = medianMilliseconds(client(""), runs);
  std::printf("%.2f %.2f\n", plain, tls);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const std::string_view mode = argc == 3 ? argv[1] : "";
    if (mode == "body") return printBody(argv[2]);
    if (mode == "time" && std::atoi(argv[2]) > 0) return printTimes(std::atoi(argv[2]));
    std::fputs("usage: exchange-probe body REQUEST | exchange-probe time RUNS\n", stderr);
    return 2;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "exchange-probe: %s\n", error.what());
    return 2;
  }
}
