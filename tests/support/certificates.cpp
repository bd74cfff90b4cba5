/*
 * Builds a two-level certificate chain with OpenSSL. make() generates a P-256 key and a
 * self-signed CA certificate, then a second key whose server certificate the CA key signs.
 * makeCertificate gives each certificate a random 128-bit serial, a validity window, an O and CN
 * subject, the signer's subject as issuer, and CA or server extensions chosen by isCA. Every
 * failing OpenSSL step goes through check and throws std::runtime_error naming that step, and pem
 * renders a certificate as PEM text through a memory BIO.
 */
#include "tests/support/certificates.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

#include <stdexcept>

namespace support {

namespace {

// The message names the failed step, e.g. "certificate: signing failed".
void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("certificate: ") + what + " failed");
}

KeyPtr makeKey() {
  KeyPtr key(EVP_EC_gen("P-256"));
  check(key != nullptr, "key generation");
  return key;
}

// The context names both the issuer and the subject, so that "keyid:always" can copy the issuer's
// subject key identifier. The certificate keeps its own copy of the extension, so ext is freed
// here.
void addExtension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  check(ext != nullptr, "extension");
  check(X509_add_ext(cert, ext, -1) == 1, "adding an extension");
  X509_EXTENSION_free(ext);
}

X509Ptr makeCertificate(EVP_PKEY* key, const char* commonName, X509* issuer, EVP_PKEY* issuerKey, bool isCA) {
  X509Ptr cert(X509_new());
  check(cert != nullptr, "X509_new");
  // Version numbers are zero-based, so 2 encodes X.509 v3, the version that carries extensions.
  check(X509_set_version(cert.get(), 2) == 1, "version");
  unsigned char serial[16];
  check(RAND_bytes(serial, sizeof serial) == 1, "serial");
  serial[0] &= 0x7F;  // positive
  BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
  check(bn && BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get())), "serial");
  BN_free(bn);
  // Validity starts one hour in the past, so a verifier whose clock lags a little still accepts
  // it. It ends 30 days (2,592,000 s) ahead.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 30L * 24 * 3600);
  check(X509_set_pubkey(cert.get(), key) == 1, "public key");
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Zolvan stand-in"), -1, -1,
                             0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0);
  X509* signer = issuer ? issuer : cert.get();
  check(X509_set_issuer_name(cert.get(), X509_get_subject_name(signer)) == 1, "issuer");
  // The subject key identifier must be added before the authority one. For a self-signed
  // certificate the signer is this certificate, so "keyid:always" reads the identifier just added.
  addExtension(cert.get(), signer, NID_subject_key_identifier, "hash");
  addExtension(cert.get(), signer, NID_authority_key_identifier, "keyid:always");
  if (isCA) {
    addExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE,pathlen:0");
    addExtension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    addExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
    addExtension(cert.get(), signer, NID_key_usage, "critical,digitalSignature");
    addExtension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
    addExtension(cert.get(), signer, NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1,IP:::1");
  }
  check(X509_sign(cert.get(), issuerKey ? issuerKey : key, EVP_sha256()) > 0, "signing");
  return cert;
}

}  // namespace

// The CA is made first because the server certificate takes c.ca as issuer and c.caKey as signing
// key.
Certificates Certificates::make() {
  Certificates c;
  c.caKey = makeKey();
  c.ca = makeCertificate(c.caKey.get(), "Zolvan stand-in CA", nullptr, nullptr, true);
  c.serverKey = makeKey();
  c.server = makeCertificate(c.serverKey.get(), "127.0.0.1", c.ca.get(), c.caKey.get(), false);
  return c;
}

// BIO_get_mem_data points into the BIO's buffer, so the bytes are copied into out before BIO_free
// releases it.
std::string Certificates::pem(X509* certificate) {
  BIO* bio = BIO_new(BIO_s_mem());
  check(bio && PEM_write_bio_X509(bio, certificate) == 1, "PEM");
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  std::string out(data, static_cast<size_t>(n));
  BIO_free(bio);
  return out;
}

}  // namespace support
