/*
 * Makes, on each call, a self-signed X.509 certificate for one host and returns it followed by the
 * signing key in PEM. Every certificate uses the same P-256 key, generated on first use and kept
 * for the process. The host becomes the subject's common name and the single subject alternative
 * name, as an IP entry when it parses as an IPv4 or IPv6 address and as DNS otherwise. Each
 * certificate is valid from one day before the call to thirty days after it.
 */
#include "platform/web/webkit/tls_leaf.h"

#include <arpa/inet.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>

namespace web::webkit {

namespace {

// One deleter for every OpenSSL type held here, so each unique_ptr calls the matching free
// function on every return path.
struct Free {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
  void operator()(X509* x) const { X509_free(x); }
  void operator()(BIO* b) const { BIO_free(b); }
  void operator()(X509_EXTENSION* e) const { X509_EXTENSION_free(e); }
};

EVP_PKEY* processKey() {
  // If generation fails this stays null for good, so every later call reports that no key could be
  // made.
  static EVP_PKEY* key = EVP_EC_gen("P-256");  // lives for the process
  return key;
}

bool isAddress(const std::string& host) {
  unsigned char buffer[16];
  return inet_pton(AF_INET, host.c_str(), buffer) == 1 || inet_pton(AF_INET6, host.c_str(), buffer) == 1;
}

}  // namespace

std::string leafCertificatePEM(const std::string& host, std::string* error) {
  auto fail = [error](const char* why) {
    if (error) *error = why;
    return std::string();
  };
  EVP_PKEY* key = processKey();
  if (!key) return fail("no key could be made");
  std::unique_ptr<X509, Free> cert(X509_new());
  if (!cert) return fail("no certificate could be made");
  unsigned char serial[16];
  RAND_bytes(serial, sizeof serial);
  // Clearing the top bit keeps the random 16-byte serial a positive DER integer.
  serial[0] &= 0x7f;
  BIGNUM* number = BN_bin2bn(serial, sizeof serial, nullptr);
  BN_to_ASN1_INTEGER(number, X509_get_serialNumber(cert.get()));
  BN_free(number);
  // The value 2 means X.509 version 3, which the subject alternative name extension needs.
  X509_set_version(cert.get(), 2);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -24 * 3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 30L * 24 * 3600);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  // The common name is capped at 64 characters, while the full host name still goes into the
  // alternative name below.
  std::string common = host.substr(0, 64);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(common.c_str()), -1,
                             -1, 0);
  X509_set_issuer_name(cert.get(), name);
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, cert.get(), cert.get(), nullptr, nullptr, 0);
  std::string names = (isAddress(host) ? "IP:" : "DNS:") + host;
  std::unique_ptr<X509_EXTENSION, Free> alt(X509V3_EXT_conf_nid(nullptr, &ctx, NID_subject_alt_name, names.c_str()));
  if (!alt || !X509_add_ext(cert.get(), alt.get(), -1)) return fail("the host's name does not fit a certificate");
  if (!X509_sign(cert.get(), key, EVP_sha256())) return fail("the certificate could not be signed");
  std::unique_ptr<BIO, Free> out(BIO_new(BIO_s_mem()));
  if (!PEM_write_bio_X509(out.get(), cert.get()) ||
      !PEM_write_bio_PrivateKey(out.get(), key, nullptr, nullptr, 0, nullptr, nullptr))
    return fail("the certificate could not be written");
  char* data = nullptr;
  long size = BIO_get_mem_data(out.get(), &data);
  return std::string(data, static_cast<size_t>(size));
}

}  // namespace web::webkit
