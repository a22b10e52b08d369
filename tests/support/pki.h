// SPDX-License-Identifier: MIT
#pragma once

#include <string>

namespace orvextest {

// A certificate and its private key, both PEM.
struct TlsIdentity {
  std::string CertificatePem;
  std::string KeyPem;
};

// The certificates every test shares, all EC P-256.
struct TestPki {
  TlsIdentity Ca;               // held by every trust store the sandbox sets up
  TlsIdentity Server;           // api.openai.com, localhost and 127.0.0.1, issued by Ca
  TlsIdentity UntrustedServer;  // the same names, issued by a CA no trust store holds
  TlsIdentity OtherNameServer;  // issued by Ca for other.example alone
};

// Made on first use, once per process; safe to call from any thread.
[[nodiscard]] const TestPki& Pki();

// OpenSSL's hash of the certificate's subject name, which names its "<hash>.N" links
// in a certificate directory. Throws std::runtime_error on a PEM that does not parse.
[[nodiscard]] unsigned long SubjectHash(const std::string& certificatePem);

// The certificate in DER, the binary form. Throws like SubjectHash.
[[nodiscard]] std::string CertificateDer(const std::string& certificatePem);

// Throws std::runtime_error "<what>: <OpenSSL's first queued error>" and clears the queue.
[[noreturn]] void ThrowOpenSslError(const std::string& what);

}  // namespace orvextest
