// What a person running zolvan_app sees: the page's text printed in the
// trace, event errors in order with their lines, a first page that fails
// said on standard error, settings that are refused or named, and the web
// app over HTTPS.
#include <signal.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/e2e/app_e2e_fixture.h"
#include "tests/support/loopback_port.h"

namespace {

using e2etest::AppEndToEnd;
using e2etest::linesOf;

// Sets an environment variable for the app started while it lives.
class ScopedEnvironment {
 public:
  ScopedEnvironment(const char* name, const char* value) : name_(name) { ::setenv(name, value, 1); }
  ~ScopedEnvironment() { ::unsetenv(name_); }
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

 private:
  const char* name_;
};

// A page with text to read and a function that throws on line 7.
constexpr const char* kPage = R"HTML(<!DOCTYPE html>
<html><head><title>Orders</title></head>
<body><h1>Your orders</h1>
<p id="first">Cleaning,   3 hours</p><div>Paid <b>&yen;120</b></div>
<script>
function pageFails() {
  throw new Error('from the page');
}
</script>
<p style="display: none">hidden</p>
</body></html>
)HTML";

TEST_F(AppEndToEnd, ThePageCanBePrintedAndEveryEventErrorNamesItsLineInOrder) {
  support::Answer page;
  page.contentType = "text/html; charset=utf-8";
  page.body = kPage;
  standIn.setWebAnswer("/", page);
  start({
      R"({"type":"waitFor","trace":"page zolvan.wap.makingBridge","timeoutMs":30000})",
      R"({"type":"tap","id":"noSuchView"})",
      "not an event",
      R"J({"type":"eval","script":"pageFails()"})J",
      R"J({"type":"eval","script":"undefinedFunction()"})J",
      R"J({"type":"eval","script":"document.body.textContent.replace(/\\s+/g, ' ')"})J",
      R"({"type":"printPage"})",
      R"({"type":"printPage","as":"tree"})",
      R"({"type":"waitFor","trace":"a line that never comes","timeoutMs":100})",
      R"({"type":"quit"})",
  });
  ASSERT_EQ(finish(), 1) << out() << err();
  std::string web = "http://" + standIn.webAppHost() + "/";
  // Each engine words its errors and places its own frames its way.
  const std::string undefinedThrown =
      e2etest::engineUnderTest() == "webkit"
          ? "ReferenceError: Can't find variable: undefinedFunction (at the event's script)"
          : "ReferenceError: identifier 'undefinedFunction' undefined (at line 1 of the event's script)";
  EXPECT_EQ(appErrors(), (std::vector<std::string>{
                                "zolvan_app: event line 2: tap: no view \"noSuchView\"",
                                "zolvan_app: event line 3: not a JSON object; skipped",
                                "zolvan_app: event line 4: eval: the script threw Error: from the page (at " + web +
                                    ", line 7)",
                                "zolvan_app: event line 5: eval: the script threw " + undefinedThrown,
                                "zolvan_app: event line 9: waitFor: no trace line with \"a line that never comes\" "
                                "in time",
                            }));
  // Text as a browser gathers it, scripts included; printed as a person
  // reads it, a line per block, scripts and hidden elements left out.
  EXPECT_TRUE(hasLine("eval Your orders Cleaning, 3 hoursPaid ¥120 function pageFails() { throw new Error('from the "
                      "page'); } hidden "))
      << out();
  std::vector<std::string> printed;
  for (const std::string& line : linesOf(out()))  // (not the frame the bridge signals with)
    if ((line.rfind("page text: ", 0) == 0 || line.rfind("page tree: ", 0) == 0) &&
        line.find("iframe src=hynative:") == std::string::npos)
      printed.push_back(line);
  EXPECT_EQ(printed, (std::vector<std::string>{
                         "page text: Your orders",
                         "page text: Cleaning, 3 hours",
                         "page text: Paid ¥120",
                         "page tree: html",
                         "page tree:   head",
                         "page tree:     title \"Orders\"",
                         "page tree:   body",
                         "page tree:     h1 \"Your orders\"",
                         "page tree:     p#first \"Cleaning, 3 hours\"",
                         "page tree:     div \"Paid\"",
                         "page tree:       b \"¥120\"",
                         "page tree:     script",
                         "page tree:     p \"hidden\"",
                     }))
      << out();
}

// Nothing listens on the web-app host: the app says why once on standard
// error, with or without its trace, and keeps running until it is ended.
TEST_F(AppEndToEnd, AFirstPageThatFailsIsSaidOnceOnStandardError) {
  int port = support::unusedLoopbackPort();
  ASSERT_GT(port, 0);
  std::string host = "127.0.0.1:" + std::to_string(port);
  const std::string said = "zolvan_app: the first page failed to load: http://" + host + "/: ";
  for (bool traced : {false, true}) {
    SCOPED_TRACE(traced ? "with --trace" : "without --trace or events");
    if (traced) {
      start({}, {"--webapp-host", host});
    } else {
      ASSERT_EQ(e2etest::runApp({"--home", (dir / "home").string(), "--webapp-host", host, "--api-base",
                                 standIn.apiBase(), "--ca-file", standIn.caFile(), "--engine",
                                 e2etest::engineUnderTest()},
                                {}, dir / "err.txt", pid),
                0);
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (err().find("(-1004)") == std::string::npos && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // nothing more comes
    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    EXPECT_EQ(finish(), 0);
    std::vector<std::string> lines = appErrors();
    ASSERT_EQ(lines.size(), 1u) << err();
    EXPECT_EQ(lines[0].rfind(said, 0), 0u) << lines[0];
    EXPECT_TRUE(lines[0].ends_with("(-1004)")) << lines[0];
  }
}

// A settings file of the home that others may read stops the start as the
// one named with --settings does; a key that names no setting is named.
TEST_F(AppEndToEnd, TheHomesSettingsFileIsCheckedAndUnknownKeysAreNamed) {
  std::string settings = (dir / "home" / "settings.json").string();
  { std::ofstream(settings) << R"({"webapp.hots": "m.zolvan.com", "kit.qq.installed": false})"; }
  ::chmod(settings.c_str(), 0644);
  start({R"({"type":"quit"})"});
  EXPECT_EQ(finish(), 2);
  EXPECT_EQ(err(), "zolvan_app: settings file " + settings +
                       ": group or others may access it (mode must be 0600 or stricter)\n");

  ::chmod(settings.c_str(), 0600);
  start({R"({"type":"quit"})"});
  EXPECT_EQ(finish(), 0) << err();
  EXPECT_EQ(appErrors(), (std::vector<std::string>{"zolvan_app: settings file " + settings +
                                                   ": \"webapp.hots\" is no setting; it is ignored"}))
      << err();
}

// The web app over HTTPS (setting webapp.scheme), against the stand-in
// serving it over TLS: the page loads from the https root, its calls are
// answered, and nothing warns.
TEST_F(AppEndToEnd, TheWebAppLoadsOverHttpsWhenTheSchemeSaysSo) {
  support::StandIn::Options options;
  options.webAppOverTls = true;
  support::StandIn tls(options);
  ScopedEnvironment scheme("ZOLVAN_WEBAPP_SCHEME", "https");
  start(
      {
          R"({"type":"waitFor","trace":"page zolvan.wap.makingBridge","timeoutMs":30000})",
          R"({"type":"eval","script":"location.protocol + ' ' + document.getElementById('account').textContent"})",
          R"({"type":"quit"})",
      },
      {"--webapp-host", tls.webAppHost(), "--api-base", tls.apiBase(), "--ca-file", tls.caFile()});
  ASSERT_EQ(finish(), 0) << out() << err();
  EXPECT_TRUE(hasLine("page load https://" + tls.webAppHost() + "/?from=iOS")) << out();
  EXPECT_TRUE(hasLine("page loaded https://" + tls.webAppHost() + "/")) << out();
  EXPECT_TRUE(hasLine("eval https: signed in: OK")) << out();
  auto roots = tls.requestsTo("/");
  ASSERT_EQ(roots.size(), 1u);
  EXPECT_EQ(roots[0].scheme, "https");
  EXPECT_EQ(roots[0].target, "/?from=iOS");
  EXPECT_EQ(tls.requestsTo("/brivel.js").size(), 1u);
  EXPECT_TRUE(standIn.requests().empty());
  EXPECT_TRUE(appErrors().empty()) << err();
}

}  // namespace
