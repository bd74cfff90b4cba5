// The platform's URL value ("NSURL"): a URL text, kept exactly as given, plus
// an optional base URL that a relative text is resolved against.
//
// Parsing is our own small RFC 3986 reader rather than a library parser: the
// parsers on offer (curl's URL API, ada, uriparser in its normalising modes)
// lower-case schemes and hosts, re-encode characters, add or remove slashes or
// refuse texts the platform keeps (empty authorities, "[" inside a host,
// ";params" paths, 30-digit ports). The platform hands back the raw text of
// each component and byte ranges into the original text, so the reader works
// on ranges of the unchanged text.
//
// Components follow the RFC 3986 split with RFC 1808's parameter part: the
// path ends at the first ";" (the parameter string runs from there to "?" or
// "#"), and the authority ends at the first "/", ";", "?" or "#". A URL whose
// scheme is not followed by "//" has no authority; its path is whatever
// follows the ":" ("mailto:a@b" has the path "a@b").
//
// Valid URL texts (URLWithString answers nil for anything else):
//   - only ASCII letters, digits, "-_.!~*'()", ";/?:@&=+$,", "%" and "#";
//     "[" and "]" only inside the host; so no blanks, controls, non-ASCII
//     bytes, or any of <>"{}|\^ and the back quote;
//   - every "%" followed by two hexadecimal digits; at most one "#";
//   - a port, when the authority has a ":" after the host, of digits only
//     (possibly none, possibly very many);
//   - the empty text only together with a base URL (it stands for the base).
//
// Immutable once made; safe to share between threads.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/value.h"
#include "platform/runtime/runtime.h"

namespace net {

using rt::Ref;

class URL final : public rt::Object {
  RT_CLASS_NAMED(URL, "NSURL", rt::Object)
 public:
  // The parts of a URL text whose byte ranges can be asked for. Ranges never
  // include the delimiters (":", "//", "@", ";", "?", "#").
  enum class Component {
    Scheme,             // "http"
    NetLocation,        // the whole authority: "user:pw@host:80"
    Path,               // "/a/b", without the parameter string
    ResourceSpecifier,  // everything after "scheme:" (the whole text without a scheme)
    User,
    Password,
    UserInfo,  // "user:pw"
    Host,      // brackets of an IP literal included: "[::1]"
    Port,      // the digits
    ParameterString,
    Query,
    Fragment,
  };

  // Used by the class record and by URLWithString; prefer URLWithString.
  URL() = default;

  // A URL made from `text`, relative to `base` when one is given; nil when
  // the text is not a valid URL text (see above).
  static Ref<URL> URLWithString(std::string_view text, Ref<URL> base = nullptr);
  // A "file://" URL for a file-system path: the path is made absolute against
  // the working directory, escaped (also "%", ";", "?" and "#"), and given a
  // trailing "/" when it names a directory (or `isDirectory` says so).
  static Ref<URL> fileURLWithPath(std::string_view path);
  static Ref<URL> fileURLWithPath(std::string_view path, bool isDirectory);
  // True when `text` is a valid URL text on its own (without a base).
  static bool isValidURLText(std::string_view text);

  // The text as given, and the base.
  const std::string& relativeString() const { return text_; }
  const Ref<URL>& baseURL() const { return base_; }
  // The text resolved against the base by RFC 3986 section 5.2; the text
  // itself when there is no base or the text has a scheme.
  const std::string& absoluteString() const { return resolved_ ? absolute_ : text_; }
  // This URL when it has no base; otherwise a new URL of absoluteString().
  Ref<URL> absoluteURL() const;

  // Raw (still percent-encoded) component texts of relativeString():
  // nullopt when absent, "" when present but empty. A URL with a base answers
  // for its own text; ask absoluteURL() for the resolved parts.
  std::optional<std::string> scheme() const { return part(Component::Scheme); }
  std::optional<std::string> user() const { return part(Component::User); }
  std::optional<std::string> password() const { return part(Component::Password); }
  std::optional<std::string> host() const { return part(Component::Host); }
  std::optional<std::string> portString() const { return part(Component::Port); }
  // The port as a number; nullopt when there is no port, when it is empty,
  // or when its digits do not fit into 64 bits (portString() keeps them).
  std::optional<int64_t> port() const;
  std::optional<std::string> path() const { return part(Component::Path); }
  std::optional<std::string> parameterString() const { return part(Component::ParameterString); }
  std::optional<std::string> query() const { return part(Component::Query); }
  std::optional<std::string> fragment() const { return part(Component::Fragment); }
  std::optional<std::string> netLocation() const { return part(Component::NetLocation); }
  std::optional<std::string> resourceSpecifier() const { return part(Component::ResourceSpecifier); }

  // {location, length} of a component in relativeString(), in UTF-16 units
  // (equal to bytes, since valid URL texts are ASCII); nullopt when absent.
  std::optional<rt::Range> rangeOfComponent(Component component) const;

  // The last component of the resolved path, percent-decoded, as the platform
  // gives it: trailing "/" ignored, "/" for the root, "" without a path (or
  // when the escapes are not UTF-8). pathExtension() is the text after its
  // last "." (none for a leading "." or a trailing one).
  std::string lastPathComponent() const;
  std::string pathExtension() const;
  // The scheme is "file" (any case).
  bool isFileURL() const;

  // The absolute string, or "relative -- base" for a URL with a base.
  std::string description() const override;
  // Equal text and equal base (both absent, or equal).
  bool isEqual(const rt::Object* other) const override;
  size_t hash() const override;

  // Dot-segment removal of RFC 3986 section 5.2.4.
  static std::string removeDotSegments(std::string_view path);

 private:
  struct Ranges {
    std::optional<rt::Range> r[12];
    rt::Range fullPath;  // the path with its ";" and parameter string
  };
  std::optional<std::string> part(Component c) const;
  static std::optional<Ranges> parse(std::string_view text);

  std::string text_;
  Ref<URL> base_;
  std::string absolute_;  // the resolved text, kept only when resolved_
  bool resolved_ = false;  // false: the text is its own absolute text (no base, or it names its scheme)
  Ranges ranges_;
};

// ASCII case-insensitive comparison, as schemes, hosts and header field
// names are compared.
bool equalsIgnoringCase(std::string_view a, std::string_view b);

// Whether the default loader can load URLs of a scheme (http and https, any case).
bool isLoadableScheme(std::string_view scheme);

// Whether two absolute URLs have one origin: the same scheme and host (any
// case) and the same port, a missing one being the scheme's default.
bool isSameOrigin(const URL& a, const URL& b);

}  // namespace net
