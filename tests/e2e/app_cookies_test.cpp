// The app's cookies across runs: a cookie the web-app host sets with an
// expiry is sent, and seen by the page, in the next run with the same home;
// a session cookie is not.
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "tests/e2e/app_e2e_fixture.h"

namespace {

using e2etest::AppEndToEnd;

TEST_F(AppEndToEnd, ACookieWithAnExpiryIsThereInTheNextRunWithTheSameHome) {
  support::Answer page;
  page.contentType = "text/html; charset=utf-8";
  page.body = support::StandIn::demoPage();
  page.headers = {{"Set-Cookie", "kept=1; Max-Age=86400; Path=/"}, {"Set-Cookie", "session=1; Path=/"}};
  standIn.setWebAnswer("/", page);
  start({
      R"({"type":"waitFor","trace":"page zolvan.wap.makingBridge","timeoutMs":30000})",
      R"({"type":"eval","script":"'first run: ' + document.cookie"})",
      R"({"type":"quit"})",
  });
  ASSERT_EQ(finish(), 0) << out() << err();
  EXPECT_TRUE(hasLine("eval first run: kept=1; session=1")) << out();

  std::string file = (dir / "home" / "Library" / "Cookies" / "Cookies.plist").string();
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0) << file;
  EXPECT_EQ(st.st_mode & 07777, 0600u);

  standIn.resetAnswers();
  standIn.clearRequests();
  start({
      R"({"type":"waitFor","trace":"page zolvan.wap.makingBridge","timeoutMs":30000})",
      R"({"type":"eval","script":"'next run: ' + document.cookie"})",
      R"({"type":"quit"})",
  });
  ASSERT_EQ(finish(), 0) << out() << err();
  EXPECT_TRUE(hasLine("eval next run: kept=1")) << out();
  auto firstPage = standIn.requestsTo("/");
  ASSERT_FALSE(firstPage.empty());
  EXPECT_EQ(firstPage[0].header("Cookie").value_or("(none)"), "kept=1");
}

}  // namespace
