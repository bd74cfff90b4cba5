// The page side of the native XMLHttpRequest (resources/brivel.js) on the
// real script engine, without a bridge: what a page's request forwards to
// native code, and how the native answers (setProperties, deleteObject)
// move the request object and fire its handlers.
#include <gtest/gtest.h>

#include "brivel/webview/HYApiBridge.h"
#include "brivel/webview/HYWebView.h"
#include "platform/dispatch/dispatch.h"
#include "platform/web/duktape_engine.h"
#include "tests/support/temp_home.h"

namespace {

// Runs the page script on the real Duktape engine in a temporary home. The page URL has a port, a
// path, a query and a fragment, so each field that open forwards can be told apart.
class PageXHRTest : public TempHomeTest {
 protected:
  void SetUp() override {
    TempHomeTest::SetUp();
    view = HYWebView::make(rt::Rect{{0, 0}, {320, 100}});
    view->setEngineFactory(web::DuktapeEngine::factory());
    view->loadHTMLString("<html><body></body></html>",
                         net::URL::URLWithString("http://page.test:8080/dir/page.html?q=1#frag"));
    // Waits until the page has a request and has stopped loading before any script is evaluated.
    ASSERT_TRUE(dispatch::RunLoop::main().runUntil([&] { return view->request() && !view->isLoading(); }, 30000));
    std::make_shared<HYApiBridge>();  // a new bridge reads the page script
    std::optional<std::string> script = HYApiBridge::pageScript();
    ASSERT_TRUE(script);
    pageScript = *script;
    // Evaluating the page script installs ApiBridge and the page's XMLHttpRequest.
    eval(pageScript);
    // The first fetch empties the message queue, so forwarded() sees only what each test queues.
    // track logs "rs<state>", "load <status>", "error <status>", "abort" and "loadend" into
    // window.ev.
    eval("ApiBridge.fetchMessages(); window.ev = [];"
         "function track(x) {"
         "  x.onreadystatechange = function () { ev.push('rs' + x.readyState); };"
         "  x.onload = function () { ev.push('load ' + x.status); };"
         "  x.onerror = function () { ev.push('error ' + x.status); };"
         "  x.onabort = function () { ev.push('abort'); };"
         "  x.addEventListener('loadend', function () { ev.push('loadend'); });"
         "  return x; }");
  }
  std::string eval(const std::string& script) { return view->stringByEvaluatingJavaScriptFromString(script); }
  // The queued messages as "method {args}" lines.
  std::string forwarded() {
    // Fetching also empties the queue, so each call returns only the messages queued since the
    // last fetch, or "" when there are none.
    return eval("var b = ApiBridge.fetchMessages(); b ? JSON.parse(b).map(function (m) {"
                "  return m.clz + '.' + m.method + ' ' + JSON.stringify(m.args); }).join('\\n') : ''");
  }

  rt::Ref<HYWebView> view;
  std::string pageScript;
};

}  // namespace

TEST_F(PageXHRTest, ARequestForwardsItsCallsWithTheirArgumentNames) {
  // Expected trace: create, then open with the user agent, the referer (the href without its
  // fragment), the cookie, the scheme with its colon, the host, the port as text and the full
  // href. The header value 60 arrives as the text "60". A GET's send carries no data, while the
  // POST's send carries "k=v".
  eval("document.cookie = 'a=1';"
       "var x = new XMLHttpRequest(); x.open('GET', 'api/list');"
       "x.setRequestHeader('cache-time', 60); x.overrideMimeType('text/plain; charset=gbk');"
       "x.send('ignored for a GET');"
       "var y = new XMLHttpRequest(); y.open('POST', '/save'); y.send('k=v');");
  const std::string userAgent = eval("navigator.userAgent");
  const std::string x = eval("x._id"), y = eval("y._id");
  EXPECT_EQ(forwarded(),
            "XMLHttpRequest.create {\"id\":" + x + "}\n" +
                "XMLHttpRequest.open {\"id\":" + x + ",\"method\":\"GET\",\"url\":\"api/list\",\"useragent\":\"" +
                userAgent +
                "\",\"referer\":\"http://page.test:8080/dir/page.html?q=1\",\"cookie\":\"a=1\",\"scheme\":\"http:\","
                "\"host\":\"page.test\",\"port\":\"8080\",\"href\":\"http://page.test:8080/dir/page.html?q=1#frag\"}\n" +
                "XMLHttpRequest.setRequestHeader {\"id\":" + x +
                ",\"headerName\":\"cache-time\",\"headerValue\":\"60\"}\n" +
                "XMLHttpRequest.overrideMimeType {\"id\":" + x + ",\"mimetype\":\"text/plain; charset=gbk\"}\n" +
                "XMLHttpRequest.send {\"id\":" + x + "}\n" +
                "XMLHttpRequest.create {\"id\":" + y + "}\n" +
                "XMLHttpRequest.open {\"id\":" + y + ",\"method\":\"POST\",\"url\":\"/save\",\"useragent\":\"" +
                userAgent +
                "\",\"referer\":\"http://page.test:8080/dir/page.html?q=1\",\"cookie\":\"a=1\",\"scheme\":\"http:\","
                "\"host\":\"page.test\",\"port\":\"8080\",\"href\":\"http://page.test:8080/dir/page.html?q=1#frag\"}\n" +
                "XMLHttpRequest.send {\"id\":" + y + ",\"data\":\"k=v\"}");
  // Each request gets its own id.
  EXPECT_NE(x, y);
  // Only asynchronous requests.
  EXPECT_EQ(eval("try { new XMLHttpRequest().open('GET', '/a', false); 'opened' } catch (e) { 'threw' }"), "threw");
  EXPECT_EQ(eval("try { new XMLHttpRequest().send(); 'sent' } catch (e) { 'threw' }"), "threw");
}

TEST_F(PageXHRTest, AnswersMoveTheRequestThroughItsStatesAndFireItsHandlers) {
  eval("var x = track(new XMLHttpRequest()); x.open('GET', '/a'); x.send();");
  const std::string id = eval("x._id");
  // The id as text, as the native side sends it with headers and the body.
  eval("XMLHttpRequest.setProperties({id: '" + id +
       "', readyState: 2, status: 201, statusText: 'Created', headers: {'Content-Type': 'text/plain', 'X-A': 'b'}})");
  // Header lookup ignores case. The full header text lists lower-cased names as "name: value\r\n".
  EXPECT_EQ(eval("x.readyState + ' ' + x.status + ' ' + x.statusText + ' ' + x.getResponseHeader('content-type')"),
            "2 201 Created text/plain");
  EXPECT_EQ(eval("x.getAllResponseHeaders()"), "content-type: text/plain\r\nx-a: b\r\n");
  eval("XMLHttpRequest.setProperties({id: '" + id + "', readyState: 4, status: 201, statusText: 'Created', responseText: 'done'})");
  // With the default response type, response equals responseText.
  EXPECT_EQ(eval("x.responseText + ' ' + x.response"), "done done");
  // The end after the final answer is no error.
  eval("XMLHttpRequest.deleteObject(" + id + ")");
  // Trace: open gives rs1, the answers give rs2 and rs4, and the final status 201 is reported as a
  // load before loadend.
  EXPECT_EQ(eval("ev.join()"), "rs1,rs2,rs4,load 201,loadend");

  // An answer from the cache names the request by number.
  eval("ev = []; var c = track(new XMLHttpRequest()); c.responseType = 'json'; c.open('GET', '/c'); c.send();");
  // Here the id is passed as a number. With responseType 'json', the body is parsed, so
  // c.response.k[0] is 1.
  eval("XMLHttpRequest.setProperties({id: c._id, readyState: 4, status: 200, statusText: 'OK', responseText: '{\"k\":[1]}'})");
  EXPECT_EQ(eval("ev.join() + ' ' + c.response.k[0]"), "rs1,rs4,load 200,loadend 1");
  // Answers for requests the page does not know are ignored.
  eval("XMLHttpRequest.setProperties({id: 987654, readyState: 4}); XMLHttpRequest.deleteObject('987654');"
       "XMLHttpRequest.setProperties(null);");
}

TEST_F(PageXHRTest, AnEndBeforeTheFinalAnswerIsAnErrorAndAnAbortEndsTheRequest) {
  // The fetch discards the queued create, open and send messages.
  eval("var x = track(new XMLHttpRequest()); x.open('GET', '/a'); x.send(); ApiBridge.fetchMessages();");
  eval("XMLHttpRequest.deleteObject('" + eval("x._id") + "')");
  // Ending before readyState 4 forces readyState 4 with status 0 and fires error, then loadend.
  EXPECT_EQ(eval("ev.join() + ' ' + x.readyState + ' ' + x.status"), "rs1,rs4,error 0,loadend 4 0");

  // abort forwards an abort message and leaves readyState at 0 after firing rs4, abort and
  // loadend.
  eval("ev = []; var a = track(new XMLHttpRequest()); a.open('GET', '/b'); a.send(); ApiBridge.fetchMessages(); a.abort();");
  const std::string id = eval("a._id");
  EXPECT_EQ(forwarded(), "XMLHttpRequest.abort {\"id\":" + id + "}");
  EXPECT_EQ(eval("ev.join() + ' ' + a.readyState"), "rs1,rs4,abort,loadend 0");
  // Answers that arrive after the abort add no events.
  eval("XMLHttpRequest.setProperties({id: " + id + ", readyState: 4, status: 200}); XMLHttpRequest.deleteObject(" + id +
       ")");
  EXPECT_EQ(eval("ev.join()"), "rs1,rs4,abort,loadend");

  // A refusal at open (405) is a final answer: the page hears its status.
  eval("ev = []; var r = track(new XMLHttpRequest()); r.open('PUT', '/c'); r.send();");
  // A 405 given as a readyState 4 answer counts as a final answer, so the page gets load with that
  // status, not error.
  eval("XMLHttpRequest.setProperties({id: r._id, readyState: 4, status: 405, statusText: 'Method Not Allowed'});"
       "XMLHttpRequest.deleteObject(r._id);");
  EXPECT_EQ(eval("ev.join()"), "rs1,rs4,load 405,loadend");
}

// Evaluating the page script again leaves the XMLHttpRequest constructor in place. The request
// sent before it still receives its answer and fires its handlers.
TEST_F(PageXHRTest, EvaluatingThePageScriptAgainKeepsTheRequestsInFlight) {
  eval("var x = track(new XMLHttpRequest()); x.open('GET', '/a'); x.send(); var Before = XMLHttpRequest;");
  eval(pageScript);
  EXPECT_EQ(eval("XMLHttpRequest === Before"), "true");
  eval("XMLHttpRequest.setProperties({id: x._id, readyState: 4, status: 200, responseText: 'ok'})");
  EXPECT_EQ(eval("ev.join() + ' ' + x.responseText"), "rs1,rs4,load 200,loadend ok");
}
