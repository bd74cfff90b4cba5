// Pages on the WebKit engine in the app. A page's synchronous
// XMLHttpRequest made while the app waits for an evaluation of its own (an
// "eval" event's script, and the bridge's pump: the page's fetchMessages())
// reaches the web-app host and the page gets its answer; no web process is
// ended. A first page whose web process the budget ends is said to have
// failed. The headless engine has no XMLHttpRequest of its own and runs a
// page's script on the main thread: WebKit only.
#include "app_e2e_fixture.h"

namespace {

using e2etest::AppEndToEnd;

// The page keeps the engine's own XMLHttpRequest before the container
// replaces it with its asynchronous native one.
constexpr const char* kPage = R"HTML(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>sync page</title>
<script>
var EngineRequest = window.XMLHttpRequest;
function ask(path) {
  var x = new EngineRequest();
  x.open('GET', path, false);
  x.send();
  return x.status + ' ' + x.responseText;
}
var pumped = '';
function askWhilePumped() {
  var fetch = ApiBridge.fetchMessages;
  ApiBridge.fetchMessages = function () {
    if (!pumped) pumped = ask('/sync-data.txt');
    return fetch.apply(this, arguments);
  };
  ApiBridge.call('ZShell', 'getProfile', {}, function () {});
}
</script></head><body>sync</body></html>)HTML";

TEST_F(AppEndToEnd, ASynchronousRequestIsServedWhileTheAppEvaluates) {
  if (e2etest::engineUnderTest() != "webkit") GTEST_SKIP() << "the headless engine has no XMLHttpRequest";
  support::Answer page;
  page.contentType = "text/html; charset=utf-8";
  page.body = kPage;
  standIn.setWebAnswer("/sync.html", page);
  support::Answer data;
  data.contentType = "text/plain";
  data.body = "from the host";
  standIn.setWebAnswer("/sync-data.txt", data);
  std::string pageURL = "http://" + standIn.webAppHost() + "/sync.html";
  start({
      R"({"type":"waitFor","trace":"page zolvan.wap.makingBridge","timeoutMs":30000})",
      R"({"type":"eval","script":"location.href = '/sync.html'; 'going'"})",
      R"({"type":"waitFor","trace":"page loaded )" + pageURL + R"(","timeoutMs":30000})",
      R"({"type":"waitFor","trace":"page zolvan.wap.makingBridge","timeoutMs":30000})",
      R"J({"type":"eval","script":"'sync ' + ask('/sync-data.txt')"})J",
      R"J({"type":"eval","script":"askWhilePumped(); 'called'"})J",
      R"({"type":"waitFor","trace":"bridge ZShell getProfile","timeoutMs":30000})",
      R"({"type":"eval","script":"'pumped ' + pumped"})",
      R"({"type":"quit"})",
  });
  ASSERT_EQ(finish(), 0) << out() << err();
  EXPECT_TRUE(hasLine("eval sync 200 from the host")) << out();
  EXPECT_TRUE(hasLine("eval pumped 200 from the host")) << out();
  EXPECT_EQ(standIn.requestsTo("/sync-data.txt").size(), 2u);
  EXPECT_EQ(err().find("was ended"), std::string::npos) << err();
}

class EndedFirstPageEndToEnd : public AppEndToEnd {
 protected:
  void SetUp() override {
    AppEndToEnd::SetUp();
    ::setenv("ZOLVAN_WEB_SCRIPTBUDGETMS", "1500", 1);
  }
  void TearDown() override {
    ::unsetenv("ZOLVAN_WEB_SCRIPTBUDGETMS");
    AppEndToEnd::TearDown();
  }
};

TEST_F(EndedFirstPageEndToEnd, AFirstPageWhoseWebProcessWasEndedIsSaidToHaveFailed) {
  if (e2etest::engineUnderTest() != "webkit") GTEST_SKIP() << "the headless engine's budget ends the script only";
  support::Answer page;
  page.contentType = "text/html; charset=utf-8";
  page.body = "<html><body>never done<script>for (;;) {}</script></body></html>";
  standIn.setWebAnswer("/", page);
  start({});
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (err().find("the first page failed to load") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // nothing more comes
  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  EXPECT_EQ(finish(), 0);
  std::vector<std::string> lines = appErrors();
  ASSERT_EQ(lines.size(), 1u) << err();
  EXPECT_EQ(lines[0].rfind("zolvan_app: the first page failed to load: http://" + standIn.webAppHost() + "/", 0), 0u)
      << lines[0];
}

}  // namespace
