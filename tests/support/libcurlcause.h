// SPDX-License-Identifier: MIT
#pragma once

// What the libcurl the tests are linked with says of a failure, taken from a direct call
// that fails the same way, so that a test expects the cause of the installed libcurl
// rather than a copy of one version's wording.

#include <string>

namespace orvextest {

// The error buffer of a direct transfer to address (curl_easy_strerror when the buffer
// is empty), through proxy, or with no proxy at all when it is empty, given up when it
// has not connected within connectLimitMs (0: libcurl's default). When the transfer
// succeeds, a text orvex never writes, so that an expectation built on it fails.
[[nodiscard]] std::string LibcurlTransferError(const std::string& address,
                                               const std::string& proxy = "",
                                               long connectLimitMs = 0);

// The QUIC stack of the libcurl loaded here ("ngtcp2/1.24.0 nghttp3/1.17.0") where it
// does HTTP/3 on ngtcp2 over the OpenSSL major version these tests and orvex are built
// with, which orvex needs to offer QUIC, or the empty text; Http3Missing says then what
// it has instead.
[[nodiscard]] std::string LibcurlNgtcp2Http3();
[[nodiscard]] std::string LibcurlHttp3Missing();

// curl_url_strerror of parsing address as a URL; when it parses, the same text orvex
// never writes as LibcurlTransferError's.
[[nodiscard]] std::string LibcurlUrlError(const std::string& address);

}  // namespace orvextest
