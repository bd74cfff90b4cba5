// The process-wide list of request handlers that the intercepting URL
// protocol (HYWebViewURLProtocol) answers the web views' loads with.
//
// Each registration appends one matcher (a URL test and a handler); nothing
// is removed one by one. The one exception: a literal host-and-path
// registration identical to an earlier one is kept aside while that one is
// ahead of it unchanged (see handleRequestsWithLiteralHost), and its
// registrant may drop it (dropKeptAside). The first
// registered matcher whose test holds for a request's URL answers it. The
// URL tests are predicates on the URL's parts (scheme, host, path):
// "MATCHES[cd]" tests whole, case- and diacritic-insensitive regular
// expressions, so the patterns given here are regular expressions (ICU
// syntax); a pattern that does not compile never matches.
//
// The first operation on the proxy empties the list, builds the user-agent
// and loop tests and registers the protocol with the URL-loading system.
// Thread-safe: one lock guards the list.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "brivel/webview/HYWebViewRequestMatcher.h"
#include "platform/net/url.h"

class HYWebViewProxy {
 public:
  // "scheme MATCHES[cd] %@"
  static void handleRequestsWithScheme(const std::optional<std::string>& scheme, HYWebViewRequestHandler handler);
  // "host MATCHES[cd] %@"
  static void handleRequestsWithHost(const std::optional<std::string>& host, HYWebViewRequestHandler handler);
  // "host MATCHES[cd] %@ AND path MATCHES[cd] %@" with the normalised path.
  static void handleRequestsWithHost(const std::optional<std::string>& host, const std::optional<std::string>& path,
                                     HYWebViewRequestHandler handler);
  // The same test with host and path as literal text (their regular-expression
  // characters escaped), for the image setter. A registration identical to
  // one ahead of it that still has the test it was registered with could
  // never answer, so it is kept aside instead of being walked by every
  // request; it takes its place in the list only if that earlier one's test
  // is changed (setPredicate). Which matcher answers a URL is the same as if
  // every registration were in the list.
  // Answers the registration's number, which dropKeptAside takes.
  static uint64_t handleRequestsWithLiteralHost(const std::string& host, const std::string& path,
                                                HYWebViewRequestHandler handler);
  // Drops literal registrations (host, path and the number given at
  // registration) that are still kept aside behind an earlier one: they
  // could never answer. A registration in the list stays.
  struct LiteralRegistration {
    std::string host;
    std::string path;
    uint64_t number = 0;
  };
  static void dropKeptAside(const std::vector<LiteralRegistration>& registrations);
  // The number of literal registrations kept aside.
  static size_t keptAsideCount();
  // handleRequestsWithHost:pathPrefix:handler: -- the same test with
  // "^<normalised prefix>.*" as the path pattern.
  static void handleRequestsWithHost_pathPrefix(const std::optional<std::string>& host,
                                                const std::optional<std::string>& pathPrefix,
                                                HYWebViewRequestHandler handler);
  // handleRequestsMatching:handler: -- any URL test; a null test is kept
  // and never matches.
  static void handleRequestsMatching(rt::Ref<ns::Predicate> predicate, HYWebViewRequestHandler handler);
  // Replaces the list by an empty one.
  static void removeAllHandlers();
  // The number of matchers in the list (literal registrations kept aside are
  // not in it).
  static size_t handlerListSize();

  // _normalizePath: -- the path unchanged when it begins with "/", else "/"
  // before it; null stays null.
  static std::optional<std::string> _normalizePath(const std::optional<std::string>& path);

  // The first matcher (in registration order) whose test holds for the URL;
  // nil for a null URL or when none holds.
  // For a URL whose host and path are ASCII, an index of the literal
  // registrations answers without walking them; the answer is the walk's.
  static rt::Ref<HYWebViewRequestMatcher> firstMatcherForURL(const rt::Ref<net::URL>& url);
  // The same answer from the ordered walk of the whole list.
  static rt::Ref<HYWebViewRequestMatcher> firstMatcherForURLByWalking(const rt::Ref<net::URL>& url);
  // The user-agent test "self MATCHES '^Mozilla.*Mac OS X.*'" and the loop
  // test "self.fragment ENDSWITH '__webviewproxyreq__'".
  static const rt::Ref<ns::Predicate>& userAgentTest();
  static const rt::Ref<ns::Predicate>& loopTest();
  // The user-agent test on a header's text. A web view sends the same text
  // with every request, so the last text and its answer are kept (the test
  // depends on the text alone).
  static bool userAgentTestHolds(const std::string& agent);

  // initialize -- runs once, before the first operation on the proxy.
  static void initialize();
};
