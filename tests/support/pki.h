#pragma once

#include <string>
#include <vector>

namespace orvextest {

// A certificate and its private key, both PEM.
struct TlsIdentity {
  std::string CertificatePem;
  std::string KeyPem;
};

// What a server certificate holds: subject alternative names in OpenSSL's form
// ("DNS:name", "IP:address") and its validity in seconds relative to now.
struct ServerCertificateRequest {
  std::vector<std::string> SubjectAltNames = {"DNS:api.openai.com", "DNS:localhost",
                                              "IP:127.0.0.1"};
  long ValidFromSeconds = -24L * 3600;
  long ValidUntilSeconds = 30L * 24 * 3600;
};

// The certificates every test shares, all EC P-256.
struct TestPki {
  TlsIdentity Ca;               // held by every trust store the sandbox sets up
  TlsIdentity OtherCa;          // held by none of them
  TlsIdentity Server;           // api.openai.com, localhost and 127.0.0.1, issued by Ca
  TlsIdentity UntrustedServer;  // the same names, issued by OtherCa
};

// Made on first use, once per process; safe to call from any thread.
[[nodiscard]] const TestPki& Pki();

// A new server certificate issued by ca. Throws std::runtime_error when OpenSSL fails.
[[nodiscard]] TlsIdentity IssueServerCertificate(const TlsIdentity& ca,
                                                 const ServerCertificateRequest& request = {});

// OpenSSL's hash of the certificate's subject name, which names its "<hash>.N" links
// in a certificate directory. Throws std::runtime_error on a PEM that does not parse.
[[nodiscard]] unsigned long SubjectHash(const std::string& certificatePem);

}  // namespace orvextest
