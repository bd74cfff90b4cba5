// The page's request to open the map address picker, the "info" object of
// "ZMap"."open", as the map module and the picker read it. A value of the
// wrong type (the null object included) counts as missing.
//
//   "request_code"          0 add (also when missing), 1 edit, others: nothing
//   "region_limit"."name"   the service city; required
//   "region_limit"."id"     the city's id (0 when missing)
//   "address"               edit only: the stored address: "id", "landmark",
//                           "line", "mobile", "contact" and "lng_lat" with
//                           "lng", "lat" and "source"
// Integers are read from numbers (a fraction cut off) or from decimal
// texts (their leading number), except the address id, which must be a
// whole number; texts only from texts, except the contact fields, where a
// number stands for its digits.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "brivel/bridge/HYClassParser.h"
#include "platform/foundation/value.h"

namespace open_request {

// "info" when it is an object; nil otherwise.
rt::Ref<ns::Dictionary> info(const rt::Ref<HYArgList>& args);

int64_t requestCode(const rt::Ref<ns::Dictionary>& info);
std::optional<std::string> regionName(const rt::Ref<ns::Dictionary>& info);
int32_t regionId(const rt::Ref<ns::Dictionary>& info);
// "address" when it is an object; nil otherwise.
rt::Ref<ns::Dictionary> address(const rt::Ref<ns::Dictionary>& info);

// A text field of `object`: a text as it is; for `numbersToo` a number as
// its digits; nullopt for anything else.
std::optional<std::string> text(const rt::Ref<ns::Dictionary>& object, std::string_view key, bool numbersToo = false);
// A 32-bit integer field; nullopt when missing or of the wrong type.
std::optional<int32_t> int32(const rt::Ref<ns::Dictionary>& object, std::string_view key);
// "address"."id": a whole number within 32 bits, given as a number or as a
// text of decimal digits (a minus sign and blanks around it allowed); nullopt for
// anything else (a fraction, other text, a boolean), so that an id which is
// no id never goes to the API as some other address's.
std::optional<int32_t> addressId(const rt::Ref<ns::Dictionary>& address);
// A number field, from a number or a numeric text; nullopt otherwise.
std::optional<double> number(const rt::Ref<ns::Dictionary>& object, std::string_view key);

// The stored position of an edit ("address"."lng_lat").
struct StoredPosition {
  std::optional<double> lng, lat;
  std::optional<std::string> source;
};
StoredPosition storedPosition(const rt::Ref<ns::Dictionary>& address);

}  // namespace open_request
