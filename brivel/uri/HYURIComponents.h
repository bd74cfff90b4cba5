// One URI split into scheme, user, password, host, port, path, query and
// fragment. Every text component is kept percent-encoded; the plain getters
// and setters decode and escape.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/value.h"
#include "platform/net/url.h"

class HYURIComponents : public rt::Object {
  RT_CLASS(HYURIComponents, rt::Object)
 public:
  HYURIComponents() = default;  // every component absent

  // Components of the URL (of its absolute form when `resolvingAgainstBaseURL`).
  // Raises NSInvalidArgumentException when the scheme holds a character
  // outside letters, digits, "-" and "."; nil for a nil URL.
  static rt::Ref<HYURIComponents> componentsWithURL(const rt::Ref<net::URL>& url, bool resolvingAgainstBaseURL);
  // nil when the text is not a valid URL reference, and also when its scheme
  // does not pass the scheme check: outside text never raises.
  static rt::Ref<HYURIComponents> componentsWithString(std::string_view text);
  // initWithURL:resolvingAgainstBaseURL: and initWithString: -- the instance
  // forms, for an object made with the default constructor and held by a
  // reference: it takes the components and answers itself; where the class
  // forms answer nil it answers nil and keeps what it held.
  rt::Ref<HYURIComponents> initWithURL(const rt::Ref<net::URL>& url, bool resolvingAgainstBaseURL);
  rt::Ref<HYURIComponents> initWithString(std::string_view text);

  // Decoded components; nullopt when absent or when the stored escapes are
  // not valid UTF-8.
  const std::optional<std::string>& scheme() const { return m_scheme; }
  std::optional<std::string> user() const;
  std::optional<std::string> password() const;
  std::optional<std::string> host() const;  // nullopt for the empty host too
  const rt::Ref<ns::Number>& port() const { return m_port; }
  std::optional<std::string> path() const;  // begins with "/"; nullopt when empty
  std::optional<std::string> query() const;
  std::optional<std::string> fragment() const;

  // Setters of decoded components escape the text (RFC 2396 plus a set of
  // their own); nullopt clears. The scheme and port setters raise
  // NSInvalidArgumentException for an invalid character or a negative port.
  void setScheme(std::optional<std::string_view> scheme);
  void setUser(std::optional<std::string_view> user);
  void setPassword(std::optional<std::string_view> password);
  void setHost(std::optional<std::string_view> host);
  void setPort(const rt::Ref<ns::Number>& port);
  void setPath(std::optional<std::string_view> path);
  void setQuery(std::optional<std::string_view> query);
  void setFragment(std::optional<std::string_view> fragment);

  // The stored, percent-encoded texts; the setters store them unchecked.
  const std::optional<std::string>& percentEncodedUser() const { return m_user; }
  const std::optional<std::string>& percentEncodedPassword() const { return m_password; }
  const std::optional<std::string>& percentEncodedHost() const { return m_host; }
  const std::optional<std::string>& percentEncodedPath() const { return m_path; }
  const std::optional<std::string>& percentEncodedQuery() const { return m_query; }
  const std::optional<std::string>& percentEncodedFragment() const { return m_fragment; }
  void setPercentEncodedUser(std::optional<std::string> text) { m_user = std::move(text); }
  void setPercentEncodedPassword(std::optional<std::string> text) { m_password = std::move(text); }
  void setPercentEncodedHost(std::optional<std::string> text) { m_host = std::move(text); }
  void setPercentEncodedPath(std::optional<std::string> text) { m_path = std::move(text); }
  void setPercentEncodedQuery(std::optional<std::string> text) { m_query = std::move(text); }
  void setPercentEncodedFragment(std::optional<std::string> text) { m_fragment = std::move(text); }

  // The URL built from the components; nil when they cannot form one (an
  // authority with a relative path, or no authority and a path beginning
  // with "//") or the built text does not parse.
  rt::Ref<net::URL> URL() const;
  rt::Ref<net::URL> URLRelativeToURL(const rt::Ref<net::URL>& base) const;
  // The text that URL() parses, or nullopt when the components cannot form one.
  std::optional<std::string> buildString() const;

  // The encoded path split at "/", made on the first call and then kept (a
  // later path change does not remake it).
  const std::vector<std::string>& getPathSegments();
  std::vector<std::string> createPathSegments() const;

  bool isEqual(const rt::Object* other) const override;
  size_t hash() const override;
  // A new object with the same components; the segment list is not copied.
  rt::Id copy() const override;
  rt::Ref<HYURIComponents> copyWithZone() const;
  std::string description() const override;

 private:
  // Fills the components from a URL; false (nothing raised) when the scheme
  // fails its check and `raiseOnBadScheme` is clear.
  bool parseURL(const net::URL& url, bool raiseOnBadScheme);
  rt::Ref<HYURIComponents> take(const rt::Ref<HYURIComponents>& parsed);

  std::optional<std::string> m_scheme;
  std::optional<std::string> m_user;
  std::optional<std::string> m_password;
  std::optional<std::string> m_host;
  rt::Ref<ns::Number> m_port;
  std::optional<std::string> m_path;
  std::optional<std::string> m_query;
  std::optional<std::string> m_fragment;
  std::optional<std::vector<std::string>> m_pathSegments;
};
