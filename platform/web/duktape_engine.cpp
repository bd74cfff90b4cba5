#include "platform/web/duktape_engine.h"

#include <algorithm>

#include "platform/foundation/settings.h"
#include "platform/web/duktape_internal.h"

namespace web {

using namespace duktape_detail;

DuktapeEngine::Counters duktape_detail::gCounters;  // main thread

// ---------------------------------------------------------------------------
// Engine

DuktapeEngine::DuktapeEngine(EngineHost& host) : DuktapeEngine(host, Options{}) {}

DuktapeEngine::DuktapeEngine(EngineHost& host, Options options) : host_(host), options_(options) {}

DuktapeEngine::~DuktapeEngine() {
  if (page_) page_->close();
}

DuktapeEngine::Options DuktapeEngine::optionsFromSettings() {
  Options options;
  double ms = ns::Settings::shared().number(kScriptBudgetSetting, static_cast<double>(kDefaultScriptBudgetMs));
  // Beyond a day is no limit worth keeping apart from none.
  options.scriptBudget = std::chrono::milliseconds(ms > 0 ? static_cast<int64_t>(std::min(ms, 86400000.0)) : 0);
  auto& settings = ns::Settings::shared();
  // A bound set out of range is taken as the default (heap: up to 64 GiB).
  if (double mib = settings.number(kHeapLimitSetting); mib >= 1 && mib <= 65536)
    options.heapLimit = static_cast<size_t>(mib) << 20;
  if (double timers = settings.number(kMaxTimersSetting); timers >= 1 && timers <= 1e9)
    options.maxTimers = static_cast<size_t>(timers);
  if (double window = settings.number(kBusyWindowSetting); window >= 1 && window <= 86400000.0)
    options.busyWindow = std::chrono::milliseconds(static_cast<int64_t>(window));
  return options;
}

EngineFactory DuktapeEngine::factory() {
  return [](EngineHost& host) -> std::unique_ptr<Engine> {
    return std::make_unique<DuktapeEngine>(host, optionsFromSettings());
  };
}

EngineFactory DuktapeEngine::factory(Options options) {
  return [options](EngineHost& host) -> std::unique_ptr<Engine> {
    return std::make_unique<DuktapeEngine>(host, options);
  };
}

void DuktapeEngine::loadDocument(std::string html, ns::Ref<net::URL> url) {
  if (!url) url = net::URL::URLWithString("about:blank");
  if (page_) page_->close();
  page_ = std::make_shared<Page>(host_, std::move(url), true, options_);
  page_->start();
  auto page = page_;  // a script of the page may replace it while it runs
  page->begin(html);
}

void DuktapeEngine::stopLoading() {
  if (page_) page_->stopLoading();
}

DuktapeEngine::Page& DuktapeEngine::currentPage() {
  if (!page_) {
    page_ = std::make_shared<Page>(host_, net::URL::URLWithString("about:blank"), false, options_);
    page_->start();
    page_->begin("");
    // Nothing to wait for on a blank page: it is complete at once.
    page_->finished = true;
    page_->callDom("setReadyState", [](duk_context* c) {
      duk_push_string(c, "complete");
      return 1;
    });
  }
  return *page_;
}

DuktapeEngine::Counters DuktapeEngine::counters() { return gCounters; }

}  // namespace web
