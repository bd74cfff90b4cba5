// The page's payment request, as the three payment modules read it, and the
// URL of the prepay request that each of them sends first.
//
// "info" fields: "event" ("TOPUP" or "BOOKING", compared exactly); for a
// top-up "city_id", optional "pc_id" and "amount" (each read as a 32-bit
// integer, number or decimal text, a fraction cut off) and "extra_remark";
// for an order payment "serial_no" and "remark" (sent as "extra_remark").
//
// Query forms ("request_from" is always "IOS"):
//   TOPUP with "amount"           ?city_id=%d&amount=%d&extra_remark=%@&request_from=IOS
//   TOPUP with "pc_id" only       ?city_id=%d&pc_id=%d&extra_remark=%@&request_from=IOS
//   TOPUP with neither            (no query: the server decides)
//   BOOKING                       ?serial_no=%@&extra_remark=%@&request_from=IOS
//   BOOKING, Alipay               ?serial_no=%@&pay_type=1&extra_remark=%@&request_from=IOS
// "amount" wins when both keys are present. A text value (a number stands
// for its decimal text) is percent-encoded as a query component (everything
// but letters, digits and "-._~"), so that an "&", "=", "#" or "%" inside a
// value stays inside it; a remark the page leaves out is sent empty. The
// whole URL is then escaped as the platform escapes URL text (RFC 2396),
// which leaves the query's own delimiters alone.
//
// Nothing is sent for a request that cannot be right: an order payment
// without a serial number, or a number beyond 32 bits (it is never wrapped).
// The request is then refused with the message of the -2 answer.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "brivel/bridge/HYClassParser.h"
#include "brivel/webview/HYWebView.h"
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

// What the request's fields give: the query (with its leading "?"; "" for
// a top-up without "pc_id" and "amount"), nothing for an event that is
// neither "TOPUP" nor "BOOKING", or the refusal of a request that cannot be
// sent.
struct PrepayQuery {
  std::optional<std::string> query;
  std::optional<std::string> refusal;  // the message of the -2 answer
};
PrepayQuery prepayQuery(const rt::Id& info, BookingForm form);

// base + the event's path + query, escaped as a whole; the URL is "" for an
// event that is neither "TOPUP" nor "BOOKING" (the GET of it then fails).
struct PrepayURL {
  std::string url;
  std::optional<std::string> refusal;  // as in PrepayQuery; the URL is "" then
};
PrepayURL prepayURL(const rt::Id& info, std::string_view base, std::string_view topUpPath, std::string_view orderPath,
                    BookingForm form);

// The first step of every payment module: the prepay URL from the call's
// "info" with the module's paths, under the API base. A request that cannot
// be sent is answered -2 with its refusal at once; otherwise the GET goes
// out with the signed-in user's token, and `answered` gets the event and the
// API's answer, or `failed` runs when the request fails. Main thread only.
void sendPrepay(const rt::Ref<HYWebView>& webView, const rt::Ref<HYArgList>& args, std::string_view topUpPath,
                std::string_view orderPath, BookingForm form,
                std::function<void(const std::string& event, const rt::Id& answer)> answered,
                std::function<void()> failed);

}  // namespace pay
