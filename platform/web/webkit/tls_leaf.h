// Certificates for the https loads the engine's proxy ends itself: one key
// made for the process (P-256, in memory only) and, per host, a certificate
// of that key signed by itself for the host's name. WebKit is told to accept
// exactly that certificate for that host; nothing else trusts it, and
// nothing of it is written anywhere.
#pragma once

#include <string>

namespace web::webkit {

// The certificate for `host` followed by the key, in PEM; "" with `error`
// set when it cannot be made.
std::string leafCertificatePEM(const std::string& host, std::string* error);

}  // namespace web::webkit
