// The cookie store on outside text: every input line as a Set-Cookie header
// line of an answer and as a page's document.cookie assignment, for fixed
// URLs of one host, then read back as Cookie headers and document.cookie.
// Whatever the lines say, a stored cookie stays within the rules: bounded,
// free of line breaks, scoped to the host that set it.
#include <algorithm>

#include "fuzz/fuzz_check.h"
#include "platform/net/cookies.h"

namespace {

constexpr std::string_view kHost = "www.example.com";

bool domainMatchesHost(const std::string& domain) {
  if (domain == kHost) return true;
  return domain.find('.') != std::string::npos && kHost.size() > domain.size() && kHost.ends_with(domain) &&
         kHost[kHost.size() - domain.size() - 1] == '.';
}

bool hasControl(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](char c) {
    auto u = static_cast<unsigned char>(c);
    return (u < 0x20 && u != '\t') || u == 0x7F;
  });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const rt::Ref<net::URL> kHttp = net::URL::URLWithString("http://www.example.com/a/b");
  static const rt::Ref<net::URL> kHttps = net::URL::URLWithString("https://www.example.com/");
  static const rt::Ref<net::URL> kOther = net::URL::URLWithString("http://other.example.com/a");
  FUZZ_CHECK(kHttp && kHttps && kOther, "the fixed URLs parse");

  // A store of its own for each input, so that inputs do not pile up.
  auto store = std::make_shared<net::HTTPCookieStorage>();
  for (std::string_view line : fuzz::lines(fuzz::text(data, size))) {
    (void)store->setCookieFromHeaderLine(line, *kHttp);
    (void)store->setCookieFromDocument(line, *kHttps);
    if (std::optional<double> date = net::HTTPCookieStorage::parseCookieDate(line)) {
      FUZZ_CHECK(*date == *date, "a cookie date is a number");
    }
  }

  std::vector<net::Cookie> all = store->cookies();
  FUZZ_CHECK(all.size() <= net::HTTPCookieStorage::kMaxCookies, "the store is bounded");
  for (const net::Cookie& c : all) {
    FUZZ_CHECK(!c.name.empty() && c.name.size() + c.value.size() <= net::HTTPCookieStorage::kMaxCookieBytes,
               "a stored cookie has a name and a bounded size");
    FUZZ_CHECK(!hasControl(c.name) && !hasControl(c.value), "a stored cookie holds no control characters");
    FUZZ_CHECK(domainMatchesHost(c.domain), "a cookie is scoped to the host that set it or a parent domain");
    FUZZ_CHECK(!c.hostOnly || c.domain == kHost, "a host-only cookie names its host");
  }
  for (const auto& url : {kHttp, kHttps, kOther}) {
    for (const std::string& header : {store->cookieHeaderForURL(*url), store->documentCookieForURL(*url)}) {
      FUZZ_CHECK(header.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos,
                 "a cookie header holds no line break");
    }
    for (const net::Cookie& c : store->cookiesForURL(*url, false)) {
      FUZZ_CHECK(!c.httpOnly, "document.cookie never sees an HttpOnly cookie");
    }
    if (url == kHttp) {
      for (const net::Cookie& c : store->cookiesForURL(*url, true)) {
        FUZZ_CHECK(!c.secure, "a plain http request never carries a Secure cookie");
      }
    }
  }
  return 0;
}
