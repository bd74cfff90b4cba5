// The URL-loading system's errors: the domain "NSURLErrorDomain" and the
// platform's codes that the loader and the HTTP client report.
#pragma once

#include <cstdint>
#include <string>

#include "platform/foundation/value.h"
#include "platform/net/url.h"

namespace net {

inline constexpr const char* kURLErrorDomain = "NSURLErrorDomain";
inline constexpr const char* kURLErrorFailingURLStringKey = "NSErrorFailingURLStringKey";

enum URLErrorCode : int64_t {
  kURLErrorUnknown = -1,
  kURLErrorCancelled = -999,
  kURLErrorBadURL = -1000,
  kURLErrorTimedOut = -1001,
  kURLErrorUnsupportedURL = -1002,
  kURLErrorCannotFindHost = -1003,
  kURLErrorCannotConnectToHost = -1004,
  kURLErrorNetworkConnectionLost = -1005,
  kURLErrorHTTPTooManyRedirects = -1007,
  kURLErrorRedirectToNonExistentLocation = -1010,
  kURLErrorBadServerResponse = -1011,
  kURLErrorCannotDecodeContentData = -1016,
  kURLErrorDataLengthExceedsMaximum = -1103,
  kURLErrorSecureConnectionFailed = -1200,
  kURLErrorServerCertificateUntrusted = -1202,
};

// An error of the domain with a description and, when a URL is given, its
// absolute text under kURLErrorFailingURLStringKey.
Ref<ns::Error> urlError(int64_t code, std::string description, const URL* url = nullptr);

}  // namespace net
