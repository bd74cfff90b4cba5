/*
 * Parses URL text into component ranges, resolves relative references against a base, and answers
 * component queries. parse() first validates every byte of the text, then carves it into fragment,
 * scheme, authority (user, password, host, port), path, parameter string and query. Each part is
 * recorded as a range into the original text, which the URL keeps, so component getters are
 * substring copies. When a text without a scheme is given a base, URLWithString() splits both
 * texts into the five resolution parts, resolves them by RFC 3986 and stores the result as the
 * absolute text.
 */
#include "platform/net/url.h"

#include <cstring>

#include <array>
#include <cctype>
#include <charconv>
#include <filesystem>
#include <functional>

#include "platform/net/escape.h"

namespace net {

namespace {

using Component = URL::Component;

constexpr size_t idx(Component c) { return static_cast<size_t>(c); }

// Characters a URL text may hold anywhere; "[" and "]" are checked apart
// since they belong only inside the host.
constexpr std::array<bool, 256> makeTextTable() {
  // Percent is let through here, and its two hex digits are checked in parse(). Space, quotes,
  // "<", ">" and every byte above 127 stay false, so a text holding them is refused rather than
  // escaped.
  std::array<bool, 256> t{};
  for (int c = '0'; c <= '9'; ++c) t[c] = true;
  for (int c = 'A'; c <= 'Z'; ++c) t[c] = true;
  for (int c = 'a'; c <= 'z'; ++c) t[c] = true;
  for (char c : std::string_view("-_.!~*'();/?:@&=+$,%#")) t[static_cast<unsigned char>(c)] = true;
  return t;
}
constexpr std::array<bool, 256> kTextChar = makeTextTable();

bool isAlpha(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHex(char c) { return isDigit(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }
bool isSchemeChar(char c) { return isAlpha(c) || isDigit(c) || c == '+' || c == '-' || c == '.'; }

// Turns a half-open [from, to) into a location and a length; callers keep from <= to.
rt::Range span(size_t from, size_t to) { return rt::Range{from, to - from}; }

// First position of any of `chars` in [from, to), or `to`.
// The first position in [from, to) holding one of a few delimiter characters,
// or `to`. This is the parser's hot loop: a single delimiter goes to memchr,
// a short set is compared inline.
size_t findAny(std::string_view s, std::string_view chars, size_t from, size_t to) {
  // An empty or inverted window answers `to` without reading anything.
  if (from >= to) return to;
  if (chars.size() == 1) {
    const void* hit = std::memchr(s.data() + from, chars[0], to - from);
    return hit ? static_cast<size_t>(static_cast<const char*>(hit) - s.data()) : to;
  }
  for (size_t i = from; i < to; ++i) {
    const char c = s[i];
    for (char k : chars)
      if (c == k) return i;
  }
  return to;
}

// The five RFC 3986 parts used for resolution.
struct Reference {
  std::optional<std::string> scheme, authority;
  std::string path;  // with the parameter string
  std::optional<std::string> query, fragment;
};

// Each part is written only when present, so the nullopt/empty distinction survives: an empty
// query still yields a trailing "?".
std::string compose(const Reference& r) {
  std::string out;
  if (r.scheme) out += *r.scheme + ":";
  if (r.authority) out += "//" + *r.authority;
  out += r.path;
  if (r.query) out += "?" + *r.query;
  if (r.fragment) out += "#" + *r.fragment;
  return out;
}

// RFC 3986 section 5.2.3.
std::string merge(const Reference& base, const std::string& refPath) {
  if (base.authority && base.path.empty()) return "/" + refPath;
  size_t slash = base.path.rfind('/');
  if (slash == std::string::npos) return refPath;
  return base.path.substr(0, slash + 1) + refPath;
}

// RFC 3986 section 5.2.2, except that a reference with a scheme is taken as
// it stands: the platform keeps such a text unchanged, dot segments included.
std::string resolve(const Reference& base, const Reference& ref, std::string_view refText) {
  if (ref.scheme) return std::string(refText);
  Reference t;
  if (ref.authority) {
    t.authority = ref.authority;
    t.path = URL::removeDotSegments(ref.path);
    t.query = ref.query;
  } else {
    if (ref.path.empty()) {
      t.path = base.path;
      t.query = ref.query ? ref.query : base.query;
    } else {
      t.path = URL::removeDotSegments(ref.path.front() == '/' ? ref.path : merge(base, ref.path));
      t.query = ref.query;
    }
    t.authority = base.authority;
  }
  t.scheme = base.scheme;
  t.fragment = ref.fragment;
  return compose(t);
}

}  // namespace

// ---------------------------------------------------------------------------
// Parsing.

std::optional<URL::Ranges> URL::parse(std::string_view s) {
  const size_t n = s.size();
  size_t hashes = 0;
  for (size_t i = 0; i < n; ++i) {
    char c = s[i];
    if (c == '[' || c == ']') continue;  // checked against the host below
    if (!kTextChar[static_cast<unsigned char>(c)]) return std::nullopt;
    if (c == '%' && (i + 2 >= n || !isHex(s[i + 1]) || !isHex(s[i + 2]))) return std::nullopt;
    if (c == '#' && ++hashes > 1) return std::nullopt;
  }

  Ranges r;
  auto set = [&r](Component c, size_t from, size_t to) { r.r[idx(c)] = span(from, to); };

  // Everything after the only "#" is the fragment, and all later searches stop at `end`, so a "?"
  // or "/" inside the fragment is never read as structure.
  const size_t fragmentAt = s.find('#');
  const size_t end = fragmentAt == std::string_view::npos ? n : fragmentAt;
  if (fragmentAt != std::string_view::npos) set(Component::Fragment, fragmentAt + 1, n);

  // Scheme: a letter, then letters, digits, "+", "-" or ".", then ":".
  size_t pos = 0;
  // A scheme needs a leading letter and a ":" before the fragment. "1a:b" and "/x:y" have none, so
  // the parts that follow start at position 0.
  if (end > 0 && isAlpha(s[0])) {
    size_t i = 1;
    while (i < end && isSchemeChar(s[i])) ++i;
    if (i < end && s[i] == ':') {
      set(Component::Scheme, 0, i);
      pos = i + 1;
    }
  }
  set(Component::ResourceSpecifier, pos, n);

  // Authority after "//", up to "/", ";", "?" or the fragment.
  size_t hostFrom = 0, hostTo = 0;
  bool hasHost = false;
  // An authority exists only where "//" directly follows the scheme or opens the text; the
  // resource specifier recorded above runs from the scheme's ":" to the end, fragment included.
  if (end - pos >= 2 && s[pos] == '/' && s[pos + 1] == '/') {
    const size_t a = pos + 2;
    const size_t b = findAny(s, "/;?", a, end);
    set(Component::NetLocation, a, b);
    // The last "@" ends the user info, so "a@b@h" has the user info "a@b" and the host "h".
    size_t at = std::string_view::npos;
    for (size_t i = a; i < b; ++i)
      if (s[i] == '@') at = i;
    hostFrom = a;
    if (at != std::string_view::npos) {
      set(Component::UserInfo, a, at);
      // Only the first ":" splits user from password; with no ":" the whole user info is the user
      // and no password is set.
      size_t colon = findAny(s, ":", a, at);
      set(Component::User, a, colon);
      if (colon < at) set(Component::Password, colon + 1, at);
      hostFrom = at + 1;
    }
    // A bracketed host runs to the first "]" inclusive, with the brackets kept in the host range.
    // A missing "]", or anything after it other than ":", rejects the text.
    if (hostFrom < b && s[hostFrom] == '[') {
      size_t close = findAny(s, "]", hostFrom, b);
      if (close == b) return std::nullopt;
      hostTo = close + 1;
      if (hostTo < b && s[hostTo] != ':') return std::nullopt;
    } else {
      hostTo = findAny(s, ":", hostFrom, b);
    }
    hasHost = true;
    set(Component::Host, hostFrom, hostTo);
    // A port must be all digits but may be empty ("h:" sets an empty port, which port() reports as
    // absent); its size is not checked here.
    if (hostTo < b) {
      for (size_t i = hostTo + 1; i < b; ++i)
        if (!isDigit(s[i])) return std::nullopt;
      set(Component::Port, hostTo + 1, b);
    }
    pos = b;
  }
  // Brackets are legal only inside the host range found above; "/a[1]" or a bracket in the query
  // is rejected.
  for (size_t i = 0; i < n; ++i) {
    if ((s[i] == '[' || s[i] == ']') && !(hasHost && i >= hostFrom && i < hostTo)) return std::nullopt;
  }

  // Path up to the first ";" (RFC 1808 parameters), then "?" query.
  const size_t queryAt = findAny(s, "?", pos, end);
  // The parameter string starts at the first ";" of the path; with no ";", semicolon equals
  // queryAt.
  const size_t semicolon = findAny(s, ";", pos, queryAt);
  if (semicolon > pos) set(Component::Path, pos, semicolon);
  if (semicolon < queryAt) set(Component::ParameterString, semicolon + 1, queryAt);
  r.fullPath = span(pos, queryAt);
  if (queryAt < end) set(Component::Query, queryAt + 1, end);
  return r;
}

// The empty text is invalid here, though parse() itself accepts it.
bool URL::isValidURLText(std::string_view text) { return !text.empty() && parse(text).has_value(); }

// An empty text is accepted only with a base, and then resolves to the base without its fragment.
// Resolution runs once, at creation: the absolute text is computed and stored, and resolved_ marks
// that it exists.
Ref<URL> URL::URLWithString(std::string_view text, Ref<URL> base) {
  if (text.empty() && !base) return nullptr;
  auto ranges = parse(text);
  if (!ranges) return nullptr;
  auto url = std::make_shared<URL>();
  url->text_ = std::string(text);
  url->ranges_ = *ranges;
  url->base_ = std::move(base);
  if (!url->base_ || ranges->r[idx(Component::Scheme)]) {
    // The text is its own absolute text: it is not copied.
  } else {
    auto partOf = [](std::string_view t, const Ranges& rs, Component c) -> std::optional<std::string> {
      const auto& x = rs.r[idx(c)];
      if (!x) return std::nullopt;
      return std::string(t.substr(x->location, x->length));
    };
    auto referenceOf = [&](std::string_view t, const Ranges& rs) {
      Reference ref;
      ref.scheme = partOf(t, rs, Component::Scheme);
      ref.authority = partOf(t, rs, Component::NetLocation);
      ref.path = std::string(t.substr(rs.fullPath.location, rs.fullPath.length));
      ref.query = partOf(t, rs, Component::Query);
      ref.fragment = partOf(t, rs, Component::Fragment);
      return ref;
    };
    // The base's absolute text is used, so a chain of relative bases resolves step by step.
    const std::string& baseText = url->base_->absoluteString();
    auto baseRanges = parse(baseText);
    if (!baseRanges) return nullptr;  // cannot happen: a base is always valid
    url->resolved_ = true;
    url->absolute_ = resolve(referenceOf(baseText, *baseRanges), referenceOf(url->text_, *ranges), url->text_);
  }
  return url;
}

Ref<URL> URL::fileURLWithPath(std::string_view path) {
  namespace fs = std::filesystem;
  std::error_code ec;
  // An empty path means the current directory, and a relative path is joined to it. The directory
  // flag is read from the filesystem now, so a path that does not exist yet gets no trailing
  // slash.
  fs::path p(path.empty() ? std::string(".") : std::string(path));
  // If the working directory cannot be read, ec is set and p stays relative; the other overload
  // then prefixes it.
  if (p.is_relative()) p = fs::current_path(ec) / p;
  bool directory = fs::is_directory(p, ec);
  return fileURLWithPath(p.string(), directory);
}

Ref<URL> URL::fileURLWithPath(std::string_view path, bool isDirectory) {
  namespace fs = std::filesystem;
  std::string absolute(path);
  // A relative path is joined to the working directory, or to "/" when that cannot be read; ".."
  // segments are not removed.
  if (absolute.empty() || absolute.front() != '/') {
    std::error_code ec;
    fs::path cwd = fs::current_path(ec);
    absolute = (ec ? fs::path("/") : cwd).string();
    if (absolute.back() != '/') absolute += '/';
    absolute += std::string(path);
  }
  // "%", ";", "?" and "#" are legal in a URL but not literal in a path.
  std::string text = "file://" + addPercentEscapes(absolute, "%;?#");
  // isDirectory only adds the trailing slash and never removes one. URLWithString() answers null
  // when the escaped text still fails parse().
  if (isDirectory && text.back() != '/') text += '/';
  return URLWithString(text);
}

// ---------------------------------------------------------------------------
// Components.

std::optional<std::string> URL::part(Component c) const {
  // The ranges index into text_, the text as given, so a relative URL answers its own parts, not
  // the resolved ones.
  const auto& r = ranges_.r[idx(c)];
  if (!r) return std::nullopt;
  return text_.substr(r->location, r->length);
}

std::optional<rt::Range> URL::rangeOfComponent(Component component) const {
  size_t i = idx(component);
  // Guards against a Component value that lies outside the table.
  if (i >= std::size(ranges_.r)) return std::nullopt;
  return ranges_.r[i];
}

// Empty, overflowing or otherwise unparsable digits answer nullopt; "h:08" gives 8.
std::optional<int64_t> URL::port() const {
  auto digits = portString();
  if (!digits || digits->empty()) return std::nullopt;
  int64_t value = 0;
  auto [ptr, ec] = std::from_chars(digits->data(), digits->data() + digits->size(), value);
  if (ec != std::errc() || ptr != digits->data() + digits->size()) return std::nullopt;
  return value;
}

// Without a base the URL is already absolute and answers itself; otherwise each call builds a new
// base-less URL from the stored absolute text.
Ref<URL> URL::absoluteURL() const {
  if (!base_) return std::static_pointer_cast<URL>(self());
  return URLWithString(absoluteString());
}

// Reads the path of the absolute form, decodes percent escapes, then drops trailing slashes but
// keeps a lone "/". Examples: "/a/b/" gives "b", "/" gives "/", and a missing path or one whose
// escapes cannot be decoded gives "".
std::string URL::lastPathComponent() const {
  std::string raw;
  if (!base_) {
    raw = path().value_or("");
  } else if (auto abs = absoluteURL()) {
    raw = abs->path().value_or("");
  }
  auto decoded = removePercentEscapes(raw);
  if (!decoded || decoded->empty()) return "";
  std::string p = *decoded;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  if (p == "/") return p;
  size_t slash = p.rfind('/');
  return slash == std::string::npos ? p : p.substr(slash + 1);
}

// Taken from the last component: "a.tar.gz" gives "gz", ".profile" gives "" because a leading dot
// is not an extension, and "a." gives "".
std::string URL::pathExtension() const {
  std::string last = lastPathComponent();
  size_t dot = last.rfind('.');
  if (dot == std::string::npos || dot == 0) return "";
  return last.substr(dot + 1);
}

bool URL::isFileURL() const {
  auto s = scheme();
  if (!s) return base_ && base_->isFileURL();  // a relative text takes the base's scheme
  if (s->size() != 4) return false;
  for (size_t i = 0; i < 4; ++i)
    if (static_cast<char>(std::tolower(static_cast<unsigned char>((*s)[i]))) != "file"[i]) return false;
  return true;
}

// A relative URL shows its own text followed by the base's description, recursively.
std::string URL::description() const {
  if (!base_) return text_;
  return text_ + " -- " + base_->description();
}

bool URL::isEqual(const rt::Object* other) const {
  auto* o = dynamic_cast<const URL*>(other);
  if (!o) return false;
  if (o == this) return true;
  if (text_ != o->text_) return false;
  if (!base_ || !o->base_) return !base_ && !o->base_;
  return base_->isEqual(o->base_.get());
}

// Hashes the given text only, which is consistent with isEqual() because equal URLs have equal
// texts.
size_t URL::hash() const { return std::hash<std::string>{}(text_); }

// RFC 3986 section 5.2.4.
std::string URL::removeDotSegments(std::string_view path) {
  // Consumes a copy `in` from the front while building `out`. A "/." or "/.." at the very end is
  // rewritten in place to "/", and that slash is emitted as a segment on the next turn. Example:
  // "/a/b/../c/./d" gives "/a/c/d", and "/a/.." gives "/".
  std::string in(path);
  std::string out;
  // Erases from the last "/" of the output, so "/a/b" becomes "/a" and "/a" becomes "".
  auto dropLastSegment = [&out] {
    size_t slash = out.rfind('/');
    out.erase(slash == std::string::npos ? 0 : slash);
  };
  size_t i = 0;  // consumed prefix of `in`
  while (i < in.size()) {
    std::string_view rest = std::string_view(in).substr(i);
    // A leading "../" or "./" is dropped outright, so "../x" gives "x".
    if (rest.starts_with("../")) {
      i += 3;
    } else if (rest.starts_with("./")) {
      i += 2;
    } else if (rest.starts_with("/./")) {
      i += 2;
    } else if (rest == "/.") {
      in.replace(i, 2, "/");
    } else if (rest.starts_with("/../")) {
      i += 3;
      dropLastSegment();
    } else if (rest == "/..") {
      in.replace(i, 3, "/");
      dropLastSegment();
    } else if (rest == "." || rest == "..") {
      // A lone "." or ".." left at the end is dropped.
      i = in.size();
    } else {
      // Copies one segment with its leading "/", up to the next "/".
      size_t next = in.find('/', i + 1);
      if (next == std::string::npos) next = in.size();
      out.append(in, i, next - i);
      i = next;
    }
  }
  return out;
}

// ---------------------------------------------------------------------------
// Class record: the getters, so that key paths ("host", "path", ...) reach
// them by name.

namespace {
// An absent value becomes an empty id rather than an empty string.
rt::Value textValue(const std::optional<std::string>& s) {
  return s ? rt::Value(rt::Id(ns::str(*s))) : rt::Value(rt::Id());
}
}  // namespace

// Each getter is exposed under its name and answers a runtime string or an empty id; port answers
// a number or an empty id, and isFileURL a boolean.
RT_DEFINE_CLASS(URL, [](rt::ClassBuilder<URL>& b) {
  using Getter = std::function<std::optional<std::string>(const URL&)>;
  auto text = [&b](const char* name, Getter g) {
    b.rawMethod(name, "@@:", [g](const rt::Id& self, std::span<const rt::Value>) {
      return textValue(g(static_cast<const URL&>(*self)));
    });
  };
  text("absoluteString", [](const URL& u) { return u.absoluteString(); });
  text("relativeString", [](const URL& u) { return u.relativeString(); });
  text("scheme", [](const URL& u) { return u.scheme(); });
  text("user", [](const URL& u) { return u.user(); });
  text("password", [](const URL& u) { return u.password(); });
  text("host", [](const URL& u) { return u.host(); });
  text("path", [](const URL& u) { return u.path(); });
  text("parameterString", [](const URL& u) { return u.parameterString(); });
  text("query", [](const URL& u) { return u.query(); });
  text("fragment", [](const URL& u) { return u.fragment(); });
  text("resourceSpecifier", [](const URL& u) { return u.resourceSpecifier(); });
  text("lastPathComponent", [](const URL& u) { return u.lastPathComponent(); });
  text("pathExtension", [](const URL& u) { return u.pathExtension(); });
  b.rawMethod("port", "@@:", [](const rt::Id& self, std::span<const rt::Value>) {
    auto p = static_cast<const URL&>(*self).port();
    return p ? rt::Value(rt::Id(ns::num(static_cast<long long>(*p)))) : rt::Value(rt::Id());
  });
  b.rawMethod("baseURL", "@@:", [](const rt::Id& self, std::span<const rt::Value>) {
    return rt::Value(rt::Id(static_cast<const URL&>(*self).baseURL()));
  });
  b.rawMethod("absoluteURL", "@@:", [](const rt::Id& self, std::span<const rt::Value>) {
    return rt::Value(rt::Id(static_cast<const URL&>(*self).absoluteURL()));
  });
  b.rawMethod("isFileURL", "B@:", [](const rt::Id& self, std::span<const rt::Value>) {
    return rt::Value(static_cast<const URL&>(*self).isFileURL());
  });
});

// Compares byte by byte through std::tolower; strings of different lengths never match.
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// Only http and https, in any case.
bool isLoadableScheme(std::string_view scheme) {
  return equalsIgnoringCase(scheme, "http") || equalsIgnoringCase(scheme, "https");
}

bool isSameOrigin(const URL& a, const URL& b) {
  auto port = [](const URL& u) -> std::optional<int64_t> {
    if (auto p = u.port()) return p;
    std::string scheme = u.scheme().value_or("");
    if (equalsIgnoringCase(scheme, "http")) return 80;
    if (equalsIgnoringCase(scheme, "https")) return 443;
    return std::nullopt;
  };
  return equalsIgnoringCase(a.scheme().value_or(""), b.scheme().value_or("")) &&
         equalsIgnoringCase(a.host().value_or(""), b.host().value_or("")) && port(a) == port(b);
}

}  // namespace net
