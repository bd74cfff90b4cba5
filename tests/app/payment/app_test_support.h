// Pieces shared by the app's unit tests: a temporary app home, a web view on
// the fake engine whose callback scripts can be read back, argument lists
// made from JSON, and kits that record the payment starts.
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
#include "platform/web/fake_engine.h"

namespace apptest {

// A fresh app home with empty user defaults for the life of the object.
class TempHome {
 public:
  TempHome() {
    static std::atomic<int> counter{0};
    path_ = std::filesystem::temp_directory_path() /
            ("zolvan-apptest-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    std::filesystem::create_directories(path_);
    ns::Sandbox::setHomeForTesting(path_.string());
    ns::UserDefaults::resetStandardForTesting();
    ns::Settings::shared().reload();
  }
  ~TempHome() {
    ns::Settings::shared().clearOverridesForTesting();
    ns::UserDefaults::resetStandardForTesting();
    ns::Sandbox::setHomeForTesting(std::nullopt);
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

 private:
  std::filesystem::path path_;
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

inline bool pump(const std::function<bool()>& done, uint64_t ms = 5000) {
  return dispatch::RunLoop::main().runUntil(done, ms);
}

// Kits that record the payment starts; `onStart` runs inside each start.
class RecordingWeChatKit final : public kits::WeChatKit {
 public:
  bool installed = true;
  std::vector<kits::WeChatPayRequest> payRequests;
  std::function<void()> onStart;
  bool registerApp(std::string, std::string) override { return true; }
  bool isWXAppInstalled() override { return installed; }
  bool handleOpenURL(const rt::Ref<net::URL>&, const std::shared_ptr<kits::WeChatResponseDelegate>&) override {
    return false;
  }
  bool sendPayRequest(const kits::WeChatPayRequest& request) override {
    payRequests.push_back(request);
    if (onStart) onStart();
    return true;
  }
};

class RecordingAlipayKit final : public kits::AlipayKit {
 public:
  struct Pay {
    std::string order, scheme;
    ResultCallback callback;
  };
  std::vector<Pay> pays;
  std::function<void()> onStart;
  void processOrderWithPaymentResult(const rt::Ref<net::URL>&, ResultCallback) override {}
  void payOrder(const std::string& order, const std::string& scheme, ResultCallback callback) override {
    pays.push_back({order, scheme, std::move(callback)});
    if (onStart) onStart();
  }
};

class RecordingUnionPayKit final : public kits::UnionPayKit {
 public:
  struct Start {
    std::string tn, scheme, mode;
    rt::Id viewController;
  };
  std::vector<Start> starts;
  std::function<void()> onStart;
  bool handlePaymentResult(const rt::Ref<net::URL>&, ResultCallback) override { return false; }
  bool startPay(const std::string& tn, const std::string& scheme, const std::string& mode,
                const rt::Id& viewController) override {
    starts.push_back({tn, scheme, mode, viewController});
    if (onStart) onStart();
    return true;
  }
};

}  // namespace apptest
