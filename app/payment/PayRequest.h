// The page's payment request, as the three payment modules read it, and the
// URL of the prepay request that each of them sends first.
//
// "info" fields: "event" ("TOPUP" or "BOOKING", compared exactly); for a
// top-up "city_id", optional "pc_id" and "amount" (each read as a 32-bit
// integer, number or decimal text) and "extra_remark"; for an order payment
// "serial_no" and "remark" (sent as "extra_remark").
//
// Query forms ("request_from" is always "IOS"):
//   TOPUP with "amount"           ?city_id=%d&amount=%d&extra_remark=%@&request_from=IOS
//   TOPUP with "pc_id" only       ?city_id=%d&pc_id=%d&extra_remark=%@&request_from=IOS
//   TOPUP with neither            (no query)
//   BOOKING                       ?serial_no=%@&extra_remark=%@&request_from=IOS
//   BOOKING, Alipay               ?serial_no=%@&pay_type=1&extra_remark=%@&request_from=IOS
// "amount" wins when both keys are present. A text value is its text form
// ("(null)" when the page left it out) percent-encoded as a query component
// (everything but letters, digits and "-._~"), so that an "&", "=", "#" or
// "%" inside a value stays inside it. The whole URL is then escaped as the
// platform escapes URL text (RFC 2396), which leaves the query's own
// delimiters alone.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/value.h"

namespace pay {

inline constexpr const char* kEventTopUp = "TOPUP";
inline constexpr const char* kEventBooking = "BOOKING";
inline constexpr const char* kRequestFrom = "IOS";

enum class BookingForm {
  Standard,  // WeChat Pay and UnionPay
  Alipay,    // adds "pay_type=1"
};

// The "event" text of "info"; nullopt when "info" is no dictionary or the
// event no text.
std::optional<std::string> eventOf(const rt::Id& info);

// The query for the event (with its leading "?"), "" for a top-up without
// "pc_id" and "amount"; nullopt for any other event.
std::optional<std::string> prepayQuery(const rt::Id& info, BookingForm form);

// base + the event's path + query, escaped as a whole; "" for an event that
// is neither "TOPUP" nor "BOOKING".
std::string prepayURL(const rt::Id& info, std::string_view base, std::string_view topUpPath,
                      std::string_view orderPath, BookingForm form);

// A value's text form percent-encoded as a query component.
std::string queryValue(const rt::Id& value);

}  // namespace pay
