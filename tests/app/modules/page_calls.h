// The page side of a bridge module test: a web view on the fake engine with
// its bridge, whose page calls are queued messages that the bridge fetches
// when signalled, as the container's page script hands them over.
#pragma once

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "brivel/webview/HYApiBridge.h"
#include "brivel/webview/HYJSBridge.h"
#include "tests/app/payment/app_test_support.h"

namespace apptest {

class PageCalls {
 public:
  PageCalls() : view(fakeWebView()), bridge(HYJSBridge::make(view, nullptr)) {
    engineOf(view).setAnswerer([queued = queued_](std::string_view script) -> std::optional<std::string> {
      if (script != HYApiBridge::kFetchScript) return std::nullopt;
      if (queued->empty()) return std::string();
      std::string batch = "[" + queued->front() + "]";
      queued->pop_front();
      return batch;
    });
  }

  // The page calls "<clz>"."<method>" with the "args" object (JSON text);
  // answers the callbacks evaluated while the bridge dispatched the call.
  std::vector<Callback> call(const std::string& clz, const std::string& method, const std::string& args) {
    size_t before = heard().size();
    queued_->push_back(R"({"clz":")" + clz + R"(","method":")" + method + R"(","args":)" + args + "}");
    bridge->apiBridge()->webView_shouldStartLoadWithRequest(
        view, net::URLRequest::requestWithURL(net::URL::URLWithString("hynative://signal")), 5);
    pump([&] { return queued_->empty(); });
    auto all = heard();
    return std::vector<Callback>(all.begin() + static_cast<long>(before), all.end());
  }

  // Every callback the page has heard, in order.
  std::vector<Callback> heard() const { return callbacks(view); }

  rt::Ref<HYWebView> view;
  rt::Ref<HYJSBridge> bridge;

 private:
  std::shared_ptr<std::deque<std::string>> queued_ = std::make_shared<std::deque<std::string>>();
};

}  // namespace apptest
