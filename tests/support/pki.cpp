// SPDX-License-Identifier: MIT
#include "support/pki.h"

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <stdexcept>

namespace orvextest {
namespace {

// Builds the tests' certificates with OpenSSL and converts certificates between PEM, X509 objects
// and DER. Pki() makes a CA first, since the server certificates are signed with its key.
// Certificates start in newCertificate, get their extensions, are signed and leave through toPem.
// Issuing parses the CA back out of its PEM, so only TlsIdentity strings pass from one step to the
// next. OpenSSL objects sit in owning pointers, so an exception from fail or check frees what was
// made before it.
struct Free {
  void operator()(X509* p) const { X509_free(p); }
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
  void operator()(BIO* p) const { BIO_free(p); }
  void operator()(X509_EXTENSION* p) const { X509_EXTENSION_free(p); }
  void operator()(BIGNUM* p) const { BN_free(p); }
  void operator()(X509_NAME* p) const { X509_NAME_free(p); }
};
using X509Ptr = std::unique_ptr<X509, Free>;
using KeyPtr = std::unique_ptr<EVP_PKEY, Free>;
using BioPtr = std::unique_ptr<BIO, Free>;
using ExtensionPtr = std::unique_ptr<X509_EXTENSION, Free>;
using BignumPtr = std::unique_ptr<BIGNUM, Free>;
using NamePtr = std::unique_ptr<X509_NAME, Free>;

[[noreturn]] void fail(const std::string& what) { ThrowOpenSslError("test PKI: " + what); }

// Fits calls that return exactly 1 on success. X509_sign returns the signature's size instead, so
// its callers compare with 0 themselves.
void check(int ok, const char* what) {
  if (ok != 1) fail(what);
}

KeyPtr newKey() {
  KeyPtr key(EVP_EC_gen("P-256"));
  if (!key) fail("EC key generation");
  return key;
}

// The BIO reads straight from pem's storage without a copy, so pem must outlive the returned
// pointer.
BioPtr readBio(const std::string& pem) {
  BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (!bio) fail("BIO_new_mem_buf");
  return bio;
}

X509Ptr parseCertificate(const std::string& pem) {
  const BioPtr bio = readBio(pem);
  X509Ptr cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
  if (!cert) fail("reading a PEM certificate");
  return cert;
}

KeyPtr parseKey(const std::string& pem) {
  const BioPtr bio = readBio(pem);
  KeyPtr key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
  if (!key) fail("reading a PEM key");
  return key;
}

std::string bioText(BIO* bio) {
  char* data = nullptr;
  // data points into the BIO's own memory, so the text is copied out before the caller frees the
  // BIO.
  const long size = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<std::size_t>(size));
}

TlsIdentity toPem(X509* cert, EVP_PKEY* key) {
  const BioPtr certBio(BIO_new(BIO_s_mem()));
  const BioPtr keyBio(BIO_new(BIO_s_mem()));
  if (!certBio || !keyBio) fail("BIO_new");
  check(PEM_write_bio_X509(certBio.get(), cert), "PEM_write_bio_X509");
  // A null cipher writes the key unencrypted, which lets parseKey read it back without a
  // passphrase callback.
  check(PEM_write_bio_PrivateKey(keyBio.get(), key, nullptr, nullptr, 0, nullptr, nullptr),
        "PEM_write_bio_PrivateKey");
  return {bioText(certBio.get()), bioText(keyBio.get())};
}

// value is in OpenSSL's configuration syntax. "hash" is computed from cert's public key and
// "keyid" is taken from issuer's subject key identifier, so both must be in place before this
// call. X509_add_ext stores a copy, and -1 appends it after the extensions already there.
void addExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX context;
  X509V3_set_ctx(&context, issuer, cert, nullptr, nullptr, 0);
  const ExtensionPtr extension(X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str()));
  if (!extension) fail("extension " + value);
  check(X509_add_ext(cert, extension.get(), -1), "X509_add_ext");
}

// A certificate for subjectKey named commonName, valid over [from, until] seconds from
// now, with a random serial; issuer null makes it self-signed. Extensions come later.
X509Ptr newCertificate(EVP_PKEY* subjectKey, const std::string& commonName, X509* issuer, long from,
                       long until) {
  X509Ptr cert(X509_new());
  if (!cert) fail("X509_new");
  // The field counts from zero: 2 means X.509 version 3, the version that may carry extensions.
  check(X509_set_version(cert.get(), 2), "X509_set_version");
  unsigned char serial[16];
  check(RAND_bytes(serial, sizeof serial), "RAND_bytes");
  // With the top bit clear, DER needs no leading zero byte to keep the number positive: a first
  // byte of 0xf3 becomes 0x73, and the serial stays within 16 bytes.
  serial[0] &= 0x7f;
  const BignumPtr number(BN_bin2bn(serial, sizeof serial, nullptr));
  if (!number || !BN_to_ASN1_INTEGER(number.get(), X509_get_serialNumber(cert.get())))
    fail("serial");
  if (!X509_gmtime_adj(X509_getm_notBefore(cert.get()), from) ||
      !X509_gmtime_adj(X509_getm_notAfter(cert.get()), until))
    fail("validity");
  // Made apart and copied in: OpenSSL 4 hands out a certificate's names as const.
  const NamePtr name(X509_NAME_new());
  if (!name) fail("X509_NAME_new");
  check(
      X509_NAME_add_entry_by_txt(name.get(), "O", MBSTRING_ASC,
                                 reinterpret_cast<const unsigned char*>("orvex tests"), -1, -1, 0),
      "subject O");
  check(X509_NAME_add_entry_by_txt(name.get(), "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>(commonName.c_str()), -1,
                                   -1, 0),
        "subject CN");
  check(X509_set_subject_name(cert.get(), name.get()), "subject");
  // Chain building matches this name with the issuer's subject, so it is copied from the issuer's
  // certificate.
  check(X509_set_issuer_name(cert.get(), issuer ? X509_get_subject_name(issuer) : name.get()),
        "issuer");
  check(X509_set_pubkey(cert.get(), subjectKey), "X509_set_pubkey");
  return cert;
}

TlsIdentity newCa(const std::string& commonName) {
  const KeyPtr key = newKey();
  const X509Ptr cert =
      newCertificate(key.get(), commonName, nullptr, -24L * 3600, 3650L * 24 * 3600);
  // The certificate is its own issuer here. Extensions must all be added before X509_sign, because
  // the signature covers them.
  addExtension(cert.get(), cert.get(), NID_basic_constraints, "critical,CA:TRUE");
  addExtension(cert.get(), cert.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
  addExtension(cert.get(), cert.get(), NID_subject_key_identifier, "hash");
  if (X509_sign(cert.get(), key.get(), EVP_sha256()) <= 0) fail("signing " + commonName);
  return toPem(cert.get(), key.get());
}

// A certificate for names (subject alternative names in OpenSSL's form) issued by ca,
// valid from a day ago for 30 days.
TlsIdentity newServerCertificate(const TlsIdentity& ca, const std::string& names) {
  const X509Ptr caCert = parseCertificate(ca.CertificatePem);
  const KeyPtr caKey = parseKey(ca.KeyPem);
  const KeyPtr key = newKey();
  // The common name is the same in every server certificate. They differ in their subject
  // alternative names, which host checks use when there are any.
  const X509Ptr cert =
      newCertificate(key.get(), "api.openai.com", caCert.get(), -24L * 3600, 30L * 24 * 3600);
  addExtension(cert.get(), caCert.get(), NID_basic_constraints, "critical,CA:FALSE");
  addExtension(cert.get(), caCert.get(), NID_key_usage, "critical,digitalSignature");
  addExtension(cert.get(), caCert.get(), NID_ext_key_usage, "serverAuth");
  addExtension(cert.get(), caCert.get(), NID_subject_key_identifier, "hash");
  // Copies the subject key identifier that newCa gave the CA; "always" turns a missing one into an
  // error.
  addExtension(cert.get(), caCert.get(), NID_authority_key_identifier, "keyid:always");
  addExtension(cert.get(), caCert.get(), NID_subject_alt_name, names);
  if (X509_sign(cert.get(), caKey.get(), EVP_sha256()) <= 0) fail("signing the server certificate");
  return toPem(cert.get(), key.get());
}

}  // namespace

// If making the certificates throws, the static stays uninitialised and the next call tries again.
const TestPki& Pki() {
  static const TestPki pki = [] {
    TestPki made;
    made.Ca = newCa("orvex test CA");
    const std::string names = "DNS:api.openai.com,DNS:localhost,IP:127.0.0.1";
    made.Server = newServerCertificate(made.Ca, names);
    // This CA is a temporary: its certificate and key are gone after this statement.
    made.UntrustedServer = newServerCertificate(newCa("orvex untrusted CA"), names);
    made.OtherNameServer = newServerCertificate(made.Ca, "DNS:other.example");
    return made;
  }();
  return pki;
}

unsigned long SubjectHash(const std::string& certificatePem) {
  return X509_subject_name_hash(parseCertificate(certificatePem).get());
}

std::string CertificateDer(const std::string& certificatePem) {
  const X509Ptr cert = parseCertificate(certificatePem);
  // With a null output, i2d_X509 only reports the encoded length.
  const int length = i2d_X509(cert.get(), nullptr);
  if (length <= 0) fail("encoding a certificate as DER");
  std::string der(static_cast<std::size_t>(length), '\0');
  // i2d_X509 moves out past the bytes it writes, so it gets a separate pointer rather than the
  // string's own.
  auto* out = reinterpret_cast<unsigned char*>(der.data());
  if (i2d_X509(cert.get(), &out) != length) fail("encoding a certificate as DER");
  return der;
}

// text keeps its initial value when the queue is empty, so a failed newKey could read "test PKI:
// EC key generation: no OpenSSL error".
void ThrowOpenSslError(const std::string& what) {
  char text[256] = "no OpenSSL error";
  if (const unsigned long code = ERR_get_error()) ERR_error_string_n(code, text, sizeof text);
  ERR_clear_error();
  throw std::runtime_error(what + ": " + text);
}

}  // namespace orvextest
