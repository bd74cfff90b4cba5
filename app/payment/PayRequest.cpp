/*
 * Builds the prepay query and URL from the page's info, and sends the prepay GET that every
 * payment module starts with. prepayQuery turns the fields into a query or a refusal, prepayURL
 * joins the query to the base and the event's path and escapes it, and sendPrepay answers a
 * refusal at once or passes the API's answer or failure to the module's closures.
 */
#include "app/payment/PayRequest.h"

#include "app/answers/ModuleAnswer.h"
#include "app/network/GetNetWorkDataHelper.h"
#include "app/payment/PayAnswer.h"
#include "platform/net/escape.h"

namespace pay {

std::optional<std::string> eventOf(const rt::Id& info) {
  auto dict = ns::as<ns::Dictionary>(info);
  return dict ? ns::textOf(dict->objectForKey("event")) : std::nullopt;
}

PrepayQuery prepayQuery(const rt::Id& info, BookingForm form) {
  auto dict = ns::as<ns::Dictionary>(info);
  std::optional<std::string> event = eventOf(info);
  // When info is not a dictionary or has no event text, the result has neither a query nor a
  // refusal.
  if (!dict || !event) return {};
  auto field = [&](const char* key) { return dict->objectForKey(key); };
  // A key counts as present even when its value is the null object.
  auto hasKey = [&](const char* key) { return field(key) != nullptr; };
  // A left-out remark is sent empty rather than as a placeholder text.
  auto remark = [&](const char* key) { return answers::queryValue(answers::textOrNumberOf(field(key)).value_or("")); };

  if (*event == kEventTopUp) {
    // "amount" wins over "pc_id"; without either the path goes alone.
    const char* key = hasKey("amount") ? "amount" : hasKey("pc_id") ? "pc_id" : nullptr;
    if (!key) return {std::string(), std::nullopt};
    // Only the values that are sent are read, each refused when it does
    // not fit.
    std::optional<int32_t> city = answers::int32Of(field("city_id"));
    std::optional<int32_t> value = answers::int32Of(field(key));
    // Example: an amount of 3000000000 is above 2147483647, so nothing is sent and the refusal
    // carries the out-of-range message.
    if (!city || !value) return {std::nullopt, kValueOutOfRangeMessage};
    // Example: city 12 and amount 50 with no remark give
    // ?city_id=12&amount=50&extra_remark=&request_from=IOS.
    return {"?city_id=" + std::to_string(*city) + "&" + key + "=" + std::to_string(*value) +
                "&extra_remark=" + remark("extra_remark") + "&request_from=" + kRequestFrom,
            std::nullopt};
  }
  if (*event == kEventBooking) {
    std::optional<std::string> serial = answers::textOrNumberOf(field("serial_no"));
    if (!serial) return {std::nullopt, kMissingSerialNoMessage};
    std::string query = "?serial_no=" + answers::queryValue(*serial);
    if (form == BookingForm::Alipay) query += "&pay_type=1";
    query += "&extra_remark=" + remark("remark") + "&request_from=" + kRequestFrom;
    return {query, std::nullopt};
  }
  return {};
}

PrepayURL prepayURL(const rt::Id& info, std::string_view base, std::string_view topUpPath, std::string_view orderPath,
                    BookingForm form) {
  PrepayQuery query = prepayQuery(info, form);
  if (query.refusal) return {std::string(), query.refusal};
  if (!query.query) return {};
  // A query exists only when eventOf found an event, so the optional holds a value here.
  std::string_view path = *eventOf(info) == kEventTopUp ? topUpPath : orderPath;
  return {net::addPercentEscapes(std::string(base) + std::string(path) + *query.query), std::nullopt};
}

void sendPrepay(const rt::Ref<HYWebView>& webView, const rt::Ref<HYArgList>& args, std::string_view topUpPath,
                std::string_view orderPath, BookingForm form,
                std::function<void(const std::string& event, const rt::Id& answer)> answered,
                std::function<void()> failed) {
  // A null argument list gives no info, which leads to an empty URL with no refusal, and the GET
  // is still sent.
  rt::Id info = args ? args->getObject("info") : nullptr;
  // The event is read here and copied into the success closure, so answered knows which kind of
  // payment the answer belongs to.
  std::string event = eventOf(info).value_or("");
  PrepayURL prepay = prepayURL(info, GetNetWorkDataHelper::apiBase(), topUpPath, orderPath, form);
  if (prepay.refusal) {
    visitFailedManage(args, webView, *prepay.refusal, kCodeFailed);
    return;
  }
  GetNetWorkDataHelper::get(
      prepay.url, GetNetWorkDataHelper::userToken(),
      [event, answered = std::move(answered)](const rt::Id& answer) { answered(event, answer); },
      [failed = std::move(failed)](const rt::Ref<net::HTTPFailure>&) { failed(); });
}

}  // namespace pay
