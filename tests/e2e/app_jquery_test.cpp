// A page written with Debian's jQuery, served by the web-app host, on the
// WebKit engine: $(function () {...}), selectors and $.ajax with
// "cache-time" through the container's native XMLHttpRequest (the second
// call is answered from the data cache). The headless engine cannot run
// jQuery: the test runs on WebKit only.
#include "app_e2e_fixture.h"

namespace {

using e2etest::AppEndToEnd;

constexpr const char* kJQuery = "/usr/share/javascript/jquery/jquery.min.js";

constexpr const char* kPage = R"HTML(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>jQuery page</title>
<script src="/jquery.js"></script>
<script>
var ready = 'no';
$(function () { ready = 'yes ' + $('li.item').length + ' ' + $('#list li:last').text(); });
function fetchData() {
  $.ajax({url: '/data.json', dataType: 'json', headers: {'cache-time': '600'},
          success: function (data) { $('#out').append('[' + data.value + ']'); },
          error: function (xhr, status) { $('#out').append('[error ' + status + ']'); }});
}
</script></head>
<body><ul id="list"><li class="item">a</li><li class="item">b</li><li class="item">c</li></ul>
<p id="out"></p></body></html>)HTML";

TEST_F(AppEndToEnd, AJQueryPageRunsWithTheNativeXMLHttpRequest) {
  if (e2etest::engineUnderTest() != "webkit") GTEST_SKIP() << "jQuery needs the WebKit engine";
  std::string jquery = e2etest::readFile(kJQuery);
  ASSERT_FALSE(jquery.empty()) << "libjs-jquery is not installed";
  support::Answer script;
  script.contentType = "application/javascript";
  script.body = jquery;
  standIn.setWebAnswer("/jquery.js", script);
  support::Answer page;
  page.contentType = "text/html; charset=utf-8";
  page.body = kPage;
  standIn.setWebAnswer("/jquery.html", page);
  standIn.setWebAnswer("/data.json", support::Answer::json(200, R"({"value":"from the host"})"));
  std::string pageURL = "http://" + standIn.webAppHost() + "/jquery.html";
  start({
      R"({"type":"waitFor","trace":"page zolvan.wap.makingBridge","timeoutMs":30000})",
      R"({"type":"eval","script":"location.href = '/jquery.html'; 'going'"})",
      R"({"type":"waitFor","trace":"page loaded )" + pageURL + R"(","timeoutMs":30000})",
      R"({"type":"waitFor","trace":"page zolvan.wap.makingBridge","timeoutMs":30000})",
      R"({"type":"eval","script":"'ready ' + ready"})",
      R"({"type":"eval","script":"fetchData(); 'asked'"})",
      R"({"type":"waitFor","trace":"bridge XMLHttpRequest","timeoutMs":30000})",
      R"({"type":"wait","ms":1500})",
      R"({"type":"eval","script":"fetchData(); 'asked again'"})",
      R"({"type":"wait","ms":1500})",
      R"J({"type":"eval","script":"'out ' + $('#out').text()"})J",
      R"({"type":"quit"})",
  });
  ASSERT_EQ(finish(), 0) << out() << err();
  EXPECT_TRUE(hasLine("eval ready yes 3 c")) << out();
  EXPECT_TRUE(hasLine("eval out [from the host][from the host]")) << out();
  EXPECT_EQ(standIn.requestsTo("/jquery.js").size(), 1u);
  EXPECT_EQ(standIn.requestsTo("/data.json").size(), 1u);  // the second answer came from the cache
}

}  // namespace
