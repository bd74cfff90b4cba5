// A page's synchronous XMLHttpRequest made while the app waits for an
// evaluation of its own: an "eval" event's script, and the bridge's pump
// (the page's fetchMessages()) asking for the data. Each request reaches the
// web-app host and the page gets its answer; no web process is ended. The
// headless engine has no XMLHttpRequest of its own: WebKit only.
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

}  // namespace
