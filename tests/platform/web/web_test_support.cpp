/*
 * Test doubles for the web view tests. RecordingDelegate appends one text line per delegate call,
 * and RecordingWebView lets the base class choose each resource identifier, then records the URL
 * and the identifier. ManualLoader hands out increasing tickets; known URLs are answered at once,
 * others wait in `waiting` until respond, fail or cancel removes them. Every completion is posted
 * to the main run loop, never called inside load, cancel, respond or fail, so a test sees it only
 * while pumping. RT_DEFINE_CLASS at the end binds the delegate methods to the web view's operation
 * keys, which is how the view reaches them.
 */
#include "web_test_support.h"

namespace webtest {

bool RecordingDelegate::shouldStart(const ns::Ref<web::WebView>& view, const ns::Ref<net::URLRequest>& request,
                                    int64_t type) {
  events.push_back("decide " + std::to_string(type) + " " + request->URL()->absoluteString());
  // With no decide function set, every navigation is allowed.
  return decide ? decide(view, request) : true;
}

void RecordingDelegate::didStart(const ns::Ref<web::WebView>&) { events.push_back("start"); }

void RecordingDelegate::didFinish(const ns::Ref<web::WebView>&) { events.push_back("finish"); }

void RecordingDelegate::didFail(const ns::Ref<web::WebView>&, const ns::Ref<ns::Error>& error) {
  // A null error is recorded as "fail 0".
  events.push_back("fail " + std::to_string(error ? error->code() : 0));
}

size_t RecordingDelegate::count(const std::string& prefix) const {
  return static_cast<size_t>(
      std::count_if(events.begin(), events.end(), [&](const std::string& e) { return e.starts_with(prefix); }));
}

rt::Id RecordingWebView::identifierForInitialRequest(const ns::Ref<net::URLRequest>& request) {
  // The base class assigns the identifier; this override only records it, reading it as a number,
  // so tests can compare identifiers such as 0, 1, 2 across loads.
  rt::Id id = web::WebView::identifierForInitialRequest(request);
  started.push_back(request->URL()->absoluteString());
  identifiers.push_back(ns::as<ns::Number>(id)->longLongValue());
  return id;
}

void RecordingWebView::resourceDidFinish(const rt::Id& identifier) {
  finished.push_back(ns::as<ns::Number>(identifier)->longLongValue());
}

void RecordingWebView::resourceDidFail(const rt::Id& identifier, const ns::Ref<ns::Error>&) {
  failed.push_back(ns::as<ns::Number>(identifier)->longLongValue());
}

void RecordingWebView::scrollViewDidScroll(const rt::Ref<ui::ScrollView>& scrollView) {
  scrolled.push_back(scrollView->contentOffset());
}

size_t RecordingWebView::startedCount(const std::string& suffix) const {
  return static_cast<size_t>(
      std::count_if(started.begin(), started.end(), [&](const std::string& u) { return u.ends_with(suffix); }));
}

uint64_t ManualLoader::load(ns::Ref<net::URLRequest> request, Completion done) {
  // The pre-increment makes tickets start at 1, and a ticket is used up even when the load is
  // answered at once.
  uint64_t ticket = ++last_;
  auto known = bodies.find(request->URL()->absoluteString());
  if (known == bodies.end()) {
    waiting.push_back(Load{ticket, std::move(request), std::move(done)});
    return ticket;
  }
  auto resource = std::make_shared<web::Resource>();
  resource->response = net::HTTPURLResponse::make(request->URL(), 200, "HTTP/1.1", {});
  resource->body = known->second;
  // Posting keeps the completion out of load(), matching a real loader that answers later.
  dispatch::RunLoop::main().post([done = std::move(done), resource] { done(resource, nullptr); });
  return ticket;
}

void ManualLoader::cancel(uint64_t ticket) {
  // Only waiting loads can be cancelled; an unknown ticket or one already answered is ignored and
  // not added to cancelled.
  auto it = std::find_if(waiting.begin(), waiting.end(), [&](const Load& l) { return l.ticket == ticket; });
  if (it == waiting.end()) return;
  cancelled.push_back(ticket);
  // The completion and the URL are taken out before erase, which invalidates `it`.
  auto done = std::move(it->done);
  auto url = it->request->URL();
  waiting.erase(it);
  dispatch::RunLoop::main().post([done = std::move(done), url] {
    done(nullptr, web::urlError(web::kURLErrorCancelled, "cancelled", url.get()));
  });
}

bool ManualLoader::respond(const std::string& url, std::string body) {
  // waiting keeps loads in the order they arrived, and find_if stops at the first match, so the
  // oldest load of that URL is answered.
  auto it = std::find_if(waiting.begin(), waiting.end(),
                         [&](const Load& l) { return l.request->URL()->absoluteString() == url; });
  if (it == waiting.end()) return false;
  auto resource = std::make_shared<web::Resource>();
  resource->response = net::HTTPURLResponse::make(it->request->URL(), 200, "HTTP/1.1", {});
  resource->body = std::move(body);
  auto done = std::move(it->done);
  waiting.erase(it);
  dispatch::RunLoop::main().post([done = std::move(done), resource] { done(resource, nullptr); });
  return true;
}

bool ManualLoader::fail(const std::string& url, int64_t code) {
  auto it = std::find_if(waiting.begin(), waiting.end(),
                         [&](const Load& l) { return l.request->URL()->absoluteString() == url; });
  // Returns false when nothing waits for the URL, so a test can tell that the load never reached
  // the loader.
  if (it == waiting.end()) return false;
  auto done = std::move(it->done);
  auto target = it->request->URL();
  waiting.erase(it);
  dispatch::RunLoop::main().post([done = std::move(done), target, code] {
    // The error carries the test's own code, for example 404 or kURLErrorCannotFindHost, which the
    // view reports as "fail -1003".
    done(nullptr, web::urlError(code, "failed", target.get()));
  });
  return true;
}

}  // namespace webtest

// The methods are registered under the web view's operation keys; the view calls its delegate
// through these, not through the C++ type.
RT_DEFINE_CLASS(webtest::RecordingDelegate, [](rt::ClassBuilder<webtest::RecordingDelegate>& b) {
  using D = webtest::RecordingDelegate;
  b.method(web::WebView::kShouldStartLoadOperation, &D::shouldStart);
  b.method(web::WebView::kDidStartLoadOperation, &D::didStart);
  b.method(web::WebView::kDidFinishLoadOperation, &D::didFinish);
  b.method(web::WebView::kDidFailLoadOperation, &D::didFail);
})
