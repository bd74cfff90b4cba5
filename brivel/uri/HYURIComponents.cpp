/*
 * Splits a URL into eight stored components, kept percent-encoded, and builds a URL text back from
 * them. The class and instance initializers both run parseURL on a fresh object; the instance
 * forms then copy its fields into this object through take. Getters decode the stored texts and
 * setters escape theirs with the hyuri helpers, while the percent-encoded accessors store and read
 * them unchanged. buildString joins the components and URL() parses that text again. The path
 * segment list is cached until take clears it.
 */
#include "brivel/uri/HYURIComponents.h"

#include <charconv>
#include <functional>

#include "brivel/uri/HYUtilURI.h"
#include "brivel/uri/uri_text.h"
#include "platform/foundation/format.h"
#include "platform/net/url.h"

// The text-taking selectors answer nil for an argument that has no text form, so the empty
// fallback in `text` is only reached with a value that has one.
RT_DEFINE_CLASS(HYURIComponents, [](rt::ClassBuilder<HYURIComponents>& b) {
  auto text = [](const rt::Id& value) { return ns::textOf(value).value_or(""); };
  b.classMethod("componentsWithURL:resolvingAgainstBaseURL:", &HYURIComponents::componentsWithURL);
  b.classMethod("componentsWithString:", [text](rt::Id value) -> rt::Ref<HYURIComponents> {
    if (!ns::textOf(value)) return nullptr;
    return HYURIComponents::componentsWithString(text(value));
  });
  b.method("initWithURL:resolvingAgainstBaseURL:", &HYURIComponents::initWithURL);
  b.method("initWithString:", [text](HYURIComponents& c, rt::Id value) -> rt::Ref<HYURIComponents> {
    if (!ns::textOf(value)) return nullptr;
    return c.initWithString(text(value));
  });
})

namespace {

using Component = net::URL::Component;

bool isSchemeCharacter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

bool schemeIsValid(std::string_view scheme) {
  for (char c : scheme)
    if (!isSchemeCharacter(c)) return false;
  return true;
}

// The scheme checks in parseURL and setScheme raise through this one helper, so both give the same
// exception and message.
[[noreturn]] void raiseScheme() { rt::raise(rt::kInvalidArgumentException, "invalid characters in scheme"); }

// Only Double and Int numbers are tested; a number of any other kind counts as non-negative and is
// accepted by setPort.
bool isNegative(const ns::Number& n) {
  switch (n.kind()) {
    case ns::Number::Kind::Double: return n.doubleValue() < 0;
    case ns::Number::Kind::Int: return n.longLongValue() < 0;
    default: return false;
  }
}

// decoded and escaped pass an absent component through as absent, so a cleared component never
// becomes an empty text.
std::optional<std::string> decoded(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return hyuri::decode(*text);
}

std::optional<std::string> escaped(std::optional<std::string_view> text, std::string_view extra) {
  if (!text) return std::nullopt;
  return hyuri::escape(*text, extra);
}

std::string_view slice(std::string_view text, const rt::Range& r) { return text.substr(r.location, r.length); }

const char* orNull(const std::optional<std::string>& text) { return text ? text->c_str() : nullptr; }

// An absent component adds 0 to the sum in hash().
size_t hashOf(const std::optional<std::string>& text) { return text ? std::hash<std::string>{}(*text) : 0; }

}  // namespace

rt::Ref<HYURIComponents> HYURIComponents::componentsWithURL(const rt::Ref<net::URL>& url, bool resolvingAgainstBaseURL) {
  // Answers nil only for a nil URL; a bad scheme raises instead, because parseURL is called with
  // raising on and its result is not checked.
  if (!url) return nullptr;
  auto components = std::make_shared<HYURIComponents>();
  // The absolute form is used only when the flag is set and the URL has a base; a URL without a
  // base is parsed as it stands.
  const rt::Ref<net::URL> absolute = resolvingAgainstBaseURL && url->baseURL() ? url->absoluteURL() : nullptr;
  components->parseURL(absolute ? *absolute : *url, true);
  return components;
}

rt::Ref<HYURIComponents> HYURIComponents::componentsWithString(std::string_view text) {
  const rt::Ref<net::URL> url = net::URL::URLWithString(text);
  if (!url) return nullptr;
  auto components = std::make_shared<HYURIComponents>();
  // Raising is off here, so a scheme that fails the check gives nil rather than an exception.
  if (!components->parseURL(*url, false)) return nullptr;
  return components;
}

rt::Ref<HYURIComponents> HYURIComponents::initWithURL(const rt::Ref<net::URL>& url, bool resolvingAgainstBaseURL) {
  return take(componentsWithURL(url, resolvingAgainstBaseURL));
}

rt::Ref<HYURIComponents> HYURIComponents::initWithString(std::string_view text) {
  return take(componentsWithString(text));
}

// Copies every component from a freshly parsed object into this one and answers this object; on
// nil it changes nothing.
rt::Ref<HYURIComponents> HYURIComponents::take(const rt::Ref<HYURIComponents>& parsed) {
  if (!parsed) return nullptr;
  m_scheme = parsed->m_scheme;
  m_user = parsed->m_user;
  m_password = parsed->m_password;
  m_host = parsed->m_host;
  m_port = parsed->m_port;
  m_path = parsed->m_path;
  m_query = parsed->m_query;
  m_fragment = parsed->m_fragment;
  // The cached segments belong to the old path, so they are dropped and getPathSegments makes them
  // again from the new one.
  m_pathSegments.reset();
  return std::static_pointer_cast<HYURIComponents>(self());
}

bool HYURIComponents::parseURL(const net::URL& url, bool raiseOnBadScheme) {
  // Every component range below is an offset into this relative text, so slices are taken from it
  // and not from the absolute text.
  const std::string_view text = url.relativeString();
  // The path starts present and empty, so every parsed URL has a path, even if only "", while
  // path() still answers nullopt for it.
  m_path = std::string();

  // Scheme. A text whose ":" is not followed by "/" reads as a path after the
  // ":" (the URL type already splits it so), which is what the inserted "/"
  // of the original procedure achieves.
  const auto schemeRange = url.rangeOfComponent(Component::Scheme);
  bool schemeThenSlashes = false;
  if (schemeRange) {
    const std::string_view scheme = slice(text, *schemeRange);
    if (!schemeIsValid(scheme)) {
      if (raiseOnBadScheme) raiseScheme();
      return false;
    }
    m_scheme = std::string(scheme);
    schemeThenSlashes = text.substr(schemeRange->location + schemeRange->length).starts_with("://");
  }

  if (auto r = url.rangeOfComponent(Component::User)) m_user = std::string(slice(text, *r));
  if (auto r = url.rangeOfComponent(Component::Password)) m_password = std::string(slice(text, *r));

  // An empty host counts as none, except right after "scheme://" (a file URL
  // with three slashes), where it is the empty text.
  const auto hostRange = url.rangeOfComponent(Component::Host);
  if (hostRange && hostRange->length > 0) {
    m_host = std::string(slice(text, *hostRange));
  } else if (schemeThenSlashes) {
    m_host = std::string();
  }

  if (auto r = url.rangeOfComponent(Component::Port); r && r->length > 0) {
    const std::string_view digits = slice(text, *r);
    // Digits beyond 64 bits give no port rather than a wrong one.
    int64_t value = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec == std::errc() && end == digits.data() + digits.size()) m_port = ns::num(static_cast<long long>(value));
  }

  // Path with its ";" parameter part.
  const auto pathRange = url.rangeOfComponent(Component::Path);
  const auto paramRange = url.rangeOfComponent(Component::ParameterString);
  std::string_view rawPath;
  if (pathRange) {
    // With a parameter string the path runs on to the end of the parameters, so "/a;p" keeps ";p"
    // rather than stopping at "/a".
    const uint64_t end = paramRange ? paramRange->location + paramRange->length : pathRange->location + pathRange->length;
    rawPath = text.substr(pathRange->location, end - pathRange->location);
  } else if (paramRange && paramRange->length > 0) {
    // With no path range the slice starts one character before the parameters, so the separator in
    // front of them is kept.
    rawPath = text.substr(paramRange->location - 1, paramRange->length + 1);
  }
  // An empty raw path leaves m_path as "" from the top of the method.
  if (!rawPath.empty()) m_path = HYUtilURI::removeDotSegments(rawPath);

  if (auto r = url.rangeOfComponent(Component::Query)) m_query = std::string(slice(text, *r));
  if (auto r = url.rangeOfComponent(Component::Fragment)) m_fragment = std::string(slice(text, *r));
  return true;
}

std::optional<std::string> HYURIComponents::user() const { return decoded(m_user); }
std::optional<std::string> HYURIComponents::password() const { return decoded(m_password); }

std::optional<std::string> HYURIComponents::host() const {
  if (!m_host || m_host->empty()) return std::nullopt;
  return hyuri::decode(*m_host);
}

std::optional<std::string> HYURIComponents::path() const {
  if (!m_path || m_path->empty()) return std::nullopt;
  // A stored relative path gains a leading "/": "a/b" is answered as the decoded "/a/b".
  if (m_path->front() == '/') return hyuri::decode(*m_path);
  return hyuri::decode("/" + *m_path);
}

std::optional<std::string> HYURIComponents::query() const { return decoded(m_query); }
std::optional<std::string> HYURIComponents::fragment() const { return decoded(m_fragment); }

void HYURIComponents::setScheme(std::optional<std::string_view> scheme) {
  if (scheme && !schemeIsValid(*scheme)) raiseScheme();
  // The scheme is stored as given, without escaping, once it passes the character check.
  m_scheme = scheme ? std::optional<std::string>(std::string(*scheme)) : std::nullopt;
}

void HYURIComponents::setUser(std::optional<std::string_view> user) { m_user = escaped(user, hyuri::kEscapeUser); }

void HYURIComponents::setPassword(std::optional<std::string_view> password) {
  m_password = escaped(password, hyuri::kEscapePassword);
}

void HYURIComponents::setHost(std::optional<std::string_view> host) {
  // Only a text of at least two characters framed by "[" and "]" takes this branch; "[]" escapes
  // an empty inside and stays "[]".
  if (host && host->size() >= 2 && host->front() == '[' && host->back() == ']') {
    // An IP literal: the colons inside the brackets stay as they are.
    m_host = "[" + hyuri::escape(host->substr(1, host->size() - 2), hyuri::kEscapeIPv6Host) + "]";
    return;
  }
  m_host = escaped(host, hyuri::kEscapeHost);
}

void HYURIComponents::setPort(const rt::Ref<ns::Number>& port) {
  if (port && isNegative(*port))
    rt::raise(rt::kInvalidArgumentException, ns::format("Invalid port: %@; can't be negative", port));
  m_port = port;
}

void HYURIComponents::setPath(std::optional<std::string_view> path) { m_path = escaped(path, hyuri::kEscapePath); }
void HYURIComponents::setQuery(std::optional<std::string_view> query) { m_query = escaped(query, hyuri::kEscapeQuery); }

void HYURIComponents::setFragment(std::optional<std::string_view> fragment) {
  m_fragment = escaped(fragment, hyuri::kEscapeFragment);
}

std::optional<std::string> HYURIComponents::buildString() const {
  // Any present user, password, host or port means an authority, even an empty host.
  const bool hasAuthority = m_user || m_password || m_host || m_port;
  if (hasAuthority) {
    // With an authority the path must be empty or begin with "/" or "~"; for example host "h" and
    // path "x" would build "//hx", so nothing is built.
    if (m_path && !m_path->empty() && m_path->front() != '/' && m_path->front() != '~') return std::nullopt;
  } else if (m_path && m_path->starts_with("//")) {
    return std::nullopt;
  }
  std::string text;
  if (m_scheme) {
    text += *m_scheme;
    text += ':';
  }
  // "//" introduces an authority and nothing else: "tel:555" and
  // "mailto:a@b" keep their meaning, and a host without a scheme stays a host.
  if (hasAuthority) text += "//";
  if (m_user) text += *m_user;
  if (m_password) {
    text += ':';
    text += *m_password;
  }
  // For example user "u" and password "p" give "u:p@"; a password alone gives ":p@".
  if (m_user || m_password) text += '@';
  if (m_host) text += *m_host;
  if (m_port) {
    text += ':';
    text += std::to_string(m_port->unsignedLongLongValue());
  }
  if (m_path) text += *m_path;
  if (m_query) {
    text += '?';
    text += *m_query;
  }
  if (m_fragment) {
    text += '#';
    text += *m_fragment;
  }
  return text;
}

rt::Ref<net::URL> HYURIComponents::URL() const { return URLRelativeToURL(nullptr); }

rt::Ref<net::URL> HYURIComponents::URLRelativeToURL(const rt::Ref<net::URL>& base) const {
  const std::optional<std::string> text = buildString();
  if (!text) return nullptr;
  // A built text that the URL type still rejects gives nil here as well.
  return net::URL::URLWithString(*text, base);
}

const std::vector<std::string>& HYURIComponents::getPathSegments() {
  // The list is made once; later setters do not clear it, only take does.
  if (!m_pathSegments) m_pathSegments = createPathSegments();
  return *m_pathSegments;
}

// Splits at every "/", keeping empty pieces: "/a/b" gives "", "a", "b"; "a/" gives "a", ""; an
// absent or empty path gives one empty segment.
std::vector<std::string> HYURIComponents::createPathSegments() const {
  std::vector<std::string> segments;
  const std::string_view path = m_path ? std::string_view(*m_path) : std::string_view();
  size_t from = 0;
  for (;;) {
    const size_t slash = path.find('/', from);
    if (slash == std::string_view::npos) {
      segments.emplace_back(path.substr(from));
      return segments;
    }
    segments.emplace_back(path.substr(from, slash - from));
    from = slash + 1;
  }
}

bool HYURIComponents::isEqual(const rt::Object* other) const {
  // An object of any other class is never equal, even with the same URL text.
  const auto* o = dynamic_cast<const HYURIComponents*>(other);
  if (!o) return false;
  return m_scheme == o->m_scheme && m_user == o->m_user && m_password == o->m_password && m_host == o->m_host &&
         ns::equalObjects(m_port, o->m_port) && m_path == o->m_path && m_query == o->m_query &&
         m_fragment == o->m_fragment;
}

// Each field adds its own hash, so equal fields give equal sums in any order of evaluation.
size_t HYURIComponents::hash() const {
  return hashOf(m_scheme) + hashOf(m_user) + hashOf(m_password) + hashOf(m_host) + (m_port ? m_port->hash() : 0) +
         hashOf(m_path) + hashOf(m_query) + hashOf(m_fragment);
}

rt::Ref<HYURIComponents> HYURIComponents::copyWithZone() const {
  auto c = std::make_shared<HYURIComponents>();
  // The scheme and port go through their setters and so pass their checks again; the other fields
  // are copied as stored, not escaped twice.
  c->setScheme(m_scheme);
  c->setPort(m_port);
  c->m_user = m_user;
  c->m_password = m_password;
  c->m_host = m_host;
  c->m_path = m_path;
  c->m_query = m_query;
  c->m_fragment = m_fragment;
  return c;
}

rt::Id HYURIComponents::copy() const { return copyWithZone(); }

// Absent components are passed as null pointers to the "%s" slots.
std::string HYURIComponents::description() const {
  return rt::Object::description() +
         ns::format(" {scheme = %s, user = %s, password = %s, host = %s, port = %@, path = %s, query = %s, fragment = %s}",
                    orNull(m_scheme), orNull(m_user), orNull(m_password), orNull(m_host), m_port, orNull(m_path),
                    orNull(m_query), orNull(m_fragment));
}
