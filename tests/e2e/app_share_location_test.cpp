// Sharing and location end to end: zolvan_app against the stand-in; the
// demo page shares its link with the stand-in's thumbnail and asks for the
// user's area, the events file plays the sharing kit's states, a location
// failure and fix, and the map service's reverse geocode. The trace, the
// stand-in's request log and what the page shows are checked.
#include <cstdlib>
#include <string>

#include "tests/e2e/app_e2e_fixture.h"

namespace {

using AppShareLocationEndToEnd = e2etest::AppEndToEnd;

constexpr const char* kReverseGeocode =
    R"({"type":"searchAnswer","search":"reverseGeocode","answer":{"regeocode":{"addressComponent":{)"
    R"("province":"上海市","city":"上海市","citycode":"021","adcode":"310101","district":"黄浦区",)"
    R"("township":"南京东路街道","neighborhood":"外滩"}}}})";

TEST_F(AppShareLocationEndToEnd, ThePageSharesWithItsThumbnailAndLearnsTheUsersArea) {
  start({
      R"({"type":"waitFor","trace":"page zolvan.wap.makingBridge","timeoutMs":30000})",
      // Share to WeChat Moments: the thumbnail first, then the kit's states.
      R"({"type":"eval","script":"demo.share(); 'share'"})",
      R"({"type":"waitFor","trace":"kit share WeChatTimeline","timeoutMs":30000})",
      R"({"type":"shareState","state":0})",
      R"({"type":"shareState","state":1})",
      // A second share, to QQ, cancelled.
      R"({"type":"eval","script":"demo.share('QQ'); 'share to QQ'"})",
      R"({"type":"waitFor","trace":"kit share QQFriend","timeoutMs":30000})",
      R"({"type":"shareState","state":3})",
      R"({"type":"waitFor","trace":"share answer code 0 取消分享","timeoutMs":30000})",
      // Location: a failure first, a fix south of the equator skipped, then
      // the fix that is reverse-geocoded.
      R"({"type":"eval","script":"demo.locate(); 'locate'"})",
      R"({"type":"waitFor","trace":"kit amap location start","timeoutMs":30000})",
      R"({"type":"location","error":"not yet allowed"})",
      R"({"type":"location","latitude":-33.87,"longitude":151.21})",
      R"({"type":"location","latitude":31.2304,"longitude":121.4737})",
      R"({"type":"waitFor","trace":"kit amap search reverseGeocode","timeoutMs":30000})",
      kReverseGeocode,
      R"({"type":"waitFor","trace":"location answer code 1","timeoutMs":30000})",
      R"({"type":"eval","script":"document.getElementById('share').textContent"})",
      R"({"type":"eval","script":"document.getElementById('location').textContent"})",
      R"({"type":"quit"})",
  });
  ASSERT_EQ(finish(), 0) << out() << err();
  EXPECT_EQ(err().find("zolvan_app"), std::string::npos) << err();

  for (const char* line :
       {"bridge ZShare send", "kit wechat installed yes", "kit share WeChatTimeline (text, 1 image, link, title)",
        "kit share state 1 WeChatTimeline", "kit qq installed yes", "kit share QQFriend (text, 1 image, link, title)",
        "kit share state 3 QQFriend", "bridge ZLocation location", "kit amap location start", "kit amap location stop",
        "kit amap search reverseGeocode answered", "share answer code 1 分享完成", "share answer code 0 取消分享",
        "location answer code 0 定位失败", "location answer code 1 定位成功",
        "eval location: 0 定位失败; 1 定位成功 上海市 上海市 021 310101"})
    EXPECT_TRUE(hasLine(line)) << line << "\n" << out();
  // The two shares' answers reach their own calls: the page's callback
  // shows the last share's.
  EXPECT_TRUE(hasLine("eval share: 0 取消分享")) << out();
  // Each share downloaded the thumbnail from the web-app host.
  EXPECT_EQ(standIn.requestsTo("/thumb.png").size(), 2u);
  // Never a position in the trace or in an error line.
  for (const std::string& stream : {out(), err()}) EXPECT_EQ(stream.find("31.2304"), std::string::npos);
}

TEST_F(AppShareLocationEndToEnd, AShareToAnAppThatIsNotInstalledEndsSilently) {
  ::setenv("ZOLVAN_KIT_WECHAT_INSTALLED", "false", 1);
  start({
      R"({"type":"waitFor","trace":"page zolvan.wap.makingBridge","timeoutMs":30000})",
      R"({"type":"eval","script":"demo.share('WE_CHAT_MOMENTS'); 'share'"})",
      R"({"type":"waitFor","trace":"bridge ZShare send","timeoutMs":30000})",
      R"({"type":"shareState","state":1})",
      R"({"type":"wait","ms":300})",
      R"({"type":"eval","script":"'[' + document.getElementById('share').textContent + ']'"})",
      R"({"type":"quit"})",
  });
  int status = finish();
  ::unsetenv("ZOLVAN_KIT_WECHAT_INSTALLED");
  ASSERT_EQ(status, 1) << out() << err();  // the shareState event found no share
  EXPECT_TRUE(hasLine("bridge ZShare send"));
  EXPECT_EQ(out().find("kit share WeChatSession"), std::string::npos) << out();
  EXPECT_TRUE(hasLine("eval []")) << out();
  EXPECT_NE(err().find("shareState: no share is under way"), std::string::npos) << err();
  EXPECT_TRUE(standIn.requestsTo("/thumb.png").empty());
}

}  // namespace
