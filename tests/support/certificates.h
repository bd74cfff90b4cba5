// Certificates for the stand-in's HTTPS server, made with OpenSSL at start:
// a CA (P-256 key, self-signed, valid for 30 days) and a server certificate
// for 127.0.0.1, ::1 and localhost signed by it.
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <string>

namespace support {

struct X509Deleter {
  void operator()(X509* x) const { X509_free(x); }
};
struct KeyDeleter {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using X509Ptr = std::unique_ptr<X509, X509Deleter>;
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyDeleter>;

struct Certificates {
  X509Ptr ca;
  KeyPtr caKey;
  X509Ptr server;
  KeyPtr serverKey;

  // Throws std::runtime_error when OpenSSL fails.
  static Certificates make();
  // PEM text of a certificate.
  static std::string pem(X509* certificate);
};

}  // namespace support
