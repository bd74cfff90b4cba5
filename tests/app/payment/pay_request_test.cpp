// The prepay request: query forms, value encoding and the whole URL.
#include "app/payment/PayRequest.h"

#include "app/payment/PayAnswer.h"

#include <gtest/gtest.h>

#include "app/network/GetNetWorkDataHelper.h"
#include "app_test_support.h"
#include "platform/net/url.h"
#include "tests/support/standin.h"

namespace {

// Parses the case's JSON text into the value that prepayQuery and prepayURL take as "info", so
// each case can state its input as readable text next to the query it expects.
rt::Id info(std::string_view json) { return ns::JSON::parse(json); }

// Each case pairs one "info" and booking form with the exact query it should give, or with a
// refusal message, and the loop below checks both fields of the result.
TEST(PayRequestQuery, FormsByEventAndKeys) {
  struct Case {
    const char* info;
    pay::BookingForm form;
    // nullopt means no query was formed at all (an unknown event, unusable info or a refusal),
    // while "" means the request goes out with no query string: TOPUP with neither "amount" nor
    // "pc_id".
    std::optional<std::string> query;
    // Defaults to no refusal, so most cases state only the query.
    std::optional<std::string> refusal = std::nullopt;
  };
  using F = pay::BookingForm;
  // Worked readings: amount 100.9 is sent as 100 and -7.9 as -7; city_id "12abc" reads as 12 and
  // "abc" as 0. Range is checked only on values that are sent. An oversized pc_id passes when
  // "amount" replaces it, and city_id 1e300 passes when neither key is present, because then
  // nothing is sent. The Alipay form adds pay_type=1 after serial_no for BOOKING but adds nothing
  // for TOPUP. Event names match case-sensitively, so "topup" gives no query.
  const Case cases[] = {
      {R"({"event":"TOPUP","city_id":12,"amount":100.9,"extra_remark":"r"})", F::Standard,
       "?city_id=12&amount=100&extra_remark=r&request_from=IOS"},
      {R"({"event":"TOPUP","city_id":"7","pc_id":"3","extra_remark":"r"})", F::Standard,
       "?city_id=7&pc_id=3&extra_remark=r&request_from=IOS"},
      // "amount" wins over "pc_id".
      {R"({"event":"TOPUP","city_id":1,"pc_id":3,"amount":50,"extra_remark":"r"})", F::Alipay,
       "?city_id=1&amount=50&extra_remark=r&request_from=IOS"},
      // Neither key: no query at all (the server decides).
      {R"({"event":"TOPUP","city_id":1,"extra_remark":"r"})", F::Standard, ""},
      // A key holding null is present; its integer reading is 0. A text's
      // leading number counts, a fraction is cut off (also negative ones).
      {R"({"event":"TOPUP","city_id":"12abc","pc_id":null,"extra_remark":"r"})", F::Standard,
       "?city_id=12&pc_id=0&extra_remark=r&request_from=IOS"},
      {R"({"event":"TOPUP","city_id":"abc","amount":-7.9,"extra_remark":"r"})", F::Standard,
       "?city_id=0&amount=-7&extra_remark=r&request_from=IOS"},
      {R"({"event":"TOPUP","city_id":-2147483648,"amount":"2147483647","extra_remark":"r"})", F::Standard,
       "?city_id=-2147483648&amount=2147483647&extra_remark=r&request_from=IOS"},
      // A number beyond 32 bits is refused, never wrapped; only the values
      // that are sent count.
      {R"({"event":"TOPUP","city_id":1,"amount":99999999999,"extra_remark":"r"})", F::Standard, std::nullopt,
       pay::kValueOutOfRangeMessage},
      {R"({"event":"TOPUP","city_id":"2147483648","pc_id":3})", F::Standard, std::nullopt,
       pay::kValueOutOfRangeMessage},
      {R"({"event":"TOPUP","city_id":1,"pc_id":"99999999999999999999999","amount":5})", F::Standard,
       "?city_id=1&amount=5&extra_remark=&request_from=IOS"},
      {R"({"event":"TOPUP","city_id":1e300})", F::Standard, ""},
      {R"({"event":"BOOKING","serial_no":"S-1","remark":"note"})", F::Standard,
       "?serial_no=S-1&extra_remark=note&request_from=IOS"},
      {R"({"event":"BOOKING","serial_no":"S-1","remark":"note"})", F::Alipay,
       "?serial_no=S-1&pay_type=1&extra_remark=note&request_from=IOS"},
      // A value never leaves its place in the query.
      {R"({"event":"BOOKING","serial_no":"S&pay_type=9","remark":"a b#c%d+e=f/中"})", F::Standard,
       "?serial_no=S%26pay_type%3D9&extra_remark=a%20b%23c%25d%2Be%3Df%2F%E4%B8%AD&request_from=IOS"},
      {R"({"event":"TOPUP","city_id":1,"amount":1,"extra_remark":"x&request_from=WEB"})", F::Standard,
       "?city_id=1&amount=1&extra_remark=x%26request_from%3DWEB&request_from=IOS"},
      // A remark left out is sent empty; a number stands for its text.
      {R"({"event":"BOOKING","serial_no":123,"remark":null})", F::Standard,
       "?serial_no=123&extra_remark=&request_from=IOS"},
      {R"({"event":"TOPUP","city_id":1,"amount":1})", F::Standard, "?city_id=1&amount=1&extra_remark=&request_from=IOS"},
      // An order without its serial number is refused, not sent as a placeholder.
      {R"({"event":"BOOKING","remark":"r"})", F::Standard, std::nullopt, pay::kMissingSerialNoMessage},
      {R"({"event":"BOOKING","serial_no":null})", F::Alipay, std::nullopt, pay::kMissingSerialNoMessage},
      {R"({"event":"BOOKING","serial_no":{"no":1}})", F::Standard, std::nullopt, pay::kMissingSerialNoMessage},
      // Any other event, or no usable "info": no query and no refusal.
      {R"({"event":"topup","city_id":1,"amount":1})", F::Standard, std::nullopt},
      {R"({"event":1})", F::Standard, std::nullopt},
      {R"({})", F::Standard, std::nullopt},
      {R"(["TOPUP"])", F::Standard, std::nullopt},
  };
  // SCOPED_TRACE prints the failing case's info text next to any failed expectation.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.info);
    // The result carries the query and the refusal side by side, and every case checks both.
    pay::PrepayQuery q = pay::prepayQuery(info(c.info), c.form);
    EXPECT_EQ(q.query, c.query);
    EXPECT_EQ(q.refusal, c.refusal);
  }
  // A null info is treated like an unusable one: no query is formed.
  EXPECT_EQ(pay::prepayQuery(nullptr, F::Standard).query, std::nullopt);
}

// prepayURL picks the top-up path for TOPUP and the order path for BOOKING, then appends the query
// from prepayQuery. An event that gives no query gives an empty URL.
TEST(PayRequestURL, JoinsBaseEventPathAndQueryAndEscapesTheWhole) {
  // The base only has to form URL strings here; nothing is requested from it.
  const std::string base = "https://api.example.test";
  const std::string topUp = "/api/payment/wxpay/getPrepayIdTopUp", order = "/api/payment/wxpay/getPrepayIdOrder";
  struct Case {
    const char* info;
    std::string url;
  };
  // TOPUP with only city_id has an empty query, so its URL is the base and path with no "?". Both
  // the refused BOOKING and the unknown REFUND give "".
  const Case cases[] = {
      {R"({"event":"TOPUP","city_id":1})", base + topUp},
      {R"({"event":"BOOKING"})", ""},  // refused
      {R"({"event":"TOPUP","city_id":1,"amount":2,"extra_remark":"中 文"})",
       base + topUp + "?city_id=1&amount=2&extra_remark=%E4%B8%AD%20%E6%96%87&request_from=IOS"},
      {R"({"event":"BOOKING","serial_no":"S1","remark":"r"})",
       base + order + "?serial_no=S1&extra_remark=r&request_from=IOS"},
      {R"({"event":"REFUND"})", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.info);
    std::string url = pay::prepayURL(info(c.info), base, topUp, order, pay::BookingForm::Standard).url;
    EXPECT_EQ(url, c.url);
    // Every URL produced must also be accepted by net::URL, so the escaping leaves nothing a URL
    // parser rejects.
    if (!url.empty()) {
      // The URL is streamed so a failure shows which one did not parse.
      EXPECT_TRUE(net::URL::URLWithString(url)) << url;
    }
  }
  // Text the whole-URL escaping covers: characters that may not stand in a URL.
  EXPECT_EQ(
      pay::prepayURL(info(R"({"event":"TOPUP"})"), "https://h.test", "/p a/中", order, pay::BookingForm::Standard).url,
      "https://h.test/p%20a/%E4%B8%AD");
  // When a BOOKING is refused, prepayURL passes on the same refusal text as prepayQuery, and its
  // url stays "" (see the cases above).
  EXPECT_EQ(pay::prepayURL(info(R"({"event":"BOOKING"})"), base, topUp, order, pay::BookingForm::Standard).refusal,
            pay::kMissingSerialNoMessage);
}

TEST(PayRequestURL, ReachesTheApiWithEveryValueInItsPlace) {
  apptest::TempHome home;
  support::StandIn standIn;
  ns::Settings::shared().setOverrideForTesting("api.caFile", ns::str(standIn.caFile()));
  // BOOKING picks the order path, so the request must arrive there and not at the top-up path
  // passed before it.
  const std::string path = "/api/payment/unionpay/getPrepayIdOrder";
  std::string url = pay::prepayURL(info(R"({"event":"BOOKING","serial_no":"S&1","remark":"a=b&c 中"})"),
                                   standIn.apiBase(), "/api/payment/unionpay/getPrepayIdTopUp", path,
                                   pay::BookingForm::Standard)
                        .url;
  // Either callback ends the wait: this test checks only what the server received, not the answer.
  bool done = false;
  GetNetWorkDataHelper::get(
      url, std::nullopt, [&](const rt::Id&) { done = true; }, [&](const rt::Ref<net::HTTPFailure>&) { done = true; });
  // pump runs until done or gives up; ASSERT stops the test before reading requests that never
  // came.
  ASSERT_TRUE(apptest::pump([&] { return done; }));
  auto received = standIn.requestsTo(path);
  // Exactly one request reached the order path, so nothing was retried or split.
  ASSERT_EQ(received.size(), 1u);
  // The server sees "&" as %26, "=" as %3D, a blank as %20 and 中 as its UTF-8 bytes %E4%B8%AD, so
  // serial_no and extra_remark arrive as single values and no extra parameter appears.
  EXPECT_EQ(received[0].target, path + "?serial_no=S%261&extra_remark=a%3Db%26c%20%E4%B8%AD&request_from=IOS");
}

}  // namespace
