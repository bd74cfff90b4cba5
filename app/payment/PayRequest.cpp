#include "app/payment/PayRequest.h"

#include "app/payment/PayAnswer.h"
#include "brivel/coding/HYStringExtension.h"
#include "platform/net/escape.h"

namespace pay {

std::optional<std::string> eventOf(const rt::Id& info) {
  auto dict = ns::as<ns::Dictionary>(info);
  return dict ? ns::textOf(dict->objectForKey("event")) : std::nullopt;
}

std::string queryValue(const rt::Id& value) { return HYExtension::URLEncoding(ns::describe(value)); }

std::optional<std::string> prepayQuery(const rt::Id& info, BookingForm form) {
  auto dict = ns::as<ns::Dictionary>(info);
  std::optional<std::string> event = eventOf(info);
  if (!dict || !event) return std::nullopt;
  auto field = [&](const char* key) { return dict->objectForKey(key); };
  // A key counts as present even when its value is the null object.
  auto hasKey = [&](const char* key) { return field(key) != nullptr; };

  if (*event == kEventTopUp) {
    const std::string city = std::to_string(intValueOf(field("city_id")));
    const std::string remark = queryValue(field("extra_remark"));
    std::string query;
    if (hasKey("pc_id"))
      query = "?city_id=" + city + "&pc_id=" + std::to_string(intValueOf(field("pc_id"))) +
              "&extra_remark=" + remark + "&request_from=" + kRequestFrom;
    if (hasKey("amount"))
      query = "?city_id=" + city + "&amount=" + std::to_string(intValueOf(field("amount"))) +
              "&extra_remark=" + remark + "&request_from=" + kRequestFrom;
    return query;
  }
  if (*event == kEventBooking) {
    std::string query = "?serial_no=" + queryValue(field("serial_no"));
    if (form == BookingForm::Alipay) query += "&pay_type=1";
    query += "&extra_remark=" + queryValue(field("remark")) + "&request_from=" + kRequestFrom;
    return query;
  }
  return std::nullopt;
}

std::string prepayURL(const rt::Id& info, std::string_view base, std::string_view topUpPath,
                      std::string_view orderPath, BookingForm form) {
  std::optional<std::string> query = prepayQuery(info, form);
  if (!query) return "";
  std::string_view path = *eventOf(info) == kEventTopUp ? topUpPath : orderPath;
  return net::addPercentEscapes(std::string(base) + std::string(path) + *query);
}

}  // namespace pay
