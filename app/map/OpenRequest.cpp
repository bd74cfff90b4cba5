/*
 * Reads the map picker's open request out of the bridge arguments. info() takes the "info"
 * dictionary, and the other helpers read its fields; each one treats a null dictionary or a value
 * of the wrong type as missing. The field readers int32, text and number are shared by the region,
 * address and position readers. addressId alone parses strictly, taking only whole numbers and
 * whole decimal texts.
 */
#include "app/map/OpenRequest.h"

#include <charconv>
#include <cstdint>
#include <cmath>

namespace open_request {

rt::Ref<ns::Dictionary> info(const rt::Ref<HYArgList>& args) {
  return args ? ns::as<ns::Dictionary>(args->getObject("info")) : nullptr;
}

std::optional<int32_t> int32(const rt::Ref<ns::Dictionary>& object, std::string_view key) {
  rt::Id value = object ? object->objectForKey(key) : nullptr;
  if (auto n = ns::as<ns::Number>(value)) return n->intValue();
  if (auto s = ns::as<ns::String>(value)) return s->intValue();
  return std::nullopt;
}

std::optional<int32_t> addressId(const rt::Ref<ns::Dictionary>& address) {
  rt::Id value = address ? address->objectForKey("id") : nullptr;
  std::optional<int64_t> whole;
  // Booleans are numbers here but are refused. Unsigned values above INT32_MAX are dropped before
  // longLongValue could turn them negative.
  if (auto n = ns::as<ns::Number>(value); n && !n->isBool()) {
    if (n->kind() == ns::Number::Kind::Int) {
      whole = n->longLongValue();
    } else if (n->kind() == ns::Number::Kind::UInt) {
      if (n->unsignedLongLongValue() <= INT32_MAX) whole = n->longLongValue();
    } else if (double d = n->doubleValue(); std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 1e10) {
      whole = static_cast<int64_t>(d);
    }
  } else if (auto s = ns::as<ns::String>(value)) {
    std::string_view t = s->utf8();
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (!t.empty() && blank(t.front())) t.remove_prefix(1);
    while (!t.empty() && blank(t.back())) t.remove_suffix(1);
    int64_t parsed = 0;
    // The whole trimmed text must parse. " -42 " gives -42, and "12a" stops before its end and
    // gives nothing. "+5" gives nothing because from_chars takes no plus sign. An empty or
    // all-blank text gives nothing as well.
    auto [end, error] = std::from_chars(t.data(), t.data() + t.size(), parsed);
    if (!t.empty() && error == std::errc() && end == t.data() + t.size()) whole = parsed;
  }
  // An out-of-range value such as 3000000000 gives nullopt instead of a truncated id.
  if (!whole || *whole < INT32_MIN || *whole > INT32_MAX) return std::nullopt;
  return static_cast<int32_t>(*whole);
}

int64_t requestCode(const rt::Ref<ns::Dictionary>& info) {
  rt::Id value = info ? info->objectForKey("request_code") : nullptr;
  if (auto n = ns::as<ns::Number>(value)) return n->longLongValue();
  if (auto s = ns::as<ns::String>(value)) return s->longLongValue();
  // A missing or wrongly typed code reads as 0, the same as an explicit 0.
  return 0;
}

std::optional<std::string> regionName(const rt::Ref<ns::Dictionary>& info) {
  auto region = info ? ns::as<ns::Dictionary>(info->objectForKey("region_limit")) : nullptr;
  return text(region, "name");
}

int32_t regionId(const rt::Ref<ns::Dictionary>& info) {
  auto region = info ? ns::as<ns::Dictionary>(info->objectForKey("region_limit")) : nullptr;
  // A missing region, or a region without a readable id, gives 0.
  return int32(region, "id").value_or(0);
}

rt::Ref<ns::Dictionary> address(const rt::Ref<ns::Dictionary>& info) {
  return info ? ns::as<ns::Dictionary>(info->objectForKey("address")) : nullptr;
}

std::optional<std::string> text(const rt::Ref<ns::Dictionary>& object, std::string_view key, bool numbersToo) {
  rt::Id value = object ? object->objectForKey(key) : nullptr;
  if (auto s = ns::as<ns::String>(value)) return s->utf8();
  if (auto n = ns::as<ns::Number>(value); n && numbersToo && !n->isBool()) return n->description();
  return std::nullopt;
}

std::optional<double> number(const rt::Ref<ns::Dictionary>& object, std::string_view key) {
  rt::Id value = object ? object->objectForKey(key) : nullptr;
  std::optional<double> out;
  if (auto n = ns::as<ns::Number>(value); n && !n->isBool()) out = n->doubleValue();
  if (auto s = ns::as<ns::String>(value)) out = s->doubleValue();
  // A NaN or infinite value, whether from a number or a numeric text, gives nullopt, so callers
  // only see finite values.
  if (out && !std::isfinite(*out)) return std::nullopt;
  return out;
}

StoredPosition storedPosition(const rt::Ref<ns::Dictionary>& address) {
  auto lngLat = address ? ns::as<ns::Dictionary>(address->objectForKey("lng_lat")) : nullptr;
  // Each part is read on its own. A missing "lng_lat" gives three nullopts, and a present one may
  // yield lng without lat.
  return {number(lngLat, "lng"), number(lngLat, "lat"), text(lngLat, "source")};
}

}  // namespace open_request
