// Pieces shared by the app's unit tests: a temporary app home, a web view on
// the fake engine whose callback scripts can be read back, argument lists
// made from JSON, and the simulated payment kits recording their starts.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "brivel/bridge/HYClassParser.h"
#include "brivel/webview/HYWebView.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/json.h"
#include "platform/foundation/sandbox.h"
#include "platform/foundation/settings.h"
#include "platform/foundation/user_defaults.h"
#include "platform/kits/kits.h"
#include "platform/kits/simulated_kits.h"
#include "tests/support/fake_engine.h"
#include "tests/support/temp_home.h"

namespace apptest {

// A fresh app home with empty user defaults and the settings read again, for
// the life of the object.
class TempHome {
 public:
  TempHome() : home_("zolvan-apptest", false) {
    ns::UserDefaults::resetStandardForTesting();
    ns::Settings::shared().reload();
  }
  ~TempHome() {
    ns::Settings::shared().clearOverridesForTesting();
    ns::UserDefaults::resetStandardForTesting();
  }
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

 private:
  ::TempHome home_;
};

inline rt::Ref<HYWebView> fakeWebView() {
  auto view = HYWebView::make(rt::Rect{{0, 0}, {320, 480}});
  view->setEngineFactory(web::FakeEngine::factory());
  return view;
}

inline web::FakeEngine& engineOf(const rt::Ref<HYWebView>& view) {
  return static_cast<web::FakeEngine&>(view->engine());
}

// One "ApiBridge.onCallback(<id>, <json>)" script read back.
struct Callback {
  std::string id;
  std::string json;
  rt::Id value;  // the parsed JSON
  ns::Ref<ns::Dictionary> dict() const { return ns::as<ns::Dictionary>(value); }
};

// The callback scripts evaluated in the view, in order.
inline std::vector<Callback> callbacks(const rt::Ref<HYWebView>& view) {
  static const std::string prefix = "ApiBridge.onCallback(";
  std::vector<Callback> out;
  for (const std::string& s : engineOf(view).evaluatedScripts()) {
    if (s.rfind(prefix, 0) != 0 || s.back() != ')') continue;
    std::string inner = s.substr(prefix.size(), s.size() - prefix.size() - 1);
    size_t comma = inner.find(", ");
    Callback c;
    c.id = inner.substr(0, comma);
    if (comma != std::string::npos) {
      c.json = inner.substr(comma + 2);
      c.value = ns::JSON::parse(c.json);
    }
    out.push_back(std::move(c));
  }
  return out;
}

// An argument list as the bridge builds it from a call's "args" object.
inline rt::Ref<HYArgList> argList(std::string_view json) {
  rt::Id parsed = ns::JSON::parse(json);
  EXPECT_TRUE(parsed) << json;
  return HYClassParser::convertToArgList(parsed);
}

inline int64_t intOf(const ns::Ref<ns::Dictionary>& d, std::string_view key) {
  auto n = d ? ns::as<ns::Number>(d->objectForKey(key)) : nullptr;
  return n ? n->longLongValue() : INT64_MIN;
}
inline std::optional<std::string> textOf(const ns::Ref<ns::Dictionary>& d, std::string_view key) {
  return d ? ns::textOf(d->objectForKey(key)) : std::nullopt;
}

inline bool pump(const std::function<bool()>& done, uint64_t ms = 30000) {
  return dispatch::RunLoop::main().runUntil(done, ms);
}

// The simulated kits (what the app binary runs), each wrapped to record the
// payment starts it is handed: the requests reach the simulated kit, which
// takes or refuses them, and return URLs are read by it as in the app.
class RecordingWeChatKit final : public kits::WeChatKit {
 public:
  kits::SimulatedWeChatKit simulated;
  std::vector<kits::WeChatPayRequest> payRequests;
  bool registerApp(std::string appId, std::string description) override {
    return simulated.registerApp(std::move(appId), std::move(description));
  }
  bool isWXAppInstalled() override { return simulated.isWXAppInstalled(); }
  bool handleOpenURL(const rt::Ref<net::URL>& url,
                     const std::shared_ptr<kits::WeChatResponseDelegate>& delegate) override {
    return simulated.handleOpenURL(url, delegate);
  }
  bool sendPayRequest(const kits::WeChatPayRequest& request) override {
    payRequests.push_back(request);
    return simulated.sendPayRequest(request);
  }
};

class RecordingAlipayKit final : public kits::AlipayKit {
 public:
  struct Pay {
    std::string order, scheme;
    ResultCallback callback;
  };
  kits::SimulatedAlipayKit simulated;
  std::vector<Pay> pays;
  void processOrderWithPaymentResult(const rt::Ref<net::URL>& url, ResultCallback callback) override {
    simulated.processOrderWithPaymentResult(url, std::move(callback));
  }
  bool payOrder(const std::string& order, const std::string& scheme, ResultCallback callback) override {
    pays.push_back({order, scheme, callback});
    return simulated.payOrder(order, scheme, std::move(callback));
  }
};

class RecordingUnionPayKit final : public kits::UnionPayKit {
 public:
  struct Start {
    std::string tn, scheme, mode;
    rt::Id viewController;
  };
  kits::SimulatedUnionPayKit simulated;
  std::vector<Start> starts;
  bool handlePaymentResult(const rt::Ref<net::URL>& url, ResultCallback callback) override {
    return simulated.handlePaymentResult(url, std::move(callback));
  }
  bool startPay(const std::string& tn, const std::string& scheme, const std::string& mode,
                const rt::Id& viewController) override {
    starts.push_back({tn, scheme, mode, viewController});
    return simulated.startPay(tn, scheme, mode, viewController);
  }
};

}  // namespace apptest
