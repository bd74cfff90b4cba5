// One percent-encoded query text (without "?"), read into a map of
// parameters or built from one.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/value.h"
#include "platform/net/url.h"

class HYURIQuery : public rt::Object {
  RT_CLASS(HYURIQuery, rt::Object)
 public:
  // Query options: "+" in keys and values stands for a blank.
  static constexpr uint64_t kPlusAsSpace = 1;

  using Pair = std::function<void(const std::optional<std::string>& key,
                                  const std::optional<std::string>& value, bool& stop)>;

  HYURIQuery() = default;
  explicit HYURIQuery(std::optional<std::string> percentEncodedString)
      : m_percentEncodedString(std::move(percentEncodedString)) {}
  static rt::Ref<HYURIQuery> initWithPercentEncodedString(std::optional<std::string_view> text);

  // The raw query of the URL's absolute form; an absent text when the URL (or
  // its query) is absent.
  static rt::Ref<HYURIQuery> queryWithURL(const rt::Ref<net::URL>& url);
  static rt::Ref<ns::Dictionary> parametersFromURL(const rt::Ref<net::URL>& url, uint64_t options);
  static rt::Ref<ns::Dictionary> parametersFromURL(const rt::Ref<net::URL>& url);
  static rt::Ref<ns::Dictionary> decodeString(std::optional<std::string_view> text, uint64_t options);
  // nullopt for an absent map.
  static std::optional<std::string> encodeParameters(const rt::Ref<ns::Dictionary>& parameters);

  // The strict reader: a map of text keys to text values, or nil when a pair
  // has no value, a key repeats, or a key or value does not decode.
  rt::Ref<ns::Dictionary> parametersWithOptions(uint64_t options) const;
  // Every pair in order: a key runs to the next "=", its value to the next
  // "&" after it; keys and values that do not decode arrive absent.
  void enumerateParametersWithOptions(uint64_t options, const Pair& block) const;

  // nil makes the text absent; otherwise appends every pair, keys ascending.
  void setParameters(const rt::Ref<ns::Dictionary>& parameters);
  // Appends "key=value" (after "&" when the text is present), both escaped;
  // the value is written in its text form.
  void addParameter(std::string_view key, const rt::Id& value);

  std::optional<std::string> percentEncodedString() const;
  void setPercentEncodedString(std::optional<std::string> text);

 private:
  mutable std::mutex m_lock;  // guards m_percentEncodedString only
  std::optional<std::string> m_percentEncodedString;
};
